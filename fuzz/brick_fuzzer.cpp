// Any bytes as a brick entry: decoding either fails cleanly or yields a 48x38 block.
#include "archive/brick_image.hpp"

#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto image = bv::decode_brick_data(std::span<const std::uint8_t>(data, size));
    if (image && (image->width != 48 || image->height != 38)) std::abort();
    return 0;
}
