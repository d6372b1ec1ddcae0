// brickvane-gl-bench: what a scene switch and a frame cost in GL, the display list filled
// from vertex arrays beside the one filled vertex by vertex, in one run. Needs an X display
// with GLX (scripts/bench starts a private Xvfb, so the figures are Mesa's software renderer,
// the one every machine without a GPU draws with). Takes Google Benchmark's flags and
//   --demo-dir=DIR   run on the demo set under DIR (default: generate one in a temp dir)
#include "app/shell_logic.hpp"
#include "scene/lba_map.hpp"
#include "scene/scene_model.hpp"
#include "tests/build_scene.hpp"
#include "tools/demo/demo_data.hpp"
#include "view/frame_renderer.hpp"

#include <GL/gl.h>
#include <GL/glu.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace bv;

constexpr int view_size = 400; // as each view of the main window

struct gl_window {
    Display* display = nullptr;
    Window window = 0;
    GLXContext context = nullptr;
};

gl_window open_window() {
    gl_window w;
    w.display = XOpenDisplay(nullptr);
    if (!w.display) return w;
    int attributes[] = {GLX_RGBA,
                        GLX_DOUBLEBUFFER,
                        GLX_RED_SIZE,
                        8,
                        GLX_GREEN_SIZE,
                        8,
                        GLX_BLUE_SIZE,
                        8,
                        GLX_ALPHA_SIZE,
                        8,
                        GLX_DEPTH_SIZE,
                        16,
                        0};
    XVisualInfo* vi = glXChooseVisual(w.display, DefaultScreen(w.display), attributes);
    if (!vi) return w;
    const Window root = RootWindow(w.display, vi->screen);
    XSetWindowAttributes swa{};
    swa.colormap = XCreateColormap(w.display, root, vi->visual, AllocNone);
    w.window = XCreateWindow(w.display, root, 0, 0, view_size, view_size, 0, vi->depth, InputOutput,
                             vi->visual, CWColormap, &swa);
    XMapWindow(w.display, w.window);
    XSync(w.display, False);
    w.context = glXCreateContext(w.display, vi, nullptr, True);
    XFree(vi);
    if (w.context && !glXMakeCurrent(w.display, w.window, w.context)) w.context = nullptr;
    return w;
}

gl_window& window() {
    static gl_window w = open_window();
    return w;
}

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "brickvane-gl-bench: %s\n", message.c_str());
    std::exit(1);
}

fs::path& demo_root() {
    static fs::path root;
    return root;
}

struct bench_scene {
    const char* label;
    int game;
    int scene;
};

// The demo set's largest scene (LBA2 line 120) and LBA1 line 3.
const bench_scene scenes[] = {{"largest", demo::largest_scene.game, demo::largest_scene.scene},
                              {"lba1_line3", 0, 2}};

std::shared_ptr<const scene_model> model_of(const bench_scene& s) {
    static std::map<int, std::shared_ptr<const scene_model>> built;
    auto& slot = built[s.game * 1000 + s.scene];
    if (!slot) {
        auto m = build_scene(s.scene, game_from_index(s.game), demo_root(), nullptr);
        if (!m) fail(m.error().message);
        slot = std::make_shared<const scene_model>(std::move(*m));
    }
    return slot;
}

// The state a frame draws the scene in: the start camera, textured, alpha test, depth test
// and back-face culling, as the left view has it.
void frame_state() {
    glViewport(0, 0, view_size, view_size);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(21.8014, 1.0, 0.1, 210);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glTranslated(0, 0, -100);
    glRotated(34, 1, 0, 0);
    glRotated(-45, 0, 1, 0);
    glTranslated(-32, 0, -32);
    glEnable(GL_TEXTURE_2D);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glAlphaFunc(GL_GREATER, 0.5f);
    glEnable(GL_ALPHA_TEST);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
    glColor3f(1, 1, 1);
}

// A frame that uses the texture, finished: what the first frame after an upload waits for.
void touch_texture() {
    frame_state();
    glBegin(GL_TRIANGLES);
    glTexCoord2d(0, 0);
    glVertex3d(30, 0, 30);
    glTexCoord2d(1, 0);
    glVertex3d(34, 0, 30);
    glTexCoord2d(0, 1);
    glVertex3d(30, 0, 34);
    glEnd();
    glFinish();
}

void check_gl(benchmark::State& state) {
    if (glGetError() != GL_NO_ERROR) state.SkipWithError("OpenGL reported an error");
}

// The mesh into GL, texture aside (reused, so its upload costs next to nothing).
void bm_mesh(benchmark::State& state, bench_scene s, mesh_path path) {
    const auto model = model_of(s);
    auto keep = lba_map::create(*model, {}, nullptr, path);
    if (!keep) fail(keep.error().message);
    gl_texture texture = std::move((*keep)->texture);
    keep->reset();
    for (auto _ : state) {
        auto m = lba_map::create(*model, reusable_names{std::move(texture), {}}, nullptr, path);
        if (!m) fail(m.error().message);
        glFinish();
        state.PauseTiming();
        (*m)->draw_mesh(); // usable, and whatever GL put off is done before the next round
        glFinish();
        texture = std::move((*m)->texture);
        m->reset();
        glFinish();
        state.ResumeTiming();
    }
    check_gl(state);
    state.counters["vertices"] = double(model->triangles.size() * 3);
}

