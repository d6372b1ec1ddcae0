#pragma once
// The first stage of making a demo scene: what stands in every cell (a grass top, a wall,
// a roof slope, part of a tree...), before any layout library exists. Which variant of a
// kind a cell gets is settled later, when the library is known (scene_library.hpp); the
// sketch only says which cells share one variant.
#include "map/map_data.hpp"
#include "tools/demo/brick_catalog.hpp"

#include <array>
#include <cstdint>
#include <vector>

namespace bv::demo {

enum class scene_style : std::uint8_t {
    meadow,
    coast,
    village,
    dunes,
    fortress,
    lake,
    highland,
    patchwork,
    empty,
};

/// Trees are the one multi-level layout: 3 x 4 x 3 cells (x, level, z), cell index
/// (level * 3 + z) * 3 + x, with a trunk in the middle, leaves on the upper two levels and
/// brick-less entries around the trunk and at the top corners.
constexpr int tree_variants = 4;
constexpr int tree_cells = 36;

struct intent {
    enum class type : std::uint8_t { empty, brick, tree };
    type what = type::empty;
    std::uint8_t tree_variant = 0;
    std::uint8_t tree_cell = 0;
    kind_id kind = 0;
    /// 0: the cell gets a variant of its own. Otherwise all cells of this kind with the
    /// same key share one variant (a run of fill or deep water down a column).
    std::uint32_t key = 0;
    /// Variant number within the kind, counted from 0 in scan order; set by the sketch.
    std::uint32_t seq = 0;
};

constexpr std::size_t cell_index(int x, int z, int y) {
    return (static_cast<std::size_t>(x) * grid_width + static_cast<std::size_t>(z)) * grid_levels +
           static_cast<std::size_t>(y);
}
constexpr std::size_t grid_cells = std::size_t{grid_width} * grid_width * grid_levels;

struct scene_sketch {
    scene_style style = scene_style::empty;
    int target_distinct = 0; // distinct bricks the scene is meant to use
    bool exact = false;      // the target must be met exactly (scenes that test the atlas)
    std::vector<intent> cells = std::vector<intent>(grid_cells);
    /// Per kind: how many different variants the cells ask for (seq runs 0 .. count - 1).
    std::vector<std::uint32_t> seq_count;
    std::array<bool, tree_variants> trees_used{};
};

/// The style of a scene (the landscape it shows); names and sketches follow it.
scene_style style_of_scene(int game, int scene);

/// The sketch of `scene` of `game` (LBA1 0..133, LBA2 1..148); other numbers give an empty
/// sketch.
scene_sketch sketch_scene(int game, int scene);

} // namespace bv::demo
