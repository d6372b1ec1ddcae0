#pragma once
// Little-endian integers, as the games' files, TGA and glTF binaries store them: appended to
// a byte buffer, or stored at a place already made.
#include <cstdint>
#include <vector>

namespace bv {

inline void store_u16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

inline void store_u32(std::uint8_t* p, std::uint32_t v) {
    store_u16(p, v & 0xFFFF);
    store_u16(p + 2, v >> 16);
}

inline void put_u16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

inline void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    put_u16(out, v & 0xFFFF);
    put_u16(out, v >> 16);
}

} // namespace bv
