#include "tools/demo/scene_sketch.hpp"

#include "tools/demo/demo_data.hpp"
#include "tools/demo/demo_random.hpp"

#include <algorithm>
#include <cassert>
#include <map>
#include <utility>

namespace bv::demo {
namespace {

constexpr int cells_w = grid_width;       // cells per side
constexpr int corners_w = grid_width + 1; // corner heights per side
constexpr int top_level = grid_levels - 1;

// ---- terrain ---------------------------------------------------------------------------

using corner_field = std::array<std::array<int, corners_w>, corners_w>; // [x][z], in levels

// Value noise on the corner lattice, 0..255, bilinear between hashed lattice points.
int lattice_noise(std::uint64_t seed, int x, int z, int cell) {
    const int x0 = x / cell, z0 = z / cell, fx = x % cell, fz = z % cell;
    auto v = [&](int i, int j) {
        return static_cast<int>(
            hash(seed, static_cast<std::uint64_t>(i), static_cast<std::uint64_t>(j)) & 0xFF);
    };
    const int a = v(x0, z0) * (cell - fx) + v(x0 + 1, z0) * fx;
    const int b = v(x0, z0 + 1) * (cell - fx) + v(x0 + 1, z0 + 1) * fx;
    return (a * (cell - fz) + b * fz) / (cell * cell);
}

// Several octaves, 0..255, weighted towards the coarse ones.
int fractal_noise(std::uint64_t seed, int x, int z) {
    // The weights add up to 15, so dividing by 15 keeps the sum in 0..255. The octaves use seed to
    // seed + 3; other noise fields need seeds outside that span to be independent of the terrain.
    return (8 * lattice_noise(seed, x, z, 32) + 4 * lattice_noise(seed + 1, x, z, 16) +
            2 * lattice_noise(seed + 2, x, z, 8) + lattice_noise(seed + 3, x, z, 4)) /
           15;
}

// Stretches the middle of a noise value's range: octave sums crowd around 128.
int spread(int n) { return std::clamp(128 + (n - 128) * 2, 0, 255); }

// Rounds down (17 gives 4) and returns 0 for a negative value. It counts up one by one, which is
// fine for distances within the grid.
int isqrt(int v) {
    int r = 0;
    while ((r + 1) * (r + 1) <= v) ++r;
    return r;
}

// Lowers corners until no two neighbours (diagonals included) differ by more than one
// level, so that every cell is flat or one of the slope shapes. Two sweeps of the 8-
// neighbour chamfer give the exact lower envelope; the loop is a safeguard.
void limit_steepness(corner_field& h) {
    // Ends when a whole pass changes nothing. The two sweeps together compare each corner with all
    // eight neighbours, so a quiet pass proves the one-level rule everywhere.
    for (bool changed = true; changed;) {
        changed = false;
        auto relax = [&](int x, int z, int nx, int nz) {
            if (nx < 0 || nz < 0 || nx >= corners_w || nz >= corners_w) return;
            if (h[x][z] > h[nx][nz] + 1) {
                // Heights only go down, and never below a neighbour, so the lowest corner of the
                // field stays put and a field with no corner under 1 keeps that floor.
                h[x][z] = h[nx][nz] + 1;
                changed = true;
            }
        };
        for (int x = 0; x < corners_w; ++x)
            for (int z = 0; z < corners_w; ++z) {
                relax(x, z, x - 1, z);
                relax(x, z, x, z - 1);
                relax(x, z, x - 1, z - 1);
                relax(x, z, x + 1, z - 1);
            }
        for (int x = corners_w - 1; x >= 0; --x)
            for (int z = corners_w - 1; z >= 0; --z) {
                relax(x, z, x + 1, z);
                relax(x, z, x, z + 1);
                relax(x, z, x + 1, z + 1);
                relax(x, z, x - 1, z + 1);
            }
    }
}

struct rect { // cells x0..x1, z0..z1 inclusive
    // The defaults make an empty rectangle: the width is -1 - 0 + 1 = 0 and contains() is false
    // for every cell.
    int x0 = 0, z0 = 0, x1 = -1, z1 = -1;
    int width() const { return x1 - x0 + 1; }
    int depth() const { return z1 - z0 + 1; }
    bool contains(int x, int z) const { return x >= x0 && x <= x1 && z >= z0 && z <= z1; }
};

// Chebyshev distance from a corner to the corners of a rectangle of cells.
int corner_distance(const rect& r, int x, int z) {
    // Cells x0..x1 have corners x0..x1 + 1, hence the extra 1 on the far side: for cells 10..12,
    // corner 13 is at distance 0 and corner 15 at 15 - 12 - 1 = 2.
    const int dx = x < r.x0 ? r.x0 - x : (x > r.x1 + 1 ? x - r.x1 - 1 : 0);
    const int dz = z < r.z0 ? r.z0 - z : (z > r.z1 + 1 ? z - r.z1 - 1 : 0);
    return std::max(dx, dz);
}

// ---- scene parameters ------------------------------------------------------------------

enum class surface : std::uint8_t { grass, dry, dirt, sand, stone, cobble, wood, marble };

struct params {
    scene_style style = scene_style::empty;
    // Land heights run from base to base + amp before water and levelling change them, and
    // make_terrain caps them at max_height.
    int base = 3, amp = 4, max_height = 16;
    int water = 0; // water surface level; 0 = no water
    int houses = 0, trees = 0, paths = 0;
    int target = 0;
    bool exact = false;
    // Columns with x < void_x or z < void_z hold nothing at all, as the edges of many game
    // scenes do.
    int void_x = 0, void_z = 0;
};

} // namespace

scene_style style_of_scene(int game, int scene) {
    if (game == 0 && scene == lba1_empty_scene) return scene_style::empty;
    if (game == 0 && (scene == lba1_full_atlas_scene || scene == lba1_over_atlas_scene))
        return scene_style::patchwork;
    if (game != 0 && (scene == lba2_full_atlas_scene || scene == lba2_over_atlas_scene))
        return scene_style::patchwork;
    if (game == largest_scene.game && scene == largest_scene.scene) return scene_style::highland;
    if (game == 0 && scene == 0) return scene_style::village; // the scene the viewer opens with
    constexpr scene_style cycle[7] = {
        scene_style::meadow,   scene_style::coast, scene_style::village, scene_style::dunes,
        scene_style::fortress, scene_style::lake,  scene_style::highland};
    return cycle[below(
        hash(0x57E1E, static_cast<std::uint64_t>(game), static_cast<std::uint64_t>(scene)), 7)];
}

namespace {

params params_of(int game, int scene) {
    params p;
    p.style = style_of_scene(game, scene);
    rng r(hash(0x9A2A, static_cast<std::uint64_t>(game), static_cast<std::uint64_t>(scene)));
    p.target = r.range(220, 1400);
    switch (p.style) {
    case scene_style::empty: break;
    case scene_style::meadow:
        p.base = r.range(1, 5), p.amp = r.range(3, 7), p.houses = r.range(2, 5);
        p.trees = r.range(8, 18), p.paths = 1;
        if (p.base >= 3 && r.chance(1, 3)) p.water = p.base - 1; // a pond
        break;
    case scene_style::coast:
        p.base = r.range(4, 7), p.amp = r.range(3, 5), p.water = 3, p.houses = r.range(3, 6);
        p.trees = r.range(3, 8), p.paths = 1;
        break;
    case scene_style::village:
        p.base = r.range(1, 5), p.amp = r.range(1, 2), p.houses = r.range(10, 16);
        p.trees = r.range(3, 7);
        break;
    case scene_style::dunes:
        p.base = r.range(1, 4), p.amp = r.range(4, 7), p.houses = r.range(3, 5);
        break;
    case scene_style::fortress:
        p.base = r.range(3, 6), p.amp = r.range(2, 4), p.houses = r.range(1, 3);
        p.trees = r.range(2, 6), p.paths = 1;
        break;
    case scene_style::lake:
        p.base = r.range(4, 7), p.amp = r.range(2, 4), p.water = p.base - 1,
        p.houses = r.range(1, 3);
        p.trees = r.range(6, 12);
        break;
    case scene_style::highland:
        p.base = r.range(3, 5), p.amp = r.range(4, 7), p.max_height = 18;
        p.houses = r.range(1, 3), p.trees = r.range(4, 10), p.paths = 2;
        break;
    case scene_style::patchwork:
        p.base = 4, p.amp = 2, p.water = 3, p.houses = 18, p.trees = 10, p.paths = 2;
        break;
    }
    if (p.style != scene_style::patchwork && p.style != scene_style::empty && r.chance(1, 3)) {
        p.void_x = r.chance(2, 3) ? r.range(2, 6) : 0;
        p.void_z = p.void_x == 0 || r.chance(1, 2) ? r.range(2, 6) : 0;
    }
    if (game == largest_scene.game && scene == largest_scene.scene) {
        p.void_x = p.void_z = 0;
        p.base = 7, p.amp = 6, p.max_height = 19, p.houses = 2, p.trees = 4;
    }
    if (p.style == scene_style::patchwork) {
        p.exact = true;
        p.target = (scene == lba1_full_atlas_scene && game == 0) ||
                           (scene == lba2_full_atlas_scene && game != 0)
                       ? atlas_capacity
                       : over_atlas_bricks;
    }
    return p;
}

// ---- the sketcher ----------------------------------------------------------------------

family top_family(surface s) {
    switch (s) {
    case surface::grass: return family::top_grass;
    case surface::dry: return family::top_dry;
    case surface::dirt: return family::top_dirt;
    case surface::sand: return family::top_sand;
    case surface::stone: return family::top_stone;
    case surface::cobble: return family::top_cobble;
    case surface::wood: return family::floor_wood;
    case surface::marble: return family::floor_marble;
    }
    return family::top_grass;
}

// Cobble, wood and marble have no slope family of their own here and share the stone one.
family slope_family(surface s) {
    switch (s) {
    case surface::grass: return family::slope_grass;
    case surface::dry: return family::slope_dry;
    case surface::dirt: return family::slope_dirt;
    case surface::sand: return family::slope_sand;
    default: return family::slope_stone;
    }
}

family under_family(surface s) {
    switch (s) {
    case surface::sand: return family::fill_sand;
    case surface::stone:
    case surface::cobble:
    case surface::marble: return family::fill_stone;
    default: return family::fill_dirt;
    }
}

// Raised corners (bit 0: corner (0,0), 1: (1,0), 2: (0,1), 3: (1,1), as (dx, dz)) to the
// block shape whose top rises to exactly those corners; 0 for the two saddles, which have
// no shape and are built as full blocks.
constexpr int shape_of_raised[16] = {1, 11, 12, 4, 13, 5, 0, 7, 10, 0, 2, 8, 3, 9, 6, 1};

struct house {
    rect r;
    // Ground of height h has its top block at level h - 1, so levelling a plot to h0 puts the
    // floor flush with the land around it.
    int h0 = 0; // ground level: the floor is level h0 - 1, walls start at h0
    int wall_h = 3;
    family wall = family::wall_plaster, window = family::window_plaster;
    family roof = family::roof_red, ridge = family::ridge_red;
    surface floor = surface::wood;
    bool roofless = false;
};

class sketcher {
public:
    sketcher(int game, int scene, scene_sketch& out)
        : p_(params_of(game, scene)),
          seed_(hash(0x5CE4E, static_cast<std::uint64_t>(game), static_cast<std::uint64_t>(scene))),
          r_(seed_), out_(out) {}

