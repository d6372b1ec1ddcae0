#pragma once
// How a scene's map picture is framed: the parallel projection from the direction the brick
// sprites show their block, so that the picture looks like the games' own screen. GL-free.
//
// In a sprite, a neighbour at x + 1 stands 24 pixels right and 12 down, one at z + 1 24 left
// and 12 down (the merging pass paints them there), so one grid column is 48 pixels wide.
// One level rises 13 rows: the block points show each vertical edge the sprite draws (the
// hidden back edge, points 0 to 4; the outer edges of the z + 1 and x + 1 faces, points 3 to
// 11 and 9 to 17) 13 rows long. At that scale the side faces' texels land 1:1 and the top
// face's about so (46 x 21 texels on a 48 x 24 pixel diamond).
#include "core/result.hpp"
#include "map/map_data.hpp"
#include "view/parallel_view.hpp"

#include <array>

namespace bv {

/// Pixels one grid column spans at the sprites' own scale, and the pixels one level rises.
constexpr double sprite_column_pixels = 48;
constexpr double sprite_level_pixels = 13;

/// The largest scale a map picture takes, in pixels per grid column.
constexpr double max_map_scale = 1024;

/// What a map picture is asked to be. A zero width and height: as large as the framed scene
/// at `scale`. A size without a scale: the scene fitted into it. Both: the scene at that
/// scale, centred in that size, which must hold it.
struct map_picture_size {
    int width = 0;
    int height = 0;
    double scale = 0; // pixels per grid column; 0: the sprites' own (48), or fitted
};

/// A map picture's frame: its size in pixels and where the scene lies in it.
struct map_frame {
    int width = 0;
    int height = 0;
    double scale = 0; // pixels per grid column
    // The picture's top-left corner in the projection's pixels at this scale (u to the right
    // of the grid's corner x = z = 0 at the ground, v down from it).
    double left = 0;
    double top = 0;

    /// Where scene point (x, y, z) (mesh units: one column 1 wide, one level 0.5 high) lands,
    /// in pixels from the picture's top-left corner: {column, row}.
    std::array<double, 2> project(double x, double y, double z) const;

    /// The projection for the frame renderer of the part of the picture `columns` wide and
    /// `rows` high whose top-left pixel is (first_column, first_row): the whole picture for
    /// (0, 0, width, height).
    parallel_view view(int first_column, int first_row, int columns, int rows) const;
};

/// The cells a map picture frames: every cell the mesh draws something for.
struct cell_box_bounds {
    bool any = false;
    double u_min = 0, u_max = 0, v_min = 0, v_max = 0; // projected, at scale 48, in pixels
};
cell_box_bounds drawn_cell_bounds(const map_data& map);

/// The margin around the framed cells, in pixels at `scale`: a sixth of a column.
double map_margin(double scale);

/// The size {width, height} of the largest map picture at `scale`: that of a grid with a
/// block in every cell, framed as frame_map frames it.
std::array<int, 2> largest_map_size(double scale);

/// Frames the map's drawn cells with the margin (the whole ground of the grid when no cell
/// is drawn). Fails when the scale is not above 0 and at most max_map_scale, when a size is
/// given that does not hold the scene at the scale asked (the message names the size
/// needed), or when the picture would be larger than `max_side` on a side.
result<map_frame> frame_map(const map_data& map, const map_picture_size& size, int max_side);

} // namespace bv
