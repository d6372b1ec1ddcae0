#include "export/obj_indexed_writer.hpp"

#include "export/fixed_format.hpp"
#include "export/obj_writer.hpp"
#include "export/parallel_parts.hpp"

#include "core/hash.hpp"
#include "core/key_numbers.hpp"
#include "map/map_data.hpp"
#include "scene/atlas_layout.hpp"

#include <bit>
#include <cstring>
#include <memory>
#include <span>
#include <type_traits>

namespace bv {
namespace {

// Writes no terminator and checks no room: the caller's bound must already cover the text.
char* put(char* p, std::string_view s) {
    std::memcpy(p, s.data(), s.size());
    return p + s.size();
}

// A position as a key of whole words: three floats and a zero.
using position_key = std::array<float, 4>;
using tex_coord_key = std::array<float, 2>;

// Numbers for positions in order of first appearance. A scene's positions lie on the half
// unit within the grid's box, and the mesh comes cell by cell: there a table indexed by the
// position itself finds each one where its neighbours were just found, in cache, which a
// hash table of tens of thousands of positions cannot. Any other position goes through
// the hash table.
class position_numbers {
public:
    position_numbers() { table().assign(box_x * box_y * box_z, none); }

    std::uint32_t number_of(const std::array<float, 3>& p) {
        const float x = p[0] * 2, y = p[1] * 2, z = p[2] * 2;
        if (x >= 0 && y >= 0 && z >= 0 && x < float(box_x) && y < float(box_y) &&
            z < float(box_z) && x == float(int(x)) && y == float(int(y)) && z == float(int(z))) {
            std::uint32_t& n =
                table()[(std::size_t(z) * box_x + std::size_t(x)) * box_y + std::size_t(y)];
            if (n == none) {
                n = static_cast<std::uint32_t>(keys.size());
                keys.push_back({p[0], p[1], p[2], 0.0f});
            }
            return n;
        }
        // Off the box: numbered by the hash table, as numbers of keys of its own that
        // follow on from the box's.
        const position_key key = {p[0], p[1], p[2], 0.0f};
        const std::uint32_t k = others_.number_of(key);
        if (k < other_numbers_.size()) return other_numbers_[k];
        other_numbers_.push_back(static_cast<std::uint32_t>(keys.size()));
        keys.push_back(key);
        return other_numbers_.back();
    }

    std::vector<position_key> keys;

private:
    // The grid's box in half units: 0 to 64 in X and Z, 0 to 12.5 (25 levels) in Y.
    static constexpr std::size_t box_x = 2 * grid_width + 1, box_y = 2 * grid_levels + 2,
                                 box_z = 2 * grid_width + 1;
    static constexpr std::uint32_t none = 0xFFFFFFFF;
    // The thread's own, kept from one mesh to the next: a batch export numbers scene after
    // scene, and fresh pages for each would cost more than clearing it.
    static std::vector<std::uint32_t>& table() {
        thread_local std::vector<std::uint32_t> t;
        return t;
    }
    key_numbers<position_key> others_{12};
    std::vector<std::uint32_t> other_numbers_;
};

// Room for `count` values of trivial type T, uninitialised, the calling thread's own and
// kept for its next call (`Tag` tells the buffers of one type apart): a batch export
// writes scene after scene, and fresh pages for each would cost more than the writing.
template <class T, int Tag> std::span<T> thread_buffer(std::size_t count) {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_default_constructible_v<T>);
    thread_local std::unique_ptr<T[]> buffer;
    thread_local std::size_t capacity = 0;
    if (capacity < count) {
        buffer.reset();
        buffer.reset(new T[count]);
        capacity = count;
    }
    return {buffer.get(), count};
}

// One corner's " p/t/n" text: every corner of a vertex has the same, so it is made once per
// vertex and copied into each face line by one fixed-size move of the whole slot. The slot
// is as small as the mesh's largest numbers allow, its last byte holding the text's length.
template <std::size_t Room> struct corner_text {
    char text[Room - 1];
    std::uint8_t size;
};

std::size_t digits(unsigned long long v) {
    std::size_t n = 1;
    while (v >= 10) v /= 10, ++n;
    return n;
}

constexpr std::size_t vertex_slice = std::size_t{1} << 15;
constexpr std::size_t faces_per_piece = std::size_t{1} << 15;

// The face lines, in pieces of faces_per_piece triangles, into pieces[1..].
template <std::size_t Room>
void face_pieces(const indexed_mesh& mesh, std::span<const std::uint32_t> position_of,
                 std::span<const std::uint32_t> tex_coord_of, std::vector<std::string>& pieces) {
    const std::size_t vertex_count = mesh.vertices.size();
    const auto corners = thread_buffer<corner_text<Room>, 0>(vertex_count);
    run_parts((vertex_count + vertex_slice - 1) / vertex_slice, [&](std::size_t slice) {
        const std::size_t end = std::min(vertex_count, (slice + 1) * vertex_slice);
        for (std::size_t v = slice * vertex_slice; v < end; ++v) {
            char* const begin = corners[v].text;
            char* p = begin;
            *p++ = ' ';
            p = format_unsigned(p, position_of[v] + 1ull);
            *p++ = '/';
            p = format_unsigned(p, tex_coord_of[v] + 1ull);
            *p++ = '/';
            p = format_unsigned(p, mesh.vertices[v].normal + 1ull);
            corners[v].size = static_cast<std::uint8_t>(p - begin);
        }
    });
    // "f", three corners and "\n"; the last corner's move may reach past its text
    constexpr std::size_t face_bound = 1 + 3 * Room + 1;
    const std::size_t faces = mesh.indices.size() / 3;
    run_parts(pieces.size() - 1, [&](std::size_t part) {
        const std::size_t first = part * faces_per_piece;
        const std::size_t last = std::min(faces, first + faces_per_piece);
        std::string& text = pieces[part + 1];
        text.resize_and_overwrite((last - first) * face_bound, [&](char* const begin, std::size_t) {
            char* p = begin;
            for (std::size_t k = first; k < last; ++k) {
                *p++ = 'f';
                for (std::size_t c = 3 * k; c < 3 * k + 3; ++c) {
                    const corner_text<Room>& t = corners[mesh.indices[c]];
                    std::memcpy(p, t.text, Room);
                    p += t.size;
                }
                *p++ = '\n';
            }
            return static_cast<std::size_t>(p - begin);
        });
    });
}

} // namespace

