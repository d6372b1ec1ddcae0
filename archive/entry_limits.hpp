#pragma once
// The largest decompressed size each kind of entry can need, derived from its format. An
// entry header may declare any size below 2^31, and a few megabytes of LZ stream can expand
// to that; a reader that knows what it reads refuses a declared size above its kind's limit
// before it allocates anything, so a scene never costs more than its real data.
//
// palette        256 colours x (R, G, B) = 768 bytes, at the start of the entry. An entry
//                may hold more after them, which nothing reads, so only its first 768
//                bytes are decoded whatever size it declares.
//
// grid           A column's data starts at a u16 position, counted from byte 0 (LBA1) or
//                byte 34 (LBA2), so it starts at most at 34 + 65535. It holds a run count
//                (1 byte, at most 255 runs), one header byte per run, and pairs of 2 bytes
//                that each fill at least one of the column's 25 levels: at most
//                1 + 255 + 25 x 2 = 306 bytes. No byte of a grid entry beyond
//                34 + 65535 + 306 = 65875 can ever be read.
//
// layout library A grid names a layout by a u8 number (1..255) and a cell by a u8 index
//                (0..255), so a library has use for at most 255 layouts of 256 cells: its
//                table of 255 u32 positions and 255 x (3 size bytes + 256 x 4 bytes of cells)
//                = 1020 + 261885 = 262905 bytes.
//
// brick          A 48 x 38 sprite drawn line by line: 4 header bytes and at most 38 lines,
//                each a run count and runs that cover at most its 48 pixels; the costliest
//                run is a 1-pixel copy (run byte + pixel byte), so a line needs at most
//                1 + 48 x 2 bytes: 4 + 38 x 97 = 3690 bytes.
//
// An entry may still carry bytes that no reader of it uses (padding, or data this system
// does not read: a grid's tail, a library's layouts past number 255 or placed apart), and
// such an entry loads today. So the size accepted is the readable size above with room to
// spare, 16 times it: far below what a bomb asks for (2^31), and a scene's entries then
// still cost at most a few MiB.
#include <cstddef>

namespace bv {

/// An LBA2 grid entry's bytes before its column table: the library number, then unused
/// bytes. An LBA1 grid's table starts at byte 0.
inline constexpr std::size_t lba2_grid_header_bytes = 34;

struct entry_limit {
    const char* kind;         // "a grid entry", for messages
    std::size_t max_size;     // the largest declared size accepted
    bool prefix_only = false; // larger entries are fine: only their first max_size bytes
                              // are decoded
};

inline constexpr std::size_t grid_readable_bytes =
    lba2_grid_header_bytes + 65535 + (1 + 255 + 25 * 2);
inline constexpr std::size_t layout_library_readable_bytes = 255 * 4 + 255 * (3 + 256 * 4);
inline constexpr std::size_t brick_readable_bytes = 4 + 38 * (1 + 48 * 2);
inline constexpr std::size_t entry_size_headroom = 16;

static_assert(grid_readable_bytes == 65875);
static_assert(layout_library_readable_bytes == 262905);
static_assert(brick_readable_bytes == 3690);

inline constexpr entry_limit palette_entry_limit{"a palette entry", 768, true};
inline constexpr entry_limit grid_entry_limit{"a grid entry",
                                              grid_readable_bytes* entry_size_headroom};
inline constexpr entry_limit layout_library_entry_limit{
    "a layout library entry", layout_library_readable_bytes* entry_size_headroom};
inline constexpr entry_limit brick_entry_limit{"a brick entry",
                                               brick_readable_bytes* entry_size_headroom};

} // namespace bv
