#pragma once
// The bricks of the demo data set. Every brick belongs to one kind: a family (what the brick
// is for: a grass top, a plaster wall, a roof slope...) together with the block shape it is
// drawn for. A kind owns a consecutive range of brick ids, one per variant; variants differ in
// shade and pattern seed. Both games have the same kinds; their pixels differ by seed.
#include <array>
#include <cstdint>
#include <vector>

namespace bv::demo {

/// Colour ramps of the palette, 16 shades each (dark to light).
enum class material : std::uint8_t {
    grass,
    dry_grass,
    dirt,
    sand,
    stone,
    cobble,
    brick,
    plaster,
    wood,
    dark_wood,
    roof_red,
    roof_slate,
    water,
    leaves,
    marble,
};
constexpr int material_count = 15;

/// How a brick's faces are textured.
enum class pattern : std::uint8_t {
    grass,
    dry,
    dirt,
    sand,
    stone,
    cobble,
    planks,
    marble,
    bricks,
    ashlar,
    plaster,
    window,
    roof_tiles,
    water,
    bark,
    leaves,
    stairs,
};

/// What a brick is used for in a scene.
enum class family : std::uint8_t {
    top_grass,
    top_dry,
    top_dirt,
    top_sand,
    top_stone,
    top_cobble,
    floor_wood,
    floor_marble,
    fill_dirt,
    fill_stone,
    fill_sand,
    wall_brick,
    wall_plaster,
    wall_wood,
    wall_stone,
    window_plaster,
    window_brick,
    ridge_red,
    ridge_slate,
    water_top,
    water_deep,
    trunk,
    leaves,
    slope_grass,
    slope_dry,
    slope_dirt,
    slope_sand,
    slope_stone,
    roof_red,
    roof_slate,
    stairs,
};
constexpr int family_count = 31;

struct brick_kind {
    family fam = family::top_grass;
    std::uint8_t shape = 1; // block shape the sprite is drawn for
    material mat = material::grass;
    pattern pat = pattern::grass;
    int count = 0;           // variants, so brick ids first .. first + count - 1
    int first = 0;           // first brick id
    std::uint8_t attrib = 0; // attribute byte the layouts give this kind's cells
};

/// Index into brick_kinds().
using kind_id = std::uint16_t;

/// All kinds, in brick id order.
const std::vector<brick_kind>& brick_kinds();

/// Number of bricks in each game's brick archive.
int brick_total();

/// The kind of a family drawn for `shape`; families that are not slopes have only shape 1.
/// Asserts that the combination exists.
kind_id kind_of(family f, int shape);

/// True when the family has bricks for `shape`.
bool has_shape(family f, int shape);

} // namespace bv::demo
