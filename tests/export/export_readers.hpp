#pragma once
// Independent readers of the exported files for the tests: a glTF binary split into its
// JSON and buffer, its triangles read back through the accessors, PNG decoding (libpng),
// the TGA atlas and OBJ text of either kind read back into triangles.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace bv::test {

/// One triangle as a file gives it back: positions, texture coordinates, normals.
struct read_triangle {
    std::array<std::array<double, 3>, 3> position{};
    std::array<std::array<double, 2>, 3> uv{};
    std::array<std::array<double, 3>, 3> normal{};
};

/// An RGBA image, row 0 first.
struct rgba_image {
    int width = 0, height = 0;
    std::vector<std::uint8_t> pixels;
    std::array<std::uint8_t, 4> at(int x, int y) const {
        const std::size_t i = (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4;
        return {pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]};
    }
};

inline std::uint32_t u32_at(const std::string& b, std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

struct glb_contents {
    nlohmann::json json;
    std::string bin;   // empty when the file has no BIN chunk
    std::string error; // empty when the container is well-formed
};

/// Splits a .glb into its chunks, checking the container's own rules.
inline glb_contents split_glb(const std::string& f) {
    glb_contents g;
    if (f.size() < 20 || u32_at(f, 0) != 0x46546C67 || u32_at(f, 4) != 2 ||
        u32_at(f, 8) != f.size())
        return g.error = "bad header", g;
    const std::uint32_t json_len = u32_at(f, 12);
    if (u32_at(f, 16) != 0x4E4F534A || json_len % 4 != 0 || 20 + json_len > f.size())
        return g.error = "bad JSON chunk", g;
    g.json = nlohmann::json::parse(f.substr(20, json_len));
    const std::size_t at = 20 + json_len;
    if (at == f.size()) return g;
    const std::uint32_t bin_len = u32_at(f, at);
    if (at + 8 + bin_len != f.size() || u32_at(f, at + 4) != 0x004E4942 || bin_len % 4 != 0)
        return g.error = "bad BIN chunk", g;
    g.bin = f.substr(at + 8, bin_len);
    return g;
}

/// The bytes of buffer view `view`.
inline std::string view_bytes(const glb_contents& g, int view) {
    const auto& v = g.json["bufferViews"][std::size_t(view)];
    return g.bin.substr(v.value("byteOffset", std::size_t{0}), v["byteLength"].get<std::size_t>());
}

/// Element `i` of a float accessor with `n` components.
inline std::vector<float> float_element(const glb_contents& g, int accessor, std::size_t i, int n) {
    const auto& a = g.json["accessors"][std::size_t(accessor)];
    const auto& v = g.json["bufferViews"][a["bufferView"].get<std::size_t>()];
    const std::size_t stride = v.value("byteStride", std::size_t(4 * n));
    const std::size_t at =
        v.value("byteOffset", std::size_t{0}) + a.value("byteOffset", std::size_t{0}) + i * stride;
    std::vector<float> out(static_cast<std::size_t>(n), 0.0f);
    std::memcpy(out.data(), g.bin.data() + at, 4 * std::size_t(n));
    return out;
}

inline std::vector<std::uint32_t> glb_indices(const glb_contents& g, int accessor) {
    const auto& a = g.json["accessors"][std::size_t(accessor)];
    const auto bytes = view_bytes(g, a["bufferView"].get<int>());
    const bool shorts = a["componentType"] == 5123;
    std::vector<std::uint32_t> out(a["count"].get<std::size_t>());
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (shorts) {
            std::uint16_t s;
            std::memcpy(&s, bytes.data() + 2 * i, 2);
            out[i] = s;
        } else {
            std::memcpy(&out[i], bytes.data() + 4 * i, 4);
        }
    }
    return out;
}

/// The triangles of the first primitive, in index order.
inline std::vector<read_triangle> glb_triangles(const glb_contents& g) {
    std::vector<read_triangle> out;
    if (!g.json.contains("meshes")) return out;
    const auto& prim = g.json["meshes"][0]["primitives"][0];
    const int pos = prim["attributes"]["POSITION"], nor = prim["attributes"]["NORMAL"],
              tex = prim["attributes"]["TEXCOORD_0"];
    const auto indices = glb_indices(g, prim["indices"].get<int>());
    out.resize(indices.size() / 3);
    for (std::size_t k = 0; k < indices.size(); ++k) {
        auto& t = out[k / 3];
        const auto p = float_element(g, pos, indices[k], 3),
                   n = float_element(g, nor, indices[k], 3),
                   uv = float_element(g, tex, indices[k], 2);
        t.position[k % 3] = {p[0], p[1], p[2]};
        t.normal[k % 3] = {n[0], n[1], n[2]};
        t.uv[k % 3] = {uv[0], uv[1]};
    }
    return out;
}

