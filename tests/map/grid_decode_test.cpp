#include "map/map_data.hpp"

#include "map_fixtures.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <tuple>

namespace bv {
namespace {

using test::bytes;
using test::cell_of;
using test::grid_spec;
using test::layout_spec;
using testing::HasSubstr;

// Layout 1 holds ids 900 and 3 and an entry without a brick; layout 2 ids 77 and 0.
const std::vector<layout_spec> k_layouts = {
    {{3, 1, 1}, {{1, 0x11, 901}, {2, 0x22, 4}, {5, 0x55, 0}}},
    {{1, 2, 1}, {{13, 0x07, 78}, {3, 0x00, 1}}},
};
// Sits where a wrong library number would land: entry 179 for LBA2, 0..6 for LBA1.
const std::vector<layout_spec> k_decoy_layouts = {
    {{4, 1, 1}, {{9, 9, 5000}, {9, 9, 5001}, {9, 9, 5002}, {9, 9, 5003}}},
    {{4, 1, 1}, {{9, 9, 5004}, {9, 9, 5005}, {9, 9, 5006}, {9, 9, 5007}}},
};

// The builders put the grid at this entry whatever scene is asked for. In LBA1 it is the last
// entry, so asking for scene 8 runs off the archive.
constexpr int k_scene = 7;

// The grid comes back whether or not the status is good, so that tests can look for half-decoded
// remains.
struct decoded {
    result<void> status;
    std::unique_ptr<map_grid> grid;
};

// LBA1: grid entry `scene` of LBA_GRI.HQR and library entry `scene` of LBA_BLL.HQR. LBA2: one
// LBA_BKG.HQR with the grid at entry `scene`, a decoy library at 179 and the library at 180.
// Without `library` the library entry is left out of the archive.
decoded decode(int game, const bytes& grid, const std::optional<bytes>& library,
               int scene = k_scene, hqr_method method = hqr_method::stored) {
    auto out = std::make_unique<map_grid>();
    const bytes decoy = test::library_bytes(k_decoy_layouts);
    result<void> status;
    if (game == 0) {
        std::vector<bytes> grids(k_scene, bytes{});
        grids.push_back(grid);
        std::vector<bytes> libraries(k_scene, decoy);
        if (library) libraries.push_back(*library);
        auto g = test::archive_of(grids, "LBA_GRI.HQR", method);
        auto l = test::archive_of(libraries, "LBA_BLL.HQR", method);
        status = decode_grid(*out, g, l, scene, game_id::lba1);
    } else {
        std::vector<bytes> entries(181, bytes{});
        entries[k_scene] = grid;
        entries[179] = decoy;
        if (library)
            entries[180] = *library;
        else
            entries.resize(180);
        auto bkg = test::archive_of(entries, "LBA_BKG.HQR", method);
        status = decode_grid(*out, bkg, bkg, scene, game_id::lba2);
    }
    return {std::move(status), std::move(out)};
}

// The keys are (x, z) and each value is a column as stored: the run count, then the runs. A
// position that is not listed decodes to an empty column. The library argument matters for LBA2,
// where entry 179 plus this number is read; the default 1 gives 180, the real library.
bytes grid_with(int game, std::map<std::pair<int, int>, bytes> columns, std::uint8_t library = 1) {
    grid_spec g;
    g.columns = std::move(columns);
    g.library = library;
    return g.build(game);
}

// A cell counts as filled if it differs from a default one in any field, so a cell without a brick
// but with a shape counts too.
std::size_t non_empty_cells(const map_grid& grid) {
    std::size_t n = 0;
    for (const auto& plane : grid.columns)
        for (const auto& column : plane)
            for (const auto& cell : column) n += cell != grid_cell{};
    return n;
}

// Becomes part of test names, where only letters, digits and underscores are allowed.
const char* game_name(int game) { return game == 0 ? "Lba1" : "Lba2"; }

struct filled {
    int level;
    int number; // layout number, 1-based
    int index;  // cell index
};

struct run_case {
    const char* name;
    bytes column; // run count, then runs
    // Levels not listed here must come out empty.
    std::vector<filled> want;
};

// Makes a failure print the case's name in place of its contents.
void PrintTo(const run_case& c, std::ostream* os) { *os << c.name; }

const run_case k_run_cases[] = {
    // 0x25 has bit 5 set: still a type-0 run of (0x05 + 1) = 6 levels.
    {"Header25SkipsSixLevels", {2, 0x25, 0x40, 1, 0}, {{6, 1, 0}}},
    // 0x38: count 0x18 + 1 = 25, the whole column; bit 5 would make it 57 and overflow.
    {"Header38SkipsAllLevels", {1, 0x38}, {}},
    {"Bit5IgnoredOnPairRun", {1, 0x60, 1, 1}, {{0, 1, 1}}},
    {"PairRunFillsInOrder", {1, 0x42, 1, 0, 1, 1, 2, 0}, {{0, 1, 0}, {1, 1, 1}, {2, 2, 0}}},
    {"ZeroPairInPairRunAdvancesOneLevel", {1, 0x42, 1, 0, 0, 9, 1, 1}, {{0, 1, 0}, {2, 1, 1}}},
    {"FillRunRepeatsPair",
     {1, 0x84, 2, 1},
     {{0, 2, 1}, {1, 2, 1}, {2, 2, 1}, {3, 2, 1}, {4, 2, 1}}},
    // (0, 7) leaves three empty levels and takes two bytes: the next header is read right.
    {"ZeroPairInFillRunLeavesCountEmpty", {2, 0x82, 0, 7, 0x40, 1, 1}, {{3, 1, 1}}},
    {"TypeThreeTakesNoLevel", {3, 0x40, 1, 0, 0xC5, 0x40, 1, 1}, {{0, 1, 0}, {1, 1, 1}}},
    // The type-3 run is one of the two runs: the pair run after them is never read.
    {"TypeThreeCountsAsRun", {2, 0xFF, 0x40, 1, 1, 0x40, 2, 0}, {{0, 1, 1}}},
    {"ZeroRunCountLeavesColumnEmpty", {0, 0x40, 1, 0}, {}},
    {"LevelsAboveLastRunStayEmpty", {2, 0x01, 0x40, 2, 1}, {{2, 2, 1}}},
    {"RunsFillExactlyTwentyFiveLevels",
     {2, 0x97, 1, 0, 0x40, 1, 1},
     {{0, 1, 0},  {1, 1, 0},  {2, 1, 0},  {3, 1, 0},  {4, 1, 0},  {5, 1, 0},  {6, 1, 0},
      {7, 1, 0},  {8, 1, 0},  {9, 1, 0},  {10, 1, 0}, {11, 1, 0}, {12, 1, 0}, {13, 1, 0},
      {14, 1, 0}, {15, 1, 0}, {16, 1, 0}, {17, 1, 0}, {18, 1, 0}, {19, 1, 0}, {20, 1, 0},
      {21, 1, 0}, {22, 1, 0}, {23, 1, 0}, {24, 1, 1}}},
    // Brick number 0: brick -1, but shape 5, attrib 0x55 and layout 0 come along.
    {"ZeroBrickNumberKeepsShape", {1, 0x40, 1, 2}, {{0, 1, 2}}},
};

class GridRuns : public testing::TestWithParam<std::tuple<run_case, int>> {};

TEST_P(GridRuns, DecodeIntoTheirLevels) {
    const auto& [c, game] = GetParam();
    // x and z differ on purpose, so a cell stored under exchanged indices is not found at [5][9].
    auto d = decode(game, grid_with(game, {{{5, 9}, c.column}}), test::library_bytes(k_layouts));
    ASSERT_TRUE(d.status) << d.status.error().message;
    // Starts with every level empty, so gaps between and above the runs are compared as well.
    std::array<grid_cell, grid_levels> want{};
    for (const auto& f : c.want) want[std::size_t(f.level)] = cell_of(k_layouts, f.number, f.index);
    EXPECT_EQ(d.grid->columns[5][9], want);
    // The right column alone proves too little: a decoder that also wrote elsewhere would pass.
    // Comparing the total over the whole grid catches that.
    std::size_t filled_cells = 0;
    for (const auto& cell : want) filled_cells += cell != grid_cell{};
    EXPECT_EQ(non_empty_cells(*d.grid), filled_cells) << "cells outside column (5, 9)";
}

// Each case runs once for each game, with names such as "Header25SkipsSixLevelsLba1".
INSTANTIATE_TEST_SUITE_P(Cases, GridRuns,
                         testing::Combine(testing::ValuesIn(k_run_cases), testing::Values(0, 1)),
                         [](const auto& i) {
                             return std::string(std::get<0>(i.param).name) +
                                    game_name(std::get<1>(i.param));
                         });

TEST(DecodeGrid, FirstIndexIsXAndTableIsZMajor) {
    for (int game : {0, 1}) {
        SCOPED_TRACE(game_name(game));
        // (1, 0) and (0, 1) differ, so exchanging the indices shows; so does (63, 0).
        auto d = decode(game,
                        grid_with(game, {{{1, 0}, {1, 0x40, 1, 0}},
                                         {{0, 1}, {1, 0x40, 2, 0}},
                                         {{63, 0}, {1, 0x40, 1, 1}}}),
                        test::library_bytes(k_layouts));
        ASSERT_TRUE(d.status) << d.status.error().message;
        const auto& cols = d.grid->columns;
        // The order is columns[x][z][level]. With the indices exchanged, this place would hold the
        // cell from layout 2.
        EXPECT_EQ(cols[1][0][0], cell_of(k_layouts, 1, 0));
        EXPECT_EQ(cols[0][1][0], cell_of(k_layouts, 2, 0));
        EXPECT_EQ(cols[63][0][0], cell_of(k_layouts, 1, 1));
        // The mirror image of (63, 0) must stay empty.
        EXPECT_EQ(cols[0][63][0], grid_cell{});
        EXPECT_EQ(non_empty_cells(*d.grid), 3u);
    }
}

TEST(DecodeGrid, KeepsTheLibraryTheCellsCameFrom) {
    // No column refers to a layout here, so the library has to be kept for its own sake and not
    // only as far as cells use it.
    auto d = decode(0, grid_with(0, {}), test::library_bytes(k_layouts));
    ASSERT_TRUE(d.status) << d.status.error().message;
    const auto& lib = d.grid->layouts;
    ASSERT_EQ(lib.count, 2);
    ASSERT_EQ(lib.layouts.size(), 2u);
    EXPECT_EQ(lib.layouts[0].dims, (std::array<std::uint8_t, 3>{3, 1, 1}));
    EXPECT_EQ(lib.layouts[1].dims, (std::array<std::uint8_t, 3>{1, 2, 1}));
    // Brick numbers are stored one higher than the id: 901 gives 900, 4 gives 3, and 0 gives -1
    // for no brick. The last field is the layout's index from 0, although column pairs count
    // layouts from 1.
    EXPECT_THAT(lib.layouts[0].cells,
                testing::ElementsAre(grid_cell{900, 1, 0x11, 0}, grid_cell{3, 2, 0x22, 0},
                                     grid_cell{-1, 5, 0x55, 0}));
    // Stored number 1 gives brick 0, which is a real brick and must not be mistaken for none.
    EXPECT_THAT(lib.layouts[1].cells,
                testing::ElementsAre(grid_cell{77, 13, 0x07, 1}, grid_cell{0, 3, 0x00, 1}));
    EXPECT_EQ(non_empty_cells(*d.grid), 0u);
}

TEST(DecodeGrid, Lba2LibraryIsByteZeroPlus179) {
    const bytes column{1, 0x40, 1, 0};
    auto at_180 = decode(1, grid_with(1, {{{2, 3}, column}}, 1), test::library_bytes(k_layouts));
    ASSERT_TRUE(at_180.status) << at_180.status.error().message;
    EXPECT_EQ(at_180.grid->columns[2][3][0], cell_of(k_layouts, 1, 0));

    // The same column with library byte 0 reads entry 179. Its first cell then has brick 4999 from
    // the decoy where the real library gives 900, so the two entries cannot be confused.
    auto at_179 = decode(1, grid_with(1, {{{2, 3}, column}}, 0), test::library_bytes(k_layouts));
    ASSERT_TRUE(at_179.status) << at_179.status.error().message;
    EXPECT_EQ(at_179.grid->columns[2][3][0], cell_of(k_decoy_layouts, 1, 0));
}

TEST(DecodeGrid, CompressedEntriesGiveTheSameGrid) {
    for (int game : {0, 1}) {
        SCOPED_TRACE(game_name(game));
        const bytes grid = grid_with(
            game, {{{4, 4}, {2, 0x84, 2, 1, 0x41, 1, 0, 1, 2}}, {{60, 2}, {1, 0x40, 2, 0}}});
        const bytes library = test::library_bytes(k_layouts);
        auto stored = decode(game, grid, library);
        ASSERT_TRUE(stored.status) << stored.status.error().message;
        for (auto method : {hqr_method::lz1, hqr_method::lz2}) {
            auto packed = decode(game, grid, library, k_scene, method);
            ASSERT_TRUE(packed.status) << packed.status.error().message;
            EXPECT_TRUE(packed.grid->columns == stored.grid->columns);
        }
    }
}

TEST(DecodeGrid, IgnoresBytesNoPositionReaches) {
    bytes grid = grid_with(0, {{{8, 8}, {1, 0x40, 2, 1}}});
    // Only the positions in the tables decide what is read, so bytes after the last column or the
    // last layout are no error.
    grid.insert(grid.end(), {0xFF, 0xFF, 0xFF});
    bytes library = test::library_bytes(k_layouts);
    library.insert(library.end(), {0xAB, 0xCD});
    auto d = decode(0, grid, library);
    ASSERT_TRUE(d.status) << d.status.error().message;
    EXPECT_EQ(d.grid->columns[8][8][0], cell_of(k_layouts, 2, 1));
}

TEST(DecodeLayoutLibrary, CountIsFirstPositionOverFour) {
    // First position 10: count 2 (10 / 4), layouts at 10 and 13; bytes 8 and 9 unused.
    const bytes entry{10, 0, 0, 0, 13, 0, 0, 0, 0xEE, 0xEE, 0, 3, 7, 1, 1, 1, 4, 0x80, 0x01, 0x00};
    // Layout 0 has a zero among its sizes and so takes no entry bytes: its three size bytes end at
    // 12 and layout 1 starts at 13. The final 0x01, 0x00 is brick number 1, low byte first, which
    // decodes to brick 0.
    auto lib = decode_layout_library(entry, "L.HQR entry 0");
    ASSERT_TRUE(lib) << lib.error().message;
    ASSERT_EQ(lib->count, 2);
    EXPECT_TRUE(lib->layouts[0].cells.empty()); // 0 x 3 x 7 entries
    EXPECT_THAT(lib->layouts[1].cells, testing::ElementsAre(grid_cell{0, 4, 0x80, 1}));

    // A first position of 0 or 3 gives 0 / 4 and 3 / 4, both 0. That is a valid empty library and
    // not an error.
    for (const bytes& none : {bytes{0, 0, 0, 0}, bytes{3, 0, 0, 0, 0xFF}}) {
        auto empty = decode_layout_library(none, "L.HQR entry 0");
        ASSERT_TRUE(empty) << empty.error().message;
        EXPECT_EQ(empty->count, 0);
        EXPECT_TRUE(empty->layouts.empty());
    }
}

struct bad_grid {
    // Used as the test's name, so it has to be unique and made of letters, digits or underscores.
    const char* name;
    int game;
    // The entry asked for; the grid itself still sits at k_scene.
    int scene;
    bytes grid;
    std::optional<bytes> library; // nullopt: the library entry is missing
    errc code;
    std::vector<std::string> parts; // each must appear in the message
};

void PrintTo(const bad_grid& c, std::ostream* os) { *os << c.name; }

std::vector<bad_grid> bad_grids() {
    const bytes lib = test::library_bytes(k_layouts);
    auto patched_slot = [](int game, int x, int z, std::uint32_t value) {
        bytes g = grid_with(game, {{{x, z}, {0}}});
        test::set_u16(g, test::slot_of(game, x, z), value);
        return g;
    };
    bytes lba2_short(134, 0);
    lba2_short[0] = 1;
    bytes lib_bad_position = lib;
    test::set_u32(lib_bad_position, 4, 1000);
    const bytes lib_cut(lib.begin(), lib.end() - 1);
    bytes lib_long_table(20, 0);
    lib_long_table[0] = 144;
    lib_long_table[1] = 1; // first position 400: a table of 100 positions
    // 8192 positions that all name one layout of 255 x 32 x 1 entries: 64 KiB that would
    // decode to 67 million cells. Layout 128 passes the 2^20 cells allowed.
    bytes lib_shared(65536, 0);
    for (std::size_t i = 0; i < 8192; ++i) test::set_u32(lib_shared, 4 * i, 32768);
    lib_shared[32768] = 255;
    lib_shared[32769] = 32;
    lib_shared[32770] = 1;

    return {
        {"GridEntryMissing", 0, 8, grid_with(0, {}), lib, errc::truncated, {"LBA_GRI.HQR entry 8"}},
        {"NegativeScene",
         0,
         -1,
         grid_with(0, {}),
         lib,
         errc::malformed,
         {"LBA_GRI.HQR entry -1", "negative"}},
        {"ColumnTableShort",
         0,
         k_scene,
         bytes(100, 0),
         lib,
         errc::truncated,
         {"LBA_GRI.HQR entry 7: column table at offset 0 needs 8192 bytes, but the entry ends at "
          "100 (100 left)"}},
        {"ColumnTableShortLba2",
         1,
         k_scene,
         lba2_short,
         lib,
         errc::truncated,
         {"LBA_BKG.HQR entry 7: column table at offset 34 needs 8192 bytes, but the entry ends "
          "at 134 (100 left)"}},
        {"ColumnPositionPastEnd",
         0,
         k_scene,
         patched_slot(0, 12, 40, 0xFFFF),
         lib,
         errc::truncated,
         {"LBA_GRI.HQR entry 7: column (12, 40): run count at offset 65535 needs 1 byte, but "
          "the entry ends at 8194"}},
        // LBA2 positions count from byte 34.
        {"ColumnPositionPastEndLba2",
         1,
         k_scene,
         patched_slot(1, 12, 40, 0xFFFF),
         lib,
         errc::truncated,
         {"LBA_BKG.HQR entry 7: column (12, 40): run count at offset 65569 needs 1 byte, but "
          "the entry ends at 8228"}},
        {"RunHeaderPastEnd",
         0,
         k_scene,
         grid_with(0, {{{63, 63}, {2, 0x40, 1, 0}}}),
         lib,
         errc::truncated,
         {"LBA_GRI.HQR entry 7: column (63, 63), run 1: run header at offset 8197 needs 1 "
          "byte, but the entry ends at 8197"}},
        {"PairsPastEnd",
         0,
         k_scene,
         grid_with(0, {{{63, 63}, {1, 0x41, 1, 0, 1}}}),
         lib,
         errc::truncated,
         {"LBA_GRI.HQR entry 7: column (63, 63), run 0: pair list at offset 8195 needs 4 "
          "bytes, but the entry ends at 8198 (3 left)"}},
        {"FillPairPastEnd",
         1,
         k_scene,
         grid_with(1, {{{63, 63}, {1, 0x80, 1}}}),
         lib,
         errc::truncated,
         {"LBA_BKG.HQR entry 7: column (63, 63), run 0: pair at offset 8229 needs 2 bytes, "
          "but the entry ends at 8230 (1 left)"}},
        {"EmptyRunPastLevel24",
         0,
         k_scene,
         grid_with(0, {{{12, 40}, {2, 0x14, 0x04}}}),
         lib,
         errc::malformed,
         {"LBA_GRI.HQR entry 7: column (12, 40): run 1 goes past level 24", "levels 21..25"}},
        {"PairRunPastLevel24",
         0,
         k_scene,
         grid_with(0, {{{12, 40}, {2, 0x97, 1, 0, 0x41, 1, 0, 1, 0}}}),
         lib,
         errc::malformed,
         {"column (12, 40): run 1 goes past level 24", "levels 24..25"}},
        {"FillRunPastLevel24",
         1,
         k_scene,
         grid_with(1, {{{12, 40}, {1, 0x9F, 1, 0}}}),
         lib,
         errc::malformed,
         {"LBA_BKG.HQR entry 7: column (12, 40): run 0 goes past level 24", "levels 0..31"}},
        {"RunAfterHeader38",
         0,
         k_scene,
         grid_with(0, {{{12, 40}, {2, 0x38, 0x40, 1, 0}}}),
         lib,
         errc::malformed,
         {"column (12, 40): run 1 goes past level 24"}},
        {"LayoutNumberPastCount",
         0,
         k_scene,
         grid_with(0, {{{12, 40}, {1, 0x40, 31, 0}}}),
         lib,
         errc::malformed,
         {"LBA_GRI.HQR entry 7: column (12, 40), level 0",
          "layout number 31 but the library has 2 (LBA_BLL.HQR entry 7)"}},
        {"LayoutNumberPastCountLba2",
         1,
         k_scene,
         grid_with(1, {{{12, 40}, {1, 0x80, 3, 0}}}),
         lib,
         errc::malformed,
         {"layout number 3 but the library has 2 (LBA_BKG.HQR entry 180)"}},
        {"CellIndexPastEntries",
         0,
         k_scene,
         grid_with(0, {{{12, 40}, {2, 0x02, 0x40, 2, 2}}}),
         lib,
         errc::malformed,
         {"LBA_GRI.HQR entry 7: column (12, 40), level 3",
          "cell index 2 but layout 2 has 2 entries"}},
        {"LayoutNumberWithEmptyLibrary",
         0,
         k_scene,
         grid_with(0, {{{12, 40}, {1, 0x40, 1, 0}}}),
         bytes{0, 0, 0, 0},
         errc::malformed,
         {"layout number 1 but the library has 0"}},
        {"LibraryTooShort",
         0,
         k_scene,
         grid_with(0, {}),
         bytes{8, 0},
         errc::truncated,
         {"LBA_BLL.HQR entry 7: first layout position at offset 0 needs 4 bytes, but the "
          "entry ends at 2 (2 left)"}},
        {"LayoutTablePastEnd",
         0,
         k_scene,
         grid_with(0, {}),
         lib_long_table,
         errc::truncated,
         {"LBA_BLL.HQR entry 7: 100 layouts: layout table at offset 0 needs 400 bytes, but the "
          "entry ends at 20 (20 left)"}},
        {"LayoutPositionPastEnd",
         0,
         k_scene,
         grid_with(0, {}),
         lib_bad_position,
         errc::truncated,
         {"LBA_BLL.HQR entry 7: layout 1: size at offset 1000 needs 3 bytes, but the entry "
          "ends at 34"}},
        {"LayoutEntriesPastEnd",
         1,
         k_scene,
         grid_with(1, {}),
         lib_cut,
         errc::truncated,
         {"LBA_BKG.HQR entry 180: layout 1 (1 x 2 x 1 cells): cell table at offset 26 needs 8 "
          "bytes, but the entry ends at 33 (7 left)"}},
        {"LayoutsSharingBytesPastTheCellLimit",
         0,
         k_scene,
         grid_with(0, {}),
         lib_shared,
         errc::limit,
         {"LBA_BLL.HQR entry 7: layout 128 at offset 32768 brings the layouts to 1052640 entries "
          "in all, more than the 1048576"}},
        {"LibraryEntryMissing",
         0,
         k_scene,
         grid_with(0, {}),
         std::nullopt,
         errc::truncated,
         {"LBA_BLL.HQR entry 7"}},
        {"Lba2EmptyGridEntry",
         1,
         k_scene,
         bytes{},
         lib,
         errc::truncated,
         {"LBA_BKG.HQR entry 7: layout library number at offset 0 needs 1 byte, but the entry "
          "ends at 0"}},
        {"Lba2LibraryEntryMissing",
         1,
         k_scene,
         grid_with(1, {}, 2),
         lib,
         errc::truncated,
         {"LBA_BKG.HQR entry 181"}},
    };
}

class GridRejects : public testing::TestWithParam<bad_grid> {};

TEST_P(GridRejects, WithErrorNamingFileEntryAndFault) {
    const auto& c = GetParam();
    auto d = decode(c.game, c.grid, c.library, c.scene);
    ASSERT_FALSE(d.status);
    EXPECT_EQ(d.status.error().code, c.code);
    // Parts are matched separately, so the wording between them is free to change.
    for (const auto& part : c.parts) EXPECT_THAT(d.status.error().message, HasSubstr(part));
    // Nothing half-decoded is left behind, even when the fault is in the last column.
    EXPECT_EQ(non_empty_cells(*d.grid), 0u);
    // This holds even when the library was sound and the fault lay in a column, as with a layout
    // number past the count: the library must not be left in the grid either.
    EXPECT_EQ(d.grid->layouts.count, 0);
    EXPECT_TRUE(d.grid->layouts.layouts.empty());
}

INSTANTIATE_TEST_SUITE_P(Malformed, GridRejects, testing::ValuesIn(bad_grids()),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(DecodeGrid, EveryTruncationFailsCleanly) {
    for (int game : {0, 1}) {
        SCOPED_TRACE(game_name(game));
        // Together the two columns use all four run types and a (0, 0) pair, and the last column
        // ends on the entry's last byte, so even a cut of one byte takes something that is needed.
        const bytes grid = grid_with(game, {{{3, 4}, {2, 0x83, 1, 0, 0x41, 2, 0, 2, 1}},
                                            {{63, 63}, {3, 0x02, 0xC0, 0x42, 1, 1, 0, 0, 2, 1}}});
        const bytes library = test::library_bytes(k_layouts);
        // The uncut input has to decode, or the failures below would prove nothing about the cuts.
        ASSERT_TRUE(decode(game, grid, library).status);
        // Below the end of the table every cut fails on the table; sample those, try the rest.
        std::vector<std::size_t> cuts{0, 1, 33, 34, 100, 8000};
        // The two columns take 9 and 10 bytes, so the last 40 cuts cover each of their bytes and
        // reach back into the table.
        for (std::size_t cut = grid.size() - 40; cut < grid.size(); ++cut) cuts.push_back(cut);
        for (std::size_t cut : cuts) {
            // A fresh vector per prefix, so a sanitizer sees any read past it.
            auto d = decode(game, bytes(grid.begin(), grid.begin() + long(cut)), library);
            EXPECT_FALSE(d.status) << "grid cut at " << cut;
        }
        // The last layout ends on the library's last byte, so every shorter prefix lacks
        // something, from the table to the final entry.
        for (std::size_t cut = 0; cut < library.size(); ++cut) {
            auto d = decode(game, grid, bytes(library.begin(), library.begin() + long(cut)));
            EXPECT_FALSE(d.status) << "library cut at " << cut;
        }
    }
}

} // namespace
} // namespace bv
