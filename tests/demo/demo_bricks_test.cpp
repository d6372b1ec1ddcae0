// The generator's parts on their own: brick sprites against the block geometry the scene
// mesh samples, the variant and library planning, and the grid encoder against the map
// decoder on small hand-built grids.
#include "archive/hqr_archive.hpp"
#include "archive/hqr_writer.hpp"
#include "map/map_data.hpp"
#include "tools/demo/brick_art.hpp"
#include "tools/demo/brick_catalog.hpp"
#include "tools/demo/grid_writer.hpp"
#include "tools/demo/scene_library.hpp"
#include "tools/demo/scene_sketch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>

namespace bv::demo {
namespace {

double luminance(const std::array<std::uint8_t, 768>& pal, int index) {
    return 0.3 * pal[3 * index] + 0.59 * pal[3 * index + 1] + 0.11 * pal[3 * index + 2];
}

// Mean brightness of the opaque pixels of a box of rows and columns.
double mean_brightness(const brick_image& b, const std::array<std::uint8_t, 768>& pal, int r0,
                       int r1, int c0, int c1) {
    double sum = 0;
    int n = 0;
    for (int r = r0; r <= r1; ++r)
        for (int c = c0; c <= c1; ++c)
            if (const int p = b.at(r, c); p != 0) sum += luminance(pal, p), ++n;
    return n ? sum / n : -1;
}

// Inside the hexagon of a full block: the outline the block_points of the mesh describe
// (top corner at column 23.5, side corners at rows 11 and 26, bottom at 36.5).
bool inside_block(int r, int c) {
    const int half = c <= 23 ? c : 47 - c; // distance from the side edge, 0..23
    return r >= 11 - half / 2 && r <= 26 + half / 2 + (half >= 22 ? 1 : 0);
}

TEST(DemoBricks, FullBlocksShowALightTopAMediumLeftAndADarkRightFace) {
    const auto pal = make_palette(0);
    for (const brick_kind& k : brick_kinds()) {
        if (k.shape != 1) continue;
        for (int id : {k.first, k.first + k.count / 2}) {
            SCOPED_TRACE("brick " + std::to_string(id));
            const brick_image b = paint_brick(0, id);
            // Boxes well inside the top diamond and the two side faces.
            const double top = mean_brightness(b, pal, 6, 16, 18, 29);
            const double left = mean_brightness(b, pal, 21, 28, 6, 16);
            const double right = mean_brightness(b, pal, 21, 28, 31, 41);
            ASSERT_GT(top, 0);
            ASSERT_GT(left, 0);
            ASSERT_GT(right, 0);
            EXPECT_GT(top, left);
            EXPECT_GT(left, right);
            // The faces are fully drawn where the mesh samples them.
            for (const auto& [r, c] : {std::pair{1, 23},
                                       {11, 1},
                                       {11, 46},
                                       {21, 23},
                                       {14, 1},
                                       {25, 1},
                                       {35, 22},
                                       {14, 46},
                                       {25, 46},
                                       {35, 25}})
                EXPECT_NE(b.at(r, c), 0) << "row " << r << " column " << c;
        }
    }
}

TEST(DemoBricks, NothingIsDrawnOutsideTheBlockAndShapesHaveTheirOutlines) {
    std::set<std::vector<bool>> outlines;
    std::vector<bool> full, front_low;
    for (int shape = 1; shape <= 13; ++shape) {
        const brick_kind& k = brick_kinds()[kind_of(family::slope_grass, shape == 1 ? 2 : shape)];
        const int id = shape == 1 ? brick_kinds()[kind_of(family::top_grass, 1)].first : k.first;
        const brick_image b = paint_brick(0, id);
        std::vector<bool> mask;
        int opaque = 0;
        for (int r = 0; r < brick_height; ++r)
            for (int c = 0; c < brick_width; ++c) {
                mask.push_back(b.at(r, c) != 0);
                opaque += b.at(r, c) != 0;
                if (!inside_block(r, c)) {
                    EXPECT_EQ(b.at(r, c), 0)
                        << "shape " << shape << " row " << r << " column " << c;
                }
            }
        EXPECT_GT(opaque, 300) << "shape " << shape;
        outlines.insert(mask);
        if (shape == 1) full = mask;
        if (shape == 7) front_low = mask;
    }
    // Shape 7 lowers only the front corner of the top, which lies inside the outline of
    // the full block; every other shape has an outline of its own.
    EXPECT_EQ(outlines.size(), 12u);
    EXPECT_EQ(full, front_low);
}

TEST(DemoBricks, VariantsOfAKindDiffer) {
    for (family f : {family::top_grass, family::wall_brick, family::water_top, family::roof_red}) {
        const brick_kind& k = brick_kinds()[kind_of(f, f == family::roof_red ? 3 : 1)];
        std::set<std::vector<std::uint8_t>> seen;
        for (int v = 0; v < std::min(k.count, 12); ++v) {
            const brick_image b = paint_brick(0, k.first + v);
            seen.insert({b.pixels.begin(), b.pixels.end()});
        }
        EXPECT_EQ(seen.size(), static_cast<std::size_t>(std::min(k.count, 12)));
    }
    // The two games draw the same brick differently.
    EXPECT_FALSE(paint_brick(0, 5) == paint_brick(1, 5));
}

TEST(DemoBricks, CatalogCoversEveryShapeWithConsecutiveIds) {
    int next = 0;
    std::set<int> shapes;
    for (const brick_kind& k : brick_kinds()) {
        EXPECT_EQ(k.first, next);
        EXPECT_GT(k.count, 0);
        next += k.count;
        shapes.insert(k.shape);
    }
    EXPECT_EQ(next, brick_total());
    EXPECT_EQ(shapes.size(), 13u);
    EXPECT_GT(brick_total(), 2500); // the richest scene's bricks are all different
}

TEST(DemoPlan, ChoiceMeetsAnExactTargetOrFailsLoudly) {
    scene_sketch s = sketch_scene(0, 3);
    s.exact = true;
    // At least one variant of every kind the cells ask for, at most one per cell asking
    // and no more than the kind has.
    int least = tree_bricks(s), most = tree_bricks(s);
    for (std::size_t k = 0; k < s.seq_count.size(); ++k) {
        least += s.seq_count[k] != 0;
        most += std::min<int>(static_cast<int>(s.seq_count[k]), brick_kinds()[k].count);
    }
    ASSERT_LT(least + 10, most);
    for (int target : {least, (least + most) / 2, most}) {
        s.target_distinct = target;
        auto c = choose_variants(s, 0, 3);
        ASSERT_TRUE(c) << c.error().message;
        EXPECT_EQ(c->distinct, target);
    }
    for (int target : {least - 1, most + 1}) {
        s.target_distinct = target;
        auto c = choose_variants(s, 0, 3);
        ASSERT_FALSE(c) << target;
        EXPECT_EQ(c.error().code, errc::limit);
    }
}

TEST(DemoPlan, ResolvedSceneUsesExactlyTheChosenNumberOfBricks) {
    const scene_sketch s = sketch_scene(0, 5);
    auto c = choose_variants(s, 0, 5);
    ASSERT_TRUE(c);
    const library_member member{5, &*c};
    auto lib = build_library(0, 5, std::span(&member, 1));
    ASSERT_TRUE(lib) << lib.error().message;
    const auto pairs = resolve_pairs(s, *c, *lib, 0, 5);
    auto grid = std::make_unique<map_grid>();
    fill_grid(*grid, pairs, *lib);
    std::set<int> ids;
    for (const auto& plane : grid->columns)
        for (const auto& column : plane)
            for (const auto& cell : column)
                if (cell.brick != -1) ids.insert(cell.brick);
    EXPECT_EQ(static_cast<int>(ids.size()), c->distinct);
    EXPECT_EQ(c->distinct, s.target_distinct);
    EXPECT_LE(lib->library.count, 255);
}

// A grid and its library written into archives the map decoder then reads.
struct written_scene {
    hqr_archive grids, libraries;
};

written_scene write_scene(std::span<const grid_pair> pairs, const library_plan& lib, int game,
                          int scene, std::uint8_t library_byte) {
    auto grid = encode_grid(pairs, game, scene, library_byte);
    EXPECT_TRUE(grid) << grid.error().message;
    std::vector<hqr_source_entry> g(static_cast<std::size_t>(scene + 1)), l;
    g[static_cast<std::size_t>(scene)] = {grid ? *grid : std::vector<std::uint8_t>{},
                                          hqr_method::lz2};
    const std::size_t lib_entry = game == 0 ? static_cast<std::size_t>(scene) : 179u + library_byte;
    l.resize(lib_entry + 1);
    l[lib_entry] = {encode_library(lib.library), hqr_method::lz1};
    return {hqr_archive::from_bytes(write_hqr(g), "grids"),
            hqr_archive::from_bytes(write_hqr(l), "libraries")};
}

library_plan small_library() {
    library_plan lib;
    for (int i = 0; i < 3; ++i) {
        layout l;
        l.dims = {1, 1, static_cast<std::uint8_t>(2 + i)};
        for (int k = 0; k < 2 + i; ++k) {
            grid_cell c;
            c.brick = k == 1 && i == 2 ? -1 : 100 * i + k; // one entry without a brick
            c.shape = static_cast<std::uint8_t>(1 + (i * 3 + k) % 13);
            c.attrib = static_cast<std::uint8_t>(i + 7);
            c.layout_index = i;
            l.cells.push_back(c);
        }
        lib.library.layouts.push_back(l);
    }
    lib.library.count = 3;
    return lib;
}

TEST(DemoGridWriter, HandBuiltGridsDecodeAsWritten) {
    const library_plan lib = small_library();
    std::vector<grid_pair> pairs(grid_cells);
    auto col = [&](int x, int z) {
        return pairs.begin() + static_cast<std::ptrdiff_t>(cell_index(x, z, 0));
    };
    // Column (1, 0): a run of one pair, a gap, single cells. Column (0, 1): all 25 levels,
    // the same pair. Column (5, 9): a lone cell at the top level. Column (63, 63): cells
    // separated by single empty levels. Everything else stays empty.
    for (int y = 0; y < 6; ++y) col(1, 0)[y] = {1, 1};
    col(1, 0)[9] = {3, 3};
    col(1, 0)[10] = {2, 0};
    col(1, 0)[11] = {3, 1};
    for (int y = 0; y < grid_levels; ++y) col(0, 1)[y] = {2, 2};
    col(5, 9)[24] = {3, 0};
    for (int y = 0; y < grid_levels; y += 2)
        col(63, 63)[y] = {static_cast<std::uint8_t>(1 + y % 3), 1};
    // Many columns that differ, so the encoder's varied runs come up.
    for (int x = 10; x < 40; ++x)
        for (int z = 10; z < 40; ++z)
            for (int y = 0; y < (x + z) % 7 + 1; ++y)
                if ((x * z + y) % 5 != 0)
                    col(x, z)[y] = {static_cast<std::uint8_t>(1 + (x + y) % 3),
                                    static_cast<std::uint8_t>(z % 2)};

    for (int game : {0, 1}) {
        SCOPED_TRACE("game " + std::to_string(game));
        const int scene = game == 0 ? 4 : 2;
        written_scene w = write_scene(pairs, lib, game, scene, 1);
        auto got = std::make_unique<map_grid>();
        auto r = decode_grid(*got, w.grids, w.libraries, scene, game_from_index(game));
        ASSERT_TRUE(r) << r.error().message;
        auto want = std::make_unique<map_grid>();
        fill_grid(*want, pairs, lib);
        for (int x = 0; x < grid_width; ++x)
            for (int z = 0; z < grid_width; ++z)
                ASSERT_EQ(want->columns[x][z], got->columns[x][z])
                    << "column (" << x << ", " << z << ")";
        EXPECT_EQ(got->layouts.count, 3);
    }
}

TEST(DemoGridWriter, EqualColumnsShareOneCopy) {
    std::vector<grid_pair> pairs(grid_cells);
    for (int x = 0; x < grid_width; ++x)
        for (int z = 0; z < grid_width; ++z)
            for (int y = 0; y < 4; ++y)
                pairs[cell_index(x, z, y)] = {1, static_cast<std::uint8_t>(y)};
    grid_entry_stats st;
    auto bytes = encode_grid(pairs, 0, 0, 0, &st);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(st.unique_columns, 1);
    EXPECT_EQ(bytes->size(), 8192 + st.data_bytes);
}

TEST(DemoGridWriter, RefusesAGridWhoseColumnsOutgrowTheTable) {
    // 4096 different full columns need about 200 KiB, beyond 16-bit positions.
    std::vector<grid_pair> pairs(grid_cells);
    for (int x = 0; x < grid_width; ++x)
        for (int z = 0; z < grid_width; ++z)
            for (int y = 0; y < grid_levels; ++y)
                pairs[cell_index(x, z, y)] = {static_cast<std::uint8_t>(1 + (y + x) % 200),
                                              static_cast<std::uint8_t>(z + y)};
    for (int game : {0, 1}) {
        auto bytes = encode_grid(pairs, game, 9, 0);
        ASSERT_FALSE(bytes);
        EXPECT_EQ(bytes.error().code, errc::limit);
        EXPECT_NE(bytes.error().message.find("16-bit"), std::string::npos) << bytes.error().message;
    }
}

} // namespace
} // namespace bv::demo
