#include "scene/scene_model.hpp"
#include "tests/build_scene.hpp"

#include "scene/atlas.hpp"
#include "scene/mesh.hpp"
#include "scene_fixture.hpp"
#include "tests/trace_capture.hpp"
#include "tiny_data.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace bv {
namespace {

using testing::HasSubstr;

using test::trace_capture;

// Scene 0: three bricks in one layout, a slope taking its x + 1 neighbour. Scene 1: nothing.
std::vector<test::tiny_scene> small_scenes() {
    test::tiny_scene s;
    s.layouts = {{{3, 0, 11}, {4, 0, 12}, {1, 0, 13}, {2, 0, 0}}};
    // A cell is x, y, z, then a layout number counted from 1 and an entry index counted from 0.
    // Cell (5, 0, 5) takes entry 0 of layout 1, brick number 11, which loads as brick id 10.
    s.cells = {{5, 0, 5, 1, 0}, {6, 0, 5, 1, 1}, {6, 1, 5, 1, 2}, {7, 0, 7, 1, 3}, {0, 0, 9, 1, 2}};
    test::tiny_scene empty;
    empty.layouts = {{{1, 0, 0}}};
    return {s, empty};
}

std::vector<brick_image> numbered_bricks(int count) {
    std::vector<brick_image> b;
    // Index 0 is kept out because colour_of gives it alpha 0. The indices run from 1 to 250 and
    // then repeat, so bricks 0 and 250 look alike.
    for (int i = 0; i < count; ++i)
        b.push_back(test::solid_brick(static_cast<std::uint8_t>(1 + i % 250)));
    return b;
}

TEST(BuildScene, LoadsAtlasAndMeshWithTheirTraces) {
    const auto dir = test::scratch_dir("scene_build_small");
    test::write_tiny_lba1(dir, small_scenes(), numbered_bricks(14), test::distinct_palette());

    trace_capture trace;
    auto r = build_scene(0, game_id::lba1, dir, trace.file.get());
    ASSERT_TRUE(r) << r.error().message;
    // Cells of brick ids 10, 11, 12 (the entry with brick number 0 leaves an empty cell).
    EXPECT_EQ(r->map.brick_count, 3);
    EXPECT_EQ(r->occupied_cells, 4);
    EXPECT_EQ(r->left_out_bricks, 0);
    EXPECT_EQ(r->triangles.size(), 6u * 4);
    EXPECT_EQ(trace.text(), ">0 total briques lba_map : 4");

    // The same core functions give the same records and pixels from the loaded map.
    const scene_mesh mesh = build_mesh(r->map);
    EXPECT_EQ(mesh.triangles, r->triangles);
    EXPECT_TRUE(build_atlas(r->map) == r->atlas);
    // Brick id 10 (dense 1: (0, 9) comes first in the x-outer numbering) takes brick id 11
    // from x + 1: its tile shows colour 12 shifted onto its own colour 11.
    ASSERT_EQ(r->map.brick_ids, (std::vector<std::int32_t>{12, 10, 11}));
    const tile_origin o = tile_origin_of(1);
    EXPECT_EQ(test::atlas_at(r->atlas, o.v + 11, o.u + 30), test::colour_of(11));
    EXPECT_EQ(test::atlas_at(r->atlas, o.v + 12, o.u + 30), test::colour_of(12));
}

TEST(BuildScene, SceneWithoutBricks) {
    const auto dir = test::scratch_dir("scene_build_empty");
    test::write_tiny_lba1(dir, small_scenes(), numbered_bricks(14), test::distinct_palette());
    trace_capture trace;
    auto r = build_scene(1, game_id::lba1, dir, trace.file.get());
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->map.brick_count, 0);
    EXPECT_TRUE(r->triangles.empty());
    // Even with no brick to draw the atlas has pixels, and the first must be opaque black rather
    // than all zero.
    EXPECT_EQ(test::atlas_at(r->atlas, 0, 0), (texel{0, 0, 0, 255}));
    EXPECT_EQ(trace.text(), ">0 total briques lba_map : 0");
}

TEST(BuildScene, MoreBricksThanTilesAreLeftOutWithOneTraceLine) {
    constexpr int bricks = atlas_capacity + 4;
    test::tiny_scene s;
    for (int n = 0; n < bricks; ++n) {
        if (n % 250 == 0) s.layouts.emplace_back();
        s.layouts.back().push_back({1, 0, static_cast<std::uint16_t>(n + 1)});
        // 25 bricks to a column, columns along x first.
        s.cells.push_back({(n / 25) % 64, n % 25, n / 25 / 64,
                           static_cast<std::uint8_t>(1 + n / 250),
                           static_cast<std::uint8_t>(n % 250)});
    }
    const auto dir = test::scratch_dir("scene_build_overfull");
    test::write_tiny_lba1(dir, {s}, numbered_bricks(bricks), test::distinct_palette());

    trace_capture trace;
    auto r = build_scene(0, game_id::lba1, dir, trace.file.get());
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->map.brick_count, bricks);
    EXPECT_EQ(r->left_out_bricks, 4);
    EXPECT_EQ(r->occupied_cells, bricks);
    EXPECT_EQ(r->triangles.size(), 6u * atlas_capacity);
    EXPECT_EQ(trace.text(), ">0 4 bricks left out of the atlas: a scene holds at most 2226\n"
                            "total briques lba_map : 2230");
    std::size_t below_tiles = 0;
    for (std::size_t i = std::size_t{2014} * atlas_size * 4; i < r->atlas.size(); ++i)
        below_tiles += r->atlas[i] != 0;
    EXPECT_EQ(below_tiles, 0u);
}

