#pragma once
// One view's GL side of a built scene: the shared model's atlas uploaded as a texture and its
// mesh compiled into one display list, both in the context that was current at creation.
// Create and destroy it with that context current.
#include "core/result.hpp"
#include "scene/gl_name.hpp"
#include "scene/scene_model.hpp"

#include <cstdio>
#include <memory>

namespace bv {

/// How the display list is filled: from vertex arrays (what the viewer draws), or one
/// glNormal/glTexCoord/glVertex call per vertex, kept as the reference the array path must
/// match pixel for pixel and as the benchmark's baseline.
enum class list_source { arrays, immediate };

class lba_map {
  public:
    /// Uploads `model`'s atlas and compiles its mesh in the current GL context. A texture
    /// given in `reuse` (the previous scene's, from this context) gets the new atlas in
    /// place of a fresh name. Fails (no object) when GL gives no names or reports an error
    /// while the texture is uploaded or the list compiled. Trace: "liste %d", without a line
    /// end. Afterwards the texture stays bound and GL_TEXTURE_2D enabled.
    static result<std::unique_ptr<lba_map>> create(std::shared_ptr<const scene_model> model,
                                                   gl_texture reuse = {},
                                                   std::FILE* trace = stdout,
                                                   list_source source = list_source::arrays);

    std::shared_ptr<const scene_model> model; // atlas and triangles, shared with other views
    gl_list display_list;
    gl_texture texture;

    ~lba_map(); // lets go of the model, then deletes texture and list

  private:
    lba_map() = default;
};

/// Uploads `atlas` (atlas_size squared RGBA) into `texture` with the upload's parameters
/// (repeat, nearest): into its existing level 0 when it already holds one of that size, else
/// as a new level 0. Leaves it bound and GL_TEXTURE_2D enabled.
void upload_atlas(const gl_texture& texture, const std::vector<std::uint8_t>& atlas);

/// Compiles `triangles` into `list` from vertex arrays or vertex by vertex.
void compile_mesh(const gl_list& list, const std::vector<mesh_triangle>& triangles,
                  list_source source);

} // namespace bv
