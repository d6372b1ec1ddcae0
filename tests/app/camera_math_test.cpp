#include "view/camera_math.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace bv {
namespace {

// Zoom 80 is well inside the 1 to 200 limits, so small changes show without being clamped.
camera_params centred(double azimuth) {
    camera_params c;
    c.target_x = 32;
    c.target_z = 32;
    c.azimuth = azimuth;
    c.zoom = 80;
    return c;
}

TEST(CameraInput, UpKeyStepsAlongTheViewingDirection) {
    struct row {
        double azimuth, want_dx, want_dz;
    };
    // Each step is about 0.1 long, split evenly as 0.1 / sqrt(2) per axis; turning by 90 degrees
    // flips the sign of z alone.
    for (row r : {row{0, -0.0707108, -0.0707105}, row{90, -0.0707103, 0.0707111}}) {
        SCOPED_TRACE(r.azimuth);
        camera_params c = centred(r.azimuth);
        camera_input up;
        up.up = true;
        apply_camera_input(c, up);
        // The tolerance has to be this tight to tell 0.0707108 from 0.0707105.
        EXPECT_NEAR(c.target_x - 32, r.want_dx, 1e-7);
        EXPECT_NEAR(c.target_z - 32, r.want_dz, 1e-7);
        // 3.1416 is not pi: the two components differ in the seventh digit.
        EXPECT_GT(std::fabs(std::fabs(c.target_x - 32) - std::fabs(c.target_z - 32)), 2e-7);
        EXPECT_EQ(c.zoom, 80);
    }
}

TEST(CameraInput, OppositeKeysCancelAndSideKeysArePerpendicular) {
    camera_params c = centred(30);
    camera_input keys;
    keys.up = keys.down = true;
    keys.left = keys.right = true;
    apply_camera_input(c, keys);
    EXPECT_NEAR(c.target_x, 32, 1e-12);
    EXPECT_NEAR(c.target_z, 32, 1e-12);

    // Two cameras with the same start let each key's step be measured alone.
    camera_params up = centred(30), right = centred(30);
    camera_input k;
    k.up = true;
    apply_camera_input(up, k);
    // Releases the up key, otherwise the second step would be a diagonal.
    k = {};
    k.right = true;
    apply_camera_input(right, k);
    const double ux = up.target_x - 32, uz = up.target_z - 32;
    const double rx = right.target_x - 32, rz = right.target_z - 32;
    // A zero dot product means the steps are at right angles; the length check below rules out a
    // zero step passing for one.
    EXPECT_NEAR(ux * rx + uz * rz, 0, 1e-12);
    EXPECT_NEAR(std::hypot(rx, rz), 0.1, 1e-9);
}

TEST(CameraInput, LeftDragMovesTheTargetByTheStoredPointerMovement) {
    camera_params c = centred(0);
    c.mouse_dx = 10;
    c.mouse_dy = 0;
    camera_input drag;
    drag.navigate_button = true;
    apply_camera_input(c, drag);
    // Uses 3.1416 as the camera code does: true pi would shift the angle by about 2e-6, far beyond
    // the 1e-12 tolerance. Ten pixels move the target one unit here.
    const double theta = 45 * 3.1416 / 180;
    EXPECT_NEAR(c.target_x - 32, -std::cos(theta), 1e-12);
    EXPECT_NEAR(c.target_z - 32, std::sin(theta), 1e-12);
    EXPECT_EQ(c.zoom, 80); // the left button does not zoom
}

TEST(CameraInput, ZoomDragIsClampedToOneAndTwoHundred) {
    struct row {
        double start, mouse_dy, want;
    };
    // Four pixels change the zoom by 1, so 8 takes 80 to 82. The last four rows overshoot: 2 - 25
    // stops at 1, 199 + 10 at 200, 1 - 1 at 1 and 200 + 1 at 200.
    for (row r : {row{80, 8, 82}, row{80, -8, 78}, row{2, -100, 1}, row{199, 40, 200},
                  row{1, -4, 1}, row{200, 4, 200}}) {
        SCOPED_TRACE(testing::Message() << r.start << " + " << r.mouse_dy);
        camera_params c = centred(0);
        c.zoom = r.start;
        c.mouse_dy = r.mouse_dy;
        // A large sideways movement shows that only the vertical one zooms.
        c.mouse_dx = 50;
        camera_input drag;
        drag.zoom_button = true;
        apply_camera_input(c, drag);
        EXPECT_EQ(c.zoom, r.want);
        EXPECT_EQ(c.target_x, 32); // zooming leaves the target alone
        EXPECT_EQ(c.target_z, 32);
    }
}

TEST(CameraInput, NoInputChangesNothing) {
    camera_params c = centred(45);
    // Pointer movement is stored but no button is held, so it must have no effect.
    c.mouse_dx = 30;
    c.mouse_dy = -20;
    apply_camera_input(c, camera_input{});
    EXPECT_EQ(c.target_x, 32);
    EXPECT_EQ(c.target_z, 32);
    EXPECT_EQ(c.zoom, 80);
}

TEST(Projection, NearAndFarFollowTheDistance) {
    struct row {
        double distance, want_near, want_far;
    };
    for (row r : {row{1, 0.1, 210}, row{100, 0.1, 210}, row{100.05, 0.1, 210}, row{110, 10, 210},
                  row{111, 11, 211}, row{450, 350, 550}}) {
        SCOPED_TRACE(r.distance);
        const depth_range range = projection_range(r.distance);
        EXPECT_NEAR(range.near_plane, r.want_near, 1e-9);
        EXPECT_NEAR(range.far_plane, r.want_far, 1e-9);
    }
}

} // namespace
} // namespace bv

