#pragma once
// Owns one GL display list name. The name belongs to the context that was current when it
// was made; the owner keeps that context current whenever the holder is reset or destroyed.
#include <GL/gl.h>

namespace bv {

class gl_list {
  public:
    gl_list() = default;
    /// Takes over `name` (0 = none).
    explicit gl_list(GLuint name) : name_(name) {}
    /// A fresh name from glGenLists(1); empty when GL has none to give.
    static gl_list generate();

    gl_list(gl_list&& other) noexcept : name_(other.release()) {}
    gl_list& operator=(gl_list&& other) noexcept {
        if (this != &other) {
            reset();
            name_ = other.release();
        }
        return *this;
    }
    gl_list(const gl_list&) = delete;
    gl_list& operator=(const gl_list&) = delete;
    ~gl_list() { reset(); }

    GLuint name() const { return name_; }
    /// Deletes the list now; the holder is empty afterwards.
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
