#pragma once
// Hand-built mesh records for the export tests.
#include "scene/mesh_triangle.hpp"

#include <cmath>
#include <random>
#include <vector>

namespace bv::test {

/// The first triangle of a shape-1 block of brick 43 at cell (2, 5, level 3).
inline mesh_triangle worked_example_triangle() {
    mesh_triangle t;
    t.vertices = {{{2, 2, 6}, {2, 1.5, 6}, {3, 1.5, 6}}};
    t.tex_coords = {{{0.023681640625, 0.02490234375},
                     {0.023681640625, 0.03125},
                     {0.034423828125, 0.036376953125}}};
    t.normal = {0, 0, 1};
    return t;
}

/// A slope triangle whose normal has a negative zero.
inline mesh_triangle slope_triangle() {
    mesh_triangle t;
    t.vertices = {{{0, 0.5, 1}, {1, 0, 1}, {1, 0, 0}}};
    t.tex_coords = {{{0.5, 0.25}, {0.0625, 1}, {0.000244140625, 0.999755859375}}};
    t.normal = {-1 / std::sqrt(5.0), 2 / std::sqrt(5.0), -0.0};
    return t;
}

/// `n` triangles of mesh-like values: positions on the half-unit grid, texture
/// coordinates at the sprite key points of atlas tiles, unit normals with signed zeros.
inline std::vector<mesh_triangle> grid_mesh(std::size_t n, unsigned seed = 1) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> cell(0, 64), level(0, 25), tile(0, 2225);
    const double px[] = {0.5, 22.5, 23.5, 24.5, 46.5};
    const double py[] = {0.5, 11, 13, 13.5, 15.5, 21.5, 24, 24.5, 26, 36.5};
    const double s = 1 / std::sqrt(5.0);
    const std::array<std::array<double, 3>, 6> normals = {
        {{0, 0, 1}, {-0.0, 0, 1}, {s, 2 * s, 0}, {-s, 2 * s, -0.0}, {0, 2 * s, -s}, {1, -0.0, 0}}};
    std::vector<mesh_triangle> out(n);
    for (auto& t : out) {
        for (auto& v : t.vertices) v = {double(cell(rng)), level(rng) * 0.5, double(cell(rng))};
        const int n_tile = tile(rng);
        for (auto& st : t.tex_coords)
            st = {(n_tile % 42 * 48 + px[rng() % 5]) / 2048,
                  (n_tile / 42 * 38 + py[rng() % 10]) / 2048};
        t.normal = normals[rng() % normals.size()];
    }
    return out;
}

} // namespace bv::test
