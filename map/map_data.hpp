#pragma once
// The decoded form of one scene: palette, 64 x 64 columns of 25 cells, the layout library
// the cells were copied from, and the distinct bricks the scene uses, numbered densely in
// order of first appearance (x outermost, then z, then level).
#include "archive/brick_image.hpp"
#include "archive/hqr_archive.hpp"
#include "core/result.hpp"
#include "map/game.hpp"
#include "map/game_data.hpp"

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace bv {

constexpr int grid_width = 64;  // x and z both run 0..63
constexpr int grid_levels = 25; // y runs 0..24, level 0 lowest
struct grid_cell {
    std::int32_t brick = -1;       // -1 empty; brick id while decoding; dense number after
    std::uint8_t shape = 0;        // 1..13 are drawn; 0 in empty cells
    std::uint8_t attrib = 240;     // carried along, never used
    std::int32_t layout_index = 0; // layout the cell came from; meaningless while empty
    bool operator==(const grid_cell&) const = default;
};

struct layout {
    std::array<std::uint8_t, 3> dims{}; // only their product is used: the entry count
    std::vector<grid_cell> cells;       // one per entry, in file order
};

struct layout_library {
    std::int32_t count = 0;
    std::vector<layout> layouts; // layout number L (1-based) of the grid is layouts[L - 1]
};

struct map_grid {
    /// columns[x][z][y]: the first index is always x.
    std::array<std::array<std::array<grid_cell, grid_levels>, grid_width>, grid_width> columns{};
    layout_library layouts;
};

struct map_data {
    palette_colors palette{}; // 256 x (R, G, B), as stored
    std::unique_ptr<map_grid> grid;
    std::vector<brick_image> bricks;     // by dense brick number
    std::int32_t brick_count = 0;        // == bricks.size()
    std::vector<std::int32_t> brick_ids; // brick id of each dense number, size brick_count

    /// Loads scene `scene` from the game's open data. Prints the trace ">%d " to `trace`
    /// unless it is null. Data outside the format's bounds stops the load with an error
    /// naming the file, the entry and the fault; no partial map_data escapes, and `data` is
    /// as usable afterwards as before.
    static result<map_data> load(const game_data& data, int scene, std::FILE* trace = stdout);

    /// The same after opening the game's archives under `root` (empty: the working
    /// directory) for this one load; a missing file is named in the error.
    static result<map_data> load(int scene, game_id game, const std::filesystem::path& root = {},
                                 std::FILE* trace = stdout);
};

/// Fills `grid` (columns and layout library) from grid entry `scene` of `grids` and the
/// scene's library entry in `libraries`; the cells then hold brick ids.
///
/// Every position, run and pair is checked against the entries; a fault gives an error
/// "<file> entry <n>: <where>: <what>" (for instance "LBA_GRI.HQR entry 7: column (12, 40):
/// run 3 goes past level 24") whose `offset` is the byte in that entry, and leaves `grid`
/// empty: every cell empty and no layouts.
result<void> decode_grid(map_grid& grid, const hqr_archive& grids, const hqr_archive& libraries,
                         int scene, game_id game);

/// Decodes a layout library entry; `where` ("LBA_BLL.HQR entry 7") starts every message.
/// Layouts may share bytes, but all of them together hold at most max(entry bytes / 4, 2^20)
/// cells (errc::limit beyond), so no entry can ask for more memory than that.
result<layout_library> decode_layout_library(std::span<const std::uint8_t> entry,
                                             const std::string& where);

/// Numbers the distinct bricks of `grid` densely in order of first appearance (x outermost,
/// then z, then level) and rewrites every non-empty cell's brick id to its number. Returns
/// the brick id of each number. Gives exactly what a linear search of the id table per cell
/// gives, in time linear in the cells.
std::vector<std::int32_t> number_bricks(map_grid& grid);

} // namespace bv
