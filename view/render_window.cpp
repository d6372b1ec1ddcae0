#include "view/render_window.hpp"

#include "core/printable_text.hpp"
#include "view/camera_math.hpp"
#include "view/frame_renderer.hpp"

#include <FL/Fl.H>
#include <FL/gl.h>
#include <FL/x.H>

#include <cstdio>
#include <cstdlib>

namespace bv {

namespace {

// The toolkit's wait cursor on the main window while a scene is built and uploaded. The X
// server gets the change at once: the build holds the loop, so nothing else would send it
// before the build is over.
class busy_cursor {
public:
    explicit busy_cursor(Fl_Window* view) : top_(view->top_window()) {
        if (!top_) return;
        top_->cursor(FL_CURSOR_WAIT);
        if (fl_display) XFlush(fl_display);
    }
    busy_cursor(const busy_cursor&) = delete;
    busy_cursor& operator=(const busy_cursor&) = delete;
    ~busy_cursor() {
        if (top_) top_->cursor(FL_CURSOR_DEFAULT);
    }

private:
    Fl_Window* top_;
};

} // namespace

Render_Window::Render_Window(camera_params* shared_camera, scene_store* scenes, int x, int y, int w,
                             int h, const char* label)
    : Fl_Gl_Window(x, y, w, h, label), camera(shared_camera), store(scenes) {
    mode(FL_RGB | FL_DOUBLE | FL_ALPHA | FL_DEPTH);
}

Render_Window::~Render_Window() {
    // The scene's texture and list belong to this view's context; delete them there. Without
    // a context they went with it, and deleting them now could hit another view's names.
    if (!scene_object) return;
    if (context() != nullptr) {
        make_current();
    } else {
        (void)scene_object->texture.release();
        (void)scene_object->display_list.release();
        (void)scene_object->vertex_buffer.release();
    }
    scene_object.reset();
}

int Render_Window::handle(int event) {
    switch (event) {
    case FL_ENTER:
    case FL_MOVE:
    case FL_DRAG:
    case FL_PUSH:
    case FL_RELEASE:
        pointer_inside = true;
        pointer_x = Fl::event_x();
        pointer_y = Fl::event_y();
        break;
    case FL_LEAVE: pointer_inside = false; break;
    default: break;
    }
    // A press and release within a few pixels is a click; anything further is a drag.
    constexpr int wobble = 3;
    if (event == FL_PUSH) {
        push_x_ = Fl::event_x();
        push_y_ = Fl::event_y();
        dragged_ = false;
    } else if (event == FL_DRAG || event == FL_RELEASE) {
        if (std::abs(Fl::event_x() - push_x_) > wobble ||
            std::abs(Fl::event_y() - push_y_) > wobble)
            dragged_ = true;
    }
    switch (event) {
    case FL_PUSH: std::puts("push "); return 1;
    case FL_RELEASE:
        std::puts("release ");
        if (!dragged_ && Fl::event_button() == FL_LEFT_MOUSE && clicked)
            clicked(*this, Fl::event_x(), Fl::event_y());
        return 1;
    case FL_DRAG: return 1;
    case FL_ENTER:
        std::puts("enter");
        input_active = true;
        Fl::focus(this);
        return 1;
    case FL_LEAVE:
        std::puts("leave");
        input_active = false;
        return 1;
    case FL_FOCUS:
        std::puts("focus");
        input_active = true;
        return 1;
    case FL_UNFOCUS:
        std::puts("unfocus");
        input_active = false;
        return 1;
    case FL_KEYDOWN:
        // The shell's keys go to the shell. A key with Ctrl, Alt or Meta that it leaves is
        // the window's shortcut (Ctrl+Q); every other key stays here, so that the toolkit's
        // own handling (Escape closing the window, the lists' scroll bars taking Page Up and
        // Page Down) does not act while the pointer is in a view.
        if (key_pressed && key_pressed(Fl::event_key())) return 1;
        return (Fl::event_state() & (FL_CTRL | FL_ALT | FL_META)) != 0 ? 0 : 1;
    case FL_KEYUP:
    case FL_MOVE:
        // Arrow keys are polled by the frame; taking every key keeps the toolkit's own key
        // handling (Escape closing the window) away while a view has the focus.
        return 1;
    case FL_MOUSEWHEEL:
        std::printf("wheel ");
        apply_wheel_zoom(*camera, Fl::event_dy());
        return 1;
    default: return Fl_Gl_Window::handle(event);
    }
}

void Render_Window::draw() {
    std::puts("drawing a frame");
    if (!needs_init && !context_valid()) {
        // The toolkit gave this view a new context (the window was hidden and shown again).
        // It shares its names with the other contexts, so the old scene's texture and list
        // may still be alive: delete them here, where deleting a name nobody holds is a no-op
        // and the new context has made none of its own yet. Then set the state up again and
        // rebuild the scene last chosen.
        scene_object.reset();
        needs_init = true;
        rebuild_pending = true;
    }
    if (needs_init) {
        busy_cursor busy(this);
        init_gl();
        needs_init = false;
    }
    if (rebuild_pending) {
        busy_cursor busy(this);
        show_selected_scene();
        rebuild_pending = false;
    }
    render_frame();
    if (capture_next_frame) {
        capture_next_frame = false;
        rgba_picture frame;
        frame.width = w();
        frame.height = h();
        frame.bottom_up = true;
        frame.pixels.resize(std::size_t(w()) * std::size_t(h()) * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadBuffer(GL_BACK);
        glReadPixels(0, 0, w(), h(), GL_RGBA, GL_UNSIGNED_BYTE, frame.pixels.data());
        captured = std::move(frame);
    }
    std::puts("end of rendering");
}

void Render_Window::show_scene(int scene, game_id of_game, std::uint64_t serial) {
    // The old scene goes first, as it always has; its texture and buffer names stay for the
    // new one to fill.
    reusable_names names;
    if (scene_object) {
        names = scene_object->take_reusable();
        scene_object.reset();
    }
    if (store == nullptr) return;
    const scene_build& build = store->get(of_game, scene, serial);
    // Each view traces its scene as if it had built it alone; a failed build was reported
    // by the store, once for both views.
    std::fwrite(build.trace.data(), 1, build.trace.size(), stdout);
    if (!build.model) return;
    // Only the GL names stay with the view; the model stays in the store, once for both.
    auto made = lba_map::create(*build.model, std::move(names), stdout);
    if (!made) {
        std::fprintf(stderr, "Brickvane: cannot show scene %d of LBA%d: %s\n", scene,
                     game_index(of_game) + 1, made.error().message.c_str());
        std::fflush(stderr);
        return;
    }
    scene_object = std::move(*made);
    trace_total_bricks(stdout, *build.model);
}

void Render_Window::init_gl() {
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glClearColor(0, 0, 0, 0);
    GLint max_texture_size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_texture_size);
    std::printf("%d", max_texture_size);
    show_scene(0, game_id::lba1, 0);
    init_frame_state();
    GLint alpha_bits = 0;
    glGetIntegerv(GL_ALPHA_BITS, &alpha_bits);
    std::printf("The framebuffer uses %d bit(s) per the alpha component\n", alpha_bits);
}

void Render_Window::show_selected_scene() { show_scene(scene_index, game, selection); }

void Render_Window::render_frame() {
    camera_params& cam = *camera;
    std::puts("  checking mouse state");
    if (input_active) {
        camera_input input;
        input.up = Fl::get_key(FL_Up) != 0;
        input.down = Fl::get_key(FL_Down) != 0;
        input.right = Fl::get_key(FL_Right) != 0;
        input.left = Fl::get_key(FL_Left) != 0;
        const int buttons = Fl::event_state();
        input.navigate_button = (buttons & FL_BUTTON1) != 0;
        input.zoom_button = (buttons & (FL_BUTTON2 | FL_BUTTON3)) != 0;
        apply_camera_input(cam, input);
    }

    frame_look look;
    look.textured = textured;
    look.lighting = lighting;
    look.top_level = top_level;
    look.outline = outline;
    draw_frame(cam, w(), h(), look, scene_object.get(), stdout);
    drawn_ = inputs();
}

frame_inputs Render_Window::inputs() const {
    frame_inputs in;
    in.target_x = camera->target_x;
    in.target_z = camera->target_z;
    in.fov = camera->fov;
    in.distance = camera->distance;
    in.elevation = camera->elevation;
    in.azimuth = camera->azimuth;
    in.textured = textured;
    in.lighting = lighting;
    in.top_level = top_level;
    in.outline = outline;
    return in;
}

bool Render_Window::out_of_date() const {
    return needs_init || rebuild_pending || !drawn_ || *drawn_ != inputs();
}

} // namespace bv
