#include "bench/literal.hpp"

#include "archive/brick_image.hpp"
#include "archive/hqr_archive.hpp"
#include "core/unique_file.hpp"
#include "scene/atlas.hpp"
#include "scene/mesh.hpp"

#include <cmath>
#include <memory>

namespace bv::bench {
namespace {

constexpr std::int32_t id_table_size = 5000;
// Bytes from one atlas row to the next: a texel takes four, three palette components and an alpha.
constexpr std::size_t atlas_row = std::size_t{atlas_size} * 4;

// The first position of `id` in ids[0 .. count - 1], or -1.
std::int32_t find_id(const std::int32_t* ids, std::int32_t count, std::int32_t id) {
    for (std::int32_t i = 0; i < count; ++i)
        if (ids[i] == id) return i;
    return -1;
}

// Palette entries are three bytes each, so index 10 reads bytes 30 to 32. Index 0 becomes
// transparent only when keep_alpha_zero is set; its colour bytes are copied either way.
void put_texel(std::uint8_t* dst, const map_data& map, std::uint8_t p, bool keep_alpha_zero) {
    dst[0] = map.palette[3 * std::size_t{p}];
    dst[1] = map.palette[3 * std::size_t{p} + 1];
    dst[2] = map.palette[3 * std::size_t{p} + 2];
    dst[3] = (keep_alpha_zero && p == 0) ? 0 : 255;
}

void add_triangle(std::vector<mesh_triangle>& out, double x, double level, double z, double tile_u,
                  double tile_v, double height, int a, int b, int c) {
    mesh_triangle t;
    const int abc[3] = {a, b, c};
    for (std::size_t i = 0; i < 3; ++i) {
        const block_point& p = block_points[static_cast<std::size_t>(abc[i])];
        const double bottom = level * height;
        t.vertices[i] = {x + p.dx, p.top ? bottom + height : bottom, z + p.dz};
        t.tex_coords[i] = {(tile_u + p.px) / atlas_size, (tile_v + p.py) / atlas_size};
    }
    const auto& pa = t.vertices[0];
    const auto& pb = t.vertices[1];
    const auto& pc = t.vertices[2];
    const double u[3] = {pb[0] - pa[0], pb[1] - pa[1], pb[2] - pa[2]};
    const double v[3] = {pc[0] - pa[0], pc[1] - pa[1], pc[2] - pa[2]};
    const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                         u[0] * v[1] - u[1] * v[0]};
    const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    t.normal = {n[0] / length, n[1] / length, n[2] / length};
    out.push_back(t);
}

} // namespace

std::vector<std::int32_t> number_bricks_linear(map_grid& grid) {
    std::vector<std::int32_t> ids(id_table_size);
    std::int32_t count = 0;
    // The nesting x, z, y decides which id is met first and so which number it gets. Another order
    // could give the same bricks other numbers, and the comparison with number_bricks would fail.
    for (int x = 0; x < grid_width; ++x)
        for (int z = 0; z < grid_width; ++z)
            for (int y = 0; y < grid_levels; ++y) {
                const std::int32_t id = grid.columns[x][z][y].brick;
                // A brick of -1 marks an empty cell. Once the table is full the remaining cells
                // are passed over, so count cannot run past the end of ids.
                if (id == -1 || count == id_table_size) continue;
                if (find_id(ids.data(), count, id) == -1) ids[std::size_t(count++)] = id;
            }
    // Replaces each id by its position in the table. Cells holding 40, 7, 40, 9 in visiting order
    // give the table 40, 7, 9 and become 0, 1, 0, 2; empty cells stay -1.
    for (int x = 0; x < grid_width; ++x)
        for (int z = 0; z < grid_width; ++z)
            for (int y = 0; y < grid_levels; ++y) {
                grid_cell& cell = grid.columns[x][z][y];
                if (cell.brick == -1) continue;
                const std::int32_t n = find_id(ids.data(), count, cell.brick);
                if (n != -1) cell.brick = n;
            }
    // Drops the unused tail, so a grid without bricks returns an empty list.
    ids.resize(std::size_t(count));
    return ids;
}

