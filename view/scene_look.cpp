#include "view/scene_look.hpp"

#include "map/game.hpp"
#include "scene/atlas.hpp"
#include "scene/mesh.hpp"
#include "view/camera_math.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace bv {
namespace {

using vec3 = std::array<double, 3>;

constexpr double degrees = 3.141592653589793 / 180;

vec3 sub(const vec3& a, const vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double dot(const vec3& a, const vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
vec3 cross(const vec3& a, const vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// Where the ray meets the triangle, as its distance and the barycentric weights of the
// second and third vertex; nothing when it misses or meets the triangle's back.
struct triangle_hit {
    double t = 0;
    double u = 0;
    double v = 0;
};

std::optional<triangle_hit> hit_front(const view_projection::ray& ray, const mesh_triangle& tri,
                                      const vec3& offset) {
    const vec3 a = {tri.vertices[0][0] + offset[0], tri.vertices[0][1] + offset[1],
                    tri.vertices[0][2] + offset[2]};
    const vec3 e1 = sub(tri.vertices[1], tri.vertices[0]);
    const vec3 e2 = sub(tri.vertices[2], tri.vertices[0]);
    // The view culls back faces: a face counts only when it turns towards the eye.
    if (dot(cross(e1, e2), ray.direction) >= 0) return std::nullopt;
    const vec3 p = cross(ray.direction, e2);
    const double det = dot(e1, p);
    if (std::abs(det) < 1e-12) return std::nullopt;
    const double inv = 1 / det;
    const vec3 s = sub(ray.origin, a);
    const double u = dot(s, p) * inv;
    if (u < 0 || u > 1) return std::nullopt;
    const vec3 q = cross(s, e1);
    const double v = dot(ray.direction, q) * inv;
    if (v < 0 || u + v > 1) return std::nullopt;
    const double t = dot(e2, q) * inv;
    if (t <= 0) return std::nullopt;
    return triangle_hit{t, u, v};
}

// Whether the texel at the hit passes the view's alpha test (alpha above one half).
bool texel_drawn(std::span<const std::uint8_t> atlas, const mesh_triangle& tri,
                 const std::array<double, 2>& tile, const triangle_hit& hit) {
    const double w = 1 - hit.u - hit.v;
    const double s = w * tri.tex_coords[0][0] + hit.u * tri.tex_coords[1][0] +
                     hit.v * tri.tex_coords[2][0] + tile[0];
    const double t = w * tri.tex_coords[0][1] + hit.u * tri.tex_coords[1][1] +
                     hit.v * tri.tex_coords[2][1] + tile[1];
    const int column = std::clamp(int(std::floor(s * atlas_size)), 0, atlas_size - 1);
    const int row = std::clamp(int(std::floor(t * atlas_size)), 0, atlas_size - 1);
    const std::size_t at = (std::size_t(row) * atlas_size + std::size_t(column)) * 4 + 3;
    return at < atlas.size() && atlas[at] > 127;
}

// The nearest drawn pixel of one cell along the ray, if any.
std::optional<double> hit_cell(const pick_scene& scene, const view_projection::ray& ray, int x,
                               int z, int level) {
    const grid_cell& cell =
        scene.map->grid->columns[std::size_t(x)][std::size_t(z)][std::size_t(level)];
    if (cell.brick < 0 || cell.brick >= atlas_capacity || level > scene.top_level)
        return std::nullopt;
    const tile_origin origin = tile_origin_of(cell.brick);
    const std::array<double, 2> tile = {double(origin.u) / atlas_size,
                                        double(origin.v) / atlas_size};
    const vec3 offset = {double(x), level * level_height, double(z)};
    std::optional<double> nearest;
    for (const mesh_triangle& tri : shape_template(cell.shape)) {
        const auto hit = hit_front(ray, tri, offset);
        if (!hit || (nearest && hit->t >= *nearest)) continue;
        if (scene.textured && !texel_drawn(scene.atlas, tri, tile, *hit)) continue;
        nearest = hit->t;
    }
    return nearest;
}

} // namespace

view_projection::view_projection(const camera_params& camera, int width, int height)
    : camera_(camera), width_(std::max(width, 1)), height_(std::max(height, 1)) {
    tan_half_ = std::tan(camera.fov * degrees / 2);
    aspect_ = view_aspect(width, height);
    // The frame turns the scene by the elevation about x after turning it by
    // (-45 - azimuth) about y: eye = Rx * Ry * (p - target) - (0, 0, distance).
    const double e = camera.elevation * degrees;
    const double b = (-45 - camera.azimuth) * degrees;
    const double ce = std::cos(e), se = std::sin(e), cb = std::cos(b), sb = std::sin(b);
    rotation_ = {{{cb, 0, sb}, {se * sb, ce, -se * cb}, {-ce * sb, se, ce * cb}}};
}

std::array<double, 3> view_projection::to_eye(const std::array<double, 3>& p) const {
    const vec3 d = {p[0] - camera_.target_x, p[1], p[2] - camera_.target_z};
    return {dot(rotation_[0], d), dot(rotation_[1], d), dot(rotation_[2], d) - camera_.distance};
}

view_projection::projected view_projection::project(const std::array<double, 3>& p) const {
    const vec3 eye = to_eye(p);
    projected out;
    out.depth = -eye[2];
    if (out.depth <= 0) return out;
    const double x = eye[0] / (out.depth * tan_half_ * aspect_);
    const double y = eye[1] / (out.depth * tan_half_);
    out.column = (x + 1) / 2 * width_;
    out.row = (1 - y) / 2 * height_;
    return out;
}

view_projection::ray view_projection::pixel_ray(double column, double row) const {
    const double x = 2 * (column + 0.5) / width_ - 1;
    const double y = 1 - 2 * (row + 0.5) / height_;
    const vec3 eye_dir = {x * tan_half_ * aspect_, y * tan_half_, -1};
    ray r;
    // The rotation's transpose takes eye directions back into the scene.
    for (int i = 0; i < 3; ++i) {
        r.direction[std::size_t(i)] = rotation_[0][std::size_t(i)] * eye_dir[0] +
                                      rotation_[1][std::size_t(i)] * eye_dir[1] +
                                      rotation_[2][std::size_t(i)] * eye_dir[2];
        r.origin[std::size_t(i)] = rotation_[2][std::size_t(i)] * camera_.distance;
    }
    r.origin[0] += camera_.target_x;
    r.origin[2] += camera_.target_z;
    const double length = std::sqrt(dot(r.direction, r.direction));
    for (double& c : r.direction) c /= length;
    return r;
}

std::optional<cell_hit> pick_cell(const pick_scene& scene, const view_projection::ray& ray) {
    if (scene.map == nullptr || !scene.map->grid) return std::nullopt;
    // The grid's box in scene units, and the cell size along each axis.
    const vec3 low = {0, 0, 0};
    const vec3 high = {double(grid_width), grid_levels * level_height, double(grid_width)};
    const vec3 size = {1, level_height, 1};
    const std::array<int, 3> cells = {grid_width, grid_levels, grid_width};
    double t_in = 0;
    double t_out = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < 3; ++i) {
        if (ray.direction[i] == 0) {
            if (ray.origin[i] < low[i] || ray.origin[i] > high[i]) return std::nullopt;
            continue;
        }
        double a = (low[i] - ray.origin[i]) / ray.direction[i];
        double b = (high[i] - ray.origin[i]) / ray.direction[i];
        if (a > b) std::swap(a, b);
        t_in = std::max(t_in, a);
        t_out = std::min(t_out, b);
    }
    if (t_in > t_out) return std::nullopt;

    // Cell by cell along the ray (each step crosses the nearest cell wall), nearest first.
    std::array<int, 3> at{};
    std::array<int, 3> step{};
    vec3 next{};
    vec3 delta{};
    for (std::size_t i = 0; i < 3; ++i) {
        const double p = ray.origin[i] + ray.direction[i] * t_in;
        at[i] = std::clamp(int(std::floor(p / size[i])), 0, cells[i] - 1);
        if (ray.direction[i] > 0) {
            step[i] = 1;
            next[i] = t_in + ((at[i] + 1) * size[i] - p) / ray.direction[i];
            delta[i] = size[i] / ray.direction[i];
        } else if (ray.direction[i] < 0) {
            step[i] = -1;
            next[i] = t_in + (at[i] * size[i] - p) / ray.direction[i];
            delta[i] = -size[i] / ray.direction[i];
        } else {
            next[i] = delta[i] = std::numeric_limits<double>::infinity();
        }
    }
    for (;;) {
        if (const auto t = hit_cell(scene, ray, at[0], at[2], at[1]))
            return cell_hit{{at[0], at[2], at[1]}, *t};
        const std::size_t axis =
            next[0] < next[1] ? (next[0] < next[2] ? 0 : 2) : (next[1] < next[2] ? 1 : 2);
        if (next[axis] > t_out) return std::nullopt;
        at[axis] += step[axis];
        if (at[axis] < 0 || at[axis] >= cells[axis]) return std::nullopt;
        next[axis] += delta[axis];
    }
}

std::vector<cell_position> drawn_cells(const map_data& map, int top_level) {
    std::vector<cell_position> out;
    if (!map.grid) return out;
    const int top = std::clamp(top_level, 0, top_level_all);
    for (int x = 0; x < grid_width; ++x)
        for (int z = 0; z < grid_width; ++z)
            for (int level = 0; level <= top; ++level)
                if (map.grid->columns[std::size_t(x)][std::size_t(z)][std::size_t(level)].brick !=
                    -1)
                    out.push_back({x, z, level});
    return out;
}

camera_params fit_cells(const camera_params& camera, std::span<const cell_position> cells,
                        int width, int height) {
    if (cells.empty()) return camera;
    double x0 = grid_width, x1 = 0, z0 = grid_width, z1 = 0, y0 = grid_levels, y1 = 0;
    for (const cell_position& c : cells) {
        x0 = std::min(x0, double(c.x));
        x1 = std::max(x1, double(c.x + 1));
        z0 = std::min(z0, double(c.z));
        z1 = std::max(z1, double(c.z + 1));
        y0 = std::min(y0, c.level * level_height);
        y1 = std::max(y1, (c.level + 1) * level_height);
    }
    camera_params fitted = camera;
    fitted.target_x = (x0 + x1) / 2;
    fitted.target_z = (z0 + z1) / 2;
    const double aspect = view_aspect(width, height);
    constexpr double margin = 1.06;

    // The field of view a distance needs: every corner inside, in both directions.
    const auto needed_tan_half = [&](double distance) {
        camera_params probe = fitted;
        probe.distance = distance;
        probe.fov = 1; // the eye position does not depend on it
        const view_projection view(probe, width, height);
        double need = 0;
        for (double x : {x0, x1})
            for (double y : {y0, y1})
                for (double z : {z0, z1}) {
                    const vec3 eye = view.to_eye({x, y, z});
                    const double depth = -eye[2];
                    if (depth <= 0.1) return std::numeric_limits<double>::infinity();
                    need = std::max(
                        {need, std::abs(eye[0]) / depth / aspect, std::abs(eye[1]) / depth});
                }
        return need * margin;
    };
    // The view's vertical field of view is atan(0.5 zoom / distance): the zoom for a half
    // angle whose tangent is `tan_half`, or none past a right angle.
    const auto zoom_for = [](double tan_half, double distance) -> std::optional<double> {
        const double fov = 2 * std::atan(tan_half);
        if (fov >= 90 * degrees) return std::nullopt;
        return 2 * distance * std::tan(fov);
    };
    const auto use = [&](double distance, double zoom) {
        fitted.distance = distance;
        fitted.zoom = std::clamp(zoom, min_zoom, max_zoom);
        fitted.fov = std::atan(0.5 * fitted.zoom / distance) / degrees;
        return fitted;
    };
    // The distance stays when it can; else the nearest one, nearer or farther, that fits.
    const double start = std::clamp(std::round(camera.distance), 1.0, 450.0);
    for (double step = 0; step < 450; ++step)
        for (double distance : {start + step, start - step}) {
            if (distance < 1 || distance > 450 || (step == 0 && distance != start + step)) continue;
            const auto zoom = zoom_for(needed_tan_half(distance), distance);
            if (zoom && *zoom <= max_zoom) return use(distance, *zoom);
        }
    // A view too narrow for the widest field of view: the distance at which the least is
    // left out, at the widest zoom.
    double best = start;
    double best_ratio = std::numeric_limits<double>::infinity();
    for (double distance = 1; distance <= 450; ++distance) {
        const double available = std::tan(std::atan(0.5 * max_zoom / distance) / 2);
        const double ratio = needed_tan_half(distance) / available;
        if (ratio < best_ratio) {
            best_ratio = ratio;
            best = distance;
        }
    }
    return use(best, max_zoom);
}

std::string_view shape_name(int shape) {
    static constexpr std::array<std::string_view, 14> names = {
        "no shape (not drawn)",
        "full block",
        "slope rising to +X",
        "slope rising to +Z",
        "slope rising to \u2212Z",
        "slope rising to \u2212X",
        "three corners raised, low at \u2212X \u2212Z",
        "three corners raised, low at +X +Z",
        "three corners raised, low at \u2212X +Z",
        "three corners raised, low at +X \u2212Z",
        "one corner raised at +X +Z",
        "one corner raised at \u2212X \u2212Z",
        "one corner raised at +X \u2212Z",
        "one corner raised at \u2212X +Z",
    };
    if (shape < 0 || shape >= int(names.size())) return "unknown shape (not drawn)";
    return names[std::size_t(shape)];
}

std::string cell_readout(const map_data& map, game_id game, const cell_position& cell) {
    std::string text = "x " + std::to_string(cell.x) + ", z " + std::to_string(cell.z) +
                       ", level " + std::to_string(cell.level);
    if (!map.grid) return text;
    const grid_cell& c =
        map.grid->columns[std::size_t(cell.x)][std::size_t(cell.z)][std::size_t(cell.level)];
    if (c.brick == -1) return text + ": empty";
    // Layouts are numbered from 1 in the grid, as its pairs name them.
    text += ": layout " + std::to_string(c.layout_index + 1);
    if (c.brick >= 0 && std::size_t(c.brick) < map.brick_ids.size()) {
        const std::int32_t id = map.brick_ids[std::size_t(c.brick)];
        text += ", brick " + std::to_string(id) + " (" +
                archive_path(game, archive_role::bricks).filename().string() + " entry " +
                std::to_string(brick_entry(game, id)) + ", ";
        text += c.brick < atlas_capacity ? "atlas " + std::to_string(c.brick) : "not in the atlas";
        text += ")";
    }
    char attribute[8];
    std::snprintf(attribute, sizeof attribute, "0x%02X", unsigned(c.attrib));
    text += ", " + std::string(shape_name(c.shape)) + ", attribute " + attribute;
    return text;
}

std::string levels_text(int top_level) {
    return "levels 0\u2013" + std::to_string(top_level) + " of " + std::to_string(top_level_all);
}

} // namespace bv
