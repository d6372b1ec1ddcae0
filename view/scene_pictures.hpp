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

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace bv {

/// A thread beside the caller's that draws part of each map picture of one band (the
/// caller draws the rest), in a context of its own on the renderer's second instance
/// (offscreen_gl::for_this_thread_alone). Most of a picture's time goes into setting up its
/// triangles, on the thread that draws them; each of the two sets up only those of its
/// part. For a process that draws one picture at a time.
class picture_partner {
public:
    /// Starts the thread. It first touches `ready_bytes` of memory and frees it, so that its
    /// texture and buffer take memory the system has already cleared, and then makes its
    /// context (once the driver is open).
    explicit picture_partner(std::size_t ready_bytes = 0);
    ~picture_partner(); // after the work asked for
    picture_partner(const picture_partner&) = delete;
    picture_partner& operator=(const picture_partner&) = delete;

    /// Waits until the thread has tried to make its context, and says whether it has one:
    /// without, it draws nothing.
    bool ready();

    /// Starts drawing rows first_row .. first_row + rows - 1 of the map picture of `model`
    /// framed by `frame` into `whole`, the whole picture's pixels, bottom row first (as
    /// map_picture_png reads them back), in its own context with its own copy of the atlas.
    /// The model and `whole` must stay until the future is ready.
    std::future<result<void>> draw_rows(const scene_model& model, const map_frame& frame,
                                        bool transparent, int first_row, int rows,
                                        std::uint8_t* whole);

    /// The parts of pictures it has drawn.
    int parts_drawn() const { return parts_drawn_; }

private:
    struct channel;
    std::unique_ptr<channel> channel_;
    std::shared_future<bool> has_context_;
    std::atomic<int> parts_drawn_{0};
    std::thread thread_;
};

/// The fewest triangles for which map_picture_png has a partner draw part of the picture.
/// A part costs the partner its own copy of the atlas, its buffer and its compiled code,
/// and the two compile at once, each slower than one alone: a single 1024 x 1024 picture in
/// two parts took 1.09x the time of one drawn whole at 34,000 triangles, 1.0x at 100,000,
/// 0.94x at 150,000 and 0.88x at 273,000.
constexpr std::size_t parted_picture_triangles = 120'000;

struct map_picture_options {
    map_picture_size size;    // see map_picture_size; all zero: the sprites' own scale
    bool transparent = false; // alpha 0 where nothing is drawn; else opaque black there
    // For map_picture_png: draws part of a picture of one band and enough triangles.
    picture_partner* partner = nullptr;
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
/// picture holds only the driver's copy. With a partner that has its context, a picture of
/// one band and at least parted_picture_triangles is drawn in two parts, the caller's and
/// the partner's, with the bytes of the picture drawn whole.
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
