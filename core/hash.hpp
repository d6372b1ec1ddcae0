#pragma once
// The hash of every table of ours: multiplicative (Fibonacci) hashing. Words are folded in
// by h * K + w, K being 2^32 or 2^64 divided by the golden ratio, and a table of 2^bits slots
// takes the top bits of the result, which the multiplication mixes best. The low bits mix
// poorly: never index by them.
//
// The tables that use it (colours, vertices, number texts, the LZ matcher's chains) keep
// their entries in order of first appearance or check every candidate, so the hash decides
// only where an entry is looked for, never what comes out.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace bv {

inline constexpr std::uint32_t hash_step(std::uint32_t h, std::uint32_t word) {
    return h * 0x9E3779B1u + word;
}

inline constexpr std::uint64_t hash_step(std::uint64_t h, std::uint64_t word) {
    return h * 0x9E3779B97F4A7C15u + word;
}

/// The slot of `h` in a table of 2^bits slots (1 <= bits <= 32).
inline constexpr std::size_t hash_slot(std::uint32_t h, unsigned bits) {
    return static_cast<std::size_t>(h >> (32 - bits));
}

/// The slot of `h` in a table of 2^bits slots (1 <= bits <= 64).
inline constexpr std::size_t hash_slot(std::uint64_t h, unsigned bits) {
    return static_cast<std::size_t>(h >> (64 - bits));
}

/// The hash of a key of whole 64-bit words, compared bit for bit. The last step multiplies
/// once more, so that the last word reaches the top bits too.
template <class Key> std::uint64_t hash_of(const Key& key) {
    static_assert(sizeof(Key) % 8 == 0, "a key of whole 64-bit words");
    std::uint64_t words[sizeof(Key) / 8];
    std::memcpy(words, &key, sizeof(Key));
    std::uint64_t h = 0;
    for (const std::uint64_t w : words) h = hash_step(h, w);
    return hash_step(h, 0);
}

} // namespace bv
