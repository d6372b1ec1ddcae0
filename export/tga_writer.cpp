#include "export/tga_writer.hpp"

#include "core/little_endian.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <string>

namespace bv {
namespace {

// Pixels are converted and written in pieces of this size: large enough that each fwrite
// goes straight to the system, small enough to stay in cache next to the atlas.
constexpr std::size_t chunk_bytes = std::size_t{1} << 20;

void swap_rgba(const std::uint8_t* in, std::uint8_t* out, std::size_t pixels) {
    if constexpr (std::endian::native == std::endian::little) {
        // As a little-endian word the pixel is A B G R from the top; exchange bits 0..7 and
        // 16..23. Written word-wise so the compiler can vectorise it.
        for (std::size_t i = 0; i < pixels; ++i) {
            std::uint32_t p;
            // memcpy rather than a pointer cast, because a byte buffer need not be aligned for
            // 32-bit access.
            std::memcpy(&p, in + 4 * i, 4);
            // Bytes 11 22 33 44 load as 0x44332211; the mask keeps 0x44002200, the shifts add 0x33
            // and 0x110000, and 0x44112233 is stored as 33 22 11 44.
            p = (p & 0xff00ff00u) | ((p >> 16) & 0xffu) | ((p & 0xffu) << 16);
            std::memcpy(out + 4 * i, &p, 4);
        }
    } else {
        for (std::size_t i = 0; i < pixels; ++i) {
            out[4 * i] = in[4 * i + 2];
            out[4 * i + 1] = in[4 * i + 1];
            out[4 * i + 2] = in[4 * i];
            out[4 * i + 3] = in[4 * i + 3];
        }
    }
}

} // namespace

std::array<std::uint8_t, tga_header_size> tga_header(int width, int height, int bits) {
    std::array<std::uint8_t, tga_header_size> h{};
    h[0] = 0;                                              // ID length
    h[1] = 0;                                              // colour-map type
    h[2] = (bits == 24 || bits == 32) ? 2 : 3;             // image type
    store_u16(&h[3], 0);                                   // colour-map first entry
    store_u16(&h[5], 0);                                   // colour-map length
    h[7] = 0;                                              // colour-map entry size
    store_u16(&h[8], 0);                                   // X origin
    store_u16(&h[10], 0);                                  // Y origin
    store_u16(&h[12], static_cast<std::uint32_t>(width));  // width
    store_u16(&h[14], static_cast<std::uint32_t>(height)); // height
    h[16] = static_cast<std::uint8_t>(bits);               // pixel depth
    h[17] = 0; // descriptor: no alpha bits, origin bottom left
    return h;
}

result<std::size_t> tga_pixel_bytes(int width, int height, int bits) {
    if (width < 0 || width > 0xffff || height < 0 || height > 0xffff)
        return make_error(errc::limit, 0,
                          "image size " + std::to_string(width) + "x" + std::to_string(height) +
                              " does not fit the format's 16-bit fields");
    if (bits < 1 || bits > 0xff)
        return make_error(errc::limit, 0,
                          std::to_string(bits) + " bits per pixel do not fit the format");
    // Widened before multiplying, so large images do not overflow int. The division drops odd
    // bits: 15 bits count as one byte per pixel, and fewer than 8 give a size of zero.
    return std::size_t(width) * std::size_t(height) * std::size_t(bits / 8);
}

void tga_convert_pixels(std::span<const std::uint8_t> in, std::size_t bytes_per_pixel,
                        std::span<std::uint8_t> out) {
    // The shorter span sets the limit, so neither buffer is overrun if their sizes differ.
    const std::size_t n = std::min(in.size(), out.size());
    if (bytes_per_pixel <= 2) {
        // An empty span may hold a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (n) std::memcpy(out.data(), in.data(), n);
        return;
    }
    if (bytes_per_pixel == 4) {
        swap_rgba(in.data(), out.data(), n / 4);
        return;
    }
    for (std::size_t i = 0; i + bytes_per_pixel <= n; i += bytes_per_pixel) {
        // Copying the whole pixel first carries over the middle byte and any past the third; then
        // the outer two are overwritten. `in` and `out` must not overlap.
        std::memcpy(&out[i], &in[i], bytes_per_pixel);
        out[i] = in[i + 2];
        out[i + 2] = in[i];
    }
}

result<void> write_tga_to(output_file& file, int width, int height, int bits,
                          std::span<const std::uint8_t> pixels) {
    auto size = tga_pixel_bytes(width, height, bits);
    if (!size) return with_context(size.error(), "cannot write '" + file.path().string() + "'");
    if (pixels.size() < *size)
        return make_error(errc::truncated, pixels.size(),
                          "cannot write '" + file.path().string() + "': pixel buffer holds " +
                              std::to_string(pixels.size()) + " bytes, " + std::to_string(*size) +
                              " needed");
    const auto header = tga_header(width, height, bits);
    if (auto r = file.write(header.data(), header.size()); !r) return r;

    const std::size_t bpp = std::size_t(bits / 8);
    const auto data = pixels.first(*size);
    // These depths need no swap, so the caller's buffer is written directly without a scratch
    // copy.
    if (bpp <= 2) return file.write(data.data(), data.size());
    // Rounded down to whole pixels so that no pixel straddles two pieces: at 3 bytes per pixel
    // 1048576 becomes 1048575, at 4 it stays as it is.
    const std::size_t step = chunk_bytes / bpp * bpp;
    auto scratch = std::make_unique_for_overwrite<std::uint8_t[]>(std::min(step, data.size()));
    for (std::size_t pos = 0; pos < data.size(); pos += step) {
        const std::size_t n = std::min(step, data.size() - pos);
        tga_convert_pixels(data.subspan(pos, n), bpp, std::span(scratch.get(), n));
        if (auto r = file.write(scratch.get(), n); !r) return r;
    }
    return {};
}

} // namespace bv
