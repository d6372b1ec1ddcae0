#include "export/tga_writer.hpp"
#include "tests/export/tga_files.hpp"

#include "scratch_dir.hpp"
#include "write_limit.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <numeric>
#include <vector>

#include <sys/stat.h>

namespace {

using bv::test::read_bytes;
using testing::ElementsAre;
using testing::ElementsAreArray;

class TgaWriter : public bv::test::ScratchTest {};

// i * 7 alone would repeat every 256 bytes. Adding i / 251 shifts the pattern, so p[0] is 0 but
// p[256] is 1, and a chunk written twice or in the wrong place does not match.
std::vector<std::uint8_t> counting_pixels(std::size_t n) {
    std::vector<std::uint8_t> p(n);
    for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return p;
}

TEST_F(TgaWriter, AtlasSizedImage) {
    const int side = 2048;
    auto pixels = counting_pixels(std::size_t(side) * side * 4);
    // The exchange of bytes must happen in the writer's own memory; this copy shows whether the
    // caller's pixels were touched.
    const auto before = pixels;
    const auto path = dir / "atlas.tga";
    ASSERT_EQ(bv::write_tga(path.c_str(), side, side, 32, pixels.data()), 5);

    const auto file = read_bytes(path);
    // 18 header bytes and 2048 * 2048 * 4 = 16777216 pixel bytes.
    ASSERT_EQ(file.size(), 16777234u);
    // Bytes 12 to 15 are width and height, low byte first: 0x00, 0x08 is 8 * 256 = 2048. The 0x20
    // after them is the 32 bits of a pixel.
    EXPECT_THAT(std::vector<std::uint8_t>(file.begin(), file.begin() + 18),
                ElementsAre(0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                            0x00, 0x08, 0x00, 0x08, 0x20, 0x00));
    EXPECT_EQ(pixels, before) << "the caller's buffer changed";
    // every pixel, across all the chunks the writer converts in, is B G R A
    std::size_t wrong = 0;
    // Mismatches are counted, not asserted one by one, since a single fault could otherwise print
    // a message for each of four million pixels.
    for (std::size_t i = 0; i < pixels.size(); i += 4)
        wrong += file[18 + i] != pixels[i + 2] || file[19 + i] != pixels[i + 1] ||
                 file[20 + i] != pixels[i] || file[21 + i] != pixels[i + 3];
    EXPECT_EQ(wrong, 0u);

    const auto again = dir / "again.tga";
    ASSERT_EQ(bv::write_tga(again.c_str(), side, side, 32, pixels.data()), 5);
    EXPECT_EQ(read_bytes(again), file);
    EXPECT_EQ(pixels, before);
}

TEST_F(TgaWriter, GoldenTwoByTwoRgba) {
    // rows in buffer order: the first row becomes the bottom row, so it is written first
    const std::vector<std::uint8_t> pixels = {10, 20, 30, 255, 1,   2,   3,  4,
                                              5,  6,  7,  8,   200, 100, 50, 0};
    const auto path = dir / "small.tga";
    ASSERT_EQ(bv::write_tga(path.c_str(), 2, 2, 32, pixels.data()), 5);
    // The first pixel 10, 20, 30, 255 is stored as 30, 20, 10, 255: the outer colour bytes change
    // places and the fourth byte stays.
    EXPECT_THAT(read_bytes(path),
                ElementsAre(0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 32, 0, //
                            30, 20, 10, 255, 3, 2, 1, 4, 7, 6, 5, 8, 50, 100, 200, 0));
    // The in-memory form has to agree with the file in header and pixels alike.
    auto in_memory = bv::tga_file_bytes(2, 2, 32, pixels);
    ASSERT_TRUE(in_memory);
    EXPECT_EQ(*in_memory, read_bytes(path));
}

struct depth_case {
    const char* name;
    int bits;
    std::uint8_t type;
    bool exchanged; // first and third byte of each pixel swapped
};

// The suite name becomes "Bits/TgaDepths", so these tests rely on scratch_dir replacing slashes in
// the directory name.
class TgaDepths : public bv::test::ScratchTest, public testing::WithParamInterface<depth_case> {};

TEST_P(TgaDepths, TypeAndPixelOrder) {
    const auto& c = GetParam();
    const int w = 300, h = 5; // odd sizes: no row or chunk alignment to hide behind
    // Whole bytes a pixel: 1 for 8 bits, up to 6 for 48.
    const std::size_t bpp = std::size_t(c.bits / 8);
    const auto pixels = counting_pixels(std::size_t(w) * h * bpp);
    const auto path = dir / "img.tga";
    ASSERT_EQ(bv::write_tga(path.c_str(), w, h, c.bits, pixels.data()), 5);

    const auto file = read_bytes(path);
    ASSERT_EQ(file.size(), 18 + pixels.size());
    EXPECT_EQ(file[2], c.type);
    // Low byte first: 300 is stored as 44 and 1, and 44 + 1 * 256 = 300.
    EXPECT_EQ(file[12] | file[13] << 8, w);
    EXPECT_EQ(file[14] | file[15] << 8, h);
    EXPECT_EQ(file[16], c.bits);
    std::vector<std::uint8_t> want = pixels;
    // Needs at least three bytes a pixel, which holds for the rows marked as exchanged. At 48 bits
    // only bytes 0 and 2 of the six change places; bytes 3 to 5 stay.
    if (c.exchanged)
        for (std::size_t i = 0; i < want.size(); i += bpp) std::swap(want[i], want[i + 2]);
    EXPECT_TRUE(std::equal(want.begin(), want.end(), file.begin() + 18));
}

INSTANTIATE_TEST_SUITE_P(Bits, TgaDepths,
                         testing::Values(depth_case{"Grey8", 8, 3, false},
                                         depth_case{"Sixteen", 16, 3, false},
                                         depth_case{"Rgb24", 24, 2, true},
                                         depth_case{"Rgba32", 32, 2, true},
                                         depth_case{"Wide48", 48, 3, true}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(TgaWriter, LargeRgbImageAcrossChunks) {
    // 3 bytes a pixel do not divide the writer's chunk size; pixels must not straddle wrongly
    const int w = 1000, h = 700;
    const auto pixels = counting_pixels(std::size_t(w) * h * 3);
    const auto path = dir / "rgb.tga";
    ASSERT_TRUE(bv::save_tga(path, w, h, 24, pixels));
    const auto file = read_bytes(path);
    ASSERT_EQ(file.size(), 18 + pixels.size());
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < pixels.size(); i += 3)
        wrong += file[18 + i] != pixels[i + 2] || file[19 + i] != pixels[i + 1] ||
                 file[20 + i] != pixels[i];
    EXPECT_EQ(wrong, 0u);
}

TEST_F(TgaWriter, MissingDirectoryGivesZeroAndNoFile) {
    const std::vector<std::uint8_t> pixels(4 * 4 * 4, 9);
    const auto path = dir / "no such dir" / "x.tga";
    EXPECT_EQ(bv::write_tga(path.c_str(), 4, 4, 32, pixels.data()), 0);
    // The writer must not create missing parent directories on its own.
    EXPECT_FALSE(std::filesystem::exists(path.parent_path()));
    EXPECT_TRUE(bv::test::files_in(dir).empty());

    auto r = bv::save_tga(path, 4, 4, 32, pixels);
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().message, testing::HasSubstr(path.string()));
    EXPECT_THAT(r.error().message, testing::HasSubstr("No such file or directory"));
}

TEST_F(TgaWriter, FailedWriteGivesZeroAndLeavesThePathAsItWas) {
    const auto path = dir / "x.tga";
    bv::test::write_file(path, "an earlier file");
    // 512 * 512 * 4 is 1 MiB, far past the limit of 4096 bytes set below, so the write cannot
    // complete.
    const std::vector<std::uint8_t> big(std::size_t(512) * 512 * 4, 1);
    {
        // The scope lifts the limit again before the directory is inspected.
        bv::test::file_size_limit limit(4096);
        EXPECT_EQ(bv::write_tga(path.c_str(), 512, 512, 32, big.data()), 0);
        auto r = bv::save_tga(path, 512, 512, 32, big);
        ASSERT_FALSE(r);
        EXPECT_THAT(r.error().message, testing::HasSubstr(path.string()));
        EXPECT_THAT(r.error().message, testing::HasSubstr("File too large"));
    }
    EXPECT_EQ(bv::test::read_file(path), "an earlier file");
    EXPECT_THAT(bv::test::files_in(dir), ElementsAre("x.tga")) << "no temporary is left";
}

// What is at the path before the write: a link is replaced by the new file (its target is
// never written), a directory, fifo or device is never replaced.
TEST_F(TgaWriter, WhatIsAtThePath) {
    namespace fs = std::filesystem;
    const std::vector<std::uint8_t> pixels(2 * 2 * 4, 7);
    const auto victim = dir / "victim";
    struct row {
        const char* what;
        // A plain function pointer: lambdas without captures convert to it, which is why both
        // paths are passed in.
        void (*plant)(const fs::path& at, const fs::path& victim);
        int result;
    };
    // The link rows expect 5 because the link itself gives way. Writing through the one to
    // /dev/full would fail for lack of space, and the dangling one points into a directory that
    // does not exist. Opening a fifo for writing blocks while nobody reads it, so the last row
    // also needs the writer to refuse without waiting.
    const row rows[] = {
        {"link to a file", [](auto& at, auto& v) { fs::create_symlink(v, at); }, 5},
        {"link to /dev/full", [](auto& at, auto&) { fs::create_symlink("/dev/full", at); }, 5},
        {"dangling link", [](auto& at, auto&) { fs::create_symlink("nowhere/x", at); }, 5},
        {"directory", [](auto& at, auto&) { fs::create_directory(at); }, 0},
        {"fifo", [](auto& at, auto&) { ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); }, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        const auto at = dir / "out" / "x.tga";
        fs::create_directories(at.parent_path());
        bv::test::write_file(victim, "not to be written");
        r.plant(at, victim);
        // symlink_status looks at the link and not at its target; the type is kept to show that a
        // refused path is unchanged.
        const auto kind = fs::symlink_status(at).type();
        EXPECT_EQ(bv::write_tga(at.c_str(), 2, 2, 32, pixels.data()), r.result);
        if (r.result == 5) {
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(at)));
            EXPECT_EQ(read_bytes(at).size(), 18u + pixels.size());
        } else {
            EXPECT_EQ(fs::symlink_status(at).type(), kind);
        }
        EXPECT_EQ(bv::test::read_file(victim), "not to be written");
        EXPECT_EQ(bv::test::files_in(at.parent_path()), std::vector<std::string>{"x.tga"});
        // Frees the name for the next row. remove_all deletes links without following them, so the
        // victim file stays.
        fs::remove_all(at.parent_path());
    }
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
}

