#pragma once
// HQR archives: one file holding a numbered series of entries, each stored plain or
// LZ-compressed.
//
//   file byte 4*i    u32  slot i of the offset table: position of entry i's header
//   header + 0       u32  decompressed size
//   header + 4       u32  compressed size (ignored: the end of the archive is the only bound)
//   header + 8       u16  method: 0 stored, anything else LZ with that method number
//   header + 10      ...  payload
//
// The reader trusts nothing in the file: every offset, size and token is checked, and a
// broken entry becomes an error naming the archive, the entry, the byte offset and the fault.
#include "core/result.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace bv {

/// One archive file held whole in memory, with the read cursor entry reads move.
class hqr_archive {
  public:
    /// Reads the whole file. A missing or unreadable file gives errc::io naming the path
    /// and the system's reason.
    static result<hqr_archive> open(const std::filesystem::path& path);

    /// An archive over bytes already in memory; `name` is used in error messages.
    static hqr_archive from_bytes(std::vector<std::uint8_t> bytes, std::string name);

    std::vector<std::uint8_t> bytes; // the complete file, never changed after loading
    std::int32_t cursor = 0;         // 0 after loading and after every entry read
    std::string name;                // file name for messages ("LBA_BRK.HQR")

    void seek(std::int32_t position) { cursor = position; }

    /// Reads the byte at the cursor and advances; false (cursor unchanged) past either end.
    bool read_byte(std::uint8_t& out) {
        if (cursor < 0 || static_cast<std::size_t>(cursor) >= bytes.size()) return false;
        out = bytes[static_cast<std::size_t>(cursor++)];
        return true;
    }
};

/// One entry, decompressed.
struct hqr_entry {
    /// The decompressed size declared in the entry header (always below 2^31). A compressed
    /// entry whose last back-reference crosses it keeps the extra bytes, so `data` can hold
    /// up to 254 bytes more than `size`; a compressed entry always decodes at least one
    /// token, even when `size` is 0.
    std::int32_t size = 0;
    std::vector<std::uint8_t> data;

    /// Reads entry `index`. On return, success or not, `archive.cursor` is 0. Errors carry
    /// the archive name and entry index in their message and the archive byte offset of
    /// the fault in `offset`.
    static result<hqr_entry> read(hqr_archive& archive, std::int32_t index);
};

} // namespace bv
