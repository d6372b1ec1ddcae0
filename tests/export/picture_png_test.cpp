// The RGBA picture writer: pictures of any size and either row order read back (libpng) as
// their pixels from the top row down, band by band as in one piece, and the same bytes on
// one thread as on many; and the web's smaller file, a palette image when the colours allow.
#include "export/picture_png.hpp"

#include "export/parallel_parts.hpp"
#include "export/png_stream.hpp"

#include "export_readers.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

using namespace bv;
using testing::HasSubstr;

// Noise with large even areas, as a rendered picture has: each pixel a different value in
// one half, the other half one transparent colour.
rgba_picture noise_picture(int width, int height, bool bottom_up, unsigned seed) {
    rgba_picture p;
    p.width = width;
    p.height = height;
    p.bottom_up = bottom_up;
    p.pixels.resize(std::size_t(width) * std::size_t(height) * 4);
    std::mt19937 rng(seed);
    for (std::size_t i = 0; i < p.pixels.size(); i += 4) {
        const bool even = (i / 4) % std::size_t(width) < std::size_t(width) / 2;
        for (std::size_t k = 0; k < 4; ++k)
            p.pixels[i + k] = even ? std::uint8_t(k == 3 ? 0 : 40) : std::uint8_t(rng());
    }
    return p;
}

// The picture's pixels from its top row down, as a reader gives them.
std::vector<std::uint8_t> top_down(const rgba_picture& p) {
    std::vector<std::uint8_t> out;
    for (int y = 0; y < p.height; ++y) {
        const std::uint8_t* row = p.at(0, y);
        out.insert(out.end(), row, row + std::size_t(p.width) * 4);
    }
    return out;
}

std::string as_string(const std::vector<std::uint8_t>& b) {
    return std::string(b.begin(), b.end());
}

TEST(PicturePng, ReadsBackAsItsPixelsFromTheTopEitherWayItsRowsLie) {
    struct size_case {
        int width, height;
    };
    // One pixel; an odd width; a height past one stripe of the image data and not a multiple
    // of it; a row wider than the atlas's.
    const size_case sizes[] = {{1, 1}, {3, 2}, {100, 70}, {2049, 130}};
    for (const size_case& c : sizes)
        for (const bool bottom_up : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << c.width << "x" << c.height << (bottom_up ? " bottom-up" : " top-down"));
            const rgba_picture p = noise_picture(c.width, c.height, bottom_up, 5);
            auto png = picture_png(p);
            ASSERT_TRUE(png) << png.error().message;
            const std::string file = as_string(*png);
            EXPECT_EQ(std::uint8_t(file[25]), 6) << "colour type RGBA";
            const auto back = test::decode_png(file);
            ASSERT_EQ(back.width, c.width);
            ASSERT_EQ(back.height, c.height);
            EXPECT_TRUE(back.pixels == top_down(p));
        }
}

TEST(PicturePng, BandsFromTheirSourceGiveTheBytesOfTheWholePicture) {
    const rgba_picture whole = noise_picture(300, 200, true, 9);
    auto one_piece = picture_png(whole);
    ASSERT_TRUE(one_piece);
    for (const int band : {1, 64, 100, 128, 500}) {
        SCOPED_TRACE(testing::Message() << "bands of " << band << " rows");
        std::vector<std::pair<int, int>> asked;
        std::vector<std::uint8_t> rows;
        auto banded = picture_png(whole.width, whole.height, band,
                                  [&](int first, int count) -> result<picture_rows> {
                                      asked.emplace_back(first, count);
                                      rows.clear(); // bottom-up, as GL reads a band back
                                      for (int y = first + count - 1; y >= first; --y) {
                                          const std::uint8_t* r = whole.at(0, y);
                                          rows.insert(rows.end(), r, r + whole.width * 4);
                                      }
                                      return picture_rows{rows.data(), true};
                                  });
        ASSERT_TRUE(banded) << banded.error().message;
        EXPECT_TRUE(*banded == *one_piece);
        // Whole stripes of 64 rows, from the top, each row once.
        int next = 0;
        for (const auto& [first, count] : asked) {
            EXPECT_EQ(first, next);
            EXPECT_TRUE(count % 64 == 0 || first + count == whole.height) << count;
            next = first + count;
        }
        EXPECT_EQ(next, whole.height);
    }
}

TEST(PicturePng, SameBytesOnOneThreadAsOnMany) {
    const unsigned limit = export_thread_limit().load();
    const rgba_picture p = noise_picture(1000, 700, false, 3);
    export_thread_limit() = 0;
    auto many = picture_png(p);
    export_thread_limit() = 1;
    auto one = picture_png(p);
    export_thread_limit() = limit;
    ASSERT_TRUE(many && one);
    EXPECT_TRUE(*one == *many);
}

