#include "view/offscreen_gl.hpp"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace bv {
namespace {

// What to install when the driver is missing, said once in every message that needs it.
constexpr const char* driver_hint =
    "install Debian's libegl-mesa0 and libgl1-mesa-dri (Mesa's EGL and OpenGL drivers)";

bool has_extension(const char* list, const char* name) {
    if (list == nullptr) return false;
    const std::size_t n = std::strlen(name);
    for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += n)
        if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == '\0')) return true;
    return false;
}

std::string egl_error_text() {
    char code[16];
    std::snprintf(code, sizeof code, "0x%04X", static_cast<unsigned>(eglGetError()));
    return std::string("EGL error ") + code;
}

// The one display of the process, opened at the first use: every thread's context is made
// on it. It stays open until the process ends, as the contexts may outlive any one user.
//
// Pictures are drawn into pbuffer surfaces, not framebuffer objects: Mesa draws into a
// window system's buffer with its rows the other way up from a framebuffer object's, and
// llvmpipe takes faster paths with other rounding into 32-bit BGRA buffers; the viewer's
// windows are both. So the config is the first with 8 bits of R, G, B and A and 32 of depth,
// which in Mesa's order is the BGRA one (ARGB8888) that a window's visual gets, and a view
// picture equals the window's pixels.
struct shared_display {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLConfig config = nullptr;
    int max_width = 0, max_height = 0; // the config's largest pbuffer
    std::string failure;               // why there is none
};

// Initialises `d.display` and picks its config; on failure says why and leaves no display.
void open_display(shared_display& d, const char* what) {
    EGLint major = 0, minor = 0;
    if (d.display == EGL_NO_DISPLAY || eglInitialize(d.display, &major, &minor) != EGL_TRUE) {
        d.failure = std::string("the EGL driver could not open its ") + what + " (" +
                    egl_error_text() + "); " + driver_hint;
        d.display = EGL_NO_DISPLAY;
        return;
    }
    const char* extensions = eglQueryString(d.display, EGL_EXTENSIONS);
    if (!has_extension(extensions, "EGL_KHR_surfaceless_context")) {
        d.failure = std::string("the EGL driver cannot make a context current without a "
                                "surface (EGL_KHR_surfaceless_context); ") +
                    driver_hint;
        d.display = EGL_NO_DISPLAY;
        return;
    }
    const EGLint wanted[] = {EGL_RED_SIZE,
                             8,
                             EGL_GREEN_SIZE,
                             8,
                             EGL_BLUE_SIZE,
                             8,
                             EGL_ALPHA_SIZE,
                             8,
                             EGL_DEPTH_SIZE,
                             32,
                             EGL_SURFACE_TYPE,
                             EGL_PBUFFER_BIT,
                             EGL_RENDERABLE_TYPE,
                             EGL_OPENGL_BIT,
                             EGL_NONE};
    EGLint found = 0;
    if (eglChooseConfig(d.display, wanted, &d.config, 1, &found) != EGL_TRUE || found < 1) {
        d.failure = std::string("the EGL driver offers no RGBA buffer with a 32-bit depth "
                                "buffer for desktop OpenGL; ") +
                    driver_hint;
        d.display = EGL_NO_DISPLAY;
        return;
    }
    EGLint w = 0, h = 0;
    eglGetConfigAttrib(d.display, d.config, EGL_MAX_PBUFFER_WIDTH, &w);
    eglGetConfigAttrib(d.display, d.config, EGL_MAX_PBUFFER_HEIGHT, &h);
    d.max_width = w;
    d.max_height = h;
}

PFNEGLGETPLATFORMDISPLAYEXTPROC platform_display_function() {
    return reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        eglGetProcAddress("eglGetPlatformDisplayEXT"));
}

const shared_display& the_display() {
    static const shared_display shared = [] {
        shared_display d;
        const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
        const auto get_platform_display = platform_display_function();
        if (!has_extension(client, "EGL_MESA_platform_surfaceless") ||
            get_platform_display == nullptr) {
            d.failure = std::string("no EGL driver can draw without a display (none offers "
                                    "EGL_MESA_platform_surfaceless); ") +
                        driver_hint;
            return d;
        }
        d.display =
            get_platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        open_display(d, "surfaceless display");
        return d;
    }();
    return shared;
}

