#include "export/picture_png.hpp"

#include "export/atlas_png.hpp"
#include "export/export_scene.hpp"
#include "export/parallel_parts.hpp"
#include "export/png_stream.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <stdexcept>
#include <string>

namespace bv {
namespace {

// PNG filter type 4, Paeth: each byte less the one of its left, upper or upper-left
// neighbour that is nearest to left + upper - upper-left. A rendered picture has large even
// areas and texels repeated a row below; filtered, its files are a fraction of the size.
constexpr std::uint8_t paeth_filter = 4;

std::uint8_t paeth(int left, int up, int up_left) {
    const int p = left + up - up_left;
    const int pa = std::abs(p - left), pb = std::abs(p - up), pc = std::abs(p - up_left);
    if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(left);
    return static_cast<std::uint8_t>(pb <= pc ? up : up_left);
}

// One row, filtered against the row above (all zero above the first row), into `out`.
void filter_row(const std::uint8_t* row, const std::uint8_t* above, std::size_t bytes,
                std::uint8_t* out) {
    out[0] = paeth_filter;
    ++out;
    for (std::size_t i = 0; i < 4 && i < bytes; ++i)
        out[i] = static_cast<std::uint8_t>(row[i] - paeth(0, above[i], 0));
    for (std::size_t i = 4; i < bytes; ++i)
        out[i] = static_cast<std::uint8_t>(row[i] - paeth(row[i - 4], above[i], above[i - 4]));
}

result<void> check_size(int width, int height) {
    if (width < 1 || height < 1 || width > max_picture_side || height > max_picture_side)
        return make_error(errc::limit, 0,
                          "a picture of " + std::to_string(width) + "x" + std::to_string(height) +
                              " pixels cannot be written (1 to " +
                              std::to_string(max_picture_side) + " on a side)");
    return {};
}

} // namespace

std::string picture_file_name(std::string_view scene_name, picture_view view) {
    return export_base_name(scene_name) + (view == picture_view::map ? "-map.png" : "-view.png");
}

result<std::vector<std::uint8_t>> picture_png(int width, int height, int band_rows,
                                              const picture_band_source& source) {
    if (auto ok = check_size(width, height); !ok) return ok.error();
    band_rows = std::clamp(band_rows, 1, height);
    band_rows = (band_rows + png_stripe_rows - 1) / png_stripe_rows * png_stripe_rows;
    const std::size_t row_bytes = std::size_t(width) * 4;
    try {
        const std::size_t stripe_count =
            (std::size_t(height) + png_stripe_rows - 1) / png_stripe_rows;
        std::vector<deflated_stripe> stripes(stripe_count);
        // The last row of the band before, which the first row of a band is filtered against.
        std::vector<std::uint8_t> above(row_bytes, 0);
        for (int first = 0; first < height; first += band_rows) {
            const int count = std::min(band_rows, height - first);
            auto band = source(first, count);
            if (!band) return band.error();
            const picture_rows rows = *band;
            const auto row = [&](int r) { // r counted from the band's top
                return rows.data + std::size_t(rows.bottom_up ? count - 1 - r : r) * row_bytes;
            };
            const std::size_t first_stripe = std::size_t(first / png_stripe_rows);
            const std::size_t band_stripes =
                (std::size_t(count) + png_stripe_rows - 1) / png_stripe_rows;
            run_parts(band_stripes, [&](std::size_t k) {
                const int top = int(k) * png_stripe_rows;
                const int n = std::min(png_stripe_rows, count - top);
                std::vector<std::uint8_t> raw(std::size_t(n) * (row_bytes + 1));
                for (int r = 0; r < n; ++r)
                    filter_row(row(top + r), top + r == 0 ? above.data() : row(top + r - 1),
                               row_bytes, raw.data() + std::size_t(r) * (row_bytes + 1));
                const std::size_t index = first_stripe + k;
                if (!deflate_stripe(raw, index + 1 == stripe_count, stripes[index]))
                    throw std::runtime_error("the image data did not compress");
            });
            std::memcpy(above.data(), row(count - 1), row_bytes);
        }
        std::vector<const deflated_stripe*> parts;
        for (const auto& s : stripes) parts.push_back(&s);
        return rgba_png_file(width, height, zlib_stream(parts));
    } catch (const std::bad_alloc&) {
        return make_error(errc::limit, 0, "PNG encoder: out of memory");
    } catch (const std::runtime_error& e) {
        return make_error(errc::limit, 0, std::string("PNG encoder: ") + e.what());
    }
}

result<std::vector<std::uint8_t>> picture_png(const rgba_picture& picture) {
    if (auto ok = check_size(picture.width, picture.height); !ok) return ok.error();
    const std::size_t bytes = std::size_t(picture.width) * std::size_t(picture.height) * 4;
    if (picture.pixels.size() < bytes)
        return make_error(errc::limit, picture.pixels.size(),
                          "the picture holds " + std::to_string(picture.pixels.size()) +
                              " bytes, fewer than its " + std::to_string(picture.width) + "x" +
                              std::to_string(picture.height) + " pixels need");
    return picture_png(picture.width, picture.height, picture.height,
                       [&](int, int) -> result<picture_rows> {
                           return picture_rows{picture.pixels.data(), picture.bottom_up};
                       });
}

result<std::vector<std::uint8_t>> small_picture_png(const rgba_picture& picture) {
    if (auto ok = check_size(picture.width, picture.height); !ok) return ok.error();
    const std::size_t row_bytes = std::size_t(picture.width) * 4;
    if (picture.pixels.size() < row_bytes * std::size_t(picture.height))
        return picture_png(picture); // which names the fault
    try {
        std::vector<std::uint8_t> top_down;
        std::span<const std::uint8_t> pixels(picture.pixels.data(),
                                             row_bytes * std::size_t(picture.height));
        if (picture.bottom_up) {
            top_down.resize(pixels.size());
            for (int y = 0; y < picture.height; ++y)
                std::memcpy(top_down.data() + std::size_t(y) * row_bytes, picture.at(0, y),
                            row_bytes);
            pixels = top_down;
        }
        palette_image indexed;
        if (!to_palette(pixels, indexed)) return picture_png(picture);
        // Filter type None on every row: a palette's numbers are names, not quantities, so
        // the differences the other filters take only scatter them.
        const std::size_t w = std::size_t(picture.width);
        std::vector<std::uint8_t> raw(std::size_t(picture.height) * (w + 1), 0);
        for (int y = 0; y < picture.height; ++y)
            std::memcpy(raw.data() + std::size_t(y) * (w + 1) + 1,
                        indexed.indices.data() + std::size_t(y) * w, w);
        // A thumbnail is small: a thorough level costs little. libdeflate's 9 is a little
        // smaller than zlib's 9 on thumbnails of map pictures, in a third of the time.
        libdeflate_compressor* const compressor = thread_compressor(9);
        std::vector<std::uint8_t> stream(libdeflate_zlib_compress_bound(compressor, raw.size()));
        const std::size_t size = libdeflate_zlib_compress(compressor, raw.data(), raw.size(),
                                                          stream.data(), stream.size());
        if (size == 0)
            return make_error(errc::limit, 0, "PNG encoder: the image data did not compress");
        stream.resize(size);
        return palette_png_file(picture.width, picture.height, indexed.colours, stream);
    } catch (const std::bad_alloc&) {
        return make_error(errc::limit, 0, "PNG encoder: out of memory");
    }
}

} // namespace bv
