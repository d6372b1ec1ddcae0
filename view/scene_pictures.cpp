#include "view/scene_pictures.hpp"

#include "export/png_stream.hpp"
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
// vertex buffer for every scene would have the driver allocate, and the system clear, tens
// of MiB each time. Made after the thread's context, so gone before it.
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

// The parts a map picture is drawn in: bands of rows the whole width of the picture, cut
// into tiles no wider than the driver's largest buffer. All bands are of one height and all
// tiles of one width, the last of each moved back to end at the picture's edge (overlapping
// the one before), so that every part of a picture is drawn into a buffer of the same size.
struct map_parts {
    int band_rows = 0;
    int tile_columns = 0;
};

map_parts parts_of(const map_frame& frame, int max_side) {
    map_parts p;
    p.tile_columns = std::min(frame.width, max_side);
    // As many rows as band_pixels allows, in whole stripes of the PNG writer's (which asks
    // for its rows so), or the whole height.
    const std::size_t stripes = std::max<std::size_t>(
        1, band_pixels / std::size_t(p.tile_columns) / std::size_t(png_stripe_rows));
    const int rows = int(std::min<std::size_t>(stripes * png_stripe_rows,
                                               std::size_t(max_side / png_stripe_rows * png_stripe_rows)));
    p.band_rows = std::min(rows, frame.height);
    return p;
}

// Rows first_row .. first_row + rows - 1 of the map picture (rows at most a band) into
// `out`, width * rows pixels, bottom row first as GL reads them back.
result<void> draw_map_rows(const lba_map& scene, const map_frame& frame, const map_parts& parts,
                           bool transparent, int first_row, int rows, std::uint8_t* out) {
    auto gl = offscreen_gl::for_this_thread();
    if (!gl) return gl.error();
    const int band_top = std::min(first_row, frame.height - parts.band_rows);
    // The band's rows below the ones asked for, which lie first in what GL reads back.
    const int below = band_top + parts.band_rows - (first_row + rows);
    const bool whole_band = below == 0 && rows == parts.band_rows;
    const bool whole_width = parts.tile_columns == frame.width;
    if (auto ok = (*gl)->use_framebuffer(parts.tile_columns, parts.band_rows); !ok)
        return ok.error();
    std::vector<std::uint8_t> tile_pixels;
    for (int column = 0; column < frame.width; column += parts.tile_columns) {
        const int tile_left = std::min(column, frame.width - parts.tile_columns);
        const parallel_view view = frame.view(tile_left, band_top, parts.tile_columns, parts.band_rows);
        if (auto ok = draw_picture_frame({}, parts.tile_columns, parts.band_rows, map_look(), scene,
                                         &view, transparent);
            !ok)
            return ok.error();
        if (whole_band && whole_width) {
            (*gl)->read_rows(0, rows, out);
            continue;
        }
        tile_pixels.resize(std::size_t(parts.tile_columns) * std::size_t(rows) * 4);
        (*gl)->read_rows(below, rows, tile_pixels.data());
        const int skip = column - tile_left; // columns the tile before has drawn
        const std::size_t bytes = std::size_t(parts.tile_columns - skip) * 4;
        for (int r = 0; r < rows; ++r)
            std::memcpy(out + (std::size_t(r) * std::size_t(frame.width) + std::size_t(column)) * 4,
                        tile_pixels.data() +
                            (std::size_t(r) * std::size_t(parts.tile_columns) + std::size_t(skip)) * 4,
                        bytes);
    }
    return {};
}

// A picture of `width` x `height` to be filled as GL reads back: bottom row first.
rgba_picture bottom_up_picture(int width, int height) {
    rgba_picture picture;
    picture.width = width;
    picture.height = height;
    picture.bottom_up = true;
    picture.pixels.resize(std::size_t(width) * std::size_t(height) * 4);
    return picture;
}

// What a map picture is drawn from: the scene in GL, its frame and the parts it is drawn in.
struct map_drawing {
    uploaded_scene scene;
    map_frame frame;
    map_parts parts;
    bool transparent = false;

    // Rows first .. first + count - 1 (at most a band) into `out`, bottom row first.
    result<void> rows(int first, int count, std::uint8_t* out) const {
        return draw_map_rows(*scene, frame, parts, transparent, first, count, out);
    }
};

result<map_drawing> prepare_map(const scene_model& model, const map_picture_options& options) {
    auto scene = upload(model);
    if (!scene) return scene.error();
    // A picture wider than the driver's largest buffer is drawn in tiles; only the writer
    // limits its size.
    auto frame = frame_map(model.map, options.size, max_picture_side);
    if (!frame) return frame.error();
    auto gl = offscreen_gl::for_this_thread();
    const map_parts parts = parts_of(*frame, (*gl)->max_side());
    return map_drawing{std::move(*scene), *frame, parts, options.transparent};
}

// `draw()`, with running out of memory an error like the others.
template <class Draw> auto out_of_memory_is_an_error(const Draw& draw) -> decltype(draw()) {
    try {
        return draw();
    } catch (const std::bad_alloc&) {
        return make_error(errc::limit, 0, "cannot draw the scene's picture: out of memory");
    }
}

} // namespace

result<rgba_picture> render_map_picture(const scene_model& model,
                                        const map_picture_options& options) {
    return out_of_memory_is_an_error([&]() -> result<rgba_picture> {
        auto map = prepare_map(model, options);
        if (!map) return map.error();
        const map_frame& frame = map->frame;
        rgba_picture picture = bottom_up_picture(frame.width, frame.height);
        // The bands the PNG writer asks for, from the top; each band's rows bottom-up, so the
        // whole picture is bottom-up with the top band last.
        for (int first = 0; first < frame.height; first += map->parts.band_rows) {
            const int rows = std::min(map->parts.band_rows, frame.height - first);
            const std::size_t below = std::size_t(frame.height - first - rows);
            if (auto ok = map->rows(first, rows, picture.pixels.data() +
                                                     below * std::size_t(frame.width) * 4);
                !ok)
                return ok.error();
        }
        return picture;
    });
}

result<picture_file> map_picture_png(const scene_model& model,
                                     const map_picture_options& options) {
    return out_of_memory_is_an_error([&]() -> result<picture_file> {
        auto map = prepare_map(model, options);
        if (!map) return map.error();
        const map_frame& frame = map->frame;
        std::vector<std::uint8_t> rows;
        auto png = picture_png(frame.width, frame.height, map->parts.band_rows,
                               [&](int first, int count) -> result<picture_rows> {
                                   rows.resize(std::size_t(frame.width) * std::size_t(count) * 4);
                                   if (auto ok = map->rows(first, count, rows.data()); !ok)
                                       return ok.error();
                                   return picture_rows{rows.data(), true};
                               });
        if (!png) return png.error();
        return picture_file{std::move(*png), frame.width, frame.height};
    });
}

result<rgba_picture> render_view_picture(const scene_model& model,
                                         const view_picture_options& options) {
    return out_of_memory_is_an_error([&]() -> result<rgba_picture> {
        auto scene = upload(model);
        if (!scene) return scene.error();
        auto gl = offscreen_gl::for_this_thread();
        if (auto ok = (*gl)->use_framebuffer(options.width, options.height); !ok)
            return ok.error();
        if (auto ok = draw_picture_frame(options.camera, options.width, options.height,
                                         view_look(), **scene, nullptr, options.transparent);
            !ok)
            return ok.error();
        rgba_picture picture = bottom_up_picture(options.width, options.height);
        (*gl)->read_rows(0, options.height, picture.pixels.data());
        return picture;
    });
}

} // namespace bv
