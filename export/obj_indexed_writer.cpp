#include "export/obj_indexed_writer.hpp"

#include "export/fixed_format.hpp"
#include "export/obj_writer.hpp"
#include "export/parallel_parts.hpp"

#include "core/hash.hpp"

#include <bit>
#include <cstring>
#include <memory>

namespace bv {
namespace {

char* put(char* p, std::string_view s) {
    std::memcpy(p, s.data(), s.size());
    return p + s.size();
}

// Numbers for values compared bit for bit, in order of first appearance: an open-addressing
// table of numbers into `keys`, doubled whenever it is half full. A key is one or two 64-bit
// words.
template <class Key> class key_numbers {
  public:
    key_numbers() { resize(12); }

    std::uint32_t number_of(const Key& key) {
        const std::uint64_t h = hash_of(key);
        for (std::size_t s = hash_slot(h, bits_);; s = (s + 1) & mask_) {
            const std::uint32_t n = slots_[s].number;
            if (n == 0) {
                keys.push_back(key);
                slots_[s] = {h, static_cast<std::uint32_t>(keys.size())};
                if (2 * keys.size() > mask_) resize(bits_ + 1);
                return static_cast<std::uint32_t>(keys.size() - 1);
            }
            if (slots_[s].hash == h && std::memcmp(&keys[n - 1], &key, sizeof(Key)) == 0)
                return n - 1;
        }
    }

    std::vector<Key> keys;

  private:
    struct slot {
        std::uint64_t hash = 0; // kept, so the table is rebuilt without hashing again
        std::uint32_t number = 0; // 0: empty, else the key's number + 1
    };

    void resize(unsigned bits) {
        const std::size_t size = std::size_t{1} << bits;
        auto fresh = std::make_unique<slot[]>(size);
        for (std::size_t i = 0; slots_ && i <= mask_; ++i) {
            if (slots_[i].number == 0) continue;
            std::size_t s = hash_slot(slots_[i].hash, bits);
            while (fresh[s].number != 0) s = (s + 1) & (size - 1);
            fresh[s] = slots_[i];
        }
        slots_ = std::move(fresh);
        mask_ = size - 1;
        bits_ = bits;
    }

    std::unique_ptr<slot[]> slots_;
    std::size_t mask_ = 0;
    unsigned bits_ = 0;
};

// A position as a key of whole words: three floats and a zero.
using position_key = std::array<float, 4>;
using tex_coord_key = std::array<float, 2>;

// One corner's " p/t/n" text: every corner of a vertex has the same, so it is made once per
// vertex and copied into each face line by a fixed-size move.
constexpr std::size_t corner_text_room = 40; // " " + three numbers of at most 10 digits + "//"
struct corner_text {
    char text[corner_text_room - 1];
    std::uint8_t size;
};
static_assert(sizeof(corner_text) == corner_text_room);
constexpr std::size_t corner_text_copy = 1 + 3 * 10 + 2;

constexpr std::size_t vertex_slice = std::size_t{1} << 15;

} // namespace

std::vector<std::string> obj_indexed_pieces(std::string_view base_name, const indexed_mesh& mesh,
                                            int image_rows) {
    const double scale = 2048.0 / (image_rows > 0 ? image_rows : 2048);
    const std::size_t vertex_count = mesh.vertices.size();

    // Positions and texture coordinates numbered in order of first use. The vertices come in
    // order of first use by the corners, so first use by a vertex is first use by a corner.
    std::vector<std::uint32_t> position_of(vertex_count), tex_coord_of(vertex_count);
    key_numbers<position_key> positions;
    key_numbers<tex_coord_key> tex_coords;
    for (std::size_t v = 0; v < vertex_count; ++v) {
        const indexed_mesh::vertex& x = mesh.vertices[v];
        position_of[v] = positions.number_of({x.position[0], x.position[1], x.position[2], 0.0f});
        tex_coord_of[v] = tex_coords.number_of(x.tex_coord);
    }

    // Each vertex's corner text, slice by slice.
    std::vector<corner_text> corners(vertex_count);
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

    // The object is named after the scene, as its files are: importers show it by that name.
    constexpr std::string_view object = "o ";
    constexpr std::string_view library = "\nmtllib ";
    constexpr std::string_view group = ".mtl\ng default\n";
    constexpr std::string_view material = "usemtl lba_map_texture\ns 1\n";
    constexpr std::size_t number_bound = fixed6_max_chars + 1;
    // "f", three corners and "\n"; the last corner's move may reach past its text
    constexpr std::size_t face_bound = 1 + 3 * corner_text_copy + 1;
    constexpr std::size_t faces_per_piece = std::size_t{1} << 15;
    const std::size_t faces = mesh.indices.size() / 3;
    const std::size_t face_pieces = (faces + faces_per_piece - 1) / faces_per_piece;

    std::vector<std::string> pieces(1 + face_pieces);
    run_parts(1 + face_pieces, [&](std::size_t part) {
        std::string& text = pieces[part];
        if (part == 0) {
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
        const std::size_t first = (part - 1) * faces_per_piece;
        const std::size_t last = std::min(faces, first + faces_per_piece);
        text.resize_and_overwrite((last - first) * face_bound, [&](char* const begin, std::size_t) {
            char* p = begin;
            for (std::size_t k = first; k < last; ++k) {
                *p++ = 'f';
                for (std::size_t c = 3 * k; c < 3 * k + 3; ++c) {
                    const corner_text& t = corners[mesh.indices[c]];
                    std::memcpy(p, t.text, corner_text_copy);
                    p += t.size;
                }
                *p++ = '\n';
            }
            return static_cast<std::size_t>(p - begin);
        });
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
