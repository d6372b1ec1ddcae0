// How map pictures are framed, without GL: the projection the sprites are drawn in, the
// frame around the scene's cells, fitting into a size and the errors of sizes that cannot be.
#include "view/map_projection.hpp"

#include "scene/mesh.hpp"
#include "tests/scene/scene_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

namespace bv {
namespace {

using testing::HasSubstr;

// Every drawn cell's box (its eight corners) lies inside the picture, at least `inset`
// pixels from each edge; returns the least distance of a corner from an edge.
double check_boxes_inside(const map_data& map, const map_frame& f, double inset) {
    double nearest = 1e9;
    for_each_drawn_cell(map, [&](int shape, const cell_offset& o) {
        if (shape_triangles(shape).empty()) return;
        for (int dx = 0; dx <= 1; ++dx)
            for (int dy = 0; dy <= 1; ++dy)
                for (int dz = 0; dz <= 1; ++dz) {
                    const auto p =
                        f.project(o.at[0] + dx, o.at[1] + dy * level_height, o.at[2] + dz);
                    EXPECT_GE(p[0], inset);
                    EXPECT_GE(p[1], inset);
                    EXPECT_LE(p[0], f.width - inset);
                    EXPECT_LE(p[1], f.height - inset);
                    nearest = std::min({nearest, p[0], p[1], f.width - p[0], f.height - p[1]});
                }
    });
    return nearest;
}

// Cells at the grid's far corners and top, so that every side of the frame has one.
map_data corner_cells() {
    test::map_builder b;
    const auto brick = b.add_brick(test::solid_brick(3));
    b.put(0, 0, 0, brick, 1);
    b.put(63, 0, 0, brick, 2);
    b.put(0, 0, 63, brick, 1);
    b.put(63, 0, 63, brick, 13);
    b.put(20, 24, 20, brick, 1);
    b.put(30, 5, 30, brick, 0); // drawn as nothing: not framed
    return std::move(b.map);
}

TEST(MapProjection, NeighboursStandWhereTheSpritesPaintThem) {
    for (const double scale : {48.0, 24.0, 96.0}) {
        SCOPED_TRACE(testing::Message() << "scale " << scale);
        map_frame f;
        f.scale = scale;
        f.left = -100.5;
        f.top = 37;
        const double s = scale / 48;
        const auto at = f.project(10, 2, 20);
        const auto x1 = f.project(11, 2, 20), z1 = f.project(10, 2, 21);
        const auto up = f.project(10, 2 + level_height, 20);
        // x + 1: 24 right, 12 down; z + 1: 24 left, 12 down; a level up: 13 rows up.
        EXPECT_DOUBLE_EQ(x1[0] - at[0], 24 * s);
        EXPECT_DOUBLE_EQ(x1[1] - at[1], 12 * s);
        EXPECT_DOUBLE_EQ(z1[0] - at[0], -24 * s);
        EXPECT_DOUBLE_EQ(z1[1] - at[1], 12 * s);
        EXPECT_DOUBLE_EQ(up[0] - at[0], 0);
        EXPECT_DOUBLE_EQ(up[1] - at[1], -13 * s);
    }
}

TEST(MapProjection, ParallelViewMapsTheSceneAsTheProjectionDoes) {
    const map_data map = corner_cells();
    auto f = frame_map(map, {}, 4096);
    ASSERT_TRUE(f) << f.error().message;
    // Eye space to pixels, as glOrtho and the viewport do it, for a part of the picture.
    const int column = 100, row = 40, columns = 300, rows = 200;
    const parallel_view v = f->view(column, row, columns, rows);
    for (const auto& p : {std::array<double, 3>{0, 0, 0}, {64, 12.5, 0}, {13, 3, 51}}) {
        const double* m = v.model_view;
        const double ex = m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12];
        const double ey = m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13];
        const double ez = m[2] * p[0] + m[6] * p[1] + m[10] * p[2] + m[14];
        const double px = (ex - v.left) / (v.right - v.left) * columns + column;
        const double py = (v.top - ey) / (v.top - v.bottom) * rows + row;
        const auto want = f->project(p[0], p[1], p[2]);
        EXPECT_NEAR(px, want[0], 1e-9);
        EXPECT_NEAR(py, want[1], 1e-9);
        // In front of the far plane and behind the near one.
        EXPECT_GT(ez, -v.far_plane);
        EXPECT_LT(ez, -v.near_plane);
    }
}

