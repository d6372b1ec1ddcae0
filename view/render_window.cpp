#include "view/render_window.hpp"

#include "view/camera_math.hpp"

#include <FL/Fl.H>
#include <FL/gl.h>

#include <GL/glu.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace bv {

namespace {

// Both views build the same scene one after the other, so a scene that cannot be loaded
// fails twice in a row with the same message. The user hears about it once per choice: a
// failure is not repeated when the other view has just reported the same one.
struct failure_report {
    const void* view = nullptr;
    std::string message;
};
failure_report last_failure;

void report_load_failure(const void* view, const std::string& message) {
    if (last_failure.view != nullptr && last_failure.view != view &&
        last_failure.message == message) {
        last_failure = {};
        return;
    }
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    last_failure = {view, message};
}

} // namespace

Render_Window::Render_Window(camera_params* shared_camera, int x, int y, int w, int h,
                             const char* label)
    : Fl_Gl_Window(x, y, w, h, label), camera(shared_camera) {
    mode(FL_RGB | FL_DOUBLE | FL_ALPHA | FL_DEPTH);
    const char* audit = std::getenv("BRICKVANE_GL_AUDIT");
    audit_ = audit != nullptr && audit[0] != '\0';
    Fl::add_idle(idle_redraw, this);
}

Render_Window::~Render_Window() {
    Fl::remove_idle(idle_redraw, this);
    // The scene's texture and list belong to this view's context; delete them there. Without
    // a context they went with it, and deleting them now could hit another view's names.
    if (!scene_object) return;
    if (context() != nullptr) {
        make_current();
    } else {
        (void)scene_object->texture.release();
        (void)scene_object->display_list.release();
    }
    scene_object.reset();
}

void Render_Window::idle_redraw(void* data) { static_cast<Render_Window*>(data)->redraw(); }

int Render_Window::handle(int event) {
    switch (event) {
    case FL_PUSH:
        std::puts("push ");
        return 1;
    case FL_RELEASE:
        std::puts("release ");
        return 1;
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
    case FL_KEYUP:
    case FL_MOVE:
        // Arrow keys are polled by the frame; taking every key keeps the toolkit's own key
        // handling (Escape closing the window) away while a view has the focus.
        return 1;
    case FL_MOUSEWHEEL:
        std::printf("wheel ");
        return 1;
    default:
        return Fl_Gl_Window::handle(event);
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
        init_gl();
        needs_init = false;
    }
    if (rebuild_pending) {
        rebuild_scene();
        rebuild_pending = false;
    }
    render_frame();
    std::puts("end of rendering");
}

void Render_Window::load_scene(int scene, int game_number) {
    auto built = lba_map::create(scene, game_from_index(game_number), {}, stdout);
    if (!built) {
        report_load_failure(this, "Brickvane: cannot show scene " + std::to_string(scene) +
                                      " of LBA" + std::to_string(game_number == 0 ? 1 : 2) +
                                      ": " + built.error().message);
        return;
    }
    scene_object = std::move(*built);
    last_failure = {};
    if (audit_) {
        audit_textures_.push_back(scene_object->texture.name());
        audit_lists_.push_back(scene_object->display_list.name());
    }
}

void Render_Window::init_gl() {
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glClearColor(0, 0, 0, 0);
    GLint max_texture_size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_texture_size);
    std::printf("%d", max_texture_size);
    load_scene(0, 0);
    glEnable(GL_TEXTURE_2D);
    glColor3f(1, 1, 1);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    GLint alpha_bits = 0;
    glGetIntegerv(GL_ALPHA_BITS, &alpha_bits);
    std::printf("The framebuffer uses %d bit(s) per the alpha component\n", alpha_bits);
    glClearColor(0, 0, 0, 0);
    glClearDepth(1.0);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glShadeModel(GL_SMOOTH);
    if (audit_) audit_gl_names();
}

void Render_Window::rebuild_scene() {
    scene_object.reset();
    load_scene(scene_index, game);
    if (audit_) audit_gl_names();
}

