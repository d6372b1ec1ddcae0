#pragma once
// Grid and layout-library entries in the games' format.
//
// A grid entry is a table of 4096 16-bit column positions (slot z * 64 + x), then the column
// data; LBA2 puts a library byte and 33 further header bytes in front and counts positions
// from byte 34. A column is a run count and runs: a header byte (count - 1 in bits 0-4, type
// in bits 6-7; bit 5 is free) and its payload: type 0 skips levels, type 1 lists one pair per
// level, type 2 repeats one pair, type 3 is a header alone that fills nothing.
#include "core/result.hpp"
#include "map/map_data.hpp"
#include "tools/demo/scene_library.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace bv::demo {

struct grid_entry_stats {
    int unique_columns = 0;
    std::size_t data_bytes = 0;
    int runs[4] = {};    // runs of each type
    int empty_pairs = 0; // (0, B) pairs written in type-1 and type-2 runs
};

/// Encodes `pairs` (indexed by cell_index). Identical columns share their bytes. Besides
/// the plain encoding the runs vary the way the games' files do: some empty stretches are
/// written as (0, B) pairs, some headers carry bit 5, and a few columns hold a type-3 run;
/// the choices follow the column's content, so equal columns stay equal. `library_byte` is
/// written at byte 0 for LBA2 (game != 0). Fails with errc::limit when a column would start
/// where a 16-bit position cannot reach.
result<std::vector<std::uint8_t>> encode_grid(std::span<const grid_pair> pairs, int game, int scene,
                                              std::uint8_t library_byte,
                                              grid_entry_stats* stats = nullptr);

/// A layout library entry: a table of 32-bit layout positions, then each layout's three size
/// bytes and its entries (shape, attribute, 16-bit brick number = brick id + 1, 0 = none).
std::vector<std::uint8_t> encode_library(const layout_library& library);

} // namespace bv::demo
