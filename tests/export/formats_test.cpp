// The indexed exports on hand-built meshes and atlases: the PNG atlas, the shared vertices,
// the glTF binary and the indexed OBJ, each read back by an independent reader and held
// against the mesh records they came from.
#include "export/atlas_png.hpp"
#include "export/export_formats.hpp"
#include "export/export_scene.hpp"
#include "export/glb_writer.hpp"
#include "export/obj_indexed_writer.hpp"
#include "export/obj_writer.hpp"
#include "export/parallel_parts.hpp"
#include "mesh_index.hpp"
#include "scene/mesh.hpp"
#include "tests/export/obj_text.hpp"

#include "export_readers.hpp"
#include "mesh_fixtures.hpp"
#include "scratch_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

using namespace bv;
using bv::test::read_file;
using testing::HasSubstr;

// Builds atlases, triangles and grid maps in memory, runs them through the exporters and decodes
// the result, so a writer is held against its input. The atlas image comes first, then corner
// sharing, then the GLB and the indexed OBJ, and last the file sets on disk. Expected values
// follow two conversions: doubles become floats in the GLB, and texture v is rescaled when the
// image keeps fewer rows than the atlas. Random content comes from fixed seeds, so a failure
// repeats.
constexpr std::size_t atlas_bytes = std::size_t{2048} * 2048 * 4;

// An atlas with the texel rule's kinds of values: zero outside the tiles, a transparent
// texel with colour 0's RGB, opaque palette colours, and the black corner texel.
std::vector<std::uint8_t> tile_atlas(int rows_with_content, unsigned colours = 200) {
    std::vector<std::uint8_t> atlas(atlas_bytes, 0);
    std::mt19937 rng(7);
    for (int y = 0; y < rows_with_content; ++y)
        for (int x = 0; x < 2016; ++x) {
            std::uint8_t* p = atlas.data() + (std::size_t(y) * 2048 + std::size_t(x)) * 4;
            // c runs from 0 to `colours`, with 0 as the transparent texel. Past 255 the red byte
            // wraps, but blue keeps the colours apart: 1 gives (1, 7, 1) and 257 gives (1, 7, 86).
            const auto c = static_cast<unsigned>(rng() % (colours + 1));
            if (c == 0) {
                p[0] = 150, p[1] = 120, p[2] = 170, p[3] = 0;
            } else {
                p[0] = std::uint8_t(c), p[1] = std::uint8_t(c * 7), p[2] = std::uint8_t(c / 3 + 1),
                p[3] = 255;
            }
        }
    // Written after the loop, which would otherwise overwrite the corner. Zero, the transparent
    // texel and this one come on top of the opaque colours: 203 entries at most for the default
    // 200, within a palette of 256.
    atlas[0] = atlas[1] = atlas[2] = 0;
    atlas[3] = 255;
    return atlas;
}

std::string as_string(const std::vector<std::uint8_t>& b) {
    return std::string(b.begin(), b.end());
}

TEST(AtlasPng, RowsInUseArePowersOfTwoCoveringContentAndCoordinates) {
    struct row_case {
        int content_rows;
        double t_max;
        int rows;
    };
    const row_case cases[] = {
        {0, 0, 1},   // nothing at all: one row
        {1, 0, 1},   // the corner texel alone
        {38, 0, 64}, // one row of tiles
        {39, 0, 64}, //
        {76, 38.0 / 2048, 128},
        {38, 100.5 / 2048, 128}, // a coordinate beyond the content (a blank tile) counts
        {38, 64.0 / 2048, 64},   // a coordinate on row 64's upper edge reaches no pixel of it
        {2014, 2014.0 / 2048, 2048},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.content_rows << " rows, t " << c.t_max);
        std::vector<std::uint8_t> atlas(atlas_bytes, 0);
        for (int y = 0; y < c.content_rows; ++y)
            atlas[std::size_t(y) * 2048 * 4 + 4 * 17 + 3] = 255;
        EXPECT_EQ(atlas_rows_in_use(atlas, c.t_max), c.rows);
        mesh_triangle t;
        for (auto& st : t.tex_coords) st = {0.5, c.t_max};
        EXPECT_EQ(atlas_rows_in_use(atlas, std::span(&t, 1)), c.rows);
    }
}

