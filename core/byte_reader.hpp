#pragma once
// A bounds-checked little-endian reader over bytes the program did not write. Every read
// checks what is left and advances only on success; integers are built with shifts, so the
// host's byte order never matters.
#include "core/result.hpp"

#include <cstdint>
#include <span>
#include <string>

namespace bv {

class byte_reader {
  public:
    explicit byte_reader(std::span<const std::uint8_t> bytes, std::size_t pos = 0)
        : bytes_(bytes), pos_(pos) {}

    std::size_t pos() const { return pos_; }
    std::size_t size() const { return bytes_.size(); }
    std::size_t remaining() const { return pos_ < bytes_.size() ? bytes_.size() - pos_ : 0; }

    /// Moves to an absolute position; positions past the end are refused.
    result<void> seek(std::size_t pos, const char* what = "position") {
        if (pos > bytes_.size())
            return make_error(errc::truncated, pos,
                              std::string(what) + " " + std::to_string(pos) +
                                  " lies past the end (" + std::to_string(bytes_.size()) +
                                  " bytes)");
        pos_ = pos;
        return {};
    }

    result<std::uint8_t> u8(const char* what = "byte") {
        if (remaining() < 1) return truncated(what, 1);
        return bytes_[pos_++];
    }
    result<std::uint16_t> u16(const char* what = "16-bit value") {
        if (remaining() < 2) return truncated(what, 2);
        auto b = bytes_.subspan(pos_, 2);
        pos_ += 2;
        return static_cast<std::uint16_t>(b[0] | b[1] << 8);
    }
    result<std::uint32_t> u32(const char* what = "32-bit value") {
        if (remaining() < 4) return truncated(what, 4);
        auto b = bytes_.subspan(pos_, 4);
        pos_ += 4;
        return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
               std::uint32_t(b[3]) << 24;
    }

  private:
    error truncated(const char* what, std::size_t need) const {
        return make_error(errc::truncated, pos_,
                          std::string(what) + " at offset " + std::to_string(pos_) + " needs " +
                              std::to_string(need) + " byte" + (need == 1 ? "" : "s") +
                              " but the data ends at " + std::to_string(bytes_.size()));
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};

} // namespace bv
