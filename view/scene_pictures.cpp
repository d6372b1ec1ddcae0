#include "view/scene_pictures.hpp"

#include "scene/lba_map.hpp"
#include "view/frame_renderer.hpp"
#include "view/offscreen_gl.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace bv {
namespace {

// A large map picture is drawn in bands of rows, each band a framebuffer of its own size,
// so that its memory is bounded: at most this many pixels a band (some 16 MiB of colour and
// depth at 8 bytes a pixel in the renderer, 8 MiB read back).
constexpr std::size_t band_pixels = std::size_t{2} << 20;

// The GL names of this thread's last picture, refilled by the next: a fresh texture and
// vertex buffer for every scene would have the driver map, and the system clear, tens of MiB
// each time, and with several threads drawing at once that costs more than the drawing.
// Made after the thread's context, so gone before it.
reusable_names& spare_names() {
    thread_local reusable_names names;
    return names;
}

// The scene's GL side in this thread's context, for one picture; its names go back to the
// spares afterwards.
struct uploaded_scene {
    std::unique_ptr<lba_map> gl;
    uploaded_scene(std::unique_ptr<lba_map> made) : gl(std::move(made)) {}
    uploaded_scene(uploaded_scene&&) = default;
    ~uploaded_scene() {
        if (gl) spare_names() = gl->take_reusable();
    }
    const lba_map& operator*() const { return *gl; }
};

result<uploaded_scene> upload(const scene_model& model) {
    if (model.without_mesh)
        return make_error(errc::limit, 0,
                          "the scene was built without its mesh; a picture needs it");
    auto gl = offscreen_gl::for_this_thread();
    if (!gl) return gl.error();
    auto made = lba_map::create(model, std::move(spare_names()), nullptr);
    if (!made) return with_context(made.error(), "cannot draw the scene's picture");
    return uploaded_scene(std::move(*made));
}

frame_look map_look() {
    frame_look look;
    look.textured = true;
    look.lighting = false;
    look.ground_grid = false;
    look.nearest_texels = true;
    return look;
}

frame_look view_look() {
    frame_look look;
    look.textured = true;
    look.lighting = false;
    return look;
}

// One frame into the bound framebuffer; then, for an opaque picture, alpha 1 everywhere
// with the colours left as drawn (what a window shows of its framebuffer).
result<void> draw_picture_frame(const camera_params& camera, int width, int height,
                                const frame_look& look, const lba_map& scene,
                                const parallel_view* parallel, bool transparent) {
    while (glGetError() != GL_NO_ERROR) {
    }
    init_frame_state();
    draw_frame(camera, width, height, look, &scene, nullptr, parallel);
    if (!transparent) {
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_TRUE);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glClearColor(0, 0, 0, 0);
    }
    glFinish();
    if (const GLenum e = glGetError(); e != GL_NO_ERROR)
        return make_error(errc::io, 0,
                          "cannot draw the scene's picture: OpenGL error " + std::to_string(e) +
                              (e == GL_OUT_OF_MEMORY ? " (out of memory)" : ""));
    return {};
}

// The frame of `model`'s map picture.
result<map_frame> frame_of(const scene_model& model, const map_picture_options& options) {
    // A picture wider than the driver's largest buffer is drawn in tiles; only the writer
    // limits its size.
    return frame_map(model.map, options.size, max_picture_side);
}

// The rows first_row .. first_row + rows - 1 of the map picture into `out` (width * rows
// pixels, bottom row first, as GL reads them back), drawn in tiles no wider than the
// driver's largest buffer.
result<void> draw_map_rows(const lba_map& scene, const map_frame& frame, bool transparent,
                           int first_row, int rows, std::uint8_t* out) {
    auto gl = offscreen_gl::for_this_thread();
    if (!gl) return gl.error();
    const int tile = (*gl)->max_side();
    std::vector<std::uint8_t> tile_pixels;
    for (int column = 0; column < frame.width; column += tile) {
        const int columns = std::min(tile, frame.width - column);
        if (auto ok = (*gl)->use_framebuffer(columns, rows); !ok) return ok.error();
        const parallel_view view = frame.view(column, first_row, columns, rows);
        if (auto ok = draw_picture_frame({}, columns, rows, map_look(), scene, &view, transparent);
            !ok)
            return ok.error();
        if (columns == frame.width) {
            (*gl)->read_rows(0, rows, out);
            continue;
        }
        tile_pixels.resize(std::size_t(columns) * std::size_t(rows) * 4);
        (*gl)->read_rows(0, rows, tile_pixels.data());
        for (int r = 0; r < rows; ++r)
            std::memcpy(out + (std::size_t(r) * std::size_t(frame.width) + std::size_t(column)) * 4,
                        tile_pixels.data() + std::size_t(r) * std::size_t(columns) * 4,
                        std::size_t(columns) * 4);
    }
    return {};
}

