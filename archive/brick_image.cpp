#include "archive/brick_image.hpp"

#include <algorithm>
#include <array>
#include <cstring>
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

constexpr std::size_t longest_run = 64;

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

result<void> decode_brick_data(std::span<const std::uint8_t> entry, brick_image& image) {
    image = brick_image{};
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

    // Runs average a few pixels of every length, so copying each exactly would cost a
    // mispredicted branch or a library call per run. The runs between two skips write
    // consecutive pixels; they go to `stage`, each as a whole 64 bytes (the next run writes
    // over what lies past its end), and each such segment goes to the image in one copy
    // when a skip or the line ends. Every segment lies inside the block, as its runs do.
    std::array<std::uint8_t, brick_pixel_count + longest_run> stage;
    std::array<std::uint8_t, longest_run> source;
    std::size_t staged = 0;
    long segment = 0; // image position of stage[0]
    auto flush = [&] {
        if (staged == 0) return;
        const auto pixels = std::span(stage).first(staged);
        std::copy(pixels.begin(), pixels.end(), image.pixels.begin() + segment);
        staged = 0;
    };

    for (int y = 0; y < lines; ++y) {
        if (at >= size) return missing_byte("run count", at, size, y);
        const int runs = entry[at++];
        long x = 0;
        segment = long{y_offset + y} * brick_width + x_offset;
        for (int r = 0; r < runs; ++r) {
            const std::size_t run_at = at;
            if (at >= size) return missing_byte("run byte", at, size, y);
            const unsigned run = entry[at++];
            const unsigned type = run >> 6;
            const auto length = static_cast<std::size_t>(run & 0x3F) + 1;
            const long first = long{y_offset + y} * brick_width + x_offset + x;
            x += static_cast<long>(length);
            if (type == 0) {
                flush();
                segment = first + static_cast<long>(length);
                continue;
            }
            if (first + static_cast<long>(length) > block)
                return make_error(errc::malformed, run_at,
                                  line_name(y) + " run " + std::to_string(r) + " at offset " +
                                      std::to_string(run_at) + " writes pixel " +
                                      std::to_string(first + static_cast<long>(length) - 1) +
                                      ", past the 48x38 block");
            const bool fill = type == 2;
            const std::size_t used = fill ? 1 : length;
            if (size - at < used) {
                if (fill) return missing_byte("fill byte", at, size, y);
                return make_error(errc::truncated, at,
                                  line_name(y) + " run " + std::to_string(r) + " at offset " +
                                      std::to_string(run_at) + " copies " +
                                      std::to_string(length) + " bytes but only " +
                                      std::to_string(size - at) + " are left");
            }
            // A fill's byte 64 times, or a copy's bytes; near the end of the entry a copy
            // goes through `source` too, so that no byte past the entry is read.
            source.fill(entry[at]);
            const std::uint8_t* from = source.data();
            if (!fill && size - at >= longest_run)
                from = entry.subspan(at, longest_run).data();
            else if (!fill)
                std::copy_n(entry.subspan(at, length).begin(), length, source.begin());
            std::memcpy(stage.data() + staged, from, longest_run);
            staged += length;
            at += used;
        }
        flush();
    }
    apply_edge_bleed(image);
    return {};
}

result<brick_image> decode_brick_data(std::span<const std::uint8_t> entry) {
    brick_image image;
    if (auto r = decode_brick_data(entry, image); !r) return r.error();
    return image;
}

result<void> decode_brick(hqr_archive& archive, std::int32_t index, brick_image& out) {
    auto entry = hqr_entry::read(archive, index);
    if (!entry) return entry.error();
    if (auto r = decode_brick_data(entry->data, out); !r)
        return with_context(r.error(), archive.name + " entry " + std::to_string(index));
    return {};
}

result<brick_image> decode_brick(hqr_archive& archive, std::int32_t index) {
    brick_image image;
    if (auto r = decode_brick(archive, index, image); !r) return r.error();
    return image;
}

} // namespace bv
