#include "view/map_projection.hpp"

#include "scene/mesh.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace bv {
namespace {

constexpr double half_column = sprite_column_pixels / 2;         // 24: x or z + 1 across
constexpr double quarter_column = sprite_column_pixels / 4;      // 12: x or z + 1 down
constexpr double unit_rise = sprite_level_pixels / level_height; // per mesh unit of Y

// Projected at scale 48, pixels from the ground corner x = z = 0.
double u_of(double x, double z) { return half_column * (x - z); }
double v_of(double x, double y, double z) { return quarter_column * (x + z) - unit_rise * y; }

std::string size_text(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

} // namespace

std::array<double, 2> map_frame::project(double x, double y, double z) const {
    const double s = scale / sprite_column_pixels;
    return {s * u_of(x, z) - left, s * v_of(x, y, z) - top};
}

parallel_view map_frame::view(int first_column, int first_row, int columns, int rows) const {
    const double s = scale / sprite_column_pixels;
    parallel_view p;
    // Eye x is the picture's u, eye y its v upwards; eye z grows towards the viewer, who
    // looks along -(1, rise, 1) with rise = 2 * 12 / 26 so that a vertical step of the
    // projection keeps its pixel: the depth a point has along that direction.
    const double dy = 2 * quarter_column / unit_rise;
    const double length = std::sqrt(2 + dy * dy);
    const double d[3] = {1 / length, dy / length, 1 / length};
    const double m[16] = {s * half_column,
                          -s * quarter_column,
                          d[0],
                          0,
                          0,
                          s * unit_rise,
                          d[1],
                          0,
                          -s * half_column,
                          -s * quarter_column,
                          d[2],
                          0,
                          0,
                          0,
                          0,
                          1};
    std::copy(std::begin(m), std::end(m), p.model_view);
    p.left = left + first_column;
    p.right = left + first_column + columns;
    p.top = -(top + first_row);
    p.bottom = -(top + first_row + rows);
    // Every point of the grid lies between depth 0 (the ground corner x = z = 0) and that of
    // the far top corner; one unit more on each side.
    const double deepest =
        d[0] * grid_width + d[1] * grid_levels * level_height + d[2] * grid_width;
    p.near_plane = -(deepest + 1);
    p.far_plane = 1;
    return p;
}

cell_box_bounds drawn_cell_bounds(const map_data& map) {
    cell_box_bounds b;
    for_each_drawn_cell(map, [&](int shape, const cell_offset& at) {
        if (shape_triangles(shape).empty()) return;
        const double x = at.at[0], y = at.at[1], z = at.at[2];
        // The box's corners: u from the z + 1 corner to the x + 1 corner; v from its top
        // back corner to its bottom front corner.
        const double u0 = u_of(x, z + 1), u1 = u_of(x + 1, z);
        const double v0 = v_of(x, y + level_height, z), v1 = v_of(x + 1, y, z + 1);
        if (!b.any) {
            b = {true, u0, u1, v0, v1};
            return;
        }
        b.u_min = std::min(b.u_min, u0);
        b.u_max = std::max(b.u_max, u1);
        b.v_min = std::min(b.v_min, v0);
        b.v_max = std::max(b.v_max, v1);
    });
    return b;
}

double map_margin(double scale) { return scale / 6; }

std::array<int, 2> largest_map_size(double scale) {
    const double s = scale / sprite_column_pixels;
    const double margin = map_margin(scale);
    const double width_48 = u_of(grid_width, 0) - u_of(0, grid_width);
    const double height_48 =
        v_of(grid_width, 0, grid_width) - v_of(0, grid_levels * level_height, 0);
    // A pixel more on each side for the corner put on a whole pixel.
    return {int(std::ceil(s * width_48 + 2 * margin)) + 1,
            int(std::ceil(s * height_48 + 2 * margin)) + 1};
}

result<map_frame> frame_map(const map_data& map, const map_picture_size& size, int max_side) {
    cell_box_bounds b = drawn_cell_bounds(map);
    if (!b.any) // the ground of the whole grid
        b = {true, u_of(0, grid_width), u_of(grid_width, 0), v_of(0, 0, 0),
             v_of(grid_width, 0, grid_width)};
    const bool sized = size.width > 0 && size.height > 0;
    if (size.scale < 0 || size.scale > max_map_scale || std::isnan(size.scale))
        return make_error(errc::limit, 0,
                          "the scale must be above 0 and at most " +
                              std::to_string(int(max_map_scale)) + " pixels per column");
    if (size.width < 0 || size.height < 0 || (size.width > 0) != (size.height > 0))
        return make_error(errc::limit, 0,
                          "a picture size needs a width and a height of at least 1 pixel");

    const double width_48 = b.u_max - b.u_min, height_48 = b.v_max - b.v_min;
    const double margin_48 = map_margin(sprite_column_pixels);
    map_frame f;
    if (size.scale > 0 || !sized) {
        f.scale = size.scale > 0 ? size.scale : sprite_column_pixels;
    } else {
        const double fit = std::min(size.width / (width_48 + 2 * margin_48),
                                    size.height / (height_48 + 2 * margin_48));
        f.scale = fit * sprite_column_pixels;
    }
    const double s = f.scale / sprite_column_pixels;
    const double margin = map_margin(f.scale);
    // The size the framed scene needs; the corner is put on a whole pixel, so that at whole
    // scales every corner of the grid lands on a pixel's corner and texels stay crisp.
    const double left = std::floor(s * b.u_min - margin), top = std::floor(s * b.v_min - margin);
    const double needed_w = std::ceil(s * b.u_max + margin - left);
    const double needed_h = std::ceil(s * b.v_max + margin - top);
    if (!sized) {
        if (needed_w > max_side || needed_h > max_side)
            return make_error(errc::limit, 0,
                              "at " + std::to_string(int(std::lround(f.scale))) +
                                  " pixels per column the scene needs " +
                                  size_text(int(needed_w), int(needed_h)) +
                                  " pixels, more than the " + std::to_string(max_side) +
                                  " a side can have; give a smaller scale");
        f.width = int(needed_w);
        f.height = int(needed_h);
        f.left = left;
        f.top = top;
        return f;
    }
    if (size.width > max_side || size.height > max_side)
        return make_error(errc::limit, 0,
                          "a picture of " + size_text(size.width, size.height) +
                              " pixels is larger than the " + std::to_string(max_side) +
                              " a side can have");
    // The fitted scale may leave a pixel's rounding over: only a scale asked for must fit.
    if (size.scale > 0 && (needed_w > size.width || needed_h > size.height))
        return make_error(errc::limit, 0,
                          "at " + std::to_string(int(std::lround(f.scale))) +
                              " pixels per column the scene needs " +
                              size_text(int(needed_w), int(needed_h)) + " pixels, more than " +
                              size_text(size.width, size.height) +
                              "; give a larger size, a smaller scale or only one of them");
    f.width = size.width;
    f.height = size.height;
    // Centred, on a whole pixel.
    f.left = std::floor(s * (b.u_min + b.u_max) / 2 - size.width / 2.0);
    f.top = std::floor(s * (b.v_min + b.v_max) / 2 - size.height / 2.0);
    return f;
}

} // namespace bv