std::vector<std::string> obj_indexed_pieces(std::string_view base_name, const indexed_mesh& mesh,
                                            int image_rows) {
    const double scale = double(atlas_size) / (image_rows > 0 ? image_rows : atlas_size);
    const std::size_t vertex_count = mesh.vertices.size();

    // Positions and texture coordinates numbered in order of first use. The vertices come in
    // order of first use by the corners, so first use by a vertex is first use by a corner.
    const auto position_of = thread_buffer<std::uint32_t, 1>(vertex_count);
    const auto tex_coord_of = thread_buffer<std::uint32_t, 2>(vertex_count);
    position_numbers positions;
    key_numbers<tex_coord_key> tex_coords{12};
    for (std::size_t v = 0; v < vertex_count; ++v) {
        const indexed_mesh::vertex& x = mesh.vertices[v];
        position_of[v] = positions.number_of(x.position);
        tex_coord_of[v] = tex_coords.number_of(x.tex_coord);
    }

    // The object is named after the scene, as its files are: importers show it by that name.
    constexpr std::string_view object = "o ";
    constexpr std::string_view library = "\nmtllib ";
    constexpr std::string_view group = ".mtl\ng default\n";
    constexpr std::string_view material = "usemtl lba_map_texture\ns 1\n";
    constexpr std::size_t number_bound = fixed6_max_chars + 1;
    const std::size_t faces = mesh.indices.size() / 3;
    std::vector<std::string> pieces(1 + (faces + faces_per_piece - 1) / faces_per_piece);
    // The "v", "vt" and "vn" lines beside the faces.
    run_parts(2, [&](std::size_t part) {
        if (part == 0) {
            std::string& text = pieces[0];
            const std::size_t bound = object.size() + 2 * base_name.size() + library.size() +
                                      group.size() + material.size() +
                                      positions.keys.size() * (3 + 3 * number_bound) +
                                      tex_coords.keys.size() * (4 + 2 * number_bound) +
                                      mesh.normals.size() * (4 + 3 * number_bound);
            text.resize_and_overwrite(bound, [&](char* const begin, std::size_t) {
                fixed6_texts numbers;
                const auto line = [&](char* p, std::string_view tag, auto... values) {
                    p = put(p, tag);
                    ((*p++ = ' ', p = numbers.put(p, values)), ...);
                    *p++ = '\n';
                    return p;
                };
                char* p = put(begin, object);
                p = put(p, base_name);
                p = put(p, library);
                p = put(p, base_name);
                p = put(p, group);
                for (const position_key& x : positions.keys)
                    p = line(p, "v", double(x[0]), double(x[1]), double(x[2]));
                for (const tex_coord_key& st : tex_coords.keys)
                    p = line(p, "vt", double(st[0]) + 0.0, 1.0 + double(st[1]) * -scale + 0.0);
                for (const auto& n : mesh.normals) p = line(p, "vn", n[0], n[1], n[2]);
                p = put(p, material);
                return static_cast<std::size_t>(p - begin);
            });
            return;
        }
        const std::size_t widest = 3 + digits(positions.keys.size()) +
                                   digits(tex_coords.keys.size()) + digits(mesh.normals.size());
        if (widest < 16)
            face_pieces<16>(mesh, position_of, tex_coord_of, pieces);
        else
            face_pieces<40>(mesh, position_of, tex_coord_of, pieces);
    });
    return pieces;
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
