#include "mesh_index.hpp"

#include "export/atlas_png.hpp"
#include "export/export_scene.hpp"
#include "export/obj_indexed_writer.hpp"
#include "export/parallel_parts.hpp"

#include "core/hash.hpp"
#include "core/key_numbers.hpp"
#include "scene/mesh.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>

namespace bv {
namespace {

constexpr unsigned group_bits = 3;
constexpr std::size_t group_count = std::size_t{1} << group_bits;
constexpr std::size_t slice_items = std::size_t{1} << 15;

std::size_t group_of(std::uint64_t hash) { return hash_slot(hash, group_bits); }

// Shares the values key_of(0) .. key_of(count - 1) in three passes. Slices of the items in
// parallel: each value and its hash, sorted into the slice's own list per group. Groups in
// parallel: each group's lists in slice order through the group's table. Slices in parallel
// again: every item's final number. Each item is read once, and no two threads write to the
// same list.
template <class Key, class KeyOf> shared_values<Key> share(std::size_t count, const KeyOf& key_of) {
    const std::size_t slices = (count + slice_items - 1) / slice_items;
    struct slice_lists {
        std::array<std::vector<Key>, group_count> items; // hashed again when numbered
        std::array<std::vector<std::uint32_t>, group_count> numbers;
        std::vector<std::uint8_t> group; // per item of the slice
    };
    std::vector<slice_lists> lists(slices);
    run_parts(slices, [&](std::size_t s) {
        slice_lists& l = lists[s];
        const std::size_t begin = s * slice_items, end = std::min(count, begin + slice_items);
        l.group.resize(end - begin);
        for (auto& v : l.items) v.reserve((end - begin) / group_count * 5 / 4 + 16);
        for (std::size_t i = begin; i < end; ++i) {
            const Key key = key_of(i);
            const std::uint64_t h = hash_of(key);
            const std::size_t g = group_of(h);
            l.group[i - begin] = static_cast<std::uint8_t>(g);
            l.items[g].push_back(key);
        }
    });

    std::vector<key_numbers<Key>> tables(group_count);
    run_parts(group_count, [&](std::size_t g) {
        for (slice_lists& l : lists) {
            auto& numbers = l.numbers[g];
            numbers.resize(l.items[g].size());
            for (std::size_t k = 0; k < numbers.size(); ++k)
                numbers[k] = tables[g].number_of(l.items[g][k]);
            std::vector<Key>().swap(l.items[g]);
        }
    });

    shared_values<Key> out;
    std::array<std::uint32_t, group_count> first{};
    std::size_t total = 0;
    for (std::size_t g = 0; g < group_count; ++g) {
        first[g] = static_cast<std::uint32_t>(total);
        total += tables[g].keys.size();
    }
    out.numbers.resize(count);
    run_parts(slices, [&](std::size_t s) {
        const slice_lists& l = lists[s];
        std::array<std::size_t, group_count> cursor{};
        const std::size_t begin = s * slice_items;
        for (std::size_t k = 0; k < l.group.size(); ++k) {
            const std::size_t g = l.group[k];
            out.numbers[begin + k] = first[g] + l.numbers[g][cursor[g]++];
        }
    });
    out.groups.resize(group_count);
    for (std::size_t g = 0; g < group_count; ++g) out.groups[g] = std::move(tables[g].keys);
    return out;
}

// -0 becomes 0; every other value, NaN included, keeps its bits.
float without_negative_zero(float x) { return x + 0.0f; }
double without_negative_zero(double x) { return x + 0.0; }

// Scene meshes have their values on a few grids: positions on the half unit within the
// map's box, texture coordinates on 1/4096 of the atlas (pixel centres and edges), and a
// handful of normals. Then a corner is found among the vertices at its position, through a
// table indexed by the position itself: the mesh comes cell by cell, so the part of that
// table in use moves slowly through it and stays in the cache, as do the few vertices at
// each position. Meshes off these grids go through the hash groups.
struct mesh_grid {
    int x0 = 0, y0 = 0, z0 = 0, nx = 0, ny = 0, nz = 0; // doubled positions: first, count
    std::vector<std::array<double, 3>> normals;         // distinct, -0 as 0
    std::vector<std::uint8_t> normal_of;                // per triangle