// A second instance of the software renderer: Mesa's software device on EGL's device
// platform is a display of its own, with its own set of pixel threads. Every context of one
// display sends its work through that display's one set, one batch at a time, and small
// pictures give those threads too little to share; contexts spread over two displays draw
// twice as many batches at once. The same driver with the same config draws the same
// pixels. No display when the driver has no such device: the first display then serves
// every context.
const shared_display* second_display() {
    static const shared_display shared = [] {
        shared_display d;
        const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
        const auto get_platform_display = platform_display_function();
        const auto query_devices =
            reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
        const auto device_string = reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(
            eglGetProcAddress("eglQueryDeviceStringEXT"));
        if (the_display().display == EGL_NO_DISPLAY ||
            !has_extension(client, "EGL_EXT_platform_device") || get_platform_display == nullptr ||
            query_devices == nullptr || device_string == nullptr)
            return d;
        EGLDeviceEXT devices[8];
        EGLint count = 0;
        if (query_devices(8, devices, &count) != EGL_TRUE) return d;
        for (EGLint i = 0; i < count && d.display == EGL_NO_DISPLAY; ++i)
            if (has_extension(device_string(devices[i], EGL_EXTENSIONS),
                              "EGL_MESA_device_software")) {
                d.display = get_platform_display(EGL_PLATFORM_DEVICE_EXT, devices[i], nullptr);
                open_display(d, "software device");
            }
        return d;
    }();
    return shared.display != EGL_NO_DISPLAY ? &shared : nullptr;
}

} // namespace

void offscreen_gl::use_software_renderer(unsigned threads) {
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    const std::string value = std::to_string(std::max(1u, threads));
    ::setenv("LP_NUM_THREADS", value.c_str(), 0);
}

namespace {

// The process's contexts that no thread holds, and how many there are in all. A context
// is never destroyed: one may be left when the process ends, and by then the driver may
// have been taken down. Never destroyed itself, so a thread that ends while the process
// ends can still give its context back.
struct context_pool {
    std::mutex mutex;
    std::condition_variable changed; // a context given back, or the early one ready
    std::vector<offscreen_gl*> idle;
    unsigned made = 0;  // contexts made or being made
    unsigned limit = 0; // 0: none
    // The second display is shared by the pool's contexts (every other one is made there)
    // or held by one thread's own context (for_this_thread_alone), never both.
    unsigned pool_on_second = 0;
    bool own_on_second = false;
    std::vector<offscreen_gl*> own_ended; // threads' own contexts whose threads have ended
    bool coming = false;                  // open_driver_early's thread is at work
    bool wanted = false;                  // a thread will ask for a context next (context_wanted)
};

context_pool& pool() {
    static auto* p = new context_pool;
    return *p;
}

void give_back(offscreen_gl*& gl) {
    if (gl == nullptr) return;
    gl->make_none_current();
    eglReleaseThread();
    context_pool& p = pool();
    std::lock_guard lock(p.mutex);
    // One made on the second display for its thread alone is kept apart from the idle ones:
    // another thread taking it would share that display.
    if (gl->own_display()) {
        p.own_ended.push_back(std::exchange(gl, nullptr));
        return;
    }
    p.idle.push_back(std::exchange(gl, nullptr));
    p.changed.notify_one();
}

// The context a thread holds, given back to the pool when the thread ends.
struct held_context {
    offscreen_gl* gl = nullptr;
    std::string failure; // why this thread has none, once it failed
    ~held_context() { give_back(gl); }
};

held_context& held() {
    thread_local held_context mine;
    return mine;
}

} // namespace

void offscreen_gl::open_driver_early(std::function<void(offscreen_gl&)> in_context) {
    context_pool& p = pool();
    {
        std::lock_guard lock(p.mutex);
        if (p.coming || p.made > 0) return;
        p.coming = true;
        ++p.made;
    }
    // Joined when the process ends, so that the driver is never being opened while the
    // process takes down what it needs.
    static std::jthread opening([&p, in_context = std::move(in_context)] {
        std::unique_ptr<offscreen_gl> gl;
        if (the_display().display != EGL_NO_DISPLAY && in_context) {
            std::string failure;
            gl = make_context(failure, false);
            const bool wanted = [&] {
                std::lock_guard lock(p.mutex);
                return p.wanted;
            }();
            if (gl) {
                if (!wanted) in_context(*gl);
                // Free to be made current in the thread that takes it.
                gl->make_none_current();
                eglReleaseThread();
            }
        }
        std::lock_guard lock(p.mutex);
        if (gl)
            p.idle.push_back(gl.release());
        else
            --p.made;
        p.coming = false;
        p.changed.notify_all();
    });
}

