#pragma once
// From sketches to the games' structures: how many variants of each kind a scene uses, the
// layout library that holds them (one per LBA1 scene, one per group of LBA2 scenes) and the
// (layout, cell) pair of every grid cell.
#include "core/result.hpp"
#include "map/map_data.hpp"
#include "tools/demo/scene_sketch.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace bv::demo {

/// Per kind: the number of variants the scene uses (0 for kinds it does not use). Cells of
/// a kind go round its variants, so the scene uses every one of them.
struct variant_choice {
    std::vector<std::uint32_t> used;
    int distinct = 0; // distinct bricks this gives, trees included
};

/// Distinct bricks of the trees a sketch places (each tree variant has its own four).
int tree_bricks(const scene_sketch& s);

/// Spreads the sketch's target over its kinds, more variants where more cells ask for them.
/// Fails (errc::limit) for an exact sketch whose target cannot be met.
result<variant_choice> choose_variants(const scene_sketch& s, int game, int scene);

/// A grid pair: layout number (1-based, 0 = empty) and cell index.
struct grid_pair {
    std::uint8_t layout = 0;
    std::uint8_t cell = 0;
    bool operator==(const grid_pair&) const = default;
};

struct library_plan {
    layout_library library; // as decode_grid gives it back: brick ids, layout_index set
    std::vector<std::uint32_t> capacity;       // per kind: variants held
    std::vector<std::uint32_t> rotation;       // per kind: first brick of the kind's range used
    std::vector<std::vector<grid_pair>> slots; // per kind: where each held variant lives
    std::array<std::uint8_t, tree_variants> tree_layout{}; // layout number of each tree
};

/// One scene of a library: its number and its choice.
struct library_member {
    int scene = 0;
    const variant_choice* choice = nullptr;
};

/// The library for `members`, numbered `library_number` (the LBA1 scene, or the LBA2 entry
/// minus 179). Fails (errc::limit) when more than 255 layouts would be needed.
result<library_plan> build_library(int game, int library_number,
                                   std::span<const library_member> members);

/// Every cell's pair, indexed like the sketch (cell_index).
std::vector<grid_pair> resolve_pairs(const scene_sketch& s, const variant_choice& choice,
                                     const library_plan& lib, int game, int scene);

/// Fills `grid` as decoding `pairs` through `lib` gives it: brick ids, and the library.
void fill_grid(map_grid& grid, std::span<const grid_pair> pairs, const library_plan& lib);

/// The LBA2 library entry (minus 179) of a scene: scenes 1..148 in 18 groups of 8 or 9.
int lba2_library_of(int scene);
constexpr int lba2_library_count = 18;

} // namespace bv::demo
