#pragma once
// A GL context for the GL tests: one GLX context on an unmapped window, made current once and
// kept for the whole run. Kept apart from the tests because Xlib's macros (None, Bool, Status)
// collide with GoogleTest's names.

namespace bv::test {

/// Makes the shared context current, creating it on the first call. False when there is no
/// X display or it has no GLX.
bool make_gl_context_current();

} // namespace bv::test
