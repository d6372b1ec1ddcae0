#include "export/fixed_format.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <locale.h>
#include <random>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define BV_LEAK_CHECKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BV_LEAK_CHECKS 1
#endif
#endif
#ifdef BV_LEAK_CHECKS
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// glibc keeps the search path it builds for a LOCPATH locale; that is not this code's leak.
locale_t load_locale_from(const std::filesystem::path& dir, const char* name) {
    setenv("LOCPATH", dir.c_str(), 1);
#ifdef BV_LEAK_CHECKS
    __lsan_disable();
#endif
    const locale_t loc = newlocale(LC_ALL_MASK, name, locale_t{});
#ifdef BV_LEAK_CHECKS
    __lsan_enable();
#endif
    unsetenv("LOCPATH");
    return loc;
}

// The reference: the C library's own "%f" under the "C" locale.
std::string printf_f(double x) {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t{});
    const locale_t old = uselocale(c);
    char buf[400];
    std::snprintf(buf, sizeof buf, "%f", x);
    uselocale(old);
    return buf;
}

std::string fixed6(double x) {
    char buf[bv::fixed6_max_chars];
    return std::string(buf, bv::format_fixed6(buf, x));
}

// Compares every value and reports the first few mismatches with the exact bits.
void expect_same_as_printf(const std::vector<double>& values, const char* what) {
    SCOPED_TRACE(what);
    int failures = 0;
    for (double x : values) {
        const std::string want = printf_f(x);
        const std::string got = fixed6(x);
        if (got != want && ++failures <= 10)
            ADD_FAILURE() << std::hexfloat << x << " (bits 0x" << std::hex
                          << std::bit_cast<std::uint64_t>(x) << "): got \"" << got
                          << "\", printf gives \"" << want << "\"";
    }
    EXPECT_EQ(failures, 0) << "of " << values.size() << " values";
}

TEST(FixedFormat, HandPickedCases) {
    struct row {
        double x;
        const char* text;
    };
    const row rows[] = {
        {0.0, "0.000000"},
        {-0.0, "-0.000000"},
        {2.0, "2.000000"},
        {1.5, "1.500000"},
        {0.023681640625, "0.023682"},
        {0.02490234375, "0.024902"},
        {-1e-9, "-0.000000"},    // rounds to zero from below: keeps its sign
        {0.0078125, "0.007812"}, // exact tie, rounds to the even neighbour
        {0.0234375, "0.023438"}, // exact tie, rounds up to even
        {-0.0078125, "-0.007812"},
        {1.0 / std::sqrt(5.0), "0.447214"},
        {-1.0 / std::sqrt(5.0), "-0.447214"},
        {2.0 / std::sqrt(5.0), "0.894427"},
        {63.9999995, "64.000000"}, // carry through every decimal into the integer part
        {9999999.9999996, "10000000.000000"},
        {1e15, "1000000000000000.000000"},
    };
    for (const auto& r : rows) EXPECT_EQ(fixed6(r.x), r.text) << std::hexfloat << r.x;
}

TEST(FixedFormat, MatchesPrintfOnEdgeValues) {
    using limits = std::numeric_limits<double>;
    const double tiny = limits::denorm_min(), inf = limits::infinity(), nan = limits::quiet_NaN();
    // decimal halfway points and their surroundings
    std::vector<double> v = {0.0000005, 2.5e-7, 1.0000005,    0.0000015,    0.0000025, -0.0000005,
                             -2.5e-7,   5e-7,   4.9999999e-7, 5.0000001e-7, 0.5,       1.5,
                             2.5,       1e-6,   -1e-6,        9.5e-7};
    // the ends of the double range and the edge of the integer path
    v.insert(v.end(), {tiny, -tiny, DBL_MIN, -DBL_MIN, DBL_MAX, -DBL_MAX, DBL_EPSILON});
    v.insert(v.end(), {1e12, 9.999999999999e12, 1e13, -1e13, 1e15, 1e16, 1e19, 1e20, 1e22, 1e23,
                       1e300, -1e300, 4503599627370496.0, 9007199254740992.0});
    v.insert(v.end(), {0x1p43, -0x1p43, std::nextafter(0x1p43, 0.0), std::nextafter(-0x1p43, 0.0),
                       std::nextafter(1e13, 0.0), std::nextafter(1e13, 2e13)});
    // powers of two around the shift limits of the integer path
    v.insert(v.end(), {0x1p-20, 0x1p-21, 0x1p-22, 0x1p-73, 0x1p-74, 0x1p-75, 0x1.8p-21});
    v.insert(v.end(), {inf, -inf, nan, -nan});
    // the neighbours of decimal halfway points, where a double rounding would go wrong
    for (double base : {0.0000005, 0.0000015, 1.0000005, 12.3456785, 0.5000005, 4095.9999995}) {
        double lo = base, hi = base;
        for (int i = 0; i < 4; ++i) {
            lo = std::nextafter(lo, 0.0);
            hi = std::nextafter(hi, 1e300);
            v.insert(v.end(), {lo, hi, -lo, -hi});
        }
    }
    for (int k = 0; k <= 1074; ++k) {
        v.push_back(std::ldexp(1.0, -k));
        v.push_back(-std::ldexp(3.0, -k));
    }
    for (int k = 0; k <= 1023; ++k) v.push_back(std::ldexp(1.0, k));
    expect_same_as_printf(v, "edge values");
}

