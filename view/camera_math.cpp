#include "view/camera_math.hpp"

#include <cmath>

namespace bv {

void apply_camera_input(camera_params& camera, const camera_input& input) {
    // The angle uses 3.1416 rather than full-precision pi, so the diagonal steps are very
    // slightly uneven in x and z; the picture has always moved that way.
    const double theta = (camera.azimuth + 45) * 3.1416 / 180;
    const double a = -std::cos(theta);
    const double b = -std::sin(theta);

    if (input.up) {
        camera.target_x += b / 10;
        camera.target_z += a / 10;
    }
    if (input.down) {
        camera.target_x -= b / 10;
        camera.target_z -= a / 10;
    }
    if (input.right) {
        camera.target_x -= a / 10;
        camera.target_z += b / 10;
    }
    if (input.left) {
        camera.target_x += a / 10;
        camera.target_z -= b / 10;
    }

    if (input.navigate_button) {
        camera.target_x += (a * camera.mouse_dx + b * camera.mouse_dy) / 10;
        camera.target_z += (a * camera.mouse_dy - b * camera.mouse_dx) / 10;
    }
    if (input.zoom_button) {
        camera.zoom += 0.25 * camera.mouse_dy;
        if (camera.zoom < min_zoom) camera.zoom = min_zoom;
        if (camera.zoom > max_zoom) camera.zoom = max_zoom;
    }
}

depth_range projection_range(double distance) {
    const double n = distance - 100;
    return {n > 0.1 ? n : 0.1, n > 10 ? n + 200 : 210};
}

} // namespace bv
