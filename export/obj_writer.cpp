#include "export/obj_writer.hpp"

#include "export/fixed_format.hpp"

#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <memory>

namespace bv {
namespace {

constexpr std::string_view obj_head = "o lba_map_mesh\nmtllib ";
constexpr std::string_view obj_group = "\ng default\n";
constexpr std::string_view obj_material = "usemtl lba_map_texture\ns 1\n";

// The most one triangle's lines of any block can take: three lines of three numbers.
constexpr std::size_t max_triangle_text = 3 * (3 * fixed6_max_chars + 8);

char* put(char* p, std::string_view s) {
    std::memcpy(p, s.data(), s.size());
    return p + s.size();
}

char* put_numbers(fixed6_texts& texts, char* p, const double* values, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        *p++ = ' ';
        p = texts.put(p, values[i]);
    }
    *p++ = '\n';
    return p;
}

char* put_face(char* p, unsigned long long a) {
    *p++ = 'f';
    for (unsigned long long i = a; i < a + 3; ++i) {
        *p++ = ' ';
        char* const first = p;
        p = format_unsigned(p, i);
        const auto len = static_cast<std::size_t>(p - first);
        *p++ = '/';
        std::memcpy(p, first, len);
        p += len;
        *p++ = '/';
        std::memcpy(p, first, len);
        p += len;
    }
    *p++ = '\n';
    return p;
}

// Writes the blocks after the header into `out`, which hands out room for at least
// max_triangle_text bytes at a time and takes back the end of what was written. Returns
// false as soon as `out` refuses.
template <class Out> bool emit_body(Out& out, std::span<const mesh_triangle> triangles) {
    fixed6_texts texts;
    for (const auto& t : triangles) {
        char* p = out.room();
        for (const auto& v : t.vertices) {
            *p++ = 'v';
            p = put_numbers(texts, p, v.data(), 3);
        }
        if (!out.commit(p)) return false;
    }
    for (const auto& t : triangles) {
        char* p = out.room();
        for (const auto& st : t.tex_coords) {
            *p++ = 'v';
            *p++ = 't';
            p = put_numbers(texts, p, st.data(), 2);
        }
        if (!out.commit(p)) return false;
    }
    for (const auto& t : triangles) {
        char* p = out.room();
        char* const line = p;
        *p++ = 'v';
        *p++ = 'n';
        p = put_numbers(texts, p, t.normal.data(), 3);
        const auto len = static_cast<std::size_t>(p - line);
        std::memcpy(p, line, len);
        std::memcpy(p + len, line, len);
        if (!out.commit(p + 2 * len)) return false;
    }
    {
        char* p = out.room();
        if (!out.commit(put(p, obj_material))) return false;
    }
    unsigned long long a = 1;
    for (std::size_t k = 0; k < triangles.size(); ++k, a += 3) {
        char* p = out.room();
        if (!out.commit(put_face(p, a))) return false;
    }
    return true;
}

// Formats into a fixed buffer and hands it to the sink whenever it holds a chunk.
struct chunked_out {
    char* base;
    char* cur;
    std::size_t chunk;
    const std::function<result<void>(std::string_view)>* sink;
    result<void> status{};

    char* room() { return cur; }
    bool commit(char* p) {
        cur = p;
        if (static_cast<std::size_t>(cur - base) >= chunk) return flush();
        return true;
    }
    bool flush() {
        if (cur == base) return true;
        status = (*sink)(std::string_view(base, static_cast<std::size_t>(cur - base)));
        cur = base;
        return status.has_value();
    }
};

std::string obj_header(std::string_view mtl_name) {
    std::string s;
    s.reserve(obj_head.size() + mtl_name.size() + obj_group.size());
    s.append(obj_head).append(mtl_name).append(obj_group);
    return s;
}

} // namespace

std::string mtl_text(std::string_view image_name, transmission_filter tf) {
    std::string s = "newmtl lba_map_texture\n"
                    "Ka 0 0 0\n"
                    "Kd 1 1 1\n"
                    "Ks 0 0 0\n"
                    "Ni 1\n"
                    "Ns 400\n";
    if (tf == transmission_filter::kept) s += "Tf 1 1 1\n";
    s.append("d 1\nmap_Kd ").append(image_name);
    return s;
}

result<void> stream_obj_text(std::string_view mtl_name, std::span<const mesh_triangle> triangles,
                             std::size_t chunk_bytes,
                             const std::function<result<void>(std::string_view)>& sink) {
    if (auto r = sink(obj_header(mtl_name)); !r) return r;
    chunk_bytes = std::max<std::size_t>(chunk_bytes, 1);
    auto buffer = std::make_unique_for_overwrite<char[]>(chunk_bytes + max_triangle_text);
    chunked_out out{buffer.get(), buffer.get(), chunk_bytes, &sink};
    if (!emit_body(out, triangles) || !out.flush()) return out.status;
    return {};
}

} // namespace bv
