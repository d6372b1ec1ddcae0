#include "app/command_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bv {
namespace {

// argv as the program gets it, with storage that outlives the parse.
struct command_line {
    std::vector<std::string> words;
    std::vector<char*> argv;
    launch_options options;
    explicit command_line(std::vector<std::string> w) : words(std::move(w)) {
        for (std::string& s : words) argv.push_back(s.data());
        argv.push_back(nullptr);
    }
    cli::parsed parse() {
        // A stand-in for the toolkit's reader: "-geometry WxH", "-title T", "-iconic".
        const auto toolkit = [](int argc, char** args, int i) {
            const std::string word = args[i];
            if (word == "-iconic") return 1;
            if ((word == "-geometry" || word == "-title") && i + 1 < argc) return 2;
            return 0;
        };
        return parse_command_line(viewer_program(options), options, int(words.size()), argv.data(),
                                  toolkit);
    }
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
    const row rows[] = {
        {{"brickvane"}, "", "", {"brickvane"}},
        {{"brickvane", "--data", "/games/maps"}, "/games/maps", "", {"brickvane"}},
        {{"brickvane", "--data=rel/dir", "--out=exports"}, "rel/dir", "exports", {"brickvane"}},
        {{"brickvane", "-geometry", "1400x980", "--data", "d", "-title", "T", "--out", "o",
          "-iconic"},
         "d",
         "o",
         {"brickvane", "-geometry", "1400x980", "-title", "T", "-iconic"}},
        // The last of a repeated option counts.
        {{"brickvane", "--data", "a", "--data=b"}, "b", "", {"brickvane"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.words));
        command_line c(r.words);
        const cli::parsed p = c.parse();
        EXPECT_EQ(p.what, cli::outcome::run) << p.error;
        EXPECT_EQ(c.options.data_root.string(), r.data);
        EXPECT_EQ(c.options.out_dir.string(), r.out);
        EXPECT_EQ(toolkit_words(c.options), r.toolkit);
    }
}

TEST(CommandLine, WhatNeitherWeNorTheToolkitTakeIsAnError) {
    struct row {
        std::vector<std::string> words;
        std::string error;
    };
    const row rows[] = {
        {{"brickvane", "--data"}, "--data needs a value (DIR)"},
        {{"brickvane", "--data="}, "--data needs a directory, not an empty word"},
        {{"brickvane", "-geometry", "9x9", "--out"}, "--out needs a value (DIR)"},
        {{"brickvane", "--out=", "--data"}, "--out needs a directory, not an empty word"},
        {{"brickvane", "--database"}, "unknown option '--database'"},
        {{"brickvane", "--bogus", "x"}, "unknown option '--bogus'"},
        {{"brickvane", "-d", ":1"},
         "unknown option '-d', or a toolkit option that refused its value ':1'"},
        {{"brickvane", "-geometry"}, "unknown option '-geometry'"},
        {{"brickvane", "maps/"}, "unexpected argument 'maps/' (the viewer takes options only)"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.words));
        command_line c(r.words);
        const cli::parsed p = c.parse();
        EXPECT_EQ(p.what, cli::outcome::usage_error);
        EXPECT_EQ(p.error, r.error);
    }
}

TEST(CommandLine, HelpNamesOurOptionsAndTheToolkits) {
    launch_options o;
    const std::string usage = cli::help_text(viewer_program(o));
    for (const char* option : {"--data DIR", "--out DIR", "--help", "--version", "-geometry"})
        EXPECT_NE(usage.find(option), std::string::npos) << option;
}

} // namespace
} // namespace bv
