#include "export/obj_indexed_writer.hpp"

#include "export/fixed_format.hpp"
#include "export/mesh_index.hpp"

#include <cstring>

namespace bv {
namespace {

char* put(char* p, std::string_view s) {
    std::memcpy(p, s.data(), s.size());
    return p + s.size();
}

template <std::size_t N> char* put_line(char* p, std::string_view tag, const std::array<double, N>& v) {
    p = put(p, tag);
    for (double x : v) {
        *p++ = ' ';
        p = format_fixed6(p, x);
    }
    *p++ = '\n';
    return p;
}

template <std::size_t N> std::size_t line_bound(const std::vector<std::array<double, N>>& values) {
    std::size_t n = 0;
    for (const auto& v : values) {
        n += 3;
        for (double x : v) n += 1 + (fixed6_is_fast(x) ? fixed6_fast_max_chars : fixed6_max_chars);
    }
    return n;
}

} // namespace

std::string obj_indexed_text(std::string_view mtl_name, std::span<const mesh_triangle> triangles,
                             int image_rows) {
    const double scale = 2048.0 / (image_rows > 0 ? image_rows : 2048);
    const indexed_attributes a = index_attributes(triangles, 1.0, -scale);

    constexpr std::string_view head = "o lba_map_mesh\nmtllib ";
    constexpr std::string_view group = "\ng default\n";
    constexpr std::string_view material = "usemtl lba_map_texture\ns 1\n";
    // "f" + three " p/t/n" with numbers of at most 10 digits + "\n"
    constexpr std::size_t face_bound = 1 + 3 * (1 + 3 * 10 + 2) + 1;
    const std::size_t bound = head.size() + mtl_name.size() + group.size() + line_bound(a.positions) +
                              line_bound(a.tex_coords) + line_bound(a.normals) + material.size() +
                              triangles.size() * face_bound;
    std::string text;
    text.resize_and_overwrite(bound, [&](char* const begin, std::size_t) {
        char* p = put(begin, head);
        p = put(p, mtl_name);
        p = put(p, group);
        for (const auto& v : a.positions) p = put_line(p, "v", v);
        for (const auto& v : a.tex_coords) p = put_line(p, "vt", v);
        for (const auto& v : a.normals) p = put_line(p, "vn", v);
        p = put(p, material);
        const auto* corner = a.corners.data();
        for (std::size_t k = 0; k < triangles.size(); ++k) {
            *p++ = 'f';
            for (int c = 0; c < 3; ++c, ++corner) {
                *p++ = ' ';
                p = format_unsigned(p, (*corner)[0] + 1ull);
                *p++ = '/';
                p = format_unsigned(p, (*corner)[1] + 1ull);
                *p++ = '/';
                p = format_unsigned(p, (*corner)[2] + 1ull);
            }
            *p++ = '\n';
        }
        return static_cast<std::size_t>(p - begin);
    });
    return text;
}

std::string mtl_png_text(std::string_view png_name) {
    std::string s = "newmtl lba_map_texture\n"
                    "Ka 0 0 0\n"
                    "Kd 1 1 1\n"
                    "Ks 0 0 0\n"
                    "Ni 1\n"
                    "Ns 400\n"
                    "Tf 1 1 1\n"
                    "d 1\n"
                    "map_Kd ";
    s.append(png_name).append("\nmap_d ").append(png_name).append("\n");
    return s;
}

} // namespace bv
