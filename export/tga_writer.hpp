#pragma once
// Uncompressed TGA images: an 18-byte little-endian header, then the pixel rows in buffer
// order (the first row becomes the image's bottom row, as the header's origin says).
#include "core/result.hpp"
#include "export/output_file.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace bv {

constexpr std::size_t tga_header_size = 18;

/// The header: no ID, no colour map, type 2 (true colour) for 24 and 32 bits and 3 (grey)
/// otherwise, origin 0,0, width and height as 16-bit values, the depth, descriptor 0.
std::array<std::uint8_t, tga_header_size> tga_header(int width, int height, int bits);

/// Checks what the format can hold (width and height 0..65535, bits 1..255) and returns the
/// number of pixel bytes, width * height * (bits / 8).
result<std::size_t> tga_pixel_bytes(int width, int height, int bits);

/// Copies `in` to `out` (same size) in file order: with more than two bytes per pixel the
/// first and third byte of every pixel are exchanged (RGB(A) -> BGR(A)); otherwise the bytes
/// are copied unchanged. `in` must hold whole pixels.
void tga_convert_pixels(std::span<const std::uint8_t> in, std::size_t bytes_per_pixel,
                        std::span<std::uint8_t> out);

/// Writes the header and the pixels into `file`, which the caller finishes or commits.
/// `pixels` must hold at least width * height * (bits / 8) bytes.
result<void> write_tga_to(output_file& file, int width, int height, int bits,
                          std::span<const std::uint8_t> pixels);

} // namespace bv
