#pragma once
// Shared vertices for the indexed exports. The scene mesh stores every triangle with its own
// three corners; the indexed formats keep one copy of each distinct corner (or of each
// distinct position, texture coordinate and normal) and refer to it by number.
//
// Values are compared as numbers, after turning a negative zero into zero: a normal
// component of -0 and one of 0 are the same direction, so corners differing only there are
// one vertex. Everything else is kept bit for bit.
#include "scene/mesh_triangle.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace bv {

/// One glTF vertex as it lies in the binary buffer.
struct gltf_vertex {
    std::array<float, 3> position;
    std::array<float, 3> normal;
    std::array<float, 2> uv;
    bool operator==(const gltf_vertex&) const = default;
};
static_assert(sizeof(gltf_vertex) == 32);

struct indexed_corners {
    std::vector<gltf_vertex> vertices; // in order of first use
    std::vector<std::uint32_t> indices; // three per triangle, in triangle order
};

/// The distinct (position, normal, texture coordinate) corners as float32, with texture
/// coordinates (s, t * v_scale).
indexed_corners index_corners(std::span<const mesh_triangle> triangles, double v_scale);

struct indexed_attributes {
    std::vector<std::array<double, 3>> positions;  // in order of first use
    std::vector<std::array<double, 2>> tex_coords; // (s, v_offset + t * v_scale)
    std::vector<std::array<double, 3>> normals;
    /// Per corner, three per triangle: numbers (from 0) into positions, tex_coords, normals.
    std::vector<std::array<std::uint32_t, 3>> corners;
};

/// The distinct positions, texture coordinates (s, v_offset + t * v_scale) and normals,
/// kept as doubles, and what each corner uses.
indexed_attributes index_attributes(std::span<const mesh_triangle> triangles, double v_offset,
                                    double v_scale);

} // namespace bv