TEST(BuildScene, LoadFailureIsTheLoadersError) {
    const auto dir = test::scratch_dir("scene_build_missing");
    trace_capture trace;
    auto r = build_scene(0, game_id::lba1, dir, trace.file.get());
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().message, HasSubstr("LBA_"));
}

TEST(CheckMap, RejectsMapsTheAtlasAndMeshCannotTrust) {
    struct bad_map {
        const char* name;
        void (*spoil)(test::map_builder&);
        const char* want;
    };
    // Cells hold dense brick numbers, here 0 and 1, so 2 is the first one out of range.
    const bad_map cases[] = {
        {"no grid", [](test::map_builder& b) { b.map.grid.reset(); }, "no grid"},
        {"cell past the bricks", [](test::map_builder& b) { b.put(3, 4, 5, 2, 1); },
         "cell (x 3, z 5, level 4) holds brick 2 of 2"},
        {"negative brick", [](test::map_builder& b) { b.put(0, 0, 0, -7, 1); }, "brick -7"},
        {"count differs", [](test::map_builder& b) { b.map.brick_count = 5; }, "lists 5 bricks"},
        {"ids missing", [](test::map_builder& b) { b.map.brick_ids.pop_back(); }, "1 brick ids"},
    };
    for (const bad_map& c : cases) {
        SCOPED_TRACE(c.name);
        test::map_builder b;
        b.add_brick(test::solid_brick(1));
        b.add_brick(test::solid_brick(2));
        b.put(1, 1, 1, 1, 1);
        // Shows that the map is valid before spoil runs, so the rejection below can only come from
        // that one change.
        ASSERT_TRUE(check_map(b.map));
        c.spoil(b);
        const auto r = check_map(b.map);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, errc::malformed);
        EXPECT_THAT(r.error().message, HasSubstr(c.want));
    }
}

} // namespace
} // namespace bv

namespace bv {
namespace {

// A model built by hand: cells at levels 0, 3 and 24, of shapes with 6, 4 and 8 triangles.
scene_model three_level_model() {
    test::map_builder b;
    const auto brick = b.add_brick(test::solid_brick(9));
    b.put(1, 0, 1, brick, 1);
    b.put(1, 3, 1, brick, 10);
    b.put(5, 24, 2, brick, 6);
    b.put(6, 3, 2, brick, 0); // occupied, draws nothing
    scene_model model;
    model.map = std::move(b.map);
    model.atlas = build_atlas(model.map);
    scene_mesh mesh = build_mesh(model.map);
    model.triangles = std::move(mesh.triangles);
    model.occupied_cells = mesh.occupied_cells;
    return model;
}

TEST(KeepLevels, LeavesOnlyTheCellsOfTheRangeInGridAndMesh) {
    struct row {
        level_range levels;
        std::size_t triangles;
        int cells;
    };
    for (const row& r : {row{{0, 24}, 18, 4}, row{{0, 2}, 6, 1}, row{{0, 3}, 10, 3},
                         row{{3, 3}, 4, 2}, row{{4, 23}, 0, 0}, row{{24, 24}, 8, 1}}) {
        scene_model model = three_level_model();
        keep_levels(model, r.levels);
        EXPECT_EQ(model.triangles.size(), r.triangles) << r.levels.low << "-" << r.levels.high;
        EXPECT_EQ(model.occupied_cells, r.cells) << r.levels.low << "-" << r.levels.high;
        // What is left is exactly the mesh of the grid that is left.
        EXPECT_EQ(model.triangles, build_mesh(model.map).triangles);
    }
}

TEST(KeepLevels, AllLevelsKeepTheModelAsItWasAndACopyLeavesTheOriginal) {
    const scene_model original = three_level_model();
    scene_model all = three_level_model();
    keep_levels(all, level_range{});
    EXPECT_EQ(all.triangles, original.triangles);
    EXPECT_TRUE(all.map.grid->columns == original.map.grid->columns);

    const scene_model cut = with_levels(original, level_range{0, 2});
    EXPECT_EQ(cut.triangles.size(), 6u);
    EXPECT_EQ(cut.atlas, original.atlas);
    EXPECT_EQ(cut.map.brick_ids, original.map.brick_ids);
    EXPECT_EQ(original.triangles.size(), 18u);
    const scene_model whole = with_levels(original, level_range{});
    EXPECT_EQ(whole.triangles, original.triangles);
}

TEST(KeepLevels, AModelWithoutMeshCountsItsCellsAgain) {
    scene_model model = three_level_model();
    model.triangles.clear();
    model.without_mesh = true;
    keep_levels(model, level_range{3, 24});
    EXPECT_TRUE(model.triangles.empty());
    EXPECT_EQ(model.occupied_cells, 3);
}

} // namespace
} // namespace bv
