/*
 * Creates and deletes one display list; a repeated reset does nothing.
 */
#include "scene/gl_list.hpp"

namespace bv {

gl_list gl_list::generate() { return gl_list(glGenLists(1)); }

void gl_list::reset() {
    if (name_ != 0) glDeleteLists(name_, 1);
    name_ = 0;
}

} // namespace bv