    std::size_t position_index(const std::array<double, 3>& p) const {
        const int x = int(p[0] * 2) - x0, y = int(p[1] * 2) - y0, z = int(p[2] * 2) - z0;
        return (std::size_t(z) * std::size_t(nx) + std::size_t(x)) * std::size_t(ny) +
               std::size_t(y);
    }
};

constexpr double uv_steps = 4096;
// The box of a scene's grid in half units: 0 to 64 in X and Z, 0 to 12.5 (25 levels) in Y.
constexpr int box_columns = 2 * 64 + 1;
constexpr int box_levels = 25 + 1;
constexpr std::size_t max_grid_positions = std::size_t{1} << 23;
constexpr std::size_t max_grid_normals = 64;

bool on_steps(double v, double steps, double lo, double hi) {
    const double s = v * steps;
    // the range check first: it also turns NaN away before the conversion
    return s >= lo && s <= hi && double(static_cast<long long>(s)) == s;
}

// Sets `last` to the number of `t`'s normal among the grid's normals (-0 taken as 0),
// adding it when it is new; false when that would pass max_grid_normals. `last` is also
// where the search starts: neighbouring triangles mostly share their normal.
bool number_normal(const mesh_triangle& t, mesh_grid& g, std::size_t& last) {
    const std::array<double, 3> n = {without_negative_zero(t.normal[0]),
                                     without_negative_zero(t.normal[1]),
                                     without_negative_zero(t.normal[2])};
    const auto same = [&](const std::array<double, 3>& m) {
        return std::memcmp(m.data(), n.data(), sizeof n) == 0;
    };
    if (!g.normals.empty() && same(g.normals[last])) return true;
    last = std::size_t(std::find_if(g.normals.begin(), g.normals.end(), same) - g.normals.begin());
    if (last < g.normals.size()) return true;
    if (g.normals.size() == max_grid_normals) return false;
    g.normals.push_back(n);
    return true;
}

// The mesh's position grid and normals, or false when a position lies off the grid or there
// are too many normals. Texture coordinates are checked where they are used.
bool find_grid(std::span<const mesh_triangle> triangles, mesh_grid& g) {
    int lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
    bool first = true;
    g.normal_of.resize(triangles.size());
    std::size_t last_normal = 0;
    for (std::size_t k = 0; k < triangles.size(); ++k) {
        const mesh_triangle& t = triangles[k];
        for (std::size_t c = 0; c < 3; ++c) {
            for (std::size_t i = 0; i < 3; ++i) {
                if (!on_steps(t.vertices[c][i], 2, -1e6, 1e6)) return false;
                const int v = int(t.vertices[c][i] * 2);
                if (first || v < lo[i]) lo[i] = v;
                if (first || v > hi[i]) hi[i] = v;
            }
            first = false;
        }
        if (!number_normal(t, g, last_normal)) return false;
        g.normal_of[k] = static_cast<std::uint8_t>(last_normal);
    }
    g.x0 = lo[0], g.y0 = lo[1], g.z0 = lo[2];
    g.nx = hi[0] - lo[0] + 1, g.ny = hi[1] - lo[1] + 1, g.nz = hi[2] - lo[2] + 1;
    return double(g.nx) * g.ny * g.nz <= double(max_grid_positions);
}

constexpr std::uint32_t none = 0xFFFFFFFF;

// Shares the corners of a mesh on `g`'s grids through the position table: per position the
// vertices there, as a list through `next`; a vertex is told apart from the others at its
// position by its texture coordinate and normal, packed in 32 bits. With `normals_found`
// the grid came from find_grid; else it is the scene's box, each position is checked against
// it and the normals are found on the way, so the mesh is read once. False when a value lies
// off the grid; `out` is then of no use.
template <class Corner>
bool share_on_grid(std::span<const mesh_triangle> triangles, mesh_grid& g, bool normals_found,
                   const Corner& corner, shared_values<gltf_vertex>& out) {
    // The table and the lists are the thread's own and kept from one mesh to the next: a
    // batch export shares the vertices of scene after scene, and fresh pages for each would
    // cost more than clearing the table.
    struct node {
        std::uint32_t rest;
        std::uint32_t next;
    };
    thread_local std::vector<std::uint32_t> head;
    thread_local std::vector<node> nodes;
    head.assign(std::size_t(g.nx) * std::size_t(g.ny) * std::size_t(g.nz), none);
    nodes.clear();
    out = {};
    out.groups.resize(1);
    auto& vertices = out.groups[0];
    // room for every corner: only the pages used are ever touched
    nodes.reserve(triangles.size() * 3);
    vertices.reserve(triangles.size() * 3);
    out.numbers.resize(triangles.size() * 3);
    const double hi[3] = {double(g.x0 + g.nx - 1), double(g.y0 + g.ny - 1),
                          double(g.z0 + g.nz - 1)};
    const double lo[3] = {double(g.x0), double(g.y0), double(g.z0)};
    std::size_t last_normal = 0;
    for (std::size_t k = 0; k < triangles.size(); ++k) {
        const mesh_triangle& t = triangles[k];
        std::uint32_t normal = 0;
        if (normals_found) {
            normal = g.normal_of[k];
        } else {
            for (std::size_t c = 0; c < 3; ++c)
                for (std::size_t i = 0; i < 3; ++i)
                    if (!on_steps(t.vertices[c][i], 2, lo[i], hi[i])) return false;
            if (!number_normal(t, g, last_normal)) return false;
            normal = std::uint32_t(last_normal);
        }
        for (std::size_t c = 0; c < 3; ++c) {
            const std::size_t i = 3 * k + c;
            const auto& st = t.tex_coords[c];
            if (!on_steps(st[0], uv_steps, 0, uv_steps) || !on_steps(st[1], uv_steps, 0, uv_steps))
                return false;
            const std::uint32_t rest = std::uint32_t(st[0] * uv_steps) |
                                       std::uint32_t(st[1] * uv_steps) << 13 | normal << 26;
            std::uint32_t& first = head[g.position_index(t.vertices[c])];
            std::uint32_t v = first;
            while (v != none && nodes[v].rest != rest) v = nodes[v].next;
            if (v == none) {
                v = static_cast<std::uint32_t>(vertices.size());
                nodes.push_back({rest, first});
                first = v;
                vertices.push_back(corner(i));
            }
            out.numbers[i] = v;
        }
    }
    return true;
}

} // namespace

mesh_bounds bounds_of(const shared_values<gltf_vertex>& mesh) {
    mesh_bounds b;
    b.lo.fill(std::numeric_limits<float>::infinity());
    b.hi.fill(-std::numeric_limits<float>::infinity());
    for (const auto& group : mesh.groups)
        for (const gltf_vertex& v : group) {
            for (std::size_t i = 0; i < 3; ++i) {
                b.lo[i] = std::min(b.lo[i], v.position[i]);
                b.hi[i] = std::max(b.hi[i], v.position[i]);
            }
            b.t_max = std::max(b.t_max, v.uv[1]);
        }
    return b;
}

shared_values<gltf_vertex> index_corners(std::span<const mesh_triangle> triangles, double v_scale) {
    const auto corner = [&](std::size_t i) {
        const mesh_triangle& t = triangles[i / 3];
        const auto& p = t.vertices[i % 3];
        const auto& st = t.tex_coords[i % 3];
        return gltf_vertex{
            {without_negative_zero(float(p[0])), without_negative_zero(float(p[1])),
             without_negative_zero(float(p[2]))},
            {without_negative_zero(float(t.normal[0])), without_negative_zero(float(t.normal[1])),
             without_negative_zero(float(t.normal[2]))},
            {without_negative_zero(float(st[0])), without_negative_zero(float(st[1] * v_scale))}};
    };
    shared_values<gltf_vertex> out;
    mesh_grid g;
    g.nx = g.nz = box_columns;
    g.ny = box_levels;
    if (share_on_grid(triangles, g, false, corner, out)) return out;
    g = mesh_grid{};
    if (find_grid(triangles, g) && share_on_grid(triangles, g, true, corner, out)) return out;
    return share<gltf_vertex>(triangles.size() * 3, corner);
}

indexed_attributes index_attributes(std::span<const mesh_triangle> triangles, double v_offset,
                                    double v_scale) {
    indexed_attributes out;
    const auto tex_coord = [&](std::size_t i) {
        const auto& st = triangles[i / 3].tex_coords[i % 3];
        return std::array<double, 2>{without_negative_zero(st[0]),
                                     without_negative_zero(v_offset + st[1] * v_scale)};
    };
    mesh_grid g;
    if (find_grid(triangles, g)) {
        // Positions straight through the position table; the few distinct texture
        // coordinates through one small hash table; normals as found.
        std::vector<std::uint32_t> number(std::size_t(g.nx) * std::size_t(g.ny) * std::size_t(g.nz),
                                          none);
        out.positions.groups.resize(1);
        out.positions.numbers.resize(triangles.size() * 3);
        key_numbers<std::array<double, 2>> uvs;
        out.tex_coords.numbers.resize(triangles.size() * 3);
        for (std::size_t i = 0; i < triangles.size() * 3; ++i) {
            const auto& p = triangles[i / 3].vertices[i % 3];
            std::uint32_t& n = number[g.position_index(p)];
            if (n == none) {
                n = static_cast<std::uint32_t>(out.positions.groups[0].size());
                out.positions.groups[0].push_back({without_negative_zero(p[0]),
                                                   without_negative_zero(p[1]),
                                                   without_negative_zero(p[2])});
            }
            out.positions.numbers[i] = n;
            const auto uv = tex_coord(i);
            out.tex_coords.numbers[i] = uvs.number_of(uv);
        }
        out.tex_coords.groups = {std::move(uvs.keys)};
        out.normals.groups = {std::move(g.normals)};
        out.normals.numbers.assign(g.normal_of.begin(), g.normal_of.end());
        return out;
    }
    out.positions = share<std::array<double, 3>>(triangles.size() * 3, [&](std::size_t i) {
        const auto& p = triangles[i / 3].vertices[i % 3];
        return std::array<double, 3>{without_negative_zero(p[0]), without_negative_zero(p[1]),
                                     without_negative_zero(p[2])};
    });
    out.tex_coords = share<std::array<double, 2>>(triangles.size() * 3, tex_coord);
    out.normals = share<std::array<double, 3>>(triangles.size(), [&](std::size_t i) {
        const auto& n = triangles[i].normal;
        return std::array<double, 3>{without_negative_zero(n[0]), without_negative_zero(n[1]),
                                     without_negative_zero(n[2])};
    });
    return out;
}

} // namespace bv