/// Decodes a PNG to RGBA with libpng's simplified reader; empty on failure.
inline rgba_image decode_png(const std::string& file) {
    rgba_image img;
    png_image p{};
    p.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&p, file.data(), file.size())) return img;
    p.format = PNG_FORMAT_RGBA;
    img.pixels.resize(PNG_IMAGE_SIZE(p));
    if (!png_image_finish_read(&p, nullptr, img.pixels.data(), 0, nullptr)) return {};
    img.width = int(p.width);
    img.height = int(p.height);
    return img;
}

/// The exact export's TGA (18-byte header, BGRA, first row at the bottom) as RGBA with the
/// image's top row first.
inline rgba_image read_tga_upright(const std::string& file) {
    rgba_image img;
    img.width = std::uint8_t(file[12]) | std::uint8_t(file[13]) << 8;
    img.height = std::uint8_t(file[14]) | std::uint8_t(file[15]) << 8;
    img.pixels.resize(std::size_t(img.width) * std::size_t(img.height) * 4);
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            const std::size_t src =
                18 +
                (std::size_t(img.height - 1 - y) * std::size_t(img.width) + std::size_t(x)) * 4;
            const std::size_t dst = (std::size_t(y) * std::size_t(img.width) + std::size_t(x)) * 4;
            img.pixels[dst] = std::uint8_t(file[src + 2]);
            img.pixels[dst + 1] = std::uint8_t(file[src + 1]);
            img.pixels[dst + 2] = std::uint8_t(file[src]);
            img.pixels[dst + 3] = std::uint8_t(file[src + 3]);
        }
    return img;
}

/// The triangles of OBJ text, either kind: "v", "vt", "vn" lists and "f a/b/c" faces.
inline std::vector<read_triangle> obj_triangles(const std::string& text) {
    std::vector<std::array<double, 3>> v, vn;
    std::vector<std::array<double, 2>> vt;
    std::vector<read_triangle> out;
    const char* p = text.c_str();
    const char* end = p + text.size();
    while (p < end) {
        const char* eol = static_cast<const char*>(std::memchr(p, '\n', std::size_t(end - p)));
        if (!eol) eol = end;
        char* q = nullptr;
        if (p[0] == 'v' && p[1] == ' ') {
            const double x = std::strtod(p + 2, &q), y = std::strtod(q, &q), z = std::strtod(q, &q);
            v.push_back({x, y, z});
        } else if (p[0] == 'v' && p[1] == 't') {
            const double s = std::strtod(p + 3, &q), t = std::strtod(q, &q);
            vt.push_back({s, t});
        } else if (p[0] == 'v' && p[1] == 'n') {
            const double x = std::strtod(p + 3, &q), y = std::strtod(q, &q), z = std::strtod(q, &q);
            vn.push_back({x, y, z});
        } else if (p[0] == 'f' && p[1] == ' ') {
            read_triangle t;
            q = const_cast<char*>(p + 1);
            for (int c = 0; c < 3; ++c) {
                const long a = std::strtol(q, &q, 10);
                const long b = std::strtol(q + 1, &q, 10);
                const long n = std::strtol(q + 1, &q, 10);
                t.position[std::size_t(c)] = v.at(std::size_t(a - 1));
                t.uv[std::size_t(c)] = vt.at(std::size_t(b - 1));
                t.normal[std::size_t(c)] = vn.at(std::size_t(n - 1));
            }
            out.push_back(t);
        }
        p = eol + 1;
    }
    return out;
}

/// The texel a texture coordinate lands in, sampled a tenth of the way from corner `c`
/// towards the triangle's centre, so that the sample lies inside the pixel the corner
/// belongs to. None when the sample still lies within 1/100 pixel of a pixel edge (a corner
/// on an edge whose triangle's centre lies on the same line): there a file's rounding of
/// the coordinate decides the side, and no texel is the corner's own. `bottom_up`: v = 0 is
/// the image's last row (OBJ), else its first (glTF).
inline std::optional<std::array<std::uint8_t, 4>>
texel_near_corner(const rgba_image& img, const read_triangle& t, int c, bool bottom_up) {
    double u = 0, v = 0;
    for (const auto& uv : t.uv) {
        u += uv[0] / 3;
        v += uv[1] / 3;
    }
    u = 0.9 * t.uv[std::size_t(c)][0] + 0.1 * u;
    v = 0.9 * t.uv[std::size_t(c)][1] + 0.1 * v;
    if (bottom_up) v = 1 - v;
    const double px = u * img.width, py = v * img.height;
    const auto near_edge = [](double p) { return std::abs(p - std::round(p)) < 0.01; };
    if (near_edge(px) || near_edge(py)) return std::nullopt;
    const int x = std::clamp(int(px), 0, img.width - 1);
    const int y = std::clamp(int(py), 0, img.height - 1);
    return img.at(x, y);
}

} // namespace bv::test
