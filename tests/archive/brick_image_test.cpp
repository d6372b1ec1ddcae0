#include "archive/brick_image.hpp"
#include "archive/hqr_writer.hpp"
#include "one_entry.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

namespace bv {
namespace {

using bytes = std::vector<std::uint8_t>;
using testing::HasSubstr;

brick_image decoded(const bytes& entry) {
    auto r = decode_brick_data(entry);
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : brick_image{};
}

TEST(DecodeBrick, FillLineAndItsBleed) {
    // One line at row 11 filled with index 5: the upper-left and upper-right bleed copies
    // row 11 into row 10 only where the edge passes row 10 (columns 0, 1, 46, 47).
    const auto img = decoded({0x00, 0x01, 0x00, 0x0B, 0x01, 0xAF, 0x05});
    for (int c = 0; c < 48; ++c) {
        EXPECT_EQ(img.at(11, c), 5) << c;
        EXPECT_EQ(img.at(10, c), (c <= 1 || c >= 46) ? 5 : 0) << c;
    }
    EXPECT_EQ(img.width, 48);
    EXPECT_EQ(img.height, 38);
}

TEST(DecodeBrick, RunTypesAndTheirByteCosts) {
    // Rows 20..22 lie clear of the edge bleed. Line 0 at (x 2, y 20): skip 2, copy type 1 of 3,
    // fill 4 with 9, copy type 3 of 3. Line 1: no runs. Line 2: copy of 0 bytes' worth (index 0
    // stays transparent). Byte 0 is ignored.
    const bytes entry{0xEE, 3,    2, 20, 4, 0x01, 0x42, 1,    2, 3, 0x83,
                      9,    0xC2, 4, 5,  6, 0,    1,    0x41, 0, 7};
    const auto img = decoded(entry);
    const std::uint8_t want_row[] = {0, 0, 0, 0, 1, 2, 3, 9, 9, 9, 9, 4, 5, 6, 0};
    for (int c = 0; c < 15; ++c) EXPECT_EQ(img.at(20, c), want_row[c]) << c;
    for (int c = 0; c < 48; ++c) EXPECT_EQ(img.at(21, c), 0) << c;
    EXPECT_EQ(img.at(22, 2), 0);
    EXPECT_EQ(img.at(22, 3), 7);
    bytes other = entry;
    other[0] = 0x00;
    EXPECT_EQ(decoded(other), img);
}

TEST(DecodeBrick, RunPastColumn47ContinuesOnNextRow) {
    // x offset 40, fill of 10: columns 40..47 of row 20, then 0..1 of row 21.
    const auto img = decoded({0, 1, 40, 20, 1, 0x89, 3});
    EXPECT_EQ(img.at(20, 47), 3);
    EXPECT_EQ(img.at(21, 0), 3);
    EXPECT_EQ(img.at(21, 1), 3);
    EXPECT_EQ(img.at(21, 2), 0);
}

TEST(DecodeBrick, NoLinesGivesEmptyBlock) { EXPECT_EQ(decoded({0, 0, 7, 7}), brick_image{}); }

TEST(DecodeBrick, EdgeBleedPairs) {
    // Every pixel distinct-ish, so each copy is visible.
    brick_image img;
    for (std::size_t i = 0; i < img.pixels.size(); ++i)
        img.pixels[i] = static_cast<std::uint8_t>(1 + i % 251);
    brick_image bled = img;
    apply_edge_bleed(bled);
    struct pair {
        int row, col, from_row;
    };
    const pair pairs[] = {{10, 0, 11},  {27, 0, 26},  {0, 21, 1}, {0, 26, 1},
                          {37, 26, 36}, {27, 47, 26}, {1, 18, 2}, {36, 29, 35}};
    for (const auto& p : pairs) EXPECT_EQ(bled.at(p.row, p.col), img.at(p.from_row, p.col));
    int changed = 0;
    for (int r = 0; r < 38; ++r)
        for (int c = 0; c < 48; ++c) {
            if (bled.at(r, c) != img.at(r, c)) ++changed;
            if (c >= 22 && c <= 25) {
                EXPECT_EQ(bled.at(r, c), img.at(r, c));
            }
        }
    EXPECT_EQ(changed, 88);
}

struct bad_brick {
    const char* name;
    bytes entry;
    errc code;
    const char* message;
};

void PrintTo(const bad_brick& c, std::ostream* os) { *os << c.name; }

const bad_brick k_bad_bricks[] = {
    {"ShorterThanHeader", {0, 1, 0}, errc::truncated, "fewer than its 4 header bytes"},
    {"MissingRunCount",
     {0, 1, 0, 0},
     errc::truncated,
     "brick line 0: run count at offset 4 needs 1 byte, but the entry ends at 4"},
    {"MissingRunByte",
     {0, 1, 0, 0, 2, 0x00},
     errc::truncated,
     "brick line 0, run 1: run byte at offset 6 needs 1 byte, but the entry ends at 6"},
    {"MissingFillByte",
     {0, 1, 0, 0, 1, 0x80},
     errc::truncated,
     "brick line 0, run 0: fill byte at offset 6 needs 1 byte, but the entry ends at 6"},
    {"ShortCopy",
     {0, 1, 0, 0, 1, 0x43, 1, 2},
     errc::truncated,
     "brick line 0, run 0: copied pixel data at offset 6 needs 4 bytes, but the entry ends at 8 "
     "(2 left)"},
    {"RunPastBlock",
     {0, 1, 40, 37, 1, 0x88, 1},
     errc::malformed,
     "brick line 0 run 0 at offset 5 writes pixel 1824, past the 48x38 block"},
    {"LinesPastBlock",
     {0, 2, 0, 37, 1, 0x80, 1, 1, 0x80, 1},
     errc::malformed,
     "brick line 1 run 0"},
};

class DecodeBrickRejects : public testing::TestWithParam<bad_brick> {};

TEST_P(DecodeBrickRejects, WithClearError) {
    auto r = decode_brick_data(GetParam().entry);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, GetParam().code);
    EXPECT_THAT(r.error().message, HasSubstr(GetParam().message));
}

INSTANTIATE_TEST_SUITE_P(Malformed, DecodeBrickRejects, testing::ValuesIn(k_bad_bricks),
                         [](const auto& i) { return std::string(i.param.name); });

// A sprite whose entry uses every run type over several lines, with empty lines between.
brick_image sweep_sprite() {
    brick_image img;
    for (int r = 3; r < 30; ++r)
        for (int c = 2; c < 46; ++c) {
            const int k = (r * 7 + c * 3) % 11;
            if (r % 5 == 0) continue; // an empty line
            img.pixels[static_cast<std::size_t>(r * 48 + c)] =
                k < 3   ? 0
                : k < 7 ? static_cast<std::uint8_t>(1 + c / 9)
                        : static_cast<std::uint8_t>(r + c);
        }
    return img;
}

TEST(DecodeBrick, EveryTruncationOfAGoodEntryFailsCleanly) {
    const bytes whole = encode_brick(sweep_sprite());
    ASSERT_GT(whole.size(), 400u);
    // Every byte the encoder writes is one the lines call for, so no prefix decodes.
    for (std::size_t cut = 0; cut < whole.size(); ++cut) {
        // A fresh vector per prefix, so a sanitizer sees any read past it.
        const bytes prefix(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
        auto r = decode_brick_data(prefix);
        ASSERT_FALSE(r) << "cut " << cut;
        ASSERT_EQ(r.error().code, errc::truncated) << "cut " << cut << ": " << r.error().message;
        ASSERT_LE(r.error().offset, cut) << "cut " << cut << ": " << r.error().message;
    }
    brick_image want = sweep_sprite();
    apply_edge_bleed(want);
    EXPECT_EQ(decoded(whole), want);
}

TEST(DecodeBrick, BytesAfterTheLastLineAreIgnored) {
    // A compressed entry whose last back-reference crosses its size hands the decoder more
    // bytes than the lines use; bytes that would read as run counts and runs change nothing.
    const bytes entry = encode_brick(sweep_sprite());
    const auto want = decoded(entry);
    for (const bytes& tail : {bytes{0}, bytes(300, 0xFF), bytes{3, 0x81, 7, 0x3F, 9}}) {
        bytes longer = entry;
        longer.insert(longer.end(), tail.begin(), tail.end());
        EXPECT_EQ(decoded(longer), want) << tail.size() << " trailing bytes";
    }
    // The same through an archive: 7 literals of a one-line brick, then a reference of 17
    // bytes (distance 1) that crosses the declared size of 8.
    const bytes payload{0x7F, 0x00, 0x01, 0x00, 0x0B, 0x01, 0xAF, 0x05, 0x0F, 0x00};
    auto archive = hqr_archive::from_bytes(test::one_entry(8, 1, payload), "LBA_BRK.HQR");
    auto entry_read = hqr_entry::read(archive, 0);
    ASSERT_TRUE(entry_read) << entry_read.error().message;
    ASSERT_EQ(entry_read->data.size(), 24u);
    auto image = decode_brick(archive, 0);
    ASSERT_TRUE(image) << image.error().message;
    EXPECT_EQ(*image, decoded({0x00, 0x01, 0x00, 0x0B, 0x01, 0xAF, 0x05}));
}

TEST(DecodeBrick, SkipsMayPassTheBlockWhenNothingIsWritten) {
    // A skip that runs past the end writes nothing, so it breaks no bound.
    const auto img = decoded({0, 1, 0, 37, 1, 0x3F});
    EXPECT_EQ(img, brick_image{});
}

TEST(DecodeBrick, ErrorsThroughArchiveNameTheEntry) {
    const hqr_source_entry e[] = {{{0, 0, 0, 0}, hqr_method::stored},
                                  {{0, 1, 40, 37, 1, 0x88, 1}, hqr_method::lz1}};
    auto archive = hqr_archive::from_bytes(write_hqr(e), "LBA_BRK.HQR");
    EXPECT_TRUE(decode_brick(archive, 0));
    auto bad = decode_brick(archive, 1);
    ASSERT_FALSE(bad);
    EXPECT_THAT(bad.error().message, HasSubstr("LBA_BRK.HQR entry 1: brick line 0 run 0"));
}

TEST(EncodeBrick, RoundTripsRandomAndDrawnImages) {
    std::mt19937 rng(99);
    std::vector<brick_image> images(40);
    for (std::size_t n = 0; n < images.size(); ++n) {
        auto& img = images[n];
        // Mixtures of transparent gaps, long fills and noise, in a random box.
        const int top = static_cast<int>(rng() % 20),
                  bottom = top + static_cast<int>(rng() % (38 - top));
        const int left = static_cast<int>(rng() % 30);
        for (int r = top; r <= bottom; ++r)
            for (int c = left; c < 48; ++c) {
                const auto k = rng() % 10;
                img.pixels[static_cast<std::size_t>(r * 48 + c)] =
                    k < 3   ? 0
                    : k < 7 ? static_cast<std::uint8_t>(1 + (c / 8) % 4)
                            : static_cast<std::uint8_t>(rng());
            }
    }
    images.emplace_back();                 // fully transparent
    images.emplace_back().pixels.fill(17); // fully opaque, one colour
    for (const auto& img : images) {
        const bytes entry = encode_brick(img);
        brick_image want = img;
        apply_edge_bleed(want);
        EXPECT_EQ(decoded(entry), want);
    }
}

TEST(EncodeBrick, UsesEveryRunType) {
    brick_image img;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 20; ++c)
            img.pixels[static_cast<std::size_t>(r * 48 + c)] = (c < 4 || c == 12 || c == 13) ? 0
                                                               : c < 10
                                                                   ? 8
                                                                   : static_cast<std::uint8_t>(c);
    const bytes entry = encode_brick(img);
    bool seen[4] = {};
    // Walk the lines with the format's own rules.
    std::size_t p = 4;
    for (int line = 0; line < entry[1]; ++line) {
        const int runs = entry[p++];
        for (int k = 0; k < runs; ++k) {
            const int type = entry[p] >> 6, len = (entry[p] & 0x3F) + 1;
            seen[type] = true;
            p += 1 + (type == 0 ? 0 : type == 2 ? 1 : static_cast<std::size_t>(len));
        }
    }
    EXPECT_EQ(p, entry.size());
    EXPECT_TRUE(seen[0] && seen[1] && seen[2] && seen[3]);
}

} // namespace
} // namespace bv
