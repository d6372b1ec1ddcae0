#pragma once
// Text from files (scene names, paths) made safe to print on a terminal or show in a message
// box. Such text may hold any byte: an escape sequence would recolour or rewrite the user's
// terminal, a line feed would split one report line into two.
#include <string>
#include <string_view>

namespace bv {

namespace detail {

// The length of the well-formed UTF-8 sequence at the start of `s`, or 0. Overlong forms,
// surrogates and code points above U+10FFFF are not well-formed.
inline std::size_t utf8_sequence_length(std::string_view s) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b0 = byte(0);
    std::size_t n = 0;
    unsigned char lo = 0x80, hi = 0xBF; // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        n = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (s.size() < n || byte(1) < lo || byte(1) > hi) return 0;
    for (std::size_t i = 2; i < n; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    return n;
}

inline void append_hex_escape(std::string& out, unsigned char b) {
    static constexpr char digits[] = "0123456789abcdef";
    out += "\\x";
    out += digits[b >> 4];
    out += digits[b & 0xF];
}

} // namespace detail

/// `text` with every byte that could act on a terminal or break a line written as an
/// escape, everything else unchanged:
/// - line feed, carriage return and tab as \n, \r and \t; every other control byte
///   (0x00..0x1F, 0x7F) as \xHH, lower-case hex;
/// - a backslash as \\, so that an escape in the output always stands for one byte of the
///   text and never for the same characters written out in it;
/// - well-formed UTF-8 stays as it is (accented names read as they should), except the C1
///   controls U+0080..U+009F, whose two bytes become \xc2\x..;
/// - any byte at or above 0x80 that is not part of well-formed UTF-8 as \xHH: a terminal in
///   an 8-bit mode takes a lone 0x9B for the start of a control sequence.
inline std::string printable_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            switch (b) {
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\\': out += "\\\\"; break;
            default:
                if (b < 0x20 || b == 0x7F) {
                    detail::append_hex_escape(out, b);
                } else {
                    out += static_cast<char>(b);
                }
            }
            ++i;
            continue;
        }
        const std::size_t n = detail::utf8_sequence_length(text.substr(i));
        const bool c1_control =
            n == 2 && b == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
        if (n == 0 || c1_control) {
            for (std::size_t k = 0; k < (n == 0 ? 1 : n); ++k)
                detail::append_hex_escape(out, static_cast<unsigned char>(text[i + k]));
            i += n == 0 ? 1 : n;
            continue;
        }
        out.append(text.substr(i, n));
        i += n;
    }
    return out;
}

} // namespace bv