TEST(AtlasPng, DecodesToTheExactTexelsAsPaletteOrRgba) {
    struct png_case {
        unsigned colours;
        int rows;
        int colour_type; // IHDR byte
    };
    // 200 colours + transparent + corner black fit a palette; 300 do not.
    for (const png_case c : {png_case{200, 128, 3}, png_case{300, 128, 6}, png_case{200, 2048, 3},
                             png_case{200, 1, 3}})
        for (const png_effort effort : {png_effort::fast, png_effort::small}) {
            SCOPED_TRACE(testing::Message() << c.colours << " colours, " << c.rows << " rows, "
                                            << (effort == png_effort::fast ? "fast" : "small"));
            const auto atlas = tile_atlas(std::min(c.rows, 100), c.colours);
            auto png = atlas_png(atlas, c.rows, effort);
            ASSERT_TRUE(png) << png.error().message;
            const std::string file = as_string(*png);
            EXPECT_EQ(std::uint8_t(file[25]), c.colour_type);
            const auto img = test::decode_png(file);
            ASSERT_EQ(img.width, 2048);
            ASSERT_EQ(img.height, c.rows);
            EXPECT_TRUE(std::equal(img.pixels.begin(), img.pixels.end(), atlas.begin()))
                << "the image's first row is the atlas's first row, texel for texel";
            auto again = atlas_png(atlas, c.rows, effort);
            ASSERT_TRUE(again);
            EXPECT_TRUE(*again == *png) << "same atlas, same bytes";
        }
}

// Each 64-row stripe brings colours of its own: the palette grows stripe by stripe, and with
// step 9 the stripes together hold more than 256 colours though each holds 30.
std::vector<std::uint8_t> stripe_colour_atlas(unsigned step) {
    std::vector<std::uint8_t> atlas(atlas_bytes, 0);
    for (std::size_t y = 0; y < 2048; ++y)
        for (std::size_t x = 0; x < 2048; ++x) {
            // With 32 stripes, c reaches 31 * step + 29. Step 7 gives 0 to 246, 247 colours that
            // fit a palette; step 9 gives 0 to 308, 309 colours that do not. Both steps are below
            // 30, so neighbouring stripes overlap and no value between is skipped.
            const auto c = static_cast<std::uint32_t>(y / 64 * step + (x + y) % 30);
            std::uint8_t* p = atlas.data() + (y * 2048 + x) * 4;
            p[0] = std::uint8_t(c), p[1] = std::uint8_t(c >> 8), p[2] = 9, p[3] = 255;
        }
    return atlas;
}

TEST(AtlasPng, SameBytesOnOneThreadAsOnMany) {
    const unsigned limit = export_thread_limit().load();
    for (const unsigned step : {7u, 9u})
        for (const png_effort effort : {png_effort::fast, png_effort::small}) {
            SCOPED_TRACE(testing::Message()
                         << "step " << step << (effort == png_effort::fast ? ", fast" : ", small"));
            const auto atlas = stripe_colour_atlas(step);
            export_thread_limit() = 0;
            auto many = atlas_png(atlas, 2048, effort);
            export_thread_limit() = 1;
            auto one = atlas_png(atlas, 2048, effort);
            export_thread_limit() = limit;
            ASSERT_TRUE(many && one);
            EXPECT_TRUE(*one == *many);
            EXPECT_EQ(std::uint8_t(as_string(*one)[25]), step == 7 ? 3 : 6) << "palette or RGBA";
            const auto img = test::decode_png(as_string(*one));
            EXPECT_TRUE(std::equal(img.pixels.begin(), img.pixels.end(), atlas.begin()));
        }
}

TEST(AtlasPng, AtlasSmallerThanTheRowsIsAnError) {
    const std::vector<std::uint8_t> small(2048 * 4 * 10);
    auto png = atlas_png(small, 64);
    ASSERT_FALSE(png);
    EXPECT_THAT(png.error().message, HasSubstr("fewer than 64 rows"));
}

