#include "view/scene_pictures.hpp"

#include "core/ready_memory.hpp"
#include "export/png_stream.hpp"
#include "scene/lba_map.hpp"
#include "scene/mesh.hpp"
#include "view/frame_renderer.hpp"
#include "view/offscreen_gl.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <string>
#include <utility>

namespace bv {
namespace {

// A large map picture is drawn in bands of rows, each band a framebuffer of its own size,
// so that its memory is bounded: at most this many pixels a band (some 16 MiB of colour and
// depth at 8 bytes a pixel in the renderer, 8 MiB read back).
constexpr std::size_t band_pixels = std::size_t{2} << 20;

// Bytes of a pixel in the renderer's buffer: colour and depth, 4 each.
constexpr std::size_t buffer_pixel_bytes = 8;

// The stripes of rows read back from a drawn band of several at a time: enough for the
// writer to compress a few at once, a fraction of the band's memory.
constexpr int chunk_stripes = 4;

// Holds the calling thread's context for one picture and gives it back when the picture is
// done, for another thread's picture; a thread that held it before keeps it.
class context_for_picture {
public:
    context_for_picture() : held_before_(offscreen_gl::held_by_this_thread()) {}
    context_for_picture(const context_for_picture&) = delete;
    context_for_picture& operator=(const context_for_picture&) = delete;
    ~context_for_picture() {
        if (!held_before_) offscreen_gl::release_this_thread();
    }

private:
    bool held_before_;
};

// The part of a map picture a frame draws, in the picture's pixels: cells whose projected box
// lies wholly outside it draw nothing there and are left out.
struct picture_window {
    const map_frame* frame = nullptr;
    int first_column = 0, first_row = 0, columns = 0, rows = 0;

    bool holds(const cell_offset& o) const {
        // A pixel of margin and more around the box the corners project to: GL projects them
        // in floats, the box here in doubles.
        constexpr double margin = 2;
        double c0 = 1e300, c1 = -1e300, r0 = 1e300, r1 = -1e300;
        for (int corner = 0; corner < 8; ++corner) {
            const auto p =
                frame->project(o.at[0] + (corner & 1), o.at[1] + (corner & 2 ? level_height : 0),
                               o.at[2] + (corner & 4 ? 1 : 0));
            c0 = std::min(c0, p[0]);
            c1 = std::max(c1, p[0]);
            r0 = std::min(r0, p[1]);
            r1 = std::max(r1, p[1]);
        }
        return c1 + margin >= first_column && c0 - margin <= first_column + columns &&
               r1 + margin >= first_row && r0 - margin <= first_row + rows;
    }

