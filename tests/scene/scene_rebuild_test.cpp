// Building scene after scene into one model reuses the memory of its atlas and mesh array;
// whatever the order, each build must hold exactly what a fresh build of that scene holds,
// with nothing of the scene before it.
#include "scene/scene_model.hpp"
#include "tests/build_scene.hpp"

#include "scene/atlas.hpp"
#include "scene/mesh.hpp"
#include "scene_fixture.hpp"
#include "tiny_data.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace bv {
namespace {

// Scene 0 fills a whole plane of the grid with one layout of 200 bricks and shapes 1..13;
// scene 1 holds three cells; scene 2 is empty.
std::vector<test::tiny_scene> scenes() {
    test::tiny_scene big;
    big.layouts.emplace_back();
    for (int i = 0; i < 200; ++i)
        big.layouts[0].push_back(
            {static_cast<std::uint8_t>(1 + i % 13), 0, static_cast<std::uint16_t>(1 + i)});
    for (int x = 0; x < 64; ++x)
        for (int z = 0; z < 64; ++z)
            big.cells.push_back(
                {x, (x + z) % 3, z, 1, static_cast<std::uint8_t>((x * 7 + z) % 200)});
    test::tiny_scene small;
    small.layouts = {{{3, 0, 5}, {2, 0, 9}, {1, 0, 7}}};
    small.cells = {{1, 0, 1, 1, 0}, {2, 0, 1, 1, 1}, {2, 1, 1, 1, 2}};
    test::tiny_scene empty;
    empty.layouts = {{{1, 0, 0}}};
    return {big, small, empty};
}

// The three scenes, with 220 bricks of distinct colours, as LBA1 data in a fresh scratch
// directory named `name`.
std::filesystem::path write_scenes(const char* name) {
    const auto dir = test::scratch_dir(name);
    std::vector<brick_image> bricks;
    for (int i = 0; i < 220; ++i)
        bricks.push_back(test::solid_brick(static_cast<std::uint8_t>(1 + i)));
    test::write_tiny_lba1(dir, scenes(), bricks, test::distinct_palette());
    return dir;
}

void expect_same_scene(const scene_model& got, const scene_model& want) {
    EXPECT_EQ(got.map.brick_ids, want.map.brick_ids);
    EXPECT_TRUE(got.map.bricks == want.map.bricks);
    ASSERT_TRUE(got.map.grid && want.map.grid);
    EXPECT_TRUE(got.map.grid->columns == want.map.grid->columns);
    EXPECT_TRUE(got.atlas == want.atlas);
    // Bit for bit: == on doubles would take -0.0 for 0.0.
    ASSERT_EQ(got.triangles.size(), want.triangles.size());
    if (!got.triangles.empty()) {
        EXPECT_EQ(std::memcmp(got.triangles.data(), want.triangles.data(),
                              got.triangles.size() * sizeof(mesh_triangle)),
                  0);
    }
    EXPECT_EQ(got.occupied_cells, want.occupied_cells);
    EXPECT_EQ(got.left_out_bricks, want.left_out_bricks);
}

TEST(RebuildScene, EachBuildEqualsAFreshBuildWhateverCameBefore) {
    const auto dir = write_scenes("scene_rebuild");

    auto data = game_data::open(game_id::lba1, dir);
    ASSERT_TRUE(data) << data.error().message;
    scene_model model;
    for (int scene : {0, 1, 0, 2, 1, 2, 0}) {
        SCOPED_TRACE("scene " + std::to_string(scene));
        auto fresh = build_scene(scene, game_id::lba1, dir, nullptr);
        ASSERT_TRUE(fresh) << fresh.error().message;
        auto r = rebuild_scene(model, **data, scene, nullptr);
        ASSERT_TRUE(r) << r.error().message;
        expect_same_scene(model, *fresh);
    }
}

TEST(RebuildScene, AFailedBuildLeavesNoSceneAndTheNextOneWorks) {
    const auto dir = write_scenes("scene_rebuild_failure");

    auto data = game_data::open(game_id::lba1, dir);
    ASSERT_TRUE(data) << data.error().message;
    scene_model model;
    ASSERT_TRUE(rebuild_scene(model, **data, 0, nullptr));
    // Scene 9 has no grid entry.
    auto bad = rebuild_scene(model, **data, 9, nullptr);
    ASSERT_FALSE(bad);
    EXPECT_FALSE(model.map.grid);
    EXPECT_TRUE(model.atlas.empty());
    EXPECT_TRUE(model.triangles.empty());
    EXPECT_EQ(model.occupied_cells, 0);

    // The shared game data serves the next scene as before.
    ASSERT_TRUE(rebuild_scene(model, **data, 1, nullptr));
    auto fresh = build_scene(1, game_id::lba1, dir, nullptr);
    ASSERT_TRUE(fresh);
    expect_same_scene(model, *fresh);
}

// Workers of the batch exporter share one game_data: scenes built on several threads at
// once, a failing one among them, each equal to the scene built alone.
TEST(RebuildScene, ThreadsSharingOneGameDataBuildWhatASingleBuildGives) {
    const auto dir = write_scenes("scene_rebuild_threads");
    auto opened = game_data::open(game_id::lba1, dir);
    ASSERT_TRUE(opened) << opened.error().message;
    const std::shared_ptr<const game_data> data = *opened;

    std::vector<scene_model> alone;
    for (int scene = 0; scene < 3; ++scene) {
        auto m = build_scene(*data, scene, nullptr);
        ASSERT_TRUE(m) << m.error().message;
        alone.push_back(std::move(*m));
    }

    // GoogleTest's assertions may be used from several threads.
    constexpr int threads = 4, rounds = 3;
    std::vector<int> failures(threads, 0);
    {
        std::vector<std::jthread> pool;
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([&, t] {
                scene_model model;
                for (int round = 0; round < rounds; ++round)
                    for (int k = 0; k < 4; ++k) {
                        const int scene = (t + k) % 4 == 3 ? 9 : (t + k) % 4; // 9: no such grid
                        SCOPED_TRACE("thread " + std::to_string(t) + ", scene " +
                                     std::to_string(scene));
                        auto r = rebuild_scene(model, *data, scene, nullptr);
                        if (scene == 9) {
                            ++failures[std::size_t(t)];
                            ASSERT_FALSE(r);
                            EXPECT_THAT(r.error().message,
                                        testing::HasSubstr("LBA_GRI.HQR entry 9"));
                            continue;
                        }
                        ASSERT_TRUE(r) << r.error().message;
                        expect_same_scene(model, alone[std::size_t(scene)]);
                    }
            });
    }
    EXPECT_EQ(failures, std::vector<int>(threads, rounds));
}

TEST(RebuildScene, AtlasAndMeshIntoHeldBuffersOverwriteEverything) {
    const auto dir = write_scenes("scene_rebuild_parts");
    auto big = build_scene(0, game_id::lba1, dir, nullptr);
    auto small = build_scene(1, game_id::lba1, dir, nullptr);
    ASSERT_TRUE(big && small);

    // Buffers that still hold the big scene, or garbage of any size.
    scene_mesh mesh{big->triangles, 123};
    build_mesh(small->map, mesh);
    EXPECT_TRUE(mesh.triangles == small->triangles);
    EXPECT_EQ(mesh.occupied_cells, small->occupied_cells);
    for (std::size_t size : {std::size_t{0}, std::size_t{100}, atlas_bytes, atlas_bytes + 5}) {
        std::vector<std::uint8_t> atlas(size, 0xAB);
        build_atlas(small->map, atlas);
        EXPECT_TRUE(atlas == small->atlas) << "held " << size << " bytes";
    }
}

} // namespace
} // namespace bv
