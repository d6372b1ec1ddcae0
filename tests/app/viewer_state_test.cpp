// The state the viewer keeps between runs: where its file lives, that what is written reads
// back, and that a damaged file is refused whole rather than half believed.
#include "app/viewer_state.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace bv {
namespace {

using testing::HasSubstr;

TEST(ViewerState, FileLivesUnderTheStateHomeOrTheHomeDirectory) {
    EXPECT_EQ(state_file_path("/s", "/home/u"), std::filesystem::path("/s/brickvane/state"));
    // Unset, empty or relative: the default under the home directory.
    for (const char* xdg : {(const char*)nullptr, "", "relative/dir"})
        EXPECT_EQ(state_file_path(xdg, "/home/u"),
                  std::filesystem::path("/home/u/.local/state/brickvane/state"));
    EXPECT_EQ(state_file_path(nullptr, nullptr), std::nullopt);
    EXPECT_EQ(state_file_path("", ""), std::nullopt);
}

TEST(ViewerState, WhatIsWrittenReadsBack) {
    viewer_state state;
    state.scene = viewer_state::scene_line{game_id::lba2, 120};
    state.window = viewer_state::window_place{-20, 35, 1400, 980};
    state.format = "glb";
    state.top_level = 7;
    const auto back = parse_state(state_text(state));
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, state);
    const auto empty = parse_state(state_text(viewer_state{}));
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, viewer_state{});
}

TEST(ViewerState, ADamagedFileIsRefusedWithTheLineAtFault) {
    const std::string head = "brickvane state 1\n";
    struct row {
        std::string text;
        const char* fault;
    };
    for (const row& r : {
             row{"", "line 1: the file is empty"},
             row{"\x89PNG\r\n\x1a\n", "line 1: not a Brickvane state file"},
             row{head + "scene lba3 4\n", "line 2: no such scene"},
             row{head + "scene lba1 135\n", "line 2: no such scene"},
             row{head + "scene lba2 0\n", "line 2: no such scene"},
             row{head + "levels 0\nlevels 25\n", "line 3: levels go from 0 to 24"},
             row{head + "window 1 2 0 700\n", "line 2: not a window's place"},
             row{head + "window 1 2 3x 700\n", "line 2: not a window's place"},
             row{head + "zoom 3\n", "line 2: not understood"},
             row{head + "levels 3", "line 2: the file is cut short"},
         }) {
        const auto parsed = parse_state(r.text);
        ASSERT_FALSE(parsed) << r.text;
        EXPECT_EQ(parsed.error().message, r.fault) << r.text;
    }
}

TEST(ViewerState, SavesThroughAMissingDirectoryAndLoadsWhatItSaved) {
    const char* tmp = std::getenv("BRICKVANE_TEST_TMP");
    const std::filesystem::path dir =
        std::filesystem::path(tmp != nullptr ? tmp : "/tmp") / "viewer-state-test";
    std::filesystem::remove_all(dir);
    const auto path = dir / "brickvane" / "state";
    const auto none = load_state(path);
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, viewer_state{});

    viewer_state state;
    state.scene = viewer_state::scene_line{game_id::lba1, 3};
    state.top_level = 11;
    ASSERT_TRUE(save_state(path, state));
    const auto loaded = load_state(path);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, state);
    // Only the file itself is left: the temporary was renamed.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()),
                            std::filesystem::directory_iterator()),
              1);

    std::ofstream(path) << "brickvane state 1\nlevels many\n";
    const auto damaged = load_state(path);
    ASSERT_FALSE(damaged);
    EXPECT_THAT(damaged.error().message, HasSubstr("line 2"));
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace bv
