#pragma once
// The straightforward versions of the hot paths, as a first implementation writes them: every
// archive role loaded from its own file (LBA2 reads one file three times), a linear search of
// the id table for every cell, per-pixel loops for the atlas, a normal and a push_back for
// every triangle, and the C library's "%f" for every number of the OBJ text. The suite
// measures the real paths against these and checks that both give the same results.
#include "map/map_data.hpp"
#include "scene/mesh_triangle.hpp"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace bv::bench {

/// Dense numbering by searching the table of ids seen so far from its start, once to fill it
/// and once more to remap every cell; returns the ids in order of first appearance. Stops
/// numbering at 5000 distinct ids, the size of the games' table (cells of later ids keep
/// their ids).
std::vector<std::int32_t> number_bricks_linear(map_grid& grid);

/// Loads the scene with each role's archive opened on its own, and numbers its bricks with
/// number_bricks_linear.
result<map_data> load_map_literal(int scene, game_id game, const std::filesystem::path& root);

/// The atlas by per-pixel loops: the merging pass, each tile's texels straight from the
/// palette, each overlay pixel checked against the tile bounds, then pixel (0, 0) black.
std::vector<std::uint8_t> build_atlas_literal(const map_data& map);

/// The mesh records, every vertex, texture coordinate and normal computed for its cell and
/// every triangle appended with push_back to a vector reserved for the count found by a first
/// pass over the grid.
std::vector<mesh_triangle> build_mesh_literal(const map_data& map);

struct literal_scene {
    map_data map;
    std::vector<std::uint8_t> atlas;
    std::vector<mesh_triangle> triangles;
};

/// load_map_literal, build_atlas_literal and build_mesh_literal in a row.
result<literal_scene> build_scene_literal(int scene, game_id game,
                                          const std::filesystem::path& root);

/// The OBJ text with one snprintf("%f" ...) per line into a growing string.
std::string obj_text_snprintf(std::string_view mtl_name, std::span<const mesh_triangle> triangles);

/// The MTL text with snprintf.
std::string mtl_text_snprintf(std::string_view tga_name);

/// Writes the OBJ file with one fprintf per line, then the MTL file with fprintf. False when
/// a file cannot be created or written.
bool write_obj_mtl_fprintf(const std::filesystem::path& obj_path,
                           const std::filesystem::path& mtl_path, std::string_view mtl_name,
                           std::string_view tga_name, std::span<const mesh_triangle> triangles);

} // namespace bv::bench
