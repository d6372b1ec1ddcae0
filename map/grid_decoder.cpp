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
        const std::size_t n = d_.size();
        if (base > n || n - base < column_table_bytes)
            return fail(errc::truncated, base,
                        "column table needs " + std::to_string(column_table_bytes) +
                            " bytes at offset " + std::to_string(base) + " but the entry holds " +
                            std::to_string(n));
        // The files store the table z-major; the grid's first index is x. The whole table
        // lies inside the entry (checked above), so every slot reads.
        byte_reader table(d_, base);
        for (int z = 0; z < grid_width; ++z)
            for (int x = 0; x < grid_width; ++x) {
                std::uint16_t position = 0;
                (void)table.read_u16(position);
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
        const std::size_t n = d_.size();
        byte_reader in(d_, at);
        std::uint8_t runs = 0;
        if (!in.read_u8(runs))
            return column_fail(errc::truncated, at, x, z,
                               "run count at offset " + std::to_string(at) +
                                   " lies past the end of the entry (" + std::to_string(n) +
                                   " bytes)");
        int y = 0;
        for (int r = 0; r < runs; ++r) {
            const std::size_t header_at = in.offset();
            std::uint8_t h = 0;
            if (!in.read_u8(h))
                return column_fail(
                    errc::truncated, header_at, x, z,
                    "run " + std::to_string(r) + " header at offset " + std::to_string(header_at) +
                        " lies past the end of the entry (" + std::to_string(n) + " bytes)");
            const int count = int(h & 0x1F) + 1;
            const unsigned type = h >> 6u;
            if (type == 3) continue;
            if (y + count > grid_levels)
                return column_fail(errc::malformed, header_at, x, z,
                                   "run " + std::to_string(r) + " goes past level " +
                                       std::to_string(grid_levels - 1) + " (header " + hex_byte(h) +
                                       " at offset " + std::to_string(header_at) +
                                       " covers levels " + std::to_string(y) + ".." +
                                       std::to_string(y + count - 1) + ")");
            if (type == 0) { // the column starts empty
                y += count;
                continue;
            }
            const std::size_t pairs_at = in.offset();
            const std::size_t need = type == 1 ? 2 * std::size_t(count) : 2;
            const auto pairs = in.bytes(need);
            if (!pairs)
                return column_fail(errc::truncated, pairs_at, x, z,
                                   "run " + std::to_string(r) + " needs " + std::to_string(need) +
                                       " bytes of " + (type == 1 ? "pairs" : "pair") +
                                       " at offset " + std::to_string(pairs_at) +
                                       " but the entry ends at " + std::to_string(n));
            byte_reader pair_bytes(*pairs);
            if (type == 1) {
                for (int k = 0; k < count; ++k, ++y)
                    if (auto c = pair(out[std::size_t(y)], x, z, y, pair_bytes, pairs_at); !c)
                        return c;
            } else {
                if (auto c = pair(out[std::size_t(y)], x, z, y, pair_bytes, pairs_at); !c) return c;
                for (int k = 1; k < count; ++k) out[std::size_t(y + k)] = out[std::size_t(y)];
                y += count;
            }
        }
        return {};
    }

    // Reads one pair from `in`, whose byte 0 lies at entry offset `base`.
    result<void> pair(grid_cell& out, int x, int z, int y, byte_reader& in, std::size_t base) {
        const std::size_t at = base + in.offset();
        std::uint8_t number = 0, index = 0;
        (void)(in.read_u8(number) && in.read_u8(index)); // the run's pairs were checked whole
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

    if (lba2 && data.empty())
        return make_error(errc::truncated, 0,
                          grid_where + ": the grid entry is empty, so it names no layout library");
    const std::int32_t library_number = lba2 ? data[0] + lba2_first_library : scene;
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
    if (n < 4)
        return fail(errc::truncated, 0,
                    "the library entry holds " + std::to_string(n) +
                        " bytes, too few for its first layout position");
    byte_reader table(entry);
    std::uint32_t first = 0;
    (void)table.read_u32(first); // the entry holds at least 4 bytes
    const std::size_t count = first / 4;
    // Checked before reserving, so a wild first position cannot ask for gigabytes.
    if (count > n / 4)
        return fail(errc::truncated, 0,
                    "the layout table of " + std::to_string(count) + " positions needs " +
                        std::to_string(4 * count) + " bytes but the entry holds " +
                        std::to_string(n));

    layout_library library;
    library.count = static_cast<std::int32_t>(count);
    library.layouts.reserve(count);
    const std::size_t most_cells = std::max(n / 4, shared_cells_allowed);
    std::size_t total_cells = 0;
    table.seek(0);
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t position = 0;
        (void)table.read_u32(position); // inside the table checked above
        const std::size_t at = position;
        byte_reader in(entry, at);
        layout l;
        if (!in.read_u8(l.dims[0]) || !in.read_u8(l.dims[1]) || !in.read_u8(l.dims[2]))
            return fail(errc::truncated, 4 * i,
                        "layout " + std::to_string(i) + " at offset " + std::to_string(at) +
                            " has no room for its 3 size bytes (the entry holds " +
                            std::to_string(n) + ")");
        const std::size_t cells = std::size_t{l.dims[0]} * l.dims[1] * l.dims[2];
        const std::size_t first_cell = in.offset();
        if (in.remaining() / 4 < cells)
            return fail(errc::truncated, first_cell,
                        "layout " + std::to_string(i) + " at offset " + std::to_string(at) + ": " +
                            std::to_string(l.dims[0]) + " x " + std::to_string(l.dims[1]) + " x " +
                            std::to_string(l.dims[2]) + " = " + std::to_string(cells) +
                            " entries need " + std::to_string(4 * cells) + " bytes but only " +
                            std::to_string(in.remaining()) + " are left");
        if (cells > most_cells - total_cells)
            return fail(errc::limit, 4 * i,
                        "layout " + std::to_string(i) + " at offset " + std::to_string(at) +
                            " brings the layouts to " + std::to_string(total_cells + cells) +
                            " entries in all, more than the " + std::to_string(most_cells) +
                            " a library of " + std::to_string(n) + " bytes may hold");
        total_cells += cells;
        l.cells.resize(cells);
        for (grid_cell& c : l.cells) {
            std::uint16_t brick = 0;
            // The layout's entries were checked whole above.
            (void)(in.read_u8(c.shape) && in.read_u8(c.attrib) && in.read_u16(brick));
            c.brick = static_cast<std::int32_t>(brick) - 1;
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
