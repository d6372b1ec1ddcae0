#pragma once
// Writes a scene as Wavefront OBJ + MTL + TGA atlas. GL-free: the viewer's export button and
// the batch exporter call the same code and get the same bytes.
#include "core/result.hpp"
#include "scene/mesh_triangle.hpp"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace bv {

/// The base name of the exported files for a scene name: every '/' becomes '_', and an
/// empty result becomes "unnamed".
std::string export_base_name(std::string_view scene_name);

struct export_files {
    std::filesystem::path obj, mtl, tga;
    std::string base_name;
};

/// Writes "<base>.obj", "<base>.mtl" and "<base>.tga" into `dir`. On failure the error names
/// the file that could not be written and the system's reason.
result<export_files> export_scene(const std::filesystem::path& dir, std::string_view scene_name,
                                  std::span<const mesh_triangle> triangles,
                                  std::span<const std::uint8_t> atlas);

} // namespace bv
