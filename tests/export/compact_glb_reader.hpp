#pragma once
// Reads a compact glTF binary back with meshoptimizer's decoders: each compressed buffer
// view is decoded as the file describes it, the integer attributes are turned into numbers
// with the node's scale and the texture transform the file names, and the triangles come
// out in index order.
#include "export_readers.hpp"

#include <meshoptimizer.h>

namespace bv::test {

/// The decoded bytes of buffer view `view` (compressed or not); empty when it fails.
inline std::string decoded_view(const glb_contents& g, int view) {
    const auto& v = g.json["bufferViews"][std::size_t(view)];
    if (!v.contains("extensions")) return view_bytes(g, view);
    const auto& e = v["extensions"]["EXT_meshopt_compression"];
    if (e.value("buffer", -1) != 0 || e.value("filter", "NONE") != "NONE") return {};
    const std::size_t count = e["count"], stride = e["byteStride"];
    const std::string coded =
        g.bin.substr(e.value("byteOffset", std::size_t{0}), e["byteLength"].get<std::size_t>());
    const auto* src = reinterpret_cast<const unsigned char*>(coded.data());
    std::string out(count * stride, '\0');
    const std::string mode = e["mode"];
    const int rc = mode == "ATTRIBUTES"
                       ? meshopt_decodeVertexBuffer(out.data(), count, stride, src, coded.size())
                   : mode == "TRIANGLES"
                       ? meshopt_decodeIndexBuffer(out.data(), count, stride, src, coded.size())
                       : meshopt_decodeIndexSequence(out.data(), count, stride, src, coded.size());
    if (rc != 0 || out.size() != v["byteLength"].get<std::size_t>()) return {};
    return out;
}

/// Component `c` of element `i` of an accessor, as the number its type stores (normalized
/// integers as their fraction).
inline double accessor_value(const nlohmann::json& a, const std::string& bytes, std::size_t stride,
                             std::size_t i, std::size_t c) {
    const int type = a["componentType"];
    const std::size_t size = type == 5120 || type == 5121   ? 1
                             : type == 5122 || type == 5123 ? 2
                                                            : 4;
    const char* p = bytes.data() + i * stride + c * size;
    const bool normalized = a.value("normalized", false);
    switch (type) {
    case 5120: return normalized ? std::max(std::int8_t(*p) / 127.0, -1.0) : std::int8_t(*p);
    case 5121: return std::uint8_t(*p);
    case 5122: {
        std::int16_t s;
        std::memcpy(&s, p, 2);
        return normalized ? std::max(s / 32767.0, -1.0) : s;
    }
    case 5123: {
        std::uint16_t s;
        std::memcpy(&s, p, 2);
        return s;
    }
    case 5125: {
        std::uint32_t s;
        std::memcpy(&s, p, 4);
        return s;
    }
    default: {
        float f;
        std::memcpy(&f, p, 4);
        return f;
    }
    }
}

/// The triangles of the first primitive, scaled as a reader scales them, in index order;
/// `error` says what could not be read.
inline std::vector<read_triangle> compact_glb_triangles(const glb_contents& g, std::string& error) {
    std::vector<read_triangle> out;
    if (!g.json.contains("meshes")) return out;
    const auto& j = g.json;
    const auto& prim = j["meshes"][0]["primitives"][0];
    const auto attribute = [&](const char* name, std::string& bytes, std::size_t& stride) {
        const auto& a = j["accessors"][prim["attributes"][name].get<std::size_t>()];
        const int view = a["bufferView"];
        bytes = decoded_view(g, view);
        stride = j["bufferViews"][std::size_t(view)]["byteStride"];
        if (bytes.empty()) error = std::string("cannot decode ") + name;
        return a;
    };
    std::string pos_bytes, nor_bytes, uv_bytes;
    std::size_t pos_stride = 0, nor_stride = 0, uv_stride = 0;
    const auto pos = attribute("POSITION", pos_bytes, pos_stride);
    const auto nor = attribute("NORMAL", nor_bytes, nor_stride);
    const auto tex = attribute("TEXCOORD_0", uv_bytes, uv_stride);
    const auto& ia = j["accessors"][prim["indices"].get<std::size_t>()];
    const std::string index_bytes = decoded_view(g, ia["bufferView"]);
    if (index_bytes.empty()) error = "cannot decode the indices";
    if (!error.empty()) return out;
    const std::size_t index_size = ia["componentType"] == 5123 ? 2 : 4;

    std::array<double, 3> scale = {1, 1, 1};
    if (j["nodes"][0].contains("scale"))
        for (std::size_t i = 0; i < 3; ++i) scale[i] = j["nodes"][0]["scale"][i];
    std::array<double, 2> uv_scale = {1, 1}, uv_offset = {0, 0};
    const auto& info = j["materials"][0]["pbrMetallicRoughness"]["baseColorTexture"];
    if (info.contains("extensions")) {
        const auto& t = info["extensions"]["KHR_texture_transform"];
        if (t.contains("scale")) uv_scale = {t["scale"][0], t["scale"][1]};
        if (t.contains("offset")) uv_offset = {t["offset"][0], t["offset"][1]};
    }
    const std::size_t count = ia["count"];
    out.resize(count / 3);
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t v = std::size_t(accessor_value(ia, index_bytes, index_size, k, 0));
        if (v >= pos["count"].get<std::size_t>()) {
            error = "index " + std::to_string(k) + " is past the vertices";
            return {};
        }
        read_triangle& t = out[k / 3];
        for (std::size_t i = 0; i < 3; ++i) {
            t.position[k % 3][i] = accessor_value(pos, pos_bytes, pos_stride, v, i) * scale[i];
            t.normal[k % 3][i] = accessor_value(nor, nor_bytes, nor_stride, v, i);
        }
        for (std::size_t i = 0; i < 2; ++i)
            t.uv[k % 3][i] =
                accessor_value(tex, uv_bytes, uv_stride, v, i) * uv_scale[i] + uv_offset[i];
    }
    return out;
}

/// How far `got` is turned from `want`: r when got's corner c is want's corner (c + r) % 3 in
/// position, texture coordinate and normal; -1 when it is no turn of it.
inline int turn_of(const read_triangle& got, const read_triangle& want) {
    for (int r = 0; r < 3; ++r) {
        bool same = true;
        for (std::size_t c = 0; c < 3 && same; ++c) {
            const std::size_t w = (c + std::size_t(r)) % 3;
            same = got.position[c] == want.position[w] && got.uv[c] == want.uv[w] &&
                   got.normal[c] == want.normal[w];
        }
        if (same) return r;
    }
    return -1;
}

} // namespace bv::test
