#pragma once
#include <array>

namespace bv {

/// One emitted triangle of a scene mesh, in mesh units: X = grid x, Z = grid z, Y up, one
/// grid column 1 x 1 and one level 0.5 high. Texture coordinates address the 2048 x 2048
/// atlas with t = 0 at its first row.
struct mesh_triangle {
    std::array<std::array<double, 3>, 3> vertices{};   // X, Y, Z of each vertex, emission order
    std::array<std::array<double, 2>, 3> tex_coords{}; // s, t of each vertex
    std::array<double, 3> normal{};                    // unit length, shared by all three
    bool operator==(const mesh_triangle&) const = default;
};

} // namespace bv