    void run() {
        out_.style = p_.style;
        out_.target_distinct = p_.target;
        out_.exact = p_.exact;
        // Sized before the early return, so an empty scene also has a count, 0, for each brick
        // kind.
        out_.seq_count.assign(brick_kinds().size(), 0);
        if (p_.style == scene_style::empty) return;
        // Marking the empty edges as reserved first keeps houses, paths and trees off them. The
        // ground is still built there, and the loop near the end of run() removes it.
        for (int x = 0; x < cells_w; ++x)
            for (int z = 0; z < cells_w; ++z)
                if (x < p_.void_x || z < p_.void_z) reserved_[x][z] = true;
        make_terrain();
        // The fortress comes before the houses because it must claim its walls and keep first, and
        // because its height should not be bent by plots levelled earlier.
        if (p_.style == scene_style::fortress) plan_fortress();
        if (p_.style == scene_style::village) plan_streets();
        plan_houses();
        limit_steepness(h_);
        // Paths are laid after the houses because they skip reserved cells, and before
        // assign_surfaces, which reads them.
        plan_paths();
        assign_surfaces();
        build_ground();
        // Buildings replace cells that build_ground has already filled, so the ground must be
        // complete by now.
        for (const house& hs : houses_) build_house(hs);
        if (p_.style == scene_style::fortress) build_fortress();
        if (p_.style == scene_style::coast) build_pier();
        place_trees();
        for (int x = 0; x < cells_w; ++x)
            for (int z = 0; z < cells_w; ++z)
                if (x < p_.void_x || z < p_.void_z)
                    for (int y = 0; y < grid_levels; ++y) clear(x, z, y);
        // Must stay last: cells that were overwritten or cleared would otherwise use up sequence
        // numbers that nothing in the scene refers to.
        number_variants();
    }

private:
    // -- heights

