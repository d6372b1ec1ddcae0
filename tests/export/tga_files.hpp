#pragma once
// Whole TGA files for tests and benchmarks, from the writer's parts: in memory, or written
// under a path. The programs write their TGA into an output set with write_tga_to.
#include "export/output_file.hpp"
#include "export/tga_writer.hpp"

#include <algorithm>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace bv {

/// The whole file in memory.
inline result<std::vector<std::uint8_t>> tga_file_bytes(int width, int height, int bits,
                                                        std::span<const std::uint8_t> pixels) {
    auto size = tga_pixel_bytes(width, height, bits);
    if (!size) return size.error();
    if (pixels.size() < *size)
        return make_error(errc::truncated, pixels.size(),
                          "pixel buffer holds " + std::to_string(pixels.size()) + " bytes, " +
                              std::to_string(*size) + " needed");
    const auto header = tga_header(width, height, bits);
    std::vector<std::uint8_t> out(tga_header_size + *size);
    std::copy(header.begin(), header.end(), out.begin());
    tga_convert_pixels(pixels.first(*size), std::size_t(bits / 8),
                       std::span(out).subspan(tga_header_size));
    return out;
}

/// Writes the file; `pixels` must hold at least width * height * (bits / 8) bytes and is not
/// modified. Fails with the path and the system's reason when the file cannot be created or
/// fully written, and then leaves the path as it was; the file takes its name only once it
/// is complete.
inline result<void> save_tga(const std::filesystem::path& path, int width, int height, int bits,
                             std::span<const std::uint8_t> pixels) {
    // The sizes are checked before anything is created.
    auto size = tga_pixel_bytes(width, height, bits);
    if (!size) return with_context(size.error(), "cannot write '" + path.string() + "'");
    if (pixels.size() < *size)
        return make_error(errc::truncated, pixels.size(),
                          "cannot write '" + path.string() + "': pixel buffer holds " +
                              std::to_string(pixels.size()) + " bytes, " + std::to_string(*size) +
                              " needed");
    auto file = output_file::create(path);
    if (!file) return file.error();
    if (auto r = write_tga_to(*file, width, height, bits, pixels); !r) return r;
    return file->close();
}

/// The C-style entry point: 5 when the header and all pixels were written, 0 when the file
/// could not be created or written (or the sizes do not fit the format). `pixels` points to
/// width * height * (bits / 8) bytes, which are left unchanged.
inline int write_tga(const char* path, int width, int height, int bits, const void* pixels) {
    if (!path) return 0;
    auto size = tga_pixel_bytes(width, height, bits);
    if (!size || (*size > 0 && !pixels)) return 0;
    const auto* bytes = static_cast<const std::uint8_t*>(pixels);
    return save_tga(path, width, height, bits, std::span(bytes, *size)) ? 5 : 0;
}

} // namespace bv
