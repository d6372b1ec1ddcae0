#pragma once
// Pictures of a built scene without a window or a display: drawn by the frame renderer in
// the calling thread's offscreen context (view/offscreen_gl.hpp), read back and written as
// RGBA PNG. Two kinds:
//   - the map picture: the parallel projection from the direction the bricks' sprites are
//     drawn from, framed on the scene (view/map_projection.hpp), texels sampled as they are;
//   - the view picture: what the viewer's left view draws through a camera (textured,
//     unlit, with the ground grid, texels blended as the view blends them).
#include "core/result.hpp"
#include "export/picture_png.hpp"
#include "scene/scene_model.hpp"
#include "view/camera_params.hpp"
#include "view/map_projection.hpp"
#include "view/offscreen_gl.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bv {

struct map_picture_options {
    map_picture_size size;    // see map_picture_size; all zero: the sprites' own scale
    bool transparent = false; // alpha 0 where nothing is drawn; else opaque black there
};

struct view_picture_options {
    camera_params camera; // as the view's frame reads it (no input is applied)
    int width = 1024;
    int height = 1024;
    bool transparent = false; // alpha as drawn where the scene and grid are; else opaque
};

/// The map picture of `model`, whole. A model built without its mesh records
/// (scene_parts::map_and_atlas) gives the same picture: its triangles are made from the grid
/// as they go into GL. Fails when the size asked does not hold the scene (see frame_map), or
/// when there is no offscreen OpenGL (the message says what to install).
result<rgba_picture> render_map_picture(const scene_model& model,
                                        const map_picture_options& options);

/// The map picture as a PNG file, drawn in bands of rows so that neither the framebuffer
/// nor the pixels read back ever hold more than a band of a large picture. With
/// `spent_atlas` (the model's own atlas), that is emptied and its memory given back once it
/// is in GL: a caller that builds one scene after another makes it anew, and meanwhile the
/// picture holds only the driver's copy.
result<picture_file> map_picture_png(const scene_model& model, const map_picture_options& options,
                                     std::vector<std::uint8_t>* spent_atlas = nullptr);

/// The most bytes of the renderer's buffer (colour and depth) one map picture of `size`
/// draws into, whatever the scene: a large one is drawn a band of rows at a time.
std::size_t map_picture_buffer_bytes(const map_picture_size& size);

/// The same for a view picture of `width` x `height`, drawn whole.
std::size_t view_picture_buffer_bytes(int width, int height);

/// Draws a few pixels of the look of `view`'s pictures in `gl`, current in the calling
/// thread, for the driver to compile its code for that look before the first picture needs
/// it (see offscreen_gl::open_driver_early).
void warm_up_pictures(offscreen_gl& gl, picture_view view);

/// The view picture of `model`, whole: at 400 x 400 and the viewer's start camera, what the
/// viewer's left view shows after it has started. Fails as render_map_picture does, or
/// beyond the driver's largest framebuffer.
result<rgba_picture> render_view_picture(const scene_model& model,
                                         const view_picture_options& options,
                                         std::vector<std::uint8_t>* spent_atlas = nullptr);

} // namespace bv
