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

/// The whole file in memory.
result<std::vector<std::uint8_t>> tga_file_bytes(int width, int height, int bits,
                                                 std::span<const std::uint8_t> pixels);

/// Writes the header and the pixels into `file`, which the caller finishes or commits.
/// `pixels` must hold at least width * height * (bits / 8) bytes.
result<void> write_tga_to(output_file& file, int width, int height, int bits,
                          std::span<const std::uint8_t> pixels);

/// Writes the file; `pixels` must hold at least width * height * (bits / 8) bytes and is not
/// modified. Fails with the path and the system's reason when the file cannot be created or
/// fully written, and then leaves the path as it was; the file takes its name only once it
/// is complete.
result<void> save_tga(const std::filesystem::path& path, int width, int height, int bits,
                      std::span<const std::uint8_t> pixels);

/// The C-style entry point: 5 when the header and all pixels were written, 0 when the file
/// could not be created or written (or the sizes do not fit the format). `pixels` points to
/// width * height * (bits / 8) bytes, which are left unchanged.
int write_tga(const char* path, int width, int height, int bits, const void* pixels);

} // namespace bv
