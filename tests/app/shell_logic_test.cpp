#include "app/shell_logic.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace bv {
namespace {

// The selection fields of a map view, as the list callbacks see them.
struct fake_view {
    bool rebuild_pending = false;
    std::uint64_t selection = 99;
    game_id game = game_id::lba2;
    std::int32_t scene_index = -5;
    char scene_name[1000] = "old";
};

struct views_and_camera {
    fake_view left, right;
    camera_params camera{1, 2, 3, 4, 5, 6, 7, 8, 9};
    std::uint64_t serial = 0;
};

TEST(SceneChoice, FirstLineOfEachListSelectsItsGamesFirstScene) {
    struct row {
        game_id game;
        int line;
        std::int32_t want_scene;
    };
    for (row r : {row{game_id::lba1, 1, 0}, row{game_id::lba1, 134, 133}, row{game_id::lba2, 1, 1},
                  row{game_id::lba2, 148, 148}}) {
        SCOPED_TRACE(testing::Message() << "game " << game_name(r.game) << " line " << r.line);
        views_and_camera s;
        const auto choice = choose_scene(r.game, r.line, "Reed island");
        ASSERT_TRUE(choice.has_value());
        apply_scene_choice(*choice, s.left, s.right, s.camera, s.serial);
        for (const fake_view* v : {&s.left, &s.right}) {
            EXPECT_TRUE(v->rebuild_pending);
            EXPECT_EQ(v->game, r.game);
            EXPECT_EQ(v->scene_index, r.want_scene);
            EXPECT_STREQ(v->scene_name, "Reed island");
        }
    }
}

TEST(SceneChoice, RecentresTheTargetAndKeepsTheRestOfTheCamera) {
    views_and_camera s;
    apply_scene_choice(*choose_scene(game_id::lba2, 3, "x"), s.left, s.right, s.camera, s.serial);
    EXPECT_EQ(s.camera.target_x, 32);
    EXPECT_EQ(s.camera.target_z, 32);
    EXPECT_EQ(s.camera.fov, 3);
    EXPECT_EQ(s.camera.distance, 4);
    EXPECT_EQ(s.camera.elevation, 5);
    EXPECT_EQ(s.camera.azimuth, 6);
    EXPECT_EQ(s.camera.zoom, 7);
    EXPECT_EQ(s.camera.mouse_dx, 8);
    EXPECT_EQ(s.camera.mouse_dy, 9);
}

TEST(SceneChoice, NoSelectedLineChangesNothing) {
    EXPECT_FALSE(choose_scene(game_id::lba1, 0, "text of a line that is not selected"));
    EXPECT_FALSE(choose_scene(game_id::lba2, 0, nullptr));
    EXPECT_FALSE(
        choose_scene(game_id::lba1, 200, nullptr)); // past the last line the list has no text
}

TEST(SceneChoice, NameIsCopiedAndCutToTheBuffer) {
    views_and_camera s;
    std::string text(1500, 'n');
    apply_scene_choice(*choose_scene(game_id::lba1, 1, text.c_str()), s.left, s.right, s.camera,
                       s.serial);
    text.assign(1500, 'z'); // the view keeps its own copy
    EXPECT_EQ(std::strlen(s.left.scene_name), 999u);
    EXPECT_EQ(s.left.scene_name[0], 'n');
    EXPECT_EQ(std::strlen(s.right.scene_name), 999u);
}

TEST(SceneChoice, LastOfSeveralChoicesWins) {
    views_and_camera s;
    apply_scene_choice(*choose_scene(game_id::lba1, 5, "five"), s.left, s.right, s.camera,
                       s.serial);
    apply_scene_choice(*choose_scene(game_id::lba2, 2, "two"), s.left, s.right, s.camera, s.serial);
    EXPECT_EQ(s.left.game, game_id::lba2);
    EXPECT_EQ(s.left.scene_index, 2);
    EXPECT_STREQ(s.right.scene_name, "two");
    // Each choice is a new selection, the same one on both views, even for the same line:
    // choosing a line again builds its scene again.
    EXPECT_EQ(s.serial, 2u);
    EXPECT_EQ(s.left.selection, 2u);
    EXPECT_EQ(s.right.selection, 2u);
    apply_scene_choice(*choose_scene(game_id::lba2, 2, "two"), s.left, s.right, s.camera, s.serial);
    EXPECT_EQ(s.left.selection, 3u);
    EXPECT_EQ(s.right.selection, 3u);
}

TEST(MainLoop, FieldOfViewFollowsZoomAndDistance) {
    struct row {
        double zoom, distance, want;
    };
    for (row r : {row{80, 100, 21.8014}, row{200, 1, 89.4271}, row{1, 450, 0.0637}}) {
        SCOPED_TRACE(testing::Message() << r.zoom << "/" << r.distance);
        EXPECT_NEAR(field_of_view(r.zoom, r.distance), r.want, 5e-5);
    }
}

TEST(MainLoop, PassStoresPointerMovementAndSliderValues) {
    camera_params camera;
    camera.distance = 50;
    camera.fov = 45;
    camera.zoom = 80;
    pointer_track pointer;

    // The first pass measures from (0, 0).
    main_loop_step(camera, pointer, 120, 45, 100, 34, 0);
    EXPECT_EQ(camera.mouse_dx, 120);
    EXPECT_EQ(camera.mouse_dy, 45);
    EXPECT_EQ(camera.distance, 100);
    EXPECT_NEAR(camera.fov, 21.8014, 5e-5);
    EXPECT_EQ(camera.elevation, 34);
    EXPECT_EQ(camera.azimuth, 0);

    main_loop_step(camera, pointer, 110, 50, 100, 34, 0);
    EXPECT_EQ(camera.mouse_dx, -10);
    EXPECT_EQ(camera.mouse_dy, 5);

    // No pointer event: no movement. A new distance changes the field of view on its own.
    main_loop_step(camera, pointer, 110, 50, 200, -180, 180);
    EXPECT_EQ(camera.mouse_dx, 0);
    EXPECT_EQ(camera.mouse_dy, 0);
    EXPECT_NEAR(camera.fov, field_of_view(80, 200), 1e-12);
    EXPECT_LT(camera.fov, 21.8);
    EXPECT_EQ(camera.elevation, -180);
    EXPECT_EQ(camera.azimuth, 180);
}

// Runs a loop against a pacer the way the main loop does: every wait returns after `wait_gap`
// (an event came) or at the end of the time it was given, and every pass first costs `work`.
// Returns the times at which passes ended.
std::vector<double> paced_passes(double seconds, double work, double wait_gap) {
    double now = 0;
    pass_pacer pacer(now);
    std::vector<double> ends;
    while (now < seconds) {
        now += work;
        double left = pacer.remaining(now);
        do {
            now += std::min(left, wait_gap); // one toolkit wait
            left = pacer.remaining(now);
        } while (left > 0);
        pacer.end_pass(now);
        ends.push_back(now);
    }
    return ends;
}

TEST(MainLoop, AtMostSixtyPassesASecondWhateverTheEvents) {
    struct row {
        const char* what;
        double work, wait_gap;
        std::size_t min_passes, max_passes; // over 5 s
    };
    for (const row r : {row{"idle, fast frames", 0.0005, 1e9, 299, 301},
                        row{"a stream of pointer events", 0.0005, 0.001, 299, 301},
                        row{"frames of 10 ms", 0.010, 1e9, 299, 301},
                        row{"frames of 40 ms", 0.040, 1e9, 124, 126}}) {
        SCOPED_TRACE(r.what);
        const std::vector<double> ends = paced_passes(5, r.work, r.wait_gap);
        EXPECT_GE(ends.size(), r.min_passes);
        EXPECT_LE(ends.size(), r.max_passes);
        for (std::size_t i = 1; i < ends.size(); ++i)
            ASSERT_GE(ends[i] - ends[i - 1], 1.0 / 60 - 1e-9) << "pass " << i;
    }
}

TEST(MainLoop, ALongPassIsNotMadeUpForWithARush) {
    double now = 0;
    pass_pacer pacer(now);
    EXPECT_NEAR(pacer.remaining(now), 1.0 / 60, 1e-12);
    now = 0.5; // a scene build
    EXPECT_EQ(pacer.remaining(now), 0);
    pacer.end_pass(now);
    EXPECT_EQ(pacer.remaining(now), 0); // the pass after it has no time left to wait out
    pacer.end_pass(now + 0.001);
    // Then the period again, counted from where the long pass ended.
    EXPECT_NEAR(pacer.remaining(now + 0.001), 1.0 / 60 - 0.001, 1e-9);
}

TEST(Messages, AboutTextHasItsFourteenLines) {
    const std::string text = about_text;
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text.substr(text.size() - 2), "\n\n");
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 14u);
    EXPECT_EQ(lines[0], "Brickvane");
    EXPECT_EQ(lines[4], "");
    EXPECT_EQ(lines[5], "Controls : ");
    EXPECT_EQ(lines[6], "Click & Drag the mouse in either of two views to control the camera");
    EXPECT_EQ(lines[7], "Left button is to navigate");
    EXPECT_EQ(lines[8], "Right button is to zoom");
    EXPECT_EQ(lines[9],
              "When mouse cursor is inside a view, you can also use arrow keys to navigate");
    EXPECT_EQ(lines[10], "");
    EXPECT_EQ(lines[12], "It uses FLTK and OPENGL libraries");
    EXPECT_EQ(lines[13], "");
    for (int credit : {1, 2, 3, 11}) EXPECT_FALSE(lines[static_cast<std::size_t>(credit)].empty());
}

TEST(Messages, ExportMessageJoinsDirectoryAndFilesWithBackslashes) {
    EXPECT_EQ(export_done_message("/home/u/maps", "Lobby"),
              "Map has been exorted to :\n/home/u/maps\\Lobby.obj\n/home/u/maps\\Lobby.mtl\n"
              "/home/u/maps\\Lobby.tga");
    // Percent signs in names are text, not conversions.
    EXPECT_EQ(export_done_message("/d%s", "100%n"),
              "Map has been exorted to :\n/d%s\\100%n.obj\n/d%s\\100%n.mtl\n/d%s\\100%n.tga");
}

} // namespace
} // namespace bv
