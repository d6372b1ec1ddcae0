#include "map/scene_names.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace bv {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

std::filesystem::path scratch_dir() {
    const char* tmp = std::getenv("BRICKVANE_TEST_TMP");
    // The environment variable, when set, takes the place of the system's temporary directory.
    std::filesystem::path dir = tmp != nullptr ? tmp : std::filesystem::temp_directory_path();
    dir /= "scene_names_test";
    std::filesystem::create_directories(dir);
    return dir;
}

std::filesystem::path write_file(const std::string& name, const std::string& bytes) {
    const auto path = scratch_dir() / name;
    // Binary mode keeps CR and LF bytes as given. The temporary stream closes at the end of this
    // statement, so the bytes are in the file before a test reads it.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

struct names_case {
    // Also the file name and the test name suffix, so it must be unique and made of letters and
    // digits.
    const char* name;
    std::string bytes;
    int line_count;
    std::vector<std::string> want;
    bool complete; // every line came from the file, so no problem is reported
};

class ReadNames : public testing::TestWithParam<names_case> {};

TEST_P(ReadNames, GivesTheLinesOfTheFile) {
    const names_case& c = GetParam();
    const auto got = read_names(write_file(std::string(c.name) + ".txt", c.bytes), c.line_count);
    EXPECT_EQ(got.lines, c.want);
    EXPECT_EQ(got.warning.empty(), c.complete) << got.warning;
}

const names_case k_names_cases[] = {
    {"CrLf", "Harbour\r\nLighthouse\r\nKeep\r\n", 3, {"Harbour", "Lighthouse", "Keep"}, true},
    {"LoneLfBelongsToNextLine", "One\nTwo\r\nThree\r\n", 2, {"One\nTwo", "Three"}, true},
    {"ByteAfterCrDroppedWhateverItIs", "Ab\rXCd\r\rEf\r\n", 3, {"Ab", "Cd", "Ef"}, true},
    {"LinesPastTheCountIgnored", "a\r\nb\r\nc\r\nd\r\n", 2, {"a", "b"}, true},
    {"EmptyLinesKept", "\r\n\r\nx\r\n", 3, {"", "", "x"}, true},
    {"LastLineWithoutLineEnd", "First\r\nSecond", 2, {"First", "Second"}, true},
    {"CrAsTheLastByte", "First\r", 1, {"First"}, true},
    {"NulEndsTheText", std::string("Ab\0cd\r\nEf\r\n", 11), 2, {"Ab", "Ef"}, true},
    {"ShortFileFilledWithPlaceholders",
     "Harbour\r\nLighthouse\r\n",
     4,
     {"Harbour", "Lighthouse", "Scene 3", "Scene 4"},
     false},
    {"EmptyFileAllPlaceholders", "", 2, {"Scene 1", "Scene 2"}, false},
};

INSTANTIATE_TEST_SUITE_P(Files, ReadNames, testing::ValuesIn(k_names_cases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(ReadNames, CutsALongLineTo99BytesAndKeepsTheNextLine) {
    const std::string long_line(150, 'q');
    const auto got = read_names(write_file("long.txt", long_line + "\r\nAfter\r\n"), 2);
    ASSERT_EQ(got.lines.size(), 2u);
    // The other 51 bytes are dropped without a warning and don't spill into the next line.
    EXPECT_EQ(got.lines[0], std::string(99, 'q'));
    EXPECT_EQ(got.lines[1], "After");
    EXPECT_TRUE(got.warning.empty());
}

TEST(ReadNames, ReadsExactlyTheGamesLineCounts) {
    std::string lines;
    // 160 lines exceed both counts, 134 and 148, so the last name shows where reading stopped.
    for (int i = 1; i <= 160; ++i) lines += "Scene name " + std::to_string(i) + "\r\n";
    const auto path = write_file("full.txt", lines);
    for (int count : {lba1_list_lines, lba2_list_lines}) {
        SCOPED_TRACE(count);
        const auto got = read_names(path, count);
        ASSERT_EQ(got.lines.size(), static_cast<std::size_t>(count));
        EXPECT_EQ(got.lines.front(), "Scene name 1");
        EXPECT_EQ(got.lines.back(), "Scene name " + std::to_string(count));
        EXPECT_TRUE(got.warning.empty());
    }
}

TEST(ReadNames, MissingFileGivesNumberedPlaceholdersAndNamesThePath) {
    // The directory is never created here, so the file can't be opened.
    const auto path = scratch_dir() / "no such dir" / "names.txt";
    const auto got = read_names(path, lba1_list_lines);
    ASSERT_EQ(got.lines.size(), 134u);
    EXPECT_EQ(got.lines.front(), "Scene 1");
    EXPECT_EQ(got.lines[41], "Scene 42");
    EXPECT_EQ(got.lines.back(), "Scene 134");
    EXPECT_THAT(got.warning, HasSubstr(path.string()));
}

TEST(ReadNames, ShortFileSaysHowManyLinesItHad) {
    const auto path = write_file("short.txt", "Only\r\nTwo\r\n");
    const auto got = read_names(path, lba2_list_lines);
    ASSERT_EQ(got.lines.size(), 148u);
    EXPECT_EQ(got.lines[1], "Two");
    EXPECT_EQ(got.lines[2], "Scene 3");
    EXPECT_EQ(got.lines.back(), "Scene 148");
    EXPECT_THAT(got.warning, HasSubstr(path.string()));
    EXPECT_THAT(got.warning, HasSubstr("2 of 148"));
}

} // namespace
} // namespace bv
