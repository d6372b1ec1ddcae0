#include "scene/atlas.hpp"

#include "scene/mesh.hpp"
#include "scene_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>

namespace bv {
namespace {

using test::atlas_at;
using test::colour_of;
using test::map_builder;
using test::pixel;
using test::solid_brick;
using test::sparse_brick;

// Marks bytes no tile has written. It differs from colour 0, which is also transparent but keeps
// its RGB, so a transparent tile pixel can be told from an untouched one.
const texel zero_texel{0, 0, 0, 0};
const texel opaque_black{0, 0, 0, 255};

// The tiles cover 2014 rows (53 of 38) and 2016 columns (42 of 48); the atlas is larger both ways,
// which leaves a strip on the right and one at the bottom.
bool in_any_tile(int row, int column) {
    return row < tile_rows * tile_height && column < tiles_per_row * tile_width;
}

// --- layout and texels ------------------------------------------------------------------

TEST(AtlasLayout, TilesSitAtTheirOriginsAndNowhereElse) {
    struct origin_case {
        std::int32_t n;
        tile_origin want;
    };
    // Tiles fill a row of 42 before moving down. Brick 2225 is 52 * 42 + 41, so it sits at u = 41
    // * 48 = 1968 and v = 52 * 38 = 1976.
    const origin_case cases[] = {
        {0, {0, 0}}, {41, {1968, 0}}, {42, {0, 38}}, {43, {48, 38}}, {2225, {1968, 1976}}};

    // A full atlas of transparent bricks (colour 0 is not black, so every tile pixel shows),
    // with the tested bricks marked at their first and last pixel.
    map_builder b;
    for (std::int32_t n = 0; n < atlas_capacity; ++n) b.add_brick(solid_brick(0));
    // Replaces bricks in place, so the count stays at capacity. Each triple is row, column,
    // palette index, and pixels not listed are index 0.
    for (const auto& c : cases)
        b.map.bricks[static_cast<std::size_t>(c.n)] =
            sparse_brick({{0, 0, 30}, {37, 47, 40}, {37, 0, 50}});
    const auto atlas = build_atlas(b.map);
    ASSERT_EQ(atlas.size(), atlas_bytes);

    for (const auto& c : cases) {
        SCOPED_TRACE("brick " + std::to_string(c.n));
        EXPECT_EQ(tile_origin_of(c.n), c.want);
        // Brick 0's first pixel is atlas pixel (0, 0), which is opaque black instead of the
        // brick's own colour.
        if (c.n != 0) {
            EXPECT_EQ(atlas_at(atlas, c.want.v, c.want.u), colour_of(30));
        }
        EXPECT_EQ(atlas_at(atlas, c.want.v + 37, c.want.u + 47), colour_of(40));
        EXPECT_EQ(atlas_at(atlas, c.want.v + 37, c.want.u), colour_of(50));
        EXPECT_EQ(atlas_at(atlas, c.want.v, c.want.u + 1), colour_of(0));
    }
    // Columns 2016.. and rows 2014.. belong to no tile and stay zero; every tile pixel is set.
    int wrong = 0;
    // The comparison counts errors in both directions: a coloured pixel outside the tiles and a
    // zero pixel inside one.
    for (int r = 0; r < atlas_size; ++r)
        for (int c = 0; c < atlas_size; ++c)
            if ((r != 0 || c != 0) && (atlas_at(atlas, r, c) != zero_texel) != in_any_tile(r, c))
                ++wrong;
    EXPECT_EQ(wrong, 0);
}

TEST(AtlasTexels, IndexGivesPaletteColourAndZeroIsTransparentWithColourZerosRgb) {
    for (int p : {0, 1, 127, 254, 255}) {
        SCOPED_TRACE("index " + std::to_string(p));
        map_builder b;
        // A filler takes tile 0, so the tested brick is tile 1 at columns 48 to 95, away from the
        // special pixel (0, 0).
        b.add_brick(solid_brick(9));
        b.add_brick(solid_brick(static_cast<std::uint8_t>(p)));
        const auto atlas = build_atlas(b.map);
        const texel want = colour_of(static_cast<std::uint8_t>(p));
        EXPECT_EQ(atlas_at(atlas, 0, 48), want);
        EXPECT_EQ(atlas_at(atlas, 37, 95), want);
    }
    // Fixes what the loop's index 0 round relies on: the fixture's colour 0 has non-zero RGB and
    // alpha 0, so clearing the whole texel would be noticed.
    EXPECT_EQ(colour_of(0), (texel{0, 255, 1, 0}));
}

TEST(AtlasTexels, PixelZeroZeroIsOpaqueBlackWhateverBrickZeroHolds) {
    for (std::uint8_t first : {std::uint8_t{0}, std::uint8_t{9}}) {
        SCOPED_TRACE("brick 0 pixel index " + std::to_string(first));
        map_builder b;
        b.add_brick(solid_brick(first));
        const auto atlas = build_atlas(b.map);
        EXPECT_EQ(atlas_at(atlas, 0, 0), opaque_black);
        // The right and lower neighbours keep the brick's colour, so exactly one pixel of the tile
        // is overridden.
        EXPECT_EQ(atlas_at(atlas, 0, 1), colour_of(first));
        EXPECT_EQ(atlas_at(atlas, 1, 0), colour_of(first));
    }
}

TEST(AtlasTexels, SceneWithoutBricksIsZeroButPixelZeroZero) {
    map_builder b;
    const auto atlas = build_atlas(b.map);
    ASSERT_EQ(atlas.size(), atlas_bytes);
    EXPECT_EQ(atlas_at(atlas, 0, 0), opaque_black);
    std::size_t non_zero = 0;
    for (std::size_t i = 4; i < atlas.size(); ++i) non_zero += atlas[i] != 0;
    EXPECT_EQ(non_zero, 0u);

    const scene_mesh mesh = build_mesh(b.map);
    EXPECT_TRUE(mesh.triangles.empty());
    EXPECT_EQ(mesh.occupied_cells, 0);
}

// --- merging pass -----------------------------------------------------------------------

// The receiver (brick 0) sits at (x, 2, z) in layout 7; an east neighbour (brick 1) and a
// south neighbour (brick 2) can be placed beside it. At x = 63 or z = 63 the neighbours are
// placed where a wrapped index would find them instead.
struct merge_case {
    const char* name;
    std::uint8_t shape;
    bool east = false;
    bool south = false;
    // The main record comes from the east neighbour for shapes 3, 4, 9 and 12, and from the south
    // one for 2, 5, 7, 10 and 13. Shapes 7 and 10 can also take the east neighbour, and that goes
    // into the extra record.
    tile_overlay want_main{};
    tile_overlay want_extra{};
    std::uint8_t neighbour_shape = 3;
    bool same_layout = true;
    // The cell is still placed with its shape and layout but with brick -1, so only the missing
    // brick can disqualify it.
    bool neighbour_empty = false;
    int neighbour_level = 2;
    int x = 10;
    int z = 20;
    // The ids given to add_brick, separate from the brick's index in the map. Id 126 stops a brick
    // from receiving overlays, yet a neighbour with that id still serves as one.
    std::int32_t receiver_id = 5;
    std::int32_t neighbour_id = 6;
};

constexpr tile_overlay none{};
// The fields are source brick, dx, dz. Sources 1 and 2 are the east and south bricks in the order
// the test adds them, so changing that order breaks these constants.
constexpr tile_overlay from_east{1, 1, 0};
constexpr tile_overlay from_south{2, 0, 1};

// clang-format off
const merge_case merge_cases[] = {
    {"Rule1Shape3", 3, true, false, from_east, none},
    {"Rule1Shape4", 4, true, false, from_east, none},
    {"Rule1Shape9", 9, true, false, from_east, none},
    {"Rule1Shape12", 12, true, true, from_east, none},
    {"Rule1OtherLayout", 3, true, false, none, none, 3, false},
    {"Rule1NeighbourFullBlock", 3, true, false, none, none, 1},
    {"Rule1NeighbourEmpty", 3, true, false, none, none, 3, true, true},
    {"Rule1NeighbourOnOtherLevel", 3, true, false, none, none, 3, true, false, 3},
    {"Rule1AtX63", 3, true, false, none, none, 3, true, false, 2, 63},
    {"Rule1IgnoresSouth", 4, false, true, none, none},
    {"Rule2Shape2", 2, false, true, from_south, none},
    {"Rule2Shape5", 5, true, true, from_south, none},
    {"Rule2Shape13", 13, true, true, from_south, none},
    {"Rule2Shape7", 7, false, true, from_south, none},
    {"Rule2Shape10", 10, false, true, from_south, none},
    {"Rule2OtherLayout", 2, false, true, none, none, 3, false},
    {"Rule2NeighbourFullBlock", 2, false, true, none, none, 1},
    {"Rule2NeighbourEmpty", 5, false, true, none, none, 3, true, true},
    {"Rule2AtZ63", 2, false, true, none, none, 3, true, false, 2, 10, 63},
    {"Rule2IgnoresEast", 2, true, false, none, none},
    {"Rule3Shape7", 7, true, false, none, from_east},
    {"Rule3Shape10", 10, true, false, none, from_east},
    {"Rule3OtherLayout", 10, true, false, none, none, 3, false},
    {"Rule3NeighbourFullBlock", 7, true, false, none, none, 1},
    {"Rule3AtX63", 7, true, false, none, none, 3, true, false, 2, 63},
    {"Shape7TakesBoth", 7, true, true, from_south, from_east},
    {"Shape10TakesBoth", 10, true, true, from_south, from_east},
    {"Shape10AtX63AndZ63", 10, true, true, none, none, 3, true, false, 2, 63, 63},
    {"Shape0Receives", 0, true, true, none, none},
    {"Shape1Receives", 1, true, true, none, none},
    {"Shape6Receives", 6, true, true, none, none},
    {"Shape8Receives", 8, true, true, none, none},
    {"Shape11Receives", 11, true, true, none, none},
    {"Shape14Receives", 14, true, true, none, none},
    {"ReceiverBrickId126", 7, true, true, none, none, 3, true, false, 2, 10, 20, 126},
    {"NeighbourBrickId126", 3, true, false, from_east, none, 3, true, false, 2, 10, 20, 5, 126},
    {"NeighbourOfShape0", 2, false, true, from_south, none, 0},
};
// clang-format on

class MergeRule : public testing::TestWithParam<merge_case> {};

// Builds one receiver with up to two neighbours and checks only the receiver's records. The
// neighbours share its layout unless the case says otherwise.
TEST_P(MergeRule, GivesTheExpectedOverlays) {
    const merge_case& c = GetParam();
    map_builder b;
    const std::int32_t receiver = b.add_brick(solid_brick(1), c.receiver_id);
    const std::int32_t east = b.add_brick(solid_brick(2), c.neighbour_id);
    const std::int32_t south = b.add_brick(solid_brick(3), c.neighbour_id + 1);
    // Equals the default neighbour_level, so a case moves the neighbour to another level by giving
    // a different number.
    constexpr int y = 2;
    b.put(c.x, y, c.z, receiver, c.shape, 7);
    const auto place = [&](int x, int z, std::int32_t brick) {
        b.put(x, c.neighbour_level, z, c.neighbour_empty ? -1 : brick, c.neighbour_shape,
              c.same_layout ? 7 : 8);
    };
    // There is no cell at x = 64, so the neighbour goes to x = 0 in the same row. A lookup that
    // wraps around would find it there and wrongly give an overlay.
    if (c.east) place(c.x < 63 ? c.x + 1 : 0, c.z, east);
    if (c.south) {
        if (c.z < 63) {
            place(c.x, c.z + 1, south);
        } else {
            place(c.x, 0, south);
            // A second copy covers a wrap that also moves one column on. The guard keeps x + 1
            // inside the grid when x is already 63.
            if (c.x < 63) place(c.x + 1, 0, south);
        }
    }

    const overlay_tables t = merge_overlays(b.map);
    // Both tables have one record per brick, including bricks that receive nothing. The size must
    // hold before element 0 is read.
    ASSERT_EQ(t.overlay_main.size(), 3u);
    ASSERT_EQ(t.overlay_extra.size(), 3u);
    EXPECT_EQ(t.overlay_main[0], c.want_main);
    EXPECT_EQ(t.overlay_extra[0], c.want_extra);
}

INSTANTIATE_TEST_SUITE_P(Cases, MergeRule, testing::ValuesIn(merge_cases),
                         [](const auto& i) { return std::string(i.param.name); });

// Records belong to bricks, not cells, so a brick placed several times keeps a single overlay:
// each qualifying cell overwrites the one before.
TEST(MergePass, LastQualifyingCellInZXLevelOrderWins) {
    map_builder b;
    const std::int32_t shared = b.add_brick(solid_brick(1));
    const std::int32_t first = b.add_brick(solid_brick(2));
    const std::int32_t second = b.add_brick(solid_brick(3));
    const std::int32_t late = b.add_brick(solid_brick(4));
    // (x 5, z 0) comes before (x 0, z 1) because z is the outer loop; an x-outer walk would
    // visit them the other way round.
    b.put(5, 0, 0, shared, 3);
    b.put(6, 0, 0, first, 2);
    b.put(0, 0, 1, shared, 3);
    b.put(1, 0, 1, second, 2);
    // Visited last, but its neighbour is a full block: it does not clear the record.
    b.put(30, 4, 30, shared, 3);
    b.put(31, 4, 30, late, 1);

    const overlay_tables t = merge_overlays(b.map);
    EXPECT_EQ(t.overlay_main[static_cast<std::size_t>(shared)], (tile_overlay{second, 1, 0}));
}

TEST(MergePass, LevelsAreVisitedBottomUp) {
    map_builder b;
    const std::int32_t shared = b.add_brick(solid_brick(1));
    const std::int32_t low = b.add_brick(solid_brick(2));
    const std::int32_t high = b.add_brick(solid_brick(3));
    // The upper pair is placed first, so the order of the put calls cannot produce the expected
    // result. Level 9 is visited after level 1, and its neighbour remains in the record.
    b.put(4, 9, 4, shared, 2);
    b.put(4, 9, 5, high, 3);
    b.put(4, 1, 4, shared, 2);
    b.put(4, 1, 5, low, 3);
    const overlay_tables t = merge_overlays(b.map);
    EXPECT_EQ(t.overlay_main[static_cast<std::size_t>(shared)], (tile_overlay{high, 0, 1}));
}

// --- painting ---------------------------------------------------------------------------

struct paint_case {
    const char* name;
    tile_overlay overlay;
    pixel source; // the one opaque pixel of the source sprite
    bool lands;   // whether it lands in the tile at all
    int row = 0;  // where it lands
    int column = 0;
};

// An east source moves 12 rows down and 24 columns right, a south source 12 down and 24 left. So
// east (25, 23) lands on the last pixel (37, 47), while south (0, 23) would need column -1 and is
// dropped.
const paint_case paint_cases[] = {
    {"EastFirstPixel", {9, 1, 0}, {0, 0, 200}, true, 12, 24},
    {"EastLastReachable", {9, 1, 0}, {25, 23, 200}, true, 37, 47},
    {"EastPastRightEdge", {9, 1, 0}, {0, 24, 200}, false},
    {"EastPastBottom", {9, 1, 0}, {26, 0, 200}, false},
    {"SouthFirstPixel", {9, 0, 1}, {0, 24, 200}, true, 12, 0},
    {"SouthLastReachable", {9, 0, 1}, {25, 47, 200}, true, 37, 23},
    {"SouthPastLeftEdge", {9, 0, 1}, {0, 23, 200}, false},
    {"SouthPastBottom", {9, 0, 1}, {26, 30, 200}, false},
};

class PaintOverlay : public testing::TestWithParam<paint_case> {};

TEST_P(PaintOverlay, ShiftsTheSourceByItsNeighboursScreenOffset) {
    const paint_case& c = GetParam();
    const auto texels = make_texel_table(test::distinct_palette());
    std::vector<std::uint8_t> atlas(atlas_bytes);
    constexpr std::int32_t n = 43; // tile at (48, 38), with tiles all around it
    write_tile(atlas, n, solid_brick(7), texels);
    // Copied after the tile is written, so the differences found below come from paint_overlay
    // alone.
    const auto before = atlas;

    paint_overlay(atlas, n, c.overlay, sparse_brick({c.source}), texels);

    std::vector<std::pair<int, int>> changed;
    // Scans the whole atlas and not just the tile, because a pixel that should be clipped could
    // otherwise spill unnoticed into the space of a neighbouring tile.
    for (int r = 0; r < atlas_size; ++r)
        for (int col = 0; col < atlas_size; ++col)
            if (atlas_at(atlas, r, col) != atlas_at(before, r, col)) changed.emplace_back(r, col);
    if (c.lands) {
        // Demands exactly one changed pixel. The 38 and 48 are the row and column of tile 43's
        // origin.
        EXPECT_THAT(changed, testing::ElementsAre(std::pair{38 + c.row, 48 + c.column}));
        EXPECT_EQ(atlas_at(atlas, 38 + c.row, 48 + c.column), colour_of(c.source.index));
    } else {
        EXPECT_THAT(changed, testing::IsEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(Offsets, PaintOverlay, testing::ValuesIn(paint_cases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(PaintOverlayPixels, ZeroSourcesKeepTheTileAndOthersReplaceItOpaque) {
    // Random own sprite and source, both with many index-0 pixels.
    std::mt19937 rng(7);
    // Forces about a third of the pixels to 0 so that both outcomes occur often. The generator's
    // seed is fixed, so the same sprites come back on each run.
    const auto random_brick = [&] {
        brick_image img;
        for (auto& p : img.pixels) p = rng() % 3 == 0 ? 0 : static_cast<std::uint8_t>(rng());
        return img;
    };
    const auto texels = make_texel_table(test::distinct_palette());
    for (const tile_overlay o : {tile_overlay{1, 1, 0}, tile_overlay{1, 0, 1}}) {
        SCOPED_TRACE("dx " + std::to_string(o.dx) + " dz " + std::to_string(o.dz));
        const brick_image own = random_brick();
        const brick_image source = random_brick();
        std::vector<std::uint8_t> atlas(atlas_bytes);
        write_tile(atlas, 100, own, texels);
        paint_overlay(atlas, 100, o, source, texels);
        const tile_origin at = tile_origin_of(100);
        int wrong = 0;
        for (int r = 0; r < tile_height; ++r)
            for (int c = 0; c < tile_width; ++c) {
                // Works backwards from the tile pixel to the source pixel: with dx = 1, tile pixel
                // (12, 24) reads source (0, 0). Rows need no upper check, since r - 12 is at most
                // 25.
                const int sr = r - 12;
                const int sc = o.dx == 1 ? c - 24 : c + 24;
                const bool covered = sr >= 0 && sc >= 0 && sc < tile_width;
                const std::uint8_t p = covered ? source.at(sr, sc) : 0;
                // A source index of 0 leaves the tile's own pixel, which may itself be
                // transparent. Any other index replaces it fully, without blending.
                const texel want = p != 0 ? colour_of(p) : colour_of(own.at(r, c));
                wrong += atlas_at(atlas, at.v + r, at.u + c) != want;
            }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(AtlasOverlays, BrickOverItsOwnSpriteReadsTheSprite) {
    // Two cells of one layout with the same brick side by side along x: the brick takes
    // itself as overlay.
    map_builder b;
    // Takes tile 0, so the tested brick's pixel (0, 0) is not the atlas pixel that is forced to
    // black.
    b.add_brick(solid_brick(9));
    const std::int32_t a = b.add_brick(sparse_brick({{0, 0, 5}, {3, 30, 6}, {20, 2, 8}}));
    // Shape 3 looks east and finds the same brick at x = 4, which makes the brick its own overlay
    // source. The second cell has no east neighbour and adds nothing.
    b.put(3, 0, 3, a, 3);
    b.put(4, 0, 3, a, 4);
    const auto atlas = build_atlas(b.map);
    const tile_origin o = tile_origin_of(a);
    EXPECT_EQ(atlas_at(atlas, o.v + 0, o.u + 0), colour_of(5));
    EXPECT_EQ(atlas_at(atlas, o.v + 3, o.u + 30), colour_of(6));
    EXPECT_EQ(atlas_at(atlas, o.v + 20, o.u + 2), colour_of(8));
    EXPECT_EQ(atlas_at(atlas, o.v + 12, o.u + 24), colour_of(5)); // (0, 0) shifted
    EXPECT_EQ(atlas_at(atlas, o.v + 32, o.u + 26), colour_of(8)); // (20, 2) shifted
    // (3, 30) shifted falls past the tile's right edge: nothing else is opaque.
    int opaque = 0;
    for (int r = 0; r < tile_height; ++r)
        for (int c = 0; c < tile_width; ++c) opaque += atlas_at(atlas, o.v + r, o.u + c)[3] != 0;
    // Three pixels of the sprite itself plus two shifted copies. One more would mean that
    // something was painted outside the expected places.
    EXPECT_EQ(opaque, 5);
}

TEST(AtlasOverlays, SourcesAreTheDecodedSpritesNotTheAtlasTiles) {
    // S (tile 0) takes T from z + 1, which puts T's pixel (0, 47) on S's tile at (12, 23).
    // R (tile 1) takes S from x + 1: R's (24, 47) would show T's pixel if sources came from
    // the atlas, but S's own sprite is transparent there.
    map_builder b;
    const std::int32_t s = b.add_brick(sparse_brick({{0, 0, 5}}));
    // Fully transparent, so whatever is opaque in R's tile came from an overlay.
    const std::int32_t r = b.add_brick(solid_brick(0));
    const std::int32_t t = b.add_brick(sparse_brick({{0, 47, 9}}));
    b.put(10, 0, 10, s, 2);
    b.put(10, 0, 11, t, 3);
    b.put(20, 0, 20, r, 3);
    b.put(21, 0, 20, s, 4);

    const overlay_tables ov = merge_overlays(b.map);
    // The pixel checks below mean something only if both overlays were chosen, hence the stop here
    // if either is missing.
    ASSERT_EQ(ov.overlay_main[0], (tile_overlay{t, 0, 1}));
    ASSERT_EQ(ov.overlay_main[1], (tile_overlay{s, 1, 0}));

    const auto atlas = build_atlas(b.map);
    const tile_origin so = tile_origin_of(s);
    const tile_origin ro = tile_origin_of(r);
    EXPECT_EQ(atlas_at(atlas, so.v + 12, so.u + 23), colour_of(9));
    // S's pixel (0, 0) arrives in its sprite colour, although the finished atlas holds opaque
    // black at that spot of tile 0.
    EXPECT_EQ(atlas_at(atlas, ro.v + 12, ro.u + 24), colour_of(5));
    // T's pixel would get here in two steps: (0, 47) to (12, 23) on S, then to (24, 47) on R.
    EXPECT_EQ(atlas_at(atlas, ro.v + 24, ro.u + 47), colour_of(0));
}

// --- more bricks than tiles -------------------------------------------------------------

TEST(AtlasCapacity, BricksPastTheLastTileGetNoTileButStillServeAsOverlays) {
    map_builder b;
    constexpr std::int32_t total = atlas_capacity + 40; // tile 2265 would end past the buffer
    for (std::int32_t n = 0; n < total; ++n)
        b.add_brick(solid_brick(static_cast<std::uint8_t>(1 + n % 250)));
    const std::int32_t high_source = atlas_capacity + 1;
    const std::int32_t high_receiver = total - 1;
    b.put(2, 0, 2, 5, 3);
    b.put(3, 0, 2, high_source, 4); // overlay for tile 5
    b.put(10, 0, 10, high_receiver, 3);
    b.put(11, 0, 10, 6, 4); // would be an overlay for a brick without a tile

    EXPECT_EQ(left_out_brick_count(b.map), 40);
    const auto atlas = build_atlas(b.map);
    ASSERT_EQ(atlas.size(), atlas_bytes);
    int outside = 0;
    for (int r = 0; r < atlas_size; ++r)
        for (int c = 0; c < atlas_size; ++c)
            if (!in_any_tile(r, c)) outside += atlas_at(atlas, r, c) != zero_texel;
    EXPECT_EQ(outside, 0);

    const tile_origin o = tile_origin_of(5);
    EXPECT_EQ(atlas_at(atlas, o.v + 11, o.u + 24), colour_of(6));
    EXPECT_EQ(atlas_at(atlas, o.v + 12, o.u + 24),
              colour_of(static_cast<std::uint8_t>(1 + high_source % 250)));
    EXPECT_EQ(atlas_at(atlas, o.v + 12, o.u + 23), colour_of(6));

    const scene_mesh mesh = build_mesh(b.map);
    EXPECT_EQ(mesh.occupied_cells, 4);
    EXPECT_EQ(mesh.triangles.size(), 12u); // only the cells of bricks 5 and 6
}

// Checks both sides of the limit: the brick that fills the last tile is not left out, the next one
// is.
TEST(AtlasCapacity, ExactlyFullAtlasLeavesNothingOut) {
    map_builder b;
    for (std::int32_t n = 0; n < atlas_capacity; ++n) b.add_brick(solid_brick(3));
    EXPECT_EQ(left_out_brick_count(b.map), 0);
    b.add_brick(solid_brick(3));
    EXPECT_EQ(left_out_brick_count(b.map), 1);
}

TEST(AtlasRowsWritten, RowsFromItOnAreZeroAndTheRowsBeforeItAreTiles) {
    // No brick, one, a full band of 42, one more (a second band), and more than fit.
    const std::pair<std::int32_t, int> cases[] = {{0, 1},
                                                  {1, tile_height},
                                                  {42, tile_height},
                                                  {43, 2 * tile_height},
                                                  {atlas_capacity + 5, tile_rows * tile_height}};
    for (const auto& [bricks, rows] : cases) {
        SCOPED_TRACE(std::to_string(bricks) + " bricks");
        map_builder b;
        for (std::int32_t n = 0; n < bricks; ++n) b.add_brick(solid_brick(7));
        EXPECT_EQ(atlas_rows_written(b.map), rows);
        const auto atlas = build_atlas(b.map);
        const std::size_t from = std::size_t(rows) * atlas_size * 4;
        EXPECT_EQ(std::count(atlas.begin() + std::ptrdiff_t(from), atlas.end(), 0),
                  std::ptrdiff_t(atlas.size() - from));
        // the last tile's bottom row is the last row before it
        if (bricks > 0) {
            const tile_origin o = tile_origin_of(std::min(bricks, atlas_capacity) - 1);
            EXPECT_EQ(o.v + tile_height, rows);
            EXPECT_EQ(atlas_at(atlas, rows - 1, o.u + 23), colour_of(7));
        }
    }
}

} // namespace
} // namespace bv
