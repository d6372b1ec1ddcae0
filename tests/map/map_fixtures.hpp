#pragma once
// Hand-built grid and layout-library entries for the map tests, with the bytes in view.
#include "archive/hqr_archive.hpp"
#include "archive/hqr_writer.hpp"
#include "core/little_endian.hpp"
#include "map/map_data.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <ostream>
#include <utility>
#include <vector>

namespace bv {
inline void PrintTo(const grid_cell& c, std::ostream* os) {
    *os << "{brick " << c.brick << ", shape " << int(c.shape) << ", attrib " << int(c.attrib)
        << ", layout " << c.layout_index << "}";
}
inline void PrintTo(hqr_method m, std::ostream* os) { *os << "method " << int(m); }
} // namespace bv

namespace bv::test {

using bytes = std::vector<std::uint8_t>;

inline void set_u16(bytes& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void set_u32(bytes& b, std::size_t at, std::uint32_t v) {
    set_u16(b, at, v & 0xFFFF);
    set_u16(b, at + 2, v >> 16);
}

struct layout_entry {
    std::uint8_t shape = 1;
    std::uint8_t attrib = 0;
    std::uint16_t brick_number = 0; // 1-based; 0 = no brick
};

struct layout_spec {
    std::array<std::uint8_t, 3> dims{};
    std::vector<layout_entry> entries; // as many as the product of dims
};

/// A library entry: the position table, then each layout's size bytes and entries.
inline bytes library_bytes(const std::vector<layout_spec>& layouts) {
    bytes b;
    std::uint32_t at = static_cast<std::uint32_t>(4 * layouts.size());
    for (const auto& l : layouts) {
        put_u32(b, at);
        at += static_cast<std::uint32_t>(3 + 4 * l.entries.size());
    }
    for (const auto& l : layouts) {
        b.insert(b.end(), l.dims.begin(), l.dims.end());
        for (const auto& e : l.entries) {
            b.push_back(e.shape);
            b.push_back(e.attrib);
            put_u16(b, e.brick_number);
        }
    }
    return b;
}

/// The cell that layout number `number` (1-based), entry `index` of `layouts` becomes.
inline grid_cell cell_of(const std::vector<layout_spec>& layouts, int number, int index) {
    const auto& e =
        layouts[static_cast<std::size_t>(number - 1)].entries[static_cast<std::size_t>(index)];
    return grid_cell{e.brick_number - 1, e.shape, e.attrib, number - 1};
}

constexpr std::size_t lba2_table_start = 34;

/// Byte offset of column (x, z)'s slot in the column table of a grid entry.
inline std::size_t slot_of(int game, int x, int z) {
    return (game != 0 ? lba2_table_start : 0) + 2 * static_cast<std::size_t>(z * 64 + x);
}

/// A grid entry. Columns not given share one run count 0 right after the table; the given
/// columns follow in (x, z) order, so the one with the largest x ends the entry.
struct grid_spec {
    std::map<std::pair<int, int>, bytes> columns; // (x, z) -> run count and runs
    std::uint8_t library = 0;                     // LBA2 byte 0

    bytes build(int game) const {
        const std::size_t base = game != 0 ? lba2_table_start : 0;
        bytes b;
        if (game != 0) {
            b.push_back(library);
            b.resize(lba2_table_start, 0xEE); // unused bytes, never read
        }
        b.resize(base + 8192);
        std::vector<std::size_t> positions(4096, 8192);
        bytes data{0};
        for (const auto& [xz, column] : columns) {
            positions[static_cast<std::size_t>(xz.second * 64 + xz.first)] = 8192 + data.size();
            data.insert(data.end(), column.begin(), column.end());
        }
        for (std::size_t i = 0; i < 4096; ++i)
            set_u16(b, base + 2 * i, static_cast<std::uint32_t>(positions[i]));
        b.insert(b.end(), data.begin(), data.end());
        return b;
    }
};

inline hqr_archive archive_of(const std::vector<bytes>& entries, const char* name,
                              hqr_method method = hqr_method::stored) {
    std::vector<hqr_source_entry> source;
    for (const auto& e : entries) source.push_back({e, method});
    return hqr_archive::from_bytes(write_hqr(source), name);
}

/// A brick sprite that tells ids apart: a band whose colour and one marked pixel depend on
/// `seed`.
inline brick_image marked_brick(int seed) {
    brick_image image;
    for (int row = 14; row < 22; ++row)
        for (int col = 4; col < 44; ++col)
            image.pixels[static_cast<std::size_t>(row * brick_width + col)] =
                static_cast<std::uint8_t>(1 + seed % 200);
    image.pixels[static_cast<std::size_t>(18 * brick_width + 4 + seed % 40)] =
        static_cast<std::uint8_t>(201 + seed % 50);
    return image;
}

/// The image that decoding the encoded `marked_brick(seed)` gives (edge bleed applied).
inline brick_image decoded_marked_brick(int seed) {
    return decode_brick_data(encode_brick(marked_brick(seed))).value();
}

inline bytes palette_entry(std::size_t size = 768) {
    bytes p(size);
    for (std::size_t i = 0; i < size; ++i) p[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return p;
}

} // namespace bv::test
