#include "archive/brick_image.hpp"

#include "core/byte_reader.hpp"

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

result<brick_image> decode_brick_data(std::span<const std::uint8_t> entry) {
    brick_image image;
    if (entry.size() < 4)
        return make_error(errc::truncated, entry.size(),
                          "brick entry holds " + std::to_string(entry.size()) +
                              " bytes, fewer than its 4 header bytes");
    const int lines = entry[1];
    const int x_offset = entry[2];
    const int y_offset = entry[3];
    byte_reader in(entry, 4);
    constexpr auto block = static_cast<long>(brick_pixel_count);

    for (int y = 0; y < lines; ++y) {
        const std::string where = "brick line " + std::to_string(y);
        auto runs = in.u8("run count");
        if (!runs) return with_context(runs.error(), where);
        long x = 0;
        for (int r = 0; r < *runs; ++r) {
            const std::size_t run_at = in.pos();
            auto run = in.u8("run byte");
            if (!run) return with_context(run.error(), where);
            const int type = *run >> 6;
            const int length = (*run & 0x3F) + 1;
            const long first = long{y_offset + y} * brick_width + x_offset + x;
            if (type != 0 && first + length > block)
                return make_error(errc::malformed, run_at,
                                  where + " run " + std::to_string(r) + " at offset " +
                                      std::to_string(run_at) + " writes pixel " +
                                      std::to_string(first + length - 1) +
                                      ", past the 48x38 block");
            if (type == 2) {
                auto value = in.u8("fill byte");
                if (!value) return with_context(value.error(), where);
                for (int k = 0; k < length; ++k)
                    image.pixels[static_cast<std::size_t>(first + k)] = *value;
            } else if (type != 0) {
                if (in.remaining() < static_cast<std::size_t>(length))
                    return make_error(errc::truncated, in.pos(),
                                      where + " run " + std::to_string(r) + " at offset " +
                                          std::to_string(run_at) + " copies " +
                                          std::to_string(length) + " bytes but only " +
                                          std::to_string(in.remaining()) + " are left");
                for (int k = 0; k < length; ++k)
                    image.pixels[static_cast<std::size_t>(first + k)] = entry[in.pos() + k];
                (void)in.seek(in.pos() + static_cast<std::size_t>(length));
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