// The whole buffer made by use_framebuffer, bottom row first.
rgba_picture read_back(const offscreen_gl& gl, int width, int height) {
    rgba_picture picture;
    picture.width = width;
    picture.height = height;
    picture.bottom_up = true;
    picture.pixels.resize(std::size_t(width) * std::size_t(height) * 4);
    gl.read_rows(0, height, picture.pixels.data());
    return picture;
}

// Rows of a band: as many as band_pixels allows, at least one stripe of the PNG writer's.
int band_rows_of(const map_frame& frame, int max_side) {
    const std::size_t rows = band_pixels / std::size_t(frame.width);
    return int(std::clamp<std::size_t>(rows, 64, std::size_t(std::min(frame.height, max_side))));
}

} // namespace

result<rgba_picture> render_map_picture(const scene_model& model,
                                        const map_picture_options& options) {
    try {
        auto scene = upload(model);
        if (!scene) return scene.error();
        auto frame = frame_of(model, options);
        if (!frame) return frame.error();
        auto gl = offscreen_gl::for_this_thread();
        rgba_picture picture;
        picture.width = frame->width;
        picture.height = frame->height;
        picture.bottom_up = true;
        picture.pixels.resize(std::size_t(frame->width) * std::size_t(frame->height) * 4);
        // Bands from the bottom, each band's rows bottom-up: the whole picture bottom-up.
        const int band = band_rows_of(*frame, (*gl)->max_side());
        for (int bottom = frame->height; bottom > 0; bottom -= band) {
            const int rows = std::min(band, bottom);
            std::uint8_t* at = picture.pixels.data() + std::size_t(frame->height - bottom) *
                                                           std::size_t(frame->width) * 4;
            if (auto ok = draw_map_rows(**scene, *frame, options.transparent, bottom - rows, rows, at);
                !ok)
                return ok.error();
        }
        return picture;
    } catch (const std::bad_alloc&) {
        return make_error(errc::limit, 0, "cannot draw the scene's picture: out of memory");
    }
}

result<picture_file> map_picture_png(const scene_model& model,
                                     const map_picture_options& options) {
    try {
        auto scene = upload(model);
        if (!scene) return scene.error();
        auto frame = frame_of(model, options);
        if (!frame) return frame.error();
        auto gl = offscreen_gl::for_this_thread();
        std::vector<std::uint8_t> rows;
        auto png = picture_png(
            frame->width, frame->height, band_rows_of(*frame, (*gl)->max_side()),
            [&](int first, int count) -> result<picture_rows> {
                rows.resize(std::size_t(frame->width) * std::size_t(count) * 4);
                if (auto ok = draw_map_rows(**scene, *frame, options.transparent, first, count,
                                            rows.data());
                    !ok)
                    return ok.error();
                return picture_rows{rows.data(), true};
            });
        if (!png) return png.error();
        return picture_file{std::move(*png), frame->width, frame->height};
    } catch (const std::bad_alloc&) {
        return make_error(errc::limit, 0, "cannot draw the scene's picture: out of memory");
    }
}

result<rgba_picture> render_view_picture(const scene_model& model,
                                         const view_picture_options& options) {
    try {
        auto scene = upload(model);
        if (!scene) return scene.error();
        auto gl = offscreen_gl::for_this_thread();
        if (auto ok = (*gl)->use_framebuffer(options.width, options.height); !ok)
            return ok.error();
        if (auto ok = draw_picture_frame(options.camera, options.width, options.height,
                                         view_look(), **scene, nullptr, options.transparent);
            !ok)
            return ok.error();
        return read_back(**gl, options.width, options.height);
    } catch (const std::bad_alloc&) {
        return make_error(errc::limit, 0, "cannot draw the scene's picture: out of memory");
    }
}

} // namespace bv
