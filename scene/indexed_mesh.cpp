#include "scene/indexed_mesh.hpp"

#include "scene/mesh.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace bv {
namespace {

// -0 becomes 0; every other value keeps its bits.
double without_negative_zero(double x) { return x + 0.0; }
float without_negative_zero(float x) { return x + 0.0f; }

// The normals of every shape, numbered across all shapes.
struct template_normals {
    std::vector<std::array<double, 3>> values;
    std::uint32_t number_of(const std::array<double, 3>& n) {
        const auto at = std::find(values.begin(), values.end(), n);
        if (at != values.end()) return static_cast<std::uint32_t>(at - values.begin());
        values.push_back(n);
        return static_cast<std::uint32_t>(values.size() - 1);
    }
};

// A shape's corners shared within one cell, in the order the mesh records meet them: the
// distinct corners of the cell at the origin with tile (0, 0) and each corner's number
// among them. Equal template corners stay equal after a cell's offsets are added, and
// different ones stay different: the sums are exact.
struct shape_corners {
    std::vector<indexed_mesh::vertex> vertices; // normal: a number of shape_tables::normals
    std::vector<std::uint8_t> numbers;
    // The template's bounds and largest t. A float conversion keeps the order of the exact
    // sums it is applied to, so the bounds of a cell's vertices are its template's bounds
    // plus the cell's offsets.
    std::array<double, 3> lo{}, hi{};
    double t_max = 0;
};

struct shape_tables {
    std::array<shape_corners, shape_count> shapes;
    std::vector<std::array<double, 3>> normals;
};

const shape_tables& tables() {
    static const shape_tables t = [] {
        shape_tables out;
        template_normals normals;
        for (int shape = 0; shape < shape_count; ++shape) {
            const auto triangles = shape_template(shape);
            shape_corners& s = out.shapes[std::size_t(shape)];
            s.lo.fill(std::numeric_limits<double>::infinity());
            s.hi.fill(-std::numeric_limits<double>::infinity());
            std::vector<std::array<double, 8>> seen;
            for (std::size_t k = 0; k < triangles.size() * 3; ++k) {
                const mesh_triangle& tri = triangles[k / 3];
                const auto& p = tri.vertices[k % 3];
                const auto& st = tri.tex_coords[k % 3];
                const std::array<double, 3> n = {without_negative_zero(tri.normal[0]),
                                                 without_negative_zero(tri.normal[1]),
                                                 without_negative_zero(tri.normal[2])};
                const std::array<double, 8> key = {without_negative_zero(p[0]),
                                                   without_negative_zero(p[1]),
                                                   without_negative_zero(p[2]),
                                                   n[0],
                                                   n[1],
                                                   n[2],
                                                   without_negative_zero(st[0]),
                                                   without_negative_zero(st[1])};
                const auto i = std::size_t(std::find(seen.begin(), seen.end(), key) - seen.begin());
                if (i == seen.size()) {
                    seen.push_back(key);
                    s.vertices.push_back(
                        {{without_negative_zero(float(p[0])), without_negative_zero(float(p[1])),
                          without_negative_zero(float(p[2]))},
                         {without_negative_zero(float(st[0])), without_negative_zero(float(st[1]))},
                         normals.number_of(n)});
                }
                s.numbers.push_back(static_cast<std::uint8_t>(i));
                for (std::size_t a = 0; a < 3; ++a) {
                    s.lo[a] = std::min(s.lo[a], p[a]);
                    s.hi[a] = std::max(s.hi[a], p[a]);
                }
                s.t_max = std::max(s.t_max, st[1]);
            }
        }
        out.normals = std::move(normals.values);
        return out;
    }();
    return t;
}

} // namespace

indexed_mesh build_indexed_mesh(const map_data& map) {
    indexed_mesh mesh;
    build_indexed_mesh(map, mesh);
    return mesh;
}

