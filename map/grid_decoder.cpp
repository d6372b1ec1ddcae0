#include "map/map_data.hpp"

#include "archive/entry_limits.hpp"
#include "core/byte_reader.hpp"

#include <algorithm>
#include <cstdio>
#include <string>

// Scene grids and their layout libraries.
//
//   grid entry, LBA1       4096 x u16 column table, slot z*64 + x: position of column (x, z)
//   grid entry, LBA2       byte 0: library number (library entry = it + 179); bytes 1..33
//                          unused; byte 34 on: the column table, positions counted from 34
//   column                 u8 run count n (0 = empty column), then n runs
//   run header h           count (h & 0x1F) + 1, type h >> 6, bit 5 unused
//                          0: count empty levels     1: count pairs, one level each
//                          2: one pair, count levels 3: nothing, not even a level
//   pair                   u8 layout number L (1-based, 0 = empty cell), u8 cell index B
//
//   library entry          u32 layout positions; count = first position / 4
//   layout                 3 size bytes (their product n), then n x (shape, attrib, u16
//                          brick number, 1-based, 0 = no brick)

namespace bv {
namespace {

constexpr std::size_t column_count = std::size_t{grid_width} * grid_width;
constexpr std::size_t column_table_bytes = 2 * column_count;

// Layout positions may point at the same bytes, so an entry of n bytes could otherwise ask
// for (n / 8)^2 cells: a 256 KiB entry would want 800 million. Layouts that do not share
// bytes hold at most n / 4 cells; sharing is allowed up to this many cells (12 MiB) in all.
constexpr std::size_t shared_cells_allowed = std::size_t{1} << 20;

std::string hex_byte(unsigned v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", v & 0xFFu);
    return buf;
}

// Decodes the columns of one grid entry. Messages are built only on failure, so the loop over
// the 4096 columns does no allocation.
class column_decoder {
public:
    column_decoder(std::span<const std::uint8_t> data, std::string grid_where,
                   const layout_library& library, std::string library_where)
        : d_(data), grid_where_(std::move(grid_where)), library_(library),
          library_where_(std::move(library_where)) {}

    result<void> run(map_grid& grid, std::size_t base) {
        auto table = byte_reader(d_, base, "entry").bytes(column_table_bytes, "column table");
        if (!table) return in_grid(table.error());
        // The files store the table z-major; the grid's first index is x.
        std::size_t slot = 0;
        for (int z = 0; z < grid_width; ++z)
            for (int x = 0; x < grid_width; ++x, slot += 2) {
                const std::uint16_t position = load_u16(table->subspan(slot).first<2>());
                if (auto r =
                        column(grid.columns[std::size_t(x)][std::size_t(z)], x, z, base + position);
                    !r)
                    return r;
            }
        return {};
    }

private:
    using levels = std::array<grid_cell, grid_levels>;

    result<void> column(levels& out, int x, int z, std::size_t at) {
        byte_reader in(d_, at, "entry");
        const auto runs = in.read_u8("run count");
        if (!runs) return in_column(runs.error(), x, z);
        int y = 0;
        for (int r = 0; r < *runs; ++r) {
            const std::size_t header_at = in.offset();
            const auto h = in.read_u8("run header");
            if (!h) return in_run(h.error(), x, z, r);
            const int count = int(*h & 0x1F) + 1;
            const unsigned type = *h >> 6u;
            if (type == 3) continue;
            if (y + count > grid_levels)
                return column_fail(errc::malformed, header_at, x, z,
                                   "run " + std::to_string(r) + " goes past level " +
                                       std::to_string(grid_levels - 1) + " (header " +
                                       hex_byte(*h) + " at offset " + std::to_string(header_at) +
                                       " covers levels " + std::to_string(y) + ".." +
                                       std::to_string(y + count - 1) + ")");
            if (type == 0) { // the column starts empty
                y += count;
                continue;
            }
            const std::size_t pairs_at = in.offset();
            if (type == 2) {
                const auto one = in.bytes<2>("pair");
                if (!one) return in_run(one.error(), x, z, r);
                if (auto c = pair(out[std::size_t(y)], x, z, y, *one, pairs_at); !c) return c;
                for (int k = 1; k < count; ++k) out[std::size_t(y + k)] = out[std::size_t(y)];
                y += count;
                continue;
            }
            const auto pairs = in.bytes(2 * std::size_t(count), "pair list");
            if (!pairs) return in_run(pairs.error(), x, z, r);
            for (std::size_t k = 0; k < pairs->size(); k += 2, ++y)
                if (auto c = pair(out[std::size_t(y)], x, z, y, pairs->subspan(k).first<2>(),
                                  pairs_at + k);
                    !c)
                    return c;
        }
        return {};
    }

