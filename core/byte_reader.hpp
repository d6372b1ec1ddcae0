#pragma once
// Bounds-checked reading of little-endian file data. A byte_reader walks a span of bytes
// from an offset; every read checks that its bytes are there and, when they are not, fails
// without moving. The failure is worded here, once for every decoder: what was read, at which
// offset, how many bytes it needed and how many were left, so a decoder adds only where it
// was ("column (12, 40): "). No read ever forms a pointer outside the span, and a read that
// succeeds builds no text.
#include "core/result.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

namespace bv {

/// The error of a read of `wanted` bytes at `offset` in data of `end` bytes that holds fewer:
/// "run count at offset 57 needs 1 byte, but the entry ends at 57", with "(2 left)" when
/// some of them are there. `what` names what was read, `holder` what holds it ("entry").
/// Also for decoders whose hot loops index the bytes themselves, so that every read failure
/// reads alike.
[[gnu::cold]] error read_failure(std::string_view what, std::size_t offset, std::size_t wanted,
                                 std::size_t end, std::string_view holder);

/// A little-endian integer from bytes that are known to be there.
inline std::uint16_t load_u16(std::span<const std::uint8_t, 2> b) {
    return static_cast<std::uint16_t>(b[0] | unsigned(b[1]) << 8);
}
inline std::uint32_t load_u32(std::span<const std::uint8_t, 4> b) {
    return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
           std::uint32_t(b[3]) << 24;
}

class byte_reader {
public:
    /// Reads `data` from `offset`; `holder` names the data in failures ("entry", "archive")
    /// and must outlive the reader (a literal).
    explicit byte_reader(std::span<const std::uint8_t> data, std::size_t offset = 0,
                         const char* holder = "data")
        : data_(data), offset_(offset), holder_(holder) {}

    /// The position of the next read, counted from the start of the span.
    std::size_t offset() const { return offset_; }
    std::size_t size() const { return data_.size(); }
    /// Bytes from the position to the end; 0 when the position lies past the end.
    std::size_t remaining() const { return offset_ < data_.size() ? data_.size() - offset_ : 0; }
    bool has(std::size_t n) const { return remaining() >= n; }
    std::span<const std::uint8_t> data() const { return data_; }

    /// Moves to `offset`; any offset may be set, and reads past the end then fail.
    void seek(std::size_t offset) { offset_ = offset; }

    // Each read names what it reads (a literal, kept only for the message) and moves past it;
    // when fewer bytes are left it fails and stays where it was.

    result<void> skip(std::size_t n, const char* what = "skipped bytes") {
        if (!has(n)) return failure(what, n);
        offset_ += n;
        return {};
    }

    result<std::uint8_t> read_u8(const char* what = "byte") {
        if (!has(1)) return failure(what, 1);
        return data_[offset_++];
    }

    result<std::uint16_t> read_u16(const char* what = "16-bit value") {
        if (!has(2)) return failure(what, 2);
        const std::uint16_t v = load_u16(data_.subspan(offset_).first<2>());
        offset_ += 2;
        return v;
    }

    result<std::uint32_t> read_u32(const char* what = "32-bit value") {
        if (!has(4)) return failure(what, 4);
        const std::uint32_t v = load_u32(data_.subspan(offset_).first<4>());
        offset_ += 4;
        return v;
    }

    /// The next `n` bytes.
    result<std::span<const std::uint8_t>> bytes(std::size_t n, const char* what = "bytes") {
        if (!has(n)) return failure(what, n);
        const auto out = data_.subspan(offset_, n);
        offset_ += n;
        return out;
    }

    /// The next N bytes, for a group read whole and then taken apart with load_u16/u32.
    template <std::size_t N>
    result<std::span<const std::uint8_t, N>> bytes(const char* what = "bytes") {
        if (!has(N)) return failure(what, N);
        const auto out = data_.subspan(offset_).template first<N>();
        offset_ += N;
        return out;
    }

    /// The next N bytes without moving, for decoders that take a faster path when a whole
    /// group is there; nullopt when fewer are left. Not a failure: the caller then reads
    /// what it needs piece by piece.
    template <std::size_t N>
    [[nodiscard]] std::optional<std::span<const std::uint8_t, N>> peek() const {
        if (!has(N)) return std::nullopt;
        return data_.subspan(offset_).template first<N>();
    }

private:
    // Hands read_failure plain values, never the reader's address: were the address passed
    // out, every byte a decoder stores could, for the compiler, change the reader, and its
    // position would live in memory rather than in a register.
    [[gnu::always_inline]] error failure(const char* what, std::size_t wanted) const {
        return read_failure(what, offset_, wanted, data_.size(), holder_);
    }

    std::span<const std::uint8_t> data_;
    std::size_t offset_ = 0;
    const char* holder_;
};

/// Copies N bytes between spans of exactly N: one fixed-size move where a generic copy would
/// become a byte loop or a library call. The fixed extents carry the bounds; the spans must
/// not overlap.
template <std::size_t N>
inline void copy_bytes(std::span<const std::uint8_t, N> from, std::span<std::uint8_t, N> to) {
    std::memcpy(to.data(), from.data(), N);
}

} // namespace bv
