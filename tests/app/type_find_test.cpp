#include "app/type_find.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bv {
namespace {

const std::vector<std::string> names = {
    "Quiet green",     // 1
    "Broad pool",      // 2
    "Misty HARBOUR",   // 3
    "Green walls",     // 4
    "Birch harbour",   // 5
    "Caf\xc3\xa9 row", // 6: "Café row" in UTF-8
};

TEST(FindSceneLine, ContainsIgnoringCaseAndGoesRound) {
    struct row {
        std::string text;
        int start, want;
    };
    const row rows[] = {
        {"green", 1, 1},       {"green", 2, 4}, {"GREEN", 5, 1}, // round past the last line
        {"harb", 1, 3},        {"harb", 4, 5},  {"arbou", 6, 3},
        {"caf\xc3\xa9", 1, 6}, // bytes past ASCII compare as they are
        {"zzz", 1, 0},         {"", 1, 0},      {"pool", 0, 2},
        {"pool", 99, 2}, // a start outside the list starts at line 1
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text + " from " + std::to_string(r.start));
        EXPECT_EQ(find_scene_line(names, r.text, r.start), r.want);
    }
    EXPECT_EQ(find_scene_line({}, "a", 1), 0);
}

TEST(TypeFind, TypedLettersNarrowTheSearchAndKeepAMatchingLine) {
    type_find f;
    // Nothing selected: 'g' finds line 1, "gr" still matches it (keep), "gree" too.
    EXPECT_EQ(f.type("g", 10.0, names, 0), 1);
    EXPECT_EQ(f.type("r", 10.2, names, 1), 0);
    EXPECT_EQ(f.type("ee", 10.4, names, 1), 0);
    EXPECT_EQ(f.text, "gree");
    // "green w" leaves line 1 for line 4.
    EXPECT_EQ(f.type("n w", 10.6, names, 1), 4);
    EXPECT_TRUE(f.found);
    EXPECT_TRUE(f.active(10.6 + type_find_pause));
    EXPECT_FALSE(f.active(10.6 + type_find_pause + 0.01));
}

TEST(TypeFind, APauseStartsANewSearchBelowTheSelection) {
    type_find f;
    EXPECT_EQ(f.type("h", 0.0, names, 0), 3);
    // The same letter after a pause: a new search from the line below, the next match.
    EXPECT_EQ(f.type("h", 2.0, names, 3), 5);
    EXPECT_EQ(f.text, "h");
    // ... and round to the top again.
    EXPECT_EQ(f.type("h", 4.0, names, 5), 3);
}

TEST(TypeFind, NoMatchKeepsTheSelectionAndSaysSo) {
    type_find f;
    EXPECT_EQ(f.type("b", 0.0, names, 0), 2);
    EXPECT_EQ(f.type("x", 0.5, names, 2), 0);
    EXPECT_FALSE(f.found);
    EXPECT_EQ(f.text, "bx");
    // Backspace takes the stray letter back: "b" matches the selected line again.
    EXPECT_EQ(f.backspace(0.9, names, 2), 0);
    EXPECT_TRUE(f.found);
    EXPECT_EQ(f.text, "b");
}

TEST(TypeFind, BackspaceWidensTheSearchAndEndsItWhenEmpty) {
    type_find f;
    f.type("gre", 0.0, names, 0);
    EXPECT_EQ(f.type("en w", 0.1, names, 1), 4);
    // "green" still matches line 4, which stays selected.
    EXPECT_EQ(f.backspace(0.2, names, 4), 0);
    EXPECT_EQ(f.backspace(0.3, names, 4), 0);
    EXPECT_EQ(f.text, "green");
    for (int i = 0; i < 5; ++i) f.backspace(0.4, names, 4);
    EXPECT_EQ(f.text, "");
    EXPECT_FALSE(f.active(0.4));
    // Backspace with no search running does nothing.
    EXPECT_EQ(f.backspace(0.5, names, 4), 0);
    EXPECT_EQ(f.text, "");
}

TEST(TypeFind, BackspaceTakesAWholeUtf8Character) {
    type_find f;
    EXPECT_EQ(f.type("caf\xc3\xa9", 0.0, names, 0), 6);
    f.backspace(0.1, names, 6);
    EXPECT_EQ(f.text, "caf");
    EXPECT_TRUE(f.found);
}

TEST(TypeFind, AfterAPauseBackspaceDoesNotResumeTheOldSearch) {
    type_find f;
    f.type("bro", 0.0, names, 0);
    EXPECT_EQ(f.backspace(5.0, names, 2), 0);
    EXPECT_EQ(f.text, "");
}

} // namespace
} // namespace bv