// Corners are numbered in triangle order, three to a triangle. Corner 5 equals corner 0 and corner
// 3 equals corner 2, so six corners leave four values, provided that b's -0 normal components
// count as equal to a's 0.
TEST(MeshIndex, CornersAreSharedByValueWithNegativeZeroAsZero) {
    // Two triangles on one square, sharing an edge; the second's normal has -0 components.
    mesh_triangle a, b;
    a.vertices = {{{0, 0, 0}, {1, 0, 0}, {1, 0, 1}}};
    b.vertices = {{{1, 0, 1}, {0, 0, 1}, {0, 0, 0}}};
    a.tex_coords = {{{0, 0}, {0.5, 0}, {0.5, 0.5}}};
    b.tex_coords = {{{0.5, 0.5}, {0, 0.5}, {0, 0}}};
    a.normal = {0, 1, 0};
    b.normal = {-0.0, 1, -0.0};
    const std::vector<mesh_triangle> tris = {a, b};
    const auto shared = index_corners(tris, 1.0);
    const auto values = shared.values();
    EXPECT_EQ(values.size(), 4u);
    ASSERT_EQ(shared.numbers.size(), 6u);
    EXPECT_EQ(shared.numbers[0], shared.numbers[5]);
    EXPECT_EQ(shared.numbers[2], shared.numbers[3]);
    // signbit is needed because -0 == 0 holds, so a plain comparison would pass either way.
    for (const auto& v : values) EXPECT_FALSE(std::signbit(v.normal[0])) << "-0 is written as 0";

    // a different normal or texture coordinate keeps corners apart
    b.normal = {0, -1, 0};
    const std::vector<mesh_triangle> flipped = {a, b};
    EXPECT_EQ(index_corners(flipped, 1.0).size(), 6u);
}

TEST(MeshIndex, EveryCornerGetsBackItsOwnValues) {
    // Scene-like values take the position table; a value off those grids, or more normals
    // than it keeps, takes the hash groups. Both must share exactly the equal values.
    const auto on_grid = test::grid_mesh(20000, 3);
    auto off_uv = on_grid;
    off_uv[7].tex_coords[1] = {0.1, 0.3};
    auto off_position = on_grid;
    off_position[9].vertices[2][1] = 0.3;
    auto many_normals = on_grid;
    for (std::size_t k = 0; k < 100; ++k) {
        const double angle = static_cast<double>(k) * 0.1;
        many_normals[k].normal = {std::sin(angle), std::cos(angle), 0};
    }
    const std::pair<const char*, const std::vector<mesh_triangle>*> meshes[] = {
        {"on the grids", &on_grid},
        {"a texture coordinate off", &off_uv},
        {"a position off", &off_position},
        {"100 normals", &many_normals}};
    for (const auto& [what, mesh] : meshes) {
        SCOPED_TRACE(what);
        const auto& tris = *mesh;
        const auto shared = index_corners(tris, 0.5);
        const auto values = shared.values();
        for (std::size_t i = 0; i < shared.numbers.size(); ++i) {
            const auto& t = tris[i / 3];
            const gltf_vertex& v = values.at(shared.numbers[i]);
            ASSERT_EQ(v.position[0], float(t.vertices[i % 3][0]));
            ASSERT_EQ(v.position[1], float(t.vertices[i % 3][1]));
            ASSERT_EQ(v.uv[0], float(t.tex_coords[i % 3][0]));
            ASSERT_EQ(v.uv[1], float(t.tex_coords[i % 3][1] * 0.5));
            ASSERT_EQ(v.normal[0], float(t.normal[0]) + 0.0f);
            ASSERT_EQ(v.normal[1], float(t.normal[1]));
        }
        std::vector<gltf_vertex> sorted = values;
        std::sort(sorted.begin(), sorted.end(), [](const gltf_vertex& x, const gltf_vertex& y) {
            return std::memcmp(&x, &y, sizeof x) < 0;
        });
        EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end())
            << "no value is kept twice";

        const auto attrs = index_attributes(tris, 1.0, -1.0);
        const auto positions = attrs.positions.values();
        const auto uvs = attrs.tex_coords.values();
        const auto normals = attrs.normals.values();
        for (std::size_t i = 0; i < tris.size() * 3; ++i) {
            const auto& t = tris[i / 3];
            ASSERT_EQ(positions.at(attrs.positions.numbers[i]), t.vertices[i % 3]);
            ASSERT_EQ(uvs.at(attrs.tex_coords.numbers[i])[1], 1.0 - t.tex_coords[i % 3][1]);
            ASSERT_EQ(normals.at(attrs.normals.numbers[i / 3])[0], t.normal[0] + 0.0);
        }
        auto sorted_positions = positions;
        std::sort(sorted_positions.begin(), sorted_positions.end());
        EXPECT_EQ(std::adjacent_find(sorted_positions.begin(), sorted_positions.end()),
                  sorted_positions.end());
    }
}

