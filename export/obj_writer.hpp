#pragma once
// The Wavefront OBJ text of a scene mesh and its one-material MTL text. Every number is
// written as C-locale "%f"; no vertex is shared, so triangle k owns vertices 3k+1 .. 3k+3.
#include "core/result.hpp"
#include "scene/mesh_triangle.hpp"

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace bv {

/// The MTL text: material "lba_map_texture" with `tga_name` as diffuse map; the last line
/// ("map_Kd <tga_name>") has no line feed.
std::string mtl_text(std::string_view tga_name);

/// The OBJ text: "o", "mtllib <mtl_name>", "g" lines, then all "v" lines, all "vt" lines,
/// all "vn" lines (each triangle's normal three times), "usemtl lba_map_texture", "s 1"
/// and one "f a/a/a b/b/b c/c/c" line per triangle.
std::string obj_text(std::string_view mtl_name, std::span<const mesh_triangle> triangles);

/// The same text as obj_text, handed to `sink` in consecutive pieces of roughly
/// `chunk_bytes` each, so that a large mesh never needs its whole text in memory. Stops at
/// the first error the sink returns and passes it on.
result<void> stream_obj_text(std::string_view mtl_name, std::span<const mesh_triangle> triangles,
                             std::size_t chunk_bytes,
                             const std::function<result<void>(std::string_view)>& sink);

} // namespace bv
