#pragma once
// The export formats a scene can be written in, and the one call that writes any of them.
// "obj" is the exact OBJ + MTL + TGA export; "obj-indexed" and "glb" share their vertices and
// carry the atlas as a PNG, for today's tools; "glb-compact" holds the glb's values exactly
// in a small compressed file for web pages; "png" is a picture of the scene, which only a
// program with OpenGL draws (the viewer, brickvane-export).
#include "core/result.hpp"
#include "export/picture_png.hpp"
#include "scene/mesh_triangle.hpp"
#include "scene/scene_model.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace bv {

enum class export_format { obj, obj_indexed, glb, glb_compact, png };

struct export_format_info {
    export_format format;
    std::string_view name;        // as the batch exporter's --format takes it
    std::string_view files;       // the files written, e.g. "<name>.glb"
    std::string_view description; // one line for --help and the viewer's choice
};

/// Every format, the exact OBJ export first.
std::span<const export_format_info> export_formats();
const export_format_info& format_info(export_format format);
std::optional<export_format> parse_export_format(std::string_view name);

/// One file of a scene's export: its bare name and its bytes, in consecutive pieces.
struct scene_file {
    std::string name;
    std::vector<std::span<const std::uint8_t>> pieces;
};

/// Writes the files of one scene into `dir` (empty: the working directory) under temporary
/// names, then gives them their final names together, replacing files (or links) of the same
/// names. On failure the error names the file and the system's reason, no temporary is left
/// and the files of an earlier export stay as they were. Returns the paths written.
result<std::vector<std::filesystem::path>> write_scene_files(const std::filesystem::path& dir,
                                                             std::span<const scene_file> files);

struct written_scene {
    std::string base_name;                    // export_base_name of the scene name
    std::vector<std::filesystem::path> files; // the main file first
};

/// Writes a built scene in `format` into `dir`, named after export_base_name(scene_name). The
/// obj format is export_scene's exact output of the model's mesh records; the indexed
/// formats take build_indexed_mesh of the model's grid. The atlas holds 2048 x 2048 RGBA
/// pixels. A model built without its mesh records exports in every format but obj, which is
/// refused with an error rather than written without triangles. A picture (png) is drawn, not
/// written from the model: it is refused here too (see write_picture_file).
result<written_scene> export_scene_as(export_format format, const std::filesystem::path& dir,
                                      std::string_view scene_name, const scene_model& model);

/// Writes a scene's picture (PNG bytes) into `dir` as picture_file_name(scene_name, view),
/// replacing a file or link of that name the way write_scene_files does.
result<written_scene> write_picture_file(const std::filesystem::path& dir,
                                         std::string_view scene_name, picture_view view,
                                         std::span<const std::uint8_t> png);

} // namespace bv