TEST(MapProjection, FrameHoldsEveryDrawnCellWithItsMargin) {
    const map_data map = corner_cells();
    for (const double scale : {0.0, 12.0, 48.0, 100.0}) {
        SCOPED_TRACE(testing::Message() << "scale " << scale);
        auto f = frame_map(map, {0, 0, scale}, 1 << 16);
        ASSERT_TRUE(f) << f.error().message;
        const double used = scale > 0 ? scale : 48;
        EXPECT_EQ(f->scale, used);
        const double margin = map_margin(used);
        // Inside by the margin, and not by much more: the frame is tight.
        const double nearest = check_boxes_inside(map, *f, margin - 1e-9);
        EXPECT_LT(nearest, margin + 1.01);
    }
    // Without a size, at the sprites' scale: some 3000 pixels wide for the full grid.
    auto f = frame_map(map, {}, 1 << 16);
    ASSERT_TRUE(f);
    EXPECT_NEAR(f->width, 64 * 48 + 16, 2);
}

TEST(MapProjection, LargestSizeIsThatOfTheFullestGridFramed) {
    // Blocks at each extreme of the projection: the back corner at the top level, the left,
    // right and front corners on the ground.
    test::map_builder b;
    const auto brick = b.add_brick(test::solid_brick(3));
    b.put(0, grid_levels - 1, 0, brick, 1);
    b.put(0, 0, grid_width - 1, brick, 1);
    b.put(grid_width - 1, 0, 0, brick, 1);
    b.put(grid_width - 1, 0, grid_width - 1, brick, 1);
    for (const double scale : {1.0, 7.5, 48.0, 333.3}) {
        SCOPED_TRACE(testing::Message() << "scale " << scale);
        auto f = frame_map(b.map, {0, 0, scale}, 1 << 16);
        ASSERT_TRUE(f) << f.error().message;
        const auto largest = largest_map_size(scale);
        EXPECT_GE(largest[0], f->width);
        EXPECT_GE(largest[1], f->height);
        EXPECT_LE(largest[0], f->width + 2);
        EXPECT_LE(largest[1], f->height + 2);
    }
}

TEST(MapProjection, SizeWithoutScaleFitsTheSceneAndBothMustHoldIt) {
    const map_data map = corner_cells();
    auto fitted = frame_map(map, {256, 256, 0}, 4096);
    ASSERT_TRUE(fitted) << fitted.error().message;
    EXPECT_EQ(fitted->width, 256);
    EXPECT_EQ(fitted->height, 256);
    EXPECT_LT(fitted->scale, 48);
    check_boxes_inside(map, *fitted, 0);

    auto centred = frame_map(map, {5000, 3000, 48}, 8192);
    ASSERT_TRUE(centred) << centred.error().message;
    EXPECT_EQ(centred->width, 5000);
    const double spare = check_boxes_inside(map, *centred, 0);
    EXPECT_GT(spare, 500); // the scene in the middle, room all round

    auto too_small = frame_map(map, {1024, 1024, 48}, 4096);
    ASSERT_FALSE(too_small);
    const auto needed = frame_map(map, {0, 0, 48}, 4096);
    ASSERT_TRUE(needed);
    EXPECT_THAT(too_small.error().message,
                HasSubstr("needs " + std::to_string(needed->width) + "x" +
                          std::to_string(needed->height) + " pixels, more than 1024x1024"));
}

TEST(MapProjection, EmptySceneIsFramedOnTheGroundOfTheGrid) {
    test::map_builder b;
    auto f = frame_map(b.map, {}, 4096);
    ASSERT_TRUE(f) << f.error().message;
    // The ground's corners x = z = 0, x = 64, z = 64 and x = z = 64 are inside.
    for (const auto& c : {std::array<double, 2>{0, 0}, {64, 0}, {0, 64}, {64, 64}}) {
        const auto p = f->project(c[0], 0, c[1]);
        EXPECT_GE(p[0], 0);
        EXPECT_LE(p[0], f->width);
        EXPECT_GE(p[1], 0);
        EXPECT_LE(p[1], f->height);
    }
}

TEST(MapProjection, SizesAndScalesThatCannotBeAreErrors) {
    const map_data map = corner_cells();
    struct bad {
        const char* name;
        map_picture_size size;
        int max_side;
        const char* says;
    };
    const bad cases[] = {
        {"negative scale", {0, 0, -1}, 4096, "scale must be above 0"},
        {"scale too large", {0, 0, max_map_scale * 2}, 1 << 16, "at most 1024"},
        {"width without height", {100, 0, 0}, 4096, "needs a width and a height"},
        {"larger than a side may be", {0, 0, 200}, 4096, "more than the 4096 a side can have"},
        {"size larger than a side", {5000, 100, 0}, 4096, "larger than the 4096"},
    };
    for (const bad& c : cases) {
        SCOPED_TRACE(c.name);
        auto f = frame_map(map, c.size, c.max_side);
        ASSERT_FALSE(f);
        EXPECT_THAT(f.error().message, HasSubstr(c.says));
    }
}

} // namespace
} // namespace bv