TEST_F(TgaWriter, RefusesSizesTheFormatCannotHold) {
    // Sixteen bytes suit a 4 x 4 image at 8 bits, so in the nullptr call only the pointer is at
    // fault. The 70000 x 1 call would need far more, so it must be refused before any pixel is
    // read.
    const std::vector<std::uint8_t> pixels(16, 0);
    const auto path = dir / "bad.tga";
    // Width and height have two bytes each in the header, so 65535 is the largest; the depth has
    // one byte, so 256 does not fit either.
    EXPECT_EQ(bv::write_tga(path.c_str(), 70000, 1, 8, pixels.data()), 0);
    EXPECT_EQ(bv::write_tga(path.c_str(), -1, 4, 8, pixels.data()), 0);
    EXPECT_EQ(bv::write_tga(path.c_str(), 4, 4, 0, pixels.data()), 0);
    EXPECT_EQ(bv::write_tga(path.c_str(), 4, 4, 256, pixels.data()), 0);
    EXPECT_EQ(bv::write_tga(path.c_str(), 4, 4, 8, nullptr), 0);
    EXPECT_FALSE(bv::save_tga(path, 4, 4, 32, pixels)) << "16 bytes hold 4 pixels, not 16";
    EXPECT_TRUE(bv::test::files_in(dir).empty());
}

} // namespace