result<map_data> load_map_literal(int scene, game_id game, const std::filesystem::path& root) {
    auto bricks = hqr_archive::open(archive_path(game, archive_role::bricks, root));
    if (!bricks) return bricks.error();
    auto grids = hqr_archive::open(archive_path(game, archive_role::grids, root));
    if (!grids) return grids.error();
    auto palette = hqr_archive::open(archive_path(game, archive_role::palette, root));
    if (!palette) return palette.error();
    auto layouts = hqr_archive::open(archive_path(game, archive_role::layouts, root));
    if (!layouts) return layouts.error();

    map_data m;
    auto colours = hqr_entry::read(*palette, 0);
    if (!colours) return colours.error();
    // Only an entry that is too short is refused; bytes past palette_bytes are ignored.
    if (colours->data.size() < palette_bytes)
        return make_error(errc::truncated, 0, "palette entry is short");
    for (std::size_t i = 0; i < palette_bytes; ++i) m.palette[i] = colours->data[i];

    m.grid = std::make_unique<map_grid>();
    if (auto r = decode_grid(*m.grid, *grids, *layouts, scene, game); !r) return r.error();
    // Must follow decode_grid and precede the brick loop: it rewrites the cells in place and
    // returns the ids still to be decoded.
    m.brick_ids = number_bricks_linear(*m.grid);
    m.brick_count = static_cast<std::int32_t>(m.brick_ids.size());
    m.bricks.reserve(m.brick_ids.size());
    // Images are appended in the order of brick_ids, so a cell whose number is n finds its image
    // in m.bricks[n]. One brick that cannot be decoded fails the whole load.
    for (const std::int32_t id : m.brick_ids) {
        auto image = decode_brick(*bricks, brick_entry(game, id));
        if (!image) return image.error();
        m.bricks.push_back(*image);
    }
    return m;
}

// Works in two passes: the grid is searched for neighbours whose images overlap a brick, then each
// tile is painted with its overlays on top. Cell values index brick_ids, bricks and the overlay
// vectors directly, so the grid must already be numbered.
std::vector<std::uint8_t> build_atlas_literal(const map_data& map) {
    std::vector<std::uint8_t> atlas(atlas_bytes);
    const std::size_t count = map.bricks.size();
    // Overlays belong to a brick and not to a cell, as a brick has one tile however often it is
    // placed. If several cells of one brick assign an overlay, the last one visited wins, which
    // makes the loop order below part of the result.
    std::vector<tile_overlay> main_overlay(count), extra_overlay(count);
    const auto& columns = map.grid->columns;

    for (int z = 0; z < grid_width; ++z)
        for (int x = 0; x < grid_width; ++x)
            for (int y = 0; y < grid_levels; ++y) {
                const grid_cell& c = columns[x][z][y];
                // The comparison with 126 needs the archive id, because the number in the cell
                // depends on what else the scene contains.
                if (c.brick == -1 || map.brick_ids[std::size_t(c.brick)] == 126) continue;
                const auto b = std::size_t(c.brick);
                // A neighbour counts if it is inside the grid, not empty, of a shape other than 1
                // and of the same layout as this cell. The bounds are tested first because the
                // lookup would otherwise leave the array.
                auto qualifies = [&](int nx, int nz) {
                    if (nx > 63 || nz > 63) return false;
                    const grid_cell& n = columns[nx][nz][y];
                    return n.shape != 1 && n.brick != -1 && n.layout_index == c.layout_index;
                };
                const int s = c.shape;
                // The shapes tested here and in the next condition do not overlap, so one cell
                // sets its main overlay at most once, from the neighbour at x + 1 or the one at z
                // + 1.
                if ((s == 3 || s == 4 || s == 9 || s == 12) && qualifies(x + 1, z))
                    main_overlay[b] = {columns[x + 1][z][y].brick, 1, 0};
                if ((s == 2 || s == 5 || s == 7 || s == 10 || s == 13) && qualifies(x, z + 1))
                    main_overlay[b] = {columns[x][z + 1][y].brick, 0, 1};
                // Shapes 7 and 10 can have a neighbour on both sides. The one at z + 1 already has
                // the main slot, so the one at x + 1 goes into the extra slot.
                if ((s == 7 || s == 10) && qualifies(x + 1, z))
                    extra_overlay[b] = {columns[x + 1][z][y].brick, 1, 0};
            }

    for (std::size_t n = 0; n < count && n < std::size_t{atlas_capacity}; ++n) {
        // The column is the remainder and the row the quotient of n by tiles_per_row.
        // build_mesh_literal places its texture coordinates by the same rule, so both must change
        // together.
        const int u0 = int(n % tiles_per_row) * tile_width;
        const int v0 = int(n / tiles_per_row) * tile_height;
        auto pixel = [&](int r, int c) {
            return atlas.data() + std::size_t(v0 + r) * atlas_row + std::size_t(u0 + c) * 4;
        };
        for (int r = 0; r < tile_height; ++r)
            for (int c = 0; c < tile_width; ++c)
                put_texel(pixel(r, c), map, map.bricks[n].at(r, c), true);
        // The extra overlay is painted second and covers the main one where both have a visible
        // pixel.
        for (const tile_overlay& o : {main_overlay[n], extra_overlay[n]}) {
            if (o.brick == -1) continue;
            const brick_image& source = map.bricks[std::size_t(o.brick)];
            for (int r = 0; r < tile_height; ++r)
                for (int c = 0; c < tile_width; ++c) {
                    // Finds the neighbour's pixel that falls on (r, c). An x neighbour (dx = 1)
                    // appears 24 pixels to the right and 12 down, so tile pixel (12, 24) shows its
                    // pixel (0, 0). A z neighbour appears 24 to the left and 12 down, so tile
                    // pixel (12, 0) shows its pixel (0, 24).
                    const int sr = r - 12 * (o.dx + o.dz);
                    const int sc = c + 24 * (o.dz - o.dx);
                    if (sr < 0 || sr >= tile_height || sc < 0 || sc >= tile_width) continue;
                    const std::uint8_t p = source.at(sr, sc);
                    // Index 0 is skipped so that the empty parts of the neighbour's image leave
                    // the tile's own pixels standing.
                    if (p != 0) put_texel(pixel(r, c), map, p, false);
                }
        }
    }
    // Has to come after the tiles, since tile 0 covers this texel too and would paint over it.
    atlas[0] = atlas[1] = atlas[2] = 0;
    atlas[3] = 255;
    return atlas;
}