    void make_terrain() {
        const int a = static_cast<int>(below(hash(seed_, 11), 4)); // sea side / stretch axis
        const int cx = 26 + r_.below(13), cz = 26 + r_.below(13);
        const int lake_r = 17 + r_.below(6), island_r = 7 + r_.below(4);
        for (int x = 0; x < corners_w; ++x)
            for (int z = 0; z < corners_w; ++z) {
                int n = spread(fractal_noise(seed_, x + 7, z + 7));
                if (p_.style == scene_style::dunes) n = 255 - std::abs(2 * n - 255);
                int h = p_.base + (p_.amp * n + 127) / 255;
                if (p_.style == scene_style::coast) {
                    const int t = a == 0 ? x : a == 1 ? z : a == 2 ? 64 - x : 64 - z;
                    if (t > 30) h -= (t - 30) / 3 + 1;
                } else if (p_.style == scene_style::lake ||
                           (p_.water && p_.style != scene_style::coast)) {
                    const int d = isqrt((x - cx) * (x - cx) + (z - cz) * (z - cz));
                    const int rr = p_.style == scene_style::lake ? lake_r : lake_r / 2;
                    // Shallow, so that the island's slopes reach the bed in a few steps.
                    if (d < rr) h = std::min(h, p_.water - 1 - std::min((rr - d) / 4, 2));
                    if (p_.style == scene_style::lake && d < island_r)
                        h = p_.water + 1 + (island_r - d) / 2;
                }
                h_[x][z] = std::clamp(h, 1, p_.max_height);
            }
        limit_steepness(h_);
    }

