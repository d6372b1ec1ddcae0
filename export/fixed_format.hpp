#pragma once
// Decimal text of doubles exactly as the C library's "%f" gives it in the "C" locale, without
// going through printf for ordinary values: the export files must be the same bytes on every
// machine and in every locale, and millions of numbers go into one OBJ file.
#include "core/hash.hpp"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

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

/// The texts of format_fixed6, each distinct value formatted once. A mesh repeats few
/// distinct numbers (positions on the half-unit grid, texture coordinates on the atlas's
/// pixel grid, a handful of normals), so each value's text is kept in a small direct-mapped
/// table keyed by its bits; the table only saves formatting the same value again.
class fixed6_texts {
public:
    fixed6_texts() : slots_(std::make_unique<slot[]>(slot_count)) {}

    /// Writes format_fixed6(x) to `out` (room for fixed6_max_chars); returns the end.
    char* put(char* out, double x) {
        const auto bits = std::bit_cast<std::uint64_t>(x);
        slot& s = slots_[hash_slot(hash_step(bits, std::uint64_t{0}), slot_bits)];
        if (s.len != 0 && s.bits == bits) {
            std::memcpy(out, s.text, sizeof s.text);
            return out + s.len;
        }
        char* const end = format_fixed6(out, x);
        const auto len = static_cast<std::size_t>(end - out);
        if (len <= sizeof s.text) {
            s.bits = bits;
            std::memcpy(s.text, out, len);
            s.len = static_cast<std::uint8_t>(len);
        }
        return end;
    }

private:
    static constexpr unsigned slot_bits = 12;
    static constexpr std::size_t slot_count = std::size_t{1} << slot_bits;
    struct slot {
        std::uint64_t bits = 0;
        char text[23] = {};
        std::uint8_t len = 0; // 0: empty
    };
    static_assert(fixed6_fast_max_chars <= sizeof(slot::text));
    std::unique_ptr<slot[]> slots_;
};

} // namespace bv
