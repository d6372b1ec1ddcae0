// A test-only audit of the GL names the viewer holds, loaded into it with LD_PRELOAD (and
// BRICKVANE_GL_AUDIT set). It stands between the viewer and GL for the calls that make and
// delete texture, display list and buffer names and remembers which context made each name.
// Each time a scene's mesh has gone into GL (a display list closed or a vertex buffer's
// mapping ended), the last GL step of showing a scene, it prints on standard error how many of the
// current context's names are alive:
//   "gl audit: T texture(s) and L list(s) live"
// where L counts the lists and buffers together: whatever holds a mesh. A view that shows one
// scene holds exactly one of each; a leak or a double delete shows.
#include <GL/gl.h>
#include <GL/glext.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

namespace {

using gen_textures_fn = void (*)(GLsizei, GLuint*);
using delete_textures_fn = void (*)(GLsizei, const GLuint*);
using gen_lists_fn = GLuint (*)(GLsizei);
using delete_lists_fn = void (*)(GLuint, GLsizei);
using end_list_fn = void (*)();
using gen_buffers_fn = void (*)(GLsizei, GLuint*);
using delete_buffers_fn = void (*)(GLsizei, const GLuint*);
using unmap_buffer_fn = GLboolean (*)(GLenum);
using current_context_fn = void* (*)();

template <class Fn> Fn next(const char* name) {
    void* f = dlsym(RTLD_NEXT, name);
    if (f == nullptr) {
        std::fprintf(stderr, "gl audit: %s not found\n", name);
        std::abort();
    }
    return reinterpret_cast<Fn>(f);
}

struct audit {
    std::mutex lock;
    std::map<GLuint, void*> textures; // live name -> the context that made it
    std::map<GLuint, void*> lists;
    std::map<GLuint, void*> buffers;
    bool on = [] {
        const char* v = std::getenv("BRICKVANE_GL_AUDIT");
        return v != nullptr && v[0] != '\0';
    }();
};

audit& state() {
    static audit a;
    return a;
}

void* current_context() {
    static const auto f =
        reinterpret_cast<current_context_fn>(dlsym(RTLD_DEFAULT, "glXGetCurrentContext"));
    return f ? f() : nullptr;
}

} // namespace

extern "C" {

void glGenTextures(GLsizei n, GLuint* names) {
    static const auto real = next<gen_textures_fn>("glGenTextures");
    real(n, names);
    audit& a = state();
    std::lock_guard guard(a.lock);
    for (GLsizei i = 0; i < n; ++i)
        if (names[i] != 0) a.textures[names[i]] = current_context();
}

void glDeleteTextures(GLsizei n, const GLuint* names) {
    static const auto real = next<delete_textures_fn>("glDeleteTextures");
    real(n, names);
    audit& a = state();
    std::lock_guard guard(a.lock);
    for (GLsizei i = 0; i < n; ++i) a.textures.erase(names[i]);
}

GLuint glGenLists(GLsizei range) {
    static const auto real = next<gen_lists_fn>("glGenLists");
    const GLuint first = real(range);
    audit& a = state();
    std::lock_guard guard(a.lock);
    for (GLsizei i = 0; first != 0 && i < range; ++i)
        a.lists[first + static_cast<GLuint>(i)] = current_context();
    return first;
}

void glDeleteLists(GLuint first, GLsizei range) {
    static const auto real = next<delete_lists_fn>("glDeleteLists");
    real(first, range);
    audit& a = state();
    std::lock_guard guard(a.lock);
    for (GLsizei i = 0; i < range; ++i) a.lists.erase(first + static_cast<GLuint>(i));
}

void glGenBuffers(GLsizei n, GLuint* names) {
    static const auto real = next<gen_buffers_fn>("glGenBuffers");
    real(n, names);
    audit& a = state();
    std::lock_guard guard(a.lock);
    for (GLsizei i = 0; i < n; ++i)
        if (names[i] != 0) a.buffers[names[i]] = current_context();
}

void glDeleteBuffers(GLsizei n, const GLuint* names) {
    static const auto real = next<delete_buffers_fn>("glDeleteBuffers");
    real(n, names);
    audit& a = state();
    std::lock_guard guard(a.lock);
    for (GLsizei i = 0; i < n; ++i) a.buffers.erase(names[i]);
}

static void report() {
    audit& a = state();
    if (!a.on) return;
    std::lock_guard guard(a.lock);
    void* context = current_context();
    int textures = 0, meshes = 0;
    for (const auto& [name, owner] : a.textures) textures += owner == context;
    for (const auto& [name, owner] : a.lists) meshes += owner == context;
    for (const auto& [name, owner] : a.buffers) meshes += owner == context;
    std::fprintf(stderr, "gl audit: %d texture(s) and %d list(s) live\n", textures, meshes);
    std::fflush(stderr);
}

void glEndList() {
    static const auto real = next<end_list_fn>("glEndList");
    real();
    report();
}

GLboolean glUnmapBuffer(GLenum target) {
    static const auto real = next<unmap_buffer_fn>("glUnmapBuffer");
    const GLboolean kept = real(target);
    report();
    return kept;
}

} // extern "C"
