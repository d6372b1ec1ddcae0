#pragma once
// Shared vertices for the indexed exports. The scene mesh stores every triangle with its own
// three corners; the indexed formats keep one copy of each distinct corner (or of each
// distinct position, texture coordinate and normal) and refer to it by number.
//
// Values are compared as numbers, after turning a negative zero into zero: a normal
// component of -0 and one of 0 are the same direction, so corners differing only there are
// one vertex. Everything else is kept bit for bit.
//
// A scene mesh's values lie on a few grids (positions on the half unit, texture coordinates
// on 1/4096, a handful of normals); then the distinct values come in one group, in order of
// first use. Any other mesh's values come in eight groups chosen by a hash of the value,
// each group in order of first use, numbered group after group; the groups are shared out
// on threads. Either way the order depends only on the triangles.
#include "map/map_data.hpp"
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

/// Distinct values in their groups, and the number of each original item's value.
template <class Key> struct shared_values {
    std::vector<std::vector<Key>> groups; // numbered in this order, group after group
    std::vector<std::uint32_t> numbers;   // one per item
    std::size_t size() const {
        std::size_t n = 0;
        for (const auto& g : groups) n += g.size();
        return n;
    }
    /// All values in number order.
    std::vector<Key> values() const {
        std::vector<Key> all;
        all.reserve(size());
        for (const auto& g : groups) all.insert(all.end(), g.begin(), g.end());
        return all;
    }
};

/// The distinct (position, normal, texture coordinate) corners as float32, with texture
/// coordinates (s, t * v_scale); numbers has three entries per triangle.
shared_values<gltf_vertex> index_corners(std::span<const mesh_triangle> triangles,
                                         double v_scale);

/// What index_corners(build_mesh(map).triangles, 1.0) gives, made straight from the map's
/// grid without the mesh records. Two cells never share a vertex: a texture coordinate lies
/// in one brick's 48 x 38 tile (every point of a sprite is less than a tile from its origin)
/// and names one point of the block, so a corner's texture coordinate and position tell its
/// cell. The corners of each cell are therefore shared among themselves only, through a
/// table made once per shape.
shared_values<gltf_vertex> index_cell_corners(const map_data& map);

/// The positions' bounds and the largest t of the texture coordinates; for no vertices, lo
/// is +infinity, hi -infinity and t_max 0.
struct mesh_bounds {
    std::array<float, 3> lo{}, hi{};
    float t_max = 0;
    bool operator==(const mesh_bounds&) const = default;
};

mesh_bounds bounds_of(const shared_values<gltf_vertex>& mesh);

/// bounds_of(index_cell_corners(map)), from the cells alone.
mesh_bounds cell_corner_bounds(const map_data& map);

struct indexed_attributes {
    shared_values<std::array<double, 3>> positions;  // one number per corner
    shared_values<std::array<double, 2>> tex_coords; // (s, v_offset + t * v_scale), per corner
    shared_values<std::array<double, 3>> normals;    // one number per triangle
};

/// The distinct positions, texture coordinates (s, v_offset + t * v_scale) and normals, kept
/// as doubles, and what each corner uses.
indexed_attributes index_attributes(std::span<const mesh_triangle> triangles, double v_offset,
                                    double v_scale);

} // namespace bv