TEST(FixedFormat, MatchesPrintfOnBinaryFractionGrids) {
    // Positions are multiples of 0.5, texture coordinates of 1/4096, and every k/2048 with
    // an odd k/128 part is an exact decimal tie at the seventh digit.
    std::vector<double> v;
    for (int k = -64 * 2048; k <= 64 * 2048; ++k) v.push_back(k / 2048.0);
    for (int k = 0; k <= 8192; ++k) v.push_back(k / 4096.0);
    for (int k = -(1 << 16); k <= (1 << 16); ++k) v.push_back(k / 65536.0 * 3.0);
    expect_same_as_printf(v, "binary fractions");
}

TEST(FixedFormat, MatchesPrintfOnRandomValues) {
    std::mt19937_64 rng(20240611);
    std::vector<double> v;
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (int e = -12; e <= 20; ++e)
        for (int i = 0; i < 8000; ++i) v.push_back(unit(rng) * std::pow(10.0, e));
    // decimal-looking values (what a user would type) sit next to halfway points
    std::uniform_int_distribution<std::int64_t> digits(-99999999999, 99999999999);
    for (int i = 0; i < 100000; ++i) v.push_back(static_cast<double>(digits(rng)) / 1e7);
    for (int i = 0; i < 100000; ++i) v.push_back(static_cast<double>(digits(rng)) * 5e-8);
    // any bit pattern: huge, tiny, subnormal, NaN and infinite values included
    for (int i = 0; i < 100000; ++i) v.push_back(std::bit_cast<double>(rng()));
    expect_same_as_printf(v, "random values");
}

TEST(FixedFormat, IgnoresTheThreadLocale) {
    // Build a locale with a decimal comma in the scratch directory; skip where that cannot be done.
    const char* tmp = std::getenv("BRICKVANE_TEST_TMP");
    const std::filesystem::path dir =
        std::filesystem::path(tmp ? tmp : "/tmp") / "fixed_format_locales";
    std::filesystem::create_directories(dir);
    const std::string cmd =
        "localedef -i de_DE -f UTF-8 '" + (dir / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
    if (!std::filesystem::exists(dir / "de_DE.UTF-8" / "LC_NUMERIC") &&
        std::system(cmd.c_str()) != 0)
        GTEST_SKIP() << "localedef cannot build de_DE.UTF-8";
    const locale_t de = load_locale_from(dir, "de_DE.UTF-8");
    if (!de) GTEST_SKIP() << "de_DE.UTF-8 cannot be loaded";

    const locale_t old = uselocale(de);
    char probe[32];
    std::snprintf(probe, sizeof probe, "%f", 1.5);
    const std::string fast = fixed6(1.5), slow = fixed6(1e300);
    uselocale(old);
    freelocale(de);

    ASSERT_STREQ(probe, "1,500000") << "the locale is not in effect";
    EXPECT_EQ(fast, "1.500000");
    EXPECT_EQ(slow, printf_f(1e300));
}

TEST(FixedFormat, UnsignedIntegers) {
    // Each side of every change in the number of digits that a count of them could miss.
    for (unsigned long long v : {0ull, 7ull, 10ull, 99ull, 100ull, 999ull, 1000ull, 12345ull,
                                 99999ull, 100000ull, 4294967296ull, 9999999999999999999ull,
                                 10000000000000000000ull, 18446744073709551615ull}) {
        char buf[24];
        EXPECT_EQ(std::string(buf, bv::format_unsigned(buf, v)), std::to_string(v));
    }
}

} // namespace
