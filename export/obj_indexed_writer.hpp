#pragma once
// The scene as a Wavefront OBJ whose faces share their "v", "vt" and "vn" lines, with an MTL
// pointing at the PNG atlas. Same geometry and numbers ("%f", C locale) as the exact OBJ;
// only the texture coordinates differ, because the PNG is stored upright and cropped to the
// rows in use: v = 1 - t * 2048 / height puts v = 0 at the image's bottom as OBJ readers
// expect.
#include "scene/indexed_mesh.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace bv {

/// The OBJ text of `mesh` in consecutive pieces (made on several threads): "o <base_name>",
/// "mtllib <base_name>.mtl", "g" lines, every distinct position as "v", every distinct
/// texture coordinate as "vt", every distinct normal as "vn" (each in order of first use),
/// "usemtl lba_map_texture", "s 1" and one "f p/t/n p/t/n p/t/n" line per triangle.
/// `image_rows` is the height of the PNG the MTL names.
std::vector<std::string> obj_indexed_pieces(std::string_view base_name, const indexed_mesh& mesh,
                                            int image_rows);

/// The MTL text: material "lba_map_texture" with `png_name` as diffuse map and as alpha map
/// (the texels' alpha marks the transparent ones), opaque otherwise, ending in a line feed.
std::string mtl_png_text(std::string_view png_name);

} // namespace bv