std::vector<mesh_triangle> build_mesh_literal(const map_data& map) {
    const auto& columns = map.grid->columns;
    // Bricks past the atlas have no tile and are left out, as the scene does.
    auto drawn = [](const grid_cell& cell) {
        return cell.brick != -1 && cell.brick < atlas_capacity;
    };
    // Tens of MiB of records: count them first, so that the vector is allocated once
    // instead of growing and copying itself along the way.
    std::size_t count = 0;
    for (int z = 0; z < grid_width; ++z)
        for (int x = 0; x < grid_width; ++x)
            for (int level = 0; level < grid_levels; ++level)
                if (drawn(columns[x][z][level]))
                    count += shape_triangles(columns[x][z][level].shape).size();
    std::vector<mesh_triangle> triangles;
    triangles.reserve(count);
    // Triangles are stored by z, x, level and then in the shape's own order. The byte comparison
    // with build_mesh depends on this sequence.
    for (int z = 0; z < grid_width; ++z)
        for (int x = 0; x < grid_width; ++x)
            for (int level = 0; level < grid_levels; ++level) {
                const grid_cell& cell = columns[x][z][level];
                if (!drawn(cell)) continue;
                const double tile_u = (cell.brick % tiles_per_row) * 48;
                // The division is done in integers, so the row is a whole number: brick
                // tiles_per_row + 1 starts at u = 48, v = 38.
                const double tile_v = (cell.brick / tiles_per_row) * 38;
                for (const point_triple& abc : shape_triangles(cell.shape))
                    add_triangle(triangles, x, level, z, tile_u, tile_v, 0.5, abc[0], abc[1],
                                 abc[2]);
            }
    return triangles;
}

result<literal_scene> build_scene_literal(int scene, game_id game,
                                          const std::filesystem::path& root) {
    auto map = load_map_literal(scene, game, root);
    if (!map) return map.error();
    literal_scene s;
    s.map = std::move(*map);
    s.atlas = build_atlas_literal(s.map);
    s.triangles = build_mesh_literal(s.map);
    return s;
}

