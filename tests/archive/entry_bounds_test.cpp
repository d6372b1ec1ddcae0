// What an entry may cost: each kind's declared size is bounded, a huge or sparse archive is
// read only where its entries lie, and a file that changes under an open archive gives an
// error naming it.
#include "archive/entry_limits.hpp"
#include "archive/hqr_archive.hpp"
#include "archive/hqr_writer.hpp"
#include "one_entry.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

namespace bv {
namespace {

using bytes = std::vector<std::uint8_t>;
using test::one_entry;
using testing::HasSubstr;

// The LZ bomb's group: a literal, then seven back-references of length 255 under method 239
// ((15 + 239 + 1) & 0xFF), distance 1: 1786 output bytes from 16 input bytes.
bytes bomb_stream(std::size_t groups) {
    const bytes group{0x01, 0x41, 0x0f, 0x00, 0x0f, 0x00, 0x0f, 0x00,
                      0x0f, 0x00, 0x0f, 0x00, 0x0f, 0x00, 0x0f, 0x00};
    bytes out;
    out.reserve(groups * group.size());
    for (std::size_t i = 0; i < groups; ++i) out.insert(out.end(), group.begin(), group.end());
    return out;
}

struct bound_case {
    const char* name;
    const entry_limit* limit;
    std::uint32_t size; // declared
    std::uint16_t method;
    bytes payload;
    bool accepted;
    std::size_t data_size; // when accepted
};

void PrintTo(const bound_case& c, std::ostream* os) { *os << c.name; }

std::vector<bound_case> bound_cases() {
    const auto& grid = grid_entry_limit;
    const auto& library = layout_library_entry_limit;
    const auto& brick = brick_entry_limit;
    const auto& palette = palette_entry_limit;
    auto stored = [](std::size_t n) { return bytes(n, 7); };
    auto at = [](const entry_limit& l) { return static_cast<std::uint32_t>(l.max_size); };
    return {
        {"GridAtLimit", &grid, at(grid), 0, stored(at(grid)), true, at(grid)},
        {"GridPastLimit", &grid, at(grid) + 1, 0, stored(at(grid) + 1), false, 0},
        {"LibraryAtLimit", &library, at(library), 0, stored(at(library)), true, at(library)},
        {"LibraryPastLimit", &library, at(library) + 1, 0, stored(at(library) + 1), false, 0},
        {"BrickAtLimit", &brick, at(brick), 0, stored(at(brick)), true, at(brick)},
        {"BrickPastLimit", &brick, at(brick) + 1, 0, stored(at(brick) + 1), false, 0},
        // Bytes past what a reader of the kind can use (a grid's tail) are still accepted.
        {"GridWithATail", &grid, 70000, 0, stored(70000), true, 70000},
        // The bomb's declared size is refused before anything is decoded.
        {"GridBomb", &grid, 0x7FFFFFFF, 239, bomb_stream(20000), false, 0},
        {"BrickBomb", &brick, 0x7FFFFFFF, 239, bomb_stream(20000), false, 0},
        {"CompressedBrickPastLimit", &brick, at(brick) + 1, 1, bomb_stream(4), false, 0},
        // A palette entry may be longer; only its first 768 bytes are decoded.
        {"PaletteLongerStored", &palette, 800, 0, stored(800), true, 768},
        // The literal and three references make 766 bytes; the fourth ends the decoding.
        {"PaletteBombDecodesItsStart", &palette, 1000000, 239, bomb_stream(1000), true, 1021},
        {"PaletteShortStaysShort", &palette, 700, 0, stored(700), true, 700},
    };
}

class EntryBounds : public testing::TestWithParam<bound_case> {};

TEST_P(EntryBounds, DeclaredSizeAgainstTheKindsLimit) {
    const auto& c = GetParam();
    const auto archive = hqr_archive::from_bytes(one_entry(c.size, c.method, c.payload), "K.HQR");
    auto e = hqr_entry::read(archive, 0, *c.limit);
    if (!c.accepted) {
        ASSERT_FALSE(e);
        EXPECT_EQ(e.error().code, errc::limit);
        EXPECT_EQ(e.error().message, "K.HQR entry 0: declared size " + std::to_string(c.size) +
                                         " is larger than " + c.limit->kind + " can be (" +
                                         std::to_string(c.limit->max_size) + " bytes)");
        return;
    }
    ASSERT_TRUE(e) << e.error().message;
    EXPECT_EQ(e->size, static_cast<std::int32_t>(c.size));
    EXPECT_EQ(e->data.size(), c.data_size);
    // Read without a kind, the same entry gives the same first bytes.
    auto whole = hqr_entry::read(archive, 0);
    ASSERT_TRUE(whole) << whole.error().message;
    ASSERT_GE(whole->data.size(), e->data.size());
    EXPECT_TRUE(std::equal(e->data.begin(), e->data.end(), whole->data.begin()));
}

INSTANTIATE_TEST_SUITE_P(Kinds, EntryBounds, testing::ValuesIn(bound_cases()),
                         [](const auto& i) { return std::string(i.param.name); });

// ---- archives on disk

class ArchiveFile : public testing::Test {
protected:
    void SetUp() override {
        const char* env = std::getenv("BRICKVANE_TEST_TMP");
        const auto base =
            env && *env ? std::filesystem::path(env) : std::filesystem::temp_directory_path();
        std::filesystem::create_directories(base);
        std::string pattern = (base / "entry-bounds-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::filesystem::path write(const char* name, const bytes& content) {
        const auto path = dir_ / name;
        std::ofstream f(path, std::ios::binary);
        f.write(reinterpret_cast<const char*>(content.data()),
                static_cast<std::streamsize>(content.size()));
        return path;
    }
    std::filesystem::path dir_;
};

long peak_rss_kib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// Three stored entries at the start of the file, a fourth slot pointing into the hole of a
// file made 2^31 - 1 bytes long: a sparse archive as large as an archive can be.
TEST_F(ArchiveFile, SparseArchiveCostsOnlyTheEntriesRead) {
    bytes head;
    const bytes a{1, 2, 3}, b(3000, 9), c{5};
    const std::uint32_t hole = 0x7FFF0000;
    std::uint32_t at = 16;
    auto slot = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) head.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    for (const bytes* e : {&a, &b, &c}) {
        slot(at);
        at += 10 + static_cast<std::uint32_t>(e->size());
    }
    slot(hole);
    for (const bytes* e : {&a, &b, &c}) {
        const auto n = static_cast<std::uint32_t>(e->size());
        slot(n);
        slot(n);
        head.push_back(0);
        head.push_back(0);
        head.insert(head.end(), e->begin(), e->end());
    }
    const auto path = write("SPARSE.HQR", head);
    ASSERT_EQ(::truncate(path.c_str(), 0x7FFFFFFF), 0);

