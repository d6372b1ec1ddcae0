#pragma once
// An archive of one entry at offset 8 (a two-slot table) with a hand-written header, so a
// test states the declared size, the method and the payload bytes exactly.
#include <cstdint>
#include <vector>

namespace bv::test {

inline std::vector<std::uint8_t> one_entry(std::uint32_t size, std::uint16_t method,
                                           const std::vector<std::uint8_t>& payload) {
    std::vector<std::uint8_t> b{8, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(payload.size() >> (8 * i)));
    b.push_back(static_cast<std::uint8_t>(method));
    b.push_back(static_cast<std::uint8_t>(method >> 8));
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

} // namespace bv::test