// A grid that crowds together what could make two cells' corners meet: every shape (and
// shapes past the drawn ones) side by side in X, Z and level; one brick repeated in
// neighbouring cells; bricks whose tiles touch in the atlas (0 and 1 side by side, 0 and 42
// one above the other); the last tile; a brick past the atlas, which draws nothing.
map_data crowded_map() {
    map_data map;
    map.grid = std::make_unique<map_grid>();
    // The arguments come as x, level, z, but the grid is indexed x, z, level. Swapping them at a
    // call still compiles and fills another cell.
    const auto put = [&](int x, int level, int z, std::int32_t brick, int shape) {
        map.grid->columns[std::size_t(x)][std::size_t(z)][std::size_t(level)] =
            grid_cell{brick, std::uint8_t(shape), 0, 0};
    };
    for (int shape = 0; shape < 16; ++shape)
        for (int level = 0; level < 3; ++level) {
            put(shape, level, 0, 7, shape);
            put(shape, level, 1, 7, (shape + 5) % 14);
        }
    const std::int32_t touching[] = {0, 1, 42, 43};
    // The tile index moves on by one along X, Z and level, so adjacent cells get different tiles.
    // At x 2, z 3, level 1 the brick is touching[6 % 4] = 42 and the shape is 1 + 10 % 13 = 11.
    for (int x = 0; x < 6; ++x)
        for (int z = 3; z < 9; ++z)
            for (int level = 0; level < 4; ++level)
                put(x, level, z, touching[(x + z + level) % 4], 1 + (x * 3 + z + level) % 13);
    // The last tile and the first index past it sit side by side, so both sides of the atlas limit
    // are covered.
    put(20, 24, 63, atlas_capacity - 1, 1);
    put(21, 24, 63, atlas_capacity, 1);
    put(63, 0, 63, 5, 200);
    return map;
}

TEST(MeshIndex, CornersFromTheGridAreThoseOfTheMeshRecords) {
    map_data empty;
    empty.grid = std::make_unique<map_grid>();
    const map_data crowded = crowded_map();
    const std::pair<const char*, const map_data*> maps[] = {{"an empty grid", &empty},
                                                            {"a crowded grid", &crowded}};
    for (const auto& [what, map] : maps) {
        SCOPED_TRACE(what);
        const scene_mesh mesh = build_mesh(*map);
        EXPECT_EQ(mesh_triangle_count(*map), mesh.triangles.size());
        const auto from_records = index_corners(mesh.triangles, 1.0);
        const indexed_mesh from_grid = build_indexed_mesh(*map);
        std::vector<gltf_vertex> grid_values;
        for (const auto& v : from_grid.vertices) {
            const auto& n = from_grid.normals.at(v.normal);
            grid_values.push_back(
                {v.position, {float(n[0]), float(n[1]), float(n[2])}, v.tex_coord});
        }
        ASSERT_EQ(grid_values, from_records.values());
        EXPECT_EQ(from_grid.indices, from_records.numbers);
        // the plain way gives the same numbers of the normals too
        const indexed_mesh plain = indexed_mesh_of(mesh.triangles);
        EXPECT_EQ(from_grid.vertices, plain.vertices);
        EXPECT_EQ(from_grid.normals, plain.normals);
        EXPECT_EQ(from_grid.indices, plain.indices);
        const mesh_bounds b = bounds_of(from_records);
        const indexed_mesh_bounds from_cells = indexed_mesh_bounds_of(*map);
        EXPECT_EQ(from_cells, indexed_mesh_bounds_of(from_grid));
        EXPECT_EQ(from_cells.lo, b.lo);
        EXPECT_EQ(from_cells.hi, b.hi);
        EXPECT_EQ(from_cells.t_max, b.t_max);
    }
    // The crowded grid draws something, and shares corners within its cells.
    const indexed_mesh shared = build_indexed_mesh(crowded);
    EXPECT_GT(shared.indices.size(), 3000u);
    EXPECT_LT(shared.vertices.size(), shared.indices.size());
}

