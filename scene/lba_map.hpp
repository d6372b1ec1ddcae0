#pragma once
// A built scene in one GL context: the decoded map, the atlas uploaded as a texture and the
// mesh compiled into one display list, with the CPU-side atlas and triangles kept for export.
// Create and destroy it with that context current.
#include "core/result.hpp"
#include "map/map_data.hpp"
#include "scene/gl_name.hpp"
#include "scene/mesh_triangle.hpp"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

namespace bv {

class lba_map {
  public:
    /// Builds scene `scene` of `game` in the current GL context. Fails (no object) when map
    /// loading fails, and when GL gives no names or reports an error while the texture is
    /// uploaded or the list compiled. Trace: the loader's ">%d ", the left-out line when
    /// bricks get no tile, "liste %d", "total briques lba_map : %d" (the last two without a
    /// line end). Afterwards the texture stays bound and GL_TEXTURE_2D enabled.
    static result<std::unique_ptr<lba_map>> create(int scene, game_id game,
                                                   const std::filesystem::path& root = {},
                                                   std::FILE* trace = stdout);
    std::unique_ptr<map_data> map;
    gl_list display_list;
    gl_texture texture;
    std::vector<std::uint8_t> atlas;      // 2048*2048*4 RGBA
    std::vector<mesh_triangle> triangles; // emission order of the display list
    int left_out_bricks = 0;              // bricks numbered 2226 and up, without a tile
    ~lba_map(); // releases atlas, map, then texture and list, then triangles

  private:
    lba_map() = default;
};

} // namespace bv
