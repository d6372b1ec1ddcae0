#include "export/mesh_index.hpp"

#include "export/parallel_parts.hpp"

#include "core/hash.hpp"
#include "scene/mesh.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace bv {
namespace {

// Numbers for keys compared bit for bit, in order of first appearance: an open-addressing
// table of numbers into `keys`, doubled whenever it is half full.
template <class Key> class key_numbers {
  public:
    key_numbers() { resize(10); }

    std::uint32_t number_of(const Key& key, std::uint64_t hash) {
        const auto high = static_cast<std::uint32_t>(hash >> 32);
        for (std::size_t s = hash_slot(high, bits_);; s = (s + 1) & mask_) {
            const std::uint32_t n = slots_[s].number;
            if (n == 0) {
                keys.push_back(key);
                slots_[s] = {high, static_cast<std::uint32_t>(keys.size())};
                if (2 * keys.size() > mask_) resize(bits_ + 1);
                return static_cast<std::uint32_t>(keys.size() - 1);
            }
            if (slots_[s].hash == high && std::memcmp(&keys[n - 1], &key, sizeof(Key)) == 0)
                return n - 1;
        }
    }

    std::vector<Key> keys;

  private:
    // The high half of each key's hash, whose top bits pick its slot, is kept beside its
    // number: the table is rebuilt without hashing again, and most mismatches are told apart
    // without reading the key.
    struct slot {
        std::uint32_t hash = 0;
        std::uint32_t number = 0; // 0: empty, else the key's number + 1
    };

    void resize(unsigned bits) {
        const std::size_t size = std::size_t{1} << bits;
        auto fresh = std::make_unique<slot[]>(size);
        const std::size_t mask = size - 1;
        for (std::size_t i = 0; slots_ && i <= mask_; ++i) {
            if (slots_[i].number == 0) continue;
            std::size_t s = hash_slot(slots_[i].hash, bits);
            while (fresh[s].number != 0) s = (s + 1) & mask;
            fresh[s] = slots_[i];
        }
        slots_ = std::move(fresh);
        mask_ = mask;
        bits_ = bits;
    }

    std::unique_ptr<slot[]> slots_;
    std::size_t mask_ = 0;
    unsigned bits_ = 0;
};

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
                numbers[k] = tables[g].number_of(l.items[g][k], hash_of(l.items[g][k]));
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
float plain(float x) { return x + 0.0f; }
double plain(double x) { return x + 0.0; }

// Scene meshes have their values on a few grids: positions on the half unit within the
// map's box, texture coordinates on 1/4096 of the atlas (pixel centres and edges), and a
// handful of normals. Then a corner is found among the vertices at its position, through a
// table indexed by the position itself: the mesh comes cell by cell, so the part of that
// table in use moves slowly through it and stays in the cache, as do the few vertices at
// each position. Meshes off these grids go through the hash groups.
struct mesh_grid {
    int x0 = 0, y0 = 0, z0 = 0, nx = 0, ny = 0, nz = 0; // doubled positions: first, count
    std::vector<std::array<double, 3>> normals;          // distinct, -0 as 0
    std::vector<std::uint8_t> normal_of;                 // per triangle

