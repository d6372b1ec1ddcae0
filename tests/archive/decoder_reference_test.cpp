// The entry and sprite decoders take shortcuts (whole groups of tokens without per-token
// input checks, literals and runs copied several bytes at a time). Here they are compared
// with byte-at-a-time reference decoders on many generated streams, valid and broken, with
// the declared size falling anywhere, including inside a run of literals or a
// back-reference and at 0.
#include "archive/brick_image.hpp"
#include "archive/hqr_archive.hpp"
#include "one_entry.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <random>

namespace bv {
namespace {

using bytes = std::vector<std::uint8_t>;

// The format's decoding one token and one byte at a time; nullopt where it would read
// outside the payload or copy from before the first output byte.
std::optional<bytes> reference_inflate(const bytes& payload, std::uint32_t size, unsigned m) {
    bytes out;
    std::size_t pos = 0;
    for (;;) {
        if (pos >= payload.size()) return std::nullopt;
        const unsigned flags = payload[pos++];
        for (int bit = 0; bit < 8; ++bit) {
            if (flags >> bit & 1) {
                if (pos >= payload.size()) return std::nullopt;
                out.push_back(payload[pos++]);
            } else {
                if (pos + 2 > payload.size()) return std::nullopt;
                const unsigned w = payload[pos] | unsigned(payload[pos + 1]) << 8;
                pos += 2;
                const std::size_t length = ((w & 0x0F) + m + 1) & 0xFF;
                const std::size_t distance = (w >> 4) + 1;
                if (length != 0 && distance > out.size()) return std::nullopt;
                for (std::size_t j = 0; j < length; ++j) out.push_back(out[out.size() - distance]);
            }
            if (out.size() >= size) return out;
        }
    }
}

// A stream of `groups` groups whose references mostly reach back inside the output made so
// far, `broken` of them (per thousand) anywhere up to 4096 bytes back; then filler bytes.
bytes make_stream(std::mt19937& rng, int groups, unsigned m, int broken, std::size_t filler) {
    bytes s;
    std::size_t made = 0;
    auto pick = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n)(rng);
    };
    for (int g = 0; g < groups; ++g) {
        // Flag bytes lean towards literals, as real entries do, with runs of all-literal groups.
        const auto flags = static_cast<std::uint8_t>(pick(3) == 0 ? 0xFF : pick(255) | pick(255));
        s.push_back(flags);
        for (int bit = 0; bit < 8; ++bit) {
            if (flags >> bit & 1) {
                s.push_back(static_cast<std::uint8_t>(pick(255)));
                ++made;
                continue;
            }
            std::size_t distance = made == 0 ? 1 : 1 + pick(std::min<std::size_t>(made, 4096) - 1);
            if (int(pick(999)) < broken) distance = 1 + pick(4095);
            const unsigned nibble = unsigned(pick(15));
            const unsigned w = unsigned(distance - 1) << 4 | nibble;
            s.push_back(static_cast<std::uint8_t>(w));
            s.push_back(static_cast<std::uint8_t>(w >> 8));
            made += ((nibble + m + 1) & 0xFF);
        }
    }
    for (std::size_t i = 0; i < filler; ++i) s.push_back(static_cast<std::uint8_t>(pick(255)));
    return s;
}

TEST(EntryDecoder, MatchesTheByteAtATimeDecoding) {
    std::mt19937 rng(20240607);
    const unsigned methods[] = {1, 2, 3, 14, 239, 240, 250, 255, 256, 4097, 65535};
    int compared = 0, failures = 0;
    for (int round = 0; round < 3000; ++round) {
        const unsigned m = methods[std::size_t(round) % std::size(methods)];
        const int groups = 1 + int(rng() % 40);
        const bytes payload = make_stream(rng, groups, m, round % 4 == 0 ? 30 : 0, rng() % 40);
        // Sizes from 0 to beyond what the stream makes, so decoding stops anywhere in it.
        const auto size = static_cast<std::uint32_t>(rng() % (payload.size() * 3 + 2));
        const auto want = reference_inflate(payload, size, m);
        auto archive =
            hqr_archive::from_bytes(test::one_entry(size, std::uint16_t(m), payload), "T.HQR");
        auto got = hqr_entry::read(archive, 0);
        SCOPED_TRACE("round " + std::to_string(round) + ", method " + std::to_string(m) +
                     ", size " + std::to_string(size));
        ASSERT_EQ(got.has_value(), want.has_value());
        ++compared;
        if (!want) {
            ++failures;
            continue;
        }
        EXPECT_EQ(got->size, std::int32_t(size));
        ASSERT_EQ(got->data, *want);
    }
    // Both kinds of outcome really were compared.
    EXPECT_GT(failures, 100);
    EXPECT_GT(compared - failures, 1000);
}

