// What a view knows of its scene without GL: projecting and unprojecting through the camera,
// picking the cell whose drawn pixel is under the pointer, fitting a scene into the views,
// and the readout of a cell.
#include "view/scene_look.hpp"

#include "scene/atlas.hpp"
#include "scene/mesh.hpp"
#include "tests/scene/scene_fixture.hpp"
#include "view/camera_math.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

namespace bv {
namespace {

using testing::HasSubstr;

camera_params camera_at(double target_x, double target_z, double distance, double elevation,
                        double azimuth, double zoom) {
    camera_params c;
    c.target_x = target_x;
    c.target_z = target_z;
    c.distance = distance;
    c.elevation = elevation;
    c.azimuth = azimuth;
    c.zoom = zoom;
    c.fov = std::atan(0.5 * zoom / distance) * 180 / 3.141592653589793;
    return c;
}

struct camera_case {
    const char* what;
    camera_params camera;
    int width;
    int height;
};

const camera_case cameras[] = {
    {"start", camera_at(32, 32, 100, 34, 0, 80), 400, 400},
    {"turned and steep", camera_at(20, 40, 60, 70, 120, 30), 400, 400},
    {"from below, wide view", camera_at(5, 60, 200, -20, -90, 150), 560, 400},
    {"far and narrow", camera_at(50, 10, 450, 10, 45, 5), 400, 400},
};

TEST(ViewProjection, TargetLandsInTheMiddleAndRaysRunBackThroughTheirPoints) {
    for (const camera_case& c : cameras) {
        SCOPED_TRACE(c.what);
        const view_projection view(c.camera, c.width, c.height);
        const auto middle = view.project({c.camera.target_x, 0, c.camera.target_z});
        EXPECT_NEAR(middle.column, c.width / 2.0, 1e-9);
        EXPECT_NEAR(middle.row, c.height / 2.0, 1e-9);
        EXPECT_NEAR(middle.depth, c.camera.distance, 1e-9);
        for (const std::array<double, 3>& p :
             {std::array<double, 3>{3, 0.5, 7}, {60, 12, 2}, {31.5, 4, 33}}) {
            const auto at = view.project(p);
            ASSERT_GT(at.depth, 0);
            // The ray through that pixel's centre passes the point (pixel centres are at .5).
            const auto ray = view.pixel_ray(at.column - 0.5, at.row - 0.5);
            const std::array<double, 3> d = {p[0] - ray.origin[0], p[1] - ray.origin[1],
                                             p[2] - ray.origin[2]};
            const double along =
                d[0] * ray.direction[0] + d[1] * ray.direction[1] + d[2] * ray.direction[2];
            double miss = 0;
            for (std::size_t i = 0; i < 3; ++i)
                miss += std::pow(d[i] - along * ray.direction[i], 2);
            EXPECT_LT(std::sqrt(miss), 1e-6);
        }
    }
}

TEST(ViewProjection, UpInTheSceneIsUpOnTheScreenAndAzimuthTurnsIt) {
    const camera_params start = camera_at(32, 32, 100, 34, 0, 80);
    const view_projection view(start, 400, 400);
    EXPECT_LT(view.project({32, 5, 32}).row, view.project({32, 0, 32}).row);
    // Looking from the +X +Z corner at azimuth 0: the x axis runs down to the right.
    const auto ground = view.project({32, 0, 32});
    const auto along_x = view.project({33, 0, 32});
    EXPECT_GT(along_x.column, ground.column);
    EXPECT_GT(along_x.row, ground.row);
    const auto along_z = view.project({32, 0, 33});
    EXPECT_LT(along_z.column, ground.column);
    EXPECT_GT(along_z.row, ground.row);
}

// A scene of three columns of solid bricks and one brick with no opaque texel, each cell of
// its own layout so that the merging pass paints nothing over another tile.
struct pick_fixture {
    test::map_builder b;
    std::vector<std::uint8_t> atlas;
    std::int32_t solid = 0, other = 0, clear = 0;

    pick_fixture() {
        solid = b.add_brick(test::solid_brick(7));
        other = b.add_brick(test::solid_brick(99));
        clear = b.add_brick(test::solid_brick(0));
        int layout = 1;
        b.put(10, 0, 10, solid, 1, layout++);
        b.put(10, 1, 10, other, 1, layout++);
        b.put(20, 0, 20, solid, 1, layout++);
        b.put(40, 0, 40, solid, 1, layout++);
        b.put(41, 0, 41, clear, 1, layout++); // in front of (40, 40) seen from +X +Z
        atlas = build_atlas(b.map);
    }

    std::optional<cell_position> pick(const camera_params& camera, const std::array<double, 3>& at,
                                      int top_level = top_level_all, bool textured = true) const {
        const auto p = view_projection(camera, 400, 400).project(at);
        return pick_pixel(camera, p.column, p.row, top_level, textured);
    }

