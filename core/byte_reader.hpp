#pragma once
// Bounds-checked reading of little-endian file data. A byte_reader walks a span of bytes
// from an offset; every read checks that its bytes are there and, when they are not, fails
// without moving, so the caller can say what was missing at which offset. No read ever forms
// a pointer outside the span.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

namespace bv {

class byte_reader {
public:
    explicit byte_reader(std::span<const std::uint8_t> data, std::size_t offset = 0)
        : data_(data), offset_(offset) {}

    /// The position of the next read, counted from the start of the span.
    std::size_t offset() const { return offset_; }
    std::size_t size() const { return data_.size(); }
    /// Bytes from the position to the end; 0 when the position lies past the end.
    std::size_t remaining() const { return offset_ < data_.size() ? data_.size() - offset_ : 0; }
    bool has(std::size_t n) const { return remaining() >= n; }
    std::span<const std::uint8_t> data() const { return data_; }

    /// Moves to `offset`; any offset may be set, and reads past the end then fail.
    void seek(std::size_t offset) { offset_ = offset; }

    [[nodiscard]] bool skip(std::size_t n) {
        if (!has(n)) return false;
        offset_ += n;
        return true;
    }

    [[nodiscard]] bool read_u8(std::uint8_t& out) {
        if (!has(1)) return false;
        out = data_[offset_++];
        return true;
    }

    [[nodiscard]] bool read_u16(std::uint16_t& out) {
        if (!has(2)) return false;
        out = static_cast<std::uint16_t>(data_[offset_] | unsigned(data_[offset_ + 1]) << 8);
        offset_ += 2;
        return true;
    }

    [[nodiscard]] bool read_u32(std::uint32_t& out) {
        if (!has(4)) return false;
        out = std::uint32_t(data_[offset_]) | std::uint32_t(data_[offset_ + 1]) << 8 |
              std::uint32_t(data_[offset_ + 2]) << 16 | std::uint32_t(data_[offset_ + 3]) << 24;
        offset_ += 4;
        return true;
    }

    /// The next `n` bytes, and the position moves past them; nullopt (no move) when fewer
    /// are left.
    [[nodiscard]] std::optional<std::span<const std::uint8_t>> bytes(std::size_t n) {
        if (!has(n)) return std::nullopt;
        const auto out = data_.subspan(offset_, n);
        offset_ += n;
        return out;
    }

    /// The next N bytes without moving, for decoders that test once and then read a whole
    /// group; nullopt when fewer are left.
    template <std::size_t N>
    [[nodiscard]] std::optional<std::span<const std::uint8_t, N>> peek() const {
        if (!has(N)) return std::nullopt;
        return data_.subspan(offset_).template first<N>();
    }

private:
    std::span<const std::uint8_t> data_;
    std::size_t offset_ = 0;
};

/// Copies N bytes between spans of exactly N: one fixed-size move where a generic copy would
/// become a byte loop or a library call. The fixed extents carry the bounds; the spans must
/// not overlap.
template <std::size_t N>
inline void copy_bytes(std::span<const std::uint8_t, N> from, std::span<std::uint8_t, N> to) {
    std::memcpy(to.data(), from.data(), N);
}

} // namespace bv
