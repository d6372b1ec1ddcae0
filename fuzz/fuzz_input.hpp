#pragma once
// One fuzz input carries several files or entries. They are laid out as single bytes,
// parts with a 4-byte little-endian length prefix, and a last part that takes the rest. A
// length longer than what is left is cut to it, so every input splits somehow and the
// mutator can move the boundaries freely.
#include "core/little_endian.hpp"
#include "map/game.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace bv::fuzz {

using bytes = std::vector<std::uint8_t>;

class input_split {
public:
    input_split(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    /// The next byte, 0 once the input is used up.
    std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }

    /// The next length-prefixed part.
    bytes part() {
        std::uint32_t length = 0;
        for (int i = 0; i < 4; ++i) length |= std::uint32_t(byte()) << (8 * i);
        const std::size_t n = std::min<std::size_t>(length, size_ - pos_);
        bytes out(data_ + pos_, data_ + pos_ + n);
        pos_ += n;
        return out;
    }

    /// Everything not taken yet.
    bytes rest() {
        bytes out(data_ + pos_, data_ + size_);
        pos_ = size_;
        return out;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

/// The writer's side of input_split::part, for seeds.
inline void put_part(bytes& out, std::span<const std::uint8_t> part) {
    put_u32(out, static_cast<std::uint32_t>(part.size()));
    out.insert(out.end(), part.begin(), part.end());
}

/// An archive whose first `slots` table slots all name one stored entry. The library number
/// of an LBA2 grid (byte 0 + 179) then finds the entry whatever that byte is.
inline bytes same_entry_archive(std::span<const std::uint8_t> entry, std::size_t slots) {
    bytes out;
    const auto header = static_cast<std::uint32_t>(4 * slots);
    for (std::size_t i = 0; i < slots; ++i) put_u32(out, header);
    put_u32(out, static_cast<std::uint32_t>(entry.size())); // decompressed size
    put_u32(out, static_cast<std::uint32_t>(entry.size())); // compressed size
    out.push_back(0);                                       // method: stored
    out.push_back(0);
    out.insert(out.end(), entry.begin(), entry.end());
    return out;
}

/// Enough slots for every library number an LBA2 grid byte can name: 255 + 179, and one.
constexpr std::size_t library_slots = 255 + lba2_first_library + 1;
static_assert(library_slots == 435);

} // namespace bv::fuzz