    std::size_t position_index(const std::array<double, 3>& p) const {
        const int x = int(p[0] * 2) - x0, y = int(p[1] * 2) - y0, z = int(p[2] * 2) - z0;
        return (std::size_t(z) * std::size_t(nx) + std::size_t(x)) * std::size_t(ny) + std::size_t(y);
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
    const std::array<double, 3> n = {plain(t.normal[0]), plain(t.normal[1]), plain(t.normal[2])};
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
    const double hi[3] = {double(g.x0 + g.nx - 1), double(g.y0 + g.ny - 1), double(g.z0 + g.nz - 1)};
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

// A shape's corners shared within one cell, in the order index_corners meets them: the
// distinct corners of the cell at the origin with tile (0, 0), as float32, and each corner's
// number among them. Equal template corners stay equal after a cell's offsets are added, and
// different ones stay different: the sums are exact.
struct shape_corners {
    std::vector<gltf_vertex> vertices;
    std::vector<std::uint8_t> numbers;
};

const std::array<shape_corners, shape_count>& shape_corner_table() {
    static const auto table = [] {
        std::array<shape_corners, shape_count> t{};
        for (int shape = 0; shape < shape_count; ++shape) {
            const auto triangles = shape_template(shape);
            std::vector<std::array<double, 8>> seen;
            shape_corners& s = t[std::size_t(shape)];
            for (std::size_t k = 0; k < triangles.size() * 3; ++k) {
                const mesh_triangle& tri = triangles[k / 3];
                const auto& p = tri.vertices[k % 3];
                const auto& st = tri.tex_coords[k % 3];
                const std::array<double, 8> key = {plain(p[0]), plain(p[1]), plain(p[2]),
                                                   plain(tri.normal[0]), plain(tri.normal[1]),
                                                   plain(tri.normal[2]), plain(st[0]), plain(st[1])};
                const auto n = std::size_t(std::find(seen.begin(), seen.end(), key) - seen.begin());
                if (n == seen.size()) {
                    seen.push_back(key);
                    s.vertices.push_back(gltf_vertex{
                        {plain(float(p[0])), plain(float(p[1])), plain(float(p[2]))},
                        {plain(float(tri.normal[0])), plain(float(tri.normal[1])),
                         plain(float(tri.normal[2]))},
                        {plain(float(st[0])), plain(float(st[1]))}});
                }
                s.numbers.push_back(static_cast<std::uint8_t>(n));
            }
        }
        return t;
    }();
    return table;
}

// Each shape's template positions' bounds and largest t. A float conversion keeps the
// order of the exact sums it is applied to, so the bounds of a cell's floats are the floats
// of its template's bounds plus the cell's offsets.
struct shape_bounds {
    std::array<double, 3> lo{}, hi{};
    double t_max = 0;
};

const std::array<shape_bounds, shape_count>& shape_bounds_table() {
    static const auto table = [] {
        std::array<shape_bounds, shape_count> t{};
        for (int shape = 0; shape < shape_count; ++shape) {
            shape_bounds& b = t[std::size_t(shape)];
            b.lo.fill(std::numeric_limits<double>::infinity());
            b.hi.fill(-std::numeric_limits<double>::infinity());
            for (const mesh_triangle& tri : shape_template(shape))
                for (std::size_t c = 0; c < 3; ++c) {
                    for (std::size_t i = 0; i < 3; ++i) {
                        b.lo[i] = std::min(b.lo[i], tri.vertices[c][i]);
                        b.hi[i] = std::max(b.hi[i], tri.vertices[c][i]);
                    }
                    b.t_max = std::max(b.t_max, tri.tex_coords[c][1]);
                }
        }
        return t;
    }();
    return table;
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

mesh_bounds cell_corner_bounds(const map_data& map) {
    const auto& table = shape_bounds_table();
    std::array<double, 3> lo, hi;
    lo.fill(std::numeric_limits<double>::infinity());
    hi.fill(-std::numeric_limits<double>::infinity());
    double t_max = 0;
    for_each_drawn_cell(map, [&](int shape, const cell_offset& o) {
        if (shape_template(shape).empty()) return;
        const shape_bounds& b = table[std::size_t(shape)];
        for (std::size_t i = 0; i < 3; ++i) {
            lo[i] = std::min(lo[i], b.lo[i] + o.at[i]);
            hi[i] = std::max(hi[i], b.hi[i] + o.at[i]);
        }
        t_max = std::max(t_max, b.t_max + o.st[1]);
    });
    mesh_bounds out;
    for (std::size_t i = 0; i < 3; ++i) {
        out.lo[i] = plain(float(lo[i]));
        out.hi[i] = plain(float(hi[i]));
    }
    out.t_max = plain(float(t_max));
    return out;
}

shared_values<gltf_vertex> index_cell_corners(const map_data& map) {
    const auto& table = shape_corner_table();
    std::size_t vertex_count = 0, corner_count = 0;
    for_each_drawn_cell(map, [&](int shape, const cell_offset&) {
        vertex_count += table[std::size_t(shape)].vertices.size();
        corner_count += table[std::size_t(shape)].numbers.size();
    });
    shared_values<gltf_vertex> out;
    out.groups.resize(1);
    auto& vertices = out.groups[0];
    vertices.reserve(vertex_count);
    out.numbers.reserve(corner_count);
    for_each_drawn_cell(map, [&](int shape, const cell_offset& o) {
        const shape_corners& corners = table[std::size_t(shape)];
        const auto base = static_cast<std::uint32_t>(vertices.size());
        // A cell's vertex is its template vertex plus the cell's offsets, added as float32:
        // every term and every sum is a small multiple of 1/4096 (positions of 1/2), exact in
        // float32, so this is the float32 of the mesh's double sums. The normal gains +0,
        // which is what turns a -0 into 0.
        const std::array<float, 8> offset = {float(o.at[0]), float(o.at[1]), float(o.at[2]),
                                             0.0f, 0.0f, 0.0f, float(o.st[0]), float(o.st[1])};
        for (const gltf_vertex& t : corners.vertices) {
            std::array<float, 8> v;
            std::memcpy(v.data(), &t, sizeof t);
            for (std::size_t i = 0; i < 8; ++i) v[i] += offset[i];
            gltf_vertex& out_vertex = vertices.emplace_back();
            std::memcpy(&out_vertex, v.data(), sizeof out_vertex);
        }
        for (const std::uint8_t n : corners.numbers) out.numbers.push_back(base + n);
    });
    return out;
}

shared_values<gltf_vertex> index_corners(std::span<const mesh_triangle> triangles,
                                         double v_scale) {
    const auto corner = [&](std::size_t i) {
        const mesh_triangle& t = triangles[i / 3];
        const auto& p = t.vertices[i % 3];
        const auto& st = t.tex_coords[i % 3];
        return gltf_vertex{
            {plain(float(p[0])), plain(float(p[1])), plain(float(p[2]))},
            {plain(float(t.normal[0])), plain(float(t.normal[1])), plain(float(t.normal[2]))},
            {plain(float(st[0])), plain(float(st[1] * v_scale))}};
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
        return std::array<double, 2>{plain(st[0]), plain(v_offset + st[1] * v_scale)};
    };
    mesh_grid g;
    if (find_grid(triangles, g)) {
        // Positions straight through the position table; the few distinct texture
        // coordinates through one small hash table; normals as found.
        std::vector<std::uint32_t> number(std::size_t(g.nx) * std::size_t(g.ny) * std::size_t(g.nz), none);
        out.positions.groups.resize(1);
        out.positions.numbers.resize(triangles.size() * 3);
        key_numbers<std::array<double, 2>> uvs;
        out.tex_coords.numbers.resize(triangles.size() * 3);
        for (std::size_t i = 0; i < triangles.size() * 3; ++i) {
            const auto& p = triangles[i / 3].vertices[i % 3];
            std::uint32_t& n = number[g.position_index(p)];
            if (n == none) {
                n = static_cast<std::uint32_t>(out.positions.groups[0].size());
                out.positions.groups[0].push_back({plain(p[0]), plain(p[1]), plain(p[2])});
            }
            out.positions.numbers[i] = n;
            const auto uv = tex_coord(i);
            out.tex_coords.numbers[i] = uvs.number_of(uv, hash_of(uv));
        }
        out.tex_coords.groups = {std::move(uvs.keys)};
        out.normals.groups = {std::move(g.normals)};
        out.normals.numbers.assign(g.normal_of.begin(), g.normal_of.end());
        return out;
    }
    out.positions = share<std::array<double, 3>>(triangles.size() * 3, [&](std::size_t i) {
        const auto& p = triangles[i / 3].vertices[i % 3];
        return std::array<double, 3>{plain(p[0]), plain(p[1]), plain(p[2])};
    });
    out.tex_coords = share<std::array<double, 2>>(triangles.size() * 3, tex_coord);
    out.normals = share<std::array<double, 3>>(triangles.size(), [&](std::size_t i) {
        const auto& n = triangles[i].normal;
        return std::array<double, 3>{plain(n[0]), plain(n[1]), plain(n[2])};
    });
    return out;
}

} // namespace bv
