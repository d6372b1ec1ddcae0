#include "tools/batch_export/pictures.hpp"

#include "app/shell_logic.hpp"
#include "core/cores.hpp"
#include "view/offscreen_gl.hpp"
#include "view/scene_pictures.hpp"

#include <algorithm>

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

// Shares the cores out once, before the driver opens: every context's triangles are set up
// on the thread that draws, and the threads that then fill the pixels are the driver's, one
// set shared by all of the process's contexts: half the cores the workers leave. Fewer
// leaves the workers waiting for pixels; more only has them contend with the workers and
// one another. Blocks as large as a scene's atlas come straight from the system and go back
// to it: each worker lets go of its atlas once it is in GL and makes the next one anew, and
// that memory must not stay in the allocator's pools, as it would once given back once.
bool start(unsigned jobs) {
    if (started) return false;
    started = true;
    const unsigned cores = usable_cores();
    jobs = std::max(1u, jobs);
    offscreen_gl::limit_renderer_threads(std::max(1u, (cores - std::min(cores, jobs)) / 2));
    mallopt(M_MMAP_THRESHOLD, 8 << 20);
    return true;
}

} // namespace

pictures_started::~pictures_started() {
    if (waits_) offscreen_gl::wait_for_early_driver();
}

pictures_started start_pictures(unsigned jobs, picture_view view) {
    pictures_started waiting;
    if (!start(jobs)) return waiting;
    offscreen_gl::open_driver_early([view](offscreen_gl& gl) { warm_up_pictures(gl, view); });
    waiting.waits_ = true;
    return waiting;
}

result<void> prepare_pictures(unsigned jobs) {
    start(jobs);
    // Each worker makes its context when it first draws, after it has built its first scene.
    return offscreen_gl::check_driver();
}

result<picture_file> scene_picture_file(scene_model& model, const picture_request& request) {
    if (request.view == picture_view::map)
        return map_picture_png(model, {request.size, request.transparent}, &model.atlas);
    const int w = request.size.width > 0 ? request.size.width : default_view_side;
    const int h = request.size.height > 0 ? request.size.height : default_view_side;
    auto picture =
        render_view_picture(model, view_options(w, h, request.transparent), &model.atlas);
    if (!picture) return picture.error();
    auto png = picture_png(*picture);
    if (!png) return png.error();
    return picture_file{std::move(*png), w, h};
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
