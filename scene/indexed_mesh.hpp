#pragma once
// The scene mesh with shared vertices, made straight from the grid: what the view's vertex
// buffer, the glTF binary and the indexed OBJ draw and write.
//
// A vertex is a (position, normal, texture coordinate) that one or more triangle corners
// use. Two cells never share a vertex: a texture coordinate lies in one brick's 48 x 38 tile
// (every point of a sprite is less than a tile from its origin) and names one point of the
// block, so a corner's texture coordinate and position tell its cell. The corners of each
// cell are therefore shared among themselves only, through a table made once per shape,
// which is what makes this fast.
//
// Values are compared as numbers after a negative zero is turned into zero (a normal of -0
// and one of 0 are one direction); everything else is kept bit for bit.
#include "map/map_data.hpp"

#include <array>
#include <cstdint>
#include <vector>

namespace bv {

struct indexed_mesh {
    struct vertex {
        /// Exact: every position is a small multiple of 1/2 and every texture coordinate a
        /// multiple of 1/4096 no larger than 1, which float32 holds without rounding; they
        /// are the mesh records' doubles.
        std::array<float, 3> position;
        std::array<float, 2> tex_coord; ///< (s, t) in atlas units, t downwards
        std::uint32_t normal;           ///< into normals
        bool operator==(const vertex&) const = default;
    };
    std::vector<vertex> vertices; ///< in order of first use by the triangles' corners
    /// The distinct normals, -0 as 0, in order of first use; as the mesh records hold them.
    std::vector<std::array<double, 3>> normals;
    /// Three per triangle, the triangles in build_mesh's order and each with its corners in
    /// the records' order.
    std::vector<std::uint32_t> indices;
};

/// The indexed mesh of `map`: the triangles of build_mesh(map), their corners shared.
indexed_mesh build_indexed_mesh(const map_data& map);

/// The same into `mesh`, whose arrays keep their memory when large enough.
void build_indexed_mesh(const map_data& map, indexed_mesh& mesh);

/// The bounds of the positions and the largest t of the mesh's vertices, from the grid alone
/// (no vertex is made); for no vertices, lo is +infinity, hi -infinity and t_max 0.
struct indexed_mesh_bounds {
    std::array<float, 3> lo{}, hi{};
    float t_max = 0;
    bool operator==(const indexed_mesh_bounds&) const = default;
};

indexed_mesh_bounds indexed_mesh_bounds_of(const map_data& map);

/// The same from the vertices themselves, for a mesh made otherwise.
indexed_mesh_bounds indexed_mesh_bounds_of(const indexed_mesh& mesh);

} // namespace bv
