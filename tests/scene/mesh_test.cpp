#include "scene/mesh.hpp"

#include "scene/atlas.hpp"
#include "scene_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>

namespace bv {
namespace {

using test::map_builder;
using test::solid_brick;
using vec3 = std::array<double, 3>;

/// A map whose bricks 0..count-1 exist (all transparent).
map_builder with_bricks(int count) {
    // Numbers run from 0, so a cell may use brick n only when count is above n: brick 43 needs 44.
    map_builder b;
    for (int n = 0; n < count; ++n) b.add_brick(solid_brick(0));
    return b;
}

// Many block points share a corner and differ only in their sprite pixel, so a slip in the
// tables would change nothing but texture coordinates. Both tables, as written down for the
// format, in one place.
TEST(MeshTables, BlockPointsAndShapeTrianglesAsTheFormatHasThem) {
    const char* const points[] = {
        "0 top 0 23.5 0.5",     "0 top 0 23.5 0.5",     "0 top 1 0.5 11",
        "0 top 1 0.5 13",       "0 bottom 0 23.5 13.5", "0 bottom 0 23.5 13.5",
        "0 bottom 0 23.5 15.5", "0 bottom 0 23.5 15.5", "1 top 0 46.5 11",
        "1 top 0 46.5 13",      "0 bottom 1 0.5 24.5",  "0 bottom 1 0.5 26",
        "1 top 1 23.5 21.5",    "1 top 1 23.5 21.5",    "1 top 1 22.5 24",
        "1 top 1 24.5 24",      "1 bottom 0 46.5 24.5", "1 bottom 0 46.5 26",
        "1 bottom 1 22.5 36.5", "1 bottom 1 24.5 36.5",
    };
    for (std::size_t i = 0; i < block_points.size(); ++i) {
        const block_point& p = block_points[i];
        char text[64];
        std::snprintf(text, sizeof text, "%d %s %d %g %g", p.dx, p.top ? "top" : "bottom", p.dz,
                      p.px, p.py);
        EXPECT_EQ(std::string(text), points[i]) << "point " << i;
    }

    const char* const shapes[] = {
        "",
        "3 11 18, 18 14 3, 15 19 17, 17 9 15, 0 2 12, 13 8 1",
        "11 18 14, 11 13 8, 8 6 11, 19 17 9, 9 15 19, 9 16 5",
        "15 19 17, 2 12 17, 17 7 2, 11 18 14, 14 3 10, 2 4 10",
        "11 18 8, 8 1 11, 19 17 9, 1 8 16, 16 5 1, 0 4 10",
        "19 17 0, 0 2 19, 3 11 18, 1 16 5, 2 0 4, 4 10 3",
        "4 2 12, 13 8 5, 3 11 18, 18 14 3, 19 17 9, 9 15 19, 5 9 16, 4 3 10",
        "19 8 1, 0 2 18, 3 11 18, 19 17 9, 1 8 16, 16 5 1, 10 2 0, 0 4 10",
        "0 4 10, 10 13 8, 8 1 10, 11 18 14, 15 19 17, 17 9 15, 1 8 16, 16 5 1",
        "16 0 2, 2 12 16, 3 11 18, 18 14 3, 15 19 17, 16 5 1, 10 2 0, 0 4 10",
        "6 11 12, 13 17 7, 11 18 14, 15 19 17",
        "0 11 18, 19 17 1, 0 4 10, 1 5 16",
        "11 18 9, 8 4 10, 19 17 9, 8 16 5",
        "3 19 17, 16 5 2, 2 4 10, 3 18 11",
    };
    for (int s = 0; s <= 13; ++s) {
        std::string text;
        for (const point_triple& t : shape_triangles(s))
            text += (text.empty() ? "" : ", ") + std::to_string(t[0]) + " " + std::to_string(t[1]) +
                    " " + std::to_string(t[2]);
        EXPECT_EQ(text, shapes[s]) << "shape " << s;
    }
}

TEST(MeshWorkedExample, FullBlockOfBrick43AtX2Z5Level3) {
    map_builder b = with_bricks(44);
    b.put(2, 3, 5, 43, 1);
    const scene_mesh mesh = build_mesh(b.map);
    ASSERT_EQ(mesh.triangles.size(), 6u);
    EXPECT_EQ(mesh.occupied_cells, 1);
    EXPECT_EQ(tile_origin_of(43), (tile_origin{48, 38}));

    const mesh_triangle& t = mesh.triangles[0]; // (3, 11, 18)
    EXPECT_THAT(t.vertices, testing::ElementsAre(vec3{2, 2, 6}, vec3{2, 1.5, 6}, vec3{3, 1.5, 6}));
    using st = std::array<double, 2>;
    EXPECT_THAT(t.tex_coords,
                testing::ElementsAre(st{0.023681640625, 0.02490234375}, st{0.023681640625, 0.03125},
                                     st{0.034423828125, 0.036376953125}));
    EXPECT_EQ(t.normal, (vec3{0, 0, 1}));
}

TEST(MeshNormals, SecondTriangleOfShape2Slopes) {
    map_builder b = with_bricks(1);
    b.put(0, 0, 0, 0, 2);
    const scene_mesh mesh = build_mesh(b.map);
    ASSERT_EQ(mesh.triangles.size(), 6u);
    // The edges from point 11 to 13 and to 8 are (1, 0.5, 0) and (1, 0.5, -1); their cross product
    // (-0.5, 1, 0) has length sqrt(5) / 2, which gives the values below.
    const vec3 n = mesh.triangles[1].normal; // (11, 13, 8)
    EXPECT_DOUBLE_EQ(n[0], -1 / std::sqrt(5.0));
    EXPECT_DOUBLE_EQ(n[1], 2 / std::sqrt(5.0));
    EXPECT_EQ(n[2], 0.0);
}

TEST(MeshNormals, ThreeInwardTriplesAreKept) {
    struct inward {
        int shape;
        std::size_t index;
        point_triple triple;
        vec3 normal;
    };
    const inward cases[] = {{6, 7, {4, 3, 10}, {1, 0, 0}},
                            {11, 3, {1, 5, 16}, {0, 0, 1}},
                            {13, 3, {3, 18, 11}, {0, 0, -1}}};
    for (const inward& c : cases) {
        SCOPED_TRACE("shape " + std::to_string(c.shape));
        const auto triples = shape_triangles(c.shape);
        ASSERT_GT(triples.size(), c.index);
        EXPECT_EQ(triples[c.index], c.triple);
        const mesh_triangle t =
            make_triangle(0, 0, 0, 0, 0, level_height, c.triple[0], c.triple[1], c.triple[2]);
        EXPECT_EQ(t.normal, c.normal);
    }
}

// Every triangle is either one of the two sloped top triangles of shapes 2..13 (normal 2/sqrt5
// up, 1/sqrt5 along x or z, plane through the block's centre) or lies on a face of the block
// with a unit axis normal pointing out of it - save the three inward triples.
TEST(MeshNormals, AllPointOutOrUpButTheInwardThree) {
    const double up = 2 / std::sqrt(5.0);
    const double side = 1 / std::sqrt(5.0);
    // Half of the block's size of 1 by 0.5 by 1.
    const vec3 centre{0.5, 0.25, 0.5};
    for (int s = 1; s <= 13; ++s) {
        const auto triples = shape_triangles(s);
        int slopes = 0;
        for (std::size_t i = 0; i < triples.size(); ++i) {
            SCOPED_TRACE("shape " + std::to_string(s) + " triangle " + std::to_string(i));
            const point_triple& p = triples[i];
            const mesh_triangle t = make_triangle(0, 0, 0, 0, 0, level_height, p[0], p[1], p[2]);
            const vec3& n = t.normal;
            EXPECT_NEAR(n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 1.0, 1e-15);
            double behind = 0; // (centre - Pa) . n: below 0 when the normal points away
            for (std::size_t k = 0; k < 3; ++k) behind += (centre[k] - t.vertices[0][k]) * n[k];
            // A sloped normal has y of about 0.894 and an axis normal 0 or 1 in size, so the
            // narrow tolerance cannot mix them up.
            if (std::abs(n[1] - up) < 1e-12) {
                ++slopes;
                EXPECT_NEAR(std::abs(n[0]) + std::abs(n[2]), side, 1e-12);
                EXPECT_NEAR(behind, 0, 1e-12);
                continue;
            }
            // For a unit vector the sizes of the parts add up to 1 only when it lies along an
            // axis.
            EXPECT_NEAR(std::abs(n[0]) + std::abs(n[1]) + std::abs(n[2]), 1.0, 1e-12);
            const bool inward = (s == 6 && i == 7) || (s == 11 && i == 3) || (s == 13 && i == 3);
            // The centre is 0.5 from the side faces and 0.25 from top and bottom. Outward normals
            // give the negative distance, inward ones the positive.
            EXPECT_NEAR(behind, inward ? 0.5 : (n[1] != 0 ? -0.25 : -0.5), 1e-12);
        }
        EXPECT_EQ(slopes, s == 1 ? 0 : 2);
    }
}

TEST(MeshShapes, TriangleCountPerShapeAndEveryNonEmptyCellCounted) {
    map_builder b = with_bricks(1);
    for (int s = 0; s < 256; ++s) {
        SCOPED_TRACE("shape " + std::to_string(s));
        b.put(7, 4, 9, 0, static_cast<std::uint8_t>(s));
        const scene_mesh mesh = build_mesh(b.map);
        const std::size_t want = s >= 1 && s <= 5     ? 6
                                 : s >= 6 && s <= 9   ? 8
                                 : s >= 10 && s <= 13 ? 4
                                                      : 0;
        EXPECT_EQ(mesh.triangles.size(), want);
        EXPECT_EQ(shape_triangles(s).size(), want);
        EXPECT_EQ(mesh.occupied_cells, 1);
    }
    EXPECT_TRUE(shape_triangles(-1).empty());
}

TEST(MeshShapes, EmptyCellsAreSkippedWhateverTheirShape) {
    map_builder b = with_bricks(1);
    b.cell(1, 1, 1) = grid_cell{-1, 5, 240, 3}; // from a layout entry with brick number 0
    b.put(2, 0, 2, 0, 0);
    const scene_mesh mesh = build_mesh(b.map);
    EXPECT_TRUE(mesh.triangles.empty());
    EXPECT_EQ(mesh.occupied_cells, 1);
}

TEST(MeshOrder, ZOuterThenXThenLevel) {
    map_builder b = with_bricks(4);
    b.put(0, 0, 1, 0, 10); // visited third
    b.put(1, 0, 0, 1, 10); // first: z 0 comes before z 1
    b.put(2, 5, 0, 2, 10); // second
    b.put(2, 0, 1, 3, 10); // fourth
    const scene_mesh mesh = build_mesh(b.map);
    ASSERT_EQ(mesh.triangles.size(), 16u);
    std::vector<vec3> corners; // the first vertex of each cell's first triangle (point 6)
    for (std::size_t i = 0; i < mesh.triangles.size(); i += 4)
        corners.push_back(mesh.triangles[i].vertices[0]);
    EXPECT_THAT(corners,
                testing::ElementsAre(vec3{1, 0, 0}, vec3{2, 2.5, 0}, vec3{0, 0, 1}, vec3{2, 0, 1}));
}

// build_mesh takes shortcuts (normals computed once per table entry); its records must be
// make_triangle's, bit for bit, everywhere on the grid.
TEST(MeshRecords, EqualMakeTriangleBitForBitAndStayInsideTheirTile) {
    map_builder b = with_bricks(atlas_capacity);
    struct placed {
        int x, level, z;
        std::int32_t brick;
    };
    std::vector<placed> cells;
    int next = 0;
    for (int x : {0, 1, 31, 62, 63})
        for (int z : {0, 17, 63})
            for (int level : {0, 12, 24}) {
                const std::int32_t brick = next % 3 == 0 ? 2225 : (next * 37) % atlas_capacity;
                const auto shape = static_cast<std::uint8_t>(1 + next % 13);
                b.put(x, level, z, brick, shape);
                cells.push_back({x, level, z, brick});
                ++next;
            }
    const scene_mesh mesh = build_mesh(b.map);

    // The walk visits z outermost; re-derive the same order.
    std::sort(cells.begin(), cells.end(), [](const placed& l, const placed& r) {
        return std::tie(l.z, l.x, l.level) < std::tie(r.z, r.x, r.level);
    });
    std::size_t k = 0;
    int mismatches = 0;
    for (const placed& c : cells) {
        const grid_cell& cell = b.cell(c.x, c.level, c.z);
        const tile_origin o = tile_origin_of(c.brick);
        for (const point_triple& p : shape_triangles(cell.shape)) {
            ASSERT_LT(k, mesh.triangles.size());
            const mesh_triangle want =
                make_triangle(c.x, c.level, c.z, o.u, o.v, level_height, p[0], p[1], p[2]);
            const mesh_triangle& got = mesh.triangles[k++];
            mismatches += std::memcmp(&want, &got, sizeof want) != 0;
            for (const auto& st : got.tex_coords) {
                EXPECT_GE(st[0] * atlas_size, o.u);
                EXPECT_LE(st[0] * atlas_size, o.u + tile_width);
                EXPECT_GE(st[1] * atlas_size, o.v);
                EXPECT_LE(st[1] * atlas_size, o.v + tile_height);
            }
        }
    }
    EXPECT_EQ(k, mesh.triangles.size());
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(mesh.occupied_cells, static_cast<int>(cells.size()));
}

TEST(MeshRecords, BlockPointsSpanTheCellBox) {
    // Corners at level 24 of column (63, 63) reach the grid's far corner at Y 12.5.
    const mesh_triangle t = make_triangle(63, 24, 63, 0, 0, level_height, 4, 12, 19);
    EXPECT_THAT(t.vertices,
                testing::ElementsAre(vec3{63, 12, 63}, vec3{64, 12.5, 64}, vec3{64, 12, 64}));
}

} // namespace
} // namespace bv