// The GLB of a mesh, read back: the triangles it gives are the mesh's triangles.
void expect_same_triangles(const std::vector<test::read_triangle>& got,
                           const std::vector<mesh_triangle>& mesh, double v_scale) {
    // An ASSERT here ends this helper, not the test that called it, so the caller goes on after a
    // failure. The sizes come first because the loop indexes both lists by the mesh's length.
    ASSERT_EQ(got.size(), mesh.size());
    for (std::size_t k = 0; k < mesh.size(); ++k)
        for (std::size_t c = 0; c < 3; ++c) {
            for (std::size_t i = 0; i < 3; ++i) {
                ASSERT_EQ(got[k].position[c][i], float(mesh[k].vertices[c][i])) << k;
                ASSERT_EQ(got[k].normal[c][i], float(mesh[k].normal[i]) + 0.0f) << k;
            }
            ASSERT_EQ(got[k].uv[c][0], float(mesh[k].tex_coords[c][0])) << k;
            // v is scaled in double and rounded to float once. With 128 rows kept the scale is 16,
            // so v 0.02490234375, row 51 of the atlas, becomes 51 / 128 = 0.3984375.
            ASSERT_EQ(got[k].uv[c][1], float(mesh[k].tex_coords[c][1] * v_scale)) << k;
        }
}

TEST(Glb, ReadsBackAsTheMeshWithItsMaterialAndImage) {
    auto mesh = test::grid_mesh(25000, 5);
    mesh.push_back(test::worked_example_triangle());
    mesh.push_back(test::slope_triangle());
    const auto atlas = tile_atlas(2014);
    auto file = glb_file("Old harbour", mesh, atlas);
    ASSERT_TRUE(file) << file.error().message;
    const auto g = test::split_glb(as_string(*file));
    ASSERT_EQ(g.error, "");
    const auto& j = g.json;
    EXPECT_EQ(j["asset"]["version"], "2.0");
    EXPECT_EQ(j["nodes"][0]["name"], "Old harbour");
    EXPECT_EQ(j["nodes"][0]["mesh"], 0);
    ASSERT_EQ(j["meshes"].size(), 1u);
    ASSERT_EQ(j["meshes"][0]["primitives"].size(), 1u);
    const auto& m = j["materials"][0];
    EXPECT_EQ(m["alphaMode"], "MASK");
    EXPECT_EQ(m["pbrMetallicRoughness"]["metallicFactor"], 0);
    EXPECT_EQ(m["pbrMetallicRoughness"]["roughnessFactor"], 1);
    EXPECT_EQ(j["samplers"][0],
              nlohmann::json(
                  {{"magFilter", 9728}, {"minFilter", 9728}, {"wrapS", 33071}, {"wrapT", 33071}}));
    EXPECT_EQ(j["images"][0]["mimeType"], "image/png");

    expect_same_triangles(test::glb_triangles(g), mesh, 1.0);
    const auto& pos = j["accessors"][0];
    EXPECT_EQ(pos["min"], nlohmann::json::array({0, 0, 0}));
    EXPECT_EQ(pos["max"], nlohmann::json::array({64, 12.5, 64}));
    EXPECT_EQ(j["accessors"][3]["componentType"], 5125) << "more than 65535 vertices: 32-bit";

    const auto img = test::decode_png(view_bytes(g, j["images"][0]["bufferView"].get<int>()));
    ASSERT_EQ(img.height, 2048);
    EXPECT_TRUE(std::equal(img.pixels.begin(), img.pixels.end(), atlas.begin()));

    auto again = glb_file("Old harbour", mesh, atlas);
    ASSERT_TRUE(again);
    EXPECT_TRUE(*again == *file) << "same input, same bytes";
}

