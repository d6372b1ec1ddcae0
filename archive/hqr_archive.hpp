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
#include "archive/entry_limits.hpp"
#include "core/result.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace bv {

/// One open archive file. An archive of ordinary size (up to 64 MiB) is read whole when it is
/// opened; of a larger or sparse one, opening reads only the offset table and an entry read
/// fetches just the bytes that entry needs, so such an archive costs what its used entries
/// hold. Reading is const and safe from several threads at once; copies share the file.
class hqr_archive {
public:
    /// How an opened file is read: whole when it is of ordinary size and not sparse, else by
    /// entry; or always by entry.
    enum class reading { automatic, by_entry };

    /// Opens the file. A missing or unreadable file gives errc::io naming the path and the
    /// system's reason; anything but a regular file is refused.
    static result<hqr_archive> open(const std::filesystem::path& path,
                                    reading how = reading::automatic);

    /// An archive over bytes already in memory; `name` is used in error messages.
    static hqr_archive from_bytes(std::vector<std::uint8_t> bytes, std::string name);

    /// File name for messages ("LBA_BRK.HQR").
    const std::string& name() const;
    /// The length of the file when it was opened: the bound of every read.
    std::int64_t size() const;

    /// Reads exactly `out.size()` bytes at `offset`; the range must lie inside size(). A
    /// file that has shrunk or cannot be read since it was opened gives errc::io naming it.
    result<void> read_at(std::int64_t offset, std::span<std::uint8_t> out) const;

    /// Up to `n` bytes from `offset` on (fewer at the end of the file): a view of the
    /// archive when it is held in memory (then everything to its end), else read into
    /// `buffer`, which the view then shows. `offset` must lie inside size().
    result<std::span<const std::uint8_t>> view(std::int64_t offset, std::size_t n,
                                               std::vector<std::uint8_t>& buffer) const;

    /// The u32 of offset table slot `slot` (at byte 4 * slot); the slot must lie inside
    /// size(). Served from the table read at open where it lies there.
    result<std::uint32_t> read_slot(std::int64_t slot) const;

    /// Bytes read from the file since it was opened (the whole file, for an archive held in
    /// memory), by all readers together.
    std::uint64_t bytes_read() const;

private:
    struct source;
    std::shared_ptr<const source> source_;
};

/// One entry, decompressed.
struct hqr_entry {
    /// The decompressed size declared in the entry header (always below 2^31). A compressed
    /// entry whose last back-reference crosses it keeps the extra bytes, so `data` can hold
    /// up to 254 bytes more than `size`; a compressed entry always decodes at least one
    /// token, even when `size` is 0.
    std::int32_t size = 0;
    std::vector<std::uint8_t> data;

    /// Reads entry `index` whatever size it declares; the output grows as it is decoded.
    /// Errors carry the archive name and entry index in their message and the archive byte
    /// offset of the fault in `offset`.
    static result<hqr_entry> read(const hqr_archive& archive, std::int32_t index);

    /// The same for an entry of a known kind: a declared size above the kind's limit is an
    /// error (errc::limit) before anything is allocated for it. For a kind whose entries
    /// are only read at their start (`prefix_only`), decoding stops after the limit instead:
    /// `size` keeps the declared value and `data` holds the first bytes.
    static result<hqr_entry> read(const hqr_archive& archive, std::int32_t index,
                                  const entry_limit& limit);
};

} // namespace bv