namespace bv {
namespace {

TEST(WheelZoom, ANotchZoomsAsATenPixelZoomDrag) {
    // Both directions are tried, and the results 82.5, 77.5, 87.5 and 75 stay clear of the limits.
    // They are exact in binary, so plain equality works.
    for (int notches : {1, -1, 3, -2}) {
        SCOPED_TRACE(notches);
        camera_params wheel = centred(0);
        camera_params drag = centred(0);
        apply_wheel_zoom(wheel, notches);
        drag.mouse_dy = 10.0 * notches;
        camera_input zoom;
        zoom.zoom_button = true;
        apply_camera_input(drag, zoom);
        EXPECT_EQ(wheel.zoom, drag.zoom);
        EXPECT_EQ(wheel.zoom, 80 + 2.5 * notches);
        EXPECT_EQ(wheel.target_x, 32);
        EXPECT_EQ(wheel.target_z, 32);
    }
}

TEST(WheelZoom, StaysWithinOneAndTwoHundred) {
    camera_params c = centred(0);
    apply_wheel_zoom(c, 1000);
    EXPECT_EQ(c.zoom, 200);
    // Starts from the clamped 200. Had the first call stored 2580, this one would land on 80 and
    // not on 1.
    apply_wheel_zoom(c, -1000);
    EXPECT_EQ(c.zoom, 1);
}

TEST(Projection, AspectIsTheViewsOwnProportion) {
    EXPECT_EQ(view_aspect(400, 400), 1.0); // the start size: exactly as before
    EXPECT_EQ(view_aspect(560, 560), 1.0);
    // Width over height: 560 / 400. 1.4 has no exact binary form, hence the comparison that allows
    // for rounding.
    EXPECT_DOUBLE_EQ(view_aspect(560, 400), 1.4);
    EXPECT_DOUBLE_EQ(view_aspect(300, 600), 0.5);
    // A view that has no size yet must not give a zero or infinite aspect.
    EXPECT_EQ(view_aspect(0, 0), 1.0);
    // A height of zero alone must also give 1, as it would be the divisor.
    EXPECT_EQ(view_aspect(400, 0), 1.0);
}

} // namespace
} // namespace bv
