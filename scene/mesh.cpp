#include "scene/mesh.hpp"

#include "core/huge_pages.hpp"
#include "scene/atlas.hpp"

#include <cassert>
#include <cmath>

namespace bv {

const std::array<block_point, 20> block_points{{
    {0, true, 0, 23.5, 0.5},   // 0
    {0, true, 0, 23.5, 0.5},   // 1
    {0, true, 1, 0.5, 11},     // 2
    {0, true, 1, 0.5, 13},     // 3
    {0, false, 0, 23.5, 13.5}, // 4
    {0, false, 0, 23.5, 13.5}, // 5
    {0, false, 0, 23.5, 15.5}, // 6
    {0, false, 0, 23.5, 15.5}, // 7
    {1, true, 0, 46.5, 11},    // 8
    {1, true, 0, 46.5, 13},    // 9
    {0, false, 1, 0.5, 24.5},  // 10
    {0, false, 1, 0.5, 26},    // 11
    {1, true, 1, 23.5, 21.5},  // 12
    {1, true, 1, 23.5, 21.5},  // 13
    {1, true, 1, 22.5, 24},    // 14
    {1, true, 1, 24.5, 24},    // 15
    {1, false, 0, 46.5, 24.5}, // 16
    {1, false, 0, 46.5, 26},   // 17
    {1, false, 1, 22.5, 36.5}, // 18
    {1, false, 1, 24.5, 36.5}, // 19
}};

namespace {

struct shape_row {
    // Must equal the number of triples listed: the slots after them are (0, 0, 0), which has no
    // area and must not be emitted.
    std::size_t count = 0;
    std::array<point_triple, 8> triples{};
};

constexpr std::array<shape_row, shape_count> shape_table{{
    {0, {}},
    {6, {{{3, 11, 18}, {18, 14, 3}, {15, 19, 17}, {17, 9, 15}, {0, 2, 12}, {13, 8, 1}}}},
    {6, {{{11, 18, 14}, {11, 13, 8}, {8, 6, 11}, {19, 17, 9}, {9, 15, 19}, {9, 16, 5}}}},
    {6, {{{15, 19, 17}, {2, 12, 17}, {17, 7, 2}, {11, 18, 14}, {14, 3, 10}, {2, 4, 10}}}},
    {6, {{{11, 18, 8}, {8, 1, 11}, {19, 17, 9}, {1, 8, 16}, {16, 5, 1}, {0, 4, 10}}}},
    {6, {{{19, 17, 0}, {0, 2, 19}, {3, 11, 18}, {1, 16, 5}, {2, 0, 4}, {4, 10, 3}}}},
    {8,
     {{{4, 2, 12},
       {13, 8, 5},
       {3, 11, 18},
       {18, 14, 3},
       {19, 17, 9},
       {9, 15, 19},
       {5, 9, 16},
       {4, 3, 10}}}},
    {8,
     {{{19, 8, 1},
       {0, 2, 18},
       {3, 11, 18},
       {19, 17, 9},
       {1, 8, 16},
       {16, 5, 1},
       {10, 2, 0},
       {0, 4, 10}}}},
    {8,
     {{{0, 4, 10},
       {10, 13, 8},
       {8, 1, 10},
       {11, 18, 14},
       {15, 19, 17},
       {17, 9, 15},
       {1, 8, 16},
       {16, 5, 1}}}},
    {8,
     {{{16, 0, 2},
       {2, 12, 16},
       {3, 11, 18},
       {18, 14, 3},
       {15, 19, 17},
       {16, 5, 1},
       {10, 2, 0},
       {0, 4, 10}}}},
    {4, {{{6, 11, 12}, {13, 17, 7}, {11, 18, 14}, {15, 19, 17}}}},
    {4, {{{0, 11, 18}, {19, 17, 1}, {0, 4, 10}, {1, 5, 16}}}},
    {4, {{{11, 18, 9}, {8, 4, 10}, {19, 17, 9}, {8, 16, 5}}}},
    {4, {{{3, 19, 17}, {16, 5, 2}, {2, 4, 10}, {3, 18, 11}}}},
}};

using vec3 = std::array<double, 3>;

// For level 3 and height 0.5 the bottom is at 1.5 and a top point at 2.0.
vec3 point_position(double x, double level, double z, double height, const block_point& p) {
    const double bottom = level * height;
    return {x + p.dx, p.top ? bottom + height : bottom, z + p.dz};
}

// The cross product makes the order of the points matter: swapping pb and pc reverses the normal.
// Points 0, 2, 12 give u = (0, 0, 1) and v = (1, 0, 1), hence (0, 1, 0), straight up. The points
// must not lie on one line, since the length would then be 0.
vec3 unit_normal(const vec3& pa, const vec3& pb, const vec3& pc) {
    const vec3 u{pb[0] - pa[0], pb[1] - pa[1], pb[2] - pa[2]};
    const vec3 v{pc[0] - pa[0], pc[1] - pa[1], pc[2] - pa[2]};
    const vec3 n{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    return {n[0] / length, n[1] / length, n[2] / length};
}

// Every table triangle built once for the cell at the origin with tile (0, 0).
struct template_table {
    std::array<std::array<mesh_triangle, 8>, shape_count> triangles{};
    template_table() {
        for (std::size_t s = 0; s < shape_count; ++s)
            for (std::size_t i = 0; i < shape_table[s].count; ++i) {
                const point_triple& abc = shape_table[s].triples[i];
                triangles[s][i] =
                    make_triangle(0, 0, 0, 0, 0, level_height, abc[0], abc[1], abc[2]);
            }
    }
};

const template_table& templates() {
    // A local static is initialised once even when several threads arrive together, so concurrent
    // builds can share the table.
    static const template_table table;
    return table;
}

} // namespace

std::span<const point_triple> shape_triangles(int shape) {
    // Tested before the cast, which would turn a negative shape into a huge index. The empty span
    // makes callers loop zero times.
    if (shape < 0 || shape >= shape_count) return {};
    const shape_row& row = shape_table[static_cast<std::size_t>(shape)];
    return {row.triples.data(), row.count};
}

std::span<const mesh_triangle> shape_template(int shape) {
    if (shape < 0 || shape >= shape_count) return {};
    const auto s = static_cast<std::size_t>(shape);
    // The length comes from shape_table because each template row has 8 slots, whatever the shape
    // uses.
    return {templates().triangles[s].data(), shape_table[s].count};
}

mesh_triangle make_triangle(double x, double level, double z, double tile_u, double tile_v,
                            double height, int a, int b, int c) {
    mesh_triangle t;
    const int abc[3] = {a, b, c};
    for (std::size_t i = 0; i < 3; ++i) {
        assert(abc[i] >= 0 && abc[i] < 20 && "block point index out of range");
        // With NDEBUG the assert is gone and this test still guards the table access. A fresh
        // record is returned so that vertices already filled in by earlier passes are not handed
        // out.
        if (abc[i] < 0 || abc[i] >= 20) return mesh_triangle{};
        const block_point& p = block_points[static_cast<std::size_t>(abc[i])];
        t.vertices[i] = point_position(x, level, z, height, p);
        t.tex_coords[i] = {(tile_u + p.px) / atlas_size, (tile_v + p.py) / atlas_size};
    }
    t.normal = unit_normal(t.vertices[0], t.vertices[1], t.vertices[2]);
    return t;
}

std::size_t mesh_triangle_count(const map_data& map) {
    std::size_t total = 0;
    for_each_drawn_cell(
        map, [&](int shape, const cell_offset&) { total += shape_template(shape).size(); });
    return total;
}

scene_mesh build_mesh(const map_data& map) {
    scene_mesh mesh;
    build_mesh(map, mesh);
    return mesh;
}

void build_mesh(const map_data& map, scene_mesh& mesh) {
    mesh.triangles.clear();
    mesh.occupied_cells = 0;
    if (!map.grid) return;

    // One cheap pass to size the array exactly: the mesh of a full scene is tens of MiB.
    const std::size_t total = mesh_triangle_count(map);
    // A larger array than the one held comes fresh from the system: ask for huge pages
    // before it is first written. Memory already held keeps its pages.
    if (mesh.triangles.capacity() < total) {
        mesh.triangles = {};
        mesh.triangles.reserve(total);
        advise_huge_pages(mesh.triangles.data(), total * sizeof(mesh_triangle));
    }

    mesh.occupied_cells = for_each_drawn_cell(map, [&](int shape, const cell_offset& o) {
        for (mesh_triangle t : shape_template(shape)) {
            for (std::size_t v = 0; v < 3; ++v) {
                for (std::size_t k = 0; k < 3; ++k) t.vertices[v][k] += o.at[k];
                for (std::size_t k = 0; k < 2; ++k) t.tex_coords[v][k] += o.st[k];
            }
            mesh.triangles.push_back(t);
        }
    });
}

} // namespace bv