TEST(EntryDecoder, StopsAtTheDeclaredSizeInsideLongStreams) {
    // 40 literal-only groups (320 bytes) and plenty after them, so whole groups decode at
    // once; the size test still ends decoding right after the literal that reaches it, and a
    // size of 0 still takes the first literal.
    bytes payload;
    for (int g = 0; g < 40; ++g) {
        payload.push_back(0xFF);
        for (int i = 0; i < 8; ++i) payload.push_back(static_cast<std::uint8_t>(g * 8 + i));
    }
    for (std::uint32_t size : {0u, 1u, 5u, 8u, 9u, 100u, 319u, 320u}) {
        auto archive = hqr_archive::from_bytes(test::one_entry(size, 1, payload), "T.HQR");
        auto got = hqr_entry::read(archive, 0);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->data, *reference_inflate(payload, size, 1)) << "size " << size;
        EXPECT_EQ(got->data.size(), std::max<std::size_t>(size, 1)) << "size " << size;
    }
}

// The sprite format decoded pixel by pixel; nullopt where a byte is missing or a run writes
// outside the block.
std::optional<brick_image> reference_brick(const bytes& e) {
    if (e.size() < 4) return std::nullopt;
    brick_image img;
    std::size_t at = 4;
    for (int y = 0; y < e[1]; ++y) {
        if (at >= e.size()) return std::nullopt;
        const int runs = e[at++];
        long x = 0;
        for (int r = 0; r < runs; ++r) {
            if (at >= e.size()) return std::nullopt;
            const int run = e[at++];
            const int type = run >> 6, length = (run & 0x3F) + 1;
            for (int k = 0; k < length && type != 0; ++k) {
                const long p = (long{e[3]} + y) * brick_width + e[2] + x + k;
                if (p >= long(brick_pixel_count)) return std::nullopt;
                if (type == 2) {
                    if (at >= e.size()) return std::nullopt;
                    img.pixels[std::size_t(p)] = e[at];
                } else {
                    if (at + std::size_t(k) >= e.size()) return std::nullopt;
                    img.pixels[std::size_t(p)] = e[at + std::size_t(k)];
                }
            }
            if (type == 2) ++at;
            if (type == 1 || type == 3) at += std::size_t(length);
            x += length;
        }
    }
    apply_edge_bleed(img);
    return img;
}

TEST(BrickDecoder, MatchesThePixelByPixelDecoding) {
    std::mt19937 rng(424242);
    auto pick = [&](int n) { return int(std::uniform_int_distribution<int>(0, n)(rng)); };
    int good = 0, bad = 0;
    for (int round = 0; round < 3000; ++round) {
        // Lines of runs of every type and length, mostly inside the block; some entries are
        // cut short and some runs overflow the block or the line.
        bytes e = {0, static_cast<std::uint8_t>(1 + pick(37)), static_cast<std::uint8_t>(pick(47)),
                   static_cast<std::uint8_t>(pick(20))};
        for (int y = 0; y < e[1]; ++y) {
            const int runs = pick(8);
            e.push_back(static_cast<std::uint8_t>(runs));
            for (int r = 0; r < runs; ++r) {
                const int type = pick(3), length = 1 + (pick(3) == 0 ? pick(63) : pick(7));
                e.push_back(static_cast<std::uint8_t>(type << 6 | (length - 1)));
                if (type == 2) e.push_back(static_cast<std::uint8_t>(pick(255)));
                if (type == 1 || type == 3)
                    for (int k = 0; k < length; ++k)
                        e.push_back(static_cast<std::uint8_t>(pick(255)));
            }
        }
        if (round % 5 == 0) e.resize(std::size_t(pick(int(e.size()))));
        const auto want = reference_brick(e);
        const auto got = decode_brick_data(e);
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_EQ(got.has_value(), want.has_value());
        if (!want) {
            ++bad;
            continue;
        }
        ++good;
        ASSERT_EQ(*got, *want);
    }
    EXPECT_GT(good, 500);
    EXPECT_GT(bad, 500);
}

} // namespace
} // namespace bv
