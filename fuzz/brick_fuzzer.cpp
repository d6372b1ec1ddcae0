// Any bytes, two ways.
//
// As a brick entry: decoding either fails cleanly or yields an image that the encoder can
// write back; decoding that again gives the same pixels, since the edge bleed of a bled
// image changes nothing.
//
// As a sprite: the first 48x38 bytes (the rest transparent) are the pixels; encoding them
// and decoding the entry gives the sprite back with the edge bleed applied.
#include "archive/brick_image.hpp"
#include "archive/hqr_writer.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>

namespace {

void same_or_abort(const bv::result<bv::brick_image>& got, const bv::brick_image& want) {
    if (!got || *got != want) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);

    if (auto image = bv::decode_brick_data(input)) {
        const auto entry = bv::encode_brick(*image);
        same_or_abort(bv::decode_brick_data(entry), *image);
    }

    bv::brick_image sprite;
    std::copy_n(input.begin(), std::min(size, sprite.pixels.size()), sprite.pixels.begin());
    const auto entry = bv::encode_brick(sprite);
    bv::apply_edge_bleed(sprite);
    same_or_abort(bv::decode_brick_data(entry), sprite);
    return 0;
}