    bool dry_cell(int x, int z) const {
        if (!p_.water) return true;
        return corner_min(x, z) >= p_.water;
    }
    int corner_min(int x, int z) const {
        return std::min({h_[x][z], h_[x + 1][z], h_[x][z + 1], h_[x + 1][z + 1]});
    }
    int corner_max(int x, int z) const {
        return std::max({h_[x][z], h_[x + 1][z], h_[x][z + 1], h_[x + 1][z + 1]});
    }

    // Levels a rectangle's corners to `h` (kept within one level per step of every area
    // already levelled) and bends the land around it to match.
    int flatten(const rect& r, int h) {
        for (const auto& [fr, fh] : fixed_) {
            const int d = std::max(
                {fr.x0 - r.x1 - 1, r.x0 - fr.x1 - 1, fr.z0 - r.z1 - 1, r.z0 - fr.z1 - 1, 0});
            h = std::clamp(h, fh - d, fh + d);
        }
        fixed_.push_back({r, h});
        for (int x = 0; x < corners_w; ++x)
            for (int z = 0; z < corners_w; ++z) {
                int lo = 1, hi = 99;
                bool in_fixed = false;
                for (const auto& [fr, fh] : fixed_) {
                    const int d = corner_distance(fr, x, z);
                    if (d == 0) {
                        h_[x][z] = fh;
                        in_fixed = true;
                        break;
                    }
                    lo = std::max(lo, fh - d);
                    hi = std::min(hi, fh + d);
                }
                if (!in_fixed) h_[x][z] = std::clamp(h_[x][z], lo, hi);
            }
        limit_steepness(h_);
        return h;
    }

    bool free_area(const rect& r, int margin) const {
        if (r.x0 - margin < 0 || r.z0 - margin < 0 || r.x1 + margin >= cells_w ||
            r.z1 + margin >= cells_w)
            return false;
        for (int x = r.x0 - margin; x <= r.x1 + margin; ++x)
            for (int z = r.z0 - margin; z <= r.z1 + margin; ++z)
                if (reserved_[x][z]) return false;
        return true;
    }
    void reserve(const rect& r) {
        for (int x = r.x0; x <= r.x1; ++x)
            for (int z = r.z0; z <= r.z1; ++z) reserved_[x][z] = true;
    }

    // -- structures planned before the ground is built

    house random_house(const rect& r) {
        house hs;
        hs.r = r;
        hs.wall_h = r_.range(2, 4);
        const int kind = r_.below(p_.style == scene_style::patchwork ? 4 : 3);
        switch (p_.style == scene_style::dunes ? 3 : kind) {
        case 0:
            hs.wall = family::wall_plaster, hs.window = family::window_plaster,
            hs.floor = surface::wood;
            break;
        case 1:
            hs.wall = family::wall_brick, hs.window = family::window_brick,
            hs.floor = surface::cobble;
            break;
        case 2:
            hs.wall = family::wall_wood, hs.window = family::window_plaster,
            hs.floor = surface::wood;
            break;
        default:
            hs.wall = family::wall_stone, hs.window = family::window_plaster,
            hs.floor = surface::marble;
            break;
        }
        if (r_.chance(1, 3)) hs.roof = family::roof_slate, hs.ridge = family::ridge_slate;
        if (p_.style == scene_style::dunes) hs.roofless = true, hs.floor = surface::sand;
        return hs;
    }

