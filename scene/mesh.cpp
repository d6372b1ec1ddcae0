#include "scene/mesh.hpp"

#include "scene/atlas.hpp"
#include "core/huge_pages.hpp"

#include <cassert>
#include <cmath>

namespace bv {

const std::array<block_point, 20> block_points{{
    {0, true, 0, 23.5, 0.5},     // 0
    {0, true, 0, 23.5, 0.5},     // 1
    {0, true, 1, 0.5, 11},       // 2
    {0, true, 1, 0.5, 13},       // 3
    {0, false, 0, 23.5, 13.5},   // 4
    {0, false, 0, 23.5, 13.5},   // 5
    {0, false, 0, 23.5, 15.5},   // 6
    {0, false, 0, 23.5, 15.5},   // 7
    {1, true, 0, 46.5, 11},      // 8
    {1, true, 0, 46.5, 13},      // 9
    {0, false, 1, 0.5, 24.5},    // 10
    {0, false, 1, 0.5, 26},      // 11
    {1, true, 1, 23.5, 21.5},    // 12
    {1, true, 1, 23.5, 21.5},    // 13
    {1, true, 1, 22.5, 24},      // 14
    {1, true, 1, 24.5, 24},      // 15
    {1, false, 0, 46.5, 24.5},   // 16
    {1, false, 0, 46.5, 26},     // 17
    {1, false, 1, 22.5, 36.5},   // 18
    {1, false, 1, 24.5, 36.5},   // 19
}};

namespace {

constexpr int shape_count = 14; // 0 draws nothing; 1..13 are the block shapes

struct shape_row {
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
    {8, {{{4, 2, 12}, {13, 8, 5}, {3, 11, 18}, {18, 14, 3}, {19, 17, 9}, {9, 15, 19},
          {5, 9, 16}, {4, 3, 10}}}},
    {8, {{{19, 8, 1}, {0, 2, 18}, {3, 11, 18}, {19, 17, 9}, {1, 8, 16}, {16, 5, 1},
          {10, 2, 0}, {0, 4, 10}}}},
    {8, {{{0, 4, 10}, {10, 13, 8}, {8, 1, 10}, {11, 18, 14}, {15, 19, 17}, {17, 9, 15},
          {1, 8, 16}, {16, 5, 1}}}},
    {8, {{{16, 0, 2}, {2, 12, 16}, {3, 11, 18}, {18, 14, 3}, {15, 19, 17}, {16, 5, 1},
          {10, 2, 0}, {0, 4, 10}}}},
    {4, {{{6, 11, 12}, {13, 17, 7}, {11, 18, 14}, {15, 19, 17}}}},
    {4, {{{0, 11, 18}, {19, 17, 1}, {0, 4, 10}, {1, 5, 16}}}},
    {4, {{{11, 18, 9}, {8, 4, 10}, {19, 17, 9}, {8, 16, 5}}}},
    {4, {{{3, 19, 17}, {16, 5, 2}, {2, 4, 10}, {3, 18, 11}}}},
}};

using vec3 = std::array<double, 3>;

vec3 point_position(double x, double level, double z, double height, const block_point& p) {
    const double bottom = level * height;
    return {x + p.dx, p.top ? bottom + height : bottom, z + p.dz};
}

vec3 unit_normal(const vec3& pa, const vec3& pb, const vec3& pc) {
    const vec3 u{pb[0] - pa[0], pb[1] - pa[1], pb[2] - pa[2]};
    const vec3 v{pc[0] - pa[0], pc[1] - pa[1], pc[2] - pa[2]};
    const vec3 n{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    return {n[0] / length, n[1] / length, n[2] / length};
}

// Every table triangle built once for the cell at the origin with tile (0, 0). A cell's
// triangle is its template shifted by (x, level * 0.5, z) and (tile_u, tile_v) / 2048, which
// gives make_triangle's bits exactly: the cell coordinates are small integers and halves, so
// every sum is exact or rounds the same way, dividing by 2048 only changes the exponent, and
// the differences Pb - Pa, and with them the normals, are the same at every cell.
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
    static const template_table table;
    return table;
}

} // namespace

std::span<const point_triple> shape_triangles(int shape) {
    if (shape < 0 || shape >= shape_count) return {};
    const shape_row& row = shape_table[static_cast<std::size_t>(shape)];
    return {row.triples.data(), row.count};
}

mesh_triangle make_triangle(double x, double level, double z, double tile_u, double tile_v,
                            double height, int a, int b, int c) {
    mesh_triangle t;
    const int abc[3] = {a, b, c};
    for (std::size_t i = 0; i < 3; ++i) {
        assert(abc[i] >= 0 && abc[i] < 20 && "block point index out of range");
        if (abc[i] < 0 || abc[i] >= 20) return mesh_triangle{};
        const block_point& p = block_points[static_cast<std::size_t>(abc[i])];
        t.vertices[i] = point_position(x, level, z, height, p);
        t.tex_coords[i] = {(tile_u + p.px) / atlas_size, (tile_v + p.py) / atlas_size};
    }
    t.normal = unit_normal(t.vertices[0], t.vertices[1], t.vertices[2]);
    return t;
}

scene_mesh build_mesh(const map_data& map) {
    scene_mesh mesh;
    build_mesh(map, mesh);
    return mesh;
}

void build_mesh(const map_data& map, scene_mesh& mesh) {
    mesh.triangles.clear();
    mesh.total_bricks = 0;
    if (!map.grid) return;
    const auto& columns = map.grid->columns;
    const auto drawn = [](const grid_cell& cell) {
        return cell.brick >= 0 && cell.brick < atlas_capacity && cell.shape < shape_count;
    };

    // One cheap pass to size the array exactly: the mesh of a full scene is tens of MiB.
    std::size_t total = 0;
    for (const auto& column_row : columns)
        for (const auto& column : column_row)
            for (const grid_cell& cell : column)
                if (drawn(cell)) total += shape_table[cell.shape].count;
    // A larger array than the one held comes fresh from the system: ask for huge pages
    // before it is first written. Memory already held keeps its pages.
    if (mesh.triangles.capacity() < total) {
        mesh.triangles = {};
        mesh.triangles.reserve(total);
        advise_huge_pages(mesh.triangles.data(), total * sizeof(mesh_triangle));
    }

    const template_table& table = templates();
    for (int z = 0; z < grid_width; ++z) {
        for (int x = 0; x < grid_width; ++x) {
            for (int level = 0; level < grid_levels; ++level) {
                const grid_cell& cell = columns[x][z][level];
                if (cell.brick == -1) continue;
                ++mesh.total_bricks;
                if (!drawn(cell)) continue;
                const tile_origin origin = tile_origin_of(cell.brick);
                const vec3 at{double(x), level * level_height, double(z)};
                const std::array<double, 2> st{double(origin.u) / atlas_size,
                                               double(origin.v) / atlas_size};
                const auto& row = table.triangles[cell.shape];
                for (std::size_t i = 0; i < shape_table[cell.shape].count; ++i) {
                    mesh_triangle t = row[i];
                    for (std::size_t v = 0; v < 3; ++v) {
                        for (std::size_t k = 0; k < 3; ++k) t.vertices[v][k] += at[k];
                        for (std::size_t k = 0; k < 2; ++k) t.tex_coords[v][k] += st[k];
                    }
                    mesh.triangles.push_back(t);
                }
            }
        }
    }
}

} // namespace bv
