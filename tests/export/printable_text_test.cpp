#include "core/printable_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PrintableText, Escapes) {
    using namespace std::string_literals;
    const struct {
        std::string text, shown;
    } rows[] = {
        {"Old harbour", "Old harbour"},
        {"", ""},
        {"\x1b[31mRed", "\\x1b[31mRed"},               // a terminal escape sequence
        {"Lobby\nOld harbour", "Lobby\\nOld harbour"}, // a line feed would split the line
        {"a\rb\tc", "a\\rb\\tc"},
        {"nul\0here"s, "nul\\x00here"},
        {"\x01\x1f\x7f", "\\x01\\x1f\\x7f"},
        {"Reed Island\\Miller's", "Reed Island\\\\Miller's"}, // so "\x1b" in a name is not ESC
        {"Caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8f\xa0", "Caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8f\xa0"},
        {"\xc2\x9b"
         "2J",
         "\\xc2\\x9b2J"}, // C1 control CSI as UTF-8
        {"\x9b"
         "2J",
         "\\x9b2J"},                                  // CSI as a lone byte (8-bit terminals)
        {"Caf\xe9", "Caf\\xe9"},                      // Latin-1, not UTF-8
        {"\xc3", "\\xc3"},                            // sequence cut at the end
        {"\xc3(", "\\xc3("},                          // bad continuation
        {"\xc0\xaf", "\\xc0\\xaf"},                   // overlong '/'
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},          // a surrogate
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"}, // above U+10FFFF
        {"\xc2\xa0", "\xc2\xa0"},                     // U+00A0, the first after the C1 range
    };
    for (const auto& r : rows) EXPECT_EQ(bv::printable_text(r.text), r.shown) << r.shown;
}

TEST(PrintableText, EveryLoneByte) {
    // A byte on its own is never well-formed UTF-8 from 0x80 on: all but plain printable
    // ASCII comes out as an escape of printable ASCII only.
    for (int b = 0; b < 256; ++b) {
        const std::string text = "x" + std::string(1, static_cast<char>(b)) + "y";
        const std::string shown = bv::printable_text(text);
        const bool plain = b >= 0x20 && b < 0x7f && b != '\\';
        EXPECT_EQ(shown == text, plain) << "byte " << b;
        for (unsigned char c : shown) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << "byte " << b;
    }
}

} // namespace