TEST(Glb, SmallSceneUsesShortIndicesAndACroppedImage) {
    // Brick 43 lies in the second row of tiles: rows 38..75, so 128 rows are kept.
    const std::vector<mesh_triangle> mesh = {test::worked_example_triangle()};
    const auto atlas = tile_atlas(76);
    auto file = glb_file("", mesh, atlas);
    ASSERT_TRUE(file);
    const auto g = test::split_glb(as_string(*file));
    ASSERT_EQ(g.error, "");
    EXPECT_EQ(g.json["accessors"][3]["componentType"], 5123);
    expect_same_triangles(test::glb_triangles(g), mesh, 2048.0 / 128);
    const auto img = test::decode_png(view_bytes(g, g.json["images"][0]["bufferView"].get<int>()));
    EXPECT_EQ(img.height, 128);
    // the texel under each corner is the atlas's texel under the mesh's own coordinate
    const auto tri = test::glb_triangles(g)[0];
    test::read_triangle original;
    for (std::size_t i = 0; i < 3; ++i)
        original.uv[i] = {mesh[0].tex_coords[i][0], mesh[0].tex_coords[i][1]};
    const test::rgba_image full{2048, 2048, atlas};
    for (int c = 0; c < 3; ++c) {
        const auto& st = mesh[0].tex_coords[std::size_t(c)];
        const auto got = test::texel_near_corner(img, tri, c, false);
        ASSERT_TRUE(got);
        EXPECT_EQ(got, test::texel_near_corner(full, original, c, false)) << st[0] << " " << st[1];
    }
}

TEST(Glb, EmptySceneIsOneNodeWithoutBuffers) {
    const std::vector<std::uint8_t> atlas(atlas_bytes, 0);
    auto file = glb_file("Nothing here", {}, atlas);
    ASSERT_TRUE(file);
    const auto g = test::split_glb(as_string(*file));
    ASSERT_EQ(g.error, "");
    EXPECT_TRUE(g.bin.empty());
    // The node is compared whole, so a leftover mesh reference fails too. The keys below must be
    // absent rather than empty, because glTF does not allow empty arrays there.
    EXPECT_EQ(g.json["nodes"], nlohmann::json::parse(R"([{"name":"Nothing here"}])"));
    for (const char* key : {"meshes", "materials", "images", "accessors", "buffers"})
        EXPECT_FALSE(g.json.contains(key)) << key;
}

TEST(Glb, NamesThatAreNotUtf8StillGiveValidJson) {
    const std::vector<mesh_triangle> mesh = {test::worked_example_triangle()};
    const auto atlas = tile_atlas(76);
    // The byte e9 followed by a space is not valid UTF-8. It comes back as U+FFFD (ef bf bd),
    // while the quotes and the line feed survive the JSON escaping unchanged.
    auto file = glb_file("caf\xe9 \"quoted\"\n", mesh, atlas);
    ASSERT_TRUE(file);
    const auto g = test::split_glb(as_string(*file));
    ASSERT_EQ(g.error, "");
    EXPECT_EQ(g.json["nodes"][0]["name"], "caf\xef\xbf\xbd \"quoted\"\n");
}

