#include "scene/atlas.hpp"

#include "scene/huge_pages.hpp"

#include <algorithm>
#include <cstring>

namespace bv {
namespace {

constexpr std::size_t atlas_row_bytes = std::size_t{atlas_size} * 4;

bool has_brick(const map_data& map, std::int32_t b) {
    return b >= 0 && static_cast<std::size_t>(b) < map.bricks.size() &&
           static_cast<std::size_t>(b) < map.brick_ids.size();
}

std::uint8_t* tile_pixel(std::span<std::uint8_t> atlas, tile_origin o, int row, int column) {
    return atlas.data() + static_cast<std::size_t>(o.v + row) * atlas_row_bytes +
           static_cast<std::size_t>(o.u + column) * 4;
}

bool in_atlas(std::span<std::uint8_t> atlas, std::int32_t n) {
    return n >= 0 && n < atlas_capacity && atlas.size() >= atlas_bytes;
}

} // namespace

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
                if (map.brick_ids[b] == 126) continue;
                const grid_cell* east = x + 1 < grid_width ? &columns[x + 1][z][y] : nullptr;
                const grid_cell* south = z + 1 < grid_width ? &columns[x][z + 1][y] : nullptr;
                switch (c.shape) {
                case 3: case 4: case 9: case 12:
                    if (east && qualifies(c, *east)) t.overlay_main[b] = {east->brick, 1, 0};
                    break;
                case 2: case 5: case 13:
                    if (south && qualifies(c, *south)) t.overlay_main[b] = {south->brick, 0, 1};
                    break;
                case 7: case 10:
                    if (south && qualifies(c, *south)) t.overlay_main[b] = {south->brick, 0, 1};
                    if (east && qualifies(c, *east)) t.overlay_extra[b] = {east->brick, 1, 0};
                    break;
                default:
                    break;
                }
            }
        }
    }
    return t;
}

void write_tile(std::span<std::uint8_t> atlas, std::int32_t n, const brick_image& image,
                const std::array<texel, 256>& texels) {
    if (!in_atlas(atlas, n)) return;
    const tile_origin o = tile_origin_of(n);
    const std::uint8_t* src = image.pixels.data();
    for (int r = 0; r < tile_height; ++r) {
        std::uint8_t* dst = tile_pixel(atlas, o, r, 0);
        for (int c = 0; c < tile_width; ++c, ++src, dst += 4)
            std::memcpy(dst, texels[*src].data(), 4);
    }
}

void paint_overlay(std::span<std::uint8_t> atlas, std::int32_t n, const tile_overlay& overlay,
                   const brick_image& source, const std::array<texel, 256>& texels) {
    if (!in_atlas(atlas, n)) return;
    // Source position (r - row_shift, c + column_shift); 64-bit so odd offsets cannot wrap.
    const long long row_shift = 12LL * (static_cast<long long>(overlay.dx) + overlay.dz);
    const long long column_shift = 24LL * (static_cast<long long>(overlay.dz) - overlay.dx);
    const long long r_first = std::max(0LL, row_shift);
    const long long r_end = std::min<long long>(tile_height, tile_height + row_shift);
    const long long c_first = std::max(0LL, -column_shift);
    const long long c_end = std::min<long long>(tile_width, tile_width - column_shift);
    if (r_first >= r_end || c_first >= c_end) return;

    const tile_origin o = tile_origin_of(n);
    for (auto r = static_cast<int>(r_first); r < r_end; ++r) {
        const auto sr = static_cast<int>(r - row_shift);
        std::uint8_t* dst = tile_pixel(atlas, o, r, static_cast<int>(c_first));
        for (auto c = static_cast<int>(c_first); c < c_end; ++c, dst += 4) {
            const std::uint8_t p = source.at(sr, static_cast<int>(c + column_shift));
            if (p != 0) std::memcpy(dst, texels[p].data(), 4);
        }
    }
}

std::vector<std::uint8_t> build_atlas(const map_data& map) {
    std::vector<std::uint8_t> atlas;
    atlas.reserve(atlas_bytes);
    advise_huge_pages(atlas.data(), atlas_bytes);
    atlas.resize(atlas_bytes);
    const overlay_tables overlays = merge_overlays(map);
    const auto texels = make_texel_table(map.palette);
    const std::size_t tiles = std::min<std::size_t>(overlays.overlay_main.size(), atlas_capacity);
    for (std::size_t n = 0; n < tiles; ++n) {
        const auto number = static_cast<std::int32_t>(n);
        write_tile(atlas, number, map.bricks[n], texels);
        for (const tile_overlay& o : {overlays.overlay_main[n], overlays.overlay_extra[n]})
            if (o.brick != -1)
                paint_overlay(atlas, number, o, map.bricks[static_cast<std::size_t>(o.brick)],
                              texels);
    }
    // Pixel (0, 0) is opaque black whatever tile 0 holds there.
    atlas[0] = atlas[1] = atlas[2] = 0;
    atlas[3] = 255;
    return atlas;
}

int left_out_brick_count(const map_data& map) {
    return static_cast<int>(
        std::max<std::ptrdiff_t>(0, std::ssize(map.bricks) - std::ptrdiff_t{atlas_capacity}));
}

} // namespace bv
