#include "archive/hqr_writer.hpp"

#include "core/hash.hpp"
#include "core/little_endian.hpp"

#include <algorithm>
#include <array>
#include <cassert>

namespace bv {
namespace {

constexpr std::size_t window = 4096;
constexpr unsigned hash_bits = 15;
constexpr int chain_depth = 48;

} // namespace

std::vector<std::uint8_t> lz_compress(std::span<const std::uint8_t> data, hqr_method method) {
    const auto m = static_cast<std::size_t>(method);
    assert((m == 1 || m == 2) && "lz_compress takes method 1 or 2");
    const std::size_t min_len = m + 1, max_len = 16 + m;
    std::vector<std::uint8_t> out;
    out.reserve(data.size() + data.size() / 8 + 4);
    if (data.empty()) {
        out = {0x01, 0x00};
        return out;
    }

    // Hash chains over the next min_len bytes find candidate positions inside the window.
    std::vector<std::int64_t> head(std::size_t{1} << hash_bits, -1);
    std::vector<std::int64_t> prev(data.size(), -1);
    auto hash_at = [&](std::size_t p) -> std::size_t {
        std::uint32_t h = 0;
        for (std::size_t i = 0; i < min_len; ++i) h = hash_step(h, std::uint32_t{data[p + i]});
        return hash_slot(h, hash_bits);
    };
    auto insert = [&](std::size_t p) {
        if (p + min_len > data.size()) return;
        const std::size_t h = hash_at(p);
        prev[p] = head[h];
        head[h] = static_cast<std::int64_t>(p);
    };

    std::size_t flag_at = 0;
    int bit = 8;
    std::size_t pos = 0;
    while (pos < data.size()) {
        if (bit == 8) {
            flag_at = out.size();
            out.push_back(0);
            bit = 0;
        }
        std::size_t best_len = 0, best_dist = 0;
        if (pos + min_len <= data.size()) {
            const std::size_t limit = std::min(max_len, data.size() - pos);
            // Source bytes may lie inside the match itself: that is an overlapping
            // reference, which the decoder reproduces by copying one byte at a time.
            auto match_length = [&](std::size_t from) {
                std::size_t len = 0;
                while (len < limit && data[from + len] == data[pos + len]) ++len;
                return len;
            };
            if (pos >= 1) {
                best_len = match_length(pos - 1);
                best_dist = 1;
            }
            int depth = 0;
            for (std::int64_t c = head[hash_at(pos)]; c >= 0 && depth < chain_depth;
                 c = prev[static_cast<std::size_t>(c)], ++depth) {
                const std::size_t cand = static_cast<std::size_t>(c);
                if (pos - cand > window) break;
                const std::size_t len = match_length(cand);
                if (len > best_len) {
                    best_len = len;
                    best_dist = pos - cand;
                    if (len == limit) break;
                }
            }
        }
        if (best_len >= min_len) {
            const std::uint32_t w =
                static_cast<std::uint32_t>((best_dist - 1) << 4 | (best_len - min_len));
            put_u16(out, w);
            for (std::size_t i = 0; i < best_len; ++i) insert(pos + i);
            pos += best_len;
        } else {
            out[flag_at] = static_cast<std::uint8_t>(out[flag_at] | 1u << bit);
            out.push_back(data[pos]);
            insert(pos);
            ++pos;
        }
        ++bit;
    }
    return out;
}

std::vector<std::uint8_t> write_hqr(std::span<const hqr_source_entry> entries) {
    std::vector<std::vector<std::uint8_t>> payloads;
    payloads.reserve(entries.size());
    for (const auto& e : entries)
        payloads.push_back(e.method == hqr_method::stored ? e.data : lz_compress(e.data, e.method));

    std::vector<std::uint8_t> out;
    // Two stored entries of 3 and 5 bytes give the slots 12, 25 and 40: a 12-byte table, then 10 +
    // 3 and 10 + 5 bytes.
    std::uint32_t at = static_cast<std::uint32_t>(4 * (entries.size() + 1));
    for (const auto& p : payloads) {
        put_u32(out, at);
        at += static_cast<std::uint32_t>(10 + p.size());
    }
    put_u32(out, at);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        put_u32(out, static_cast<std::uint32_t>(entries[i].data.size()));
        put_u32(out, static_cast<std::uint32_t>(payloads[i].size()));
        put_u16(out, static_cast<std::uint16_t>(entries[i].method));
        out.insert(out.end(), payloads[i].begin(), payloads[i].end());
    }
    return out;
}

std::vector<std::uint8_t> encode_brick(const brick_image& image) {
    int top = brick_height, bottom = -1, left = brick_width;
    for (int r = 0; r < brick_height; ++r)
        for (int c = 0; c < brick_width; ++c)
            if (image.at(r, c) != 0) {
                top = std::min(top, r);
                bottom = std::max(bottom, r);
                left = std::min(left, c);
            }
    std::vector<std::uint8_t> out{0, 0, 0, 0};
    // A fully transparent image is just the four zero bytes.
    if (bottom < 0) return out;
    out[1] = static_cast<std::uint8_t>(bottom - top + 1);
    out[2] = static_cast<std::uint8_t>(left);
    out[3] = static_cast<std::uint8_t>(top);

    for (int r = top; r <= bottom; ++r) {
        // Transparent pixels after the last opaque one are not coded; a row without opaque pixels
        // keeps right below left and gets a run count of 0.
        int right = left - 1;
        for (int c = left; c < brick_width; ++c)
            if (image.at(r, c) != 0) right = c;
        const std::size_t count_at = out.size();
        out.push_back(0);
        int runs = 0;
        const std::uint8_t copy_type = (r - top) % 2 == 0 ? 0x40 : 0xC0;
        // The top two bits of a run byte give its type, the low six its length minus 1, hence the
        // cap of 64. On an even line, 7 7 7 0 0 4 5 becomes 82 07, 01, 41 04 05 in hex: three
        // runs.
        for (int c = left; c <= right;) {
            const std::uint8_t v = image.at(r, c);
            int same = 1;
            while (c + same <= right && same < 64 && image.at(r, c + same) == v) ++same;
            if (v == 0) {
                out.push_back(static_cast<std::uint8_t>(same - 1));
                c += same;
            } else if (same >= 3) {
                out.push_back(static_cast<std::uint8_t>(0x80 | (same - 1)));
                out.push_back(v);
                c += same;
            } else {
                // A copy run ends where a skip or a fill would serve better.
                int len = 0;
                while (c + len <= right && len < 64) {
                    const std::uint8_t p = image.at(r, c + len);
                    if (p == 0) break;
                    if (c + len + 2 <= right && image.at(r, c + len + 1) == p &&
                        image.at(r, c + len + 2) == p)
                        break;
                    ++len;
                }
                if (len == 0) len = 1;
                out.push_back(static_cast<std::uint8_t>(copy_type | (len - 1)));
                for (int k = 0; k < len; ++k) out.push_back(image.at(r, c + k));
                c += len;
            }
            ++runs;
        }
        out[count_at] = static_cast<std::uint8_t>(runs);
    }
    return out;
}

} // namespace bv
