#include "app/status_line.hpp"

#include "app/shell_logic.hpp"
#include "map/scene_names.hpp"

#include <gtest/gtest.h>

namespace bv {
namespace {

TEST(StatusLine, GroupsThousandsWithCommas) {
    struct row {
        std::size_t n;
        const char* want;
    };
    for (row r :
         {row{0, "0"}, row{7, "7"}, row{999, "999"}, row{1000, "1,000"}, row{45496, "45,496"},
          row{272950, "272,950"}, row{1000000, "1,000,000"}, row{12345678901, "12,345,678,901"}}) {
        EXPECT_EQ(with_thousands(r.n), r.want) << r.n;
    }
}

TEST(StatusLine, NamesTheSceneAndCountsItsParts) {
    scene_summary s{game_id::lba2, 120, "Warm steps", 1238, 45496, 272950, 0};
    EXPECT_EQ(scene_status(s),
              "LBA2 line 120: Warm steps \u2014 1,238 bricks, 45,496 cells, 272,950 triangles");
    s.left_out = 274;
    EXPECT_EQ(scene_status(s), "LBA2 line 120: Warm steps \u2014 1,238 bricks, 45,496 cells, "
                               "272,950 triangles; 274 bricks left out of the atlas");
    scene_summary one{game_id::lba1, 1, "Tiny", 1, 1, 1, 1};
    EXPECT_EQ(scene_status(one), "LBA1 line 1: Tiny \u2014 1 brick, 1 cell, 1 triangle; "
                                 "1 brick left out of the atlas");
}

TEST(StatusLine, AFailureNamesLineAndSceneAndWithNoDataSaysWhereToGetIt) {
    scene_failure f{game_id::lba1, 134, "Far end",
                    "data//map//lba1//LBA_GRI.HQR entry 133: column (12, 40): run 3 goes past "
                    "level 24",
                    false};
    EXPECT_EQ(failure_status(f), "LBA1 line 134: Far end \u2014 cannot be shown: "
                                 "data//map//lba1//LBA_GRI.HQR entry 133: column (12, 40): run 3 "
                                 "goes past level 24");
    f.no_data = true;
    f.reason = "nowhere/LBA_BRK.HQR: cannot open";
    EXPECT_EQ(failure_status(f),
              "LBA1 line 134: Far end \u2014 no game data: pass --data DIR, or make the demo "
              "set with brickvane-demo-data; cannot be shown: nowhere/LBA_BRK.HQR: cannot open");
}

TEST(StatusLine, SearchSaysWhatIsTypedAndWhetherItIsFound) {
    EXPECT_EQ(search_status(game_id::lba1, "har", true), "Find in the LBA1 list: \"har\"");
    EXPECT_EQ(search_status(game_id::lba2, "zzz", false),
              "Find in the LBA2 list: \"zzz\" \u2014 no scene name contains it");
}

TEST(StatusLine, LabelsShowAtSignsAndLineFeedsAsText) {
    // An '@' would start a symbol and swallow the text after it; a line feed would break
    // the line in two.
    EXPECT_EQ(label_text("LBA1 line 3: mail@home \u2014 1 brick"),
              "LBA1 line 3: mail@@home \u2014 1 brick");
    EXPECT_EQ(label_text("two\nrows"), "two\u00b6rows");
}

TEST(ListNames, ALineFeedShowsAsAPilcrowAndNothingElseChanges) {
    struct row {
        std::string name, shown;
    };
    // Unlike label_text, this leaves '@' single. Two line feeds give two pilcrows, not one.
    const row rows[] = {
        {"Old harbour", "Old harbour"},
        {"North\nquay", "North\u00b6quay"},
        {"\n\n", "\u00b6\u00b6"},
        {"tab\there @1 /x", "tab\there @1 /x"},
        {"", ""},
    };
    for (const row& r : rows) EXPECT_EQ(list_display_name(r.name), r.shown) << r.name;
}

TEST(ListNames, LineOfASceneIsTheInverseOfTheSceneOfALine) {
    for (game_id game : {game_id::lba1, game_id::lba2}) {
        for (int line : {1, 2, 134}) {
            EXPECT_EQ(scene_list_line(game, list_line_scene(game, line)), line);
        }
    }
    EXPECT_EQ(scene_list_line(game_id::lba1, 0), 1);
    EXPECT_EQ(scene_list_line(game_id::lba2, 120), 120);
}

} // namespace
} // namespace bv