    // One pair, whose bytes lie at entry offset `at`.
    result<void> pair(grid_cell& out, int x, int z, int y, std::span<const std::uint8_t, 2> bytes,
                      std::size_t at) {
        const std::uint8_t number = bytes[0], index = bytes[1];
        if (number == 0) {
            out = grid_cell{};
            return {};
        }
        if (number > library_.layouts.size())
            return level_fail(at, x, z, y,
                              "layout number " + std::to_string(number) + " but the library has " +
                                  std::to_string(library_.layouts.size()) + " (" + library_where_ +
                                  ")");
        const auto& cells = library_.layouts[number - 1u].cells;
        if (index >= cells.size())
            return level_fail(at, x, z, y,
                              "cell index " + std::to_string(index) + " but layout " +
                                  std::to_string(number) + " has " + std::to_string(cells.size()) +
                                  " entries (" + library_where_ + ")");
        out = cells[index];
        return {};
    }

    // A failed read, with where in the grid it happened.
    error in_grid(error e) const { return with_context(std::move(e), grid_where_); }
    error in_column(error e, int x, int z) const {
        return in_grid(with_context(std::move(e), "column (" + std::to_string(x) + ", " +
                                                      std::to_string(z) + ")"));
    }
    error in_run(error e, int x, int z, int r) const {
        return in_grid(with_context(std::move(e), "column (" + std::to_string(x) + ", " +
                                                      std::to_string(z) + "), run " +
                                                      std::to_string(r)));
    }

    error fail(errc code, std::size_t offset, const std::string& what) const {
        return make_error(code, offset, grid_where_ + ": " + what);
    }
    error column_fail(errc code, std::size_t offset, int x, int z, const std::string& what) const {
        return fail(code, offset,
                    "column (" + std::to_string(x) + ", " + std::to_string(z) + "): " + what);
    }
    error level_fail(std::size_t offset, int x, int z, int y, const std::string& what) const {
        return fail(errc::malformed, offset,
                    "column (" + std::to_string(x) + ", " + std::to_string(z) + "), level " +
                        std::to_string(y) + " (pair at offset " + std::to_string(offset) +
                        "): " + what);
    }

