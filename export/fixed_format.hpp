#pragma once
// Decimal text of doubles exactly as the C library's "%f" gives it in the "C" locale, without
// going through printf for ordinary values: the export files must be the same bytes on every
// machine and in every locale, and millions of numbers go into one OBJ file.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace bv {

/// Room format_fixed6 may need: "%f" of -DBL_MAX is 1 + 309 + 1 + 6 characters; the C
/// library path also stores a terminating NUL.
constexpr std::size_t fixed6_max_chars = 330;

/// The longest text of the integer path: '-', 13 digits, '.', 6 decimals.
constexpr std::size_t fixed6_fast_max_chars = 21;

/// True when format_fixed6 formats `x` itself (|x| < 2^43), with at most
/// fixed6_fast_max_chars characters; false for the values it hands to the C library
/// (larger magnitudes, infinities, NaN).
constexpr bool fixed6_is_fast(double x) {
    return ((std::bit_cast<std::uint64_t>(x) >> 52) & 0x7ff) < 1023 + 43;
}

namespace detail {
char* format_fixed6_c_library(char* out, double x);
char* format_unsigned_long(char* out, unsigned long long v);
extern const char digit_pairs[201];

inline char* put_pair(char* out, unsigned v) {
    std::memcpy(out, digit_pairs + 2 * v, 2);
    return out + 2;
}
} // namespace detail

/// Writes the decimal digits of `v` ("0" for zero), at most 20 characters; returns the end.
inline char* format_unsigned(char* out, unsigned long long v) {
    if (v < 10) {
        *out = static_cast<char>('0' + v);
        return out + 1;
    }
    if (v < 100) return detail::put_pair(out, static_cast<unsigned>(v));
    return detail::format_unsigned_long(out, v);
}

/// Writes `x` as printf("%f") does in the "C" locale: an optional '-', the integer digits,
/// '.', six decimals, rounded half to even on the exact binary value. Negative zero, and
/// negative values that round to zero, keep their '-'. NaN and infinities come out as the C
/// library writes them ("nan", "-inf", ...). `out` must have room for fixed6_max_chars
/// bytes; returns the end of the text (no NUL is appended). Thread-safe; never depends on
/// the global or the thread's locale.
inline char* format_fixed6(char* out, double x) {
    if (!fixed6_is_fast(x)) return detail::format_fixed6_c_library(out, x);

    // |x| = mantissa * 2^-shift exactly; scaled = round_half_even(|x| * 10^6) in integers,
    // so the decimals are those of the exact binary value, as the C library rounds them.
    __extension__ typedef unsigned __int128 uint128;
    const auto bits = std::bit_cast<std::uint64_t>(x);
    const auto biased = static_cast<unsigned>((bits >> 52) & 0x7ff);
    std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
    unsigned shift = 1074; // subnormals
    if (biased != 0) {
        mantissa |= std::uint64_t{1} << 52;
        shift = 1075 - biased; // at least 10, since |x| < 2^43
    }
    std::uint64_t scaled = 0;
    if (shift < 74) {
        // product < 2^73; from a shift of 74 on it is below half a unit and rounds to 0.
        const uint128 product = uint128{mantissa} * 1000000u;
        const uint128 half = uint128{1} << (shift - 1);
        const uint128 odd = (product >> shift) & 1;
        scaled = static_cast<std::uint64_t>((product + (half - 1) + odd) >> shift);
    }

    if (bits >> 63) *out++ = '-';
    const std::uint64_t whole = scaled / 1000000;
    const auto frac = static_cast<unsigned>(scaled - whole * 1000000);
    out = format_unsigned(out, whole);
    const unsigned high = frac / 10000, rest = frac - high * 10000;
    const unsigned mid = rest / 100, low = rest - mid * 100;
    out[0] = '.';
    detail::put_pair(out + 1, high);
    detail::put_pair(out + 3, mid);
    detail::put_pair(out + 5, low);
    return out + 7;
}

} // namespace bv
