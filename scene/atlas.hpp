#pragma once
// The scene's texture atlas: one 48 x 38 tile per distinct brick, 42 tiles to a row and 53
// rows, in a 2048 x 2048 RGBA buffer. Before the tiles are written, a merging pass lets
// certain sloped bricks take over the sprite of their neighbour in the same layout, so a
// slope shows the block beside it where the games draw the two overlapping on screen.
#include "map/map_data.hpp"
#include "scene/atlas_layout.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace bv {

constexpr int tile_width = brick_width;   // 48
constexpr int tile_height = brick_height; // 38
constexpr std::size_t atlas_bytes = std::size_t{atlas_size} * atlas_size * 4;

/// Pixel position of a tile's top-left corner in the atlas.
struct tile_origin {
    int u = 0; // column
    int v = 0; // row
    bool operator==(const tile_origin&) const = default;
};

/// Where the tile of dense brick number `n` starts. Only numbers below atlas_capacity have a
/// tile inside the atlas.
constexpr tile_origin tile_origin_of(std::int32_t n) {
    return {(n % tiles_per_row) * tile_width, (n / tiles_per_row) * tile_height};
}

/// One brick's overlay: the sprite of a neighbouring brick painted over its tile.
struct tile_overlay {
    std::int32_t brick = -1; // dense number of the neighbour; -1 none
    std::int32_t dx = 0;     // 1 when the neighbour lies at x + 1
    std::int32_t dz = 0;     // 1 when the neighbour lies at z + 1
    bool operator==(const tile_overlay&) const = default;
};

/// The two overlays each brick can receive, indexed by dense brick number.
struct overlay_tables {
    std::vector<tile_overlay> overlay_main;  // towards x + 1 (shapes 3, 4, 9, 12) or z + 1
    std::vector<tile_overlay> overlay_extra; // towards x + 1 for shapes 7 and 10
};

/// R, G, B, A of each palette index: the palette colour, opaque, except that index 0 keeps
/// colour 0's RGB with alpha 0.
using texel = std::array<std::uint8_t, 4>;
std::array<texel, 256> make_texel_table(const std::array<std::uint8_t, palette_bytes>& palette);

/// The merging pass. Cells are visited z outermost, then x, then level; a cell with a brick
/// (other than brick id 126) of a receiving shape takes the neighbour's brick when that
/// neighbour exists, is not empty, is not a full block (shape 1) and came from the same
/// layout. All cells of one brick share one record, so the last qualifying cell decides.
/// Cells whose brick number lies outside `map.bricks` or `map.brick_ids` are ignored.
overlay_tables merge_overlays(const map_data& map);

/// Writes `image` into tile `n` by the texel table. Tiles from atlas_capacity on lie
/// outside the atlas and are not written. `atlas` must hold atlas_bytes.
void write_tile(std::span<std::uint8_t> atlas, std::int32_t n, const brick_image& image,
                const std::array<texel, 256>& texels);

/// Paints `source` shifted by the overlay's offsets (12 rows down, 24 columns right for an
/// x + 1 neighbour, 24 left for z + 1) over tile `n`: only source pixels with an index other
/// than 0 are written, opaque. Tiles from atlas_capacity on are not written.
void paint_overlay(std::span<std::uint8_t> atlas, std::int32_t n, const tile_overlay& overlay,
                   const brick_image& source, const std::array<texel, 256>& texels);

/// Allocates the atlas (all zero), runs the merging pass, writes every brick below
/// atlas_capacity with its overlays (read from `map.bricks`, never from the atlas) and sets
/// pixel (0, 0) to opaque black.
std::vector<std::uint8_t> build_atlas(const map_data& map);

/// The same into `atlas` (resized to atlas_bytes), reusing its memory when it has room.
void build_atlas(const map_data& map, std::vector<std::uint8_t>& atlas);

/// How many of the map's bricks get no tile: those numbered atlas_capacity and up.
int left_out_brick_count(const map_data& map);

/// The rows of the atlas build_atlas can write anything but zeros into (at least 1, for the
/// black corner texel): the rows of the tiles it fills. Every row from there on is zero.
int atlas_rows_written(const map_data& map);

/// The first atlas_rows_written(map) rows of `atlas`, an atlas built from `map` (all of it
/// when it is shorter): the part that can hold anything but zeros.
std::span<const std::uint8_t> atlas_written_part(const map_data& map,
                                                 std::span<const std::uint8_t> atlas);

} // namespace bv
