#pragma once
// The GL-free part of a built scene: the decoded map, the 2048 x 2048 RGBA atlas with the
// merging pass applied, and the mesh records. The viewer uploads it; the exporter writes it.
#include "map/game_data.hpp"
#include "map/map_data.hpp"
#include "scene/atlas_layout.hpp"
#include "scene/mesh_triangle.hpp"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace bv {

struct scene_model {
    map_data map;
    std::vector<std::uint8_t> atlas;      // atlas_size * atlas_size * 4 bytes, R G B A, row 0 first
    std::vector<mesh_triangle> triangles; // emission order: z outer, x, level inner
    int occupied_cells = 0;               // non-empty cells counted by the mesh walk
    int left_out_bricks = 0;              // distinct bricks numbered atlas_capacity and up
    bool without_mesh = false;            // built with scene_parts::map_and_atlas
};

/// What a build makes of a scene: everything, or only the map and the atlas when the mesh
/// records are of no use (the glTF export makes its vertices from the grid), sparing their
/// tens of MiB.
enum class scene_parts { all, map_and_atlas };

/// Loads scene `scene` from the game's open data into `model` and builds atlas and mesh
/// records without any GL. The traces ">%d ", "total briques lba_map : %d" and the left-out
/// line go to `trace` unless it is null. `data` is only read, so builds on several threads
/// may share it. The model first lets go of the scene it holds; the memory of its
/// atlas and mesh array is reused, so building scene after scene into one model spares the
/// system handing out (and clearing) tens of MiB of fresh pages for each. On failure the
/// model holds no scene: an empty map, atlas and mesh.
result<void> rebuild_scene(scene_model& model, const game_data& data, int scene,
                           std::FILE* trace = stdout);

/// The same, with the notice of bricks left out of the atlas going to `notices` (unless it
/// is null) instead of `trace`: the viewer reports it on standard error, beside its other
/// messages to the user, and keeps its trace to the steps of the build. With
/// scene_parts::map_and_atlas the model's triangles stay empty; occupied_cells is counted all
/// the same. With trace_end::left_to_caller the closing total is not written: the caller
/// writes it with trace_total_bricks where its own trace has it.
enum class trace_end { total, left_to_caller };
result<void> rebuild_scene(scene_model& model, const game_data& data, int scene, std::FILE* trace,
                           std::FILE* notices, scene_parts parts = scene_parts::all,
                           trace_end end = trace_end::total);

/// The build trace's closing "total briques lba_map : %d" of `model`, unless `trace` is null.
void trace_total_bricks(std::FILE* trace, const scene_model& model);

/// Checks what the atlas and mesh rely on: a grid is present, the brick tables agree in
/// size and every non-empty cell names one of the bricks. map_data::load guarantees it; a
/// map made any other way is checked before it is built.
result<void> check_map(const map_data& map);

/// The levels of a scene that a cut-away shows: low..high, both included (0..24 is all).
struct level_range {
    int low = 0;
    int high = grid_levels - 1;
    bool whole() const { return low <= 0 && high >= grid_levels - 1; }
    bool operator==(const level_range&) const = default;
};

/// Empties every cell outside `levels` and builds the mesh records again (unless the model
/// was built without them), so that every export of the model holds only those levels. The
/// bricks keep their numbers and the atlas its tiles. All levels leave the model untouched.
void keep_levels(scene_model& model, level_range levels);

/// A copy of `model` with keep_levels applied.
scene_model with_levels(const scene_model& model, level_range levels);

/// "N bricks left out of the atlas: a scene holds at most 2226" ("1 brick ...").
std::string left_out_bricks_text(int left_out);

/// Prints left_out_bricks_text and a line end, only when `left_out` is above 0 and `trace`
/// is not null.
void trace_left_out_bricks(std::FILE* trace, int left_out);

} // namespace bv