TEST(StripeBytes, TheFirstResultTwoAttemptsAgreeOnIsKept) {
    // Each attempt's result in turn, 0 for a failed one; then the bytes kept (0: none, the
    // call fails) and how many attempts it took.
    struct case_ {
        std::vector<int> results;
        int kept;
        int attempts;
    };
    const case_ cases[] = {
        {{7, 7}, 7, 2},             // the usual case: two alike at once
        {{7, 8, 7}, 7, 3},          // a slip in the second attempt is outvoted
        {{8, 7, 7}, 7, 3},          // and in the first
        {{8, 7, 9, 7}, 7, 4},       // whichever pair comes first
        {{1, 2, 3, 4, 5, 6}, 1, 5}, // no two alike in five: the first is kept
        {{7, 0}, 0, 2},             // an attempt that fails fails the stripe
        {{0}, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.results));
        int calls = 0;
        std::vector<std::uint8_t> room;
        const auto attempt = [&]() -> std::optional<std::span<const std::uint8_t>> {
            const int r = c.results.at(std::size_t(calls++));
            if (r == 0) return std::nullopt;
            room.assign(std::size_t(r), std::uint8_t(r)); // overwritten by the next attempt
            return std::span<const std::uint8_t>(room);
        };
        std::vector<std::uint8_t> out;
        EXPECT_EQ(agreed_bytes(out, attempt), c.kept != 0);
        EXPECT_EQ(calls, c.attempts);
        if (c.kept != 0) {
            EXPECT_EQ(out, std::vector<std::uint8_t>(std::size_t(c.kept), std::uint8_t(c.kept)));
        }
    }
}

TEST(PicturePng, RefusesWhatItCannotWriteAndPassesOnItsSourcesError) {
    rgba_picture empty;
    auto none = picture_png(empty);
    ASSERT_FALSE(none);
    EXPECT_THAT(none.error().message, HasSubstr("0x0 pixels cannot be written"));

    rgba_picture short_of_bytes = noise_picture(10, 10, false, 1);
    short_of_bytes.pixels.resize(399);
    auto short_one = picture_png(short_of_bytes);
    ASSERT_FALSE(short_one);
    EXPECT_THAT(short_one.error().message, HasSubstr("fewer than its 10x10 pixels need"));

    auto huge = picture_png(max_picture_side + 1, 1, 1, [](int, int) -> result<picture_rows> {
        ADD_FAILURE() << "no row of a picture too wide is asked for";
        return picture_rows{};
    });
    ASSERT_FALSE(huge);
    EXPECT_THAT(huge.error().message, HasSubstr("cannot be written"));

    auto failing = picture_png(8, 200, 64, [](int first, int) -> result<picture_rows> {
        if (first > 0) return make_error(errc::io, 0, "the band could not be drawn");
        static const std::vector<std::uint8_t> band(8 * 64 * 4, 7);
        return picture_rows{band.data(), false};
    });
    ASSERT_FALSE(failing);
    EXPECT_EQ(failing.error().message, "the band could not be drawn");
}

// A picture of `colours` distinct values, opaque and translucent ones mixed, in stripes that
// repeat, as a thumbnail's sprites do.
rgba_picture few_colour_picture(int width, int height, int colours, bool bottom_up) {
    rgba_picture p;
    p.width = width;
    p.height = height;
    p.bottom_up = bottom_up;
    p.pixels.resize(std::size_t(width) * std::size_t(height) * 4);
    for (std::size_t i = 0; i < p.pixels.size(); i += 4) {
        const int c = int((i / 4 + i / 4 / std::size_t(width) * 7) % std::size_t(colours));
        p.pixels[i] = std::uint8_t(c);
        p.pixels[i + 1] = std::uint8_t(c * 3);
        p.pixels[i + 2] = std::uint8_t(255 - c);
        p.pixels[i + 3] = c % 5 == 0   ? std::uint8_t(0)
                          : c % 5 == 1 ? std::uint8_t(128)
                                       : std::uint8_t(255);
    }
    return p;
}

TEST(SmallPicturePng, KeepsEveryPixelAsAPaletteUpTo256ColoursElseWritesRgba) {
    struct colour_case {
        int colours;
        int colour_type; // in the file's header
    };
    // One colour; the full palette; one past it, which falls back to the RGBA writer.
    const colour_case cases[] = {{1, 3}, {37, 3}, {256, 3}, {257, 6}};
    for (const colour_case& c : cases)
        for (const bool bottom_up : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << c.colours << " colours" << (bottom_up ? " bottom-up" : " top-down"));
            const rgba_picture p = few_colour_picture(67, 70, c.colours, bottom_up);
            auto png = small_picture_png(p);
            ASSERT_TRUE(png) << png.error().message;
            const std::string file = as_string(*png);
            EXPECT_EQ(std::uint8_t(file[25]), c.colour_type);
            const auto back = test::decode_png(file);
            ASSERT_EQ(back.width, p.width);
            ASSERT_EQ(back.height, p.height);
            EXPECT_TRUE(back.pixels == top_down(p));
            if (c.colour_type == 6) {
                auto rgba = picture_png(p);
                ASSERT_TRUE(rgba);
                EXPECT_TRUE(*png == *rgba);
            }
        }
}

TEST(SmallPicturePng, RefusesWhatThePictureWriterRefuses) {
    rgba_picture empty;
    auto none = small_picture_png(empty);
    ASSERT_FALSE(none);
    EXPECT_THAT(none.error().message, HasSubstr("0x0 pixels cannot be written"));
    rgba_picture short_of_bytes = few_colour_picture(10, 10, 3, false);
    short_of_bytes.pixels.resize(399);
    auto short_one = small_picture_png(short_of_bytes);
    ASSERT_FALSE(short_one);
    EXPECT_THAT(short_one.error().message, HasSubstr("fewer than its 10x10 pixels need"));
}

TEST(PictureFileName, NamesTheViewAfterTheExportBaseName) {
    EXPECT_EQ(picture_file_name("Warm steps", picture_view::map), "Warm steps-map.png");
    EXPECT_EQ(picture_file_name("a/b\nc", picture_view::viewer), "a_b_c-view.png");
    EXPECT_EQ(picture_file_name("", picture_view::map), "unnamed-map.png");
}

} // namespace