bool offscreen_gl::driver_coming() {
    context_pool& p = pool();
    std::lock_guard lock(p.mutex);
    return p.coming;
}

void offscreen_gl::context_wanted() {
    context_pool& p = pool();
    std::lock_guard lock(p.mutex);
    p.wanted = true;
}

void offscreen_gl::wait_for_early_driver() {
    context_pool& p = pool();
    std::unique_lock lock(p.mutex);
    p.changed.wait(lock, [&] { return !p.coming; });
}

result<void> offscreen_gl::check_driver() {
    const shared_display& d = the_display();
    if (d.display == EGL_NO_DISPLAY)
        return make_error(errc::io, 0, "cannot draw pictures: " + d.failure);
    return {};
}

void offscreen_gl::limit_contexts(unsigned contexts) {
    context_pool& p = pool();
    std::lock_guard lock(p.mutex);
    p.limit = contexts;
    p.changed.notify_all();
}

bool offscreen_gl::streams() const {
    if (own_display_) return true;
    context_pool& p = pool();
    std::lock_guard lock(p.mutex);
    // A limit of one: the pool's one context is on the first display, and only a thread's
    // own context is ever on the second.
    return p.limit == 1;
}

bool offscreen_gl::held_by_this_thread() { return held().gl != nullptr; }

void offscreen_gl::release_this_thread() { give_back(held().gl); }

result<offscreen_gl*> offscreen_gl::for_this_thread() {
    held_context& mine = held();
    if (mine.gl) {
        if (eglGetCurrentContext() != mine.gl->context_ &&
            eglMakeCurrent(mine.gl->display_, EGL_NO_SURFACE, EGL_NO_SURFACE, mine.gl->context_) !=
                EGL_TRUE)
            return make_error(errc::io, 0,
                              "cannot make the offscreen OpenGL context current again (" +
                                  egl_error_text() + ")");
        return mine.gl;
    }
    if (!mine.failure.empty()) return make_error(errc::io, 0, mine.failure);

    context_pool& p = pool();
    offscreen_gl* taken = nullptr;
    bool on_second = false; // where a context is made: every other one on the second display
    {
        std::unique_lock lock(p.mutex);
        // The early context is coming: wait for it rather than make another beside it.
        p.changed.wait(lock, [&] {
            return !p.idle.empty() || (!p.coming && (p.limit == 0 || p.made < p.limit));
        });
        if (!p.idle.empty()) {
            taken = p.idle.back();
            p.idle.pop_back();
        } else {
            on_second = p.made++ % 2 == 1 && !p.own_on_second;
            if (on_second) ++p.pool_on_second;
        }
    }
    if (taken != nullptr) {
        // With its buffer, if it has one, so that a picture of the same size goes on in it.
        void* surface = taken->surface_ != nullptr ? taken->surface_ : EGL_NO_SURFACE;
        if (eglMakeCurrent(taken->display_, surface, surface, taken->context_) != EGL_TRUE) {
            const std::string why = egl_error_text();
            std::lock_guard lock(p.mutex);
            p.idle.push_back(taken);
            p.changed.notify_one();
            return make_error(errc::io, 0,
                              "cannot make the offscreen OpenGL context current (" + why + ")");
        }
        mine.gl = taken;
        return taken;
    }
    std::string failure;
    std::unique_ptr<offscreen_gl> gl = make_context(failure, on_second);
    if (!gl && on_second) gl = make_context(failure, false); // the first display serves
    if (!gl) {
        {
            std::lock_guard lock(p.mutex);
            --p.made;
            if (on_second) --p.pool_on_second;
            p.changed.notify_one();
        }
        mine.failure = "cannot draw pictures: " + failure;
        return make_error(errc::io, 0, mine.failure);
    }
    mine.gl = gl.release();
    return mine.gl;
}

result<offscreen_gl*> offscreen_gl::for_this_thread_alone() {
    held_context& mine = held();
    if (mine.gl) return for_this_thread();
    const auto fail = [](const std::string& why) -> result<offscreen_gl*> {
        return make_error(errc::io, 0, "cannot draw beside the other pictures: " + why);
    };
    if (second_display() == nullptr)
        return fail("the OpenGL driver has no second instance of its renderer");
    context_pool& p = pool();
    {
        std::lock_guard lock(p.mutex);
        if (p.own_on_second || p.pool_on_second > 0)
            return fail("the renderer's second instance already draws other pictures");
        p.own_on_second = true;
    }
    std::string failure;
    std::unique_ptr<offscreen_gl> gl = make_context(failure, true);
    if (!gl) {
        std::lock_guard lock(p.mutex);
        p.own_on_second = false;
        return fail(failure);
    }
    gl->own_display_ = true;
    mine.gl = gl.release();
    return mine.gl;
}

