#include "export/fixed_format.hpp"

#include <cstdio>
#include <locale.h>

namespace bv::detail {

// The two digits of n start at offset 2 * n: 47 is at 94.
const char digit_pairs[201] = "00010203040506070809"
                              "10111213141516171819"
                              "20212223242526272829"
                              "30313233343536373839"
                              "40414243444546474849"
                              "50515253545556575859"
                              "60616263646566676869"
                              "70717273747576777879"
                              "80818283848586878889"
                              "90919293949596979899";

namespace {

// The "C" locale object, made once; snprintf runs under it through uselocale, which changes
// only the calling thread's locale.
locale_t c_locale() {
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", locale_t{});
    return loc;
}

} // namespace

char* format_fixed6_c_library(char* out, double x) {
    const locale_t loc = c_locale();
    const locale_t previous = loc ? uselocale(loc) : locale_t{};
    // The returned length counts the untruncated text, so fixed6_max_chars must have room for the
    // longest one and its NUL; an error leaves `out` unadvanced.
    const int n = std::snprintf(out, fixed6_max_chars, "%f", x);
    if (loc) uselocale(previous);
    return out + (n > 0 ? n : 0);
}

char* format_unsigned_long(char* out, unsigned long long v) {
    // The digits counted first, so that they are written in place from the last one back:
    // no copy of a text of varying length, which would be a library call per number.
    std::size_t len = 1;
    for (unsigned long long power = 10; len < 20 && v >= power; power *= 10) ++len;
    char* p = out + len;
    while (v >= 100) {
        const auto pair = static_cast<unsigned>(v % 100);
        v /= 100;
        p -= 2;
        put_pair(p, pair);
    }
    if (v >= 10)
        put_pair(p - 2, static_cast<unsigned>(v));
    else
        p[-1] = static_cast<char>('0' + v);
    return out + len;
}

} // namespace bv::detail
