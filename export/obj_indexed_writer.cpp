#include "export/obj_indexed_writer.hpp"

#include "export/fixed_format.hpp"
#include "export/mesh_index.hpp"
#include "export/obj_writer.hpp"
#include "export/parallel_parts.hpp"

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

template <std::size_t N>
std::size_t line_bound(const std::vector<std::array<double, N>>& values) {
    std::size_t n = 0;
    for (const auto& v : values) {
        n += 3;
        for (double x : v) n += 1 + (fixed6_is_fast(x) ? fixed6_fast_max_chars : fixed6_max_chars);
    }
    return n;
}

} // namespace

std::vector<std::string> obj_indexed_pieces(std::string_view base_name,
                                            std::span<const mesh_triangle> triangles,
                                            int image_rows) {
    const double scale = 2048.0 / (image_rows > 0 ? image_rows : 2048);
    const indexed_attributes a = index_attributes(triangles, 1.0, -scale);

    // The object is named after the scene, as its files are: importers show it by that name.
    constexpr std::string_view object = "o ";
    constexpr std::string_view library = "\nmtllib ";
    constexpr std::string_view group = ".mtl\ng default\n";
    constexpr std::string_view material = "usemtl lba_map_texture\ns 1\n";
    // "f" + three " p/t/n" with numbers of at most 10 digits + "\n"
    constexpr std::size_t face_bound = 1 + 3 * (1 + 3 * 10 + 2) + 1;
    constexpr std::size_t faces_per_piece = std::size_t{1} << 15;
    const std::size_t face_pieces = (triangles.size() + faces_per_piece - 1) / faces_per_piece;

    std::vector<std::string> pieces(1 + face_pieces);
    run_parts(1 + face_pieces, [&](std::size_t part) {
        std::string& text = pieces[part];
        if (part == 0) {
            std::size_t bound = object.size() + 2 * base_name.size() + library.size() +
                                group.size() + material.size();
            for (const auto& g : a.positions.groups) bound += line_bound(g);
            for (const auto& g : a.tex_coords.groups) bound += line_bound(g);
            for (const auto& g : a.normals.groups) bound += line_bound(g);
            text.resize_and_overwrite(bound, [&](char* const begin, std::size_t) {
                char* p = put(begin, object);
                p = put(p, base_name);
                p = put(p, library);
                p = put(p, base_name);
                p = put(p, group);
                for (const auto& g : a.positions.groups)
                    for (const auto& v : g) p = put_line(p, "v", v);
                for (const auto& g : a.tex_coords.groups)
                    for (const auto& v : g) p = put_line(p, "vt", v);
                for (const auto& g : a.normals.groups)
                    for (const auto& v : g) p = put_line(p, "vn", v);
                p = put(p, material);
                return static_cast<std::size_t>(p - begin);
            });
            return;
        }
        const std::size_t first = (part - 1) * faces_per_piece;
        const std::size_t last = std::min(triangles.size(), first + faces_per_piece);
        text.resize_and_overwrite((last - first) * face_bound, [&](char* const begin, std::size_t) {
            char* p = begin;
            for (std::size_t k = first; k < last; ++k) {
                *p++ = 'f';
                for (std::size_t c = 3 * k; c < 3 * k + 3; ++c) {
                    *p++ = ' ';
                    p = format_unsigned(p, a.positions.numbers[c] + 1ull);
                    *p++ = '/';
                    p = format_unsigned(p, a.tex_coords.numbers[c] + 1ull);
                    *p++ = '/';
                    p = format_unsigned(p, a.normals.numbers[k] + 1ull);
                }
                *p++ = '\n';
            }
            return static_cast<std::size_t>(p - begin);
        });
    });
    return pieces;
}

std::string obj_indexed_text(std::string_view base_name,
                             std::span<const mesh_triangle> triangles, int image_rows) {
    std::string text;
    for (const auto& piece : obj_indexed_pieces(base_name, triangles, image_rows)) text += piece;
    return text;
}

std::string mtl_png_text(std::string_view png_name) {
    // The exact export's material without its "Tf 1 1 1": Blender's importer (3.x) reads that
    // as full transmission, and the model renders as black glass. The image's alpha is named
    // as the cut-out map too.
    std::string s = mtl_text(png_name, transmission_filter::left_out);
    s.append("\nmap_d ").append(png_name).append("\n");
    return s;
}

} // namespace bv