void build_indexed_mesh(const map_data& map, indexed_mesh& mesh) {
    const shape_tables& t = tables();
    std::size_t vertex_count = 0, corner_count = 0;
    for_each_drawn_cell(map, [&](int shape, const cell_offset&) {
        vertex_count += t.shapes[std::size_t(shape)].vertices.size();
        corner_count += t.shapes[std::size_t(shape)].numbers.size();
    });
    mesh.normals.clear();
    // Sized once and filled through pointers kept in registers: appended one by one, every
    // store was followed by reloading the vector's end and capacity from memory, and in a
    // batch export the loop ran at a third of this speed.
    mesh.vertices.resize(vertex_count);
    mesh.indices.resize(corner_count);
    indexed_mesh::vertex* vertex_out = mesh.vertices.data();
    std::uint32_t* index_out = mesh.indices.data();
    // The mesh's own number of each template normal, given on first use.
    constexpr std::uint32_t unused = std::numeric_limits<std::uint32_t>::max();
    std::vector<std::uint32_t> normal_number(t.normals.size(), unused);
    std::uint32_t base = 0; // the cell's first vertex
    for_each_drawn_cell(map, [&](int shape, const cell_offset& o) {
        const shape_corners& corners = t.shapes[std::size_t(shape)];
        // A cell's vertex is its template vertex plus the cell's offsets, added as float32:
        // every term and every sum is a small multiple of 1/4096 (positions of 1/2), exact
        // in float32, so this is the float32 of the records' double sums.
        const float x = float(o.at[0]), y = float(o.at[1]), z = float(o.at[2]);
        const float s = float(o.st[0]), tv = float(o.st[1]);
        for (const indexed_mesh::vertex& v : corners.vertices) {
            std::uint32_t& n = normal_number[v.normal];
            if (n == unused) {
                n = static_cast<std::uint32_t>(mesh.normals.size());
                mesh.normals.push_back(t.normals[v.normal]);
            }
            *vertex_out++ = {{v.position[0] + x, v.position[1] + y, v.position[2] + z},
                             {v.tex_coord[0] + s, v.tex_coord[1] + tv},
                             n};
        }
        for (const std::uint8_t i : corners.numbers) *index_out++ = base + i;
        base += static_cast<std::uint32_t>(corners.vertices.size());
    });
}

indexed_mesh_bounds indexed_mesh_bounds_of(const map_data& map) {
    const shape_tables& t = tables();
    std::array<double, 3> lo, hi;
    lo.fill(std::numeric_limits<double>::infinity());
    hi.fill(-std::numeric_limits<double>::infinity());
    double t_max = 0;
    for_each_drawn_cell(map, [&](int shape, const cell_offset& o) {
        const shape_corners& b = t.shapes[std::size_t(shape)];
        if (b.vertices.empty()) return;
        for (std::size_t i = 0; i < 3; ++i) {
            lo[i] = std::min(lo[i], b.lo[i] + o.at[i]);
            hi[i] = std::max(hi[i], b.hi[i] + o.at[i]);
        }
        t_max = std::max(t_max, b.t_max + o.st[1]);
    });
    indexed_mesh_bounds out;
    for (std::size_t i = 0; i < 3; ++i) {
        out.lo[i] = without_negative_zero(float(lo[i]));
        out.hi[i] = without_negative_zero(float(hi[i]));
    }
    out.t_max = without_negative_zero(float(t_max));
    return out;
}

indexed_mesh_bounds indexed_mesh_bounds_of(const indexed_mesh& mesh) {
    indexed_mesh_bounds b;
    b.lo.fill(std::numeric_limits<float>::infinity());
    b.hi.fill(-std::numeric_limits<float>::infinity());
    for (const indexed_mesh::vertex& v : mesh.vertices) {
        for (std::size_t i = 0; i < 3; ++i) {
            b.lo[i] = std::min(b.lo[i], v.position[i]);
            b.hi[i] = std::max(b.hi[i], v.position[i]);
        }
        b.t_max = std::max(b.t_max, v.tex_coord[1]);
    }
    return b;
}

} // namespace bv
