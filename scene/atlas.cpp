#include "scene/atlas.hpp"

#include "core/huge_pages.hpp"

#include <algorithm>
#include <cstring>

namespace bv {
namespace {

constexpr std::size_t atlas_row_bytes = std::size_t{atlas_size} * 4;

// Empty cells hold -1 and fail here. Both tables are tested because callers use the number as an
// index into either.
bool has_brick(const map_data& map, std::int32_t b) {
    return b >= 0 && static_cast<std::size_t>(b) < map.bricks.size() &&
           static_cast<std::size_t>(b) < map.brick_ids.size();
}

// Tests no bounds; callers pass in_atlas first.
std::uint8_t* tile_pixel(std::span<std::uint8_t> atlas, tile_origin o, int row, int column) {
    return atlas.data() + static_cast<std::size_t>(o.v + row) * atlas_row_bytes +
           static_cast<std::size_t>(o.u + column) * 4;
}

bool in_atlas(std::span<std::uint8_t> atlas, std::int32_t n) {
    return n >= 0 && n < atlas_capacity && atlas.size() >= atlas_bytes;
}

} // namespace

// Channel bytes are copied unscaled, so index 1 takes palette bytes 3, 4 and 5. Index 0 alone gets
// alpha 0, whatever its colour.
std::array<texel, 256> make_texel_table(const std::array<std::uint8_t, palette_bytes>& palette) {
    std::array<texel, 256> t{};
    for (std::size_t p = 0; p < 256; ++p)
        t[p] = {palette[3 * p], palette[3 * p + 1], palette[3 * p + 2],
                static_cast<std::uint8_t>(p == 0 ? 0 : 255)};
    return t;
}

overlay_tables merge_overlays(const map_data& map) {
    const std::size_t count = std::min(map.bricks.size(), map.brick_ids.size());
    overlay_tables t{std::vector<tile_overlay>(count), std::vector<tile_overlay>(count)};
    if (!map.grid) return t;
    const auto& columns = map.grid->columns;

    const auto qualifies = [&](const grid_cell& c, const grid_cell& n) {
        return n.shape != 1 && has_brick(map, n.brick) && n.layout_index == c.layout_index;
    };
    for (int z = 0; z < grid_width; ++z) {
        for (int x = 0; x < grid_width; ++x) {
            for (int y = 0; y < grid_levels; ++y) {
                const grid_cell& c = columns[x][z][y];
                if (!has_brick(map, c.brick)) continue;
                const auto b = static_cast<std::size_t>(c.brick);
                if (map.brick_ids[b] == unmerged_brick_id) continue;
                const grid_cell* east = x + 1 < grid_width ? &columns[x + 1][z][y] : nullptr;
                const grid_cell* south = z + 1 < grid_width ? &columns[x][z + 1][y] : nullptr;
                switch (c.shape) {
                case 3:
                case 4:
                case 9:
                case 12:
                    if (east && qualifies(c, *east)) t.overlay_main[b] = {east->brick, 1, 0};
                    break;
                case 2:
                case 5:
                case 13:
                    if (south && qualifies(c, *south)) t.overlay_main[b] = {south->brick, 0, 1};
                    break;
                case 7:
                case 10:
                    if (south && qualifies(c, *south)) t.overlay_main[b] = {south->brick, 0, 1};
                    if (east && qualifies(c, *east)) t.overlay_extra[b] = {east->brick, 1, 0};
                    break;
                default: break;
                }
            }
        }
    }
    return t;
}

namespace {

// Tile row r of `image`, 48 texels, to `dst`.
void put_tile_row(std::uint8_t* dst, const brick_image& image, int r,
                  const std::array<texel, 256>& texels) {
    const std::uint8_t* src = image.pixels.data() + std::size_t(r) * tile_width;
    for (int c = 0; c < tile_width; ++c, dst += 4) std::memcpy(dst, texels[src[c]].data(), 4);
}

// Where an overlay's sprite lands on a tile: source pixel (r - row_shift, c + column_shift)
// for tile rows r_first..r_end - 1 and columns c_first..c_end - 1. 64-bit, so that odd
// offsets cannot wrap.
struct overlay_window {
    long long row_shift = 0, column_shift = 0;
    long long r_first = 0, r_end = 0, c_first = 0, c_end = 0;
    // An overlay shifted by a whole tile leaves nothing to draw: dx = 2, dz = 0 gives a column
    // shift of -48, so c_first and c_end are both 48.
    bool empty() const { return r_first >= r_end || c_first >= c_end; }
};

// One step east (dx = 1, dz = 0) gives row shift 12 and column shift -24: the window starts at
// tile row 12 and spans columns 24 to 47, and source pixel (0, 0) lands on its first texel. The
// clamps keep both the tile and the source coordinates in range, for negative offsets too.
overlay_window window_of(const tile_overlay& overlay) {
    overlay_window w;
    w.row_shift = 12LL * (static_cast<long long>(overlay.dx) + overlay.dz);
    w.column_shift = 24LL * (static_cast<long long>(overlay.dz) - overlay.dx);
    w.r_first = std::max(0LL, w.row_shift);
    w.r_end = std::min<long long>(tile_height, tile_height + w.row_shift);
    w.c_first = std::max(0LL, -w.column_shift);
    w.c_end = std::min<long long>(tile_width, tile_width - w.column_shift);
    return w;
}

// Tile row r of an overlay onto `tile_row` (the row's first texel): the source's non-zero
// pixels only. Rows outside the window are left alone.
void put_overlay_row(std::uint8_t* tile_row, const overlay_window& w, const brick_image& source,
                     int r, const std::array<texel, 256>& texels) {
    if (w.empty() || r < w.r_first || r >= w.r_end) return;
    const auto sr = static_cast<int>(r - w.row_shift);
    std::uint8_t* dst = tile_row + 4 * w.c_first;
    for (auto c = static_cast<int>(w.c_first); c < w.c_end; ++c, dst += 4) {
        const std::uint8_t p = source.at(sr, static_cast<int>(c + w.column_shift));
        if (p != 0) std::memcpy(dst, texels[p].data(), 4);
    }
}

} // namespace

void write_tile(std::span<std::uint8_t> atlas, std::int32_t n, const brick_image& image,
                const std::array<texel, 256>& texels) {
    if (!in_atlas(atlas, n)) return;
    const tile_origin o = tile_origin_of(n);
    for (int r = 0; r < tile_height; ++r)
        put_tile_row(tile_pixel(atlas, o, r, 0), image, r, texels);
}

// Takes only the offsets from `overlay`; the caller has to pass the sprite that its brick number
// selects.
void paint_overlay(std::span<std::uint8_t> atlas, std::int32_t n, const tile_overlay& overlay,
                   const brick_image& source, const std::array<texel, 256>& texels) {
    if (!in_atlas(atlas, n)) return;
    const overlay_window w = window_of(overlay);
    const tile_origin o = tile_origin_of(n);
    for (int r = 0; r < tile_height; ++r)
        put_overlay_row(tile_pixel(atlas, o, r, 0), w, source, r, texels);
}

std::vector<std::uint8_t> build_atlas(const map_data& map) {
    std::vector<std::uint8_t> atlas;
    build_atlas(map, atlas);
    return atlas;
}

namespace {

// The tiles build_atlas fills: one per brick with a sprite and an id, up to the atlas's room.
std::size_t tile_count(const map_data& map) {
    return std::min({map.bricks.size(), map.brick_ids.size(), std::size_t{atlas_capacity}});
}

} // namespace

// Rounds up to whole bands of tiles: one tile more than tiles_per_row already takes two bands. A
// map without bricks still reports one row, because pixel (0, 0) is written regardless.
int atlas_rows_written(const map_data& map) {
    const std::size_t bands = (tile_count(map) + tiles_per_row - 1) / tiles_per_row;
    return std::max(1, static_cast<int>(bands) * tile_height);
}

std::span<const std::uint8_t> atlas_written_part(const map_data& map,
                                                 std::span<const std::uint8_t> atlas) {
    const std::size_t bytes = std::size_t(atlas_rows_written(map)) * atlas_row_bytes;
    // The clamp keeps the view valid for a buffer shorter than a full atlas, even an empty one.
    return atlas.first(std::min(bytes, atlas.size()));
}

void build_atlas(const map_data& map, std::vector<std::uint8_t>& atlas) {
    const overlay_tables overlays = merge_overlays(map);
    const auto texels = make_texel_table(map.palette);
    const std::size_t tiles = tile_count(map);

    // Written once, row after row: each atlas row is put together in a small buffer (its
    // tiles' rows, then their overlays' rows) and appended. Per pixel the writes come in the
    // same order as tile by tile, so the result is the same, without clearing 16 MiB first
    // and then going over the tiles a second time.
    atlas.clear();
    // A buffer with enough room from an earlier build is reused. Otherwise the space is reserved
    // and the page advice given before the first row is written.
    if (atlas.capacity() < atlas_bytes) {
        atlas = {};
        atlas.reserve(atlas_bytes);
        advise_huge_pages(atlas.data(), atlas_bytes);
    }
    std::array<std::uint8_t, atlas_row_bytes> row{};
    for (int y = 0; y < atlas_size; ++y) {
        const std::size_t band = std::size_t(y / tile_height);
        const int r = y % tile_height;
        // Clearing once per band is enough: each tile overwrites its full width on every row, and
        // the slots without a tile stay the same throughout the band. Bands after the last tile
        // come out as zeros.
        if (r == 0) row.fill(0);
        for (std::size_t k = 0; k < std::size_t{tiles_per_row}; ++k) {
            const std::size_t n = band * tiles_per_row + k;
            if (n >= tiles) break;
            std::uint8_t* tile_row = row.data() + k * tile_width * 4;
            put_tile_row(tile_row, map.bricks[n], r, texels);
            // Overlays go on after the tile's own row, which would otherwise erase them.
            // merge_overlays has checked that the brick number is valid, and sprites come from
            // map.bricks, so a brick beyond the atlas's capacity can still serve as an overlay.
            for (const tile_overlay& o : {overlays.overlay_main[n], overlays.overlay_extra[n]})
                if (o.brick != -1)
                    put_overlay_row(tile_row, window_of(o),
                                    map.bricks[static_cast<std::size_t>(o.brick)], r, texels);
        }
        atlas.insert(atlas.end(), row.begin(), row.end());
    }
    // Pixel (0, 0) is opaque black whatever tile 0 holds there.
    atlas[0] = atlas[1] = atlas[2] = 0;
    atlas[3] = 255;
}

int left_out_brick_count(const map_data& map) {
    // The subtraction is signed, so a map with room to spare gives a negative difference that
    // becomes 0 instead of wrapping round.
    return static_cast<int>(
        std::max<std::ptrdiff_t>(0, std::ssize(map.bricks) - std::ptrdiff_t{atlas_capacity}));
}

} // namespace bv