std::unique_ptr<offscreen_gl> offscreen_gl::make_context(std::string& failure, bool second) {
    const shared_display& d =
        second && second_display() != nullptr ? *second_display() : the_display();
    const auto fail = [&](std::string why) -> std::unique_ptr<offscreen_gl> {
        failure = std::move(why);
        return nullptr;
    };
    if (d.display == EGL_NO_DISPLAY) return fail(d.failure);
    if (eglBindAPI(EGL_OPENGL_API) != EGL_TRUE)
        return fail("the EGL driver offers no desktop OpenGL (" + egl_error_text() + "); " +
                    driver_hint);
    // No version asked: a compatibility context, which has the fixed-function pipeline
    // the frame renderer draws with.
    const EGLint attributes[] = {EGL_NONE};
    const EGLContext context = eglCreateContext(d.display, d.config, EGL_NO_CONTEXT, attributes);
    if (context == EGL_NO_CONTEXT)
        return fail("the EGL driver could not make an OpenGL context (" + egl_error_text() + "); " +
                    driver_hint);
    std::unique_ptr<offscreen_gl> gl(new offscreen_gl);
    gl->display_ = d.display;
    gl->config_ = d.config;
    gl->context_ = context;
    if (eglMakeCurrent(d.display, EGL_NO_SURFACE, EGL_NO_SURFACE, context) != EGL_TRUE)
        return fail("cannot make the offscreen OpenGL context current (" + egl_error_text() + ")");
    GLint viewport_max[2] = {0, 0};
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport_max);
    gl->max_side_ = std::min({d.max_width, d.max_height, viewport_max[0], viewport_max[1]});
    if (gl->max_side_ < 1)
        return fail("the EGL driver offers no pbuffer to draw in; " + std::string(driver_hint));
    return gl;
}

offscreen_gl::~offscreen_gl() {
    if (context_ == nullptr || display_ == EGL_NO_DISPLAY) return;
    (void)kept_texture.release(); // goes with the context
    make_none_current();
    if (surface_ != nullptr) eglDestroySurface(display_, surface_);
    eglDestroyContext(display_, context_);
    eglReleaseThread();
}

void offscreen_gl::make_none_current() const {
    eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

result<void> offscreen_gl::use_framebuffer(int width, int height) {
    if (width < 1 || height < 1 || width > max_side_ || height > max_side_)
        return make_error(errc::limit, 0,
                          "cannot draw a picture of " + std::to_string(width) + "x" +
                              std::to_string(height) + " pixels: the OpenGL driver takes 1 to " +
                              std::to_string(max_side_) + " on a side");
    // Always of the size drawn: llvmpipe's results at a few edge pixels depend on where in
    // its buffer a frame lies, so a frame drawn into a part of a larger buffer could differ
    // from the same frame drawn before or after into another.
    if (surface_ == nullptr || width != width_ || height != height_) {
        eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_);
        if (surface_ != nullptr) eglDestroySurface(display_, surface_);
        width_ = height_ = 0;
        const EGLint size[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
        surface_ = eglCreatePbufferSurface(display_, config_, size);
        if (surface_ == EGL_NO_SURFACE) {
            surface_ = nullptr;
            const EGLint code = eglGetError();
            return make_error(errc::limit, 0,
                              "cannot draw a picture of " + std::to_string(width) + "x" +
                                  std::to_string(height) +
                                  " pixels: the EGL driver could not make its buffer (" +
                                  (code == EGL_BAD_ALLOC ? std::string("out of memory")
                                                         : "EGL error " + std::to_string(code)) +
                                  ")");
        }
        width_ = width;
        height_ = height;
    }
    if (eglGetCurrentSurface(EGL_DRAW) != surface_ &&
        eglMakeCurrent(display_, surface_, surface_, context_) != EGL_TRUE)
        return make_error(errc::io, 0,
                          "cannot draw into the offscreen buffer (" + egl_error_text() + ")");
    return {};
}

void offscreen_gl::read_rows(int y, int rows, std::uint8_t* out) const {
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, y, width_, rows, GL_RGBA, GL_UNSIGNED_BYTE, out);
}

std::string offscreen_gl::renderer() const {
    const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    return std::string(renderer ? renderer : "?") + ", OpenGL " + (version ? version : "?");
}

} // namespace bv