    const long rss_before = peak_rss_kib();
    auto archive = hqr_archive::open(path);
    ASSERT_TRUE(archive) << archive.error().message;
    EXPECT_EQ(archive->size(), 0x7FFFFFFF);
    for (int round = 0; round < 3; ++round) {
        auto e1 = hqr_entry::read(*archive, 1, brick_entry_limit);
        ASSERT_TRUE(e1) << e1.error().message;
        EXPECT_EQ(e1->data, b);
        auto e2 = hqr_entry::read(*archive, 2);
        ASSERT_TRUE(e2) << e2.error().message;
        EXPECT_EQ(e2->data, c);
        // The hole reads as zeros: an empty stored entry.
        auto in_hole = hqr_entry::read(*archive, 3);
        ASSERT_TRUE(in_hole) << in_hole.error().message;
        EXPECT_TRUE(in_hole->data.empty());
    }
    // Opening reads the offset table; each read its header and payload (a few KiB each).
    EXPECT_LT(archive->bytes_read(), std::uint64_t{64} << 10);
    EXPECT_LT(peak_rss_kib() - rss_before, 32 * 1024) << "KiB of peak memory for the reads";
}

// Two stored entries: a small one, then one of 20000 bytes.
bytes two_entries(const bytes& small, const bytes& big) {
    bytes file;
    auto slot = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) file.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    slot(12);
    slot(12 + 10 + static_cast<std::uint32_t>(small.size()));
    slot(12 + 20 + static_cast<std::uint32_t>(small.size() + big.size()));
    for (const bytes* e : {&small, &big}) {
        const auto n = static_cast<std::uint32_t>(e->size());
        slot(n);
        slot(n);
        file.push_back(0);
        file.push_back(0);
        file.insert(file.end(), e->begin(), e->end());
    }
    return file;
}

// An archive read by entry (here one made 80 MiB long, past what is held in memory) whose
// file shrinks or is replaced after it was opened.
TEST_F(ArchiveFile, FileThatShrinksAfterOpenGivesAnErrorNamingIt) {
    const bytes small{4, 5}, big(20000, 3);
    const auto path = write("SHRINK.HQR", two_entries(small, big));
    constexpr std::int64_t length = std::int64_t{80} << 20;
    ASSERT_EQ(::truncate(path.c_str(), length), 0);
    auto archive = hqr_archive::open(path);
    ASSERT_TRUE(archive) << archive.error().message;
    ASSERT_TRUE(hqr_entry::read(*archive, 1));
    EXPECT_LT(archive->bytes_read(), std::uint64_t{1} << 20) << "read by entry, not whole";

    ASSERT_EQ(::truncate(path.c_str(), 5000), 0);
    auto gone = hqr_entry::read(*archive, 1);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().code, errc::io);
    EXPECT_THAT(gone.error().message,
                HasSubstr("SHRINK.HQR entry 1: " + path.string() + ": cannot read at offset "));
    EXPECT_THAT(gone.error().message,
                HasSubstr("the file is shorter than the " + std::to_string(length) +
                          " bytes it held when it was opened"));
    // What is still there still reads.
    auto kept = hqr_entry::read(*archive, 0);
    ASSERT_TRUE(kept) << kept.error().message;
    EXPECT_EQ(kept->data, small);

