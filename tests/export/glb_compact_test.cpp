// The compact glTF binary on hand-built grids and meshes, decoded with meshoptimizer's own
// decoders: the plain GLB's triangles in the plain GLB's order, its image, and refusals for
// values the integers cannot hold.
#include "export/glb_compact.hpp"

#include "core/version.hpp"
#include "export/glb_writer.hpp"
#include "scene/mesh.hpp"

#include "compact_glb_reader.hpp"
#include "export_readers.hpp"
#include "mesh_fixtures.hpp"
#include "mesh_index.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>

namespace {

using namespace bv;
using testing::HasSubstr;

constexpr std::size_t atlas_bytes = std::size_t{2048} * 2048 * 4;

std::string as_string(const std::vector<std::uint8_t>& b) {
    return std::string(b.begin(), b.end());
}

// Opaque texels in the tiles' first `rows` rows.
std::vector<std::uint8_t> noisy_atlas(int rows) {
    std::vector<std::uint8_t> atlas(atlas_bytes, 0);
    std::mt19937 rng(3);
    for (std::size_t i = 0; i < std::size_t(rows) * 2048 * 4; i += 4) {
        atlas[i] = std::uint8_t(rng() % 5 * 50);
        atlas[i + 1] = std::uint8_t(rng() % 3 * 80);
        atlas[i + 3] = 255;
    }
    return atlas;
}

// Every drawn shape, and one past them, in neighbouring cells at several levels, with bricks
// from the atlas's first and later rows of tiles, up to the grid's far corner and top level.
map_data every_shape_map() {
    map_data map;
    map.grid = std::make_unique<map_grid>();
    const auto put = [&](int x, int level, int z, std::int32_t brick, int shape) {
        map.grid->columns[std::size_t(x)][std::size_t(z)][std::size_t(level)] =
            grid_cell{brick, std::uint8_t(shape), 0, 0};
    };
    for (int shape = 0; shape < 15; ++shape)
        for (int level = 0; level < 3; ++level) {
            put(shape, level, 0, 43 * shape, shape);
            put(shape, level, 1, 90 + shape, (shape + 5) % 14);
            put(shape + 20, 2 * level, 7, shape, shape);
        }
    put(63, 24, 63, 7, 1);
    return map;
}

test::read_triangle as_read(const mesh_triangle& t, double v_scale) {
    test::read_triangle r;
    for (std::size_t c = 0; c < 3; ++c) {
        for (std::size_t i = 0; i < 3; ++i) {
            r.position[c][i] = float(t.vertices[c][i]);
            r.normal[c][i] = float(t.normal[i]) + 0.0f;
        }
        r.uv[c] = {float(t.tex_coords[c][0]), float(t.tex_coords[c][1] * v_scale)};
    }
    return r;
}

// The file's triangles are the mesh's, in its order, each at most turned about its corners
// (which keeps its winding and its pixels).
void expect_mesh_triangles(const std::vector<std::uint8_t>& file,
                           const std::vector<mesh_triangle>& mesh, double v_scale) {
    const auto g = test::split_glb(as_string(file));
    ASSERT_EQ(g.error, "");
    std::string error;
    const auto got = test::compact_glb_triangles(g, error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(got.size(), mesh.size());
    for (std::size_t k = 0; k < mesh.size(); ++k)
        ASSERT_GE(test::turn_of(got[k], as_read(mesh[k], v_scale)), 0) << "triangle " << k;
}

TEST(GlbCompact, GridSceneDecodesToItsTrianglesInOrderWithThePlainFilesImage) {
    const map_data map = every_shape_map();
    const scene_mesh mesh = build_mesh(map);
    ASSERT_GT(mesh.triangles.size(), 300u);
    // Brick 602's tile reaches row 570, past the texels: the image is 1024 rows high.
    const auto atlas = noisy_atlas(200);
    auto file = glb_compact_file("Stone steps", map, atlas);
    ASSERT_TRUE(file) << file.error().message;
    auto from_records = glb_compact_file("Stone steps", mesh.triangles, atlas);
    ASSERT_TRUE(from_records) << from_records.error().message;
    EXPECT_TRUE(*from_records == *file) << "the grid and the mesh records give the same file";

    const auto g = test::split_glb(as_string(*file));
    const auto& j = g.json;
    EXPECT_EQ(j["asset"]["generator"], "Brickvane " + std::string(brickvane_version()));
    for (const char* key : {"scenes", "nodes", "meshes"})
        EXPECT_EQ(j[key][0]["name"], "Stone steps");
    EXPECT_EQ(j["nodes"][0]["scale"], nlohmann::json::parse("[0.5,0.5,0.5]"));
    const std::set<std::string> required = j["extensionsRequired"];
    EXPECT_EQ(required, (std::set<std::string>{"EXT_meshopt_compression", "KHR_mesh_quantization",
                                               "KHR_texture_transform"}));
    EXPECT_EQ(j["accessors"][0]["componentType"], 5121) << "positions as bytes";
    EXPECT_EQ(j["accessors"][2]["componentType"], 5123) << "texture coordinates as shorts";
    EXPECT_EQ(j["accessors"][3]["componentType"], 5123) << "few vertices: 16-bit indices";
    EXPECT_EQ(j["accessors"][0]["max"], nlohmann::json::parse("[128,25,128]"));
    // The texture coordinates in the steps of the lattice the tiles' corners lie on, from
    // the first of them: the triangles below read back exact only if offset and steps fit.
    const auto& transform = j["materials"][0]["pbrMetallicRoughness"]["baseColorTexture"]
                             ["extensions"]["KHR_texture_transform"];
    ASSERT_TRUE(transform.contains("offset"));
    EXPECT_GT(transform["offset"][0].get<double>(), 0.0);
    EXPECT_EQ(transform["scale"][0].get<double>(), 2 / 4096.0) << "s in steps of 2";

    auto plain = glb_file("Stone steps", mesh.triangles, atlas);
    ASSERT_TRUE(plain);
    const auto p = test::split_glb(as_string(*plain));
    EXPECT_EQ(p.json["asset"]["generator"], j["asset"]["generator"]);
    EXPECT_EQ(p.json["scenes"][0]["name"], "Stone steps");
    // The plain file's image, compressed harder.
    const std::string image = test::view_bytes(g, j["images"][0]["bufferView"]);
    const std::string plain_image = test::view_bytes(p, p.json["images"][0]["bufferView"]);
    const auto texels = test::decode_png(image), plain_texels = test::decode_png(plain_image);
    EXPECT_EQ(texels.height, plain_texels.height);
    EXPECT_FALSE(texels.pixels.empty());
    EXPECT_TRUE(texels.pixels == plain_texels.pixels) << "the plain file's texels";
    EXPECT_LT(image.size(), plain_image.size());
    const double v_scale = 2048.0 / plain_texels.height;
    EXPECT_EQ(v_scale, 2.0);
    expect_mesh_triangles(*file, mesh.triangles, v_scale);

    auto again = glb_compact_file("Stone steps", map, atlas);
    ASSERT_TRUE(again);
    EXPECT_TRUE(*again == *file) << "same input, same bytes";
}

TEST(GlbCompact, EveryOrderAndCodecGivesTheSameTriangles) {
    // Past 65535 vertices, so 32-bit indices; every layout decodes to the same triangles,
    // those that keep the scene's order in that order.
    auto mesh = test::grid_mesh(30000, 9);
    mesh.push_back(test::worked_example_triangle());
    mesh.push_back(test::slope_triangle());
    const auto atlas = noisy_atlas(2048);
    using order = glb_compact_settings::order;
    struct layout {
        order triangle_order;
        bool triangle_codec;
        bool keeps_order;
    };
    for (const layout l :
         {layout{order::vertices_by_normal, true, true}, layout{order::as_built, true, true},
          layout{order::as_built, false, true}, layout{order::by_normal, true, false},
          layout{order::vertex_cache, false, false}}) {
        SCOPED_TRACE(testing::Message() << int(l.triangle_order) << " " << l.triangle_codec);
        glb_compact_settings settings;
        settings.triangle_order = l.triangle_order;
        settings.triangle_codec = l.triangle_codec;
        auto file = glb_compact_file("Mesh", mesh, atlas, settings);
        ASSERT_TRUE(file) << file.error().message;
        const auto g = test::split_glb(as_string(*file));
        EXPECT_EQ(g.json["accessors"][3]["componentType"], 5125);
        if (l.keeps_order) {
            expect_mesh_triangles(*file, mesh, 1.0);
            continue;
        }
        std::string error;
        const auto got = test::compact_glb_triangles(g, error);
        ASSERT_EQ(error, "");
        ASSERT_EQ(got.size(), mesh.size());
        // Each triangle of the mesh is found once: the same number of each, whatever the order.
        const auto key = [](const test::read_triangle& t) {
            std::vector<double> k;
            for (std::size_t c = 0; c < 3; ++c) {
                k.insert(k.end(), t.position[c].begin(), t.position[c].end());
                k.insert(k.end(), t.uv[c].begin(), t.uv[c].end());
            }
            return k;
        };
        std::multiset<std::vector<double>> want_set;
        for (const auto& t : mesh) {
            // a turned triangle is the same triangle: key each by its smallest turn
            auto r = as_read(t, 1.0);
            std::vector<double> best = key(r);
            for (int turn = 1; turn < 3; ++turn) {
                std::rotate(r.position.begin(), r.position.begin() + 1, r.position.end());
                std::rotate(r.uv.begin(), r.uv.begin() + 1, r.uv.end());
                best = std::min(best, key(r));
            }
            want_set.insert(best);
        }
        std::multiset<std::vector<double>> got_set;
        for (auto r : got) {
            std::vector<double> best = key(r);
            for (int turn = 1; turn < 3; ++turn) {
                std::rotate(r.position.begin(), r.position.begin() + 1, r.position.end());
                std::rotate(r.uv.begin(), r.uv.begin() + 1, r.uv.end());
                best = std::min(best, key(r));
            }
            got_set.insert(best);
        }
        EXPECT_TRUE(got_set == want_set);
    }
}

// Texture coordinates on a lattice of the atlas, from an offset, are stored in the
// lattice's steps whether or not the step is a power of two, and decode to the same values.
TEST(GlbCompact, TextureCoordinatesOnAnyLatticeDecodeExactly) {
    const auto atlas = noisy_atlas(64);
    struct lattice {
        unsigned s_step, t_step, offset;
    };
    for (const lattice l : {lattice{3, 6, 5}, lattice{4, 8, 0}, lattice{1, 12, 7}}) {
        SCOPED_TRACE(testing::Message() << l.s_step << " " << l.t_step << " " << l.offset);
        auto mesh = test::grid_mesh(300, 5);
        unsigned k = 0;
        for (auto& t : mesh)
            for (auto& uv : t.tex_coords) {
                uv[0] = double(l.offset + l.s_step * (k % 97)) / 4096;
                uv[1] = double(l.offset + l.t_step * (k % 89)) / 4096;
                ++k;
            }
        auto file = glb_compact_file("Lattice", mesh, atlas);
        ASSERT_TRUE(file) << file.error().message;
        const auto g = test::split_glb(as_string(*file));
        // The image holds the atlas's rows down to the lowest one used, and t counts in it.
        const auto image = test::decode_png(test::view_bytes(g, g.json["images"][0]["bufferView"]));
        ASSERT_GT(image.height, 0);
        const double v_scale = 2048.0 / image.height;
        expect_mesh_triangles(*file, mesh, v_scale);
        const auto& transform = g.json["materials"][0]["pbrMetallicRoughness"]["baseColorTexture"]
                                      ["extensions"]["KHR_texture_transform"];
        EXPECT_EQ(double(transform["scale"][0]) * 4096, double(l.s_step));
        EXPECT_EQ(double(transform["scale"][1]) * 4096, double(l.t_step) * v_scale);
    }
}

TEST(GlbCompact, ValuesOffTheIntegerGridsAreRefused) {
    const auto atlas = noisy_atlas(64);
    struct bad_case {
        const char* what;
        std::size_t corner, field; // field: 0..2 a position coordinate, 3 s, 4 t
        double value;
    };
    const bad_case cases[] = {
        {"a quarter unit", 0, 0, 2.25},         {"below zero", 1, 2, -0.5},
        {"past the byte", 2, 1, 128},           {"half a 1/4096 step in s", 0, 3, 97.5 / 4096},
        {"half a step in t", 1, 4, 3.5 / 4096},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        mesh_triangle t = test::worked_example_triangle();
        if (c.field < 3)
            t.vertices[c.corner][c.field] = c.value;
        else
            t.tex_coords[c.corner][c.field - 3] = c.value;
        const std::vector<mesh_triangle> mesh = {t};
        auto file = glb_compact_file("Odd", mesh, atlas);
        ASSERT_FALSE(file);
        EXPECT_EQ(file.error().code, errc::limit);
        EXPECT_THAT(file.error().message,
                    HasSubstr(c.field < 3 ? "position" : "texture coordinate"));
    }
}

TEST(GlbCompact, EmptySceneIsThePlainEmptyFile) {
    const std::vector<std::uint8_t> atlas(atlas_bytes, 0);
    map_data empty;
    empty.grid = std::make_unique<map_grid>();
    auto compact = glb_compact_file("Nothing here", empty, atlas);
    auto plain = glb_file("Nothing here", {}, atlas);
    ASSERT_TRUE(compact && plain);
    EXPECT_TRUE(*compact == *plain);
}

} // namespace
