#pragma once
// What a map view knows of the scene beyond its pixels, GL-free: where a camera puts a scene
// point on the view, which cell's drawn pixel lies under the pointer, the camera that fits a
// scene into the views, and the names the readout gives a cell. The projection here is the
// one draw_frame sets up, so a pick and a frame agree on every pixel.
#include "map/map_data.hpp"
#include "view/camera_params.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace bv {

/// The highest level a view shows when nothing is cut away.
constexpr int top_level_all = grid_levels - 1;

/// One grid cell: x and z 0..63, level 0..24.
struct cell_position {
    int x = 0;
    int z = 0;
    int level = 0;
    bool operator==(const cell_position&) const = default;
};

/// A camera's view of the scene at a view size: projects scene points to view pixels and
/// turns view pixels into rays, the way draw_frame's perspective does.
class view_projection {
public:
    view_projection(const camera_params& camera, int width, int height);

    /// Where scene point p lands: {column, row} from the view's top-left corner (rows
    /// down), and its distance in front of the eye (negative or 0: behind it).
    struct projected {
        double column = 0;
        double row = 0;
        double depth = 0;
    };
    projected project(const std::array<double, 3>& p) const;

    /// The ray through the centre of pixel (column, row): from the eye, in scene units.
    struct ray {
        std::array<double, 3> origin{};
        std::array<double, 3> direction{}; // unit length
    };
    ray pixel_ray(double column, double row) const;

    /// The eye-space position of scene point p (the eye looks along -z).
    std::array<double, 3> to_eye(const std::array<double, 3>& p) const;

private:
    camera_params camera_;
    int width_ = 1;
    int height_ = 1;
    double tan_half_ = 0; // tan of half the vertical field of view
    double aspect_ = 1;
    std::array<std::array<double, 3>, 3> rotation_{}; // scene axes to eye axes, rows
};

/// What a pick looks through: the scene's map and atlas, the highest level shown, and
/// whether the view draws textures (then texels the alpha test drops let the ray through).
struct pick_scene {
    const map_data* map = nullptr;
    std::span<const std::uint8_t> atlas; // atlas_size squared RGBA; empty: untextured
    int top_level = top_level_all;
    bool textured = true;
};

/// A cell under the pointer and how far along the ray its drawn pixel lies.
struct cell_hit {
    cell_position cell;
    double distance = 0;
};

/// The cell whose drawn pixel the ray meets first: the ray is walked through the grid
/// column by column, and in each cell met the shape's front-facing triangles (the faces the
/// view does not cull) are tested; on a textured view a triangle counts only where its
/// texel passes the alpha test. Cells above top_level and bricks without a tile draw
/// nothing and are passed through.
std::optional<cell_hit> pick_cell(const pick_scene& scene, const view_projection::ray& ray);

/// The camera that shows every box of `cells` (x, z, level) in views of `width` x `height`
/// pixels with a small margin: the target moves to the boxes' middle on the ground, the
/// angles stay, and the zoom (and, when the zoom cannot go wide enough, the distance, in
/// whole units as the PRSP slider takes it; the nearest that works) is chosen so that the
/// farthest corner just fits. A view too narrow for any distance gets the one that leaves
/// the least outside. No cell: the camera as it is.
camera_params fit_cells(const camera_params& camera, std::span<const cell_position> cells,
                        int width, int height);

/// The cells of `map` the mesh draws, at levels up to `top_level`.
std::vector<cell_position> drawn_cells(const map_data& map, int top_level = top_level_all);

/// The shape's name as the readout gives it: "full block", "slope rising to +X", ...
std::string_view shape_name(int shape);

/// What the status line says of a cell, e.g. "cell x 12, z 40, level 3 — layout 7, brick
/// 245 (LBA_BRK.HQR entry 245, atlas 12), full block, attribute 0x10".
std::string cell_readout(const map_data& map, game_id game, const cell_position& cell);

/// "levels 0–N of 24".
std::string levels_text(int top_level);

} // namespace bv