void bm_texture(benchmark::State& state, bench_scene s, bool reuse) {
    const auto model = model_of(s);
    gl_texture texture = gl_texture::generate();
    upload_atlas(texture, model->atlas);
    touch_texture();
    for (auto _ : state) {
        if (!reuse) texture = gl_texture::generate(); // the old name goes as the view's did
        upload_atlas(texture, model->atlas);
        touch_texture();
    }
    check_gl(state);
}

// One list choice shown in both views. The shared way: one GL-free build, then in each view
// the atlas into its texture name and the list from arrays. The way before: each view built
// the scene itself, uploaded into a fresh name and compiled vertex by vertex.
void bm_switch(benchmark::State& state, bench_scene s, bool shared) {
    std::unique_ptr<lba_map> views[2];
    for (auto _ : state) {
        if (shared) {
            auto model = build_scene(s.scene, game_from_index(s.game), demo_root(), nullptr);
            if (!model) fail(model.error().message);
            for (auto& view : views) {
                reusable_names names;
                if (view) names = view->take_reusable();
                view.reset();
                auto m = lba_map::create(*model, std::move(names), nullptr);
                if (!m) fail(m.error().message);
                view = std::move(*m);
            }
        } else {
            for (auto& view : views) {
                view.reset();
                auto model = build_scene(s.scene, game_from_index(s.game), demo_root(), nullptr);
                if (!model) fail(model.error().message);
                auto m = lba_map::create(*model, {}, nullptr, mesh_path::list_immediate);
                if (!m) fail(m.error().message);
                view = std::move(*m);
            }
        }
        touch_texture();
    }
    check_gl(state);
}

void bm_frame(benchmark::State& state, bench_scene s, mesh_path path) {
    auto m = lba_map::create(*model_of(s), {}, nullptr, path);
    if (!m) fail(m.error().message);
    for (auto _ : state) {
        frame_state();
        (*m)->draw_mesh();
        glXSwapBuffers(window().display, window().window);
        glFinish();
    }
    check_gl(state);
}

// A frame as a view draws it, at the started camera: the left view's look (textured, unlit)
// or the right view's (lit, untextured), with every level or with the levels above 12 cut.
enum class view_look { left, right };

void bm_view_frame(benchmark::State& state, bench_scene s, view_look which, int top_level) {
    auto m = lba_map::create(*model_of(s), {}, nullptr);
    if (!m) fail(m.error().message);
    init_frame_state();
    const camera_params camera = started_camera();
    frame_look look;
    look.textured = which == view_look::left;
    look.lighting = which == view_look::right;
    look.top_level = top_level;
    for (auto _ : state) {
        draw_frame(camera, view_size, view_size, look, m->get(), nullptr);
        glXSwapBuffers(window().display, window().window);
        glFinish();
    }
    check_gl(state);
}

template <class Fn, class... Args> void add(const std::string& name, Fn fn, Args... args) {
    benchmark::RegisterBenchmark(name.c_str(), fn, args...)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

} // namespace

int main(int argc, char** argv) {
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a.starts_with("--demo-dir="))
            demo_root() = std::string(a.substr(11));
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    argv[argc] = nullptr;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;

    fs::path own;
    if (demo_root().empty()) {
        own = fs::temp_directory_path() / ("brickvane-gl-bench-" + std::to_string(::getpid()));
        if (auto r = demo::write_demo_data(own); !r) fail(r.error().message);
        demo_root() = own;
    }
    if (!window().context) fail("no X display with GLX (run under Xvfb)");
    benchmark::AddCustomContext("renderer",
                                reinterpret_cast<const char*>(glGetString(GL_RENDERER)));

    for (const bench_scene& s : scenes) {
        const std::string at = std::string("/") + s.label;
        add("gl_mesh_buffer" + at, bm_mesh, s, mesh_path::vertex_buffer);
        add("gl_mesh_list_arrays" + at, bm_mesh, s, mesh_path::list_from_arrays);
        add("gl_mesh_list_immediate" + at, bm_mesh, s, mesh_path::list_immediate);
        add("gl_texture_reuse" + at, bm_texture, s, true);
        add("gl_texture_fresh" + at, bm_texture, s, false);
        add("gl_switch_shared_buffer" + at, bm_switch, s, true);
        add("gl_switch_per_view_immediate" + at, bm_switch, s, false);
        add("gl_frame_buffer" + at, bm_frame, s, mesh_path::vertex_buffer);
        add("gl_frame_list_immediate" + at, bm_frame, s, mesh_path::list_immediate);
        add("gl_view_frame_left" + at, bm_view_frame, s, view_look::left, top_level_all);
        add("gl_view_frame_right" + at, bm_view_frame, s, view_look::right, top_level_all);
        add("gl_view_frame_left_cut12" + at, bm_view_frame, s, view_look::left, 12);
        add("gl_view_frame_right_cut12" + at, bm_view_frame, s, view_look::right, 12);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    if (!own.empty()) fs::remove_all(own, ec);
    return 0;
}
