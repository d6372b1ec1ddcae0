#pragma once
// Other ways of sharing the vertices of mesh records, which the tests hold the product's
// one way (build_indexed_mesh, from the grid) and its writers against. The scene mesh stores
// every triangle with its own three corners; the indexed formats keep one copy of each
// distinct corner (or of each distinct position, texture coordinate and normal) and refer to
// it by number.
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
#include "export/export_formats.hpp"
#include "export/glb_compact.hpp"
#include "export/glb_writer.hpp"
#include "map/map_data.hpp"
#include "scene/indexed_mesh.hpp"
#include "scene/mesh_triangle.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace bv {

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
shared_values<gltf_vertex> index_corners(std::span<const mesh_triangle> triangles, double v_scale);

/// The positions' bounds and the largest t of the texture coordinates; for no vertices, lo
/// is +infinity, hi -infinity and t_max 0.
struct mesh_bounds {
    std::array<float, 3> lo{}, hi{};
    float t_max = 0;
    bool operator==(const mesh_bounds&) const = default;
};

mesh_bounds bounds_of(const shared_values<gltf_vertex>& mesh);

struct indexed_attributes {
    shared_values<std::array<double, 3>> positions;  // one number per corner
    shared_values<std::array<double, 2>> tex_coords; // (s, v_offset + t * v_scale), per corner
    shared_values<std::array<double, 3>> normals;    // one number per triangle
};

/// The distinct positions, texture coordinates (s, v_offset + t * v_scale) and normals, kept
/// as doubles, and what each corner uses.
indexed_attributes index_attributes(std::span<const mesh_triangle> triangles, double v_offset,
                                    double v_scale);

/// The indexed mesh of any mesh records, the plain way: each distinct corner (float32
/// position and texture coordinate, normal with -0 as 0) numbered in order of first use,
/// the normals too. For a scene mesh it is what build_indexed_mesh gives.
indexed_mesh indexed_mesh_of(std::span<const mesh_triangle> triangles);

// The indexed writers fed from mesh records through indexed_mesh_of, for meshes made by hand.

result<std::vector<std::uint8_t>> glb_file(std::string_view scene_name,
                                           std::span<const mesh_triangle> triangles,
                                           std::span<const std::uint8_t> atlas);

result<glb_pieces> glb_file_pieces(std::string_view scene_name,
                                   std::span<const mesh_triangle> triangles,
                                   std::span<const std::uint8_t> atlas);

std::string obj_indexed_text(std::string_view base_name, std::span<const mesh_triangle> triangles,
                             int image_rows);

result<std::vector<std::uint8_t>> glb_compact_file(std::string_view scene_name,
                                                   std::span<const mesh_triangle> triangles,
                                                   std::span<const std::uint8_t> atlas,
                                                   const glb_compact_settings& settings = {});

/// What export_scene_as writes for a model whose mesh records are `triangles`: the exact OBJ
/// of them, or an indexed format through indexed_mesh_of.
result<written_scene> export_scene_as(export_format format, const std::filesystem::path& dir,
                                      std::string_view scene_name,
                                      std::span<const mesh_triangle> triangles,
                                      std::span<const std::uint8_t> atlas);

} // namespace bv
