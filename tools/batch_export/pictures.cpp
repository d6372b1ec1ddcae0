#include "tools/batch_export/pictures.hpp"

#include "app/shell_logic.hpp"
#include "core/cores.hpp"
#include "core/ready_memory.hpp"
#include "scene/atlas.hpp"
#include "view/offscreen_gl.hpp"
#include "view/scene_pictures.hpp"

#include <algorithm>
#include <atomic>
#include <memory>

#include <malloc.h>

namespace bv::exporter {
namespace {

// The viewer's left view once it has started, at this size.
view_picture_options view_options(int width, int height, bool transparent) {
    view_picture_options o;
    o.camera = started_camera();
    o.width = width;
    o.height = height;
    o.transparent = transparent;
    return o;
}

bool started = false;
bool alone = false;            // one worker draws every picture
std::size_t readied_bytes = 0; // see ready_memory_while_driver_opens
// Draws part of each of a lone worker's map pictures beside it: ended (its thread joined)
// before the process waits for the early driver, so that neither is inside the driver as
// it is taken down.
std::unique_ptr<picture_partner> partner;

// The renderer's buffers that the process's pictures hold at once: some three bands of the
// largest map pictures, as many thumbnails as there are workers. Each picture drawn holds
// its context's buffer, its atlas texture and its share of the triangles in flight, and
// the pixels of large pictures are filled by the driver's threads, which every context
// shares: more of them drawn at once only hold more memory while they wait for those
// threads. The other workers meanwhile build their next scene and wait for a context.
constexpr std::size_t buffer_budget = std::size_t{48} << 20;

// The renderer's buffer, colour and depth, that one of the pictures of `drawn` takes.
std::size_t picture_buffer_bytes(const picture_request& drawn) {
    if (drawn.view == picture_view::map) return map_picture_buffer_bytes(drawn.size);
    return view_picture_buffer_bytes(drawn.size.width > 0 ? drawn.size.width : default_view_side,
                                     drawn.size.height > 0 ? drawn.size.height : default_view_side);
}

// The contexts that draw at once, for `jobs` workers drawing the pictures of `drawn`.
unsigned drawing_contexts(unsigned jobs, const picture_request& drawn) {
    return unsigned(std::clamp<std::size_t>(
        buffer_budget / std::max<std::size_t>(1, picture_buffer_bytes(drawn)), 1,
        std::max(1u, jobs)));
}

// Fixes, once and before the driver opens, how many workers draw at once and how the cores
// are shared out: every context's triangles are set up on the thread that draws, and the
// threads that then fill the pixels are the driver's, one set for each of its two
// instances, which the contexts alternate between: half the cores the drawing workers leave
// for each. Fewer leaves the workers waiting for pixels; more only has them contend with
// the workers and one another.
//
// Blocks as large as a scene's atlas come straight from the system and go back to it: each
// worker lets go of its atlas once it is in GL and makes the next one anew, and that memory
// must not stay in the allocator's pools, as it would once given back once. Smaller blocks
// stay in the pools while less than that lies free at the top of one: handed back each
// time, as the allocator would past 128 KiB, every picture's buffers are mapped and cleared
// anew, and each handing back stops the other threads to flush their address caches (most
// of a thumbnail run's time in the system). A large picture hands all back once written
// (see hand_back_after).
bool start(unsigned jobs, const picture_request& drawn) {
    if (started) return false;
    started = true;
    const unsigned cores = usable_cores();
    const unsigned drawing = drawing_contexts(jobs, drawn);
    alone = jobs == 1;
    // A lone worker's large map pictures are drawn in two parts, the second by a partner
    // thread: each sets up half the triangles while the pixel threads fill them in, which
    // needs cores for both and for the driver's threads.
    const bool partnered = alone && drawn.view == picture_view::map && cores >= 4;
    offscreen_gl::limit_contexts(drawing);
    const unsigned drawing_threads = drawing + (partnered ? 1 : 0);
    offscreen_gl::use_software_renderer(
        std::max(1u, (cores - std::min(cores, drawing_threads)) / 2));
    // One worker alone keeps even its atlas in its pool, and what it lets go of: the
    // driver's texture, buffers and the rows read back then take memory already in use
    // rather than new memory the system must clear first (a single 1024 picture some 0.9x
    // the time), and its next picture does the same. Many workers would each keep that much.
    readied_bytes = std::min(atlas_bytes + picture_buffer_bytes(drawn), std::size_t{30} << 20);
    mallopt(M_MMAP_THRESHOLD, alone ? 32 << 20 : 8 << 20);
    mallopt(M_TRIM_THRESHOLD, alone ? 64 << 20 : 8 << 20);
    // Its texture and buffer are of the same sizes as the worker's.
    if (partnered) partner = std::make_unique<picture_partner>(readied_bytes);
    return true;
}

// The pictures of at least this many pixels after which the allocator hands back the
// memory that is free in its pools (see scene_picture_file).
constexpr std::size_t trimmed_picture_pixels = std::size_t{1} << 20;

// Hands back to the system what the allocator holds free after a large picture: its rows
// read back, the writer's stripes and the renderer's own buffers are let go of once it is
// written, but stay in the pool of the thread that used them, one pool a thread, so that
// every worker (and every thread of the driver) would keep the most it ever held. A few ms,
// little beside the drawing of such a picture. One worker alone keeps it for its next.
void hand_back_after(const picture_file& picture) {
    if (!alone &&
        std::size_t(picture.width) * std::size_t(picture.height) >= trimmed_picture_pixels)
        malloc_trim(0);
}

// What a lone worker's first picture takes first in the renderer, on that worker's thread:
// the atlas texture (16 MiB), then its buffer's colour and depth (8 MiB at 1024x1024). Fresh
// from the system, each page is cleared as it is first touched, some 7 ms for the texture
// alone, all on the way to the picture. While the driver is still opening, that worker has
// nothing else to do: it touches as much of a block of that size as the wait allows and
// frees it, and its pool keeps the block (below M_TRIM_THRESHOLD, and taken from the pool,
// being below M_MMAP_THRESHOLD) for the texture and buffers to reuse.
void ready_memory_while_driver_opens() {
    static std::atomic<bool> done{false};
    if (!alone || readied_bytes == 0 || !offscreen_gl::driver_coming() || done.exchange(true))
        return;
    ready_memory(readied_bytes, [] { return offscreen_gl::driver_coming(); });
}

} // namespace

pictures_started::~pictures_started() {
    if (!waits_) return;
    partner.reset();
    offscreen_gl::wait_for_early_driver();
}

picture_request drawn_pictures(const picture_request& request, bool sheet) {
    if (!sheet) return request;
    picture_request drawn = request; // see scene_thumbnail
    drawn.size = {2 * request.size.width, 2 * request.size.height, 0};
    drawn.transparent = true;
    return drawn;
}

pictures_started start_pictures(unsigned jobs, const picture_request& drawn) {
    pictures_started waiting;
    if (!start(jobs, drawn)) return waiting;
    offscreen_gl::open_driver_early(
        [view = drawn.view](offscreen_gl& gl) { warm_up_pictures(gl, view); });
    waiting.waits_ = true;
    return waiting;
}

namespace {
std::atomic<bool> missing{false}; // pictures_ready has failed
} // namespace

result<void> pictures_ready() {
    offscreen_gl::context_wanted();
    ready_memory_while_driver_opens();
    auto ready = offscreen_gl::check_driver();
    if (!ready) missing = true;
    return ready;
}

bool pictures_known_missing() { return missing; }

result<picture_file> scene_picture_file(scene_model& model, const picture_request& request) {
    const auto drawn = [&]() -> result<picture_file> {
        if (request.view == picture_view::map)
            return map_picture_png(model, {request.size, request.transparent, partner.get()},
                                   &model.atlas);
        const int w = request.size.width > 0 ? request.size.width : default_view_side;
        const int h = request.size.height > 0 ? request.size.height : default_view_side;
        auto picture =
            render_view_picture(model, view_options(w, h, request.transparent), &model.atlas);
        if (!picture) return picture.error();
        auto png = picture_png(*picture);
        if (!png) return png.error();
        return picture_file{std::move(*png), w, h};
    }();
    if (drawn) hand_back_after(*drawn);
    return drawn;
}

result<picture_file> site_thumbnail_file(scene_model& model, const picture_request& request) {
    if (request.view != picture_view::map) return scene_picture_file(model, request);
    auto picture = render_map_picture(model, {request.size, request.transparent});
    if (!picture) return picture.error();
    auto png = small_picture_png(*picture);
    if (!png) return png.error();
    return picture_file{std::move(*png), picture->width, picture->height};
}

result<rgba_picture> scene_thumbnail(const scene_model& model, const picture_request& request,
                                     int width, int height) {
    if (request.view == picture_view::map) {
        // At the scale that fits the scene into the box, but no larger than the scene: the
        // sheet's rows take the height of their pictures.
        auto fitted = frame_map(model.map, {2 * width, 2 * height, 0}, max_picture_side);
        if (!fitted) return fitted.error();
        map_picture_options o;
        o.size.scale = fitted->scale;
        o.transparent = true;
        return render_map_picture(model, o);
    }
    return render_view_picture(model, view_options(2 * width, 2 * height, true));
}

} // namespace bv::exporter
