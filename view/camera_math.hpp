#pragma once
// The arithmetic of a frame's camera input and projection, kept free of GL and the toolkit so
// that it can be checked without a window.
#include "view/camera_params.hpp"

namespace bv {

/// What the frame polls before it moves the camera: held arrow keys and held mouse buttons.
struct camera_input {
    bool up = false;
    bool down = false;
    bool right = false;
    bool left = false;
    bool navigate_button = false; // left mouse button
    bool zoom_button = false;     // middle or right mouse button
};

constexpr double min_zoom = 1;
constexpr double max_zoom = 200;

/// Moves the target by the held keys (0.1 unit per frame, Up along the viewing direction) and
/// by a left drag (0.1 unit per pixel of the stored pointer movement), and changes the zoom by
/// a middle or right drag (0.25 per pixel downwards), kept within min_zoom..max_zoom.
void apply_camera_input(camera_params& camera, const camera_input& input);

/// A wheel turned by `notches` over a view (positive towards the user) zooms as a middle-button
/// drag of 10 pixels per notch does: towards the user widens the view.
void apply_wheel_zoom(camera_params& camera, int notches);

/// The projection's aspect ratio for a view of w x h pixels: its own width over its height,
/// so that the scene is never stretched; 1 for a square view (or one without a size yet).
double view_aspect(int w, int h);

struct depth_range {
    double near_plane = 0;
    double far_plane = 0;
};

/// Near and far planes for a camera `distance` from its target: the 200-unit slab around the
/// target, with the near plane never closer than 0.1 and the far plane never before 210.
depth_range projection_range(double distance);

} // namespace bv
