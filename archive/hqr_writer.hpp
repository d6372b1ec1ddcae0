#pragma once
// Writers for HQR archives and brick sprites. The demo data set, the tests and the fuzz
// seeds are made with them; the viewer itself never writes game data.
#include "archive/brick_image.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace bv {

enum class hqr_method : std::uint16_t { stored = 0, lz1 = 1, lz2 = 2 };

struct hqr_source_entry {
    std::vector<std::uint8_t> data;
    hqr_method method = hqr_method::stored;
};

/// LZ-compresses `data` for method 1 (references of 2..17 bytes) or 2 (3..18 bytes), with
/// references up to 4096 bytes back, overlapping ones included. The reader always decodes
/// one token, so empty input gives a flag byte and one literal 0.
std::vector<std::uint8_t> lz_compress(std::span<const std::uint8_t> data, hqr_method method);

/// Builds an archive: an offset table of entries.size() + 1 slots (the last one holding the
/// file size), then each entry's 10-byte header and payload, in order.
std::vector<std::uint8_t> write_hqr(std::span<const hqr_source_entry> entries);

/// Encodes a sprite in the run format. Rows above the first and below the last opaque row
/// are left out, every line starts at the leftmost opaque column, and the runs use every
/// type: skips for transparent pixels, fills for repeats, and copies of type 1 on even
/// lines and type 3 on odd ones. Decoding gives the image back with the edge bleed applied.
std::vector<std::uint8_t> encode_brick(const brick_image& image);

} // namespace bv
