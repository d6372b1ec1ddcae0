#pragma once
// A scene as one glTF 2.0 binary file (.glb): one node with one mesh of one indexed
// triangle primitive (float32 POSITION with its bounds, NORMAL, TEXCOORD_0; 16- or 32-bit
// indices) and one material whose base colour is the atlas, embedded as a PNG, sampled
// nearest-neighbour with clamp-to-edge and cut off at half alpha. glTF puts texture
// coordinate (0, 0) at the image's first row, which is where the mesh's t = 0 is, so the
// image stays upright and only the kept height rescales t.
#include "core/result.hpp"
#include "export/mesh_index.hpp"
#include "map/map_data.hpp"
#include "scene/mesh_triangle.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace bv {

/// The file in the pieces it is written from, without copying the large ones into one
/// buffer: a header with the JSON chunk, then the binary chunk's vertex groups, indices and
/// PNG, with their padding.
class glb_pieces {
  public:
    std::vector<std::span<const std::uint8_t>> pieces() const;
    std::size_t size() const;

    std::vector<std::uint8_t> head;              // file header, JSON chunk, BIN chunk header
    std::vector<std::vector<gltf_vertex>> vertex_groups;
    std::vector<std::uint32_t> indices;          // when 32-bit
    std::vector<std::uint8_t> short_indices;     // when 16-bit, little-endian
    std::vector<std::uint8_t> png;
    bool has_bin = false;
};

/// What a glTF binary of a scene is made from: its shared vertices, with the texture
/// coordinates' t already multiplied by v_scale, their bounds (t_max unscaled), and the
/// atlas as a PNG of the top 2048 / v_scale rows, which hold every texel the mesh uses
/// (empty when the mesh has no triangles).
struct glb_content {
    shared_values<gltf_vertex> mesh;
    mesh_bounds bounds;
    std::vector<std::uint8_t> png;
    float v_scale = 1; // a power of two
};

result<glb_content> glb_content_of(std::span<const mesh_triangle> triangles,
                                   std::span<const std::uint8_t> atlas);
/// The same for the mesh build_mesh makes of `map`, made from the grid without it.
result<glb_content> glb_content_of(const map_data& map, std::span<const std::uint8_t> atlas);

/// "Brickvane <version>", the files' asset.generator.
std::string glb_generator();

result<glb_pieces> glb_file_pieces(std::string_view scene_name,
                                   std::span<const mesh_triangle> triangles,
                                   std::span<const std::uint8_t> atlas);

/// The same file for the mesh build_mesh makes of `map`, made from the grid without it.
result<glb_pieces> glb_file_pieces(std::string_view scene_name, const map_data& map,
                                   std::span<const std::uint8_t> atlas);

/// The whole file. `scene_name` becomes the scene's, the node's and the mesh's name (bytes that are not
/// UTF-8 become U+FFFD). `atlas` holds 2048 x 2048 RGBA pixels. A scene without triangles
/// gives a file with one empty node and no mesh, material or buffer. Same input, same bytes.
result<std::vector<std::uint8_t>> glb_file(std::string_view scene_name,
                                           std::span<const mesh_triangle> triangles,
                                           std::span<const std::uint8_t> atlas);

} // namespace bv
