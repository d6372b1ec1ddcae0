#pragma once
// A parallel projection for the frame renderer, in place of the camera's perspective. GL-free,
// so that the arithmetic that frames a picture is checked without a context.

namespace bv {

/// The eye-space box that fills the picture (as glOrtho takes it: x from left to right, y
/// from bottom to top, eye z from -near_plane to -far_plane), and the model-view matrix
/// (column-major, as glLoadMatrixd takes it) that maps the scene into that eye space. The
/// camera's target and angles are then not used.
struct parallel_view {
    double left = 0, right = 1, bottom = 0, top = 1, near_plane = -1, far_plane = 1;
    double model_view[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

} // namespace bv
