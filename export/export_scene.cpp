#include "export/export_scene.hpp"

#include "export/obj_writer.hpp"
#include "export/output_file.hpp"
#include "export/tga_writer.hpp"

#include "core/printable_text.hpp"
#include "map/scene_names.hpp"
#include "scene/atlas.hpp"

namespace bv {
namespace {

// The OBJ text goes out in pieces of this size, so exporting never holds the whole text.
constexpr std::size_t obj_chunk_bytes = std::size_t{4} << 20;

result<void> write_obj(output_file& file, std::string_view mtl_name,
                       std::span<const mesh_triangle> triangles) {
    return stream_obj_text(mtl_name, triangles, obj_chunk_bytes, [&](std::string_view piece) {
        return file.write(piece.data(), piece.size());
    });
}

// Whether `text` is well-formed UTF-8.
bool is_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t n = detail::utf8_sequence_length(text.substr(i));
        if (n == 0) return false;
        i += n;
    }
    return true;
}

// The number of bytes at the end of `text` that begin a UTF-8 character and stop before its
// end, when everything before them is well-formed UTF-8; 0 otherwise.
std::size_t cut_utf8_tail(std::string_view text) {
    for (std::size_t n = 1; n <= 3 && n <= text.size(); ++n) {
        const std::string_view tail = text.substr(text.size() - n);
        const auto lead = static_cast<unsigned char>(tail[0]);
        if (lead >= 0x80 && lead < 0xC0) continue; // a continuation byte: look further back
        const std::size_t whole = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
        if (whole <= n) return 0;
        // Some completion of the tail must be a well-formed character (the second byte's
        // range depends on the first).
        bool starts_a_character = false;
        for (int second = 0x80; second <= 0xBF && !starts_a_character; ++second) {
            std::string completed(tail);
            if (n == 1) completed += static_cast<char>(second);
            completed.resize(whole, '\x80');
            starts_a_character = detail::utf8_sequence_length(completed) == whole;
        }
        return starts_a_character && is_utf8(text.substr(0, text.size() - n)) ? n : 0;
    }
    return 0;
}

} // namespace

std::string export_base_name(std::string_view scene_name) {
    // A names file line is cut after its 99th byte, which may fall inside a UTF-8 character;
    // its first bytes alone would make a file name that is not UTF-8, so they are left out.
    // A name of another encoding (Latin-1, say) is not UTF-8 before its end: it keeps every
    // byte.
    if (scene_name.size() == max_name_bytes) scene_name.remove_suffix(cut_utf8_tail(scene_name));
    std::string base(scene_name);
    // One file-name component: no directory separator, and no NUL that would cut the C path.
    // No control character either: the name is also written into the OBJ's "mtllib" and the
    // MTL's "map_Kd" lines, where a line feed (which names.txt lines may hold) would split
    // the line and point the files at names that do not exist.
    for (char& c : base) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '/' || u < 0x20 || u == 0x7F) c = '_';
    }
    if (base.empty()) base = "unnamed";
    return base;
}

result<export_files> export_scene(const std::filesystem::path& dir, std::string_view scene_name,
                                  std::span<const mesh_triangle> triangles,
                                  std::span<const std::uint8_t> atlas) {
    export_files files;
    files.base_name = export_base_name(scene_name);
    const std::string mtl_name = files.base_name + ".mtl";
    const std::string tga_name = files.base_name + ".tga";
    files.obj = dir / (files.base_name + ".obj");
    files.mtl = dir / mtl_name;
    files.tga = dir / tga_name;

    if (atlas.size() != atlas_bytes)
        return make_error(errc::limit, atlas.size(),
                          "cannot write '" + files.tga.string() + "': the atlas holds " +
                              std::to_string(atlas.size()) + " bytes instead of " +
                              std::to_string(atlas_bytes));

    // The three files take their names together, once all of them are complete: an export
    // that fails on the way leaves the files of an earlier one as they were.
    output_set set(dir);
    auto obj = set.create(files.obj.filename().string());
    if (!obj) return obj.error();
    if (auto r = write_obj(**obj, mtl_name, triangles); !r) return r.error();
    if (auto r = (*obj)->finish(); !r) return r.error();
    auto mtl = set.create(mtl_name);
    if (!mtl) return mtl.error();
    const std::string mtl_bytes = mtl_text(tga_name);
    if (auto r = (*mtl)->write(mtl_bytes.data(), mtl_bytes.size()); !r) return r.error();
    if (auto r = (*mtl)->finish(); !r) return r.error();
    auto tga = set.create(tga_name);
    if (!tga) return tga.error();
    if (auto r = write_tga_to(**tga, export_atlas_size, export_atlas_size, 32, atlas); !r)
        return r.error();
    if (auto r = set.commit(); !r) return r.error();
    return files;
}

} // namespace bv
