#pragma once
// A scene as one glTF 2.0 binary file (.glb): one node with one mesh of one indexed
// triangle primitive (float32 POSITION with its bounds, NORMAL, TEXCOORD_0; 16- or 32-bit
// indices) and one material whose base colour is the atlas, embedded as a PNG, sampled
// nearest-neighbour with clamp-to-edge and cut off at half alpha. glTF puts texture
// coordinate (0, 0) at the image's first row, which is where the mesh's t = 0 is, so the
// image stays upright and only the kept height rescales t.
#include "core/result.hpp"
#include "export/atlas_png.hpp"
#include "map/map_data.hpp"
#include "scene/indexed_mesh.hpp"

#include <array>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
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

/// The file in the pieces it is written from, without copying the large ones into one
/// buffer: a header with the JSON chunk, then the binary chunk's vertices, indices and PNG,
/// with their padding.
class glb_pieces {
public:
    std::vector<std::span<const std::uint8_t>> pieces() const;
    std::size_t size() const;
    /// The pieces in one buffer.
    std::vector<std::uint8_t> bytes() const;

    std::vector<std::uint8_t> head; // file header, JSON chunk, BIN chunk header
    std::vector<gltf_vertex> vertices;
    std::vector<std::uint32_t> indices;      // when 32-bit
    std::vector<std::uint8_t> short_indices; // when 16-bit, little-endian
    std::vector<std::uint8_t> png;
    bool has_bin = false;
};

/// The vertices of an indexed mesh as the binary buffer holds them, and the three vertex
/// numbers of each triangle.
struct gltf_mesh {
    std::vector<gltf_vertex> vertices;
    std::vector<std::uint32_t> numbers;
    std::size_t size() const { return vertices.size(); }
};

/// What a glTF binary of a scene is made from: its shared vertices, with the texture
/// coordinates' t already multiplied by v_scale, their bounds (t_max unscaled), and the
/// atlas as a PNG of the top 2048 / v_scale rows, which hold every texel the mesh uses
/// (empty when the mesh has no triangles), compressed with `effort`.
struct glb_content {
    gltf_mesh mesh;
    indexed_mesh_bounds bounds;
    std::vector<std::uint8_t> png;
    float v_scale = 1; // a power of two
};

result<glb_content> glb_content_of(indexed_mesh mesh, std::span<const std::uint8_t> atlas,
                                   png_effort effort = png_effort::fast);
/// The same for build_indexed_mesh(map), made while the atlas is encoded.
result<glb_content> glb_content_of(const map_data& map, std::span<const std::uint8_t> atlas,
                                   png_effort effort = png_effort::fast);

/// "Brickvane <version>", the files' asset.generator.
std::string glb_generator();

/// The file of `mesh`. `scene_name` becomes the scene's, the node's and the mesh's name
/// (bytes that are not UTF-8 become U+FFFD). `atlas` holds 2048 x 2048 RGBA pixels. A mesh
/// without triangles gives a file with one empty node and no mesh, material or buffer. Same
/// input, same bytes.
result<glb_pieces> glb_file_pieces(std::string_view scene_name, indexed_mesh mesh,
                                   std::span<const std::uint8_t> atlas);

/// The file of build_indexed_mesh(map).
result<glb_pieces> glb_file_pieces(std::string_view scene_name, const map_data& map,
                                   std::span<const std::uint8_t> atlas);

} // namespace bv
