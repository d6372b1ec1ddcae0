#pragma once
// A scene as a small glTF 2.0 binary for the web, holding exactly the plain GLB's values.
//
// Every value of a scene mesh is a small integer in some unit: positions are multiples of
// half a grid column (X, Z) and of half a level height (Y); texture coordinates are
// multiples of 1/4096 of the atlas. So the file stores them as integers (KHR_mesh_quantization):
// positions as unsigned bytes in half units, scaled back by the node's uniform scale of 0.5,
// texture coordinates as unsigned shorts counting the steps of the lattice the scene's
// corners lie on (multiples of 1/4096, from the smallest), mapped back by the material's
// KHR_texture_transform offset and scale. Every scale, product and sum is a small integer
// times a power of two, so a reader working them out gets the plain file's float32 values
// bit for bit. A uniform scale leaves the normal matrix
// a multiple of the plain file's, so its normals, kept as float32, light every pixel the same.
//
// Each vertex attribute and the indices are compressed with meshoptimizer's codecs
// (EXT_meshopt_compression, required: the file has no uncompressed copy). The triangles
// stay in the scene's order with their corners as in the mesh: overlapping coplanar faces
// are drawn in the same order, so depth ties resolve as in the plain file.
#include "core/result.hpp"
#include "export/glb_writer.hpp"
#include "map/map_data.hpp"
#include "scene/indexed_mesh.hpp"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace bv {

/// How the mesh is laid out before compression; the defaults are what the format writes.
/// The others exist to measure them against it.
struct glb_compact_settings {
    enum class order {
        as_built,  // the scene's triangle order, vertices by first use
        by_normal, // the triangles of each normal together, each group in the scene's order
        vertices_by_normal, // the scene's triangle order; the vertices of each normal together
        vertex_cache,       // meshopt_optimizeVertexCache's order, then vertices by first use
    };
    order triangle_order = order::vertices_by_normal;
    /// Indices coded as triangles (smaller; the codec may rotate a triangle's corners, which
    /// keeps its winding) or as a plain sequence (every index as given).
    bool triangle_codec = true;
    /// Bits of a normal's components: 32 keeps the float32 values; 8 or 16 store them as
    /// normalized integers, which a reader turns into nearby directions.
    int normal_bits = 32;
    /// The atlas is a quarter of a file and every visitor downloads it: worth the thorough
    /// encoder's few milliseconds.
    png_effort atlas = png_effort::small;
};

/// The whole file. `scene_name` names the scene, node and mesh (bytes that are not UTF-8
/// become U+FFFD). A scene without triangles gives the same empty file as the plain GLB.
/// Fails with errc::limit when a value does not lie on the grids above (a mesh not made
/// from a scene's cells). Same input, same bytes.
result<std::vector<std::uint8_t>> glb_compact_file(std::string_view scene_name, indexed_mesh mesh,
                                                   std::span<const std::uint8_t> atlas,
                                                   const glb_compact_settings& settings = {});

/// The same for build_indexed_mesh(map), made while the atlas is encoded.
result<std::vector<std::uint8_t>> glb_compact_file(std::string_view scene_name, const map_data& map,
                                                   std::span<const std::uint8_t> atlas,
                                                   const glb_compact_settings& settings = {});

} // namespace bv
