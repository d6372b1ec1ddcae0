#include "glx_context.hpp"

#include <GL/glx.h>
#include <X11/Xlib.h>

#include <memory>

namespace bv::test {
namespace {

struct glx_context {
    Display* display = nullptr;
    Window window = 0;
    Colormap colormap = 0;
    GLXContext context = nullptr;

    // Members not reached by a failed set-up are still 0 and skipped. The context is released
    // before it is destroyed, and the display closes last because the calls before it go through
    // it.
    ~glx_context() {
        if (!display) return;
        if (context) {
            glXMakeCurrent(display, None, nullptr);
            glXDestroyContext(display, context);
        }
        if (window) XDestroyWindow(display, window);
        if (colormap) XFreeColormap(display, colormap);
        XCloseDisplay(display);
    }
};

std::unique_ptr<glx_context> make() {
    auto c = std::make_unique<glx_context>();
    c->display = XOpenDisplay(nullptr);
    if (!c->display) return nullptr;
    int error_base = 0, event_base = 0;
    if (!glXQueryExtension(c->display, &error_base, &event_base)) return nullptr;
    int attributes[] = {GLX_RGBA,       GLX_RED_SIZE, 8,   GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8,
                        GLX_DEPTH_SIZE, 16,           None};
    XVisualInfo* vi = glXChooseVisual(c->display, DefaultScreen(c->display), attributes);
    if (!vi) return nullptr;
    const Window root = RootWindow(c->display, vi->screen);
    c->colormap = XCreateColormap(c->display, root, vi->visual, AllocNone);
    XSetWindowAttributes swa{};
    swa.colormap = c->colormap;
    c->window = XCreateWindow(c->display, root, 0, 0, 64, 64, 0, vi->depth, InputOutput, vi->visual,
                              CWColormap, &swa);
    c->context = glXCreateContext(c->display, vi, nullptr, True);
    XFree(vi);
    if (!c->context || !glXMakeCurrent(c->display, c->window, c->context)) return nullptr;
    return c;
}

} // namespace

bool make_gl_context_current() {
    // Kept until the process ends: closing the display unloads the GL driver, and the leak
    // checker could then no longer tell the driver's own leftovers from ours.
    static glx_context* const ctx = make().release();
    // A failed first try stays null, so later calls return false without opening the display
    // again.
    return ctx && glXMakeCurrent(ctx->display, ctx->window, ctx->context);
}

} // namespace bv::test
