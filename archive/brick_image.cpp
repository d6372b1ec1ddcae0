#include "archive/brick_image.hpp"

#include "core/byte_reader.hpp"

#include <algorithm>
#include <array>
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
    byte_reader in(entry, 1);
    std::uint8_t lines = 0, x_offset = 0, y_offset = 0;
    (void)(in.read_u8(lines) && in.read_u8(x_offset) && in.read_u8(y_offset));
    constexpr auto block = static_cast<long>(brick_pixel_count);
    const std::size_t size = entry.size();
    // Every byte is checked by the reader before it is used and every run against the block
    // before it is written; messages are built only once something is wrong.

    // Runs average a few pixels of every length, so copying each exactly would cost a
    // mispredicted branch or a library call per run. The runs between two skips write
    // consecutive pixels; they go to `stage`, each as a whole 64 bytes (the next run writes
    // over what lies past its end), and each such segment goes to the image in one copy
    // when a skip or the line ends. Every segment lies inside the block, as its runs do.
    std::array<std::uint8_t, brick_pixel_count + longest_run> stage;
    std::size_t staged = 0;
    long segment = 0; // image position of stage[0]
    auto flush = [&] {
        if (staged == 0) return;
        const auto pixels = std::span(stage).first(staged);
        std::copy(pixels.begin(), pixels.end(), image.pixels.begin() + segment);
        staged = 0;
    };

    for (int y = 0; y < lines; ++y) {
        std::uint8_t runs = 0;
        if (!in.read_u8(runs)) return missing_byte("run count", in.offset(), size, y);
        long x = 0;
        segment = long{y_offset + y} * brick_width + x_offset;
        for (int r = 0; r < runs; ++r) {
            const std::size_t run_at = in.offset();
            std::uint8_t run = 0;
            if (!in.read_u8(run)) return missing_byte("run byte", run_at, size, y);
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
            const std::size_t data_at = in.offset();
            // A fill's byte 64 times, or a copy's bytes: a whole 64 when the entry holds them
            // (the stage takes 64 whatever the length), else just the run's.
            if (fill) {
                std::uint8_t value = 0;
                if (!in.read_u8(value)) return missing_byte("fill byte", data_at, size, y);
                std::fill_n(stage.begin() + static_cast<long>(staged), longest_run, value);
            } else if (auto whole = in.peek<longest_run>()) {
                copy_bytes(*whole, std::span(stage).subspan(staged).first<longest_run>());
                (void)in.skip(length);
            } else if (auto bytes = in.bytes(length)) {
                std::copy(bytes->begin(), bytes->end(), stage.begin() + static_cast<long>(staged));
            } else {
                return make_error(errc::truncated, data_at,
                                  line_name(y) + " run " + std::to_string(r) + " at offset " +
                                      std::to_string(run_at) + " copies " + std::to_string(length) +
                                      " bytes but only " + std::to_string(in.remaining()) +
                                      " are left");
            }
            staged += length;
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

result<void> decode_brick(const hqr_archive& archive, std::int32_t index, brick_image& out) {
    auto entry = hqr_entry::read(archive, index, brick_entry_limit);
    if (!entry) return entry.error();
    if (auto r = decode_brick_data(entry->data, out); !r)
        return with_context(r.error(), archive.name() + " entry " + std::to_string(index));
    return {};
}

result<brick_image> decode_brick(const hqr_archive& archive, std::int32_t index) {
    brick_image image;
    if (auto r = decode_brick(archive, index, image); !r) return r.error();
    return image;
}

} // namespace bv
