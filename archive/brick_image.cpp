#include "archive/brick_image.hpp"

#include <algorithm>
#include <string>

namespace bv {

void apply_edge_bleed(brick_image& image) {
    auto px = [&](int row, int column) -> std::uint8_t& {
        return image.pixels[static_cast<std::size_t>(row * brick_width + column)];
    };
    // No overwritten pixel is the source of another copy, so the order does not matter.
    for (int c = 0; c <= 21; ++c) {
        px(10 - c / 2, c) = px(11 - c / 2, c);
        px(27 + c / 2, c) = px(26 + c / 2, c);
    }
    for (int c = 26; c <= 47; ++c) {
        const int k = (c - 26) / 2;
        px(k, c) = px(k + 1, c);
        px(37 - k, c) = px(36 - k, c);
    }
}

namespace {

std::string line_name(int y) { return "brick line " + std::to_string(y); }

// The message of a byte the line needs but the entry does not hold, as the bounds-checked
// reader words it.
error missing_byte(const char* what, std::size_t at, std::size_t size, int y) {
    return with_context(make_error(errc::truncated, at,
                                   std::string(what) + " at offset " + std::to_string(at) +
                                       " needs 1 byte but the data ends at " +
                                       std::to_string(size)),
                        line_name(y));
}

} // namespace

result<brick_image> decode_brick_data(std::span<const std::uint8_t> entry) {
    brick_image image;
    if (entry.size() < 4)
        return make_error(errc::truncated, entry.size(),
                          "brick entry holds " + std::to_string(entry.size()) +
                              " bytes, fewer than its 4 header bytes");
    const int lines = entry[1];
    const int x_offset = entry[2];
    const int y_offset = entry[3];
    constexpr auto block = static_cast<long>(brick_pixel_count);
    const std::size_t size = entry.size();
    // Every byte is checked against `size` before it is read and every run against the block
    // before it is written; messages are built only once something is wrong.
    std::size_t at = 4;

    for (int y = 0; y < lines; ++y) {
        if (at >= size) return missing_byte("run count", at, size, y);
        const int runs = entry[at++];
        long x = 0;
        for (int r = 0; r < runs; ++r) {
            const std::size_t run_at = at;
            if (at >= size) return missing_byte("run byte", at, size, y);
            const unsigned run = entry[at++];
            const unsigned type = run >> 6;
            const int length = int(run & 0x3F) + 1;
            const long first = long{y_offset + y} * brick_width + x_offset + x;
            if (type != 0 && first + length > block)
                return make_error(errc::malformed, run_at,
                                  line_name(y) + " run " + std::to_string(r) + " at offset " +
                                      std::to_string(run_at) + " writes pixel " +
                                      std::to_string(first + length - 1) +
                                      ", past the 48x38 block");
            if (type == 2) {
                if (at >= size) return missing_byte("fill byte", at, size, y);
                std::fill_n(image.pixels.begin() + first, length, entry[at++]);
            } else if (type != 0) {
                if (size - at < static_cast<std::size_t>(length))
                    return make_error(errc::truncated, at,
                                      line_name(y) + " run " + std::to_string(r) + " at offset " +
                                          std::to_string(run_at) + " copies " +
                                          std::to_string(length) + " bytes but only " +
                                          std::to_string(size - at) + " are left");
                const auto bytes = entry.subspan(at, static_cast<std::size_t>(length));
                std::copy(bytes.begin(), bytes.end(), image.pixels.begin() + first);
                at += bytes.size();
            }
            x += length;
        }
    }
    apply_edge_bleed(image);
    return image;
}

result<brick_image> decode_brick(hqr_archive& archive, std::int32_t index) {
    auto entry = hqr_entry::read(archive, index);
    if (!entry) return entry.error();
    auto image = decode_brick_data(entry->data);
    if (!image) return with_context(image.error(), archive.name + " entry " + std::to_string(index));
    return image;
}

} // namespace bv
