#pragma once
// The exact OBJ's whole text in one string, for tests and benchmarks; the programs stream it.
#include "export/obj_writer.hpp"

#include <string>

namespace bv {

inline std::string obj_text(std::string_view mtl_name, std::span<const mesh_triangle> triangles) {
    std::string text;
    (void)stream_obj_text(mtl_name, triangles, std::size_t{1} << 20,
                          [&](std::string_view piece) -> result<void> {
                              text.append(piece);
                              return {};
                          });
    return text;
}

} // namespace bv