    void plan_houses() {
        int placed = 0;
        for (int attempt = 0; attempt < 400 && placed < p_.houses; ++attempt) {
            rect r;
            r.x0 = r_.range(2, 56);
            r.z0 = r_.range(2, 56);
            r.x1 = r.x0 + r_.range(2, 6);
            r.z1 = r.z0 + r_.range(2, 5);
            if (!free_area(r, 1)) continue;
            int lo = 99, hi = 0, sum = 0, n = 0;
            for (int x = r.x0; x <= r.x1 + 1; ++x)
                for (int z = r.z0; z <= r.z1 + 1; ++z)
                    lo = std::min(lo, h_[x][z]), hi = std::max(hi, h_[x][z]), sum += h_[x][z], ++n;
            if (hi - lo > 2 || (p_.water && lo <= p_.water)) continue;
            house hs = random_house(r);
            const int rise = (std::min(r.width(), r.depth()) + 1) / 2;
            int h0 = (sum + n / 2) / n;
            h0 = std::min(h0, top_level - hs.wall_h - rise);
            if (h0 < 1) continue;
            hs.h0 = flatten(r, h0);
            if (hs.h0 + hs.wall_h + rise > top_level) continue;
            reserve(r);
            houses_.push_back(hs);
            ++placed;
        }
    }

    void plan_streets() {
        // Two streets each way, two cells wide, cobbled; houses keep off them.
        for (int i = 0; i < 2; ++i) {
            // The offsets 12 and 38 with a shift below 8 keep the two parallel streets apart: the
            // first lies within cells 12..20, the second within 38..46.
            const int at = 12 + i * 26 + r_.below(8);
            for (int t = 0; t < cells_w; ++t)
                for (int w = 0; w < 2; ++w) {
                    street_[at + w][t] = true;
                    street_[t][at + w] = true;
                    reserved_[at + w][t] = true;
                    reserved_[t][at + w] = true;
                }
        }
    }

    void plan_fortress() {
        const int size = r_.range(22, 28);
        fort_.x0 = r_.range(14, 60 - size);
        fort_.z0 = r_.range(14, 60 - size);
        fort_.x1 = fort_.x0 + size - 1;
        fort_.z1 = fort_.z0 + size - 1;
        int sum = 0, n = 0;
        for (int x = fort_.x0; x <= fort_.x1 + 1; ++x)
            for (int z = fort_.z0; z <= fort_.z1 + 1; ++z) sum += h_[x][z], ++n;
        // The cap of 12 limits the tower battlements to level 12 + 3 + 3 = 18. No plot has been
        // levelled yet at this point, so the height asked for is the one returned.
        fort_h_ = flatten(fort_, std::min((sum + n / 2) / n, 12));
        // The walls and their surroundings stay free of houses; the keep goes in the middle.
        reserve({fort_.x0 - 1, fort_.z0 - 1, fort_.x1 + 1, fort_.z0 + 2});
        reserve({fort_.x0 - 1, fort_.z1 - 2, fort_.x1 + 1, fort_.z1 + 1});
        reserve({fort_.x0 - 1, fort_.z0 - 1, fort_.x0 + 2, fort_.z1 + 1});
        reserve({fort_.x1 - 2, fort_.z0 - 1, fort_.x1 + 1, fort_.z1 + 1});
        const int kw = r_.range(5, 7), kd = r_.range(4, 6);
        // Centres the keep: a size of 24 and a width of 5 give an offset of 19 / 2 = 9. It needs
        // neither free_area nor flatten, because the fortress ground is already level.
        rect keep{fort_.x0 + (size - kw) / 2, fort_.z0 + (size - kd) / 2, 0, 0};
        keep.x1 = keep.x0 + kw - 1;
        keep.z1 = keep.z0 + kd - 1;
        house hs;
        hs.r = keep;
        hs.h0 = fort_h_;
        hs.wall_h = 4;
        hs.wall = family::wall_stone;
        hs.window = family::window_plaster;
        hs.roof = family::roof_slate;
        hs.ridge = family::ridge_slate;
        hs.floor = surface::marble;
        houses_.push_back(hs);
        reserve(keep);
    }

