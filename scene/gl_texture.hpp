#pragma once
// Owns one GL texture name. The name belongs to the context that was current when it was
// made; the owner keeps that context current whenever the holder is reset or destroyed.
#include <GL/gl.h>

namespace bv {

class gl_texture {
  public:
    gl_texture() = default;
    /// Takes over `name` (0 = none).
    explicit gl_texture(GLuint name) : name_(name) {}
    /// A fresh name from glGenTextures.
    static gl_texture generate();

    gl_texture(gl_texture&& other) noexcept : name_(other.release()) {}
    gl_texture& operator=(gl_texture&& other) noexcept {
        if (this != &other) {
            reset();
            name_ = other.release();
        }
        return *this;
    }
    gl_texture(const gl_texture&) = delete;
    gl_texture& operator=(const gl_texture&) = delete;
    ~gl_texture() { reset(); }

    GLuint name() const { return name_; }
    /// Deletes the texture now; the holder is empty afterwards.
    void reset();
    /// Gives up ownership without deleting.
    GLuint release() {
        const GLuint n = name_;
        name_ = 0;
        return n;
    }

  private:
    GLuint name_ = 0;
};

} // namespace bv
