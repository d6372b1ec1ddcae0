// A grid entry and its layout library, for either game: decoding either fails and leaves the
// grid empty, or every cell is empty or a copy of a cell of the library, and dense numbering
// then gives every brick a number below the count of distinct ids.
//
// Input: byte 0 bit 0 picks the game; a length-prefixed part is the grid entry, the rest is
// the library entry. Both are stored entries, so mutations reach the decoder unchanged.
#include "fuzz_input.hpp"
#include "map/map_data.hpp"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <unordered_set>

namespace {

// The checks walk every cell of the grid after each run. Compiled without coverage and
// sanitizer instrumentation they cost little beside the decoder and add no features; they
// read only containers the decoder left behind.

[[clang::no_sanitize("address", "undefined", "coverage")]] bool same(const bv::grid_cell& a,
                                                                     const bv::grid_cell& b) {
    return a.brick == b.brick && a.shape == b.shape && a.attrib == b.attrib &&
           a.layout_index == b.layout_index;
}
[[clang::no_sanitize("address", "undefined", "coverage")]] bool is_empty(const bv::grid_cell& c) {
    return same(c, bv::grid_cell{});
}

[[clang::no_sanitize("address", "undefined", "coverage")]] void
check_failed_grid(const bv::map_grid& grid) {
    if (!grid.layouts.layouts.empty() || grid.layouts.count != 0) std::abort();
    for (const auto& plane : grid.columns)
        for (const auto& column : plane)
            for (const auto& cell : column)
                if (!is_empty(cell)) std::abort();
}

[[clang::no_sanitize("address", "undefined", "coverage")]] void
check_library(const bv::layout_library& library) {
    if (library.count < 0 || static_cast<std::size_t>(library.count) != library.layouts.size())
        std::abort();
    for (std::size_t i = 0; i < library.layouts.size(); ++i) {
        const auto& l = library.layouts[i];
        if (l.cells.size() != std::size_t{l.dims[0]} * l.dims[1] * l.dims[2]) std::abort();
        for (const auto& c : l.cells)
            if (c.layout_index != static_cast<std::int32_t>(i) || c.brick < -1 || c.brick > 65534)
                std::abort();
    }
}

// Every cell is empty or equal to one cell of the layout it names. Runs fill many levels
// with one pair, so a cell equal to the one checked before it is not searched again.
[[clang::no_sanitize("address", "undefined", "coverage")]] void
check_cells(const bv::map_grid& grid) {
    const auto& layouts = grid.layouts.layouts;
    bv::grid_cell last{};
    for (const auto& plane : grid.columns)
        for (const auto& column : plane)
            for (const auto& cell : column) {
                if (is_empty(cell) || same(cell, last)) continue;
                last = cell;
                if (cell.layout_index < 0 ||
                    static_cast<std::size_t>(cell.layout_index) >= layouts.size())
                    std::abort();
                const auto& cells = layouts[static_cast<std::size_t>(cell.layout_index)].cells;
                bool found = false;
                for (const auto& c : cells) found = found || same(c, cell);
                if (!found) std::abort();
            }
}

[[clang::no_sanitize("address", "undefined", "coverage")]] void
check_numbering(bv::map_grid& grid) {
    const auto ids = bv::number_bricks(grid);
    std::unordered_set<std::int32_t> distinct(ids.begin(), ids.end());
    if (distinct.size() != ids.size()) std::abort();
    for (const auto& plane : grid.columns)
        for (const auto& column : plane)
            for (const auto& cell : column)
                if (cell.brick != -1 &&
                    (cell.brick < 0 || static_cast<std::size_t>(cell.brick) >= ids.size()))
                    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    bv::fuzz::input_split in(data, size);
    const auto game = bv::game_from_index(in.byte() & 1);
    const bv::fuzz::bytes grid_entry = in.part();
    const bv::fuzz::bytes library_entry = in.rest();

    auto grids =
        bv::hqr_archive::from_bytes(bv::fuzz::same_entry_archive(grid_entry, 1),
                                    game == bv::game_id::lba2 ? "LBA_BKG.HQR" : "LBA_GRI.HQR");
    auto libraries = bv::hqr_archive::from_bytes(
        bv::fuzz::same_entry_archive(library_entry, bv::fuzz::library_slots),
        game == bv::game_id::lba2 ? "LBA_BKG.HQR" : "LBA_BLL.HQR");

    // 1.2 MB of cells: kept between runs, since decoding overwrites or clears all of them.
    static auto grid = std::make_unique<bv::map_grid>();
    auto decoded = bv::decode_grid(*grid, grids, libraries, 0, game);
    if (!decoded) {
        if (decoded.error().message.empty()) std::abort();
        check_failed_grid(*grid);
        return 0;
    }
    check_library(grid->layouts);
    check_cells(*grid);
    check_numbering(*grid);
    return 0;
}