    void plan_paths() {
        for (int i = 0; i < p_.paths; ++i) {
            const bool along_x = r_.chance(1, 2);
            int across = r_.range(8, 55);
            for (int t = 0; t < cells_w; ++t) {
                // The line shifts by at most one cell per step and is two cells wide, so
                // successive steps still share an edge. The limits keep across + 1 inside the
                // grid.
                if (r_.chance(1, 4)) across = std::clamp(across + r_.range(-1, 1), 2, 60);
                for (int w = 0; w < 2; ++w) {
                    const int x = along_x ? t : across + w, z = along_x ? across + w : t;
                    if (!reserved_[x][z]) path_[x][z] = true;
                }
            }
        }
    }

    // -- surfaces and ground columns

    void assign_surfaces() {
        const int high = p_.base + (p_.amp * 3) / 4 + 1;
        for (int x = 0; x < cells_w; ++x)
            for (int z = 0; z < cells_w; ++z) {
                const int lo = corner_min(x, z);
                const int patch = lattice_noise(seed_ + 40, x, z, 8);
                const int patch2 = lattice_noise(seed_ + 41, x, z, 6);
                surface s = surface::grass;
                switch (p_.style) {
                case scene_style::dunes:
                    s = surface::sand;
                    if (patch > 200)
                        s = surface::dry;
                    else if (patch2 > 215)
                        s = surface::stone;
                    break;
                case scene_style::patchwork: {
                    const int region = (lattice_noise(seed_ + 42, x, z, 9) * 3 + patch2) / 4;
                    constexpr surface regions[7] = {surface::sand,  surface::dirt,  surface::dry,
                                                    surface::grass, surface::grass, surface::stone,
                                                    surface::cobble};
                    s = regions[std::clamp((region - 60) / 22, 0, 6)];
                    break;
                }
                default:
                    if (patch > 180) s = surface::dry;
                    if ((p_.style == scene_style::highland || p_.style == scene_style::meadow) &&
                        lo >= high)
                        s = surface::stone;
                    break;
                }
                if (p_.water && lo <= p_.water) s = surface::sand;
                if (path_[x][z])
                    s = p_.style == scene_style::dunes ? surface::stone : surface::dirt;
                if (street_[x][z]) s = surface::cobble;
                if (p_.style == scene_style::fortress && fort_.contains(x, z)) s = surface::cobble;
                surface_[x][z] = s;
            }
    }

    std::uint32_t column_key(int x, int z, int slot) const {
        // The added 1 keeps a key from being 0, which number_variants reads as "no sharing". Slots
        // must stay below 8 or they run into the next cell's keys: x 0, z 2, slot 1 gives 18.
        return 1 + static_cast<std::uint32_t>((x * cells_w + z) * 8 + slot);
    }

    void put(int x, int z, int y, family f, int shape = 1, std::uint32_t key = 0) {
        assert(y >= 0 && y <= top_level && "level outside the column");
        intent& c = out_.cells[cell_index(x, z, y)];
        // Resets the cell first, so nothing of a tree or brick written earlier survives.
        c = intent{};
        c.what = intent::type::brick;
        c.kind = kind_of(f, shape);
        c.key = key;
    }
    void clear(int x, int z, int y) { out_.cells[cell_index(x, z, y)] = intent{}; }

    // Full blocks from level 0 to `top` - 1 under a top cell at `top`: stone, then one level
    // of the top's own earth.
    void base_fill(int x, int z, int top, surface s) {
        // For top 4 this gives stone at levels 0..2 and earth at 3; for top 1 only earth at 0. The
        // stone of one column shares one key, and so one variant, however tall the column is.
        for (int y = 0; y + 1 < top; ++y) put(x, z, y, family::fill_stone, 1, column_key(x, z, 0));
        if (top >= 1) put(x, z, top - 1, under_family(s), 1, column_key(x, z, 1));
    }

    void build_ground() {
        for (int x = 0; x < cells_w; ++x)
            for (int z = 0; z < cells_w; ++z) {
                const int lo = corner_min(x, z), hi = corner_max(x, z);
                const surface s = surface_[x][z];
                if (p_.water && hi < p_.water) {
                    // Under water: a flat bed, deep water, and a surface of its own.
                    base_fill(x, z, lo, surface::sand);
                    for (int y = lo; y + 1 < p_.water; ++y)
                        put(x, z, y, family::water_deep, 1, column_key(x, z, 3));
                    put(x, z, p_.water - 1, family::water_top);
                    continue;
                }
                int raised = 0;
                if (h_[x][z] > lo) raised |= 1;
                if (h_[x + 1][z] > lo) raised |= 2;
                if (h_[x][z + 1] > lo) raised |= 4;
                if (h_[x + 1][z + 1] > lo) raised |= 8;
                const int shape = shape_of_raised[raised];
                if (hi == lo || shape == 0) {
                    base_fill(x, z, hi - 1, s);
                    put(x, z, hi - 1, top_family(s));
                } else {
                    base_fill(x, z, lo, s);
                    family f = slope_family(s);
                    if (path_[x][z] && shape >= 2 && shape <= 5 &&
                        (p_.style == scene_style::highland || p_.style == scene_style::fortress))
                        f = family::stairs;
                    put(x, z, lo, f, shape);
                }
            }
    }

