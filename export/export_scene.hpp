#pragma once
// Writes a scene as Wavefront OBJ + MTL + TGA atlas. GL-free: the viewer's export button and
// the batch exporter call the same code and get the same bytes.
#include "core/result.hpp"
#include "scene/atlas_layout.hpp"
#include "scene/mesh_triangle.hpp"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace bv {

/// Width and height of the atlas the export writes as "<base>.tga" (RGBA, 4 bytes a pixel).
constexpr int export_atlas_size = atlas_size;

/// The base name of the exported files for a scene name: every '/' and every control byte
/// (NUL, line feed, tab, DEL, ...) becomes '_', and an empty result becomes "unnamed". The
/// result is one file-name component; with its extension it can never name "." or "..".
std::string export_base_name(std::string_view scene_name);

struct export_files {
    std::filesystem::path obj, mtl, tga;
    std::string base_name;
};

/// Writes "<base>.obj", "<base>.mtl" and "<base>.tga" into `dir` (empty: the working
/// directory), in that order, replacing existing files; the OBJ's "mtllib" and the MTL's
/// "map_Kd" name the bare file names. `atlas` must hold export_atlas_size^2 * 4 bytes. The
/// files are written under temporary names and take their final names together once all
/// three are complete (see output_set). On failure the error names the file that could not
/// be created or fully written and the system's reason; no temporary is left, and files of
/// these names from an earlier export are left as they were.
result<export_files> export_scene(const std::filesystem::path& dir, std::string_view scene_name,
                                  std::span<const mesh_triangle> triangles,
                                  std::span<const std::uint8_t> atlas);

} // namespace bv
