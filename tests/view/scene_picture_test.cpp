// Pictures of hand-built scenes drawn in the offscreen context, no display needed: a sprite's
// texel lands at the pixel the map projection predicts (at the sprites' scale, at twice it,
// and in a picture drawn in several bands and tiles), the background is transparent or
// opaque as asked, the banded PNG holds the picture's pixels, and a view picture stays the
// same whatever the context drew before.
#include "view/scene_pictures.hpp"

#include "scene/atlas.hpp"
#include "scene/atlas_layout.hpp"
#include "scene/lba_map.hpp"
#include "scene/mesh.hpp"
#include "tests/export/export_readers.hpp"
#include "tests/scene/scene_fixture.hpp"
#include "view/frame_renderer.hpp"
#include "view/offscreen_gl.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <thread>
#include <vector>

namespace bv {
namespace {

using testing::HasSubstr;

constexpr std::uint8_t base_index = 50;

// A marker texel of the sprite, on one of the faces the map shows.
struct marker {
    const char* face;
    int row, column;
    std::uint8_t index;
};
const marker markers[] = {
    {"top", 11, 23, 200},
    {"z + 1 side", 24, 11, 201},
    {"x + 1 side", 24, 35, 202},
};

struct cell_at {
    int x, level, z;
};

// A sprite opaque in colour `index` but for the markers.
brick_image marked_brick(std::uint8_t index) {
    brick_image sprite = test::solid_brick(index);
    for (const marker& m : markers)
        sprite.pixels[std::size_t(m.row * brick_width + m.column)] = m.index;
    return sprite;
}

// Full blocks of one sprite, opaque in its base colour but for the markers.
scene_model blocks(std::initializer_list<cell_at> cells) {
    test::map_builder b;
    const auto brick = b.add_brick(marked_brick(base_index));
    for (const cell_at& c : cells) b.put(c.x, c.level, c.z, brick, 1);
    scene_model model;
    model.map = std::move(b.map);
    model.atlas = build_atlas(model.map);
    model.triangles = build_mesh(model.map).triangles;
    return model;
}

// Where the centre of the marker's texel is on the first cell's block: the point of the
// block's mesh, facing the viewer, whose texture coordinate it is.
std::optional<std::array<double, 3>> marker_point(const scene_model& model, const marker& m) {
    const double px = m.column + 0.5, py = m.row + 0.5;
    for (std::size_t i = 0; i < 6; ++i) { // the first cell's triangles
        const mesh_triangle& t = model.triangles[i];
        if (t.normal[0] + t.normal[1] + t.normal[2] <= 0) continue;
        double u[3], v[3];
        for (int k = 0; k < 3; ++k) {
            u[k] = t.tex_coords[k][0] * atlas_size;
            v[k] = t.tex_coords[k][1] * atlas_size;
        }
        const double det = (u[1] - u[0]) * (v[2] - v[0]) - (u[2] - u[0]) * (v[1] - v[0]);
        const double b1 = ((px - u[0]) * (v[2] - v[0]) - (u[2] - u[0]) * (py - v[0])) / det;
        const double b2 = ((u[1] - u[0]) * (py - v[0]) - (px - u[0]) * (v[1] - v[0])) / det;
        const double b0 = 1 - b1 - b2;
        if (b0 < 0 || b1 < 0 || b2 < 0) continue;
        std::array<double, 3> p{};
        for (int k = 0; k < 3; ++k)
            p[std::size_t(k)] =
                b0 * t.vertices[0][k] + b1 * t.vertices[1][k] + b2 * t.vertices[2][k];
        return p;
    }
    return std::nullopt;
}

// A view of the grid from `distance` towards (target, 0, target), of `width` x `height`.
view_picture_options view_of(double distance, double fov, double elevation, double target,
                             int width, int height) {
    view_picture_options view;
    view.camera.distance = distance;
    view.camera.fov = fov;
    view.camera.elevation = elevation;
    view.camera.target_x = target;
    view.camera.target_z = target;
    view.width = width;
    view.height = height;
    return view;
}

class ScenePictures : public testing::Test {
protected:
    void SetUp() override {
        auto gl = offscreen_gl::for_this_thread();
        if (!gl) GTEST_SKIP() << gl.error().message;
    }
};

TEST_F(ScenePictures, SpriteTexelsLandWhereTheProjectionPutsThem) {
    struct scale_case {
        const char* name;
        double scale;
        bool far_block; // a second block far off: a picture of several bands and tiles
    };
    const scale_case cases[] = {
        {"sprites' own scale", 48, false},
        {"twice the scale", 96, false},
        {"bands and tiles", 150, true},
    };
    for (const scale_case& c : cases) {
        SCOPED_TRACE(c.name);
        const scene_model model =
            c.far_block ? blocks({{10, 2, 30}, {60, 0, 0}}) : blocks({{10, 2, 30}});
        map_picture_options options;
        options.size.scale = c.scale;
        auto picture = render_map_picture(model, options);
        ASSERT_TRUE(picture) << picture.error().message;
        auto frame = frame_map(model.map, options.size, max_picture_side);
        ASSERT_TRUE(frame);
        ASSERT_EQ(picture->width, frame->width);
        ASSERT_EQ(picture->height, frame->height);
        if (c.far_block) {
            auto gl = offscreen_gl::for_this_thread();
            ASSERT_GT(picture->width, (*gl)->max_side()) << "more than one tile";
        }
        for (const marker& m : markers) {
            SCOPED_TRACE(m.face);
            const auto point = marker_point(model, m);
            ASSERT_TRUE(point) << "the marker lies on the block";
            const auto at = frame->project((*point)[0], (*point)[1], (*point)[2]);
            // The texel covers about scale / 48 pixels each way around that point: every
            // pixel of its colour near there has its centre within that, and one at least.
            const double reach = c.scale / 48 * 0.6 + 0.75;
            const texel want = test::colour_of(m.index);
            int found = 0;
            double farthest = 0;
            const int x0 = int(at[0]), y0 = int(at[1]), look = int(c.scale / 12) + 4;
            for (int y = std::max(0, y0 - look); y < std::min(picture->height, y0 + look); ++y)
                for (int x = std::max(0, x0 - look); x < std::min(picture->width, x0 + look); ++x) {
                    const std::uint8_t* px = picture->at(x, y);
                    if (px[0] != want[0] || px[1] != want[1] || px[2] != want[2] || px[3] != 255)
                        continue;
                    ++found;
                    farthest = std::max(farthest, std::hypot(x + 0.5 - at[0], y + 0.5 - at[1]));
                }
            EXPECT_GT(found, 0) << "predicted at " << at[0] << ", " << at[1];
            EXPECT_LE(farthest, reach) << "predicted at " << at[0] << ", " << at[1];
        }
        // Texels sampled as they are: only the sprite's colours and the background.
        const texel base = test::colour_of(base_index);
        std::size_t other = 0;
        for (int y = 0; y < picture->height; y += 7)
            for (int x = 0; x < picture->width; x += 7) {
                const std::uint8_t* px = picture->at(x, y);
                const bool known = (px[0] == 0 && px[1] == 0 && px[2] == 0) ||
                                   (px[0] == base[0] && px[1] == base[1] && px[2] == base[2]) ||
                                   px[0] >= 200;
                other += !known;
            }
        EXPECT_EQ(other, 0u);

        if (c.far_block) {
            // The PNG drawn band by band holds the same pixels, from the top down.
            auto png = map_picture_png(model, options);
            ASSERT_TRUE(png) << png.error().message;
            const auto back = test::decode_png(std::string(png->png.begin(), png->png.end()));
            ASSERT_EQ(back.width, picture->width);
            ASSERT_EQ(back.height, picture->height);
            bool same = true;
            for (int y = 0; y < back.height && same; ++y)
                same = std::equal(picture->at(0, y), picture->at(0, y) + back.width * 4,
                                  back.pixels.begin() + std::ptrdiff_t(y) * back.width * 4);
            EXPECT_TRUE(same);
        }
    }
}

TEST_F(ScenePictures, BackgroundIsTransparentOrTheViewsOwnOpaqueBlack) {
    const scene_model model = blocks({{10, 2, 30}});
    for (const bool transparent : {true, false}) {
        SCOPED_TRACE(transparent ? "--background none" : "opaque");
        map_picture_options options;
        options.transparent = transparent;
        auto picture = render_map_picture(model, options);
        ASSERT_TRUE(picture) << picture.error().message;
        const std::uint8_t* corner = picture->at(0, 0);
        EXPECT_EQ(corner[3], transparent ? 0 : 255);
        EXPECT_EQ(corner[0] | corner[1] | corner[2], 0);
        const std::uint8_t* middle = picture->at(picture->width / 2, picture->height / 2);
        EXPECT_EQ(middle[3], 255) << "the block covers the middle";
    }
}

TEST_F(ScenePictures, ViewPictureIsTheSameAfterALargerPicture) {
    const scene_model model = blocks({{30, 0, 30}, {31, 0, 30}, {30, 1, 31}});
    view_picture_options view = view_of(40, 30, 34, 31, 400, 300);
    auto first = render_view_picture(model, view);
    ASSERT_TRUE(first) << first.error().message;
    map_picture_options large;
    large.size = {1500, 1200, 0};
    ASSERT_TRUE(render_map_picture(model, large));
    auto again = render_view_picture(model, view);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->width, 400);
    EXPECT_EQ(again->height, 300);
    EXPECT_TRUE(first->pixels == again->pixels);
    std::size_t drawn = 0;
    for (std::size_t i = 0; i < first->pixels.size(); i += 4)
        drawn += first->pixels[i] != 0 || first->pixels[i + 1] != 0;
    EXPECT_GT(drawn, first->pixels.size() / 4 / 20) << "the blocks and the grid are in view";
}

// The exporter builds its scenes without the mesh records, and the pictures make the
// triangles from the grid instead: every shape, stacked and side by side so that faces meet
// and hide one another, comes out the same with the records or without them, in the map and
// in the view.
TEST_F(ScenePictures, ModelWithoutItsMeshRecordsDrawsTheSamePictures) {
    test::map_builder b;
    const auto plain = b.add_brick(test::solid_brick(base_index));
    const auto other = b.add_brick(marked_brick(base_index + 1));
    for (int shape = 1; shape < shape_count; ++shape) {
        b.put(20 + shape, 0, 30, shape % 2 ? plain : other, std::uint8_t(shape));
        b.put(20 + shape, 1, 31, shape % 2 ? other : plain, std::uint8_t(shape));
        b.put(30, shape % 4, 20 + shape, other, std::uint8_t(shape));
    }
    scene_model model;
    model.map = std::move(b.map);
    model.atlas = build_atlas(model.map);
    model.triangles = build_mesh(model.map).triangles;
    map_picture_options map;
    map.transparent = true;
    view_picture_options view = view_of(30, 30, 34, 27, 320, 240);
    auto expected_map = render_map_picture(model, map);
    auto expected_view = render_view_picture(model, view);

    model.triangles.clear();
    model.without_mesh = true;
    auto map_picture = render_map_picture(model, map);
    auto view_picture = render_view_picture(model, view);
    ASSERT_TRUE(expected_map) << expected_map.error().message;
    ASSERT_TRUE(map_picture) << map_picture.error().message;
    ASSERT_EQ(map_picture->width, expected_map->width);
    ASSERT_EQ(map_picture->height, expected_map->height);
    EXPECT_TRUE(map_picture->pixels == expected_map->pixels);
    std::size_t drawn = 0;
    for (std::size_t i = 3; i < expected_map->pixels.size(); i += 4)
        drawn += expected_map->pixels[i] != 0;
    EXPECT_GT(drawn, 1000u) << "the blocks are in the picture";

    ASSERT_TRUE(expected_view) << expected_view.error().message;
    ASSERT_TRUE(view_picture) << view_picture.error().message;
    EXPECT_TRUE(view_picture->pixels == expected_view->pixels);
}

// Threads that take turns in one context draw what one thread draws alone: nothing a
// context keeps from a picture (its atlas texture, its buffer) shows in the next one, drawn
// by another thread, of another scene and size.
TEST_F(ScenePictures, ThreadsTakingTurnsInOneContextDrawWhatOneThreadDraws) {
    const auto scene_of = [](std::uint8_t colour, std::initializer_list<cell_at> cells) {
        test::map_builder b;
        const auto brick = b.add_brick(test::solid_brick(colour));
        for (const cell_at& c : cells) b.put(c.x, c.level, c.z, brick, 1);
        scene_model model;
        model.map = std::move(b.map);
        model.atlas = build_atlas(model.map);
        model.without_mesh = true;
        return model;
    };
    const std::uint8_t colours[2] = {base_index, base_index + 7};
    const scene_model scenes[2] = {scene_of(colours[0], {{30, 0, 30}, {31, 0, 30}}),
                                   scene_of(colours[1], {{2, 3, 5}, {40, 0, 50}})};
    map_picture_options options;
    options.size.scale = 20;
    std::vector<std::vector<std::uint8_t>> expected;
    for (std::size_t i = 0; i < 2; ++i) {
        auto picture = render_map_picture(scenes[i], options);
        ASSERT_TRUE(picture) << picture.error().message;
        // Each in its own texels: the middle of its first block's top.
        auto frame = frame_map(scenes[i].map, options.size, max_picture_side);
        ASSERT_TRUE(frame);
        const cell_at first = i == 0 ? cell_at{30, 0, 30} : cell_at{2, 3, 5};
        const auto at =
            frame->project(first.x + 0.5, (first.level + 1) * level_height, first.z + 0.5);
        const std::uint8_t* px = picture->at(int(at[0]), int(at[1]));
        const texel want = test::colour_of(colours[i]);
        EXPECT_TRUE(px[0] == want[0] && px[1] == want[1] && px[2] == want[2]) << "scene " << i;
        expected.push_back(picture->pixels);
    }
    ASSERT_NE(expected[0].size(), expected[1].size()) << "pictures of two sizes";

    // This thread holds a context of its own (see SetUp): the others share one, made on the
    // driver's second display when it has one, whose pictures must be the first one's too.
    offscreen_gl::limit_contexts(2);
    constexpr int threads = 4, rounds = 3;
    std::vector<int> differing(threads, 0), failed(threads, 0);
    {
        std::vector<std::jthread> pool;
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([&, t] {
                for (int r = 0; r < rounds; ++r) {
                    const std::size_t which = std::size_t(t + r) % 2;
                    auto picture = render_map_picture(scenes[which], options);
                    if (!picture)
                        ++failed[std::size_t(t)];
                    else if (picture->pixels != expected[which])
                        ++differing[std::size_t(t)];
                }
            });
    }
    offscreen_gl::limit_contexts(0);
    for (int t = 0; t < threads; ++t) {
        EXPECT_EQ(failed[std::size_t(t)], 0) << "thread " << t;
        EXPECT_EQ(differing[std::size_t(t)], 0) << "thread " << t;
    }
}

// A floor of every column is drawn in several batches of triangles, and at this scale in
// several bands and tiles, each leaving out the cells outside it: the top of every cell must
// still be drawn, wherever the parts' edges fall.
TEST_F(ScenePictures, EveryCellOfAFullFloorIsDrawnAcrossBatchesBandsAndTiles) {
    test::map_builder b;
    const auto brick = b.add_brick(test::solid_brick(base_index));
    for (int x = 0; x < grid_width; ++x)
        for (int z = 0; z < grid_width; ++z) b.put(x, 0, z, brick, 1);
    scene_model model;
    model.map = std::move(b.map);
    model.atlas = build_atlas(model.map);
    model.without_mesh = true;
    map_picture_options options;
    options.size.scale = 80;
    options.transparent = true;
    auto picture = render_map_picture(model, options);
    ASSERT_TRUE(picture) << picture.error().message;
    auto gl = offscreen_gl::for_this_thread();
    ASSERT_GT(picture->width, (*gl)->max_side()) << "more than one tile";
    auto frame = frame_map(model.map, options.size, max_picture_side);
    ASSERT_TRUE(frame);
    const texel base = test::colour_of(base_index);
    int missing = 0;
    // The centre of each top and points just inside its four corners: a cell left out of a
    // part it reaches into leaves a corner of its top undrawn there.
    const double points[5][2] = {{0.5, 0.5}, {0.1, 0.1}, {0.9, 0.1}, {0.1, 0.9}, {0.9, 0.9}};
    for (int x = 0; x < grid_width; ++x)
        for (int z = 0; z < grid_width; ++z)
            for (const auto& p : points) {
                const auto at = frame->project(x + p[0], level_height, z + p[1]);
                const std::uint8_t* px = picture->at(int(at[0]), int(at[1]));
                if (px[0] == base[0] && px[1] == base[1] && px[2] == base[2] && px[3] == 255)
                    continue;
                if (++missing <= 5)
                    ADD_FAILURE() << "the top of cell " << x << ", " << z << " is not drawn at "
                                  << at[0] << ", " << at[1];
            }
    EXPECT_EQ(missing, 0);
}

// When the process draws in one context only, each batch of triangles is flushed to the
// driver's threads rather than finished, and the next made while they fill its pixels: the
// pictures are the same, in the map and in the view, with floors, walls and slopes of many
// batches drawn over one another.
TEST_F(ScenePictures, BatchesFlushedInTheOnlyContextDrawTheSamePictures) {
    test::map_builder b;
    const auto low = b.add_brick(test::solid_brick(base_index));
    const auto high = b.add_brick(test::solid_brick(base_index + 1));
    for (int x = 0; x < grid_width; ++x)
        for (int z = 0; z < grid_width; ++z) {
            b.put(x, 0, z, low, 1);
            if ((x + z) % 3 == 0) b.put(x, 1 + x % 3, z, high, std::uint8_t(1 + (x * 7 + z) % 13));
        }
    scene_model model;
    model.map = std::move(b.map);
    model.atlas = build_atlas(model.map);
    model.without_mesh = true;
    ASSERT_GT(mesh_triangle_count(model.map), 3 * 8192u) << "several batches";
    map_picture_options map;
    map.size.scale = 12;
    view_picture_options view = view_of(70, 40, 34, 32, 320, 240);
    const auto finished_map = render_map_picture(model, map);
    const auto finished_view = render_view_picture(model, view);
    offscreen_gl::limit_contexts(1);
    auto gl = offscreen_gl::for_this_thread();
    EXPECT_TRUE(gl && (*gl)->streams()); // not ASSERT: the limit must be lifted below
    const auto flushed_map = render_map_picture(model, map);
    const auto flushed_view = render_view_picture(model, view);
    offscreen_gl::limit_contexts(0);
    ASSERT_TRUE(finished_map && flushed_map && finished_view && flushed_view);
    EXPECT_TRUE(flushed_map->pixels == finished_map->pixels);
    EXPECT_TRUE(flushed_view->pixels == finished_view->pixels);
}

// A large picture of one band is drawn in two parts when a partner is given: this thread's
// part and the partner's, each with only the cells that reach its rows, in a context of its
// own on the renderer's other instance. The PNG is the one drawn whole, byte for byte,
// whatever its size and background; a picture of several bands, or of a small scene, is
// drawn whole, as before.
TEST_F(ScenePictures, APartnerDrawingPartOfEachPictureLeavesItsBytes) {
    const auto scene_of = [](int top_level) {
        test::map_builder b;
        const auto low = b.add_brick(test::solid_brick(base_index));
        const auto high = b.add_brick(marked_brick(base_index + 1));
        for (int x = 0; x < grid_width; ++x)
            for (int z = 0; z < grid_width; ++z) {
                const int top = std::min(top_level, (x + 2 * z) % 11);
                for (int level = 0; level < top; ++level) b.put(x, level, z, low, 1);
                b.put(x, top, z, high, std::uint8_t(1 + (x * 5 + z) % 13));
            }
        scene_model model;
        model.map = std::move(b.map);
        model.atlas = build_atlas(model.map);
        model.without_mesh = true;
        return model;
    };
    const scene_model large = scene_of(10), small = scene_of(0);
    ASSERT_GE(mesh_triangle_count(large.map), parted_picture_triangles);
    ASSERT_LT(mesh_triangle_count(small.map), parted_picture_triangles);

    picture_partner partner;
    if (!partner.ready()) GTEST_SKIP() << "the driver has no second instance of its renderer";
    struct picture_case {
        const char* name;
        const scene_model* model;
        map_picture_size size;
        bool transparent;
        bool parted;
    };
    const picture_case cases[] = {
        {"fitted into 1024 x 1024", &large, {1024, 1024, 0}, false, true},
        {"fitted into 1001 x 613, transparent", &large, {1001, 613, 0}, true, true},
        {"12 px a column", &large, {0, 0, 12}, false, true},
        {"several bands", &large, {0, 0, 48}, true, false},
        {"few triangles", &small, {1024, 1024, 0}, false, false},
    };
    for (const picture_case& c : cases) {
        SCOPED_TRACE(c.name);
        map_picture_options options;
        options.size = c.size;
        options.transparent = c.transparent;
        auto whole = map_picture_png(*c.model, options);
        ASSERT_TRUE(whole) << whole.error().message;
        const int parts_before = partner.parts_drawn();
        options.partner = &partner;
        auto parted = map_picture_png(*c.model, options);
        ASSERT_TRUE(parted) << parted.error().message;
        EXPECT_EQ(partner.parts_drawn() - parts_before, c.parted ? 1 : 0);
        EXPECT_EQ(parted->width, whole->width);
        EXPECT_EQ(parted->height, whole->height);
        EXPECT_TRUE(parted->png == whole->png);
    }
}

// The renderer's second instance is either shared by the pool's contexts or one thread's
// own, never both: no context then leaves batches in flight beside another on its instance.
TEST_F(ScenePictures, AThreadsOwnContextIsRefusedWhereThePoolDraws) {
    // This thread's context is the pool's first (SetUp); the next one is made on the second
    // instance, and stays the pool's when its thread ends.
    std::jthread([] { EXPECT_TRUE(offscreen_gl::for_this_thread()); }).join();
    std::string refused;
    std::jthread([&] {
        if (auto gl = offscreen_gl::for_this_thread_alone(); !gl) refused = gl.error().message;
    }).join();
    if (refused.find("no second instance") != std::string::npos) GTEST_SKIP() << refused;
    EXPECT_THAT(refused, HasSubstr("the renderer's second instance already draws other pictures"));
}

// A PNG of one tile but several bands is written a few stripes at a time, each band drawn
// once and read as the writer asks: it holds the pixels of the picture drawn whole, band by
// band, at any band edge (here the floor at the sprites' scale and a few rows more or less).
TEST_F(ScenePictures, PngReadFromEachBandOnceHoldsThePicturesPixels) {
    test::map_builder b;
    const auto plain = b.add_brick(test::solid_brick(base_index));
    const auto other = b.add_brick(marked_brick(base_index + 1));
    for (int x = 0; x < grid_width; ++x)
        for (int z = 0; z < grid_width; ++z)
            b.put(x, (x + z) % 3, z, (x * z) % 2 ? plain : other,
                  std::uint8_t(1 + (x + 2 * z) % 13));
    scene_model model;
    model.map = std::move(b.map);
    model.atlas = build_atlas(model.map);
    model.without_mesh = true;
    for (const double scale : {48.0, 47.0, 61.0}) {
        SCOPED_TRACE(scale);
        map_picture_options options;
        options.size.scale = scale;
        auto whole = render_map_picture(model, options);
        ASSERT_TRUE(whole) << whole.error().message;
        auto gl = offscreen_gl::for_this_thread();
        ASSERT_LE(whole->width, (*gl)->max_side()) << "one tile";
        ASSERT_GT(std::size_t(whole->width) * std::size_t(whole->height), std::size_t{2} << 20)
            << "more than one band";
        auto png = map_picture_png(model, options);
        ASSERT_TRUE(png) << png.error().message;
        const auto back = test::decode_png(std::string(png->png.begin(), png->png.end()));
        ASSERT_EQ(back.width, whole->width);
        ASSERT_EQ(back.height, whole->height);
        int differing_rows = 0;
        for (int y = 0; y < back.height; ++y)
            differing_rows += !std::equal(whole->at(0, y), whole->at(0, y) + back.width * 4,
                                          back.pixels.begin() + std::ptrdiff_t(y) * back.width * 4);
        EXPECT_EQ(differing_rows, 0);
    }
}

// A view picture, its mesh made from the grid in batches and its texture refilled from the
// last picture's, equals the viewer's drawing of the same scene with its own mesh records,
// vertex buffer and texture, texels blended, from a scene of many bricks down to one of one.
TEST_F(ScenePictures, ViewPictureEqualsTheViewersDrawingOfTheScene) {
    struct brick_case {
        const char* name;
        int bricks;
    };
    const brick_case cases[] = {
        {"27 tile rows", 27 * tiles_per_row},
        {"26 tile rows", 26 * tiles_per_row},
        {"a row and a tile", tiles_per_row + 1},
        {"one tile", 1},
    };
    for (const brick_case& c : cases) {
        SCOPED_TRACE(c.name);
        test::map_builder b;
        for (int i = 0; i < c.bricks; ++i) {
            const auto brick =
                b.add_brick(test::solid_brick(std::uint8_t(1 + (i * 7 + c.bricks) % 250)));
            b.put(i % grid_width, (i / grid_width) % 3, (i / grid_width) * 3 % grid_width, brick,
                  std::uint8_t(1 + i % 13));
        }
        scene_model model;
        model.map = std::move(b.map);
        model.atlas = build_atlas(model.map);
        model.without_mesh = true;
        view_picture_options view = view_of(50, 40, 30, 32, 400, 300);
        view.transparent = true;
        auto picture = render_view_picture(model, view);
        ASSERT_TRUE(picture) << picture.error().message;

        scene_model with_mesh;
        with_mesh.map = std::move(model.map);
        with_mesh.atlas = std::move(model.atlas);
        with_mesh.triangles = build_mesh(with_mesh.map).triangles;
        auto gl = offscreen_gl::for_this_thread();
        ASSERT_TRUE((*gl)->use_framebuffer(view.width, view.height));
        auto whole = lba_map::create(with_mesh, {}, nullptr);
        ASSERT_TRUE(whole) << whole.error().message;
        init_frame_state();
        frame_look look;
        look.lighting = false;
        draw_frame(view.camera, view.width, view.height, look, whole->get(), nullptr);
        glFinish();
        std::vector<std::uint8_t> expected(picture->pixels.size());
        (*gl)->read_rows(0, view.height, expected.data());
        whole->reset();
        EXPECT_TRUE(picture->pixels == expected);
    }
}

} // namespace
} // namespace bv
