#pragma once
// The one table that numbers distinct values for the writers (and the tests' reference
// sharing): which number a value got does not depend on the table's size, only on the order
// the values come in.
#include "core/hash.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace bv {

/// Numbers for values compared bit for bit, in order of first appearance: an open-addressing
/// table of numbers into `keys`, doubled whenever it is half full. A key is a value of whole
/// 64-bit words (no padding), hashed by hash_of.
template <class Key> class key_numbers {
public:
    /// A table of 2^bits slots to begin with.
    explicit key_numbers(unsigned bits = 10) { resize(bits); }

    std::uint32_t number_of(const Key& key) {
        const auto h = static_cast<std::uint32_t>(hash_of(key) >> 32);
        for (std::size_t s = hash_slot(h, bits_);; s = (s + 1) & mask_) {
            const std::uint32_t n = slots_[s].number;
            if (n == 0) {
                keys.push_back(key);
                slots_[s] = {h, static_cast<std::uint32_t>(keys.size())};
                if (2 * keys.size() > mask_) resize(bits_ + 1);
                return static_cast<std::uint32_t>(keys.size() - 1);
            }
            if (slots_[s].hash == h && std::memcmp(&keys[n - 1], &key, sizeof(Key)) == 0)
                return n - 1;
        }
    }

    std::vector<Key> keys;

private:
    // The hash's high half, whose top bits pick the slot, is kept: the table is rebuilt
    // without hashing again, and most mismatches are told apart without reading the key.
    struct slot {
        std::uint32_t hash = 0;
        std::uint32_t number = 0; // 0: empty, else the key's number + 1
    };

    void resize(unsigned bits) {
        const std::size_t size = std::size_t{1} << bits;
        auto fresh = std::make_unique<slot[]>(size);
        for (std::size_t i = 0; slots_ && i <= mask_; ++i) {
            if (slots_[i].number == 0) continue;
            std::size_t s = hash_slot(slots_[i].hash, bits);
            while (fresh[s].number != 0) s = (s + 1) & (size - 1);
            fresh[s] = slots_[i];
        }
        slots_ = std::move(fresh);
        mask_ = size - 1;
        bits_ = bits;
    }

    std::unique_ptr<slot[]> slots_;
    std::size_t mask_ = 0;
    unsigned bits_ = 0;
};

} // namespace bv
