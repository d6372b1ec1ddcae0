#pragma once
// Randomness for the demo data set. Everything is integer arithmetic on fixed formulas, so
// the same seed gives the same bytes with every compiler, library and machine (the standard
// distributions are free to differ between library implementations, so none is used).
#include <cstdint>

namespace bv::demo {

/// The splitmix64 finaliser: a strong 64-bit mix, used both as a hash and as a generator step.
constexpr std::uint64_t mix64(std::uint64_t v) {
    v += 0x9E3779B97F4A7C15ull;
    v = (v ^ (v >> 30)) * 0xBF58476D1CE4E5B9ull;
    v = (v ^ (v >> 27)) * 0x94D049BB133111EBull;
    return v ^ (v >> 31);
}

/// Hash of a seed and up to four coordinates; different argument orders give different values.
constexpr std::uint64_t hash(std::uint64_t seed, std::uint64_t a, std::uint64_t b = 0,
                             std::uint64_t c = 0, std::uint64_t d = 0) {
    std::uint64_t h = mix64(seed);
    h = mix64(h ^ a);
    h = mix64(h ^ (b + 0x51ED27ull));
    h = mix64(h ^ (c + 0xA24BAEDull));
    return mix64(h ^ (d + 0x7C3F1ull));
}

/// A value in 0 .. n-1 from a hash (n > 0); the bias is below 2^-32 for the n used here.
constexpr std::uint32_t below(std::uint64_t h, std::uint32_t n) {
    return static_cast<std::uint32_t>((h >> 16) % n);
}

/// A sequential generator over the splitmix64 sequence.
class rng {
public:
    explicit constexpr rng(std::uint64_t seed) : state_(seed) {}

    constexpr std::uint64_t next() {
        state_ += 0x9E3779B97F4A7C15ull;
        std::uint64_t v = state_;
        v = (v ^ (v >> 30)) * 0xBF58476D1CE4E5B9ull;
        v = (v ^ (v >> 27)) * 0x94D049BB133111EBull;
        return v ^ (v >> 31);
    }
    /// 0 .. n-1 (n > 0).
    constexpr int below(int n) {
        return static_cast<int>(demo::below(next(), static_cast<std::uint32_t>(n)));
    }
    /// lo .. hi inclusive.
    constexpr int range(int lo, int hi) { return lo + below(hi - lo + 1); }
    /// True with probability num / den.
    constexpr bool chance(int num, int den) { return below(den) < num; }

private:
    std::uint64_t state_;
};

} // namespace bv::demo