TEST(ObjIndexed, SameTrianglesAsTheExactObjWithSharedLines) {
    auto mesh = test::grid_mesh(3000, 9);
    mesh.push_back(test::worked_example_triangle());
    const std::string text = obj_indexed_text("Old harbour", mesh, 2048);
    EXPECT_TRUE(text.starts_with("o Old harbour\nmtllib Old harbour.mtl\ng default\nv "));
    EXPECT_THAT(text, HasSubstr("\nusemtl lba_map_texture\ns 1\nf "));
    const auto got = test::obj_triangles(text);
    const auto exact = test::obj_triangles(obj_text("a.mtl", mesh));
    ASSERT_EQ(got.size(), mesh.size());
    for (std::size_t k = 0; k < mesh.size(); ++k)
        for (std::size_t c = 0; c < 3; ++c) {
            ASSERT_EQ(got[k].position[c], exact[k].position[c]) << k;
            for (std::size_t i = 0; i < 3; ++i)
                ASSERT_EQ(got[k].normal[c][i], exact[k].normal[c][i]) << k; // -0 == 0
            ASSERT_EQ(got[k].uv[c][0], exact[k].uv[c][0]) << k;
            ASSERT_NEAR(got[k].uv[c][1], 1 - exact[k].uv[c][1], 1.5e-6) << k;
        }
    const auto lines = [&](std::string_view tag) {
        std::size_t n = 0;
        for (std::size_t at = text.find(tag); at != text.npos; at = text.find(tag, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(lines("\nvn "), 5u) << "(0, 0, 1) and (-0, 0, 1) are one normal";
    EXPECT_LT(lines("\nv "), 3 * mesh.size());
    EXPECT_EQ(obj_indexed_text("a", {}, 1),
              "o a\nmtllib a.mtl\ng default\nusemtl lba_map_texture\ns 1\n");
}

TEST(ObjIndexed, MtlNamesThePngAsColourAndAlphaOfAnOpaqueMaterial) {
    // No "Tf": Blender reads "Tf 1 1 1" as full transmission and renders the model black.
    EXPECT_EQ(mtl_png_text("Old harbour.png"), "newmtl lba_map_texture\n"
                                               "Ka 0 0 0\n"
                                               "Kd 1 1 1\n"
                                               "Ks 0 0 0\n"
                                               "Ni 1\n"
                                               "Ns 400\n"
                                               "d 1\n"
                                               "map_Kd Old harbour.png\n"
                                               "map_d Old harbour.png\n");
}

class ExportFormats : public test::ScratchTest {};

TEST_F(ExportFormats, EachFormatWritesItsFilesAndTheObjFormatIsTheExactExport) {
    const std::vector<mesh_triangle> mesh = {test::worked_example_triangle(),
                                             test::slope_triangle()};
    const auto atlas = tile_atlas(76);
    struct format_case {
        export_format format;
        std::vector<std::string> files;
    };
    const format_case cases[] = {
        {export_format::obj, {"Lobby.obj", "Lobby.mtl", "Lobby.tga"}},
        {export_format::obj_indexed, {"Lobby.obj", "Lobby.mtl", "Lobby.png"}},
        {export_format::glb, {"Lobby.glb"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(format_info(c.format).name);
        const auto out = dir / std::string(format_info(c.format).name);
        std::filesystem::create_directories(out);
        auto written = export_scene_as(c.format, out, "Lobby", mesh, atlas);
        ASSERT_TRUE(written) << written.error().message;
        EXPECT_EQ(written->base_name, "Lobby");
        std::vector<std::string> names;
        for (const auto& p : written->files) names.push_back(p.filename().string());
        EXPECT_EQ(names, c.files);
        auto sorted = c.files;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(test::files_in(out), sorted);
    }
    std::filesystem::create_directories(dir / "exact");
    ASSERT_TRUE(export_scene(dir / "exact", "Lobby", mesh, atlas));
    for (const char* f : {"Lobby.obj", "Lobby.mtl", "Lobby.tga"})
        EXPECT_TRUE(read_file(dir / "obj" / f) == read_file(dir / "exact" / f)) << f;
    EXPECT_THAT(read_file(dir / "obj-indexed" / "Lobby.mtl"), HasSubstr("map_Kd Lobby.png\n"));
    // the slope triangle reaches t = 1, so the whole height is kept
    EXPECT_EQ(test::decode_png(read_file(dir / "obj-indexed" / "Lobby.png")).height, 2048);
}

TEST_F(ExportFormats, FailedFileLeavesNoneOfTheSetBehind) {
    const std::vector<mesh_triangle> mesh = {test::worked_example_triangle()};
    const auto atlas = tile_atlas(76);
    // a directory where the PNG should go: the OBJ and MTL written before it are removed
    std::filesystem::create_directory(dir / "Lobby.png");
    auto written = export_scene_as(export_format::obj_indexed, dir, "Lobby", mesh, atlas);
    ASSERT_FALSE(written);
    // The error names the path that failed. The directory that blocked it stays: the cleanup
    // removes what this export wrote, not whatever bears one of its names.
    EXPECT_THAT(written.error().message, HasSubstr((dir / "Lobby.png").string()));
    EXPECT_EQ(test::files_in(dir), std::vector<std::string>{"Lobby.png"});

    const std::vector<std::uint8_t> short_atlas(100);
    auto bad = export_scene_as(export_format::glb, dir, "Lobby", mesh, short_atlas);
    ASSERT_FALSE(bad);
    EXPECT_THAT(bad.error().message, HasSubstr("the atlas holds 100 bytes"));
}

TEST(ExportFormatNames, ParseBackAndUnknownNamesDoNot) {
    for (const auto& f : export_formats()) EXPECT_EQ(parse_export_format(f.name), f.format);
    EXPECT_EQ(export_formats().front().format, export_format::obj);
    for (const char* bad : {"", "OBJ", "gltf", "glb "})
        EXPECT_FALSE(parse_export_format(bad)) << bad;
}

} // namespace
