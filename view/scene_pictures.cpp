#include "view/scene_pictures.hpp"

#include "scene/lba_map.hpp"
#include "view/frame_renderer.hpp"
#include "view/offscreen_gl.hpp"

#include <algorithm>
#include <memory>
#include <new>
#include <string>

namespace bv {
namespace {

// A large map picture is drawn in bands of rows, each band a framebuffer of its own size,
// so that its memory is bounded: at most this many pixels a band (some 16 MiB of colour and
// depth at 8 bytes a pixel in the renderer, 8 MiB read back).
constexpr std::size_t band_pixels = std::size_t{2} << 20;

// The scene's GL side in this thread's context, made for one picture.
result<std::unique_ptr<lba_map>> upload(const scene_model& model) {
    if (model.without_mesh)
        return make_error(errc::limit, 0,
                          "the scene was built without its mesh; a picture needs it");
    auto gl = offscreen_gl::for_this_thread();
    if (!gl) return gl.error();
    auto made = lba_map::create(model, {}, nullptr);
    if (!made) return with_context(made.error(), "cannot draw the scene's picture");
    return made;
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

// The frame of `model`'s map picture in this thread's context.
result<map_frame> frame_of(const scene_model& model, const map_picture_options& options) {
    auto gl = offscreen_gl::for_this_thread();
    if (!gl) return gl.error();
    // A band is the framebuffer's whole width; the rows come band after band.
    return frame_map(model.map, options.size, std::min((*gl)->max_side(), max_picture_side));
}

result<rgba_picture> read_back(int width, int height) {
    auto gl = offscreen_gl::for_this_thread();
    if (!gl) return gl.error();
    rgba_picture picture;
    picture.width = width;
    picture.height = height;
    picture.bottom_up = true;
    picture.pixels.resize(std::size_t(width) * std::size_t(height) * 4);
    (*gl)->read_rows(0, height, picture.pixels.data());
    return picture;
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
        if (auto ok = (*gl)->use_framebuffer(frame->width, frame->height); !ok) return ok.error();
        const parallel_view view = frame->view(0, frame->height);
        if (auto ok = draw_picture_frame({}, frame->width, frame->height, map_look(), **scene,
                                         &view, options.transparent);
            !ok)
            return ok.error();
        return read_back(frame->width, frame->height);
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
        const int band_rows = int(std::clamp<std::size_t>(
            band_pixels / std::size_t(frame->width), 64, std::size_t(frame->height)));
        std::vector<std::uint8_t> rows;
        auto png = picture_png(
            frame->width, frame->height, band_rows,
            [&](int first, int count) -> result<picture_rows> {
                if (auto ok = (*gl)->use_framebuffer(frame->width, count); !ok)
                    return ok.error();
                const parallel_view view = frame->view(first, count);
                if (auto ok = draw_picture_frame({}, frame->width, count, map_look(), **scene,
                                                 &view, options.transparent);
                    !ok)
                    return ok.error();
                rows.resize(std::size_t(frame->width) * std::size_t(count) * 4);
                (*gl)->read_rows(0, count, rows.data());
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
        return read_back(options.width, options.height);
    } catch (const std::bad_alloc&) {
        return make_error(errc::limit, 0, "cannot draw the scene's picture: out of memory");
    }
}

} // namespace bv