    // -- buildings

    void build_house(const house& hs) {
        const rect& r = hs.r;
        const bool ridge_along_x = r.width() >= r.depth();
        const int span = ridge_along_x ? r.depth() : r.width();
        const int roof_base = hs.h0 + hs.wall_h;
        const int door_x = r.x0 + r.width() / 2;
        for (int x = r.x0; x <= r.x1; ++x)
            for (int z = r.z0; z <= r.z1; ++z) {
                put(x, z, hs.h0 - 1, top_family(hs.floor));
                const bool edge_x = x == r.x0 || x == r.x1, edge_z = z == r.z0 || z == r.z1;
                const bool perimeter = edge_x || edge_z;
                const int i = ridge_along_x ? z - r.z0 : x - r.x0;
                const int e = std::min(i, span - 1 - i);
                const bool ridge = span % 2 == 1 && i == span / 2;
                const int roof_level = ridge ? roof_base + e - 1 : roof_base + e;
                const bool gable = ridge_along_x ? edge_x : edge_z;
                if (hs.roofless) {
                    if (!perimeter) continue;
                    const int broken =
                        static_cast<int>(below(hash(seed_, 77, static_cast<std::uint64_t>(x),
                                                    static_cast<std::uint64_t>(z)),
                                               4));
                    for (int y = hs.h0; y < hs.h0 + std::min(hs.wall_h, broken); ++y)
                        put(x, z, y, hs.wall);
                    continue;
                }
                if (perimeter) {
                    const int wall_top = gable ? roof_level : roof_base;
                    for (int y = hs.h0; y < wall_top; ++y) {
                        const bool corner = edge_x && edge_z;
                        const bool window_row = y == hs.h0 + 1 && hs.wall_h >= 3;
                        const int along = edge_z ? x - r.x0 : z - r.z0;
                        if (!corner && window_row && along % 2 == 1)
                            put(x, z, y, hs.window);
                        else
                            put(x, z, y, hs.wall);
                    }
                    // The door: in the front wall (z + 1 side), two levels high.
                    if (z == r.z1 && x == door_x && !edge_x)
                        for (int y = hs.h0; y < hs.h0 + std::min(2, hs.wall_h - 1); ++y)
                            clear(x, z, y);
                }
                if (roof_level > top_level) continue;
                if (ridge) {
                    put(x, z, roof_level, hs.ridge);
                } else {
                    const bool rising = i < span / 2;
                    const int shape = ridge_along_x ? (rising ? 3 : 4) : (rising ? 2 : 5);
                    put(x, z, roof_level, hs.roof, shape);
                }
            }
    }

    void build_fortress() {
        const rect& f = fort_;
        const int h0 = fort_h_;
        const int wall_h = 3;
        const int gate_x = f.x0 + f.width() / 2;
        auto tower = [&](int x, int z) {
            return (x <= f.x0 + 1 || x >= f.x1 - 1) && (z <= f.z0 + 1 || z >= f.z1 - 1);
        };
        for (int x = f.x0; x <= f.x1; ++x)
            for (int z = f.z0; z <= f.z1; ++z) {
                const bool on_wall = x == f.x0 || x == f.x1 || z == f.z0 || z == f.z1;
                if (tower(x, z)) {
                    const int th = wall_h + 3;
                    for (int y = h0; y < h0 + th; ++y) put(x, z, y, family::wall_stone);
                    if ((x + z) % 2 == 0) put(x, z, h0 + th, family::wall_stone);
                    continue;
                }
                if (!on_wall) continue;
                const bool gate = z == f.z1 && (x == gate_x || x == gate_x + 1);
                for (int y = h0; y < h0 + wall_h; ++y)
                    if (!gate || y >= h0 + 2) put(x, z, y, family::wall_stone);
                if ((x + z) % 2 == 0) put(x, z, h0 + wall_h, family::wall_stone);
            }
        // A flight of stairs up to the wall walk, along the inside of the back wall.
        const int sx = f.x0 + 3, sz = f.z0 + 1;
        for (int k = 0; k < wall_h; ++k) {
            for (int y = h0; y < h0 + k; ++y) put(sx + k, sz, y, family::wall_stone);
            put(sx + k, sz, h0 + k, family::stairs, 2);
        }
    }

