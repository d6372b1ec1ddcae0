#include "export/export_formats.hpp"

#include "export/atlas_png.hpp"
#include "export/export_scene.hpp"
#include "export/glb_compact.hpp"
#include "export/glb_writer.hpp"
#include "export/obj_indexed_writer.hpp"
#include "export/output_file.hpp"
#include "export/parallel_parts.hpp"
#include "scene/atlas.hpp"
#include "scene/indexed_mesh.hpp"

#include <array>
#include <optional>

namespace bv {
namespace {

constexpr std::array<export_format_info, 5> formats = {{
    {export_format::obj, "obj", "<name>.obj, .mtl, .tga",
     "the exact OBJ export: one vertex per corner, TGA atlas"},
    {export_format::obj_indexed, "obj-indexed", "<name>.obj, .mtl, .png",
     "OBJ with shared v/vt/vn lines, upright PNG atlas"},
    {export_format::glb, "glb", "<name>.glb", "glTF 2.0 binary, PNG atlas inside, crisp as is"},
    {export_format::glb_compact, "glb-compact", "<name>-compact.glb",
     "the glb's values exactly, quantised and meshopt-compressed, for the web"},
    {export_format::png, "png", "<name>-map.png or <name>-view.png",
     "a picture of the scene: its map, or the viewer's view"},
}};

std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

result<written_scene> write_all(const std::filesystem::path& dir, std::string base,
                                std::span<const scene_file> files) {
    auto paths = write_scene_files(dir, files);
    if (!paths) return paths.error();
    return written_scene{std::move(base), std::move(*paths)};
}

} // namespace

std::span<const export_format_info> export_formats() { return formats; }

const export_format_info& format_info(export_format format) {
    for (const auto& f : formats)
        if (f.format == format) return f;
    // An enum value with no row still yields a valid reference, to the obj row.
    return formats[0];
}

std::optional<export_format> parse_export_format(std::string_view name) {
    for (const auto& f : formats)
        if (f.name == name) return f.format;
    return std::nullopt;
}

result<std::vector<std::filesystem::path>> write_scene_files(const std::filesystem::path& dir,
                                                             std::span<const scene_file> files) {
    // All files of the scene take their final names together, once every one is complete,
    // so a failure leaves the files of an earlier export as they were.
    output_set set(dir);
    std::vector<std::filesystem::path> written;
    for (const scene_file& f : files) {
        auto out = set.create(f.name);
        if (!out) return out.error();
        for (const auto& piece : f.pieces)
            if (auto r = (*out)->write(piece.data(), piece.size()); !r) return r.error();
        // Paths keep the order of `files`, so a caller lists the main file first to meet
        // written_scene's order.
        written.push_back(dir / f.name);
    }
    if (auto r = set.commit(); !r) return r.error();
    return written;
}

namespace {

// The indexed formats take their vertices from the map's grid; the exact OBJ writes the
// mesh records, `triangles`, which were built from it.
result<written_scene> export_as(export_format format, const std::filesystem::path& dir,
                                std::string_view scene_name,
                                std::span<const mesh_triangle> triangles, const map_data& map,
                                std::span<const std::uint8_t> atlas) {
    std::string base = export_base_name(scene_name);
    if (format == export_format::obj) {
        auto files = export_scene(dir, scene_name, triangles, atlas);
        if (!files) return files.error();
        return written_scene{files->base_name, {files->obj, files->mtl, files->tga}};
    }
    if (format == export_format::png)
        return make_error(errc::limit, 0,
                          "cannot export '" + base +
                              "' as png from its model: a picture is drawn with OpenGL");
    if (atlas.size() != atlas_bytes)
        return make_error(errc::limit, atlas.size(),
                          "cannot export '" + base + "': the atlas holds " +
                              std::to_string(atlas.size()) + " bytes instead of " +
                              std::to_string(atlas_bytes));

    if (format == export_format::glb) {
        auto glb = glb_file_pieces(scene_name, map, atlas);
        if (!glb) return with_context(glb.error(), "cannot export '" + base + ".glb'");
        const scene_file files[] = {{base + ".glb", glb->pieces()}};
        return write_all(dir, std::move(base), files);
    }
    if (format == export_format::glb_compact) {
        auto glb = glb_compact_file(scene_name, map, atlas);
        if (!glb) return with_context(glb.error(), "cannot export '" + base + "-compact.glb'");
        const scene_file files[] = {{base + "-compact.glb", {*glb}}};
        return write_all(dir, std::move(base), files);
    }

    // A built scene's atlas holds nothing past its tiles' rows: only those are scanned.
    const int rows = atlas_rows_in_use(atlas_written_part(map, atlas),
                                       double(indexed_mesh_bounds_of(map).t_max));
    std::optional<result<std::vector<std::uint8_t>>> png;
    std::vector<std::string> obj;
    run_beside([&] { png.emplace(atlas_png(atlas, rows)); },
               [&] { obj = obj_indexed_pieces(base, build_indexed_mesh(map), rows); });
    if (!*png) return with_context(png->error(), "cannot export '" + base + ".png'");
    const std::string mtl = mtl_png_text(base + ".png");
    scene_file obj_file{base + ".obj", {}};
    for (const auto& piece : obj) obj_file.pieces.push_back(bytes_of(piece));
    const scene_file files[] = {
        std::move(obj_file), {base + ".mtl", {bytes_of(mtl)}}, {base + ".png", {**png}}};
    return write_all(dir, std::move(base), files);
}

} // namespace

result<written_scene> write_picture_file(const std::filesystem::path& dir,
                                         std::string_view scene_name, picture_view view,
                                         std::span<const std::uint8_t> png) {
    const scene_file files[] = {{picture_file_name(scene_name, view), {png}}};
    return write_all(dir, export_base_name(scene_name), files);
}

result<written_scene> export_scene_as(export_format format, const std::filesystem::path& dir,
                                      std::string_view scene_name, const scene_model& model) {
    // Only the exact OBJ writes the mesh records; the indexed formats make theirs from the grid.
    if (model.without_mesh && format != export_format::glb &&
        format != export_format::glb_compact && format != export_format::obj_indexed)
        return make_error(errc::limit, 0,
                          "cannot export '" + export_base_name(scene_name) + "' as " +
                              std::string(format_info(format).name) +
                              ": the scene was built without its mesh");
    return export_as(format, dir, scene_name, model.triangles, model.map, model.atlas);
}

} // namespace bv