    bool whole() const {
        return first_column == 0 && first_row == 0 && columns == frame->width &&
               rows == frame->height;
    }
};

// The triangles drawn in one batch before the renderer is made to finish it: llvmpipe holds
// what a draw sends it, binned for every tile it covers, until the frame is finished, some
// 30 MiB for a full scene in each context; in batches it holds one batch's, or a few when
// they are flushed rather than finished.
constexpr std::size_t batch_triangles = 8192;

// One vertex as GL_T2F_V3F lays it out: a picture's look is unlit, so no normals. The
// doubles of the mesh are rounded to floats as GL would round them.
struct batch_vertex {
    float s, t;
    float x, y, z;
};
static_assert(sizeof(batch_vertex) == 5 * sizeof(float));

// One batch, as every picture draws its triangles.
void draw_vertices(const std::vector<batch_vertex>& vertices,
                   const std::vector<std::uint32_t>& indices) {
    glInterleavedArrays(GL_T2F_V3F, 0, vertices.data());
    glDrawRangeElements(GL_TRIANGLES, 0, GLuint(vertices.size() - 1), GLsizei(indices.size()),
                        GL_UNSIGNED_INT, indices.data());
}

// A shape's triangles as the batches draw them: the template's corners that are the same
// vertex in every bit made one, each kept where it first appears, and each triangle's
// corners as indices into those.
struct shared_corners {
    std::vector<std::array<std::size_t, 2>> vertices; // (triangle, corner) of the template
    std::vector<std::uint32_t> indices;               // 3 a triangle, into `vertices`
};

// What a cell adds to a template's corner (see cell_offset) leaves distinct corners distinct
// and equal ones equal: positions are small integers and halves, texture coordinates
// multiples of 1 / 4096 below 1, all exact in floats. So the corners one cell shares are
// found once for each shape, from the template itself.
const shared_corners& corners_of(int shape) {
    static const std::array<shared_corners, shape_count> all = [] {
        std::array<shared_corners, shape_count> made;
        for (int s = 0; s < shape_count; ++s) {
            const std::span<const mesh_triangle> triangles = shape_template(s);
            shared_corners& c = made[std::size_t(s)];
            for (std::size_t t = 0; t < triangles.size(); ++t)
                for (std::size_t i = 0; i < 3; ++i) {
                    const auto same = [&](const std::array<std::size_t, 2>& k) {
                        const mesh_triangle& other = triangles[k[0]];
                        return other.vertices[k[1]] == triangles[t].vertices[i] &&
                               other.tex_coords[k[1]] == triangles[t].tex_coords[i];
                    };
                    const auto found = std::find_if(c.vertices.begin(), c.vertices.end(), same);
                    c.indices.push_back(std::uint32_t(found - c.vertices.begin()));
                    if (found == c.vertices.end()) c.vertices.push_back({t, i});
                }
        }
        return made;
    }();
    return all[std::size_t(shape)];
}

// The scene's mesh made from its grid as build_mesh makes it, triangle for triangle in its
// order, and drawn in batches: no copy of the whole mesh is held on either side of GL. The
// corners of a cell that are the same vertex in every bit share it, so the renderer
// transforms about half as many vertices. Cells outside `window` (when given) are left out.
// In a context that has its instance of the renderer to itself, each batch is only flushed:
// the driver's threads fill its pixels while this one makes and sets up the next (a single
// large picture some 0.8x the time); beside other contexts each is finished (see
// offscreen_gl::streams).
void draw_grid_mesh(const map_data& map, const picture_window* window, bool streamed) {
    thread_local std::vector<batch_vertex> vertices;
    thread_local std::vector<std::uint32_t> indices;
    vertices.clear();
    indices.clear();
    vertices.reserve(batch_triangles * 3);
    indices.reserve(batch_triangles * 3);
    glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
    const auto draw_batch = [&] {
        if (indices.empty()) return;
        draw_vertices(vertices, indices);
        if (streamed)
            glFlush();
        else
            glFinish();
        vertices.clear();
        indices.clear();
    };
    // A window of the whole picture holds every cell: the picture is framed on them.
    if (window != nullptr && window->whole()) window = nullptr;
    for_each_drawn_cell(map, [&](int shape, const cell_offset& o) {
        if (window != nullptr && !window->holds(o)) return;
        const std::span<const mesh_triangle> triangles = shape_template(shape);
        const shared_corners& corners = corners_of(shape);
        if (indices.size() + corners.indices.size() > batch_triangles * 3) draw_batch();
        const auto cell_first = std::uint32_t(vertices.size());
        for (const auto& [t, i] : corners.vertices) {
            const mesh_triangle& made = triangles[t];
            vertices.push_back(
                {float(made.tex_coords[i][0] + o.st[0]), float(made.tex_coords[i][1] + o.st[1]),
                 float(made.vertices[i][0] + o.at[0]), float(made.vertices[i][1] + o.at[1]),
                 float(made.vertices[i][2] + o.at[2])});
        }
        for (const std::uint32_t n : corners.indices) indices.push_back(cell_first + n);
    });
    draw_batch();
    glPopClientAttrib();
}

// The scene in this thread's context for one picture: its atlas as a texture, kept with the
// context afterwards for the next picture drawn in it, and its map to make the mesh from.
struct uploaded_scene {
    offscreen_gl* gl = nullptr;
    gl_texture texture;
    const map_data* map = nullptr;
    uploaded_scene(offscreen_gl& g, gl_texture t, const map_data& m)
        : gl(&g), texture(std::move(t)), map(&m) {}
    uploaded_scene(uploaded_scene&& other) noexcept
        : gl(std::exchange(other.gl, nullptr)), texture(std::move(other.texture)), map(other.map) {}
    uploaded_scene& operator=(uploaded_scene&&) = delete;
    ~uploaded_scene() {
        if (gl != nullptr && texture.name() != 0) gl->kept_texture = std::move(texture);
    }
    frame_scene drawn(const picture_window* window) const {
        return {texture.name(), [this, window, streamed = gl->streams()] {
                    draw_grid_mesh(*map, window, streamed);
                }};
    }
};

result<uploaded_scene> upload(const scene_model& model, std::vector<std::uint8_t>* spent_atlas) {
    auto gl = offscreen_gl::for_this_thread();
    if (!gl) return gl.error();
    while (glGetError() != GL_NO_ERROR) {
    }
    gl_texture texture =
        (*gl)->kept_texture.name() != 0 ? std::move((*gl)->kept_texture) : gl_texture::generate();
    if (texture.name() == 0)
        return make_error(errc::io, 0,
                          "cannot draw the scene's picture: OpenGL gave no texture name");
    upload_atlas(texture, model.atlas);
    if (const GLenum e = glGetError(); e != GL_NO_ERROR)
        return make_error(errc::io, 0,
                          "cannot draw the scene's picture: OpenGL error " + std::to_string(e) +
                              " while uploading the atlas texture");
    if (spent_atlas != nullptr) std::vector<std::uint8_t>().swap(*spent_atlas);
    return uploaded_scene(**gl, std::move(texture), model.map);
}

frame_look map_look() {
    frame_look look;
    look.textured = true;
    look.lighting = false;
    look.ground_grid = false;
    look.nearest_texels = true;
    look.texels_only = true;
    return look;
}

frame_look view_look() {
    frame_look look;
    look.textured = true;
    look.lighting = false;
    look.texels_only = true;
    return look;
}

// One frame into the bound framebuffer; then, for an opaque picture, alpha 1 everywhere
// with the colours left as drawn (what a window shows of its framebuffer).
result<void> draw_picture_frame(const camera_params& camera, int width, int height,
                                const frame_look& look, const frame_scene& scene,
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
    const std::size_t stripes = std::max<std::size_t>(1, band_pixels / std::size_t(p.tile_columns) /
                                                             std::size_t(png_stripe_rows));
    const int rows = int(std::min<std::size_t>(
        stripes * png_stripe_rows, std::size_t(max_side / png_stripe_rows * png_stripe_rows)));
    p.band_rows = std::min(rows, frame.height);
    return p;
}

// Rows first_row .. first_row + rows - 1 of the map picture (rows at most a band) into
// `out`, width * rows pixels, bottom row first as GL reads them back.
result<void> draw_map_rows(const uploaded_scene& scene, const map_frame& frame,
                           const map_parts& parts, bool transparent, int first_row, int rows,
                           std::uint8_t* out) {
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
        const parallel_view view =
            frame.view(tile_left, band_top, parts.tile_columns, parts.band_rows);
        const picture_window window{&frame, tile_left, band_top, parts.tile_columns,
                                    parts.band_rows};
        if (auto ok = draw_picture_frame({}, parts.tile_columns, parts.band_rows, map_look(),
                                         scene.drawn(&window), &view, transparent);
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
                            (std::size_t(r) * std::size_t(parts.tile_columns) + std::size_t(skip)) *
                                4,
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
        return draw_map_rows(scene, frame, parts, transparent, first, count, out);
    }

    // The same for a picture of one tile, for rows that lie in one band: the band is drawn
    // when its first rows are asked for and read from its buffer as they are, so that only
    // those rows are held outside the renderer.
    result<void> rows_of_drawn_band(int first, int count, std::uint8_t* out) {
        auto gl = offscreen_gl::for_this_thread();
        if (!gl) return gl.error();
        const int asked = first / parts.band_rows * parts.band_rows; // as rows() is asked
        const int band_top = std::min(asked, frame.height - parts.band_rows);
        if (band_top != drawn_band) {
            drawn_band = -1;
            if (auto ok = (*gl)->use_framebuffer(parts.tile_columns, parts.band_rows); !ok)
                return ok.error();
            const parallel_view view = frame.view(0, band_top, parts.tile_columns, parts.band_rows);
            const picture_window window{&frame, 0, band_top, parts.tile_columns, parts.band_rows};
            if (auto ok = draw_picture_frame({}, parts.tile_columns, parts.band_rows, map_look(),
                                             scene.drawn(&window), &view, transparent);
                !ok)
                return ok.error();
            drawn_band = band_top;
        }
        (*gl)->read_rows(band_top + parts.band_rows - (first + count), count, out);
        return {};
    }
    int drawn_band = -1; // the top row of the band in the buffer, -1 none
};

// The scene in GL for the map picture `frame` frames, and the parts it is drawn in. Framed
// before: a picture that cannot be drawn leaves the atlas.
result<map_drawing> prepare_map(const scene_model& model, const map_frame& frame, bool transparent,
                                std::vector<std::uint8_t>* spent_atlas) {
    auto scene = upload(model, spent_atlas);
    if (!scene) return scene.error();
    auto gl = offscreen_gl::for_this_thread();
    const map_parts parts = parts_of(frame, (*gl)->max_side());
    return map_drawing{std::move(*scene), frame, parts, transparent};
}

// The frame of the map picture asked for. Wider than the driver's largest buffer, it is
// drawn in tiles: only the writer limits its size.
result<map_frame> framed(const scene_model& model, const map_picture_options& options) {
    return frame_map(model.map, options.size, max_picture_side);
}

// Rows first_row .. first_row + rows - 1 of a map picture of one band and one tile into
// `whole`, the picture's pixels bottom row first: drawn into a buffer of the whole picture's
// size through the whole picture's projection, as drawing it whole does, but only with the
// cells that reach those rows and only into them (the scissor), so that each of their pixels
// is the one the whole picture has there.
result<void> draw_rows(const uploaded_scene& scene, const map_frame& frame, bool transparent,
                       int first_row, int rows, std::uint8_t* whole) {
    auto gl = offscreen_gl::for_this_thread();
    if (!gl) return gl.error();
    if (auto ok = (*gl)->use_framebuffer(frame.width, frame.height); !ok) return ok.error();
    const int gl_row = frame.height - first_row - rows; // GL counts rows from the bottom
    glScissor(0, gl_row, frame.width, rows);
    glEnable(GL_SCISSOR_TEST);
    const parallel_view view = frame.view(0, 0, frame.width, frame.height);
    const picture_window window{&frame, 0, first_row, frame.width, rows};
    auto drawn = draw_picture_frame({}, frame.width, frame.height, map_look(), scene.drawn(&window),
                                    &view, transparent);
    glDisable(GL_SCISSOR_TEST);
    if (!drawn) return drawn.error();
    (*gl)->read_rows(gl_row, rows, whole + std::size_t(gl_row) * std::size_t(frame.width) * 4);
    return {};
}

// The row that parts the map picture framed by `frame` for two threads to draw, when that
// is worth it (one band and one tile, and enough triangles), else 0. About half of the
// triangles lie above it, each counted at the row its cell's centre projects to, so that
// the two parts take about as long. At least one row in each part.
int parting_row(const scene_model& model, const map_frame& frame) {
    auto gl = offscreen_gl::for_this_thread();
    if (!gl || frame.height < 2) return 0; // without a context the picture fails as it would
    const map_parts parts = parts_of(frame, (*gl)->max_side());
    if (parts.tile_columns != frame.width || parts.band_rows != frame.height) return 0;
    std::vector<std::size_t> per_row(std::size_t(frame.height), 0);
    std::size_t total = 0;
    for_each_drawn_cell(model.map, [&](int shape, const cell_offset& o) {
        const auto centre = frame.project(o.at[0] + 0.5, o.at[1] + level_height / 2, o.at[2] + 0.5);
        const int row = std::clamp(int(centre[1]), 0, frame.height - 1);
        const std::size_t triangles = shape_template(shape).size();
        per_row[std::size_t(row)] += triangles;
        total += triangles;
    });
    if (total < parted_picture_triangles) return 0;
    std::size_t above = 0;
    int row = 0;
    while (row < frame.height - 1 && 2 * (above + per_row[std::size_t(row)]) <= total)
        above += per_row[std::size_t(row++)];
    return std::clamp(row, 1, frame.height - 1);
}

// The map picture in two parts: this thread's rows above `parting`, the partner's from it
// down. The partner starts first: its copy of the atlas and its buffer are made while this
// thread makes its own.
result<picture_file> parted_map_png(const scene_model& model, const map_picture_options& options,
                                    const map_frame& frame, int parting,
                                    std::vector<std::uint8_t>* spent_atlas) {
    std::vector<std::uint8_t> rows(std::size_t(frame.width) * std::size_t(frame.height) * 4);
    auto theirs = options.partner->draw_rows(model, frame, options.transparent, parting,
                                             frame.height - parting, rows.data());
    // However this part ends, the partner's writes into `rows` end first.
    struct wait_for_theirs {
        std::future<result<void>>& part;
        ~wait_for_theirs() {
            if (part.valid()) part.wait();
        }
    } waits{theirs};
    const auto mine = [&]() -> result<void> {
        auto scene = upload(model, nullptr);
        if (!scene) return scene.error();
        return draw_rows(*scene, frame, options.transparent, 0, parting, rows.data());
    }();
    const auto their_rows = theirs.get();
    if (!mine) return mine.error();
    if (!their_rows) return their_rows.error();
    if (spent_atlas != nullptr) std::vector<std::uint8_t>().swap(*spent_atlas);
    auto png =
        picture_png(frame.width, frame.height, frame.height, [&](int, int) -> result<picture_rows> {
            return picture_rows{rows.data(), true};
        });
    if (!png) return png.error();
    return picture_file{std::move(*png), frame.width, frame.height};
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

std::size_t map_picture_buffer_bytes(const map_picture_size& size) {
    std::array<int, 2> side{size.width, size.height};
    if (size.width <= 0 || size.height <= 0)
        side = largest_map_size(size.scale > 0 ? size.scale : sprite_column_pixels);
    const std::size_t width = std::size_t(std::max(1, side[0]));
    const std::size_t pixels = width * std::size_t(std::max(1, side[1]));
    // A band holds at least a stripe of the writer's rows.
    return buffer_pixel_bytes *
           std::min(pixels, std::max(band_pixels, width * std::size_t(png_stripe_rows)));
}

std::size_t view_picture_buffer_bytes(int width, int height) {
    return buffer_pixel_bytes * std::size_t(std::max(1, width)) * std::size_t(std::max(1, height));
}

void warm_up_pictures(offscreen_gl& gl, picture_view view) {
    if (!gl.use_framebuffer(16, 16)) return;
    // A texture of the atlas's kind (a power of two on each side, RGBA, as uploaded): the
    // driver's code for it does not depend on its size.
    gl_texture texture = gl_texture::generate();
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, texture.name());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    const std::vector<std::uint8_t> texels(64 * 64 * 4, 255);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 64, 64, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    const std::vector<batch_vertex> vertices = {
        {0, 0, 0, 0, 0}, {0.5f, 0, 1, 0, 0}, {0, 0.5f, 0, 0, 1}};
    const std::vector<std::uint32_t> indices = {0, 1, 2, 0, 2, 1};
    const frame_scene scene{texture.name(), [&] {
                                glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
                                draw_vertices(vertices, indices);
                                glPopClientAttrib();
                            }};
    if (view == picture_view::map) {
        map_frame frame;
        frame.width = frame.height = 16;
        frame.scale = 1;
        const parallel_view parallel = frame.view(0, 0, 16, 16);
        (void)draw_picture_frame({}, 16, 16, map_look(), scene, &parallel, false);
    } else {
        view_picture_options o;
        (void)draw_picture_frame(o.camera, 16, 16, view_look(), scene, nullptr, false);
    }
}

result<rgba_picture> render_map_picture(const scene_model& model,
                                        const map_picture_options& options) {
    return out_of_memory_is_an_error([&]() -> result<rgba_picture> {
        const context_for_picture hold;
        auto framing = framed(model, options);
        if (!framing) return framing.error();
        auto map = prepare_map(model, *framing, options.transparent, nullptr);
        if (!map) return map.error();
        const map_frame& frame = map->frame;
        rgba_picture picture = bottom_up_picture(frame.width, frame.height);
        // The bands the PNG writer asks for, from the top; each band's rows bottom-up, so the
        // whole picture is bottom-up with the top band last.
        for (int first = 0; first < frame.height; first += map->parts.band_rows) {
            const int rows = std::min(map->parts.band_rows, frame.height - first);
            const std::size_t below = std::size_t(frame.height - first - rows);
            if (auto ok = map->rows(first, rows,
                                    picture.pixels.data() + below * std::size_t(frame.width) * 4);
                !ok)
                return ok.error();
        }
        return picture;
    });
}

result<picture_file> map_picture_png(const scene_model& model, const map_picture_options& options,
                                     std::vector<std::uint8_t>* spent_atlas) {
    return out_of_memory_is_an_error([&]() -> result<picture_file> {
        const context_for_picture hold;
        auto framing = framed(model, options);
        if (!framing) return framing.error();
        if (options.partner != nullptr && options.partner->ready())
            if (const int parting = parting_row(model, *framing); parting > 0)
                return parted_map_png(model, options, *framing, parting, spent_atlas);
        auto map = prepare_map(model, *framing, options.transparent, spent_atlas);
        if (!map) return map.error();
        const map_frame& frame = map->frame;
        std::vector<std::uint8_t> rows;
        // A picture of one band and one tile goes to the writer whole, which then compresses
        // all of its stripes at once (it holds no more than the band's buffer in the
        // renderer). One of several bands goes a few stripes at a time, each band drawn once;
        // one of several tiles a band at a time, its tiles drawn one after another.
        const bool one_tile = map->parts.tile_columns == frame.width;
        int ask_rows = map->parts.band_rows;
        if (one_tile && ask_rows < frame.height && ask_rows % png_stripe_rows == 0) {
            // Whole stripes that divide the band, so that no request spans two bands.
            const int stripes = ask_rows / png_stripe_rows;
            int chunk = std::min(chunk_stripes, stripes);
            while (stripes % chunk != 0) --chunk;
            ask_rows = chunk * png_stripe_rows;
        }
        auto png = picture_png(
            frame.width, frame.height, ask_rows, [&](int first, int count) -> result<picture_rows> {
                rows.resize(std::size_t(frame.width) * std::size_t(count) * 4);
                if (auto ok = one_tile ? map->rows_of_drawn_band(first, count, rows.data())
                                       : map->rows(first, count, rows.data());
                    !ok)
                    return ok.error();
                return picture_rows{rows.data(), true};
            });
        if (!png) return png.error();
        return picture_file{std::move(*png), frame.width, frame.height};
    });
}

result<rgba_picture> render_view_picture(const scene_model& model,
                                         const view_picture_options& options,
                                         std::vector<std::uint8_t>* spent_atlas) {
    return out_of_memory_is_an_error([&]() -> result<rgba_picture> {
        const context_for_picture hold;
        auto scene = upload(model, spent_atlas);
        if (!scene) return scene.error();
        auto gl = offscreen_gl::for_this_thread();
        if (auto ok = (*gl)->use_framebuffer(options.width, options.height); !ok) return ok.error();
        if (auto ok = draw_picture_frame(options.camera, options.width, options.height, view_look(),
                                         scene->drawn(nullptr), nullptr, options.transparent);
            !ok)
            return ok.error();
        rgba_picture picture = bottom_up_picture(options.width, options.height);
        (*gl)->read_rows(0, options.height, picture.pixels.data());
        return picture;
    });
}

struct picture_partner::channel {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> jobs;
    std::atomic<bool> ending{false}; // no more jobs: the memory need not be readied either
};

picture_partner::picture_partner(std::size_t ready_bytes) : channel_(std::make_unique<channel>()) {
    std::promise<bool> has_context;
    has_context_ = has_context.get_future().share();
    thread_ =
        std::thread([c = channel_.get(), ready_bytes, has = std::move(has_context)]() mutable {
            ready_memory(ready_bytes, [c] { return !c->ending; });
            has.set_value(bool(offscreen_gl::for_this_thread_alone()));
            for (;;) {
                std::function<void()> job;
                {
                    std::unique_lock lock(c->mutex);
                    c->changed.wait(lock, [&] { return c->ending || !c->jobs.empty(); });
                    if (c->jobs.empty()) return;
                    job = std::move(c->jobs.front());
                    c->jobs.pop_front();
                }
                job();
            }
        });
}

picture_partner::~picture_partner() {
    {
        std::lock_guard lock(channel_->mutex);
        channel_->ending = true;
    }
    channel_->changed.notify_one();
    thread_.join();
}

bool picture_partner::ready() { return has_context_.get(); }

std::future<result<void>> picture_partner::draw_rows(const scene_model& model,
                                                     const map_frame& frame, bool transparent,
                                                     int first_row, int rows, std::uint8_t* whole) {
    auto task = std::make_shared<std::packaged_task<result<void>()>>(
        [this, &model, frame, transparent, first_row, rows, whole]() -> result<void> {
            auto scene = upload(model, nullptr);
            if (!scene) return scene.error();
            auto drawn = bv::draw_rows(*scene, frame, transparent, first_row, rows, whole);
            if (drawn) ++parts_drawn_;
            return drawn;
        });
    auto done = task->get_future();
    {
        std::lock_guard lock(channel_->mutex);
        channel_->jobs.emplace_back([task] { (*task)(); });
    }
    channel_->changed.notify_one();
    return done;
}

} // namespace bv
