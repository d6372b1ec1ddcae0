#include "tools/demo/brick_art.hpp"

#include "tools/demo/demo_random.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace bv::demo {
namespace {

// ---- palette ---------------------------------------------------------------------------

struct rgb {
    int r, g, b;
};
struct ramp_def {
    rgb dark, light;
};
constexpr ramp_def ramps[material_count] = {
    {{22, 58, 18}, {150, 210, 90}},     // grass
    {{70, 62, 20}, {222, 206, 120}},    // dry grass
    {{48, 30, 16}, {190, 140, 92}},     // dirt
    {{96, 78, 44}, {250, 236, 188}},    // sand
    {{44, 44, 48}, {206, 204, 198}},    // stone
    {{40, 44, 58}, {176, 184, 204}},    // cobble
    {{62, 20, 14}, {222, 120, 90}},     // brick
    {{92, 84, 70}, {252, 246, 226}},    // plaster
    {{58, 32, 12}, {222, 164, 96}},     // wood
    {{30, 18, 10}, {140, 96, 60}},      // dark wood
    {{70, 18, 10}, {236, 116, 72}},     // roof red
    {{24, 28, 40}, {132, 146, 176}},    // roof slate
    {{8, 30, 76}, {120, 200, 250}},     // water
    {{10, 40, 14}, {96, 170, 70}},      // leaves
    {{110, 110, 120}, {250, 250, 252}}, // marble
};

void put_ramp(std::array<std::uint8_t, 768>& pal, int first, int n, rgb dark, rgb light, int tint) {
    for (int i = 0; i < n; ++i) {
        const int at = 3 * (first + i);
        const int d = n - 1;
        const int r = dark.r + (light.r - dark.r) * i / d + tint;
        const int g = dark.g + (light.g - dark.g) * i / d;
        const int b = dark.b + (light.b - dark.b) * i / d - tint;
        pal[static_cast<std::size_t>(at)] = static_cast<std::uint8_t>(std::clamp(r, 0, 255));
        pal[static_cast<std::size_t>(at + 1)] = static_cast<std::uint8_t>(std::clamp(g, 0, 255));
        pal[static_cast<std::size_t>(at + 2)] = static_cast<std::uint8_t>(std::clamp(b, 0, 255));
    }
}

// ---- sprite geometry -------------------------------------------------------------------

// The block's key points: a corner (dx, top, dz) and where the sprite draws it, in half
// pixels so that the pixel centres (the .5 positions) are integers.
struct key_point {
    int dx, top, dz;
    int px2, py2;
};
constexpr key_point key_points[20] = {
    {0, 1, 0, 47, 1},  {0, 1, 0, 47, 1},  {0, 1, 1, 1, 22},  {0, 1, 1, 1, 26},  {0, 0, 0, 47, 27},
    {0, 0, 0, 47, 27}, {0, 0, 0, 47, 31}, {0, 0, 0, 47, 31}, {1, 1, 0, 93, 22}, {1, 1, 0, 93, 26},
    {0, 0, 1, 1, 49},  {0, 0, 1, 1, 52},  {1, 1, 1, 47, 43}, {1, 1, 1, 47, 43}, {1, 1, 1, 45, 48},
    {1, 1, 1, 49, 48}, {1, 0, 0, 93, 49}, {1, 0, 0, 93, 52}, {1, 0, 1, 45, 73}, {1, 0, 1, 49, 73},
};

// The triangles the scene mesh builds for each shape; the sprite fills the same regions.
struct shape_def {
    int count;
    int tri[8][3];
};
constexpr shape_def shape_defs[14] = {
    {0, {}},
    {6, {{3, 11, 18}, {18, 14, 3}, {15, 19, 17}, {17, 9, 15}, {0, 2, 12}, {13, 8, 1}}},
    {6, {{11, 18, 14}, {11, 13, 8}, {8, 6, 11}, {19, 17, 9}, {9, 15, 19}, {9, 16, 5}}},
    {6, {{15, 19, 17}, {2, 12, 17}, {17, 7, 2}, {11, 18, 14}, {14, 3, 10}, {2, 4, 10}}},
    {6, {{11, 18, 8}, {8, 1, 11}, {19, 17, 9}, {1, 8, 16}, {16, 5, 1}, {0, 4, 10}}},
    {6, {{19, 17, 0}, {0, 2, 19}, {3, 11, 18}, {1, 16, 5}, {2, 0, 4}, {4, 10, 3}}},
    {8,
     {{4, 2, 12},
      {13, 8, 5},
      {3, 11, 18},
      {18, 14, 3},
      {19, 17, 9},
      {9, 15, 19},
      {5, 9, 16},
      {4, 3, 10}}},
    {8,
     {{19, 8, 1},
      {0, 2, 18},
      {3, 11, 18},
      {19, 17, 9},
      {1, 8, 16},
      {16, 5, 1},
      {10, 2, 0},
      {0, 4, 10}}},
    {8,
     {{0, 4, 10},
      {10, 13, 8},
      {8, 1, 10},
      {11, 18, 14},
      {15, 19, 17},
      {17, 9, 15},
      {1, 8, 16},
      {16, 5, 1}}},
    {8,
     {{16, 0, 2},
      {2, 12, 16},
      {3, 11, 18},
      {18, 14, 3},
      {15, 19, 17},
      {16, 5, 1},
      {10, 2, 0},
      {0, 4, 10}}},
    {4, {{6, 11, 12}, {13, 17, 7}, {11, 18, 14}, {15, 19, 17}}},
    {4, {{0, 11, 18}, {19, 17, 1}, {0, 4, 10}, {1, 5, 16}}},
    {4, {{11, 18, 9}, {8, 4, 10}, {19, 17, 9}, {8, 16, 5}}},
    {4, {{3, 19, 17}, {16, 5, 2}, {2, 4, 10}, {3, 18, 11}}},
};

enum class face { surface, left, right };

struct visible_triangle {
    int a, b, c; // key points
    face side;
    int base; // shade of the face before pattern and variant
};

// Brightness from the face's outward direction: light comes from above and a little from
// the viewer's left, so tops are light, z+1 sides medium and x+1 sides dark.
int face_shade(double nx, double ny, double nz) {
    const double len = std::sqrt(nx * nx + ny * ny + nz * nz);
    const double b = (0.55 * ny + 0.30 * nz + 0.10 * nx) / len;
    return static_cast<int>(std::floor(2.0 + 18.0 * b + 0.5));
}

// Triangles the viewer sees: those on the x = 0 or z = 0 planes are the block's back and
// never drawn. Surfaces come first so that they win where regions touch.
std::vector<visible_triangle> visible_triangles(int shape) {
    std::vector<visible_triangle> surfaces, sides;
    const shape_def& s = shape_defs[shape];
    for (int i = 0; i < s.count; ++i) {
        const key_point& p = key_points[s.tri[i][0]];
        const key_point& q = key_points[s.tri[i][1]];
        const key_point& r = key_points[s.tri[i][2]];
        // The back planes must be dropped first; otherwise their triangles would reach the last
        // branch and be shaded as surfaces.
        if (p.dx == 0 && q.dx == 0 && r.dx == 0) continue;
        if (p.dz == 0 && q.dz == 0 && r.dz == 0) continue;
        visible_triangle t{s.tri[i][0], s.tri[i][1], s.tri[i][2], face::surface, 0};
        if (p.dz == 1 && q.dz == 1 && r.dz == 1) {
            t.side = face::left;
            t.base = face_shade(0, 0, 1);
            sides.push_back(t);
        } else if (p.dx == 1 && q.dx == 1 && r.dx == 1) {
            t.side = face::right;
            t.base = face_shade(1, 0, 0);
            sides.push_back(t);
        } else {
            // A level is half a column wide, so the top corners stand 0.5 above the bottom.
            const double ux = q.dx - p.dx, uy = 0.5 * (q.top - p.top), uz = q.dz - p.dz;
            const double vx = r.dx - p.dx, vy = 0.5 * (r.top - p.top), vz = r.dz - p.dz;
            // Cross product of two triangle edges. For the slope of shape 2, which rises along x,
            // it comes out as (-0.5, 1, 0) and the shade is 10, a little darker than a flat top.
            double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
            // The table's winding varies, so the normal is turned to point upwards before shading.
            if (ny < 0) nx = -nx, ny = -ny, nz = -nz;
            t.base = face_shade(nx, ny, nz);
            surfaces.push_back(t);
        }
    }
    // paint_brick stops at the first triangle that contains a pixel, so this order decides who
    // owns the shared pixels.
    surfaces.insert(surfaces.end(), sides.begin(), sides.end());
    return surfaces;
}

// Twice the signed area of the triangle a, b, p: zero when p lies on the line through a and b,
// with opposite signs on its two sides. The triangle test, the hull construction and in_hull all
// rest on this one sign convention.
long edge(int ax, int ay, int bx, int by, int px, int py) {
    return static_cast<long>(bx - ax) * (py - ay) - static_cast<long>(by - ay) * (px - ax);
}

// Barycentric weights of (px, py) in triangle t, or false when outside (edges count inside).
bool inside(const visible_triangle& t, int px, int py, double w[3]) {
    const key_point& a = key_points[t.a];
    const key_point& b = key_points[t.b];
    const key_point& c = key_points[t.c];
    const long e0 = edge(b.px2, b.py2, c.px2, c.py2, px, py);
    const long e1 = edge(c.px2, c.py2, a.px2, a.py2, px, py);
    const long e2 = edge(a.px2, a.py2, b.px2, b.py2, px, py);
    // The three values add up to twice the triangle's signed area wherever the point is, so the
    // sum shows the winding and also normalises the weights.
    const long area = e0 + e1 + e2;
    // A triangle without area would otherwise lead to a division by zero below.
    if (area == 0) return false;
    // Inside means that no value has the opposite sign to the area, which accepts both windings.
    if (area > 0 ? (e0 < 0 || e1 < 0 || e2 < 0) : (e0 > 0 || e1 > 0 || e2 > 0)) return false;
    w[0] = static_cast<double>(e0) / static_cast<double>(area);
    w[1] = static_cast<double>(e1) / static_cast<double>(area);
    w[2] = static_cast<double>(e2) / static_cast<double>(area);
    return true;
}

// Convex hull (counter-clockwise in sprite coordinates) of the points the faces use.
std::vector<std::array<int, 2>> hull_of(const std::vector<visible_triangle>& tris) {
    std::vector<std::array<int, 2>> pts;
    for (const auto& t : tris)
        for (int k : {t.a, t.b, t.c}) pts.push_back({key_points[k].px2, key_points[k].py2});
    std::sort(pts.begin(), pts.end());
    pts.erase(std::unique(pts.begin(), pts.end()), pts.end());
    if (pts.size() < 3) return pts;
    std::vector<std::array<int, 2>> h(2 * pts.size());
    std::size_t k = 0;
    auto cross = [](const std::array<int, 2>& o, const std::array<int, 2>& a,
                    const std::array<int, 2>& b) {
        return edge(o[0], o[1], a[0], a[1], b[0], b[1]);
    };
    for (std::size_t i = 0; i < pts.size(); ++i) {
        while (k >= 2 && cross(h[k - 2], h[k - 1], pts[i]) <= 0) --k;
        h[k++] = pts[i];
    }
    for (std::size_t i = pts.size() - 1, t = k + 1; i > 0; --i) {
        while (k >= t && cross(h[k - 2], h[k - 1], pts[i - 1]) <= 0) --k;
        h[k++] = pts[i - 1];
    }
    h.resize(k - 1);
    return h;
}

// Works only for the winding hull_of produces, where interior points give no negative edge value.
// The modulo closes the outline from the last point back to the first.
bool in_hull(const std::vector<std::array<int, 2>>& h, int px, int py) {
    if (h.size() < 3) return false;
    for (std::size_t i = 0; i < h.size(); ++i) {
        const auto& a = h[i];
        const auto& b = h[(i + 1) % h.size()];
        if (edge(a[0], a[1], b[0], b[1], px, py) < 0) return false;
    }
    return true;
}

struct shape_geometry {
    std::vector<visible_triangle> tris;
    std::vector<std::array<int, 2>> hull;
};

// The table is built on the first call and then shared, so callers get references that stay valid.
// Slot 0 stays empty. The index is not checked: shape must be 0 to 13.
const shape_geometry& geometry(int shape) {
    static const auto table = [] {
        std::array<shape_geometry, 14> g{};
        for (int s = 1; s <= 13; ++s) {
            g[static_cast<std::size_t>(s)].tris = visible_triangles(s);
            g[static_cast<std::size_t>(s)].hull = hull_of(g[static_cast<std::size_t>(s)].tris);
        }
        return g;
    }();
    return table[static_cast<std::size_t>(shape)];
}

// ---- textures --------------------------------------------------------------------------

// Value noise over the sprite's pixels on a lattice of cx by cy pixels: 0..255.
int value_noise(std::uint64_t seed, int c, int r, int cx, int cy) {
    const int x0 = c / cx, y0 = r / cy, fx = c % cx, fy = r % cy;
    auto v = [&](int x, int y) {
        return static_cast<int>(
            hash(seed, static_cast<std::uint64_t>(x), static_cast<std::uint64_t>(y)) & 0xFF);
    };
    const int top = v(x0, y0) * (cx - fx) + v(x0 + 1, y0) * fx;
    const int bottom = v(x0, y0 + 1) * (cx - fx) + v(x0 + 1, y0 + 1) * fx;
    return (top * (cy - fy) + bottom * fy) / (cx * cy);
}

// Both helpers round down, also below zero, so they always split a value consistently: -0.25 is
// cell -1 with fraction 0.75.
double frac(double v) { return v - std::floor(v); }
int cell(double v) { return static_cast<int>(std::floor(v)); }

// Everything paint_pixel needs for one pixel. The kind is borrowed from the catalog; c and r are
// the sprite position, which drives the noise, while x, y and z drive patterns that must follow
// the block's faces.
struct pixel_context {
    const brick_kind* kind;
    int variant_shade;
    std::uint64_t seed;
    int c, r;
    face side;
    int base;
    double x, y, z; // block coordinates of the pixel: 0..1 each, y = 1 at the top
};

std::uint8_t shade(material m, int level) {
    return ramp_index(m, std::clamp(level, 0, shades - 1));
}

// Along a face: x on the z+1 side and on tops, 1 - z on the x+1 side, so a pattern runs on
// round the front corner.
double along(const pixel_context& p) { return p.side == face::right ? 1.0 - p.z : p.x; }

// Up the slope of a roof or a flight of stairs, 0 at the low edge.
double up_slope(const pixel_context& p) {
    switch (p.kind->shape) {
    case 2: return p.x;
    case 3: return p.z;
    case 4: return 1.0 - p.z;
    case 5: return 1.0 - p.x;
    default: return p.z;
    }
}

int speckle(const pixel_context& p, std::uint64_t salt, int den) {
    return below(
               hash(p.seed, static_cast<std::uint64_t>(p.c), static_cast<std::uint64_t>(p.r), salt),
               static_cast<std::uint32_t>(den)) == 0;
}

int noise_offset(const pixel_context& p, int cell_px, int amplitude) {
    const int v = value_noise(p.seed, p.c, p.r, cell_px, cell_px);
    // Division truncates towards zero, so the range is slightly lopsided: with amplitude 3, noise
    // 0 gives -3 and noise 255 gives 2.
    return (v - 128) * amplitude / 128;
}

// Courses of blocks on a side face, or a grid of blocks on a top: returns the shade offset,
// or `mortar_shade` (an absolute shade of `mortar`) through mortar_out on a joint.
struct block_grid {
    double rows_per_level, blocks_per_unit, joint_v, joint_u;
};
bool on_joint(const pixel_context& p, const block_grid& g, std::uint64_t& block) {
    double u, v;
    if (p.side == face::surface) {
        u = p.x * g.blocks_per_unit;
        v = p.z * g.blocks_per_unit;
    } else {
        u = along(p) * g.blocks_per_unit;
        v = p.y * g.rows_per_level;
    }
    const int row = cell(v);
    if (row % 2 != 0) u += 0.5;
    block = hash(p.seed, static_cast<std::uint64_t>(row + 64),
                 static_cast<std::uint64_t>(cell(u) + 64), static_cast<std::uint64_t>(p.side));
    return frac(v) < g.joint_v || frac(u) < g.joint_u;
}

std::uint8_t soil_side(const pixel_context& p, material top_mat, int top_extra) {
    // Grass grows over the top edge of a side; below it the soil shows.
    const double fringe = 0.72 + 0.08 * (value_noise(p.seed, p.c, 0, 3, 1) - 128) / 128.0;
    if (p.y > fringe)
        return shade(top_mat, p.base + p.variant_shade + top_extra + noise_offset(p, 2, 2));
    int off = noise_offset(p, 2, 2);
    if (speckle(p, 7, 15)) off += 3;
    return shade(material::dirt, p.base + p.variant_shade + off);
}

std::uint8_t paint_pixel(const pixel_context& p) {
    const material m = p.kind->mat;
    const int base = p.base + p.variant_shade;
    switch (p.kind->pat) {
    case pattern::grass:
    case pattern::dry: {
        if (p.side != face::surface) return soil_side(p, m, 0);
        int off = noise_offset(p, 3, 2);
        if (speckle(p, 1, 9)) off += 2;
        if (speckle(p, 2, 13)) off -= 2;
        if (p.kind->pat == pattern::dry && speckle(p, 3, 21))
            return shade(material::dirt, base + off);
        return shade(m, base + off);
    }
    case pattern::dirt: {
        int off = noise_offset(p, 2, 2);
        if (speckle(p, 4, 17)) return shade(material::stone, base + 1);
        if (speckle(p, 5, 11)) off -= 2;
        return shade(m, base + off);
    }
    case pattern::sand: {
        int off = noise_offset(p, 2, 1);
        if (p.side == face::surface) {
            const double ripple =
                (p.x + p.z) * 6.0 + (value_noise(p.seed, p.c, p.r, 6, 6) - 128) / 256.0;
            if (frac(ripple) < 0.18) off -= 1;
        } else if (frac(p.y * 4.0) < 0.2) {
            off -= 1;
        }
        if (speckle(p, 6, 19)) off += 1;
        return shade(m, base + off);
    }
    case pattern::stone: {
        int off = noise_offset(p, 4, 3);
        const int crack = value_noise(p.seed ^ 0xC3AC, p.c, p.r, 5, 5);
        if (crack > 124 && crack < 132) off -= 3;
        if (speckle(p, 8, 23)) off += 2;
        return shade(m, base + off);
    }
    case pattern::cobble: {
        std::uint64_t block = 0;
        if (on_joint(p, {3.0, 4.0, 0.16, 0.12}, block)) return shade(m, base - 4);
        return shade(m, base + static_cast<int>(below(block, 5)) - 2 + noise_offset(p, 2, 1));
    }
    case pattern::planks: {
        const double across = p.side == face::surface ? p.z * 5.0 : p.y * 3.0;
        const int plank = cell(across);
        if (frac(across) < 0.14) return shade(m, base - 4);
        const int grain = value_noise(p.seed, p.c, p.r, 6, 1);
        int off =
            (grain - 128) / 64 +
            static_cast<int>(below(hash(p.seed, 9, static_cast<std::uint64_t>(plank + 8)), 3)) - 1;
        if (speckle(p, 10, 41)) off -= 3; // a knot
        return shade(m, base + off);
    }
    case pattern::marble: {
        const int vein = value_noise(p.seed, p.c, p.r, 6, 6);
        int off = noise_offset(p, 3, 1);
        if (vein > 122 && vein < 134) off -= 4;
        if (p.side == face::surface && (frac(p.x * 2.0) < 0.05 || frac(p.z * 2.0) < 0.05)) off -= 2;
        return shade(m, base + off);
    }
    case pattern::bricks:
    case pattern::ashlar: {
        const bool ashlar = p.kind->pat == pattern::ashlar;
        std::uint64_t block = 0;
        const block_grid g =
            ashlar ? block_grid{2.0, 1.5, 0.12, 0.06} : block_grid{3.0, 2.0, 0.15, 0.07};
        if (on_joint(p, g, block))
            return ashlar ? shade(m, base - 4) : static_cast<std::uint8_t>(grey_first + 4);
        return shade(m, base + static_cast<int>(below(block, 5)) - 2 + noise_offset(p, 2, 1));
    }
    case pattern::plaster: {
        int off = noise_offset(p, 5, 1);
        if (p.side != face::surface && p.y < 0.16) off -= 2; // a darker base course
        return shade(m, base + off);
    }
    case pattern::window: {
        if (p.side != face::surface) {
            const double u = along(p);
            if (u > 0.28 && u < 0.72 && p.y > 0.18 && p.y < 0.84) {
                if (u < 0.34 || u > 0.66 || p.y < 0.24 || p.y > 0.78 || (u > 0.48 && u < 0.52))
                    return shade(material::wood, 4 + p.variant_shade);
                const int g =
                    static_cast<int>((p.y - 0.18) * 10.0) + (p.side == face::left ? 1 : 0);
                return static_cast<std::uint8_t>(glass_first + std::clamp(g, 0, 7));
            }
        }
        if (m == material::brick) {
            std::uint64_t block = 0;
            if (on_joint(p, {3.0, 2.0, 0.15, 0.07}, block))
                return static_cast<std::uint8_t>(grey_first + 4);
            return shade(m, base + static_cast<int>(below(block, 5)) - 2);
        }
        return shade(m, base + noise_offset(p, 5, 1));
    }
    case pattern::roof_tiles: {
        if (p.side != face::surface && p.kind->shape != 1)
            return shade(m, base - 1 + noise_offset(p, 3, 1));
        const double t = p.side == face::surface ? up_slope(p) * 4.0 : p.y * 3.0;
        double a = (p.side == face::surface ? (p.kind->shape == 2 || p.kind->shape == 5 ? p.z : p.x)
                                            : along(p)) *
                   4.0;
        const int row = cell(t);
        if (row % 2 != 0) a += 0.5;
        if (frac(t) > 0.84) return shade(m, base - 4);
        if (frac(a) < 0.08) return shade(m, base - 2);
        const int tile = static_cast<int>(below(hash(p.seed, static_cast<std::uint64_t>(row + 8),
                                                     static_cast<std::uint64_t>(cell(a) + 8)),
                                                3)) -
                         1;
        return shade(m, base + tile + static_cast<int>((1.0 - frac(t)) * 2.0));
    }
    case pattern::water: {
        const bool deep = p.kind->fam == family::water_deep;
        int off = noise_offset(p, 4, 1) - (deep ? 3 : 0);
        if (p.side == face::surface) {
            const int phase = static_cast<int>(below(p.seed, 9));
            const int w = (p.c + 2 * p.r + phase + value_noise(p.seed, p.c, p.r, 8, 4) / 40) % 11;
            if (w == 0)
                off += 3;
            else if (w == 1)
                off += 1;
            if (speckle(p, 11, 37)) off += 4;
        } else {
            off -= static_cast<int>((1.0 - p.y) * 3.0);
        }
        return shade(m, base + off);
    }
    case pattern::bark: {
        if (p.side == face::surface) {
            const double dx = p.x - 0.5, dz = p.z - 0.5;
            const int ring = cell((dx * dx + dz * dz) * 40.0);
            return shade(material::wood, base + (ring % 2 == 0 ? 0 : -2));
        }
        const double u = along(p) * 6.0 + (value_noise(p.seed, 0, p.r, 1, 4) - 128) / 256.0;
        return shade(m, base + (frac(u) < 0.25 ? -3 : noise_offset(p, 2, 1)));
    }
    case pattern::leaves: {
        const int v = value_noise(p.seed, p.c, p.r, 3, 3);
        int off = 0;
        if (v > 170)
            off += 2;
        else if (v < 70)
            off -= 3;
        if (speckle(p, 12, 7)) off += 1;
        return shade(m, base + off);
    }
    case pattern::stairs: {
        if (p.side == face::surface) {
            const double t = up_slope(p) * 4.0;
            int off = noise_offset(p, 3, 1);
            if (frac(t) < 0.3)
                off -= 4; // the riser, in shadow
            else if (frac(t) > 0.9)
                off += 2; // the nosing catches the light
            return shade(m, base + off);
        }
        return shade(m, base + noise_offset(p, 4, 2));
    }
    }
    return shade(m, base);
}

// Finds the first kind that starts after id and steps back one. With kinds starting at 0, 900 and
// 1120, id 900 stops at 1120 and yields the one at 900. The list must be sorted by first. An id
// past the end yields the last kind, so the caller checks the upper bound.
const brick_kind& kind_of_brick(int id) {
    const auto& kinds = brick_kinds();
    auto it = std::upper_bound(kinds.begin(), kinds.end(), id,
                               [](int v, const brick_kind& k) { return v < k.first; });
    assert(it != kinds.begin() && "brick id below the catalog");
    return *(it - 1);
}

} // namespace

