/*
 * Feeds made-up command lines to the parser and checks how the words are split between the program
 * and the windowing toolkit. A small holder turns a list of strings into the argc and argv pair
 * that main would get, and the tests read the parsed result while it is alive. Table rows cover
 * accepted options and error texts; help and the usage text are checked last.
 */
#include "app/command_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bv {
namespace {

// argv as the program gets it, with storage that outlives the parse.
struct command_line {
    std::vector<std::string> words;
    // These point into words, so words must not change after construction, and a copied object
    // would still point at the strings of the first.
    std::vector<char*> argv;
    explicit command_line(std::vector<std::string> w) : words(std::move(w)) {
        for (std::string& s : words) argv.push_back(s.data());
        // By the C convention argv ends with a null pointer, which parse() leaves out of the
        // count.
        argv.push_back(nullptr);
    }
    launch_options parse() { return parse_command_line(int(words.size()), argv.data()); }
};

std::vector<std::string> toolkit_words(const launch_options& o) {
    return {o.toolkit_args.begin(), o.toolkit_args.end()};
}

TEST(CommandLine, TakesOurOptionsAndLeavesTheToolkitsInOrder) {
    struct row {
        std::vector<std::string> words;
        std::string data, out;
        std::vector<std::string> toolkit;
    };
    // The program name stays first among the toolkit's words. In the fourth row, nine words lose
    // "--data d" and "--out o", and the other five keep their order.
    const row rows[] = {
        {{"brickvane"}, "", "", {"brickvane"}},
        {{"brickvane", "--data", "/games/maps"}, "/games/maps", "", {"brickvane"}},
        {{"brickvane", "--data=rel/dir", "--out=exports"}, "rel/dir", "exports", {"brickvane"}},
        {{"brickvane", "-geometry", "1400x980", "--data", "d", "-title", "T", "--out", "o"},
         "d",
         "o",
         {"brickvane", "-geometry", "1400x980", "-title", "T"}},
        // The last of a repeated option counts.
        {{"brickvane", "--data", "a", "--data=b"}, "b", "", {"brickvane"}},
        // Look-alikes are the toolkit's to judge.
        {{"brickvane", "--database", "-d", ":1", "--outx"},
         "",
         "",
         {"brickvane", "--database", "-d", ":1", "--outx"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.words));
        command_line c(r.words);
        const launch_options o = c.parse();
        EXPECT_EQ(o.error, "");
        EXPECT_FALSE(o.help);
        EXPECT_EQ(o.data_root.string(), r.data);
        EXPECT_EQ(o.out_dir.string(), r.out);
        EXPECT_EQ(toolkit_words(o), r.toolkit);
    }
}

TEST(CommandLine, AnOptionWithoutItsDirectoryIsAnError) {
    struct row {
        std::vector<std::string> words;
        std::string error;
    };
    // An empty value after '=' is as much an error as a missing word.
    const row rows[] = {
        {{"brickvane", "--data"}, "--data needs a directory"},
        {{"brickvane", "--data="}, "--data needs a directory"},
        {{"brickvane", "-geometry", "9x9", "--out"}, "--out needs a directory"},
        {{"brickvane", "--out=", "--data"}, "--out needs a directory"}, // the first problem
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.words));
        command_line c(r.words);
        EXPECT_EQ(c.parse().error, r.error);
    }
}

TEST(CommandLine, HelpIsRecognisedAnywhere) {
    for (auto words : {std::vector<std::string>{"brickvane", "--help"},
                       std::vector<std::string>{"brickvane", "--data", "x", "-h"}}) {
        command_line c(words);
        EXPECT_TRUE(c.parse().help);
    }
    const std::string usage = usage_text;
    for (const char* option : {"--data DIR", "--out DIR", "--help", "-geometry"})
        EXPECT_NE(usage.find(option), std::string::npos) << option;
}

} // namespace
} // namespace bv