    std::optional<cell_position> pick_pixel(const camera_params& camera, double column, double row,
                                            int top_level = top_level_all,
                                            bool textured = true) const {
        const view_projection view(camera, 400, 400);
        const auto p = view_projection::projected{column, row, 1};
        pick_scene scene;
        scene.map = &b.map;
        scene.atlas = atlas;
        scene.top_level = top_level;
        scene.textured = textured;
        const auto hit = pick_cell(scene, view.pixel_ray(std::floor(p.column), std::floor(p.row)));
        if (!hit) return std::nullopt;
        return hit->cell;
    }
};

TEST(PickCell, NamesTheCellWhosePixelIsUnderThePointer) {
    const pick_fixture f;
    const camera_params start = camera_at(32, 32, 100, 34, 0, 80);
    // The top face of the upper cell of the stack, and the ground-level one elsewhere.
    EXPECT_EQ(f.pick(start, {10.5, 1.0, 10.5}), (cell_position{10, 10, 1}));
    EXPECT_EQ(f.pick(start, {20.5, 0.5, 20.5}), (cell_position{20, 20, 0}));
    // Empty ground names nothing.
    EXPECT_EQ(f.pick(start, {30.5, 0, 5.5}), std::nullopt);
}

TEST(PickCell, FollowsTheCameraAndTheCutAway) {
    const pick_fixture f;
    // The same screen spot in two cameras: the pick is of what each one shows there.
    const camera_params turned = camera_at(20, 20, 60, 60, 90, 40);
    const camera_params start = camera_at(32, 32, 100, 34, 0, 80);
    EXPECT_EQ(f.pick(turned, {20.5, 0.5, 20.5}), (cell_position{20, 20, 0}));
    const auto spot = view_projection(start, 400, 400).project({20.5, 0.5, 20.5});
    EXPECT_EQ(f.pick_pixel(start, spot.column, spot.row), (cell_position{20, 20, 0}));
    EXPECT_NE(f.pick_pixel(turned, spot.column, spot.row), (cell_position{20, 20, 0}));
    // With level 1 cut away, the top of the stack is its lower cell.
    const camera_params start_camera = camera_at(32, 32, 100, 34, 0, 80);
    EXPECT_EQ(f.pick(start_camera, {10.5, 0.5, 10.5}, 0), (cell_position{10, 10, 0}));
    EXPECT_EQ(f.pick(start_camera, {10.5, 1.0, 10.5}, 1), (cell_position{10, 10, 1}));
}

TEST(PickCell, TransparentTexelsLetThePickThroughOnlyWhereTheViewDrawsTextures) {
    const pick_fixture f;
    const camera_params start = camera_at(32, 32, 100, 34, 0, 80);
    // The clear brick's top face hides the solid cell behind it only where it is drawn
    // solid: in the untextured view, not the textured one.
    const std::array<double, 3> front_top = {41.5, 0.5, 41.5};
    const auto through = f.pick(start, front_top, top_level_all, true);
    EXPECT_NE(through, (cell_position{41, 41, 0}));
    EXPECT_EQ(f.pick(start, front_top, top_level_all, false), (cell_position{41, 41, 0}));
}

TEST(FitCells, EveryOccupiedBoxProjectsInsideTheView) {
    test::map_builder b;
    const auto brick = b.add_brick(test::solid_brick(5));
    b.put(2, 0, 3, brick, 1);
    b.put(60, 20, 5, brick, 1);
    b.put(30, 4, 62, brick, 1);
    b.put(50, 0, 50, brick, 1);
    const std::vector<cell_position> cells = drawn_cells(b.map);
    ASSERT_EQ(cells.size(), 4u);
    for (const camera_case& c : cameras) {
        SCOPED_TRACE(c.what);
        const camera_params fitted = fit_cells(c.camera, cells, c.width, c.height);
        EXPECT_EQ(fitted.elevation, c.camera.elevation);
        EXPECT_EQ(fitted.azimuth, c.camera.azimuth);
        EXPECT_EQ(fitted.distance, std::round(fitted.distance)); // as the slider holds it
        EXPECT_GE(fitted.zoom, min_zoom);
        EXPECT_LE(fitted.zoom, max_zoom);
        // The field of view the main loop derives from the zoom and distance.
        EXPECT_NEAR(fitted.fov,
                    std::atan(0.5 * fitted.zoom / fitted.distance) * 180 / 3.141592653589793, 1e-9);
        const view_projection view(fitted, c.width, c.height);
        double nearest_edge = 1e9;
        for (const cell_position& cell : cells)
            for (int corner = 0; corner < 8; ++corner) {
                const auto p = view.project({double(cell.x + (corner & 1)),
                                             (cell.level + ((corner >> 1) & 1)) * level_height,
                                             double(cell.z + ((corner >> 2) & 1))});
                ASSERT_GT(p.depth, 0);
                EXPECT_GE(p.column, 0);
                EXPECT_LE(p.column, c.width);
                EXPECT_GE(p.row, 0);
                EXPECT_LE(p.row, c.height);
                nearest_edge =
                    std::min({nearest_edge, p.column, p.row, c.width - p.column, c.height - p.row});
            }
        // Fitted, not merely inside: the farthest corner is near an edge.
        EXPECT_LT(nearest_edge, 0.08 * std::min(c.width, c.height));
    }
}

TEST(FitCells, AViewTooNarrowForTheSceneGetsTheLeastLeftOut) {
    test::map_builder b;
    const auto brick = b.add_brick(test::solid_brick(5));
    b.put(0, 0, 0, brick, 1);
    b.put(63, 0, 63, brick, 1);
    b.put(0, 0, 63, brick, 1);
    b.put(63, 0, 0, brick, 1);
    const camera_params start = camera_at(32, 32, 100, 34, 0, 80);
    const camera_params fitted = fit_cells(start, drawn_cells(b.map), 100, 800);
    EXPECT_EQ(fitted.zoom, max_zoom);
    EXPECT_NE(fitted.distance, start.distance);
}

TEST(FitCells, ASmallSceneNarrowsTheViewAndNoCellChangesNothing) {
    test::map_builder b;
    const auto brick = b.add_brick(test::solid_brick(5));
    b.put(30, 0, 30, brick, 1);
    b.put(33, 2, 31, brick, 1);
    const camera_params start = camera_at(32, 32, 100, 34, 0, 80);
    const camera_params fitted = fit_cells(start, drawn_cells(b.map), 400, 400);
    EXPECT_LT(fitted.zoom, 20);
    EXPECT_EQ(fitted.distance, 100);
    EXPECT_DOUBLE_EQ(fitted.target_x, 32);
    EXPECT_DOUBLE_EQ(fitted.target_z, 31);
    const camera_params same = fit_cells(start, {}, 400, 400);
    EXPECT_EQ(same.zoom, start.zoom);
    EXPECT_EQ(same.target_x, start.target_x);
}

TEST(DrawnCells, KeepsTheLevelsUpToTheCut) {
    test::map_builder b;
    const auto brick = b.add_brick(test::solid_brick(5));
    b.put(1, 0, 1, brick, 1);
    b.put(1, 5, 1, brick, 1);
    b.put(2, 24, 3, brick, 0); // occupied though its shape draws nothing
    EXPECT_EQ(drawn_cells(b.map).size(), 3u);
    EXPECT_EQ(drawn_cells(b.map, 4), (std::vector<cell_position>{{1, 1, 0}}));
    EXPECT_EQ(drawn_cells(b.map, 5).size(), 2u);
}

TEST(CellReadout, NamesPlaceLayoutBrickEntryAtlasShapeAndAttribute) {
    test::map_builder b;
    b.add_brick(test::solid_brick(5), 300);
    const auto brick = b.add_brick(test::solid_brick(6), 245);
    b.put(12, 3, 40, brick, 2, 6);
    b.cell(12, 3, 40).attrib = 0x1C;
    EXPECT_EQ(cell_readout(b.map, game_id::lba1, {12, 40, 3}),
              "x 12, z 40, level 3: layout 7, brick 245 (LBA_BRK.HQR entry 245, atlas 1), "
              "slope rising to +X, attribute 0x1C");
    // LBA2 keeps its bricks after the grids and libraries in one archive.
    EXPECT_THAT(cell_readout(b.map, game_id::lba2, {12, 40, 3}),
                HasSubstr("brick 245 (LBA_BKG.HQR entry 442, atlas 1)"));
    EXPECT_EQ(cell_readout(b.map, game_id::lba1, {0, 0, 0}), "x 0, z 0, level 0: empty");
}

TEST(ShapeName, EveryDrawnShapeHasItsOwnName) {
    std::vector<std::string_view> names;
    for (int shape = 1; shape < shape_count; ++shape) names.push_back(shape_name(shape));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::unique(names.begin(), names.end()), names.end());
    EXPECT_EQ(shape_name(1), "full block");
    EXPECT_EQ(shape_name(5), "slope rising to \u2212X");
    EXPECT_THAT(std::string(shape_name(0)), HasSubstr("not drawn"));
    EXPECT_THAT(std::string(shape_name(200)), HasSubstr("not drawn"));
}

TEST(LevelsText, SaysWhichLevelsShow) {
    EXPECT_EQ(levels_text(12), "levels 0\u201312 of 24");
    EXPECT_EQ(levels_text(0), "levels 0\u20130 of 24");
}

} // namespace
} // namespace bv