    void build_pier() {
        const int a = static_cast<int>(below(hash(seed_, 11), 4));
        const int across = r_.range(16, 46);
        const int len = r_.range(5, 10);
        int placed = 0;
        bool wet_seen = false;
        for (int t = 0; t < cells_w && placed < len; ++t)
            for (int w = 0; w < 2; ++w) {
                // Walks from the land side out to sea, so the first wet cells found are at the
                // shore.
                const int along = a < 2 ? t : 63 - t;
                const int x = a % 2 == 0 ? along : across + w, z = a % 2 == 0 ? across + w : along;
                if (corner_max(x, z) >= p_.water) {
                    // Land after water means the far shore, where the pier stops; land before it
                    // is skipped.
                    if (wet_seen) return;
                    continue;
                }
                wet_seen = true;
                // The water surface occupies level water - 1, so the planks lie directly on it.
                put(x, z, p_.water, family::floor_wood);
                if (w == 1) ++placed;
            }
    }

    void place_trees() {
        int placed = 0;
        for (int attempt = 0; attempt < 300 && placed < p_.trees; ++attempt) {
            const int cx = r_.range(2, 61), cz = r_.range(2, 61);
            const int h = corner_max(cx, cz);
            bool ok = h + 4 <= grid_levels;
            for (int x = cx - 1; x <= cx + 1 && ok; ++x)
                for (int z = cz - 1; z <= cz + 1 && ok; ++z) {
                    ok = !reserved_[x][z] && !path_[x][z] && corner_min(x, z) == h &&
                         corner_max(x, z) == h &&
                         (surface_[x][z] == surface::grass || surface_[x][z] == surface::dry) &&
                         dry_cell(x, z);
                    if (ok && p_.style == scene_style::fortress) ok = !fort_.contains(x, z);
                }
            if (!ok) continue;
            const int v = static_cast<int>(
                below(hash(seed_, 91, static_cast<std::uint64_t>(placed)), tree_variants));
            out_.trees_used[static_cast<std::size_t>(v)] = true;
            for (int ix = 0; ix < 3; ++ix)
                for (int iz = 0; iz < 3; ++iz)
                    for (int iy = 0; iy < 4; ++iy) {
                        intent& c = out_.cells[cell_index(cx - 1 + ix, cz - 1 + iz, h + iy)];
                        c = intent{};
                        c.what = intent::type::tree;
                        c.tree_variant = static_cast<std::uint8_t>(v);
                        c.tree_cell = static_cast<std::uint8_t>((iy * 3 + iz) * 3 + ix);
                    }
            reserve({cx - 2, cz - 2, cx + 2, cz + 2});
            ++placed;
        }
    }

    // -- variants

    void number_variants() {
        std::map<std::pair<kind_id, std::uint32_t>, std::uint32_t> shared;
        for (intent& c : out_.cells) {
            if (c.what != intent::type::brick) continue;
            std::uint32_t& count = out_.seq_count[c.kind];
            if (c.key == 0) {
                c.seq = count++;
                continue;
            }
            // A key is shared only within one kind. Keys 0, 5, 5, 0 of one kind get numbers 0, 1,
            // 1, 2 and leave its count at 3.
            auto [it, fresh] = shared.try_emplace({c.kind, c.key}, count);
            if (fresh) ++count;
            c.seq = it->second;
        }
    }

    params p_;
    // Must stay declared before r_, which is built from it: members are initialised in declaration
    // order.
    std::uint64_t seed_;
    rng r_;
    scene_sketch& out_;
    corner_field h_{};
    // Levelled plots with their final heights; flatten checks each new plot against all of them.
    std::vector<std::pair<rect, int>> fixed_;
    std::array<std::array<bool, cells_w>, cells_w> reserved_{}, path_{}, street_{};
    std::array<std::array<surface, cells_w>, cells_w> surface_{};
    std::vector<house> houses_;
    rect fort_;
    int fort_h_ = 0;
};

} // namespace

scene_sketch sketch_scene(int game, int scene) {
    scene_sketch out;
    const bool exists = game == 0 ? scene >= 0 && scene < lba1_scene_count
                                  : scene >= lba2_first_scene && scene <= lba2_last_scene;
    // An unknown scene number gives a blank sketch whose counts are still sized per kind, so
    // callers can index them as usual.
    if (!exists) {
        out.seq_count.assign(brick_kinds().size(), 0);
        return out;
    }
    sketcher(game, scene, out).run();
    return out;
}

} // namespace bv::demo
