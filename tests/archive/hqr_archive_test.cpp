#include "archive/hqr_archive.hpp"
#include "archive/hqr_writer.hpp"
#include "one_entry.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include <sys/stat.h>
#include <unistd.h>

namespace bv {
namespace {

using bytes = std::vector<std::uint8_t>;
using testing::ElementsAre;
using testing::HasSubstr;

using test::one_entry;

struct decode_case {
    const char* name;
    std::uint32_t size;
    std::uint16_t method;
    bytes payload;
    bytes want;
};

void PrintTo(const decode_case& c, std::ostream* os) { *os << c.name; }

const decode_case k_decode_cases[] = {
    // Two literals, then w = 0x0012: length 2 + 2 = 4, distance 2, overlapping itself.
    {"WorkedExample", 6, 1, {0x03, 0x61, 0x62, 0x12, 0x00}, {0x61, 0x62, 0x61, 0x62, 0x61, 0x62}},
    // The last reference crosses the declared size and is copied in full.
    {"ReferenceCrossesSize",
     5,
     1,
     {0x03, 0x61, 0x62, 0x12, 0x00},
     {0x61, 0x62, 0x61, 0x62, 0x61, 0x62}},
    {"MethodTwoIsOneLonger",
     6,
     2,
     {0x03, 0x61, 0x62, 0x12, 0x00},
     {0x61, 0x62, 0x61, 0x62, 0x61, 0x62, 0x61}},
    {"DistanceOneRepeats", 6, 1, {0x01, 0x07, 0x03, 0x00}, {7, 7, 7, 7, 7, 7}},
    {"EightLiteralsThenNextFlag",
     9,
     1,
     {0xFF, 1, 2, 3, 4, 5, 6, 7, 8, 0x01, 9},
     {1, 2, 3, 4, 5, 6, 7, 8, 9}},
    {"SizeZeroStillDecodesOneToken", 0, 1, {0x01, 0x2A, 0xFF}, {0x2A}},
    // Method 255: (0 + 255 + 1) & 0xFF = 0, a reference that appends nothing.
    {"WrappedLengthAppendsNothing", 2, 255, {0x05, 0x05, 0x00, 0x00, 0x09}, {0x05, 0x09}},
    // ... even as the first token, naming a distance of 4096 before any output exists.
    {"EmptyReferenceBeforeAnyOutput", 1, 255, {0x02, 0xF0, 0xFF, 0x09}, {0x09}},
    // Stored entries take exactly `size` bytes, whatever the compressed-size field says.
    {"StoredTakesSizeBytes", 3, 0, {9, 8, 7, 6}, {9, 8, 7}},
    {"StoredEmpty", 0, 0, {}, {}},
};

class HqrDecodes : public testing::TestWithParam<decode_case> {};

TEST_P(HqrDecodes, GivesExpectedBytesEveryTime) {
    const auto& c = GetParam();
    const auto archive = hqr_archive::from_bytes(one_entry(c.size, c.method, c.payload), "T.HQR");
    for (int pass = 0; pass < 2; ++pass) {
        auto e = hqr_entry::read(archive, 0);
        ASSERT_TRUE(e) << e.error().message;
        EXPECT_EQ(e->size, static_cast<std::int32_t>(c.size));
        EXPECT_EQ(e->data, c.want);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HqrDecodes, testing::ValuesIn(k_decode_cases),
                         [](const auto& i) { return std::string(i.param.name); });

struct bad_case {
    const char* name;
    bytes archive;
    std::int32_t index;
    errc code;
    const char* message; // a part of the message that pins the fault down
};

void PrintTo(const bad_case& c, std::ostream* os) { *os << c.name; }

bytes with_slot(std::uint32_t offset) {
    return {static_cast<std::uint8_t>(offset), static_cast<std::uint8_t>(offset >> 8),
            static_cast<std::uint8_t>(offset >> 16), static_cast<std::uint8_t>(offset >> 24)};
}

const bad_case k_bad_cases[] = {
    {"NegativeIndex", one_entry(1, 0, {1}), -1, errc::malformed,
     "T.HQR entry -1: entry index is negative"},
    {"SlotPastEnd", one_entry(1, 0, {1}), 5, errc::truncated,
     "T.HQR entry 5: offset table slot at offset 20 needs 4 bytes, but the archive ends at 19"},
    // Slot 2 would lie inside entry 0's header: the table holds two slots.
    {"IndexPastOffsetTable", one_entry(4, 0, {1, 2, 3, 4}), 2, errc::malformed,
     "T.HQR entry 2: no such entry: the offset table holds 2 slots"},
    {"TruncatedSlot",
     {8, 0},
     0,
     errc::truncated,
     "offset table slot at offset 0 needs 4 bytes, but the archive ends at 2 (2 left)"},
    {"EmptyFile",
     {},
     0,
     errc::truncated,
     "offset table slot at offset 0 needs 4 bytes, but the archive ends at 0"},
    {"HeaderPastEnd", with_slot(100), 0, errc::truncated,
     "T.HQR entry 0: entry header at offset 100 needs 10 bytes, but the archive ends at 4"},
    {"HeaderOffsetTooLarge", with_slot(0x80000000u), 0, errc::malformed, "is not below 2^31"},
    {"SizeNotBelow2Pow31", one_entry(0x80000000u, 0, {}), 0, errc::malformed,
     "declared size 2147483648 is not below 2^31"},
    {"HugeSizeFromTinyFile", one_entry(0x7FFFFFFFu, 1, {0xFF}), 0, errc::truncated,
     "declared size 2147483647 cannot be produced from the 1 bytes after the header"},
    {"StoredShorterThanSize", one_entry(5, 0, {1, 2}), 0, errc::truncated, "cannot be produced"},
    {"FlagBytePastEnd", one_entry(0, 1, {}), 0, errc::truncated,
     "T.HQR entry 0: flag byte at offset 18 needs 1 byte, but the archive ends at 18"},
    {"LiteralPastEnd", one_entry(3, 1, {0x07, 0x01, 0x02}), 0, errc::truncated,
     "T.HQR entry 0: literal byte at offset 21 needs 1 byte, but the archive ends at 21"},
    {"ReferencePastEnd", one_entry(3, 1, {0x01, 0x01, 0x00}), 0, errc::truncated,
     "T.HQR entry 0: back-reference at offset 20 needs 2 bytes, but the archive ends at 21 (1 "
     "left)"},
    // w = 0x0090: distance 10 with one byte of output so far.
    {"ReferenceBeforeStart", one_entry(6, 1, {0x01, 0x07, 0x90, 0x00}), 0, errc::malformed,
     "T.HQR entry 0: back-reference at offset 20 reaches 9 bytes before the start of the output"},
    {"ReferenceAtVeryStart", one_entry(6, 2, {0x00, 0x00, 0x00}), 0, errc::malformed,
     "reaches 1 bytes before the start"},
};

class HqrRejects : public testing::TestWithParam<bad_case> {};

TEST_P(HqrRejects, WithClearError) {
    const auto& c = GetParam();
    auto archive = hqr_archive::from_bytes(c.archive, "T.HQR");
    auto e = hqr_entry::read(archive, c.index);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().code, c.code);
    EXPECT_THAT(e.error().message, HasSubstr(c.message));
}

INSTANTIATE_TEST_SUITE_P(Malformed, HqrRejects, testing::ValuesIn(k_bad_cases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(HqrArchive, EveryTruncationOfAGoodArchiveFailsCleanly) {
    bytes data(3000);
    std::mt19937 rng(7);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng() % 4); // compressible
    const hqr_source_entry entries[] = {
        {data, hqr_method::lz1}, {data, hqr_method::lz2}, {data, hqr_method::stored}};
    const bytes whole = write_hqr(entries);
    // Entry i ends where slot i + 1 points (the last slot holds the file size), and every
    // byte up to there is needed: the compressed payloads end with their last token.
    auto slot = [&](std::size_t i) {
        return std::size_t{whole[4 * i]} | std::size_t{whole[4 * i + 1]} << 8 |
               std::size_t{whole[4 * i + 2]} << 16 | std::size_t{whole[4 * i + 3]} << 24;
    };
    ASSERT_EQ(slot(3), whole.size());
    for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
        // A fresh vector per prefix, so a sanitizer sees any read past it.
        auto archive = hqr_archive::from_bytes(bytes(whole.begin(), whole.begin() + cut), "T.HQR");
        for (std::size_t i = 0; i < 3; ++i) {
            auto e = hqr_entry::read(archive, static_cast<std::int32_t>(i));
            if (cut >= slot(i + 1)) {
                ASSERT_TRUE(e) << "cut " << cut << " entry " << i << ": " << e.error().message;
                ASSERT_EQ(e->data, data) << "cut " << cut << " entry " << i;
            } else {
                ASSERT_FALSE(e) << "cut " << cut << " entry " << i;
                ASSERT_EQ(e.error().code, errc::truncated)
                    << "cut " << cut << " entry " << i << ": " << e.error().message;
                ASSERT_THAT(e.error().message, HasSubstr("T.HQR entry " + std::to_string(i)));
            }
        }
    }
}

TEST(HqrArchive, OpenReadsTheFileAndNamesMissingPath) {
    // A directory of this run's own: build trees run their suites side by side.
    const char* env = std::getenv("BRICKVANE_TEST_TMP");
    const auto base =
        env && *env ? std::filesystem::path(env) : std::filesystem::temp_directory_path();
    std::filesystem::create_directories(base);
    std::string pattern = (base / "hqr-open-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path dir = pattern;
    const auto path = dir / "A.HQR";
    const bytes content = one_entry(3, 0, {4, 5, 6});
    {
        std::ofstream f(path, std::ios::binary);
        f.write(reinterpret_cast<const char*>(content.data()),
                static_cast<std::streamsize>(content.size()));
    }
    auto a = hqr_archive::open(path);
    ASSERT_TRUE(a) << a.error().message;
    EXPECT_EQ(a->size(), static_cast<std::int64_t>(content.size()));
    EXPECT_EQ(a->name(), "A.HQR");
    bytes back(content.size());
    ASSERT_TRUE(a->read_at(0, back));
    EXPECT_EQ(back, content);
    auto entry = hqr_entry::read(*a, 0);
    ASSERT_TRUE(entry) << entry.error().message;
    EXPECT_THAT(entry->data, ElementsAre(4, 5, 6));

    auto missing = hqr_archive::open(dir / "NOPE.HQR");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, errc::io);
    EXPECT_THAT(missing.error().message, HasSubstr((dir / "NOPE.HQR").string()));
    EXPECT_THAT(missing.error().message, HasSubstr("No such file or directory"));

    // Only regular files are archives: a directory would claim 2^63 - 1 bytes, and a fifo
    // would block the open until some writer came.
    std::filesystem::create_directory(dir / "DIR.HQR");
    ASSERT_EQ(::mkfifo((dir / "FIFO.HQR").c_str(), 0600), 0);
    for (const char* odd : {"DIR.HQR", "FIFO.HQR"}) {
        auto not_file = hqr_archive::open(dir / odd);
        ASSERT_FALSE(not_file) << odd;
        EXPECT_EQ(not_file.error().code, errc::io);
        EXPECT_THAT(not_file.error().message,
                    HasSubstr((dir / odd).string() + ": cannot open: it is"));
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

// Round trips through the writer: random bytes (few matches), runs (overlapping references
// of distance 1) and repeated blocks (far references near the window's edge).
bytes sample(int kind, std::size_t n, std::mt19937& rng) {
    bytes b(n);
    for (std::size_t i = 0; i < n; ++i) {
        switch (kind) {
        case 0: b[i] = static_cast<std::uint8_t>(rng()); break;
        case 1: b[i] = static_cast<std::uint8_t>((i / 37) % 3); break;
        default: b[i] = i < 4000 ? static_cast<std::uint8_t>(rng()) : b[i - 4000 + (i % 3)]; break;
        }
    }
    return b;
}

TEST(HqrArchive, WriterRoundTripsEveryMethod) {
    std::mt19937 rng(1234);
    std::vector<hqr_source_entry> entries;
    for (auto method : {hqr_method::stored, hqr_method::lz1, hqr_method::lz2})
        for (int kind = 0; kind < 3; ++kind)
            for (std::size_t n :
                 {std::size_t{1}, std::size_t{2}, std::size_t{17}, std::size_t{9000}})
                entries.push_back({sample(kind, n, rng), method});
    entries.push_back({{}, hqr_method::stored});
    auto archive = hqr_archive::from_bytes(write_hqr(entries), "RT.HQR");
    for (std::size_t i = 0; i < entries.size(); ++i) {
        auto e = hqr_entry::read(archive, static_cast<std::int32_t>(i));
        ASSERT_TRUE(e) << e.error().message;
        EXPECT_EQ(e->data, entries[i].data) << "entry " << i;
        EXPECT_EQ(e->size, static_cast<std::int32_t>(entries[i].data.size()));
    }
}

TEST(HqrArchive, CompressorUsesOverlappingAndLongReferences) {
    const bytes runs(1000, 0x55);
    const auto packed1 = lz_compress(runs, hqr_method::lz1);
    const auto packed2 = lz_compress(runs, hqr_method::lz2);
    // 1000 bytes of one value: one literal, then references of 17 (18) bytes, 3 bytes a
    // group-share each; far fewer bytes than a literal stream.
    EXPECT_LT(packed1.size(), 140u);
    EXPECT_LT(packed2.size(), 130u);
    // The second token refers one byte back while copying 17: an overlapping reference.
    ASSERT_GE(packed1.size(), 4u);
    EXPECT_EQ(packed1[0] & 0x03, 0x01);
    EXPECT_EQ(packed1[2], 0x0F); // length 17 - 2, distance 1 - 1
    EXPECT_EQ(packed1[3], 0x00);
}

TEST(HqrArchive, EmptyCompressedEntryDecodesOneLiteral) {
    const hqr_source_entry e[] = {{{}, hqr_method::lz2}};
    auto archive = hqr_archive::from_bytes(write_hqr(e), "E.HQR");
    auto entry = hqr_entry::read(archive, 0);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->size, 0);
    EXPECT_THAT(entry->data, ElementsAre(0));
}

} // namespace
} // namespace bv
