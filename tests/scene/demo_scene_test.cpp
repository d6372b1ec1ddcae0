#include "scene/scene_model.hpp"
#include "tests/build_scene.hpp"

#include "scene/atlas.hpp"
#include "scene/mesh.hpp"
#include "scene/scene_store.hpp"
#include "tests/trace_capture.hpp"
#include "tiny_data.hpp"
#include "tools/demo/demo_data.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace bv {
namespace {

const std::filesystem::path& demo_dir() {
    static const std::filesystem::path dir = [] {
        auto d = test::scratch_dir("scene_demo_data");
        auto r = demo::write_demo_data(d);
        // A failed write is recorded here but the path is still returned, so the cases run against
        // whatever was written.
        EXPECT_TRUE(r) << r.error().message;
        return d;
    }();
    return dir;
}

struct demo_case {
    const char* name;
    int game;
    int scene;
    bool over_full; // more distinct bricks than tiles
};

const demo_case demo_cases[] = {
    {"Lba1FullAtlas", 0, demo::lba1_full_atlas_scene, false},
    {"Lba1OverFullAtlas", 0, demo::lba1_over_atlas_scene, true},
    {"Lba2FullAtlas", 1, demo::lba2_full_atlas_scene, false},
    {"Lba2OverFullAtlas", 1, demo::lba2_over_atlas_scene, true},
    {"Lba1Empty", 0, demo::lba1_empty_scene, false},
    {"Largest", demo::largest_scene.game, demo::largest_scene.scene, false},
};

void check_demo_scene(const demo_case& c) {
    test::trace_capture trace;
    ASSERT_NE(trace.file, nullptr);
    auto r = build_scene(c.scene, game_from_index(c.game), demo_dir(), trace.file.get());
    const std::string text = trace.text();
    ASSERT_TRUE(r) << r.error().message;

    const int bricks = r->map.brick_count;
    if (c.over_full) {
        EXPECT_GT(bricks, atlas_capacity);
    } else if (std::string(c.name).find("Full") != std::string::npos) {
        EXPECT_EQ(bricks, atlas_capacity);
    }
    const int left_out = c.over_full ? bricks - atlas_capacity : 0;
    EXPECT_EQ(r->left_out_bricks, left_out);
    const std::string left_out_line =
        left_out > 0 ? std::to_string(left_out) +
                           " bricks left out of the atlas: a scene holds at most 2226\n"
                     : "";
    EXPECT_EQ(text, ">0 " + left_out_line +
                        "total briques lba_map : " + std::to_string(r->occupied_cells));

    // Every non-empty cell is counted; those with a tile and a drawn shape give triangles.
    int cells = 0;
    std::size_t want_triangles = 0, all_triangles = 0;
    for (const auto& plane : r->map.grid->columns)
        for (const auto& column : plane)
            for (const grid_cell& cell : column) {
                if (cell.brick == -1) continue;
                ++cells;
                const std::size_t n = shape_triangles(cell.shape).size();
                all_triangles += n;
                if (cell.brick < atlas_capacity) want_triangles += n;
            }
    EXPECT_EQ(r->occupied_cells, cells);
    EXPECT_EQ(r->triangles.size(), want_triangles);
    if (c.over_full) {
        EXPECT_LT(want_triangles, all_triangles);
    } else {
        EXPECT_EQ(want_triangles, all_triangles);
    }

    // Nothing outside the tiles.
    std::size_t outside = 0;
    for (std::size_t row = 0; row < atlas_size; ++row)
        for (std::size_t col = 0; col < atlas_size; ++col) {
            if (row < tile_rows * tile_height && col < tiles_per_row * tile_width) continue;
            const std::size_t i = (row * atlas_size + col) * 4;
            outside += (r->atlas[i] | r->atlas[i + 1] | r->atlas[i + 2] | r->atlas[i + 3]) != 0;
        }
    EXPECT_EQ(outside, 0u);
}

// The viewer's builds: the left-out notice is for the user, on the store's error stream,
// once per build; the trace keeps only the steps of the build.
void check_store_notice(const demo_case& c) {
    test::trace_capture errors;
    scene_store store(demo_dir(), errors.file.get());
    const scene_build& b = store.get(game_from_index(c.game), c.scene, 1);
    ASSERT_TRUE(b.model) << b.error;
    const int left_out = b.model->left_out_bricks;
    const std::string notice =
        c.over_full ? std::to_string(left_out) +
                          " bricks left out of the atlas: a scene holds at most 2226\n"
                    : "";
    EXPECT_EQ(errors.text(), notice);
    EXPECT_EQ(b.trace, ">0 "); // the views write the total after their list name
    store.get(game_from_index(c.game), c.scene, 1); // the other view
    EXPECT_EQ(errors.text(), notice);
}

// One test for all cases: ctest runs each test in its own process, and the data set is
// generated once per process.
TEST(DemoScenes, BuildWithinTheAtlas) {
    for (const demo_case& c : demo_cases) {
        SCOPED_TRACE(c.name);
        // A failed ASSERT returns only from the helper it stands in, so the store check and the
        // remaining cases still run.
        check_demo_scene(c);
        check_store_notice(c);
    }
}

} // namespace
} // namespace bv
