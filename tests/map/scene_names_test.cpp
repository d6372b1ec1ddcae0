/*
 * Exercises bv::read_names against text files written to a scratch directory, a path that does not
 * exist, and paths that are not regular files, then checks how list lines map to scenes. The
 * result always holds as many lines as were asked for: what the file cannot supply is filled with
 * "Scene N" placeholders and explained in a warning. Each table entry travels through one
 * parameterised test that writes the file, reads it back and compares both lines and warning.
 */
#include "map/scene_names.hpp"

#include "tests/export/scratch_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;

struct names_case {
    const char* name;
    std::string file;
    int count;
    std::vector<std::string> lines;
    // True when the file supplies fewer lines than count. The warning must then contain the path;
    // otherwise it must be exactly empty.
    bool warns;
};

std::vector<names_case> names_cases() {
    using namespace std::string_literals;
    // A line ends at CR and the byte after it is skipped unseen, so "a\rXb" yields "a" and "b".
    // Text left at the end without a CR still counts as a line, but a final CR starts no new one:
    // "a\r" with count 2 gives "a" and "Scene 2".
    return {
        {"CrLfLines",
         "Lobby\r\nOld harbour\r\nSewer\r\n",
         3,
         {"Lobby", "Old harbour", "Sewer"},
         false},
        {"LinesAfterTheCountIgnored", "a\r\nb\r\nc\r\n", 2, {"a", "b"}, false},
        {"ByteAfterCrAlwaysDropped", "a\rXb\r\n", 2, {"a", "b"}, false},
        {"LoneLineFeedIsText", "a\nb\r\nc\r\n", 2, {"a\nb", "c"}, false},
        {"EmptyLines", "\r\n\r\nx\r\n", 3, {"", "", "x"}, false},
        {"LongLineCut",
         std::string(150, 'x') + "\r\nnext\r\n",
         2,
         {std::string(99, 'x'), "next"},
         false},
        {"TextEndsAtNul", "ab\0cd\r\nef\r\n"s, 2, {"ab", "ef"}, false},
        {"LastLineWithoutCr", "a\r\nb", 2, {"a", "b"}, false},
        {"ShortFile", "a\r\nb\r\n", 4, {"a", "b", "Scene 3", "Scene 4"}, true},
        {"EmptyFile", "", 2, {"Scene 1", "Scene 2"}, true},
        {"CrAtEndOfFile", "a\r", 2, {"a", "Scene 2"}, true},
    };
}

class ReadNames : public bv::test::ScratchTest, public testing::WithParamInterface<names_case> {};

TEST_P(ReadNames, Lines) {
    const auto& c = GetParam();
    const auto path = dir / "names.txt";
    bv::test::write_file(path, c.file);
    const auto names = bv::read_names(path, c.count);
    EXPECT_THAT(names.lines, ElementsAreArray(c.lines));
    if (c.warns) {
        EXPECT_THAT(names.warning, HasSubstr(path.string()));
    } else {
        EXPECT_EQ(names.warning, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Files, ReadNames, testing::ValuesIn(names_cases()),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(ReadNamesMissing, PlaceholdersAndWarning) {
    const auto names = bv::read_names("/nonexistent/data/names.txt", 134);
    ASSERT_EQ(names.lines.size(), 134u);
    EXPECT_EQ(names.lines.front(), "Scene 1");
    EXPECT_EQ(names.lines.back(), "Scene 134");
    EXPECT_THAT(names.warning, HasSubstr("/nonexistent/data/names.txt"));
    EXPECT_THAT(names.warning, HasSubstr("No such file or directory"));
}

class ReadNamesNotAFile : public bv::test::ScratchTest {};

// A fifo would block the open until a writer came; a directory reads as an error.
TEST_F(ReadNamesNotAFile, PlaceholdersAndWarningWithoutWaiting) {
    std::filesystem::create_directory(dir / "names.d");
    // Must succeed before the loop, or the fifo round would only test a missing path.
    ASSERT_EQ(::mkfifo((dir / "names.fifo").c_str(), 0600), 0);
    for (const char* odd : {"names.d", "names.fifo"}) {
        const auto names = bv::read_names(dir / odd, 3);
        EXPECT_THAT(names.lines, ElementsAre("Scene 1", "Scene 2", "Scene 3")) << odd;
        // The closing quote directly after the path ties the match to a message saying what the
        // path is.
        EXPECT_THAT(names.warning, HasSubstr((dir / odd).string() + "' is")) << odd;
    }
}

TEST(ListLines, SelectScenes) {
    EXPECT_EQ(bv::list_line_count(bv::game_id::lba1), 134);
    EXPECT_EQ(bv::list_line_count(bv::game_id::lba2), 148);
    EXPECT_EQ(bv::list_line_scene(bv::game_id::lba1, 1), 0);
    EXPECT_EQ(bv::list_line_scene(bv::game_id::lba1, 134), 133);
    EXPECT_EQ(bv::list_line_scene(bv::game_id::lba2, 1), 1);
    EXPECT_EQ(bv::list_line_scene(bv::game_id::lba2, 148), 148);
}

} // namespace
