/*
 * Expands a table of brick families into the list of brick kinds and hands out their ids. The
 * first query builds one shared catalog, which walks the table in order and gives each shape of a
 * family the next free run of ids. The list is therefore sorted by first id without gaps, which
 * lookup by binary search needs. Table rows double as an array indexed by the family enum, so
 * their order must match it.
 */
#include "tools/demo/brick_catalog.hpp"

#include <cassert>

namespace bv::demo {
namespace {

struct family_def {
    family fam;
    material mat;
    pattern pat;
    int first_shape, last_shape; // 1..1 for blocks, 2..13 (or 2..5) for slopes
    // A family takes this many ids for each of its shapes: slope_grass has 12 shapes of 16, so 192
    // ids. Changing one number moves the ids of all later kinds.
    int per_shape;               // variants of each shape
    std::uint8_t attrib;         // a surface code the games would use for footsteps
};

// Sizes: a busy scene uses a few hundred of each common kind, and the two scenes built to
// fill the atlas need about 2500 distinct bricks between them all.
constexpr family_def family_defs[family_count] = {
    {family::top_grass, material::grass, pattern::grass, 1, 1, 900, 0x01},
    {family::top_dry, material::dry_grass, pattern::dry, 1, 1, 220, 0x01},
    {family::top_dirt, material::dirt, pattern::dirt, 1, 1, 160, 0x02},
    {family::top_sand, material::sand, pattern::sand, 1, 1, 360, 0x03},
    {family::top_stone, material::stone, pattern::stone, 1, 1, 260, 0x04},
    {family::top_cobble, material::cobble, pattern::cobble, 1, 1, 180, 0x04},
    {family::floor_wood, material::wood, pattern::planks, 1, 1, 80, 0x05},
    {family::floor_marble, material::marble, pattern::marble, 1, 1, 40, 0x04},
    {family::fill_dirt, material::dirt, pattern::dirt, 1, 1, 6, 0x02},
    {family::fill_stone, material::stone, pattern::stone, 1, 1, 6, 0x04},
    {family::fill_sand, material::sand, pattern::sand, 1, 1, 4, 0x03},
    {family::wall_brick, material::brick, pattern::bricks, 1, 1, 120, 0x14},
    {family::wall_plaster, material::plaster, pattern::plaster, 1, 1, 100, 0x14},
    {family::wall_wood, material::wood, pattern::planks, 1, 1, 80, 0x15},
    {family::wall_stone, material::stone, pattern::ashlar, 1, 1, 140, 0x14},
    {family::window_plaster, material::plaster, pattern::window, 1, 1, 30, 0x16},
    {family::window_brick, material::brick, pattern::window, 1, 1, 20, 0x16},
    {family::ridge_red, material::roof_red, pattern::roof_tiles, 1, 1, 16, 0x17},
    {family::ridge_slate, material::roof_slate, pattern::roof_tiles, 1, 1, 16, 0x17},
    {family::water_top, material::water, pattern::water, 1, 1, 100, 0x06},
    {family::water_deep, material::water, pattern::water, 1, 1, 4, 0x06},
    {family::trunk, material::dark_wood, pattern::bark, 1, 1, 8, 0x05},
    {family::leaves, material::leaves, pattern::leaves, 1, 1, 60, 0x08},
    {family::slope_grass, material::grass, pattern::grass, 2, 13, 16, 0x21},
    {family::slope_dry, material::dry_grass, pattern::dry, 2, 13, 4, 0x21},
    {family::slope_dirt, material::dirt, pattern::dirt, 2, 13, 4, 0x22},
    {family::slope_sand, material::sand, pattern::sand, 2, 13, 8, 0x23},
    {family::slope_stone, material::stone, pattern::stone, 2, 13, 6, 0x24},
    {family::roof_red, material::roof_red, pattern::roof_tiles, 2, 5, 10, 0x27},
    {family::roof_slate, material::roof_slate, pattern::roof_tiles, 2, 5, 10, 0x27},
    {family::stairs, material::stone, pattern::stairs, 2, 5, 6, 0x29},
};

struct catalog {
    std::vector<brick_kind> kinds;
    // first kind of each family; shapes follow in order
    std::array<int, family_count> family_first{};
    int total = 0;

    catalog() {
        for (int f = 0; f < family_count; ++f) {
            const family_def& d = family_defs[f];
            // has_shape and kind_of index the table directly by enum value, so a row out of place
            // would silently describe the wrong family.
            assert(static_cast<int>(d.fam) == f && "family table out of order");
            family_first[static_cast<std::size_t>(f)] = static_cast<int>(kinds.size());
            for (int s = d.first_shape; s <= d.last_shape; ++s) {
                brick_kind k;
                k.fam = d.fam;
                k.shape = static_cast<std::uint8_t>(s);
                k.mat = d.mat;
                k.pat = d.pat;
                k.count = d.per_shape;
                // The running total is the next free id. The first 23 families use 2910 ids, so
                // slope_grass starts at 2910 for shape 2 and at 2926 for shape 3.
                k.first = total;
                k.attrib = d.attrib;
                total += d.per_shape;
                kinds.push_back(k);
            }
        }
    }
};

// Built on first use and never changed afterwards, so references and pointers to its kinds stay
// valid while the program's statics live.
const catalog& the_catalog() {
    static const catalog c;
    return c;
}

} // namespace

const std::vector<brick_kind>& brick_kinds() { return the_catalog().kinds; }

int brick_total() { return the_catalog().total; }

// Both ends of the shape range count, and any other number, including 0, gives false. The family
// itself is not checked and must be a real enum value.
bool has_shape(family f, int shape) {
    const family_def& d = family_defs[static_cast<int>(f)];
    return shape >= d.first_shape && shape <= d.last_shape;
}

// Works without a search because a family's shapes sit side by side in the list. The family
// slope_grass begins at kind 23 with shape 2, so its shape 5 is 23 + 5 - 2 = 26. In builds without
// assertions, a wrong shape would yield a neighbouring family's kind or an index outside the list.
kind_id kind_of(family f, int shape) {
    assert(has_shape(f, shape) && "the family has no brick of this shape");
    const family_def& d = family_defs[static_cast<int>(f)];
    return static_cast<kind_id>(the_catalog().family_first[static_cast<std::size_t>(f)] + shape -
                                d.first_shape);
}

} // namespace bv::demo
