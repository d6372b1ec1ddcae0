#pragma once
// The one camera record both map views look through. The main loop writes the slider-driven
// half (distance, angles, field of view, pointer movement); the views' frames write the
// target and the zoom from keys and drags.

namespace bv {

struct camera_params {
    double target_x = 0; // point the camera looks at and orbits, scene units (grid 0..64)
    double target_z = 0;
    double fov = 0;       // vertical field of view, degrees
    double distance = 0;  // from the target, scene units
    double elevation = 0; // degrees about x; positive looks down on the ground
    double azimuth = 0;   // degrees; the scene turns by (-45 - azimuth) about y
    double zoom = 0;      // width in scene units from which the field of view follows
    double mouse_dx = 0;  // pointer movement since the previous main-loop pass, pixels
    double mouse_dy = 0;  // positive downwards
};

} // namespace bv
