#pragma once
// A generated data set in the games' file formats, so that the viewer, the exporter and the
// tests have scenes to show without the games. Deterministic: the same bytes on every run.
//
// Layout of the set under DIR:
//   data/map/lba1/LBA_BRK.HQR  bricks, entry = brick id
//   data/map/lba1/LBA_GRI.HQR  grids of scenes 0..133
//   data/map/lba1/LBA_BLL.HQR  layout libraries, entry n for scene n
//   data/map/lba1/RESS.HQR     entry 0: the palette
//   data/map/lba1/names.txt    134 CR LF lines
//   data/map/lba2/LBA_BKG.HQR  grids of scenes 1..148, libraries 179..196 (shared by several
//                              scenes), bricks from 197 (entry = brick id + 197); entries
//                              0 and 149..178 are small fillers
//   data/map/lba2/RESS2.HQR    entry 0: the palette
//   data/map/lba2/names.txt    148 CR LF lines
// Entries are stored and LZ-compressed with both methods, in turn by entry number.
//
// Tests: the build's ctest fixture `demo_data_generate` (FIXTURES_SETUP demo_data) writes
// the set into ${BRICKVANE_DEMO_DIR} (the CMake variable, ${CMAKE_BINARY_DIR}/demo). A test
// that reads it sets FIXTURES_REQUIRED demo_data and takes that path, e.g. as a compile
// definition; map_data::load(scene, game, dir) then finds the archives under it.
#include "core/result.hpp"
#include "map/map_data.hpp"

#include <cstdint>
#include <filesystem>

namespace bv::demo {

constexpr int lba1_scene_count = 134; // scenes 0..133
constexpr int lba2_first_scene = 1;   // LBA2 scenes are grid entries 1..148
constexpr int lba2_last_scene = 148;

/// Scenes that exist to test limits. In each game: one scene with exactly as many distinct
/// bricks as the atlas holds (2226) and one with more (about 2500). LBA1 has the one
/// scene without any brick: every column empty, brick_count 0.
constexpr int atlas_capacity = 2226;
constexpr int over_atlas_bricks = 2500;
constexpr int lba1_full_atlas_scene = 12;
constexpr int lba1_over_atlas_scene = 13;
constexpr int lba1_empty_scene = 21;
constexpr int lba2_full_atlas_scene = 40;
constexpr int lba2_over_atlas_scene = 41;

struct scene_ref {
    int game = 0; // 0 LBA1, 1 LBA2
    int scene = 0;
};
/// The scene with the most occupied cells of the whole set (about 45 000; every other scene
/// has at most 40 000).
constexpr scene_ref largest_scene{1, 120};

/// The scene whose name holds a '/' ("North/South gate"), the one name the export has to
/// turn into a file name some other way.
constexpr scene_ref slash_name_scene{0, 2};

/// Figures of a written set.
struct demo_summary {
    int scenes[2] = {};             // per game
    std::uintmax_t total_bytes = 0; // all files written
    int most_bricks = 0;            // distinct bricks of the richest scene
    scene_ref most_bricks_scene;
    int most_cells = 0; // occupied cells of the largest scene
    scene_ref most_cells_scene;
};

/// Writes the set as write_demo_data does and returns its figures.
result<demo_summary> generate_demo_data(const std::filesystem::path& dir);

/// Writes DIR/data/map/lba1/ and DIR/data/map/lba2/ (archives, palettes, names.txt),
/// creating the directories. Fails with errc::io naming the file that could not be
/// written, or with errc::limit when a scene plan does not fit the grid format.
result<void> write_demo_data(const std::filesystem::path& dir);

/// The grid the generator means to write for a scene, with brick ids (not dense numbers),
/// as map loading's decode_grid should give it back: every cell, and the scene's layout
/// library. Cells the grid leaves empty are grid_cell{} (brick -1, shape 0, attrib 240,
/// layout_index 0); a scene number the game does not have gives an all-empty grid.
map_grid planned_grid(int game, int scene);

} // namespace bv::demo
