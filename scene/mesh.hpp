#pragma once
// The scene mesh: every occupied cell becomes 4, 6 or 8 triangles chosen by its block shape,
// textured with the points of the brick's sprite where the block's corners are drawn.
//
// Mesh units: cell (x, z, level) fills X x..x+1, Z z..z+1, Y level*0.5..(level+1)*0.5. A
// sprite shows its block from the +X, +Y, +Z side: +Z runs down-left, +X down-right.
#include "map/map_data.hpp"
#include "scene/atlas.hpp"
#include "scene/mesh_triangle.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace bv {

constexpr double level_height = 0.5;

/// Block shapes 1..13 are drawn; 0 and any number from here on draw nothing.
constexpr int shape_count = 14;

/// A corner of the block and the sprite pixel where it is drawn for one of its faces
/// (pixel column c, row r covers c..c+1, r..r+1, so .5 is a pixel centre).
struct block_point {
    int dx = 0;       // added to the cell's x
    bool top = false; // Y = (level + 1) * level_height, else level * level_height
    int dz = 0;       // added to the cell's z
    double px = 0;    // sprite column
    double py = 0;    // sprite row
};

/// The 20 key points. 0, 2, 8, 12: top face (back, left, right, front); 3, 11, 18, 14: the
/// z + 1 side face; 15, 19, 17, 9: the x + 1 side face; 4..7: the hidden back-bottom corner.
extern const std::array<block_point, 20> block_points;

/// Three block_points indices; their order is the emission order and fixes the normal.
using point_triple = std::array<std::uint8_t, 3>;

/// The triangles of a block shape in emission order: 6 for shapes 1..5, 8 for 6..9, 4 for
/// 10..13, none for any other shape. Three triples are wound inwards and kept so:
/// (4,3,10) of shape 6, (1,5,16) of shape 11 and (3,18,11) of shape 13.
std::span<const point_triple> shape_triangles(int shape);

/// One triangle of the cell at (x, level, z) whose brick's tile starts at pixel
/// (tile_u, tile_v): positions from block_points, texture coordinates
/// ((tile_u + px) / 2048, (tile_v + py) / 2048), and the normal (Pb - Pa) x (Pc - Pa)
/// divided by its length. a, b and c must be block_points indices (0..19); any other
/// index gives an all-zero record.
mesh_triangle make_triangle(double x, double level, double z, double tile_u, double tile_v,
                            double level_height, int a, int b, int c);

/// The triangles of a shape as make_triangle builds them for the cell at the origin whose
/// tile starts at pixel (0, 0), in emission order; none for a shape outside 1..13. Every
/// cell's triangle is its template with (x, level * level_height, z) added to each position
/// and the tile's origin / atlas_size to each texture coordinate, bit for bit the same as
/// make_triangle's: the cell coordinates are small integers and halves, so every sum is
/// exact or rounds the same way, dividing by 2048 only changes the exponent, and the
/// normals are the same at every cell.
std::span<const mesh_triangle> shape_template(int shape);

/// The offsets a cell adds to its shape's template: position and texture coordinate.
struct cell_offset {
    std::array<double, 3> at; // x, level * level_height, z
    std::array<double, 2> st; // the brick's tile origin / atlas_size
};

/// Walks the grid z outermost, then x, then level, calls draw(shape, offset) for every cell
/// the mesh draws (a brick with a tile, numbered below atlas_capacity, and a shape below
/// shape_count) and returns the number of non-empty cells, drawn or not.
template <class Draw> int for_each_drawn_cell(const map_data& map, const Draw& draw) {
    if (!map.grid) return 0;
    const auto& columns = map.grid->columns;
    int non_empty = 0;
    for (int z = 0; z < grid_width; ++z)
        for (int x = 0; x < grid_width; ++x)
            for (int level = 0; level < grid_levels; ++level) {
                const grid_cell& cell = columns[x][z][level];
                if (cell.brick == -1) continue;
                ++non_empty;
                if (cell.brick < 0 || cell.brick >= atlas_capacity || cell.shape >= shape_count)
                    continue;
                const tile_origin origin = tile_origin_of(cell.brick);
                draw(int(cell.shape),
                     cell_offset{{double(x), level * level_height, double(z)},
                                 {double(origin.u) / atlas_size, double(origin.v) / atlas_size}});
            }
    return non_empty;
}

/// The number of triangles build_mesh makes of `map`, without making them.
std::size_t mesh_triangle_count(const map_data& map);

struct scene_mesh {
    std::vector<mesh_triangle> triangles;
    int occupied_cells = 0; // every non-empty cell, drawn or not
};

/// Walks the grid z outermost, then x, then level and emits each non-empty cell's shape
/// triangles. Every cell whose brick is not -1 is counted; cells whose brick has no tile
/// (numbered atlas_capacity and up) emit nothing. The triangles equal make_triangle's bit
/// for bit.
scene_mesh build_mesh(const map_data& map);

/// The same into `mesh`, whose array keeps its memory when it is large enough: building one
/// scene after another into the same mesh spares the system handing out, and clearing, tens
/// of MiB of fresh pages each time.
void build_mesh(const map_data& map, scene_mesh& mesh);

} // namespace bv
