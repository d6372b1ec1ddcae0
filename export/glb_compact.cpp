#include "export/glb_compact.hpp"

#include "export/gltf_format.hpp"

#include "export/parallel_parts.hpp"

#include <meshoptimizer.h>
#include <nlohmann/json.hpp>

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <numeric>
#include <string>
#include <utility>

namespace bv {
namespace {

using json = nlohmann::ordered_json;

using gltf::chunk_bin, gltf::chunk_json, gltf::glb_magic, gltf::pad4;

// Positions are stored in half units, texture coordinates in 1/4096 of the atlas.
constexpr double position_steps = 2;
constexpr double uv_steps = 4096;

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// An allocator whose vectors leave the elements they grow by uninitialised: each is written
// once before it is read, by parts that run in parallel, so that the memory is first touched
// there rather than cleared on one thread beforehand.
template <class T> struct uninitialised : std::allocator<T> {
    template <class U> struct rebind { using other = uninitialised<U>; };
    uninitialised() = default;
    template <class U> uninitialised(const uninitialised<U>&) noexcept {}
    template <class U> void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
    template <class U, class... Args> void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
template <class T> using fresh_vector = std::vector<T, uninitialised<T>>;

// The mesh as the streams the file stores, each little-endian and as wide as its bufferView.
struct streams {
    fresh_vector<std::array<std::uint8_t, 4>> positions; // x, y, z in half units, 0
    fresh_vector<std::array<float, 3>> normals;
    fresh_vector<std::array<std::int8_t, 4>> normals8;
    fresh_vector<std::array<std::int16_t, 4>> normals16;
    fresh_vector<std::array<std::uint16_t, 2>> uvs; // s, t: (value - uv_lo) / uv_step
    // The texture coordinates in 1/4096 steps are uv_lo + uv_step * (the stored number).
    std::array<unsigned, 2> uv_lo{}, uv_step{1, 1};
    std::vector<std::uint32_t> indices;
    std::array<unsigned, 3> lo{}, hi{}; // position bounds, in half units
};

// `value * steps` as an integer of at most `limit`, or -1 when it is not one.
long on_grid(double value, double steps, double limit) {
    const double q = value * steps;
    if (!(q >= 0 && q <= limit)) return -1;
    const long whole = static_cast<long>(q);
    return double(whole) == q ? whole : -1;
}

// Numbers for the distinct normals of `vertices`, in order of first appearance in `order`
// (vertex numbers); there are a handful, so a list serves.
std::vector<std::uint32_t> normal_groups(std::span<const gltf_vertex> vertices,
                                         std::span<const std::uint32_t> order, std::size_t& count) {
    std::vector<std::array<float, 3>> seen;
    std::vector<std::uint32_t> group(order.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
        const auto& n = vertices[order[k]].normal;
        std::size_t g = 0;
        while (g < seen.size() && std::memcmp(&seen[g], &n, sizeof n) != 0) ++g;
        if (g == seen.size()) seen.push_back(n);
        group[k] = static_cast<std::uint32_t>(g);
    }
    count = seen.size();
    return group;
}

// Where each vertex goes (remap: old number -> new) and the triangles in the new numbers.
struct vertex_layout {
    std::vector<std::uint32_t> remap;
    std::vector<std::uint32_t> indices;
};

vertex_layout layout_of(std::span<const gltf_vertex> vertices,
                        const std::vector<std::uint32_t>& numbers,
                        glb_compact_settings::order order) {
    using o = glb_compact_settings::order;
    const std::size_t n = vertices.size();
    std::vector<std::uint32_t> triangles;
    if (order == o::vertex_cache) {
        triangles.resize(numbers.size());
        meshopt_optimizeVertexCache(triangles.data(), numbers.data(), numbers.size(), n);
    } else if (order == o::by_normal) {
        // The triangles of each normal together, each group in the scene's order.
        std::vector<std::uint32_t> first(numbers.size() / 3);
        for (std::size_t t = 0; t < first.size(); ++t) first[t] = numbers[3 * t];
        std::size_t count = 0;
        const auto group = normal_groups(vertices, first, count);
        std::vector<std::size_t> start(count + 1, 0);
        for (std::uint32_t g : group) ++start[g + 1];
        for (std::size_t g = 1; g < start.size(); ++g) start[g] += start[g - 1];
        triangles.resize(numbers.size());
        for (std::size_t t = 0; t < group.size(); ++t) {
            const std::size_t to = 3 * start[group[t]]++;
            for (std::size_t k = 0; k < 3; ++k) triangles[to + k] = numbers[3 * t + k];
        }
    }
    const std::vector<std::uint32_t>& drawn = triangles.empty() ? numbers : triangles;
    vertex_layout out;
    out.remap.resize(n);
    meshopt_optimizeVertexFetchRemap(out.remap.data(), drawn.data(), drawn.size(), n);
    if (order == o::vertices_by_normal) {
        // remap[old] is the vertex's place in order of first use; the vertices of each normal
        // are put together, each normal's in that order.
        std::vector<std::uint32_t> by_use(n);
        for (std::size_t v = 0; v < n; ++v) by_use[out.remap[v]] = static_cast<std::uint32_t>(v);
        std::size_t count = 0;
        const auto group = normal_groups(vertices, by_use, count);
        std::vector<std::size_t> start(count + 1, 0);
        for (std::uint32_t g : group) ++start[g + 1];
        for (std::size_t g = 1; g < start.size(); ++g) start[g] += start[g - 1];
        for (std::size_t k = 0; k < n; ++k)
            out.remap[by_use[k]] = static_cast<std::uint32_t>(start[group[k]]++);
    }
    out.indices.resize(drawn.size());
    meshopt_remapIndexBuffer(out.indices.data(), drawn.data(), drawn.size(), out.remap.data());
    return out;
}

constexpr std::size_t quantise_part = std::size_t{1} << 16;

// The vertices as the file's integers, each written at its new number; parts of the vertices
// in parallel.
result<streams> quantise(std::span<const gltf_vertex> vertices, float v_scale, vertex_layout layout,
                         int normal_bits) {
    streams out;
    const std::size_t n = vertices.size();
    out.positions.resize(n);
    out.uvs.resize(n);
    if (normal_bits == 8)
        out.normals8.resize(n);
    else if (normal_bits == 16)
        out.normals16.resize(n);
    else
        out.normals.resize(n);
    // t was multiplied by v_scale, a power of two: dividing it out again is exact.
    const double t_steps = uv_steps / double(v_scale);
    const double normal_top = normal_bits == 8 ? 127 : 32767;
    const std::size_t parts = (n + quantise_part - 1) / quantise_part;
    struct part_result {
        std::array<unsigned, 3> lo{255, 255, 255}, hi{};
        const char* fault = nullptr;
    };
    std::vector<part_result> results(parts);
    run_parts(parts, [&](std::size_t part) {
        part_result& r = results[part];
        // Kept here rather than in `r`: the bytes written below could alias it.
        std::array<unsigned, 3> lo = r.lo, hi = r.hi;
        const std::size_t end = std::min(n, (part + 1) * quantise_part);
        for (std::size_t i = part * quantise_part; i < end; ++i) {
            const gltf_vertex& v = vertices[i];
            std::array<std::uint8_t, 4> position{};
            for (std::size_t c = 0; c < 3; ++c) {
                const long q = on_grid(double(v.position[c]), position_steps, 255);
                if (q < 0) {
                    r.fault = "a position is not a multiple of 0.5 from 0 to 127.5";
                    return;
                }
                position[c] = static_cast<std::uint8_t>(q);
                lo[c] = std::min(lo[c], unsigned(q));
                hi[c] = std::max(hi[c], unsigned(q));
            }
            const long s = on_grid(double(v.uv[0]), uv_steps, 65535);
            const long t = on_grid(double(v.uv[1]), t_steps, 65535);
            if (s < 0 || t < 0) {
                r.fault = "a texture coordinate is not a multiple of 1/4096 of the atlas";
                return;
            }
            const std::size_t k = layout.remap[i];
            out.positions[k] = position;
            out.uvs[k] = {static_cast<std::uint16_t>(s), static_cast<std::uint16_t>(t)};
            if (normal_bits == 8)
                out.normals8[k] = {std::int8_t(std::round(v.normal[0] * normal_top)),
                                   std::int8_t(std::round(v.normal[1] * normal_top)),
                                   std::int8_t(std::round(v.normal[2] * normal_top)), 0};
            else if (normal_bits == 16)
                out.normals16[k] = {std::int16_t(std::round(v.normal[0] * normal_top)),
                                    std::int16_t(std::round(v.normal[1] * normal_top)),
                                    std::int16_t(std::round(v.normal[2] * normal_top)), 0};
            else
                out.normals[k] = v.normal;
        }
        r.lo = lo;
        r.hi = hi;
    });
    out.lo = {255, 255, 255};
    for (const part_result& r : results) {
        if (r.fault) return make_error(errc::limit, 0, r.fault);
        for (std::size_t c = 0; c < 3; ++c) {
            out.lo[c] = std::min(out.lo[c], r.lo[c]);
            out.hi[c] = std::max(out.hi[c], r.hi[c]);
        }
    }
    out.uv_lo = {65535, 65535};
    out.uv_step = {0, 0};
    for (const auto& uv : out.uvs)
        for (std::size_t c = 0; c < 2; ++c) out.uv_lo[c] = std::min<unsigned>(out.uv_lo[c], uv[c]);
    // The steps are mostly powers of two, for which a mask and a shift do what the
    // remainder and the quotient would.
    const auto divides = [](unsigned step, unsigned d) {
        return (step & (step - 1)) == 0 ? (d & (step - 1)) == 0 : d % step == 0;
    };
    for (const auto& uv : out.uvs)
        for (std::size_t c = 0; c < 2; ++c) {
            const unsigned d = uv[c] - out.uv_lo[c];
            unsigned& step = out.uv_step[c];
            if (step == 0 ? d != 0 : !divides(step, d)) step = std::gcd(step, d);
        }
    for (std::size_t c = 0; c < 2; ++c)
        if (out.uv_step[c] == 0) out.uv_step[c] = 1; // one value only
    // A scene's bricks sit on a lattice of the atlas (every corner's s, say, a multiple of
    // 4 steps past the first): stored in the lattice's steps the numbers are smaller, and so
    // are their differences from vertex to vertex, which is what the codec stores.
    for (std::size_t c = 0; c < 2; ++c) {
        const unsigned step = out.uv_step[c], lo = out.uv_lo[c];
        if ((step & (step - 1)) == 0) {
            const int shift = std::countr_zero(step);
            for (auto& uv : out.uvs) uv[c] = static_cast<std::uint16_t>((uv[c] - lo) >> shift);
        } else {
            for (auto& uv : out.uvs) uv[c] = static_cast<std::uint16_t>((uv[c] - lo) / step);
        }
    }
    out.indices = std::move(layout.indices);
    return out;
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

template <class T> fresh_vector<std::uint8_t> encode_vertices(const fresh_vector<T>& v) {
    static_assert(sizeof(T) % 4 == 0);
    fresh_vector<std::uint8_t> out(meshopt_encodeVertexBufferBound(v.size(), sizeof(T)));
    out.resize(meshopt_encodeVertexBuffer(out.data(), out.size(), v.data(), v.size(), sizeof(T)));
    return out;
}

fresh_vector<std::uint8_t> encode_indices(const std::vector<std::uint32_t>& indices,
                                          std::size_t vertex_count, bool triangles) {
    fresh_vector<std::uint8_t> out(
        triangles ? meshopt_encodeIndexBufferBound(indices.size(), vertex_count)
                  : meshopt_encodeIndexSequenceBound(indices.size(), vertex_count));
    out.resize(
        triangles
            ? meshopt_encodeIndexBuffer(out.data(), out.size(), indices.data(), indices.size())
            : meshopt_encodeIndexSequence(out.data(), out.size(), indices.data(), indices.size()));
    return out;
}

json normal_accessor(std::size_t stride, std::size_t n) {
    json a = {{"bufferView", 1},
              {"componentType", stride == 4   ? 5120
                                : stride == 8 ? 5122
                                              : gltf::float_type},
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
    if (target == gltf::array_buffer) view["byteStride"] = v.stride;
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
    const json extensions =
        json::array({"EXT_meshopt_compression", "KHR_mesh_quantization", "KHR_texture_transform"});
    j["extensionsUsed"] = extensions;
    j["extensionsRequired"] = extensions;
    j["scene"] = 0;
    j["scenes"] = json::array({{{"name", std::string(scene_name)}, {"nodes", json::array({0})}}});
    j["nodes"] = json::array({{{"name", std::string(scene_name)},
                               {"mesh", 0},
                               {"scale", json::array({0.5, 0.5, 0.5})}}});
    j["meshes"] = json::array(
        {{{"name", std::string(scene_name)},
          {"primitives",
           json::array({{{"attributes", {{"POSITION", 0}, {"NORMAL", 1}, {"TEXCOORD_0", 2}}},
                         {"indices", 3},
                         {"material", 0},
                         {"mode", 4}}})}}});
    // offset + scale * number: each product and sum is a small integer times a power of
    // two, which float32 holds, so a reader gets the plain file's coordinates bit for bit.
    json transform = json::object();
    if (s.uv_lo[0] != 0 || s.uv_lo[1] != 0)
        transform["offset"] =
            json::array({s.uv_lo[0] / uv_steps, s.uv_lo[1] * double(v_scale) / uv_steps});
    transform["scale"] =
        json::array({s.uv_step[0] / uv_steps, s.uv_step[1] * double(v_scale) / uv_steps});
    j["materials"] =
        json::array({{{"name", "lba_map_texture"},
                      {"pbrMetallicRoughness",
                       {{"baseColorTexture",
                         {{"index", 0}, {"extensions", {{"KHR_texture_transform", transform}}}}},
                        {"metallicFactor", 0},
                        {"roughnessFactor", 1}}},
                      {"alphaMode", "MASK"}}});
    j["textures"] = json::array({{{"sampler", 0}, {"source", 0}}});
    j["samplers"] = json::array({{{"magFilter", gltf::nearest},
                                  {"minFilter", gltf::nearest},
                                  {"wrapS", gltf::clamp_to_edge},
                                  {"wrapT", gltf::clamp_to_edge}}});
    j["images"] = json::array({{{"bufferView", 4}, {"mimeType", "image/png"}}});
    const std::size_t n = s.positions.size();
    const bool short_indices = views[3].stride == 2;
    j["accessors"] = json::array({
        {{"bufferView", 0},
         {"componentType", gltf::unsigned_byte},
         {"count", n},
         {"type", "VEC3"},
         {"min", uint_list(s.lo)},
         {"max", uint_list(s.hi)}},
        normal_accessor(views[1].stride, n),
        {{"bufferView", 2},
         {"componentType", gltf::unsigned_short},
         {"count", n},
         {"type", "VEC2"}},
        {{"bufferView", 3},
         {"componentType", short_indices ? gltf::unsigned_short : gltf::unsigned_int},
         {"count", s.indices.size()},
         {"type", "SCALAR"}},
    });
    j["bufferViews"] = json::array({
        compressed_view(views[0], "ATTRIBUTES", gltf::array_buffer),
        compressed_view(views[1], "ATTRIBUTES", gltf::array_buffer),
        compressed_view(views[2], "ATTRIBUTES", gltf::array_buffer),
        compressed_view(views[3], triangle_codec ? "TRIANGLES" : "INDICES",
                        gltf::element_array_buffer),
        {{"buffer", 0}, {"byteOffset", image_offset}, {"byteLength", image_length}},
    });
    j["buffers"] =
        json::array({{{"byteLength", bin_length}},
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
    const std::span<const gltf_vertex> vertices = content->mesh.vertices;
    auto quantised = quantise(vertices, content->v_scale,
                              layout_of(vertices, content->mesh.numbers, settings.triangle_order),
                              settings.normal_bits);
    if (!quantised) return quantised.error();
    streams& s = *quantised;
    const int normal_bits = settings.normal_bits;
    set_codec_versions();

    const std::size_t n = s.positions.size();
    if (n >= std::numeric_limits<std::uint32_t>::max())
        return make_error(errc::limit, 0, "the mesh has too many vertices for glTF");
    // 65535 would be the primitive restart value of 16-bit indices.
    const bool short_indices = n <= 0xFFFF;
    std::array<fresh_vector<std::uint8_t>, 4> coded;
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
    const std::array<std::size_t, 4> strides = {4,
                                                normal_bits == 8    ? 4u
                                                : normal_bits == 16 ? 8u
                                                                    : 12u,
                                                4, short_indices ? 2u : 4u};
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
    put_u32(file, static_cast<std::uint32_t>(pad4(bin_length)));
    put_u32(file, chunk_bin);
    for (const auto& c : coded) {
        file.insert(file.end(), c.begin(), c.end());
        file.resize(pad4(file.size()), 0);
    }
    file.insert(file.end(), content->png.begin(), content->png.end());
    file.resize(pad4(file.size()), 0);
    return file;
}

} // namespace

result<std::vector<std::uint8_t>> glb_compact_file(std::string_view scene_name, indexed_mesh mesh,
                                                   std::span<const std::uint8_t> atlas,
                                                   const glb_compact_settings& settings) {
    return file_of(scene_name, glb_content_of(std::move(mesh), atlas, settings.atlas), atlas,
                   settings);
}

result<std::vector<std::uint8_t>> glb_compact_file(std::string_view scene_name, const map_data& map,
                                                   std::span<const std::uint8_t> atlas,
                                                   const glb_compact_settings& settings) {
    return file_of(scene_name, glb_content_of(map, atlas, settings.atlas), atlas, settings);
}

} // namespace bv