    std::span<const std::uint8_t> d_;
    std::string grid_where_;
    const layout_library& library_;
    std::string library_where_;
};

std::string where(const hqr_archive& archive, std::int64_t entry) {
    return archive.name() + " entry " + std::to_string(entry);
}

void clear(map_grid& grid) {
    for (auto& plane : grid.columns)
        for (auto& column : plane) column.fill(grid_cell{});
    grid.layouts = layout_library{};
}

result<void> decode_grid_into(map_grid& grid, const hqr_archive& grids,
                              const hqr_archive& libraries, int scene, game_id game) {
    const bool lba2 = game == game_id::lba2;
    auto grid_entry = hqr_entry::read(grids, scene, grid_entry_limit);
    if (!grid_entry) return grid_entry.error();
    const std::span<const std::uint8_t> data = grid_entry->data;
    const std::string grid_where = where(grids, scene);

    std::int32_t library_number = scene;
    if (lba2) {
        const auto number = byte_reader(data, 0, "entry").read_u8("layout library number");
        if (!number) return with_context(number.error(), grid_where);
        library_number = *number + lba2_first_library;
    }
    const std::string library_where = where(libraries, library_number);

    {
        auto library_entry = hqr_entry::read(libraries, library_number, layout_library_entry_limit);
        if (!library_entry) return library_entry.error();
        auto library = decode_layout_library(library_entry->data, library_where);
        if (!library) return library.error();
        grid.layouts = std::move(*library);
    }

    for (auto& plane : grid.columns)
        for (auto& column : plane) column.fill(grid_cell{});
    column_decoder columns(data, grid_where, grid.layouts, library_where);
    return columns.run(grid, lba2 ? lba2_grid_header_bytes : 0);
}

} // namespace

result<layout_library> decode_layout_library(std::span<const std::uint8_t> entry,
                                             const std::string& where) {
    const std::size_t n = entry.size();
    auto fail = [&](errc code, std::size_t offset, const std::string& what) {
        return make_error(code, offset, where + ": " + what);
    };
    auto in_library = [&](error e) { return with_context(std::move(e), where); };
    byte_reader table(entry, 0, "entry");
    const auto first = table.read_u32("first layout position");
    if (!first) return in_library(first.error());
    const std::size_t count = *first / 4;
    // The whole table is checked before reserving, so a wild first position cannot ask for
    // gigabytes.
    table.seek(0);
    const auto positions = table.bytes(4 * count, "layout table");
    if (!positions)
        return in_library(with_context(positions.error(), std::to_string(count) + " layouts"));

    layout_library library;
    library.count = static_cast<std::int32_t>(count);
    library.layouts.reserve(count);
    const std::size_t most_cells = std::max(n / 4, shared_cells_allowed);
    std::size_t total_cells = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = load_u32(positions->subspan(4 * i).first<4>());
        auto in_layout = [&](error e) {
            return in_library(with_context(std::move(e), "layout " + std::to_string(i)));
        };
        byte_reader in(entry, at, "entry");
        const auto dims = in.bytes<3>("size");
        if (!dims) return in_layout(dims.error());
        layout l;
        std::copy(dims->begin(), dims->end(), l.dims.begin());
        const std::size_t cells = std::size_t{l.dims[0]} * l.dims[1] * l.dims[2];
        const auto bytes = in.bytes(4 * cells, "cell table");
        if (!bytes)
            return in_library(with_context(
                bytes.error(), "layout " + std::to_string(i) + " (" + std::to_string(l.dims[0]) +
                                   " x " + std::to_string(l.dims[1]) + " x " +
                                   std::to_string(l.dims[2]) + " cells)"));
        if (cells > most_cells - total_cells)
            return fail(errc::limit, 4 * i,
                        "layout " + std::to_string(i) + " at offset " + std::to_string(at) +
                            " brings the layouts to " + std::to_string(total_cells + cells) +
                            " entries in all, more than the " + std::to_string(most_cells) +
                            " a library of " + std::to_string(n) + " bytes may hold");
        total_cells += cells;
        l.cells.resize(cells);
        for (std::size_t k = 0; k < cells; ++k) {
            const auto cell = bytes->subspan(4 * k).first<4>();
            grid_cell& c = l.cells[k];
            c.shape = cell[0];
            c.attrib = cell[1];
            c.brick = static_cast<std::int32_t>(load_u16(cell.subspan<2, 2>())) - 1;
            c.layout_index = static_cast<std::int32_t>(i);
        }
        library.layouts.push_back(std::move(l));
    }
    return library;
}

result<void> decode_grid(map_grid& grid, const hqr_archive& grids, const hqr_archive& libraries,
                         int scene, game_id game) {
    auto r = decode_grid_into(grid, grids, libraries, scene, game);
    if (!r) clear(grid);
    return r;
}

} // namespace bv
