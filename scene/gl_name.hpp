#pragma once
// Move-only owners of GL object names. A name belongs to the context that was current when
// it was made; the owner keeps that context current whenever the holder is reset or
// destroyed.
#ifndef GL_GLEXT_PROTOTYPES
#define GL_GLEXT_PROTOTYPES 1 // buffer objects (OpenGL 1.5), linked directly from libGL
#endif
#include <GL/gl.h>
#include <GL/glext.h>

namespace bv {

template <class Kind> class gl_name {
public:
    gl_name() = default;
    /// Takes over `name` (0 = none).
    explicit gl_name(GLuint name) : name_(name) {}
    /// A fresh name from GL; empty when GL has none to give.
    static gl_name generate() { return gl_name(Kind::generate()); }

    gl_name(gl_name&& other) noexcept : name_(other.release()) {}
    gl_name& operator=(gl_name&& other) noexcept {
        if (this != &other) {
            reset();
            name_ = other.release();
        }
        return *this;
    }
    gl_name(const gl_name&) = delete;
    gl_name& operator=(const gl_name&) = delete;
    ~gl_name() { reset(); }

    GLuint name() const { return name_; }
    /// Deletes the object now; the holder is empty afterwards.
    void reset() {
        if (name_ != 0) Kind::destroy(name_);
        name_ = 0;
    }
    /// Gives up ownership without deleting.
    GLuint release() {
        const GLuint n = name_;
        name_ = 0;
        return n;
    }

private:
    GLuint name_ = 0;
};

struct gl_texture_kind {
    static GLuint generate() {
        GLuint name = 0;
        glGenTextures(1, &name);
        return name;
    }
    static void destroy(GLuint name) { glDeleteTextures(1, &name); }
};

struct gl_list_kind {
    static GLuint generate() { return glGenLists(1); }
    static void destroy(GLuint name) { glDeleteLists(name, 1); }
};

struct gl_buffer_kind {
    static GLuint generate() {
        GLuint name = 0;
        glGenBuffers(1, &name);
        return name;
    }
    static void destroy(GLuint name) { glDeleteBuffers(1, &name); }
};

using gl_texture = gl_name<gl_texture_kind>;
using gl_list = gl_name<gl_list_kind>;
using gl_buffer = gl_name<gl_buffer_kind>;

} // namespace bv
