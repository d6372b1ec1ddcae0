#include "export/atlas_png.hpp"

#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <csetjmp>
#include <string>

namespace bv {
namespace {

constexpr int width = 2048;
constexpr std::size_t row_bytes = std::size_t{width} * 4;

std::uint32_t load_rgba(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Distinct RGBA values in order of first appearance, and every pixel's number among them.
struct palette_image {
    std::vector<std::uint32_t> colours; // as the bytes R G B A lie in memory
    std::vector<std::uint8_t> indices;  // one per pixel, row after row
};

// False when the pixels hold more than 256 distinct values.
bool to_palette(std::span<const std::uint8_t> pixels, palette_image& out) {
    // Open addressing on the 32-bit value; 1024 slots for at most 256 colours.
    constexpr unsigned slot_bits = 10;
    std::array<std::uint32_t, 1u << slot_bits> keys{};
    std::array<std::int16_t, 1u << slot_bits> slots;
    slots.fill(-1);
    const std::size_t count = pixels.size() / 4;
    out.colours.clear();
    out.indices.resize(count);
    std::uint32_t last = 0;
    std::uint8_t last_index = 0;
    bool have_last = false;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t c = load_rgba(pixels.data() + 4 * i);
        if (have_last && c == last) {
            out.indices[i] = last_index;
            continue;
        }
        unsigned s = (c * 0x9E3779B1u) >> (32 - slot_bits);
        while (slots[s] >= 0 && keys[s] != c) s = (s + 1) & ((1u << slot_bits) - 1);
        if (slots[s] < 0) {
            if (out.colours.size() == 256) return false;
            keys[s] = c;
            slots[s] = static_cast<std::int16_t>(out.colours.size());
            out.colours.push_back(c);
        }
        last = c;
        last_index = static_cast<std::uint8_t>(slots[s]);
        have_last = true;
        out.indices[i] = last_index;
    }
    return true;
}

// libpng reports errors by a long jump back into encode(); nothing may unwind through its
// C frames, so the output callback turns an allocation failure into such an error too.
void append_bytes(png_structp png, png_bytep data, png_size_t size) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    try {
        out->insert(out->end(), data, data + size);
    } catch (...) {
        png_error(png, "out of memory");
    }
}

void flush_nothing(png_structp) {}

void on_warning(png_structp, png_const_charp) {}

// libpng's state, released however the encoding ends.
struct png_writer {
    png_structp png = nullptr;
    png_infop info = nullptr;
    png_writer() {
        png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, on_warning);
        if (png) info = png_create_info_struct(png);
    }
    ~png_writer() {
        if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
    }
    png_writer(const png_writer&) = delete;
    png_writer& operator=(const png_writer&) = delete;
};

result<std::vector<std::uint8_t>> encode(int rows, const palette_image* palette,
                                         std::span<const std::uint8_t> rgba) {
    std::vector<std::uint8_t> file;
    file.reserve(std::size_t{1} << 20);
    png_writer w;
    if (!w.png || !w.info) return make_error(errc::limit, 0, "PNG encoder: out of memory");
    if (setjmp(png_jmpbuf(w.png)))
        return make_error(errc::limit, 0, "PNG encoder: out of memory");
    png_set_write_fn(w.png, &file, append_bytes, flush_nothing);
    // Speed over the last per cent of size: an atlas is mostly long runs of the same index
    // (transparent texels and tile interiors), which the fastest level already takes well.
    png_set_compression_level(w.png, 1);
    png_set_compression_buffer_size(w.png, 1u << 20);
    // No filtering: a palette index is a name, not a level, so differences between
    // neighbours mean nothing; for RGBA the filters cost more time than they save bytes on
    // this flat-coloured art.
    png_set_filter(w.png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    const int colour_type = palette ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGBA;
    png_set_IHDR(w.png, w.info, width, static_cast<png_uint_32>(rows), 8, colour_type,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<std::uint8_t> row_pointers_storage;
    if (palette) {
        std::array<png_color, 256> plte{};
        std::array<png_byte, 256> alpha{};
        int last_translucent = -1;
        for (std::size_t i = 0; i < palette->colours.size(); ++i) {
            std::uint8_t b[4];
            std::memcpy(b, &palette->colours[i], 4);
            plte[i] = {b[0], b[1], b[2]};
            alpha[i] = b[3];
            if (b[3] != 255) last_translucent = static_cast<int>(i);
        }
        png_set_PLTE(w.png, w.info, plte.data(), static_cast<int>(palette->colours.size()));
        if (last_translucent >= 0)
            png_set_tRNS(w.png, w.info, alpha.data(), last_translucent + 1, nullptr);
    }
    png_write_info(w.png, w.info);
    const std::uint8_t* base = palette ? palette->indices.data() : rgba.data();
    const std::size_t stride = palette ? std::size_t{width} : row_bytes;
    for (int r = 0; r < rows; ++r)
        png_write_row(w.png, const_cast<png_bytep>(base + std::size_t(r) * stride));
    png_write_end(w.png, w.info);
    return file;
}

} // namespace

int atlas_rows_in_use(std::span<const std::uint8_t> atlas,
                      std::span<const mesh_triangle> triangles) {
    int used = 1;
    const std::size_t rows = std::min<std::size_t>(atlas.size() / row_bytes, width);
    for (std::size_t r = rows; r-- > 0;) {
        const std::uint8_t* row = atlas.data() + r * row_bytes;
        std::uint64_t any = 0;
        for (std::size_t i = 0; i < row_bytes; i += 8) {
            std::uint64_t v;
            std::memcpy(&v, row + i, 8);
            any |= v;
        }
        if (any != 0) {
            used = static_cast<int>(r) + 1;
            break;
        }
    }
    double t_max = 0;
    for (const auto& t : triangles)
        for (const auto& st : t.tex_coords) t_max = std::max(t_max, st[1]);
    // A coordinate on a row's lower edge reaches no pixel of the next row.
    if (t_max > 0) used = std::max(used, static_cast<int>(std::min(std::ceil(t_max * width),
                                                                   double(width))));
    int kept = 1;
    while (kept < used) kept *= 2;
    return kept;
}

result<std::vector<std::uint8_t>> atlas_png(std::span<const std::uint8_t> atlas, int rows) {
    rows = std::clamp(rows, 1, width);
    if (atlas.size() < std::size_t(rows) * row_bytes)
        return make_error(errc::limit, atlas.size(),
                          "the atlas holds " + std::to_string(atlas.size()) +
                              " bytes, fewer than " + std::to_string(rows) + " rows");
    const auto pixels = atlas.first(std::size_t(rows) * row_bytes);
    palette_image palette;
    if (to_palette(pixels, palette)) return encode(rows, &palette, pixels);
    return encode(rows, nullptr, pixels);
}

} // namespace bv
