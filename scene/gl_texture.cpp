/*
 * Generates and deletes one texture name.
 */
#include "scene/gl_texture.hpp"

namespace bv {

gl_texture gl_texture::generate() {
    // Stays 0, an empty holder, if glGenTextures fails.
    GLuint name = 0;
    glGenTextures(1, &name);
    return gl_texture(name);
}

void gl_texture::reset() {
    if (name_ != 0) glDeleteTextures(1, &name_);
    name_ = 0;
}

} // namespace bv
