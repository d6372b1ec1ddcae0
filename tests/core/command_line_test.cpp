#include "core/command_line.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bv::cli {
namespace {

using testing::ElementsAreArray;

// argv as a program gets it, with storage that outlives the parse; argv[0] is the program.
struct words {
    std::vector<std::string> text;
    std::vector<char*> argv;
    explicit words(std::vector<std::string> w) : text(std::move(w)) {
        text.insert(text.begin(), "tool");
        for (std::string& s : text) argv.push_back(s.data());
        argv.push_back(nullptr);
    }
    int argc() const { return int(text.size()); }
};

struct values {
    std::filesystem::path out;
    int jobs = 0;
    bool quiet = false;
};

program tool(values& v) {
    return {.name = "tool",
            .synopsis = {"[-j N] [--out DIR] FILE..."},
            .summary = "Does things.\n",
            .operands = {{"FILE", "a file"}},
            .options = {{"--out", "DIR", "where to write", path_value(v.out)},
                        {"-j", "N", "jobs", int_value(v.jobs, 1, 64)},
                        {"-q, --quiet", "", "say less", flag(v.quiet)}},
            .tables = {},
            .notes = ""};
}

TEST(CommandLineParser, ReadsEveryFormOfAnOption) {
    struct row {
        std::vector<std::string> words;
        std::string out;
        int jobs;
        bool quiet;
        std::vector<std::string> operands;
    };
    const row rows[] = {
        {{}, "", 0, false, {}},
        {{"--out", "d", "a"}, "d", 0, false, {"a"}},
        {{"--out=d=e", "-j4"}, "d=e", 4, false, {}},
        {{"-j", "12", "-q", "a", "b"}, "", 12, true, {"a", "b"}},
        {{"a", "--quiet", "b"}, "", 0, true, {"a", "b"}}, // options between operands
        {{"-j", "2", "-j3"}, "", 3, false, {}},           // the last one counts
        {{"-", "--", "-j", "--out"}, "", 0, false, {"-", "-j", "--out"}},
        {{"--out", "--quiet"}, "--quiet", 0, false, {}}, // a value may look like an option
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.words));
        values v;
        words w(r.words);
        const parsed p = parse(tool(v), w.argc(), w.argv.data());
        EXPECT_EQ(p.what, outcome::run) << p.error;
        EXPECT_EQ(v.out.string(), r.out);
        EXPECT_EQ(v.jobs, r.jobs);
        EXPECT_EQ(v.quiet, r.quiet);
        EXPECT_THAT(std::vector<std::string>(p.operands.begin(), p.operands.end()),
                    ElementsAreArray(r.operands));
    }
}

TEST(CommandLineParser, StopsAtTheFirstFaultOrAtHelpAndVersion) {
    struct row {
        std::vector<std::string> words;
        outcome what;
        std::string error;
    };
    const row rows[] = {
        {{"--bogus"}, outcome::usage_error, "unknown option '--bogus'"},
        {{"-V"}, outcome::usage_error, "unknown option '-V'"},
        {{"--outx", "d"}, outcome::usage_error, "unknown option '--outx'"},
        {{"--out"}, outcome::usage_error, "--out needs a value (DIR)"},
        {{"--out="}, outcome::usage_error, "--out needs a directory, not an empty word"},
        {{"-j"}, outcome::usage_error, "-j needs a value (N)"},
        {{"-jx"}, outcome::usage_error, "-j needs a number from 1 to 64, not 'x'"},
        {{"-j", "65"}, outcome::usage_error, "-j needs a number from 1 to 64, not '65'"},
        {{"-j", "+3"}, outcome::usage_error, "-j needs a number from 1 to 64, not '+3'"},
        {{"-j", "99999999999"},
         outcome::usage_error,
         "-j needs a number from 1 to 64, not '99999999999'"},
        {{"--quiet=yes"}, outcome::usage_error, "--quiet takes no value"},
        {{"--bogus", "--help"}, outcome::usage_error, "unknown option '--bogus'"},
        {{"a", "--help", "--bogus"}, outcome::help, ""},
        {{"-h"}, outcome::help, ""},
        {{"--version", "-j0"}, outcome::version, ""},
        {{"--", "--help"}, outcome::run, ""}, // an operand named --help
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.words));
        values v;
        words w(r.words);
        const parsed p = parse(tool(v), w.argc(), w.argv.data());
        EXPECT_EQ(p.what, r.what);
        EXPECT_EQ(p.error, r.error);
    }
}

TEST(CommandLineParser, PassesWordsTheOtherReaderTakes) {
    // The other reader knows "-geometry WxH" and "-iconic".
    const other_reader toolkit = [](int argc, char** argv, int i) {
        const std::string word = argv[i];
        if (word == "-iconic") return 1;
        if (word == "-geometry" && i + 1 < argc) return 2;
        return 0;
    };
    values v;
    words w({"-geometry", "9x9", "-j2", "-iconic", "f", "-geometry", "1x1"});
    const parsed p = parse(tool(v), w.argc(), w.argv.data(), toolkit);
    ASSERT_EQ(p.what, outcome::run) << p.error;
    EXPECT_EQ(v.jobs, 2);
    EXPECT_THAT(std::vector<std::string>(p.passed.begin(), p.passed.end()),
                ElementsAreArray({"-geometry", "9x9", "-iconic", "-geometry", "1x1"}));
    EXPECT_THAT(std::vector<std::string>(p.operands.begin(), p.operands.end()),
                ElementsAreArray({"f"}));

    words bad({"-iconic", "-geometry"}); // refused: no value
    const parsed q = parse(tool(v), bad.argc(), bad.argv.data(), toolkit);
    EXPECT_EQ(q.what, outcome::usage_error);
    EXPECT_EQ(q.error, "unknown option '-geometry'");
}

TEST(CommandLineParser, HelpLinesUpItsTable) {
    values v;
    program p = tool(v);
    p.options.push_back(
        {"--a-very-long-option", "VALUE", "first line\nsecond line", flag(v.quiet)});
    p.synopsis.push_back("--list");
    p.notes = "Notes.\n";
    EXPECT_EQ(help_text(p), "Usage: tool [-j N] [--out DIR] FILE...\n"
                            "  or:  tool --list\n"
                            "Does things.\n"
                            "\n"
                            "  FILE         a file\n"
                            "  --out DIR    where to write\n"
                            "  -j N         jobs\n"
                            "  -q, --quiet  say less\n"
                            "  --a-very-long-option VALUE\n"
                            "               first line\n"
                            "               second line\n"
                            "  -h, --help   show this help and exit\n"
                            "  --version    print the version and exit\n"
                            "\n"
                            "Notes.\n");
}

TEST(CommandLineParser, AUsageErrorIsOnePrintableLine) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(usage_error("tool", "unknown option '-\x1b[2J\n'"), 2);
    EXPECT_EQ(usage_error("tool", "ends in a full stop."), 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "tool: unknown option '-\\x1b[2J\\n'. Try 'tool --help'.\n"
              "tool: ends in a full stop. Try 'tool --help'.\n");
}

} // namespace
} // namespace bv::cli