namespace bv {

indexed_mesh indexed_mesh_of(std::span<const mesh_triangle> triangles) {
    indexed_mesh out;
    std::map<std::array<double, 8>, std::uint32_t> vertices;
    std::map<std::array<double, 3>, std::uint32_t> normals;
    for (const mesh_triangle& t : triangles) {
        const std::array<double, 3> n = {without_negative_zero(t.normal[0]),
                                         without_negative_zero(t.normal[1]),
                                         without_negative_zero(t.normal[2])};
        const auto [nat, new_normal] = normals.try_emplace(n, std::uint32_t(out.normals.size()));
        if (new_normal) out.normals.push_back(n);
        for (std::size_t c = 0; c < 3; ++c) {
            const auto& p = t.vertices[c];
            const auto& st = t.tex_coords[c];
            const indexed_mesh::vertex v = {
                {without_negative_zero(float(p[0])), without_negative_zero(float(p[1])),
                 without_negative_zero(float(p[2]))},
                {without_negative_zero(float(st[0])), without_negative_zero(float(st[1]))},
                nat->second};
            const std::array<double, 8> key = {v.position[0],  v.position[1], v.position[2],
                                               n[0],           n[1],          n[2],
                                               v.tex_coord[0], v.tex_coord[1]};
            const auto [at, fresh] = vertices.try_emplace(key, std::uint32_t(out.vertices.size()));
            if (fresh) out.vertices.push_back(v);
            out.indices.push_back(at->second);
        }
    }
    return out;
}

result<glb_pieces> glb_file_pieces(std::string_view scene_name,
                                   std::span<const mesh_triangle> triangles,
                                   std::span<const std::uint8_t> atlas) {
    return glb_file_pieces(scene_name, indexed_mesh_of(triangles), atlas);
}

result<std::vector<std::uint8_t>> glb_file(std::string_view scene_name,
                                           std::span<const mesh_triangle> triangles,
                                           std::span<const std::uint8_t> atlas) {
    auto parts = glb_file_pieces(scene_name, triangles, atlas);
    if (!parts) return parts.error();
    return parts->bytes();
}

result<std::vector<std::uint8_t>> glb_compact_file(std::string_view scene_name,
                                                   std::span<const mesh_triangle> triangles,
                                                   std::span<const std::uint8_t> atlas,
                                                   const glb_compact_settings& settings) {
    return glb_compact_file(scene_name, indexed_mesh_of(triangles), atlas, settings);
}

std::string obj_indexed_text(std::string_view base_name, std::span<const mesh_triangle> triangles,
                             int image_rows) {
    std::string text;
    for (const auto& piece : obj_indexed_pieces(base_name, indexed_mesh_of(triangles), image_rows))
        text += piece;
    return text;
}

result<written_scene> export_scene_as(export_format format, const std::filesystem::path& dir,
                                      std::string_view scene_name,
                                      std::span<const mesh_triangle> triangles,
                                      std::span<const std::uint8_t> atlas) {
    const std::string base = export_base_name(scene_name);
    const auto bytes_of = [](std::string_view s) {
        return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()),
                                             s.size());
    };
    const auto write = [&](std::span<const scene_file> files) -> result<written_scene> {
        auto paths = write_scene_files(dir, files);
        if (!paths) return paths.error();
        return written_scene{base, std::move(*paths)};
    };
    if (format == export_format::obj) {
        auto files = export_scene(dir, scene_name, triangles, atlas);
        if (!files) return files.error();
        return written_scene{files->base_name, {files->obj, files->mtl, files->tga}};
    }
    if (format == export_format::glb_compact) {
        auto glb = glb_compact_file(scene_name, triangles, atlas);
        if (!glb) return with_context(glb.error(), "cannot export '" + base + "-compact.glb'");
        const scene_file files[] = {{base + "-compact.glb", {*glb}}};
        return write(files);
    }
    if (format == export_format::glb) {
        auto glb = glb_file_pieces(scene_name, triangles, atlas);
        if (!glb) return with_context(glb.error(), "cannot export '" + base + ".glb'");
        const scene_file files[] = {{base + ".glb", glb->pieces()}};
        return write(files);
    }
    const int rows = atlas_rows_in_use(atlas, triangles);
    auto png = atlas_png(atlas, rows);
    if (!png) return with_context(png.error(), "cannot export '" + base + ".png'");
    const auto obj = obj_indexed_pieces(base, indexed_mesh_of(triangles), rows);
    const std::string mtl = mtl_png_text(base + ".png");
    scene_file obj_file{base + ".obj", {}};
    for (const auto& piece : obj) obj_file.pieces.push_back(bytes_of(piece));
    const scene_file files[] = {
        std::move(obj_file), {base + ".mtl", {bytes_of(mtl)}}, {base + ".png", {*png}}};
    return write(files);
}

} // namespace bv
