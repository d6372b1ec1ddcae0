#include "view/offscreen_gl.hpp"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#ifndef GL_GLEXT_PROTOTYPES
#define GL_GLEXT_PROTOTYPES 1 // framebuffer objects (OpenGL 3.0), linked from libOpenGL
#endif
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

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
struct shared_display {
    EGLDisplay display = EGL_NO_DISPLAY;
    bool no_config = false; // contexts need no config (EGL_KHR_no_config_context)
    EGLConfig config = nullptr;
    std::string failure;    // why there is none
};

const shared_display& the_display() {
    static const shared_display shared = [] {
        shared_display d;
        const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
        const auto get_platform_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
            eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (!has_extension(client, "EGL_MESA_platform_surfaceless") ||
            get_platform_display == nullptr) {
            d.failure = std::string("no EGL driver can draw without a display (none offers "
                                    "EGL_MESA_platform_surfaceless); ") +
                        driver_hint;
            return d;
        }
        d.display = get_platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY,
                                         nullptr);
        EGLint major = 0, minor = 0;
        if (d.display == EGL_NO_DISPLAY || eglInitialize(d.display, &major, &minor) != EGL_TRUE) {
            d.failure = "the EGL driver could not open its surfaceless display (" +
                        egl_error_text() + "); " + driver_hint;
            d.display = EGL_NO_DISPLAY;
            return d;
        }
        const char* extensions = eglQueryString(d.display, EGL_EXTENSIONS);
        if (!has_extension(extensions, "EGL_KHR_surfaceless_context")) {
            d.failure = std::string("the EGL driver cannot make a context current without a "
                                    "surface (EGL_KHR_surfaceless_context); ") +
                        driver_hint;
            d.display = EGL_NO_DISPLAY;
            return d;
        }
        d.no_config = has_extension(extensions, "EGL_KHR_no_config_context");
        if (!d.no_config) {
            const EGLint wanted[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
            EGLint found = 0;
            if (eglChooseConfig(d.display, wanted, &d.config, 1, &found) != EGL_TRUE ||
                found < 1) {
                d.failure = std::string("the EGL driver offers no configuration for desktop "
                                        "OpenGL; ") +
                            driver_hint;
                d.display = EGL_NO_DISPLAY;
            }
        }
        return d;
    }();
    return shared;
}

// Every thread's context, destroyed when the thread ends.
struct thread_context {
    std::unique_ptr<offscreen_gl> gl;
    std::string failure;
};

} // namespace

void offscreen_gl::limit_renderer_threads(unsigned threads) {
    const std::string value = std::to_string(std::max(1u, threads));
    ::setenv("LP_NUM_THREADS", value.c_str(), 0);
}

result<offscreen_gl*> offscreen_gl::for_this_thread() {
    thread_local thread_context mine;
    if (mine.gl) {
        if (eglGetCurrentContext() != mine.gl->context_ &&
            eglMakeCurrent(the_display().display, EGL_NO_SURFACE, EGL_NO_SURFACE,
                           mine.gl->context_) != EGL_TRUE)
            return make_error(errc::io, 0,
                              "cannot make the offscreen OpenGL context current again (" +
                                  egl_error_text() + ")");
        return mine.gl.get();
    }
    if (!mine.failure.empty()) return make_error(errc::io, 0, mine.failure);

    const shared_display& d = the_display();
    const auto fail = [&](std::string why) -> result<offscreen_gl*> {
        mine.failure = "cannot draw pictures: " + std::move(why);
        return make_error(errc::io, 0, mine.failure);
    };
    if (d.display == EGL_NO_DISPLAY) return fail(d.failure);
    if (eglBindAPI(EGL_OPENGL_API) != EGL_TRUE)
        return fail("the EGL driver offers no desktop OpenGL (" + egl_error_text() + "); " +
                    driver_hint);
    // No version asked: a compatibility context, which has the fixed-function pipeline
    // the frame renderer draws with.
    const EGLint attributes[] = {EGL_NONE};
    const EGLContext context =
        eglCreateContext(d.display, d.no_config ? EGL_NO_CONFIG_KHR : d.config, EGL_NO_CONTEXT,
                         attributes);
    if (context == EGL_NO_CONTEXT)
        return fail("the EGL driver could not make an OpenGL context (" + egl_error_text() +
                    "); " + driver_hint);
    std::unique_ptr<offscreen_gl> gl(new offscreen_gl);
    gl->context_ = context;
    if (eglMakeCurrent(d.display, EGL_NO_SURFACE, EGL_NO_SURFACE, context) != EGL_TRUE)
        return fail("cannot make the offscreen OpenGL context current (" + egl_error_text() +
                    ")");
    const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    int major = 0;
    if (version == nullptr || std::sscanf(version, "%d", &major) != 1 || major < 3)
        return fail(std::string("the OpenGL driver has no framebuffer objects (OpenGL ") +
                    (version ? version : "of unknown version") + ", 3.0 needed); " +
                    driver_hint);
    GLint renderbuffer_max = 0, viewport_max[2] = {0, 0};
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &renderbuffer_max);
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport_max);
    gl->max_side_ = std::min({renderbuffer_max, viewport_max[0], viewport_max[1]});
    mine.gl = std::move(gl);
    return mine.gl.get();
}

offscreen_gl::~offscreen_gl() {
    const shared_display& d = the_display();
    if (context_ == nullptr || d.display == EGL_NO_DISPLAY) return;
    if (eglGetCurrentContext() == context_ ||
        eglMakeCurrent(d.display, EGL_NO_SURFACE, EGL_NO_SURFACE, context_) == EGL_TRUE) {
        if (framebuffer_ != 0) glDeleteFramebuffers(1, &framebuffer_);
        if (colour_ != 0) glDeleteRenderbuffers(1, &colour_);
        if (depth_ != 0) glDeleteRenderbuffers(1, &depth_);
    }
    eglMakeCurrent(d.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(d.display, context_);
    eglReleaseThread();
}

result<void> offscreen_gl::use_framebuffer(int width, int height) {
    if (width < 1 || height < 1 || width > max_side_ || height > max_side_)
        return make_error(errc::limit, 0,
                          "cannot draw a picture of " + std::to_string(width) + "x" +
                              std::to_string(height) + " pixels: the OpenGL driver takes 1 to " +
                              std::to_string(max_side_) + " on a side");
    if (framebuffer_ != 0 && width == width_ && height == height_) {
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
        return {};
    }
    while (glGetError() != GL_NO_ERROR) {
    }
    if (framebuffer_ == 0) {
        glGenFramebuffers(1, &framebuffer_);
        glGenRenderbuffers(1, &colour_);
        glGenRenderbuffers(1, &depth_);
    }
    glBindRenderbuffer(GL_RENDERBUFFER, colour_);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    glBindRenderbuffer(GL_RENDERBUFFER, depth_);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, width, height);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour_);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                              depth_);
    glDrawBuffer(GL_COLOR_ATTACHMENT0);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    const GLenum error = glGetError();
    if (status != GL_FRAMEBUFFER_COMPLETE || error != GL_NO_ERROR) {
        width_ = height_ = 0;
        return make_error(errc::limit, 0,
                          "cannot draw a picture of " + std::to_string(width) + "x" +
                              std::to_string(height) +
                              " pixels: the OpenGL driver could not make its framebuffer (" +
                              (error == GL_OUT_OF_MEMORY ? std::string("out of memory")
                                                         : "status " + std::to_string(status)) +
                              ")");
    }
    width_ = width;
    height_ = height;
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
