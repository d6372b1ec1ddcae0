#pragma once
// The drawing of one frame of a map view: projection, fog, light, the ground grid and the
// scene's mesh with its texture. It knows nothing of windows: a view's window calls it with
// its own context current, and so does an offscreen context that renders a picture, so both
// give the same pixels for the same camera, size and look.
#include "scene/lba_map.hpp"
#include "view/camera_params.hpp"
#include "view/parallel_view.hpp"
#include "view/scene_look.hpp"

#include <cstdio>
#include <functional>
#include <optional>

namespace bv {

/// How a frame looks, apart from the camera.
struct frame_look {
    bool textured = true;
    bool lighting = true;
    bool ground_grid = true;
    /// The texels as they are (nearest) rather than blended between neighbours (linear, the
    /// view's own look).
    bool nearest_texels = false;
    /// The texels replace the colour, and no fog is applied: an unlit look draws the same
    /// pixels either way (its colour is white and its fog of density 0 leaves every colour
    /// as it is), with less work for each triangle and pixel.
    bool texels_only = false;
    /// Levels above this one are cut away (a clip plane: the mesh stays as it was built).
    int top_level = top_level_all;
    /// A cell outlined over the scene: the pick.
    std::optional<cell_position> outline;
};

/// A scene as a frame draws it: its atlas texture, and its mesh drawn with the state the
/// frame has set (the texture bound, depth test and culling on).
struct frame_scene {
    GLuint texture = 0;
    std::function<void()> draw_mesh;
};

/// The GL state a view sets once, when its context is new, before its first frame.
void init_frame_state();

/// Draws one frame of `width` x `height` pixels through `camera` (or `parallel` when given)
/// into the current context's draw buffer. Without a scene only the ground grid is drawn.
/// Trace lines go to `trace` unless it is null.
void draw_frame(const camera_params& camera, int width, int height, const frame_look& look,
                const frame_scene* scene, std::FILE* trace = stdout,
                const parallel_view* parallel = nullptr);

/// The same for a scene in GL as a view holds it.
void draw_frame(const camera_params& camera, int width, int height, const frame_look& look,
                const lba_map* scene, std::FILE* trace = stdout,
                const parallel_view* parallel = nullptr);

} // namespace bv
