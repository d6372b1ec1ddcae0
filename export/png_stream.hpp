#pragma once
// The parts of the PNG writer that every image shares: image data deflated by ISA-L in
// stripes that are compressed on their own, each ended with a full flush, and joined into one
// zlib stream; and the file libpng frames around that stream. For the PNG writers and what
// hands them rows in bands.
#include "core/result.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

struct libdeflate_compressor;

namespace bv {

/// Rows of image data per stripe. The cut never depends on the machine, so neither do the
/// bytes.
constexpr int png_stripe_rows = 64;

/// One stripe's part of the zlib stream: raw deflate of its filtered rows, ended with a full
/// flush (or, for the last stripe, the end of the deflate data), and what the stream's
/// checksum needs of it.
struct deflated_stripe {
    std::vector<std::uint8_t> deflated;
    unsigned long adler = 1;
    unsigned long raw_size = 0;
};

/// Deflates `raw` (the stripe's rows, each led by its filter byte) into `out`; false only
/// when the output would not fit the room given for it, which the stored-block fallback of
/// the encoder never needs.
bool deflate_stripe(const std::vector<std::uint8_t>& raw, bool last, deflated_stripe& out);

/// The bytes `attempt()` gives (a view of them valid until the next call, or nothing when it
/// failed), asked for until two attempts give the same bytes; false when an attempt fails.
/// The stripe encoder is deterministic, yet on some machines a stripe under load now and
/// then comes out as another valid stream of the same rows (a match found a byte later or a
/// byte shorter, never other data), and the same export would then write other bytes. The
/// slip stays with the memory the encoder works in (two attempts in one work area gave the
/// same other stream), so the attempts work in areas of their own and a third outvotes the
/// odd one. When `most` attempts give no two alike, the first is kept: it is as valid.
template <class Attempt>
bool agreed_bytes(std::vector<std::uint8_t>& out, const Attempt& attempt, int most = 5) {
    std::vector<std::vector<std::uint8_t>> seen;
    for (int i = 0; i < most; ++i) {
        const std::optional<std::span<const std::uint8_t>> bytes = attempt();
        if (!bytes) return false;
        for (auto& earlier : seen)
            if (std::ranges::equal(earlier, *bytes)) {
                out = std::move(earlier);
                return true;
            }
        seen.emplace_back(bytes->begin(), bytes->end());
    }
    out = std::move(seen.front());
    return true;
}

/// This thread's libdeflate compressor of `level` (1 to 12), made when first asked for and
/// kept for the thread's next image: making one costs about as much as compressing a stripe.
/// Throws std::bad_alloc when it cannot be made.
libdeflate_compressor* thread_compressor(int level);

/// The zlib stream of the stripes, in order: header, their deflate data, the Adler-32 of all.
std::vector<std::uint8_t> zlib_stream(std::span<const deflated_stripe* const> stripes);

/// The PNG file of an RGBA image (8 bits a channel, not interlaced) whose image data is
/// `stream`. Fails only when memory runs out.
result<std::vector<std::uint8_t>> rgba_png_file(int width, int rows,
                                                const std::vector<std::uint8_t>& stream);

/// The same for a palette image (colour type 3, 8 bits an index) of up to 256 `colours`
/// (4 bytes R G B A each, as they lie in memory), with a tRNS chunk up to the last entry
/// that is not opaque.
result<std::vector<std::uint8_t>> palette_png_file(int width, int rows,
                                                   const std::vector<std::uint32_t>& colours,
                                                   const std::vector<std::uint8_t>& stream);

} // namespace bv