std::array<std::uint8_t, 768> make_palette(int game) {
    std::array<std::uint8_t, 768> pal{};
    // The second game's light is a little warmer.
    const int tint = game == 0 ? 0 : 10;
    // The material ramps fill 1 to 240, glass 241 to 248 and grey 249 to 255, so every entry is
    // written exactly once, with 0 set separately below.
    for (int m = 0; m < material_count; ++m)
        put_ramp(pal, 1 + m * shades, shades, ramps[m].dark, ramps[m].light, tint);
    put_ramp(pal, glass_first, 8, {20, 30, 50}, {150, 190, 220}, tint);
    put_ramp(pal, grey_first, 7, {30, 30, 30}, {220, 220, 220}, 0);
    // Colour 0 is the transparent one: a sky blue, never black.
    pal[0] = game == 0 ? 112 : 150;
    pal[1] = game == 0 ? 144 : 120;
    pal[2] = game == 0 ? 176 : 170;
    return pal;
}

brick_image paint_brick(int game, int id) {
    assert(id >= 0 && id < brick_total() && "brick id outside the catalog");
    const brick_kind& k = kind_of_brick(id);
    const int variant = id - k.first;
    const std::uint64_t seed =
        hash(0xB41C, static_cast<std::uint64_t>(game), static_cast<std::uint64_t>(id));
    const int variant_shade =
        static_cast<int>(below(hash(seed, 1), 3)) - 1 + (variant % 7 == 3 ? 1 : 0);
    const shape_geometry& g = geometry(k.shape);

    brick_image img;
    for (int r = 0; r < brick_height; ++r)
        for (int c = 0; c < brick_width; ++c) {
            const int px = 2 * c + 1, py = 2 * r + 1;
            std::uint8_t v = 0;
            bool drawn = false;
            for (const auto& t : g.tris) {
                double w[3];
                if (!inside(t, px, py, w)) continue;
                const key_point& a = key_points[t.a];
                const key_point& b = key_points[t.b];
                const key_point& cc = key_points[t.c];
                pixel_context p{&k,
                                variant_shade,
                                seed,
                                c,
                                r,
                                t.side,
                                t.base,
                                w[0] * a.dx + w[1] * b.dx + w[2] * cc.dx,
                                w[0] * a.top + w[1] * b.top + w[2] * cc.top,
                                w[0] * a.dz + w[1] * b.dz + w[2] * cc.dz};
                v = paint_pixel(p);
                drawn = true;
                break;
            }
            if (!drawn && in_hull(g.hull, px, py)) {
                // The rim between faces: a highlight of the top's colour (or of the soil
                // under grass, whose sides are earth).
                const material rim = k.mat;
                v = shade(rim, 11 + variant_shade);
            }
            img.pixels[static_cast<std::size_t>(r * brick_width + c)] = v;
        }
    return img;
}

} // namespace bv::demo