    // Replaced by another file under the same name: the open archive keeps reading the file
    // it opened.
    std::filesystem::remove(path);
    write("SHRINK.HQR", bytes(8, 0));
    auto after_replace = hqr_entry::read(*archive, 0);
    ASSERT_TRUE(after_replace) << after_replace.error().message;
    EXPECT_EQ(after_replace->data, small);
}

// An archive of ordinary size is read whole when opened: what happens to the file later
// changes nothing it reads.
TEST_F(ArchiveFile, ArchiveHeldInMemoryIgnoresLaterChangesToItsFile) {
    const bytes small{4, 5}, big(20000, 3);
    const auto path = write("WHOLE.HQR", two_entries(small, big));
    auto archive = hqr_archive::open(path);
    ASSERT_TRUE(archive) << archive.error().message;
    ASSERT_EQ(::truncate(path.c_str(), 100), 0);
    auto e = hqr_entry::read(*archive, 1);
    ASSERT_TRUE(e) << e.error().message;
    EXPECT_EQ(e->data, big);
}

// Read by entry, the decoder fetches its input in windows (the header with 4 KiB, then 256 KiB
// at a time): long streams cross several of them. Whatever the prefix of the archive, every
// entry must give what the same bytes held in memory give, data or error, offset and message.
TEST_F(ArchiveFile, ReadByEntryGivesWhatTheWholeArchiveGives) {
    std::mt19937 rng(11);
    bytes runs(700000), noise(300000), plain(70000);
    for (std::size_t i = 0; i < runs.size(); ++i)
        runs[i] = static_cast<std::uint8_t>((i / 300) % 5);
    for (auto& b : noise) b = static_cast<std::uint8_t>(rng() % 7);
    for (auto& b : plain) b = static_cast<std::uint8_t>(rng());
    const hqr_source_entry entries[] = {{runs, hqr_method::lz1},
                                        {noise, hqr_method::lz2},
                                        {plain, hqr_method::stored},
                                        {{1, 2, 3}, hqr_method::lz1}};
    const bytes whole = write_hqr(entries);
    std::vector<std::size_t> cuts{whole.size(), 0, 3, 17, 30};
    for (int k = 1; k < 24; ++k)
        cuts.push_back(whole.size() * std::size_t(k) / 24 + std::size_t(k));
    for (const std::size_t cut : cuts) {
        SCOPED_TRACE("cut " + std::to_string(cut));
        const bytes prefix(whole.begin(), whole.begin() + long(std::min(cut, whole.size())));
        const auto memory = hqr_archive::from_bytes(prefix, "T.HQR");
        auto file = hqr_archive::open(write("T.HQR", prefix), hqr_archive::reading::by_entry);
        ASSERT_TRUE(file) << file.error().message;
        for (std::int32_t i = 0; i < 5; ++i) {
            SCOPED_TRACE("entry " + std::to_string(i));
            auto want = hqr_entry::read(memory, i);
            auto got = hqr_entry::read(*file, i);
            ASSERT_EQ(got.has_value(), want.has_value());
            if (want) {
                EXPECT_EQ(got->size, want->size);
                EXPECT_TRUE(got->data == want->data);
            } else {
                EXPECT_EQ(got.error().code, want.error().code);
                EXPECT_EQ(got.error().offset, want.error().offset);
                EXPECT_EQ(got.error().message, want.error().message);
            }
        }
        if (cut == whole.size()) {
            auto e = hqr_entry::read(*file, 0);
            ASSERT_TRUE(e);
            EXPECT_TRUE(e->data == runs);
        }
    }
}

} // namespace
} // namespace bv