void Render_Window::audit_gl_names() {
    std::sort(audit_textures_.begin(), audit_textures_.end());
    audit_textures_.erase(std::unique(audit_textures_.begin(), audit_textures_.end()),
                          audit_textures_.end());
    std::sort(audit_lists_.begin(), audit_lists_.end());
    audit_lists_.erase(std::unique(audit_lists_.begin(), audit_lists_.end()), audit_lists_.end());
    int textures = 0;
    int lists = 0;
    for (unsigned name : audit_textures_) textures += glIsTexture(name) == GL_TRUE ? 1 : 0;
    for (unsigned name : audit_lists_) lists += glIsList(name) == GL_TRUE ? 1 : 0;
    std::fprintf(stderr, "gl audit: %d texture(s) and %d list(s) live\n", textures, lists);
    std::fflush(stderr);
}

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

    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glDisable(GL_ALPHA_TEST);

    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    const depth_range range = projection_range(cam.distance);
    gluPerspective(cam.fov, 1.0, range.near_plane, range.far_plane);

    // Density 0: the exponential fog is set up but leaves every colour as it is.
    glEnable(GL_FOG);
    glFogi(GL_FOG_MODE, GL_EXP);
    const GLfloat fog_colour[4] = {0, 0, 0, 1};
    glFogfv(GL_FOG_COLOR, fog_colour);
    glHint(GL_FOG_HINT, GL_DONT_CARE);
    glFogf(GL_FOG_START, 0.5f);
    glFogf(GL_FOG_END, 100);
    glFogf(GL_FOG_DENSITY, 0);

    // Set under the identity, the light is fixed to the camera: from above and from the viewer.
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    const GLfloat light_position[4] = {0, 0.5f, 1, 0};
    glLightfv(GL_LIGHT0, GL_POSITION, light_position);

    glTranslated(0, 0, -cam.distance);
    glRotated(cam.elevation, 1, 0, 0);
    glRotated(-45 - cam.azimuth, 0, 1, 0);

    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_TEXTURE_2D);
    glAlphaFunc(GL_GREATER, 0.5f);
    glEnable(GL_ALPHA_TEST);
    glColor3f(1, 1, 1);

    glPushMatrix();
    glTranslated(-cam.target_x, 0, -cam.target_z);

    glDisable(GL_LIGHTING);
    glDisable(GL_LIGHT0);
    glDisable(GL_TEXTURE_2D);
    glColor4f(0.2f, 0.2f, 0.3f, 1.0f);
    std::puts("  drawing grid");
    glBegin(GL_LINES);
    for (int line = 0; line <= 64; ++line) {
        glVertex3d(line, 0, 0);
        glVertex3d(line, 0, 64);
    }
    for (int line = 0; line <= 64; ++line) {
        glVertex3d(0, 0, line);
        glVertex3d(64, 0, line);
    }
    glEnd();

    glColor4f(1, 1, 1, 1);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_COLOR_MATERIAL);
    glDisable(GL_LIGHTING);
    glDisable(GL_BLEND);
    glEnable(GL_TEXTURE_2D);

    if (scene_object) {
        std::puts("  binding map texture");
        glBindTexture(GL_TEXTURE_2D, scene_object->texture.name());
        std::puts("  texture loaded");
        // Set every frame: they replace the nearest/repeat parameters of the upload.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    }

    if (lighting) {
        glEnable(GL_LIGHTING);
        glEnable(GL_LIGHT0);
        const GLfloat ambient[4] = {0.3f, 0.3f, 0.3f, 1.0f};
        const GLfloat diffuse[4] = {0.7f, 0.7f, 0.7f, 1.0f};
        const GLfloat specular[4] = {1, 1, 1, 1};
        glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
        glLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
        glLightfv(GL_LIGHT0, GL_SPECULAR, specular);
        const GLfloat material_ambient[4] = {0.5f, 0.5f, 0.5f, 1.0f};
        glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, material_ambient);
    } else {
        glDisable(GL_LIGHTING);
        glDisable(GL_LIGHT0);
    }

    if (textured)
        glEnable(GL_TEXTURE_2D);
    else
        glDisable(GL_TEXTURE_2D);

    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);

    if (scene_object) {
        std::puts("  calling display list");
        glCallList(scene_object->display_list.name());
    }

    glPopMatrix();
    glDisable(GL_ALPHA_TEST);
    glDisable(GL_BLEND);
    glEnable(GL_DEPTH_TEST);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

} // namespace bv
