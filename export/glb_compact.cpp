#include "export/glb_compact.hpp"

#include "export/parallel_parts.hpp"

#include <meshoptimizer.h>
#include <nlohmann/json.hpp>

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>

namespace bv {
namespace {

using json = nlohmann::ordered_json;

constexpr std::uint32_t glb_magic = 0x46546C67;  // "glTF"
constexpr std::uint32_t chunk_json = 0x4E4F534A; // "JSON"
constexpr std::uint32_t chunk_bin = 0x004E4942;  // "BIN\0"
constexpr int gl_unsigned_byte = 5121, gl_unsigned_short = 5123, gl_unsigned_int = 5125,
              gl_float = 5126;
constexpr int gl_nearest = 9728, gl_clamp_to_edge = 33071;
constexpr int gl_array_buffer = 34962, gl_element_array_buffer = 34963;

// Positions are stored in half units, texture coordinates in 1/4096 of the atlas.
constexpr double position_steps = 2;
constexpr double uv_steps = 4096;

std::size_t pad4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The mesh as the streams the file stores, each little-endian and as wide as its bufferView.
struct streams {
    std::vector<std::array<std::uint8_t, 4>> positions; // x, y, z in half units, 0
    std::vector<std::array<float, 3>> normals;
    std::vector<std::array<std::int8_t, 4>> normals8;
    std::vector<std::array<std::int16_t, 4>> normals16;
    std::vector<std::array<std::uint16_t, 2>> uvs; // s, t in 1/4096 steps
    std::vector<std::uint32_t> indices;
    std::array<unsigned, 3> lo{}, hi{}; // position bounds, in half units
};

// `value * steps` as an integer of at most `limit`, or -1 when it is not one.
long on_grid(double value, double steps, double limit) {
    const double q = value * steps;
    if (!(q >= 0 && q <= limit) || q != std::floor(q)) return -1;
    return static_cast<long>(q);
}

result<streams> quantise(const glb_content& content) {
    streams out;
    const std::size_t n = content.mesh.size();
    out.positions.reserve(n);
    out.normals.reserve(n);
    out.uvs.reserve(n);
    // t was multiplied by v_scale, a power of two: dividing it out again is exact.
    const double t_steps = uv_steps / double(content.v_scale);
    out.lo = {255, 255, 255};
    for (const gltf_vertex& v : content.mesh.vertices) {
        std::array<std::uint8_t, 4> p{};
        for (int i = 0; i < 3; ++i) {
            const long q = on_grid(double(v.position[std::size_t(i)]), position_steps, 255);
            if (q < 0)
                return make_error(errc::limit, 0,
                                  "a position is not a multiple of 0.5 from 0 to 127.5");
            p[std::size_t(i)] = static_cast<std::uint8_t>(q);
            out.lo[std::size_t(i)] = std::min(out.lo[std::size_t(i)], unsigned(q));
            out.hi[std::size_t(i)] = std::max(out.hi[std::size_t(i)], unsigned(q));
        }
        const long s = on_grid(double(v.uv[0]), uv_steps, 65535);
        const long t = on_grid(double(v.uv[1]), t_steps, 65535);
        if (s < 0 || t < 0)
            return make_error(errc::limit, 0,
                              "a texture coordinate is not a multiple of 1/4096 of the atlas");
        out.positions.push_back(p);
        out.normals.push_back(v.normal);
        out.uvs.push_back({static_cast<std::uint16_t>(s), static_cast<std::uint16_t>(t)});
    }
    out.indices = content.mesh.numbers;
    return out;
}

// The triangles grouped by their normal, in order of each normal's first use, each group
// keeping the scene's order.
std::vector<std::uint32_t> grouped_by_normal(const streams& s) {
    std::vector<std::array<float, 3>> seen;
    std::vector<std::uint32_t> group_of(s.indices.size() / 3);
    for (std::size_t t = 0; t < group_of.size(); ++t) {
        const auto& n = s.normals[s.indices[3 * t]];
        std::size_t g = 0;
        while (g < seen.size() && std::memcmp(&seen[g], &n, sizeof n) != 0) ++g;
        if (g == seen.size()) seen.push_back(n);
        group_of[t] = static_cast<std::uint32_t>(g);
    }
    std::vector<std::size_t> start(seen.size() + 1, 0);
    for (std::uint32_t g : group_of) ++start[g + 1];
    for (std::size_t g = 1; g < start.size(); ++g) start[g] += start[g - 1];
    std::vector<std::uint32_t> out(s.indices.size());
    for (std::size_t t = 0; t < group_of.size(); ++t) {
        const std::size_t to = 3 * start[group_of[t]]++;
        for (std::size_t k = 0; k < 3; ++k) out[to + k] = s.indices[3 * t + k];
    }
    return out;
}

void reorder(streams& s, glb_compact_settings::order order) {
    const std::size_t n = s.positions.size();
    std::vector<std::uint32_t> cached(s.indices.size());
    if (order == glb_compact_settings::order::vertex_cache)
        meshopt_optimizeVertexCache(cached.data(), s.indices.data(), s.indices.size(), n);
    else if (order == glb_compact_settings::order::by_normal)
        cached = grouped_by_normal(s);
    else
        cached = s.indices;
    std::vector<std::uint32_t> remap(n);
    meshopt_optimizeVertexFetchRemap(remap.data(), cached.data(), cached.size(), n);
    if (order == glb_compact_settings::order::vertices_by_normal) {
        // remap[old] = new first-use number; regroup the new numbers by normal, stably.
        std::vector<std::uint32_t> by_use(n);
        for (std::size_t v = 0; v < n; ++v) by_use[remap[v]] = static_cast<std::uint32_t>(v);
        std::vector<std::array<float, 3>> seen;
        std::vector<std::uint32_t> group(n);
        for (std::size_t k = 0; k < n; ++k) {
            const auto& nv = s.normals[by_use[k]];
            std::size_t g = 0;
            while (g < seen.size() && std::memcmp(&seen[g], &nv, sizeof nv) != 0) ++g;
            if (g == seen.size()) seen.push_back(nv);
            group[k] = static_cast<std::uint32_t>(g);
        }
        std::vector<std::size_t> start(seen.size() + 1, 0);
        for (std::uint32_t g : group) ++start[g + 1];
        for (std::size_t g = 1; g < start.size(); ++g) start[g] += start[g - 1];
        for (std::size_t k = 0; k < n; ++k) remap[by_use[k]] = static_cast<std::uint32_t>(start[group[k]]++);
    }
    meshopt_remapIndexBuffer(s.indices.data(), cached.data(), cached.size(), remap.data());
    const auto apply = [&](auto& v) {
        if (v.empty()) return;
        auto old = v;
        meshopt_remapVertexBuffer(v.data(), old.data(), n, sizeof(v[0]), remap.data());
    };
    apply(s.positions);
    apply(s.normals);
    apply(s.normals8);
    apply(s.normals16);
    apply(s.uvs);
}

// The codec versions every current decoder reads. They are process-wide settings of the
// library, set once here so that the bytes never depend on a caller.
void set_codec_versions() {
    static std::once_flag once;
    std::call_once(once, [] {
        meshopt_encodeVertexVersion(0);
        meshopt_encodeIndexVersion(1);
    });
}

template <class T> std::vector<std::uint8_t> encode_vertices(const std::vector<T>& v) {
    static_assert(sizeof(T) % 4 == 0);
    std::vector<std::uint8_t> out(meshopt_encodeVertexBufferBound(v.size(), sizeof(T)));
    out.resize(meshopt_encodeVertexBuffer(out.data(), out.size(), v.data(), v.size(), sizeof(T)));
    return out;
}

std::vector<std::uint8_t> encode_indices(const std::vector<std::uint32_t>& indices,
                                         std::size_t vertex_count, bool triangles) {
    std::vector<std::uint8_t> out(
        triangles ? meshopt_encodeIndexBufferBound(indices.size(), vertex_count)
                  : meshopt_encodeIndexSequenceBound(indices.size(), vertex_count));
    out.resize(triangles ? meshopt_encodeIndexBuffer(out.data(), out.size(), indices.data(),
                                                     indices.size())
                         : meshopt_encodeIndexSequence(out.data(), out.size(), indices.data(),
                                                       indices.size()));
    return out;
}

json normal_accessor(std::size_t stride, std::size_t n) {
    json a = {{"bufferView", 1},
              {"componentType", stride == 4 ? 5120 : stride == 8 ? 5122 : gl_float},
              {"count", n},
              {"type", "VEC3"}};
    if (stride != 12) a["normalized"] = true;
    return a;
}

json uint_list(const std::array<unsigned, 3>& v) { return json::array({v[0], v[1], v[2]}); }

// Where one stream lies: compressed in the file's buffer, and uncompressed in the
// placeholder buffer a decoder fills.
struct view_place {
    std::size_t offset = 0, length = 0; // compressed, in buffer 0
    std::size_t raw_offset = 0, raw_length = 0, stride = 0, count = 0;
};

json compressed_view(const view_place& v, const char* mode, int target) {
    json ext = {{"buffer", 0},
                {"byteOffset", v.offset},
                {"byteLength", v.length},
                {"byteStride", v.stride},
                {"mode", mode},
                {"count", v.count}};
    json view = {{"buffer", 1}, {"byteOffset", v.raw_offset}, {"byteLength", v.raw_length}};
    if (target == gl_array_buffer) view["byteStride"] = v.stride;
    view["target"] = target;
    view["extensions"] = {{"EXT_meshopt_compression", ext}};
    return view;
}

json header_json(std::string_view scene_name, const streams& s,
                 const std::array<view_place, 4>& views, std::size_t image_offset,
                 std::size_t image_length, std::size_t bin_length, std::size_t raw_length,
                 float v_scale, bool triangle_codec) {
    json j;
    j["asset"] = {{"version", "2.0"}, {"generator", glb_generator()}};
    const json extensions = json::array(
        {"EXT_meshopt_compression", "KHR_mesh_quantization", "KHR_texture_transform"});
    j["extensionsUsed"] = extensions;
    j["extensionsRequired"] = extensions;
    j["scene"] = 0;
    j["scenes"] = json::array({{{"name", std::string(scene_name)}, {"nodes", json::array({0})}}});
    j["nodes"] = json::array({{{"name", std::string(scene_name)},
                               {"mesh", 0},
                               {"scale", json::array({0.5, 0.5, 0.5})}}});
    j["meshes"] = json::array(
        {{{"name", std::string(scene_name)},
          {"primitives", json::array({{{"attributes",
                                        {{"POSITION", 0}, {"NORMAL", 1}, {"TEXCOORD_0", 2}}},
                                       {"indices", 3},
                                       {"material", 0},
                                       {"mode", 4}}})}}});
    const json transform = {
        {"scale", json::array({1 / uv_steps, double(v_scale) / uv_steps})}};
    j["materials"] = json::array(
        {{{"name", "lba_map_texture"},
          {"pbrMetallicRoughness",
           {{"baseColorTexture",
             {{"index", 0}, {"extensions", {{"KHR_texture_transform", transform}}}}},
            {"metallicFactor", 0},
            {"roughnessFactor", 1}}},
          {"alphaMode", "MASK"}}});
    j["textures"] = json::array({{{"sampler", 0}, {"source", 0}}});
    j["samplers"] = json::array({{{"magFilter", gl_nearest},
                                  {"minFilter", gl_nearest},
                                  {"wrapS", gl_clamp_to_edge},
                                  {"wrapT", gl_clamp_to_edge}}});
    j["images"] = json::array({{{"bufferView", 4}, {"mimeType", "image/png"}}});
    const std::size_t n = s.positions.size();
    const bool short_indices = views[3].stride == 2;
    j["accessors"] = json::array({
        {{"bufferView", 0},
         {"componentType", gl_unsigned_byte},
         {"count", n},
         {"type", "VEC3"},
         {"min", uint_list(s.lo)},
         {"max", uint_list(s.hi)}},
        normal_accessor(views[1].stride, n),
        {{"bufferView", 2}, {"componentType", gl_unsigned_short}, {"count", n}, {"type", "VEC2"}},
        {{"bufferView", 3},
         {"componentType", short_indices ? gl_unsigned_short : gl_unsigned_int},
         {"count", s.indices.size()},
         {"type", "SCALAR"}},
    });
    j["bufferViews"] = json::array({
        compressed_view(views[0], "ATTRIBUTES", gl_array_buffer),
        compressed_view(views[1], "ATTRIBUTES", gl_array_buffer),
        compressed_view(views[2], "ATTRIBUTES", gl_array_buffer),
        compressed_view(views[3], triangle_codec ? "TRIANGLES" : "INDICES",
                        gl_element_array_buffer),
        {{"buffer", 0}, {"byteOffset", image_offset}, {"byteLength", image_length}},
    });
    j["buffers"] = json::array(
        {{{"byteLength", bin_length}},
         {{"byteLength", raw_length},
          {"extensions", {{"EXT_meshopt_compression", {{"fallback", true}}}}}}});
    return j;
}

void append_chunk(std::vector<std::uint8_t>& file, std::uint32_t type,
                  std::span<const std::uint8_t> bytes, std::uint8_t fill) {
    put_u32(file, static_cast<std::uint32_t>(pad4(bytes.size())));
    put_u32(file, type);
    file.insert(file.end(), bytes.begin(), bytes.end());
    file.resize(file.size() + pad4(bytes.size()) - bytes.size(), fill);
}

result<std::vector<std::uint8_t>> file_of(std::string_view scene_name, result<glb_content> content,
                                          std::span<const std::uint8_t> atlas,
                                          const glb_compact_settings& settings) {
    if (!content) return content.error();
    // Nothing to compress: the plain file's single empty node.
    if (content->mesh.numbers.empty()) {
        auto empty = glb_file_pieces(scene_name, indexed_mesh{}, atlas);
        if (!empty) return empty.error();
        return empty->bytes();
    }
    auto quantised = quantise(*content);
    if (!quantised) return quantised.error();
    streams& s = *quantised;
    const int normal_bits = settings.normal_bits;
    if (normal_bits != 32) {
        const double top = normal_bits == 8 ? 127 : 32767;
        for (const auto& n : s.normals) {
            std::array<double, 3> q{};
            for (int i = 0; i < 3; ++i) q[std::size_t(i)] = std::round(double(n[std::size_t(i)]) * top);
            if (normal_bits == 8)
                s.normals8.push_back({std::int8_t(q[0]), std::int8_t(q[1]), std::int8_t(q[2]), 0});
            else
                s.normals16.push_back({std::int16_t(q[0]), std::int16_t(q[1]), std::int16_t(q[2]), 0});
        }
    }
    reorder(s, settings.triangle_order);
    set_codec_versions();

    const std::size_t n = s.positions.size();
    if (n >= std::numeric_limits<std::uint32_t>::max())
        return make_error(errc::limit, 0, "the mesh has too many vertices for glTF");
    // 65535 would be the primitive restart value of 16-bit indices.
    const bool short_indices = n <= 0xFFFF;
    std::array<std::vector<std::uint8_t>, 4> coded;
    run_parts(4, [&](std::size_t i) {
        switch (i) {
        case 0: coded[0] = encode_vertices(s.positions); break;
        case 1:
            coded[1] = normal_bits == 8    ? encode_vertices(s.normals8)
                       : normal_bits == 16 ? encode_vertices(s.normals16)
                                           : encode_vertices(s.normals);
            break;
        case 2: coded[2] = encode_vertices(s.uvs); break;
        default: coded[3] = encode_indices(s.indices, n, settings.triangle_codec); break;
        }
    });
    for (const auto& c : coded)
        if (c.empty()) return make_error(errc::limit, 0, "the mesh could not be compressed");

    std::array<view_place, 4> views;
    const std::array<std::size_t, 4> strides = {4, normal_bits == 8 ? 4u : normal_bits == 16 ? 8u : 12u, 4,
                                                short_indices ? 2u : 4u};
    const std::array<std::size_t, 4> counts = {n, n, n, s.indices.size()};
    std::size_t at = 0, raw_at = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        views[i] = {.offset = at,
                    .length = coded[i].size(),
                    .raw_offset = raw_at,
                    .raw_length = counts[i] * strides[i],
                    .stride = strides[i],
                    .count = counts[i]};
        at = pad4(at + coded[i].size());
        raw_at = pad4(raw_at + views[i].raw_length);
    }
    const std::size_t image_offset = at;
    const std::size_t bin_length = image_offset + content->png.size();

