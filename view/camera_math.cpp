#include "view/camera_math.hpp"

#include <cmath>

namespace bv {
namespace {

// A zoom drag of `dy` pixels downwards (negative: upwards), 0.25 zoom units per pixel.
void zoom_by_drag(camera_params& camera, double dy) {
    camera.zoom += 0.25 * dy;
    if (camera.zoom < min_zoom) camera.zoom = min_zoom;
    if (camera.zoom > max_zoom) camera.zoom = max_zoom;
}

} // namespace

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
    if (input.zoom_button) zoom_by_drag(camera, camera.mouse_dy);
}

void apply_wheel_zoom(camera_params& camera, int notches) { zoom_by_drag(camera, 10.0 * notches); }

double view_aspect(int w, int h) {
    if (w <= 0 || h <= 0) return 1.0;
    return static_cast<double>(w) / static_cast<double>(h);
}

depth_range projection_range(double distance) {
    const double n = distance - 100;
    return {n > 0.1 ? n : 0.1, n > 10 ? n + 200 : 210};
}

} // namespace bv