std::string obj_text_snprintf(std::string_view mtl_name, std::span<const mesh_triangle> triangles) {
    std::string text;
    // A double printed with %f takes at most 317 characters (sign, 309 digits, point, six
    // decimals), so a line of three numbers needs fewer than 1000.
    char line[1100];
    auto add = [&](int n) { text.append(line, std::size_t(n)); };
    add(std::snprintf(line, sizeof line, "o lba_map_mesh\n"));
    add(std::snprintf(line, sizeof line, "mtllib %.*s\n", int(mtl_name.size()), mtl_name.data()));
    add(std::snprintf(line, sizeof line, "g default\n"));
    for (const auto& t : triangles)
        for (const auto& v : t.vertices)
            add(std::snprintf(line, sizeof line, "v %f %f %f\n", v[0], v[1], v[2]));
    for (const auto& t : triangles)
        for (const auto& st : t.tex_coords)
            add(std::snprintf(line, sizeof line, "vt %f %f\n", st[0], st[1]));
    // The normal is repeated for each corner, which keeps positions, texture coordinates and
    // normals in step under one running index.
    for (const auto& t : triangles)
        for (int i = 0; i < 3; ++i)
            add(std::snprintf(line, sizeof line, "vn %f %f %f\n", t.normal[0], t.normal[1],
                              t.normal[2]));
    add(std::snprintf(line, sizeof line, "usemtl lba_map_texture\n"));
    add(std::snprintf(line, sizeof line, "s 1\n"));
    for (std::size_t k = 0; k < triangles.size(); ++k) {
        // OBJ counts from 1 and no corner is shared between triangles: triangle 0 uses 1, 2, 3 and
        // triangle 5 uses 16, 17, 18.
        const int a = int(3 * k + 1);
        add(std::snprintf(line, sizeof line, "f %d/%d/%d %d/%d/%d %d/%d/%d\n", a, a, a, a + 1,
                          a + 1, a + 1, a + 2, a + 2, a + 2));
    }
    return text;
}

// No newline follows the texture name, here or in write_obj_mtl_fprintf.
std::string mtl_text_snprintf(std::string_view tga_name) {
    char text[1200];
    const int n = std::snprintf(text, sizeof text,
                                "newmtl lba_map_texture\nKa 0 0 0\nKd 1 1 1\nKs 0 0 0\nNi 1\n"
                                "Ns 400\nTf 1 1 1\nd 1\nmap_Kd %.*s",
                                int(tga_name.size()), tga_name.data());
    return std::string(text, std::size_t(n));
}

bool write_obj_mtl_fprintf(const std::filesystem::path& obj_path,
                           const std::filesystem::path& mtl_path, std::string_view mtl_name,
                           std::string_view tga_name, std::span<const mesh_triangle> triangles) {
    {
        unique_file f(std::fopen(obj_path.c_str(), "wb"));
        if (!f) return false;
        std::FILE* out = f.get();
        std::fprintf(out, "o lba_map_mesh\n");
        std::fprintf(out, "mtllib %.*s\n", int(mtl_name.size()), mtl_name.data());
        std::fprintf(out, "g default\n");
        for (const auto& t : triangles)
            for (const auto& v : t.vertices) std::fprintf(out, "v %f %f %f\n", v[0], v[1], v[2]);
        for (const auto& t : triangles)
            for (const auto& st : t.tex_coords) std::fprintf(out, "vt %f %f\n", st[0], st[1]);
        for (const auto& t : triangles)
            for (int i = 0; i < 3; ++i)
                std::fprintf(out, "vn %f %f %f\n", t.normal[0], t.normal[1], t.normal[2]);
        std::fprintf(out, "usemtl lba_map_texture\n");
        std::fprintf(out, "s 1\n");
        for (std::size_t k = 0; k < triangles.size(); ++k) {
            const int a = int(3 * k + 1);
            std::fprintf(out, "f %d/%d/%d %d/%d/%d %d/%d/%d\n", a, a, a, a + 1, a + 1, a + 1, a + 2,
                         a + 2, a + 2);
        }
        if (std::ferror(out) || std::fclose(f.release()) != 0) return false;
    }
    unique_file f(std::fopen(mtl_path.c_str(), "wb"));
    if (!f) return false;
    std::fprintf(f.get(),
                 "newmtl lba_map_texture\nKa 0 0 0\nKd 1 1 1\nKs 0 0 0\nNi 1\nNs 400\nTf 1 1 1\n"
                 "d 1\nmap_Kd %.*s",
                 int(tga_name.size()), tga_name.data());
    return !std::ferror(f.get()) && std::fclose(f.release()) == 0;
}

} // namespace bv::bench