    std::string text = header_json(scene_name, s, views, image_offset, content->png.size(),
                                   bin_length, raw_at, content->v_scale, settings.triangle_codec)
                           .dump(-1, ' ', false, json::error_handler_t::replace);
    const std::size_t total = 12 + 8 + pad4(text.size()) + 8 + pad4(bin_length);
    if (total > std::numeric_limits<std::uint32_t>::max())
        return make_error(errc::limit, 0, "the scene is too large for one glTF binary file");

    std::vector<std::uint8_t> file;
    file.reserve(total);
    put_u32(file, glb_magic);
    put_u32(file, 2);
    put_u32(file, static_cast<std::uint32_t>(total));
    append_chunk(file, chunk_json,
                 {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, ' ');
    std::vector<std::uint8_t> bin;
    bin.reserve(bin_length);
    for (const auto& c : coded) {
        bin.insert(bin.end(), c.begin(), c.end());
        bin.resize(pad4(bin.size()), 0);
    }
    bin.insert(bin.end(), content->png.begin(), content->png.end());
    append_chunk(file, chunk_bin, bin, 0);
    return file;
}

} // namespace

result<std::vector<std::uint8_t>> glb_compact_file(std::string_view scene_name, indexed_mesh mesh,
                                                   std::span<const std::uint8_t> atlas,
                                                   const glb_compact_settings& settings) {
    return file_of(scene_name, glb_content_of(std::move(mesh), atlas), atlas, settings);
}

result<std::vector<std::uint8_t>> glb_compact_file(std::string_view scene_name,
                                                   const map_data& map,
                                                   std::span<const std::uint8_t> atlas,
                                                   const glb_compact_settings& settings) {
    return file_of(scene_name, glb_content_of(map, atlas), atlas, settings);
}

} // namespace bv
