#include "export/glb_writer.hpp"

#include "export/gltf_format.hpp"

#include "core/little_endian.hpp"
#include "core/version.hpp"
#include "export/atlas_png.hpp"
#include "export/parallel_parts.hpp"
#include "scene/atlas.hpp"
#include "scene/mesh.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <optional>
#include <tuple>
#include <utility>

namespace bv {
namespace {

using json = nlohmann::ordered_json;

using gltf::chunk_bin, gltf::chunk_json, gltf::glb_magic, gltf::pad4;

json float_list(const std::array<float, 3>& v) {
    return json::array({double(v[0]), double(v[1]), double(v[2])});
}

// Offsets count from the start of the BIN chunk's data, not of the file. `total` ends with the
// image and leaves out the padding after it, which the chunk length adds.
struct bin_layout {
    std::size_t vertices = 0, indices = 0, image = 0, total = 0;
    std::size_t vertex_bytes = 0, index_bytes = 0, image_bytes = 0;
};

gltf_mesh gltf_mesh_of(indexed_mesh&& mesh) {
    gltf_mesh out;
    std::vector<std::array<float, 3>> normals;
    for (const auto& n : mesh.normals) normals.push_back({float(n[0]), float(n[1]), float(n[2])});
    out.vertices.reserve(mesh.vertices.size());
    for (const indexed_mesh::vertex& v : mesh.vertices)
        out.vertices.push_back({v.position, normals[v.normal], v.tex_coord});
    out.numbers = std::move(mesh.indices);
    return out;
}

json header_json(std::string_view scene_name, const gltf_mesh& mesh,
                 const indexed_mesh_bounds& bounds, bool short_indices, const bin_layout& bin) {
    json j;
    j["asset"] = {{"version", "2.0"}, {"generator", glb_generator()}};
    j["scene"] = 0;
    j["scenes"] = json::array({{{"name", std::string(scene_name)}, {"nodes", json::array({0})}}});
    json node = {{"name", std::string(scene_name)}};
    if (mesh.numbers.empty()) {
        j["nodes"] = json::array({node});
        return j;
    }
    node["mesh"] = 0;
    j["nodes"] = json::array({node});

    j["meshes"] = json::array(
        {{{"name", std::string(scene_name)},
          {"primitives",
           json::array({{{"attributes", {{"POSITION", 0}, {"NORMAL", 1}, {"TEXCOORD_0", 2}}},
                         {"indices", 3},
                         {"material", 0},
                         {"mode", 4}}})}}});
    j["materials"] = json::array(
        {{{"name", "lba_map_texture"},
          {"pbrMetallicRoughness",
           {{"baseColorTexture", {{"index", 0}}}, {"metallicFactor", 0}, {"roughnessFactor", 1}}},
          {"alphaMode", "MASK"}}});
    j["textures"] = json::array({{{"sampler", 0}, {"source", 0}}});
    j["samplers"] = json::array({{{"magFilter", gltf::nearest},
                                  {"minFilter", gltf::nearest},
                                  {"wrapS", gltf::clamp_to_edge},
                                  {"wrapT", gltf::clamp_to_edge}}});
    j["images"] = json::array({{{"bufferView", 2}, {"mimeType", "image/png"}}});
    const std::size_t n = mesh.size();
    j["accessors"] = json::array({
        {{"bufferView", 0},
         {"byteOffset", 0},
         {"componentType", gltf::float_type},
         {"count", n},
         {"type", "VEC3"},
         {"min", float_list(bounds.lo)},
         {"max", float_list(bounds.hi)}},
        {{"bufferView", 0},
         {"byteOffset", 12},
         {"componentType", gltf::float_type},
         {"count", n},
         {"type", "VEC3"}},
        {{"bufferView", 0},
         {"byteOffset", 24},
         {"componentType", gltf::float_type},
         {"count", n},
         {"type", "VEC2"}},
        {{"bufferView", 1},
         {"componentType", short_indices ? gltf::unsigned_short : gltf::unsigned_int},
         {"count", mesh.numbers.size()},
         {"type", "SCALAR"}},
    });
    j["bufferViews"] = json::array({
        {{"buffer", 0},
         {"byteOffset", bin.vertices},
         {"byteLength", bin.vertex_bytes},
         {"byteStride", sizeof(gltf_vertex)},
         {"target", gltf::array_buffer}},
        {{"buffer", 0},
         {"byteOffset", bin.indices},
         {"byteLength", bin.index_bytes},
         {"target", gltf::element_array_buffer}},
        {{"buffer", 0}, {"byteOffset", bin.image}, {"byteLength", bin.image_bytes}},
    });
    j["buffers"] = json::array({{{"byteLength", bin.total}}});
    return j;
}

std::size_t padding(std::size_t n) { return pad4(n) - n; }

// Static storage, because pieces() returns spans into it; padding is at most 3 bytes, so four
// suffice.
constexpr std::uint8_t zeros[4] = {};

} // namespace

std::string glb_generator() { return "Brickvane " + std::string(brickvane_version()); }

std::vector<std::span<const std::uint8_t>> glb_pieces::pieces() const {
    std::vector<std::span<const std::uint8_t>> out;
    out.emplace_back(head);
    if (!has_bin) return out;
    std::size_t at = 0;
    out.emplace_back(reinterpret_cast<const std::uint8_t*>(vertices.data()),
                     vertices.size() * sizeof(gltf_vertex));
    at += vertices.size() * sizeof(gltf_vertex);
    if (!short_indices.empty()) {
        out.emplace_back(short_indices);
        at += short_indices.size();
    } else {
        out.emplace_back(reinterpret_cast<const std::uint8_t*>(indices.data()), indices.size() * 4);
        at += indices.size() * 4;
    }
    out.emplace_back(zeros, padding(at));
    at = pad4(at);
    out.emplace_back(png);
    at += png.size();
    out.emplace_back(zeros, padding(at));
    return out;
}

std::size_t glb_pieces::size() const {
    std::size_t n = 0;
    for (const auto& p : pieces()) n += p.size();
    return n;
}

std::vector<std::uint8_t> glb_pieces::bytes() const {
    std::vector<std::uint8_t> file;
    file.reserve(size());
    for (const auto& piece : pieces()) file.insert(file.end(), piece.begin(), piece.end());
    return file;
}

namespace {

// The image and the shared vertices need nothing of each other, so the image is encoded
// beside the vertex work, as high as the atlas's content. The texture coordinates go
// through the sharing unscaled (a power-of-two scale changes no equality) and are scaled
// afterwards; should they reach below that content, the image is made again. A mesh
// without triangles has no image. `share_corners` gives the shared vertices and their
// bounds; `content` is the start of `atlas` that holds every non-zero row of it.
template <class ShareCorners>
result<glb_content> content_of(bool has_triangles, const ShareCorners& share_corners,
                               std::span<const std::uint8_t> atlas,
                               std::span<const std::uint8_t> content, png_effort effort) {
    int rows = atlas_rows_in_use(content, 0.0);
    std::optional<result<std::vector<std::uint8_t>>> png;
    glb_content out;
    out.bounds = indexed_mesh_bounds_of(indexed_mesh{});
    if (has_triangles)
        run_beside([&] { png.emplace(atlas_png(atlas, rows, effort)); },
                   [&] {
                       auto [shared, bounds] = share_corners();
                       out.mesh = gltf_mesh_of(std::move(shared));
                       out.bounds = bounds;
                   });
    if (png && !*png) return png->error();
    // Both heights are powers of two, so the larger holds the content and the coordinates;
    // the atlas's content is not scanned again.
    const int reached =
        atlas_rows_in_use(std::span<const std::uint8_t>{}, double(out.bounds.t_max));
    if (reached > rows) {
        rows = reached;
        png.emplace(atlas_png(atlas, rows, effort));
        if (!*png) return png->error();
    }
    out.v_scale = float(atlas_size / rows);
    if (out.v_scale != 1)
        for (gltf_vertex& v : out.mesh.vertices) v.uv[1] *= out.v_scale;
    if (png) out.png = std::move(**png);
    return out;
}

result<glb_pieces> pieces_of(std::string_view scene_name, result<glb_content> content) {
    if (!content) return content.error();
    auto& mesh = content->mesh;
    const indexed_mesh_bounds& bounds = content->bounds;
    const std::size_t vertex_count = mesh.size();
    if (vertex_count >= std::numeric_limits<std::uint32_t>::max())
        return make_error(errc::limit, 0, "the mesh has too many vertices for glTF");

    glb_pieces out;
    out.has_bin = vertex_count > 0;
    // 65535 would be the primitive restart value of 16-bit indices.
    const bool short_indices = vertex_count <= 0xFFFF;
    bin_layout bin;
    bin.vertex_bytes = vertex_count * sizeof(gltf_vertex);
    bin.index_bytes = mesh.numbers.size() * (short_indices ? 2 : 4);
    bin.image_bytes = content->png.size();
    bin.vertices = 0;
    bin.indices = pad4(bin.vertices + bin.vertex_bytes);
    bin.image = pad4(bin.indices + bin.index_bytes);
    bin.total = bin.image + bin.image_bytes;

    std::string text = header_json(scene_name, mesh, bounds, short_indices, bin)
                           .dump(-1, ' ', false, json::error_handler_t::replace);
    text.resize(pad4(text.size()), ' ');
    const std::size_t bin_chunk = out.has_bin ? 8 + pad4(bin.total) : 0;
    const std::size_t total = 12 + 8 + text.size() + bin_chunk;
    if (total > std::numeric_limits<std::uint32_t>::max())
        return make_error(errc::limit, 0, "the scene is too large for one glTF binary file");

    out.head.resize(20 + text.size() + (out.has_bin ? 8 : 0));
    std::uint8_t* p = out.head.data();
    store_u32(p, glb_magic);
    store_u32(p + 4, 2);
    store_u32(p + 8, static_cast<std::uint32_t>(total));
    store_u32(p + 12, static_cast<std::uint32_t>(text.size()));
    store_u32(p + 16, chunk_json);
    std::memcpy(p + 20, text.data(), text.size());
    if (!out.has_bin) return out;
    store_u32(p + 20 + text.size(), static_cast<std::uint32_t>(pad4(bin.total)));
    store_u32(p + 24 + text.size(), chunk_bin);

    static_assert(std::endian::native == std::endian::little,
                  "glTF buffers are little-endian, as this machine's numbers are");
    out.vertices = std::move(mesh.vertices);
    if (short_indices) {
        out.short_indices.resize(mesh.numbers.size() * 2);
        std::uint8_t* q = out.short_indices.data();
        for (std::uint32_t i : mesh.numbers) {
            q[0] = static_cast<std::uint8_t>(i);
            q[1] = static_cast<std::uint8_t>(i >> 8);
            q += 2;
        }
    } else {
        out.indices = std::move(mesh.numbers);
    }
    out.png = std::move(content->png);
    return out;
}

} // namespace

result<glb_content> glb_content_of(indexed_mesh mesh, std::span<const std::uint8_t> atlas,
                                   png_effort effort) {
    const bool has_triangles = !mesh.indices.empty();
    const auto share = [&] {
        const indexed_mesh_bounds bounds = indexed_mesh_bounds_of(mesh);
        return std::pair{std::move(mesh), bounds};
    };
    return content_of(has_triangles, share, atlas, atlas, effort);
}

result<glb_content> glb_content_of(const map_data& map, std::span<const std::uint8_t> atlas,
                                   png_effort effort) {
    const auto share = [&] {
        return std::pair{build_indexed_mesh(map), indexed_mesh_bounds_of(map)};
    };
    // The atlas rows past the map's tiles hold nothing: only the rows up to them are scanned.
    return content_of(mesh_triangle_count(map) > 0, share, atlas, atlas_written_part(map, atlas),
                      effort);
}

result<glb_pieces> glb_file_pieces(std::string_view scene_name, indexed_mesh mesh,
                                   std::span<const std::uint8_t> atlas) {
    return pieces_of(scene_name, glb_content_of(std::move(mesh), atlas));
}

result<glb_pieces> glb_file_pieces(std::string_view scene_name, const map_data& map,
                                   std::span<const std::uint8_t> atlas) {
    return pieces_of(scene_name, glb_content_of(map, atlas));
}

} // namespace bv
