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

/// Whether a material keeps the exact export's "Tf 1 1 1" line.
enum class transmission_filter { kept, left_out };

/// The MTL text: material "lba_map_texture" with `image_name` as diffuse map; the last line
/// ("map_Kd <image_name>") has no line feed. The exact export keeps its "Tf 1 1 1".
std::string mtl_text(std::string_view image_name,
                     transmission_filter tf = transmission_filter::kept);

/// The OBJ text: "o", "mtllib <mtl_name>", "g" lines, then all "v" lines, all "vt" lines,
/// all "vn" lines (each triangle's normal three times), "usemtl lba_map_texture", "s 1"
/// and one "f a/a/a b/b/b c/c/c" line per triangle, handed to `sink` in consecutive pieces
/// of roughly `chunk_bytes` each, so that a large mesh never needs its whole text in memory.
/// Stops at the first error the sink returns and passes it on.
result<void> stream_obj_text(std::string_view mtl_name, std::span<const mesh_triangle> triangles,
                             std::size_t chunk_bytes,
                             const std::function<result<void>(std::string_view)>& sink);

} // namespace bv
