#include "map/map_data.hpp"

#include "map_fixtures.hpp"
#include "tests/trace_capture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

namespace bv {
namespace {

namespace fs = std::filesystem;
using test::bytes;
using test::grid_spec;
using test::layout_spec;
using testing::ElementsAre;
using testing::HasSubstr;

TEST(ArchivePath, KeepsTheGamesPathsWithDoubledSlashes) {
    struct row {
        game_id game;
        archive_role role;
        const char* path;
    };
    const row rows[] = {
        {game_id::lba1, archive_role::bricks, "data//map//lba1//LBA_BRK.HQR"},
        {game_id::lba1, archive_role::grids, "data//map//lba1//LBA_GRI.HQR"},
        {game_id::lba1, archive_role::palette, "data//map//lba1//RESS.HQR"},
        {game_id::lba1, archive_role::layouts, "data//map//lba1//LBA_BLL.HQR"},
        {game_id::lba2, archive_role::bricks, "data//map//lba2//LBA_BKG.HQR"},
        {game_id::lba2, archive_role::grids, "data//map//lba2//LBA_BKG.HQR"},
        {game_id::lba2, archive_role::palette, "data//map//lba2//RESS2.HQR"},
        {game_id::lba2, archive_role::layouts, "data//map//lba2//LBA_BKG.HQR"},
    };
    // The comparison is on strings because fs::path equality goes element by element, so it would
    // accept a single slash where the table has two. With a root given, one more slash joins it to
    // the unchanged relative path.
    for (const auto& r : rows) {
        EXPECT_EQ(archive_path(r.game, r.role).string(), r.path);
        EXPECT_EQ(archive_path(r.game, r.role, "/srv/games").string(),
                  std::string("/srv/games/") + r.path);
    }
    EXPECT_EQ(names_path(game_id::lba1).string(), "data//map//lba1//names.txt");
    EXPECT_EQ(names_path(game_id::lba2).string(), "data//map//lba2//names.txt");
    EXPECT_EQ(names_path(game_id::lba2, "d").string(), "d/data//map//lba2//names.txt");
}

// A scratch directory per test under $BRICKVANE_TEST_TMP, removed afterwards.
class MapLoad : public testing::Test {
protected:
    void SetUp() override {
        // An unset variable and an empty one both fall back to the system's temporary directory.
        const char* env = std::getenv("BRICKVANE_TEST_TMP");
        const fs::path base = env && *env ? fs::path(env) : fs::temp_directory_path();
        fs::create_directories(base);
        // mkdtemp overwrites the six X characters in place, so the pattern must be a writable
        // string. root_ takes the result after the check, which means TearDown removes nothing but
        // the directory created here.
        std::string pattern = (base / "map-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override { fs::remove_all(root_); }

    // Opening the stream truncates the file, so a second call for the same path replaces the
    // first. This matters for LBA2, where bricks, grids and layouts share one path: their entries
    // have to go into a single call.
    void write(game_id game, archive_role role, const std::vector<bytes>& entries,
               hqr_method method = hqr_method::stored) {
        std::vector<hqr_source_entry> source;
        for (const auto& e : entries) source.push_back({e, method});
        const bytes file = write_hqr(source);
        const fs::path path = archive_path(game, role, root_);
        // The archive paths lie several directories deep, and an ofstream doesn't create missing
        // directories.
        fs::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    }

    fs::path root_;
};

// Brick entries 0..last, each a marked sprite of its own entry number.
std::vector<bytes> brick_entries(int last) {
    // `last` is included: brick_entries(900) returns 901 entries, just enough for id 900, the
    // highest that k_layouts uses.
    std::vector<bytes> entries;
    for (int i = 0; i <= last; ++i) entries.push_back(encode_brick(test::marked_brick(i)));
    return entries;
}

// Layout 1 holds ids 900, 3 and no brick; layout 2 ids 77 and 0.
const std::vector<layout_spec> k_layouts = {
    {{3, 1, 1}, {{1, 0x11, 901}, {2, 0x22, 4}, {5, 0x55, 0}}},
    {{2, 1, 1}, {{13, 0x07, 78}, {3, 0x00, 1}}},
};

// In x-z-y order the first brick is 900 at (0, 2) level 10, then 3 at (0, 5) level 0, then
// 77 at (1, 0). A z-outer scan would meet 77 first, a level-outer scan 3 or 77. Column
// (0, 9) holds only the entry without a brick; id 3 comes back at (40, 40), id 0 is last.
grid_spec first_appearance_grid() {
    // A column is its run count, then the runs. The top two bits of a run byte give its kind and
    // the low bits its length minus one: 0x09 is ten empty cells, 0x41 is two cells with a layout
    // and entry pair each, 0x81 is two cells sharing one pair. So {2, 0x09, 0x40, 1, 0} skips
    // levels 0 to 9 and puts layout 1, entry 0 at level 10.
    grid_spec g;
    // build writes this byte for LBA2 alone; an LBA1 grid entry starts directly with the column
    // table.
    g.library = 1;
    g.columns[{0, 2}] = {2, 0x09, 0x40, 1, 0};
    g.columns[{0, 5}] = {1, 0x41, 1, 1, 1, 0};
    g.columns[{0, 9}] = {1, 0x40, 1, 2};
    g.columns[{1, 0}] = {1, 0x81, 2, 0};
    g.columns[{40, 40}] = {1, 0x40, 1, 1};
    g.columns[{50, 1}] = {1, 0x40, 2, 1};
    return g;
}

// The parameter is the method used to pack the archives, so the same expectations must hold
// however the entries are stored.
class MapLoadMethods : public MapLoad, public testing::WithParamInterface<hqr_method> {};

TEST_P(MapLoadMethods, Lba1NumbersBricksInFirstAppearanceOrder) {
    const hqr_method method = GetParam();
    const grid_spec g = first_appearance_grid();
    write(game_id::lba1, archive_role::bricks, brick_entries(900), method);
    write(game_id::lba1, archive_role::grids, {bytes{}, bytes{}, g.build(0)}, method);
    write(game_id::lba1, archive_role::palette, {test::palette_entry(800)}, method);
    write(game_id::lba1, archive_role::layouts, {bytes{}, bytes{}, test::library_bytes(k_layouts)},
          method);

    test::trace_capture trace;
    ASSERT_NE(trace.file, nullptr);
    auto m = map_data::load(2, game_id::lba1, root_, trace.file.get());
    ASSERT_TRUE(m) << m.error().message;
    EXPECT_EQ(trace.text(), ">0 "); // written before numbering: always 0

    EXPECT_THAT(m->brick_ids, ElementsAre(900, 3, 77, 0));
    EXPECT_EQ(m->brick_count, 4);
    ASSERT_EQ(m->bricks.size(), 4u);
    for (std::size_t n = 0; n < 4; ++n)
        EXPECT_EQ(m->bricks[n], test::decoded_marked_brick(m->brick_ids[n])) << "brick " << n;

    const bytes pal = test::palette_entry(800);
    EXPECT_TRUE(std::equal(m->palette.begin(), m->palette.end(), pal.begin()));

    // Every cell holds its dense number and otherwise exactly what decode_grid gives.
    auto grids = test::archive_of({bytes{}, bytes{}, g.build(0)}, "LBA_GRI.HQR");
    auto libs = test::archive_of({bytes{}, bytes{}, test::library_bytes(k_layouts)}, "LBA_BLL.HQR");
    auto raw_grid = std::make_unique<map_grid>();
    map_grid& raw = *raw_grid;
    ASSERT_TRUE(decode_grid(raw, grids, libs, 2, game_id::lba1));
    int occupied = 0;
    for (int x = 0; x < 64; ++x)
        for (int z = 0; z < 64; ++z)
            for (int y = 0; y < 25; ++y) {
                const grid_cell& want = raw.columns[x][z][y];
                const grid_cell& cell = m->grid->columns[x][z][y];
                if (want.brick == -1) {
                    EXPECT_EQ(cell, want);
                    continue;
                }
                ++occupied;
                ASSERT_GE(cell.brick, 0);
                ASSERT_LT(cell.brick, m->brick_count);
                EXPECT_EQ(m->brick_ids[std::size_t(cell.brick)], want.brick);
                EXPECT_EQ(cell.shape, want.shape);
                EXPECT_EQ(cell.attrib, want.attrib);
                EXPECT_EQ(cell.layout_index, want.layout_index);
            }
    EXPECT_EQ(occupied, 7);
    // The entry without a brick is skipped but keeps what it carries.
    EXPECT_EQ(m->grid->columns[0][9][0], (grid_cell{-1, 5, 0x55, 0}));
    EXPECT_EQ(m->grid->columns[40][40][0], (grid_cell{1, 2, 0x22, 0}));
    EXPECT_EQ(m->grid->layouts.count, 2);
}

// The generator supplies the suffix of each test name, which GoogleTest limits to letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Methods, MapLoadMethods,
                         testing::Values(hqr_method::stored, hqr_method::lz1, hqr_method::lz2),
                         [](const auto& i) { return "Method" + std::to_string(int(i.param)); });

// LBA2: one LBA_BKG.HQR with the grid at entry 3, a decoy library at 179, the scene's at
// 180 (byte 0 is 1) and bricks from 197. Entry 197 + id differs from entry id.
std::vector<bytes> lba2_archive(const grid_spec& g) {
    // The last entry is 197 + 900 = 1097, which holds the brick with id 900.
    std::vector<bytes> entries(197 + 901, bytes{});
    // Entries 0 to 2 also hold valid sprites, so a loader that forgot the offset of 197 would
    // decode some of them without an error and be caught by the image comparison instead.
    for (int i = 0; i < int(entries.size()); ++i)
        if (i >= 197 || i < 3) entries[std::size_t(i)] = encode_brick(test::marked_brick(i));
    entries[3] = g.build(1);
    // The decoy has a single layout with one entry, so the scene's cells can't come out right from
    // it.
    entries[179] = test::library_bytes({{{1, 1, 1}, {{9, 9, 2}}}});
    entries[180] = test::library_bytes(k_layouts);
    return entries;
}

TEST_F(MapLoad, Lba2ReadsLibrary180AndBricksFrom197) {
    const grid_spec g = first_appearance_grid();
    write(game_id::lba2, archive_role::bricks, lba2_archive(g), hqr_method::lz1);
    write(game_id::lba2, archive_role::palette, {test::palette_entry()});
    auto m = map_data::load(3, game_id::lba2, root_, nullptr);
    ASSERT_TRUE(m) << m.error().message;
    EXPECT_THAT(m->brick_ids, ElementsAre(900, 3, 77, 0));
    ASSERT_EQ(m->bricks.size(), 4u);
    // Sprites were marked with their entry number, so id 3 must show the marks of seed 200.
    for (std::size_t n = 0; n < 4; ++n)
        EXPECT_EQ(m->bricks[n], test::decoded_marked_brick(m->brick_ids[n] + 197)) << "brick " << n;
    EXPECT_EQ(m->grid->columns[0][2][10], (grid_cell{0, 1, 0x11, 0}));
}

TEST_F(MapLoad, FromArchivesSharesOneArchiveForThreeRoles) {
    auto bkg = test::archive_of(lba2_archive(first_appearance_grid()), "LBA_BKG.HQR");
    auto ress = test::archive_of({test::palette_entry()}, "RESS2.HQR");
    test::trace_capture trace;
    ASSERT_NE(trace.file, nullptr);
    // The same archive fills the brick, grid and layout positions, and only the palette comes from
    // a second one. The scene must load as it does from files.
    auto data = game_data::from_archives(game_id::lba2, bkg, bkg, ress, bkg);
    ASSERT_TRUE(data) << data.error().message;
    // The first dereference takes the value out of the result, the second follows the pointer it
    // holds.
    auto m = map_data::load(**data, 3, trace.file.get());
    ASSERT_TRUE(m) << m.error().message;
    EXPECT_EQ(trace.text(), ">0 ");
    EXPECT_EQ(m->brick_count, 4);
}

TEST_F(MapLoad, EmptySceneHasNoBricks) {
    write(game_id::lba1, archive_role::bricks, {bytes{}});
    // With no columns given, all 4096 slots point at the same run count of 0.
    write(game_id::lba1, archive_role::grids, {grid_spec{}.build(0)});
    write(game_id::lba1, archive_role::palette, {test::palette_entry()});
    // The first position in a library is four times its number of layouts, as library_bytes writes
    // it, so a lone 0 describes a library with none.
    write(game_id::lba1, archive_role::layouts, {bytes{0, 0, 0, 0}});
    auto m = map_data::load(0, game_id::lba1, root_, nullptr);
    ASSERT_TRUE(m) << m.error().message;
    EXPECT_EQ(m->brick_count, 0);
    EXPECT_TRUE(m->bricks.empty());
    EXPECT_TRUE(m->brick_ids.empty());
    const auto empty = std::make_unique<map_grid>();
    EXPECT_TRUE(m->grid->columns == empty->columns);
}

// More distinct bricks than a fixed table of 5000 ids or the atlas (2226) would hold: the
// loader keeps them all; leaving some out of the atlas is the scene's business.
TEST_F(MapLoad, KeepsMoreThan5000DistinctBricks) {
    // A cell names its layout and its entry in one byte each, so 5250 ids can't sit in one layout.
    // 250 per layout keeps both the entry index and the size byte in range.
    constexpr int per_layout = 250, layouts = 21, distinct = per_layout * layouts; // 5250
    std::vector<layout_spec> lib(layouts);
    for (int l = 0; l < layouts; ++l) {
        lib[std::size_t(l)].dims = {per_layout, 1, 1};
        for (int b = 0; b < per_layout; ++b)
            lib[std::size_t(l)].entries.push_back(
                {1, 0, static_cast<std::uint16_t>(distinct - (l * per_layout + b))});
    }
    // Cell k of the scan gets layout k / 250 + 1, entry k % 250: id 5249 - k. Two levels
    // per column, 8192 cells, so every id appears once in the first 5250 cells and again later.
    grid_spec g;
    for (int x = 0; x < 64; ++x)
        for (int z = 0; z < 64; ++z) {
            // One run of two listed cells: levels 0 and 1 each get their own pair.
            bytes column{1, 0x41};
            for (int k = (x * 64 + z) * 2; k < (x * 64 + z) * 2 + 2; ++k) {
                // The last cell, k = 8191, gives c = 2941, hence layout 2941 / 250 + 1 = 12, entry
                // 191 and id 5249 - 2941 = 2308.
                const int c = k % distinct;
                column.push_back(static_cast<std::uint8_t>(c / per_layout + 1));
                column.push_back(static_cast<std::uint8_t>(c % per_layout));
            }
            // Each column takes 6 bytes, so the last one starts at 8192 + 1 + 4095 * 6 = 32763,
            // still within the 16-bit slot.
            g.columns[{x, z}] = column;
        }
    std::vector<bytes> bricks(distinct, bytes{0, 0, 0, 0}); // empty sprites
    write(game_id::lba1, archive_role::bricks, bricks);
    write(game_id::lba1, archive_role::grids, {g.build(0)});
    write(game_id::lba1, archive_role::palette, {test::palette_entry()});
    write(game_id::lba1, archive_role::layouts, {test::library_bytes(lib)});
    auto m = map_data::load(0, game_id::lba1, root_, nullptr);
    ASSERT_TRUE(m) << m.error().message;
    ASSERT_EQ(m->brick_count, distinct);
    EXPECT_EQ(m->bricks.size(), std::size_t(distinct));
    // Ids fall from 5249 to 0 as the scan advances, so order of appearance is the exact reverse of
    // numeric order and sorted ids would fail at once.
    for (int n = 0; n < distinct; ++n) ASSERT_EQ(m->brick_ids[std::size_t(n)], distinct - 1 - n);
    EXPECT_EQ(m->grid->columns[63][63][1].brick, 8191 % distinct);
}

struct missing_case {
    const char* name;
    game_id game;
    archive_role role; // the file removed
};

// GoogleTest finds this overload by argument lookup and prints the case name; otherwise it would
// dump the raw bytes of the struct.
void PrintTo(const missing_case& c, std::ostream* os) { *os << c.name; }

const missing_case k_missing[] = {
    {"Lba1Bricks", game_id::lba1, archive_role::bricks},
    {"Lba1Grids", game_id::lba1, archive_role::grids},
    {"Lba1Palette", game_id::lba1, archive_role::palette},
    {"Lba1Layouts", game_id::lba1, archive_role::layouts},
    {"Lba2Archive", game_id::lba2, archive_role::grids},
    {"Lba2Palette", game_id::lba2, archive_role::palette},
};

class MapLoadMissing : public MapLoad, public testing::WithParamInterface<missing_case> {};

// A complete, loadable set is written first and one file is then removed, so the error can come
// from nothing else.
TEST_P(MapLoadMissing, NamesThePath) {
    const auto& c = GetParam();
    const grid_spec g = first_appearance_grid();
    if (c.game == game_id::lba1) {
        write(game_id::lba1, archive_role::bricks, brick_entries(900));
        write(game_id::lba1, archive_role::grids, {g.build(0)});
        write(game_id::lba1, archive_role::palette, {test::palette_entry()});
        write(game_id::lba1, archive_role::layouts, {test::library_bytes(k_layouts)});
    } else {
        write(game_id::lba2, archive_role::bricks, lba2_archive(g));
        write(game_id::lba2, archive_role::palette, {test::palette_entry()});
    }
    const fs::path gone = archive_path(c.game, c.role, root_);
    ASSERT_TRUE(fs::remove(gone));
    // The grid is entry 0 in the LBA1 set, but entry 3 in the archive that lba2_archive builds.
    auto m = map_data::load(c.game == game_id::lba1 ? 0 : 3, c.game, root_, nullptr);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().code, errc::io);
    EXPECT_THAT(m.error().message, HasSubstr(gone.string() + ": cannot open: No such file"));
}

INSTANTIATE_TEST_SUITE_P(Roles, MapLoadMissing, testing::ValuesIn(k_missing),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(MapLoad, WithEveryFileMissingNamesTheBrickArchiveFirst) {
    for (game_id game : {game_id::lba1, game_id::lba2}) {
        auto m = map_data::load(0, game, root_, nullptr);
        ASSERT_FALSE(m);
        EXPECT_THAT(m.error().message,
                    HasSubstr(archive_path(game, archive_role::bricks, root_).string()));
    }
}

struct bad_load {
    const char* name;
    bytes palette;
    int brick_entries; // entries 0 .. this - 1 exist
    int broken_brick;  // this entry holds a sprite that runs past its data (-1: none)
    int scene;
    std::vector<std::string> parts;
};

void PrintTo(const bad_load& c, std::ostream* os) { *os << c.name; }

const bad_load k_bad_loads[] = {
    {"PaletteShort",
     test::palette_entry(767),
     901,
     -1,
     0,
     {"RESS.HQR entry 0: palette at offset 0 needs 768 bytes, but the entry ends at 767 (767 "
      "left)"}},
    {"PaletteEmpty",
     {},
     901,
     -1,
     0,
     {"RESS.HQR entry 0: palette at offset 0 needs 768 bytes, but the entry ends at 0"}},
    // 900 entries: slot 900 is the table's last, which holds the file size.
    {"BrickEntryMissing", test::palette_entry(), 900, -1, 0, {"LBA_BRK.HQR entry 900"}},
    {"BrickSpriteBroken",
     test::palette_entry(),
     901,
     3,
     0,
     {"LBA_BRK.HQR entry 3", "brick line 0"}},
    {"SceneMissing", test::palette_entry(), 901, -1, 1, {"LBA_GRI.HQR entry 1"}},
};

class MapLoadRejects : public MapLoad, public testing::WithParamInterface<bad_load> {};

TEST_P(MapLoadRejects, WithErrorNamingFileAndEntry) {
    const auto& c = GetParam();
    std::vector<bytes> bricks = brick_entries(c.brick_entries - 1);
    // The sprite's single line has one run, and 0x45 announces more pixels than the one byte after
    // it can supply.
    if (c.broken_brick >= 0) bricks[std::size_t(c.broken_brick)] = {0, 1, 0, 0, 1, 0x45, 1};
    write(game_id::lba1, archive_role::bricks, bricks);
    write(game_id::lba1, archive_role::grids, {first_appearance_grid().build(0)});
    write(game_id::lba1, archive_role::palette, {c.palette});
    write(game_id::lba1, archive_role::layouts, {test::library_bytes(k_layouts)});
    test::trace_capture trace;
    auto m = map_data::load(c.scene, game_id::lba1, root_, trace.file.get());
    ASSERT_FALSE(m);
    for (const auto& part : c.parts) EXPECT_THAT(m.error().message, HasSubstr(part));
}

INSTANTIATE_TEST_SUITE_P(Malformed, MapLoadRejects, testing::ValuesIn(k_bad_loads),
                         [](const auto& i) { return std::string(i.param.name); });

// ru_maxrss is a high-water mark, in KiB on Linux, and never falls. The difference of two calls is
// therefore growth beyond the earlier peak, not the memory in use.
long peak_rss_kib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// The LZ bomb: a 22 MB grid archive whose entry declares 2^31 - 1 bytes under method 239,
// groups of a literal and seven back-references of 255 bytes each, which would expand to
// 2.4 GB. The load fails on the declared size before allocating for it; the shared game
// data then still loads a good scene.
TEST_F(MapLoad, GridEntryDeclaringGigabytesIsRefusedBeforeAnythingIsAllocated) {
    const grid_spec g = first_appearance_grid();
    write(game_id::lba1, archive_role::bricks, brick_entries(900));
    write(game_id::lba1, archive_role::palette, {test::palette_entry()});
    write(game_id::lba1, archive_role::layouts,
          {test::library_bytes(k_layouts), test::library_bytes(k_layouts)});
    {
        bytes file{8, 0, 0, 0, 0, 0, 0, 0};
        const std::size_t groups = 22'000'000 / 16;
        auto put = [&](std::uint32_t v, int n) {
            for (int i = 0; i < n; ++i) file.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        };
        put(0x7FFFFFFF, 4);
        put(static_cast<std::uint32_t>(16 * groups), 4);
        put(239, 2);
        const bytes group{0x01, 0x41, 0x0f, 0x00, 0x0f, 0x00, 0x0f, 0x00,
                          0x0f, 0x00, 0x0f, 0x00, 0x0f, 0x00, 0x0f, 0x00};
        file.reserve(file.size() + 16 * groups + 10 + g.build(0).size());
        for (std::size_t i = 0; i < groups; ++i)
            file.insert(file.end(), group.begin(), group.end());
        // A good grid after the bomb, as entry 1.
        test::set_u32(file, 4, static_cast<std::uint32_t>(file.size()));
        const bytes good = g.build(0);
        put(static_cast<std::uint32_t>(good.size()), 4);
        put(static_cast<std::uint32_t>(good.size()), 4);
        put(0, 2);
        file.insert(file.end(), good.begin(), good.end());
        const fs::path path = archive_path(game_id::lba1, archive_role::grids, root_);
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    }
    auto data = game_data::open(game_id::lba1, root_);
    ASSERT_TRUE(data) << data.error().message;
    const long before = peak_rss_kib();
    auto bomb = map_data::load(**data, 0, nullptr);
    ASSERT_FALSE(bomb);
    EXPECT_EQ(bomb.error().code, errc::limit);
    EXPECT_THAT(bomb.error().message,
                HasSubstr("LBA_GRI.HQR entry 0: declared size 2147483647 is larger than a grid "
                          "entry can be (" +
                          std::to_string(grid_entry_limit.max_size) + " bytes)"));
    EXPECT_LT(peak_rss_kib() - before, 16 * 1024) << "KiB of peak memory for the refused load";

    auto good = map_data::load(**data, 1, nullptr);
    ASSERT_TRUE(good) << good.error().message;
    EXPECT_THAT(good->brick_ids, ElementsAre(900, 3, 77, 0));
}

// A 2 GiB sparse layout archive: a scene costs the entries it uses, not the file.
TEST_F(MapLoad, SparseLibraryArchiveIsReadOnlyWhereTheSceneNeedsIt) {
    const grid_spec g = first_appearance_grid();
    write(game_id::lba1, archive_role::bricks, brick_entries(900));
    write(game_id::lba1, archive_role::grids, {g.build(0)});
    write(game_id::lba1, archive_role::palette, {test::palette_entry()});
    write(game_id::lba1, archive_role::layouts, {test::library_bytes(k_layouts)});
    const fs::path libraries = archive_path(game_id::lba1, archive_role::layouts, root_);
    // truncate extends the file with a hole that reads as zeros and takes no disk blocks. The real
    // entry stays at the front, and the table still holds the old positions.
    ASSERT_EQ(::truncate(libraries.c_str(), 0x7FFFFFFF), 0);

    // Taken before opening, unlike in the previous test, so the cost of opening a 2 GiB file
    // counts as well.
    const long before = peak_rss_kib();
    auto data = game_data::open(game_id::lba1, root_);
    ASSERT_TRUE(data) << data.error().message;
    for (int round = 0; round < 2; ++round) {
        auto m = map_data::load(**data, 0, nullptr);
        ASSERT_TRUE(m) << m.error().message;
        EXPECT_THAT(m->brick_ids, ElementsAre(900, 3, 77, 0));
    }
    // The library entry is 34 bytes long, and 64 KiB is the allowance for opening and both loads
    // together.
    EXPECT_LT((*data)->layouts().bytes_read(), std::uint64_t{64} << 10);
    EXPECT_LT(peak_rss_kib() - before, 32 * 1024) << "KiB of peak memory for two loads";
}

// The table lookup must number exactly as the literal search through the id table does.
TEST(NumberBricks, MatchesLinearSearchOfTheIdTable) {
    // The fixed seed makes each run produce the same grid, so a failure can be repeated.
    std::mt19937 rng(42);
    auto grid_storage = std::make_unique<map_grid>();
    map_grid& grid = *grid_storage;
    for (auto& plane : grid.columns)
        for (auto& column : plane)
            for (auto& cell : column) {
                // Of the ten values, 0 to 5 leave the cell empty, 6 to 8 give a small id and 9 a
                // large one.
                const auto r = static_cast<unsigned>(rng() % 10);
                if (r < 6) continue; // empty
                // Mostly small ids with many repeats, a few beyond any u16 brick number.
                cell.brick = r == 9 ? static_cast<std::int32_t>(70000 + rng() % 50)
                                    : static_cast<std::int32_t>(rng() % 3000);
                cell.shape = 1;
            }
    // The copy has to be made before number_bricks runs, because that call replaces the ids in the
    // grid it is given.
    auto reference_storage = std::make_unique<map_grid>(grid);
    map_grid& reference = *reference_storage;
    // Ids in order of first appearance, scanning x, then z, then level; an id's position in this
    // list is its number.
    std::vector<std::int32_t> want;
    for (auto& plane : reference.columns)
        for (auto& column : plane)
            for (auto& cell : column) {
                if (cell.brick == -1) continue;
                const auto it = std::find(want.begin(), want.end(), cell.brick);
                if (it == want.end()) want.push_back(cell.brick);
            }
    for (auto& plane : reference.columns)
        for (auto& column : plane)
            for (auto& cell : column)
                if (cell.brick != -1)
                    cell.brick = static_cast<std::int32_t>(
                        std::find(want.begin(), want.end(), cell.brick) - want.begin());

    // This call must come before the grid comparison: it returns the id list and rewrites the
    // cells that the next line checks.
    EXPECT_EQ(number_bricks(grid), want);
    EXPECT_TRUE(grid.columns == reference.columns);
}

} // namespace
} // namespace bv
