#pragma once
// The shape of the texture atlas: 2048 x 2048 RGBA pixels holding one 48 x 38 tile per
// distinct brick, 42 tiles to a row (pixel columns 2016..2047 hold none) and 53 rows (pixel
// rows 2014..2047 hold none).
namespace bv {

constexpr int atlas_size = 2048;
constexpr int tiles_per_row = 42;
constexpr int tile_rows = 53;
constexpr int atlas_capacity = tiles_per_row * tile_rows; // 2226 bricks

} // namespace bv
