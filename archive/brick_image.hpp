#pragma once
// Brick sprites: 48x38 blocks of palette indices (0 = transparent), stored as run-length
// lines.
//
//   entry byte 0   unused
//   entry byte 1   number of lines
//   entry byte 2   x offset: column at which every line starts
//   entry byte 3   y offset: row of the first line
//   byte 4 on      per line: run count, then runs. A run byte holds the type in bits 7-6
//                  (0 skip, 1 and 3 copy, 2 fill) and length - 1 in bits 5-0; copy runs
//                  carry `length` bytes, fill runs one.
//
// Pixels are addressed linearly from (y offset + line) * 48 + x offset, so a run that passes
// column 47 continues on the next row.
#include "archive/hqr_archive.hpp"
#include "core/result.hpp"

#include <array>
#include <cstdint>
#include <span>

namespace bv {

constexpr int brick_width = 48;
constexpr int brick_height = 38;
constexpr std::size_t brick_pixel_count = std::size_t{brick_width} * brick_height;

struct brick_image {
    std::int32_t width = brick_width;
    std::int32_t height = brick_height;
    std::array<std::uint8_t, brick_pixel_count> pixels{}; // row-major, top row first

    std::uint8_t at(int row, int column) const {
        return pixels[static_cast<std::size_t>(row * brick_width + column)];
    }
    bool operator==(const brick_image&) const = default;
};

/// Decodes a brick entry's bytes and applies the edge bleed. Fails on an entry shorter than
/// its 4 header bytes, on a line or run that reads past the data, and on any pixel written
/// outside the block; `offset` is the entry byte where it went wrong.
result<brick_image> decode_brick_data(std::span<const std::uint8_t> entry);

/// The same, decoding into `out` (for a table of bricks that is filled in place); after a
/// failure `out` holds no meaningful image.
result<void> decode_brick_data(std::span<const std::uint8_t> entry, brick_image& out);

/// Reads entry `index` of the brick archive (refusing a declared size no brick can need)
/// and decodes it.
result<brick_image> decode_brick(const hqr_archive& archive, std::int32_t index);
result<void> decode_brick(const hqr_archive& archive, std::int32_t index, brick_image& out);

/// Overwrites the single pixels along the four slanted edges of the block with the pixel one
/// row further inside, as the games draw their blocks. Columns 22..25 are never touched.
void apply_edge_bleed(brick_image& image);

} // namespace bv
