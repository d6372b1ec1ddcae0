#pragma once
// One view's GL side of a built scene: the GL names made from the shared model (its atlas
// uploaded as a texture, its mesh put into GL once), in the context that was current at
// creation. The model itself stays with whoever built it. Create and destroy it with that
// context current.
#include "core/result.hpp"
#include "scene/gl_name.hpp"
#include "scene/scene_model.hpp"

#include <cstdio>
#include <memory>
#include <vector>

namespace bv {

/// How the mesh goes into GL. A vertex buffer (OpenGL 1.5) takes the float vertices and
/// their indices in one copy; a display list is compiled by the driver vertex by vertex whatever
/// feeds it, which on a software renderer costs thirty times as much. Without buffer objects the
/// list is filled from vertex arrays. The list filled with one glNormal/glTexCoord/glVertex call
/// per vertex is kept as the reference the others must match pixel for pixel, and as the
/// benchmark's baseline.
enum class mesh_path { vertex_buffer, list_from_arrays, list_immediate };

/// The fastest path the current context offers.
mesh_path best_mesh_path();

/// GL names of the scene a view shows, handed on for the next scene to fill: refilling a
/// name spares the driver a fresh allocation of tens of MiB and its pages.
struct reusable_names {
    gl_texture texture;
    gl_buffer vertex_buffer;
};

class lba_map {
public:
    /// Uploads `model`'s atlas and puts its mesh into GL the given way (by default the
    /// fastest), in the current context. Names in `reuse` (the previous scene's, from this
    /// context) are filled in place of fresh ones: the texture always, the vertex buffer
    /// when its storage fits the mesh without wasting more than it holds. Fails (no object)
    /// when GL gives no names or reports an error while the texture is uploaded or the mesh
    /// put in. Trace: "liste %d" with the name of the list or buffer that holds the mesh,
    /// without a line end. Afterwards the texture stays bound and GL_TEXTURE_2D enabled.
    static result<std::unique_ptr<lba_map>>
    create(const scene_model& model, reusable_names reuse = {}, std::FILE* trace = stdout);
    static result<std::unique_ptr<lba_map>> create(const scene_model& model, reusable_names reuse,
                                                   std::FILE* trace, mesh_path path);

    /// The names the next scene can fill; this object holds neither afterwards.
    reusable_names take_reusable() { return {std::move(texture), std::move(vertex_buffer)}; }

    /// Draws the mesh with the current state: one list call, or one draw of the buffer. The
    /// client vertex-array state is as before afterwards.
    void draw_mesh() const;
    mesh_path path() const { return path_; }

    gl_list display_list;    // the mesh, on the list paths
    gl_buffer vertex_buffer; // the mesh, on the buffer path
    gl_texture texture;

    ~lba_map(); // deletes texture, list and buffer

private:
    lba_map() = default;
    mesh_path path_ = mesh_path::vertex_buffer;
    GLsizei vertex_count_ = 0;     // vertices drawn: array entries, or indices in the buffer
    std::size_t index_offset_ = 0; // where the indices start in the vertex buffer
};

/// Uploads `atlas` (atlas_size squared RGBA) into `texture` with the upload's parameters
/// (repeat, nearest): into its existing level 0 when it already holds one of that size, else
/// as a new level 0. Leaves it bound and GL_TEXTURE_2D enabled.
void upload_atlas(const gl_texture& texture, const std::vector<std::uint8_t>& atlas);

} // namespace bv
