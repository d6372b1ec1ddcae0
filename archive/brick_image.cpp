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

constexpr std::size_t longest_run = 64;

// Where in the lines a failure lies, before the reader's or the decoder's own words. Out of
// line and taking plain values, so the decoding loop keeps its registers for decoding.
[[gnu::noinline, gnu::cold]] error in_line(const error& e, int y) {
    return with_context(e, "brick line " + std::to_string(y));
}

[[gnu::noinline, gnu::cold]] error in_run(const error& e, int y, int r) {
    return with_context(e, "brick line " + std::to_string(y) + ", run " + std::to_string(r));
}

[[gnu::noinline, gnu::cold]] error past_block(int y, int r, std::size_t run_at, long last) {
    return make_error(errc::malformed, run_at,
                      "brick line " + std::to_string(y) + " run " + std::to_string(r) +
                          " at offset " + std::to_string(run_at) + " writes pixel " +
                          std::to_string(last) + ", past the 48x38 block");
}

} // namespace

result<void> decode_brick_data(std::span<const std::uint8_t> entry, brick_image& image) {
    image = brick_image{};
    if (entry.size() < 4)
        return make_error(errc::truncated, entry.size(),
                          "brick entry holds " + std::to_string(entry.size()) +
                              " bytes, fewer than its 4 header bytes");
    // Byte 0 plays no part; the other three header bytes were checked just above.
    const std::uint8_t lines = entry[1], x_offset = entry[2], y_offset = entry[3];
    byte_reader in(entry, 4, "entry");
    constexpr auto block = static_cast<long>(brick_pixel_count);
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
        const auto runs = in.read_u8("run count");
        if (!runs) return in_line(runs.error(), y);
        long x = 0;
        segment = long{y_offset + y} * brick_width + x_offset;
        for (int r = 0; r < *runs; ++r) {
            const std::size_t run_at = in.offset();
            const auto run = in.read_u8("run byte");
            if (!run) return in_run(run.error(), y, r);
            const unsigned type = *run >> 6;
            const auto length = static_cast<std::size_t>(*run & 0x3F) + 1;
            const long first = long{y_offset + y} * brick_width + x_offset + x;
            x += static_cast<long>(length);
            if (type == 0) {
                flush();
                segment = first + static_cast<long>(length);
                continue;
            }
            if (first + static_cast<long>(length) > block)
                return past_block(y, r, run_at, first + static_cast<long>(length) - 1);
            // A fill's byte 64 times, or a copy's bytes: a whole 64 when the entry holds them
            // (the stage takes 64 whatever the length), else just the run's.
            if (type == 2) {
                const auto value = in.read_u8("fill byte");
                if (!value) return in_run(value.error(), y, r);
                std::fill_n(stage.begin() + static_cast<long>(staged), longest_run, *value);
            } else if (auto whole = in.peek<longest_run>()) {
                copy_bytes(*whole, std::span(stage).subspan(staged).first<longest_run>());
                in.seek(in.offset() + length); // inside the 64 bytes just seen
            } else if (auto bytes = in.bytes(length, "copied pixel data")) {
                std::copy(bytes->begin(), bytes->end(), stage.begin() + static_cast<long>(staged));
            } else {
                return in_run(bytes.error(), y, r);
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
