#pragma once
// An OpenGL context that needs no window and no X server: Mesa's EGL on its surfaceless
// platform (llvmpipe, the software renderer the viewer gets under Xvfb), drawing into a
// framebuffer object. Pictures of scenes are drawn in it by the same frame renderer as the
// viewer's windows. A context is current in one thread at a time: a thread takes one from
// the process's contexts when it first draws and holds it until it gives it back. Every
// other context is made on a second instance of the same renderer (Mesa's software device)
// where the driver has one, so that two sets of pixel threads share the contexts' work.
#include "core/result.hpp"
#include "scene/gl_name.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace bv {

class offscreen_gl {
public:
    /// The context the calling thread holds, made current. A thread that holds none takes
    /// one the process has made and no thread holds, or makes a new one; with a limit set
    /// (limit_contexts) and that many made, it waits until one is given back. A thread gives
    /// its context back with release_this_thread, or when it ends. Fails when the machine
    /// has no driver for it: the message says what is missing and which Debian package
    /// brings it, and every later call on any thread gives the same error.
    static result<offscreen_gl*> for_this_thread();

    /// Whether the calling thread holds a context.
    static bool held_by_this_thread();

    /// Gives the context the calling thread holds (if any) back for another thread to take,
    /// with what it keeps (its buffer, kept_texture). The contexts stay until the process
    /// ends.
    static void release_this_thread();

    /// At most `contexts` contexts at once in the process (0: as many as threads ask for).
    /// What each holds of the renderer's memory (its buffer, textures, its share of the
    /// triangles in flight) is then bounded by that number rather than by the threads'.
    static void limit_contexts(unsigned contexts);

    /// The context the calling thread holds, or a new one for it alone on the renderer's
    /// second instance (so it has that instance's pixel threads to itself), made at once
    /// rather than waiting for the context open_driver_early makes, and outside the limit of
    /// limit_contexts. The thread keeps it until it ends; no other thread ever takes it, and
    /// the pool makes no more contexts on that instance. Fails when the driver has no second
    /// instance, or when the pool has made contexts on it already.
    static result<offscreen_gl*> for_this_thread_alone();

    /// Whether no other context can draw on this one's instance of the renderer: the pool
    /// holds one context only (limit_contexts(1)), or this is a thread's own
    /// (for_this_thread_alone). Then a frame may leave the triangles it has sent to the
    /// driver's pixel threads (glFlush) while it sets up the next: llvmpipe's contexts of one
    /// instance are not safe against one another while triangles of one are still being
    /// filled in, so beside another every batch is finished first.
    bool streams() const;

    /// Whether this context was made by for_this_thread_alone.
    bool own_display() const { return own_display_; }

    /// Starts opening the driver (some tens of ms, mostly loading it) on a thread of its
    /// own, so that the first for_this_thread finds it open or nearly so while the caller
    /// does other work meanwhile. With `in_context`, that thread also makes a context, calls
    /// `in_context` with it current (to have the driver compile its code for what will be
    /// drawn; it must not call for_this_thread) unless a thread already wants the context
    /// (context_wanted), and leaves it for the first thread that asks for a context. The process
    /// waits for it at exit.
    static void open_driver_early(std::function<void(offscreen_gl&)> in_context = {});

    /// Whether the work open_driver_early started is still going on: a thread that would
    /// wait for its context may use the time for something else.
    static bool driver_coming();

    /// Says that a thread has what it will draw and asks for a context next. The context
    /// open_driver_early makes is then handed over as soon as it is made, without its
    /// `in_context` call: the drawing compiles the driver's code itself, and the time the
    /// call would take comes before the drawing either way.
    static void context_wanted();

    /// Waits until the work open_driver_early started is done. The process must not end
    /// before: its thread may be inside the driver while the driver is taken down.
    static void wait_for_early_driver();

    /// Opens the driver when it is not yet open, and says whether contexts can be made: the
    /// error is the one for_this_thread gives when the machine has no driver.
    static result<void> check_driver();

    /// Has the driver open its software renderer on the first display too, as
    /// LIBGL_ALWAYS_SOFTWARE does, rather than a GPU's driver where the machine has one: the
    /// second display is always the software renderer, and a picture drawn partly in the
    /// one and partly in the other, or a run whose pictures are drawn in both, must have
    /// the same pixels whichever drew them (and the viewer's under Xvfb). It also spares
    /// the search for a GPU (some 2 ms). And caps at `threads` the threads the renderer
    /// starts to fill pixels, as its LP_NUM_THREADS does. Each of the renderer's instances
    /// has a set of that many, which serves all of its contexts (each sets up its triangles
    /// on the thread that draws). Values set in the environment stay. Changes the
    /// environment, so call it before other threads start, and it only takes effect before
    /// the driver opens (open_driver_early, check_driver or the first for_this_thread).
    static void use_software_renderer(unsigned threads);

    /// Makes a buffer of `width` x `height` pixels (RGBA, 8 bits a channel, 32-bit depth)
    /// current with the context: a pbuffer, kept while the size stays. Fails beyond
    /// max_side() or when the driver cannot make it.
    result<void> use_framebuffer(int width, int height);

    /// Reads `rows` rows from row `y` (counted from the bottom, as GL counts them) of the
    /// buffer made by use_framebuffer into `out`, bottom row first, width * 4 bytes
    /// each.
    void read_rows(int y, int rows, std::uint8_t* out) const;

    /// The largest width or height use_framebuffer takes.
    int max_side() const { return max_side_; }

    /// GL_RENDERER and GL_VERSION, for messages and benchmark reports.
    std::string renderer() const;

    /// Leaves the calling thread with no current context (this one's display's call).
    void make_none_current() const;

    /// A texture kept with the context for the next thread that draws in it: refilled rather
    /// than made anew, the driver need not allocate it, nor the system clear it, each time.
    gl_texture kept_texture;

    offscreen_gl(const offscreen_gl&) = delete;
    offscreen_gl& operator=(const offscreen_gl&) = delete;
    ~offscreen_gl();

private:
    offscreen_gl() = default;
    // A new context, current in the calling thread; null with `failure` said. On the second
    // display when asked and the driver has one.
    static std::unique_ptr<offscreen_gl> make_context(std::string& failure, bool second);
    void* display_ = nullptr; // EGLDisplay the context belongs to
    void* config_ = nullptr;  // EGLConfig of its buffers
    void* context_ = nullptr; // EGLContext
    void* surface_ = nullptr; // EGLSurface of width_ x height_
    int width_ = 0, height_ = 0;
    int max_side_ = 0;
    bool own_display_ = false; // see for_this_thread_alone
};

} // namespace bv
