// The written demo set, as the build's fixture generated it: every scene loads through map
// loading, the grids decode to what the generator planned, the promised figures hold, and
// the files use the format features the set exists to exercise.
#include "archive/brick_image.hpp"
#include "archive/hqr_archive.hpp"
#include "map/map_data.hpp"
#include "tools/demo/brick_art.hpp"
#include "tools/demo/brick_catalog.hpp"
#include "tools/demo/demo_data.hpp"
#include "tools/demo/scene_names.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace bv::demo {
namespace {

namespace fs = std::filesystem;

// The build supplies this directory, and the tests only read from it. The regeneration test writes
// its own copy elsewhere, so the order of the tests does not matter.
const fs::path demo_dir = BRICKVANE_DEMO_DIR;

// LBA1 scenes count from 0 up to but not including lba1_scene_count, while the LBA2 range includes
// both of its ends. The results are the scene numbers that map loading takes, not indexes into a
// list.
std::vector<int> scenes_of(int game) {
    std::vector<int> s;
    if (game == 0)
        for (int i = 0; i < lba1_scene_count; ++i) s.push_back(i);
    else
        for (int i = lba2_first_scene; i <= lba2_last_scene; ++i) s.push_back(i);
    return s;
}

// A file that cannot be opened gives an empty vector rather than an error, so a caller has to
// check for emptiness itself. Binary mode keeps carriage returns as they are, which the names test
// depends on.
std::vector<std::uint8_t> read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// ASSERT macros need a function returning void, so a failed open is recorded with EXPECT and the
// caller goes on with a default-constructed archive.
hqr_archive open_role(int game, archive_role role) {
    auto a = hqr_archive::open(archive_path(game_from_index(game), role, demo_dir));
    EXPECT_TRUE(a) << a.error().message;
    return a ? std::move(*a) : hqr_archive{};
}

// A cell counts by its brick alone: one whose layout entry has no brick holds -1 and is left out,
// just like a cell that no pair names.
int occupied(const map_grid& g) {
    int n = 0;
    for (const auto& plane : g.columns)
        for (const auto& column : plane)
            for (const auto& cell : column) n += cell.brick != -1;
    return n;
}

// Paths are relative to the root of a set, so the same list serves the fixture and the regenerated
// copy. Their sizes must add up to the generator's total_bytes, so a file that joins that total
// has to be listed here too.
const std::vector<std::string> set_files = {
    "data/map/lba1/LBA_BRK.HQR", "data/map/lba1/LBA_GRI.HQR", "data/map/lba1/LBA_BLL.HQR",
    "data/map/lba1/RESS.HQR",    "data/map/lba1/names.txt",   "data/map/lba2/LBA_BKG.HQR",
    "data/map/lba2/RESS2.HQR",   "data/map/lba2/names.txt",
};

// Three scenes per game are kept out of the realistic-size figures, which is the 6 subtracted in
// the test below. largest_scene is compared by number only in the LBA2 branch, so this relies on
// it being an LBA2 scene.
bool special(int game, int scene) {
    return game == 0 ? scene == lba1_full_atlas_scene || scene == lba1_over_atlas_scene ||
                           scene == lba1_empty_scene
                     : scene == lba2_full_atlas_scene || scene == lba2_over_atlas_scene ||
                           scene == largest_scene.scene;
}

TEST(DemoSet, EverySceneLoadsAndMostAreOfRealisticSize) {
    int checked = 0, bricks_in_range = 0, cells_in_range = 0;
    int most_cells = 0;
    scene_ref most{};
    for (int game = 0; game < 2; ++game) {
        auto data = game_data::open(game_from_index(game), demo_dir);
        ASSERT_TRUE(data) << data.error().message;
        for (int scene : scenes_of(game)) {
            auto m = map_data::load(**data, scene, nullptr);
            ASSERT_TRUE(m) << "game " << game << " scene " << scene << ": " << m.error().message;
            const int cells = occupied(*m->grid);
            // This runs before the special scenes are skipped, since the largest scene is one of
            // them. The strict comparison keeps the first scene if two tie.
            if (cells > most_cells) most_cells = cells, most = {game, scene};
            if (special(game, scene)) continue;
            ++checked;
            bricks_in_range += m->brick_count >= 200 && m->brick_count <= 1500;
            cells_in_range += cells >= 5000 && cells <= 40000;
            EXPECT_LE(cells, 40000) << "game " << game << " scene " << scene;
        }
    }
    EXPECT_EQ(checked, lba1_scene_count + 148 - 6);
    // Nine in ten, in whole numbers to avoid rounding: with 276 scenes checked the right side is
    // 2484, so 249 scenes pass (2490) and 248 do not (2480).
    EXPECT_GE(bricks_in_range * 10, checked * 9) << bricks_in_range << " of " << checked;
    EXPECT_GE(cells_in_range * 10, checked * 9) << cells_in_range << " of " << checked;
    EXPECT_EQ(most.game, largest_scene.game);
    EXPECT_EQ(most.scene, largest_scene.scene);
    // Ordinary scenes are held to 40000 cells above, so only one of the special scenes can satisfy
    // this.
    EXPECT_GT(most_cells, 40000);
}

TEST(DemoSet, LimitScenesHaveThePromisedBrickCounts) {
    struct limit_case {
        int game, scene;
        int bricks;
    };
    for (const limit_case c : {limit_case{0, lba1_full_atlas_scene, atlas_capacity},
                               limit_case{0, lba1_over_atlas_scene, over_atlas_bricks},
                               limit_case{1, lba2_full_atlas_scene, atlas_capacity},
                               limit_case{1, lba2_over_atlas_scene, over_atlas_bricks},
                               limit_case{0, lba1_empty_scene, 0}}) {
        SCOPED_TRACE("game " + std::to_string(c.game) + " scene " + std::to_string(c.scene));
        auto m = map_data::load(c.scene, game_from_index(c.game), demo_dir, nullptr);
        ASSERT_TRUE(m) << m.error().message;
        EXPECT_EQ(m->brick_count, c.bricks);
        EXPECT_EQ(m->bricks.size(), static_cast<std::size_t>(c.bricks));
        if (c.bricks == 0)
            EXPECT_EQ(occupied(*m->grid), 0);
        else
            EXPECT_GT(occupied(*m->grid), 5000);
    }
    EXPECT_GT(over_atlas_bricks, atlas_capacity);
}

// The empty scene's columns are empty in the file too, not just free of bricks.
TEST(DemoSet, EmptySceneHasOnlyEmptyColumns) {
    hqr_archive grids = open_role(0, archive_role::grids);
    auto e = hqr_entry::read(grids, lba1_empty_scene);
    ASSERT_TRUE(e) << e.error().message;
    for (int slot = 0; slot < 4096; ++slot) {
        // The entry starts with 4096 little-endian 16-bit positions, counted from the start of the
        // entry. Bytes 0x00 0x20 give 0x2000 = 8192, the first byte after the table.
        const std::size_t at = e->data[2 * slot] | e->data[2 * slot + 1] << 8;
        ASSERT_LT(at, e->data.size());
        // A column's first byte is its number of runs, so 0 means nothing at all is stored for it.
        // A column made of empty runs would also decode without bricks but would fail here.
        ASSERT_EQ(e->data[at], 0) << "column slot " << slot;
    }
}

struct planned_case {
    int game, scene;
};
class PlannedGrid : public testing::TestWithParam<planned_case> {};

TEST_P(PlannedGrid, EqualsTheDecodedGrid) {
    const auto [game, scene] = GetParam();
    hqr_archive grids = open_role(game, archive_role::grids);
    hqr_archive libraries = open_role(game, archive_role::layouts);
    auto decoded = std::make_unique<map_grid>();
    auto r = decode_grid(*decoded, grids, libraries, scene, game_from_index(game));
    ASSERT_TRUE(r) << r.error().message;
    auto planned = std::make_unique<map_grid>(planned_grid(game, scene));

    int mismatches = 0;
    for (int x = 0; x < grid_width; ++x)
        for (int z = 0; z < grid_width; ++z)
            for (int y = 0; y < grid_levels; ++y) {
                const grid_cell& want = planned->columns[x][z][y];
                const grid_cell& got = decoded->columns[x][z][y];
                if (want == got) continue;
                if (++mismatches <= 5)
                    ADD_FAILURE() << "cell (" << x << ", " << z << ", " << y << "): planned brick "
                                  << want.brick << " shape " << int(want.shape) << " layout "
                                  << want.layout_index << ", decoded brick " << got.brick
                                  << " shape " << int(got.shape) << " layout " << got.layout_index;
            }
    EXPECT_EQ(mismatches, 0);

    ASSERT_EQ(planned->layouts.count, decoded->layouts.count);
    for (int i = 0; i < planned->layouts.count; ++i) {
        const layout& want = planned->layouts.layouts[static_cast<std::size_t>(i)];
        const layout& got = decoded->layouts.layouts[static_cast<std::size_t>(i)];
        EXPECT_EQ(want.dims, got.dims) << "layout " << i;
        EXPECT_EQ(want.cells, got.cells) << "layout " << i;
    }
    if (game == 0 && scene == lba1_empty_scene)
        EXPECT_EQ(occupied(*planned), 0);
    else
        EXPECT_GT(occupied(*planned), 5000);
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, PlannedGrid,
    testing::Values(planned_case{0, 0}, planned_case{0, slash_name_scene.scene},
                    planned_case{0, lba1_full_atlas_scene}, planned_case{0, lba1_over_atlas_scene},
                    planned_case{0, lba1_empty_scene}, planned_case{0, 133}, planned_case{1, 1},
                    planned_case{1, lba2_full_atlas_scene}, planned_case{1, lba2_over_atlas_scene},
                    planned_case{1, largest_scene.scene}, planned_case{1, 148}),
    [](const testing::TestParamInfo<planned_case>& p) {
        // GoogleTest accepts only letters, digits and underscores in these names and needs them
        // unique. The game index is shown one higher, so {0, 133} becomes Lba1Scene133.
        return "Lba" + std::to_string(p.param.game + 1) + "Scene" + std::to_string(p.param.scene);
    });

// The cases sit just outside each end of both ranges. Number 0 is a scene in LBA1 but not in LBA2,
// and an unknown scene gives an empty grid instead of an error.
TEST(DemoSet, PlannedGridOfAnUnknownSceneIsEmpty) {
    for (const planned_case c : {planned_case{0, -1}, planned_case{0, lba1_scene_count},
                                 planned_case{1, 0}, planned_case{1, lba2_last_scene + 1}}) {
        auto g = std::make_unique<map_grid>(planned_grid(c.game, c.scene));
        EXPECT_EQ(occupied(*g), 0) << c.game << " " << c.scene;
        EXPECT_EQ(g->layouts.count, 0);
    }
}

TEST(DemoSet, RegeneratingGivesTheSameBytes) {
    const char* tmp = std::getenv("BRICKVANE_TEST_TMP");
    const fs::path again = fs::path(tmp ? tmp : "/tmp") / "demo-set-again";
    // A failed assertion leaves the test before its own cleanup, so files from such a run are
    // cleared here first.
    fs::remove_all(again);
    auto r = generate_demo_data(again);
    ASSERT_TRUE(r) << r.error().message;
    std::uintmax_t total = 0;
    for (const std::string& f : set_files) {
        const auto a = read_file(demo_dir / f);
        const auto b = read_file(again / f);
        // A missing file reads as empty, and two missing files would compare equal, so the
        // fixture's copy must have content before the comparison means anything.
        ASSERT_FALSE(a.empty()) << f;
        EXPECT_TRUE(a == b) << f << " differs between two runs";
        total += b.size();
    }
    EXPECT_EQ(r->total_bytes, total);
    EXPECT_EQ(r->scenes[0], lba1_scene_count);
    EXPECT_EQ(r->scenes[1], 148);
    EXPECT_EQ(r->most_bricks, over_atlas_bricks);
    EXPECT_EQ(r->most_cells_scene.game, largest_scene.game);
    EXPECT_EQ(r->most_cells_scene.scene, largest_scene.scene);
    fs::remove_all(again);
}

TEST(DemoSet, WritingIntoAnImpossibleDirectoryFailsNamingIt) {
    const char* tmp = std::getenv("BRICKVANE_TEST_TMP");
    const fs::path base = fs::path(tmp ? tmp : "/tmp");
    fs::create_directories(base);
    const fs::path blocker = base / "demo-set-blocker";
    // The temporary stream closes at the end of this statement, so the plain file is in place
    // before the generator tries to create a directory beneath it.
    std::ofstream(blocker) << "a file where a directory should go";
    auto r = generate_demo_data(blocker / "sub");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, errc::io);
    EXPECT_THAT(r.error().message, testing::HasSubstr((blocker / "sub").string()));
    fs::remove(blocker);
}

TEST(DemoSet, NamesFilesHoldUniqueCrLfLines) {
    std::set<std::string> all;
    int with_slash = 0;
    for (int game = 0; game < 2; ++game) {
        const auto bytes = read_file(names_path(game_from_index(game), demo_dir));
        std::vector<std::string> lines;
        std::string line;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (bytes[i] == '\r') {
                ASSERT_LT(i + 1, bytes.size());
                ASSERT_EQ(bytes[i + 1], '\n') << "line " << lines.size() + 1;
                lines.push_back(line);
                line.clear();
                ++i;
                continue;
            }
            ASSERT_NE(bytes[i], '\n') << "a line feed without a carriage return";
            line += static_cast<char>(bytes[i]);
        }
        EXPECT_TRUE(line.empty()) << "text after the last line end";
        EXPECT_EQ(lines.size(), game == 0 ? 134u : 148u);
        EXPECT_EQ(lines, scene_names(game));
        for (const std::string& l : lines) {
            EXPECT_FALSE(l.empty());
            EXPECT_LE(l.size(), 99u);
            EXPECT_TRUE(all.insert(l).second) << "duplicate name " << l;
            with_slash += l.find('/') != std::string::npos;
        }
    }
    EXPECT_EQ(with_slash, 1);
    const int line =
        slash_name_scene.game == 0 ? slash_name_scene.scene : slash_name_scene.scene - 1;
    EXPECT_EQ(scene_names(slash_name_scene.game)[static_cast<std::size_t>(line)], slash_name);
}

// Methods of every entry of an archive, read from its headers.
std::set<int> methods_in(const fs::path& p, int entries) {
    const auto b = read_file(p);
    std::set<int> m;
    for (int i = 0; i < entries; ++i) {
        const std::size_t slot = 4 * static_cast<std::size_t>(i);
        if (slot + 4 > b.size()) break;
        const std::size_t at =
            b[slot] | b[slot + 1] << 8 | b[slot + 2] << 16 | std::size_t{b[slot + 3]} << 24;
        if (at + 10 > b.size()) break;
        m.insert(b[at + 8] | b[at + 9] << 8);
    }
    return m;
}

TEST(DemoSet, ArchivesHoldStoredAndBothCompressedMethods) {
    const std::set<int> all{0, 1, 2};
    EXPECT_EQ(
        methods_in(archive_path(game_id::lba1, archive_role::bricks, demo_dir), brick_total()),
        all);
    EXPECT_EQ(
        methods_in(archive_path(game_id::lba1, archive_role::grids, demo_dir), lba1_scene_count),
        all);
    EXPECT_EQ(
        methods_in(archive_path(game_id::lba1, archive_role::layouts, demo_dir), lba1_scene_count),
        all);
    EXPECT_EQ(methods_in(archive_path(game_id::lba2, archive_role::grids, demo_dir),
                         lba2_first_brick + brick_total()),
              all);
}

struct run_census {
    int runs[4] = {};
    int spare_bit = 0;       // headers with bit 5 set
    int empty_pairs[3] = {}; // (0, B) pairs in type-1 and type-2 runs
    int empty_columns = 0;
    std::set<int> shapes;    // of the cells the pairs name
    int brickless_cells = 0; // pairs naming a layout entry without a brick
    std::set<int> libraries; // LBA2 grid byte 0
};

// Walks the runs of every grid of a game as the files hold them.
run_census census(int game) {
    run_census c;
    hqr_archive grids = open_role(game, archive_role::grids);
    hqr_archive libraries = open_role(game, archive_role::layouts);
    for (int scene : scenes_of(game)) {
        auto e = hqr_entry::read(grids, scene);
        EXPECT_TRUE(e);
        if (!e) continue;
        const auto& d = e->data;
        const std::size_t base = game == 0 ? 0 : 34;
        if (game != 0) c.libraries.insert(d[0]);
        auto g = std::make_unique<map_grid>();
        const bool decoded =
            static_cast<bool>(decode_grid(*g, grids, libraries, scene, game_from_index(game)));
        EXPECT_TRUE(decoded) << "scene " << scene;
        if (!decoded) continue; // the walk below trusts what the decoder checked
        for (int slot = 0; slot < 4096; ++slot) {
            std::size_t at = base + (d[base + 2 * slot] | d[base + 2 * slot + 1] << 8);
            const int n = d[at++];
            c.empty_columns += n == 0;
            for (int r = 0; r < n; ++r) {
                const int h = d[at++];
                const int type = h >> 6, count = (h & 0x1F) + 1;
                ++c.runs[type];
                c.spare_bit += (h & 0x20) != 0;
                const int pairs = type == 1 ? count : type == 2 ? 1 : 0;
                for (int k = 0; k < pairs; ++k, at += 2) {
                    const int l = d[at], b = d[at + 1];
                    if (l == 0) {
                        ++c.empty_pairs[type];
                        continue;
                    }
                    const grid_cell& cell = g->layouts.layouts[static_cast<std::size_t>(l - 1)]
                                                .cells[static_cast<std::size_t>(b)];
                    c.shapes.insert(cell.shape);
                    c.brickless_cells += cell.brick == -1;
                }
            }
        }
    }
    return c;
}

TEST(DemoSet, GridsUseEveryRunTypeAndPairKind) {
    std::set<int> all_shapes;
    for (int s = 1; s <= 13; ++s) all_shapes.insert(s);
    for (int game = 0; game < 2; ++game) {
        SCOPED_TRACE("game " + std::to_string(game));
        const run_census c = census(game);
        for (int t = 0; t < 4; ++t) EXPECT_GT(c.runs[t], 0) << "run type " << t;
        // Type 3 is there, but rare.
        EXPECT_LT(c.runs[3] * 10, c.runs[1]);
        EXPECT_GT(c.spare_bit, 0);
        EXPECT_GT(c.empty_pairs[1], 0);
        EXPECT_GT(c.empty_pairs[2], 0);
        // Some scenes leave a strip along an edge without anything; the LBA1 empty scene has
        // 4096 empty columns on its own.
        EXPECT_GT(c.empty_columns, game == 0 ? 4096 : 0);
        EXPECT_EQ(c.shapes, all_shapes);
        EXPECT_GT(c.brickless_cells, 0);
        if (game != 0) {
            std::set<int> libs;
            // Library bytes 0 to 17 stand for archive entries 179 to 196, so equality means every
            // library is used by some scene and no grid names one outside that range.
            for (int i = 0; i < 18; ++i) libs.insert(i);
            EXPECT_EQ(c.libraries, libs);
        }
    }
}

TEST(DemoSet, Lba2ArchiveKeepsLibrariesFrom179AndBricksFrom197) {
    hqr_archive bkg = open_role(1, archive_role::grids);
    // Scenes occupy entries 1 to 148, so entry 0 and those from 149 to 178 are fillers. They must
    // still read as valid, small entries.
    for (int e : {0, 149, 178}) {
        auto f = hqr_entry::read(bkg, e);
        ASSERT_TRUE(f) << "filler entry " << e << ": " << f.error().message;
        EXPECT_LT(f->data.size(), 64u);
    }
    for (int lib = 179; lib <= 196; ++lib) {
        auto l = hqr_entry::read(bkg, lib);
        ASSERT_TRUE(l) << l.error().message;
        auto decoded = decode_layout_library(l->data, "entry " + std::to_string(lib));
        ASSERT_TRUE(decoded) << decoded.error().message;
        EXPECT_GT(decoded->count, 4);
    }
    for (int id : {0, brick_total() - 1}) {
        auto b = decode_brick(bkg, 197 + id);
        ASSERT_TRUE(b) << b.error().message;
        brick_image want = paint_brick(1, id);
        // decode_brick returns pixels with the edge bleed already applied, so the painted brick
        // needs the same step before the two can be equal.
        apply_edge_bleed(want);
        EXPECT_TRUE(*b == want) << "brick " << id;
    }
    EXPECT_FALSE(hqr_entry::read(bkg, lba2_first_brick + brick_total()));

    // Brick id 0, entry 197, is one of the scene's bricks.
    auto m = map_data::load(lba2_first_scene, game_id::lba2, demo_dir, nullptr);
    ASSERT_TRUE(m) << m.error().message;
    const auto at = std::find(m->brick_ids.begin(), m->brick_ids.end(), 0);
    ASSERT_NE(at, m->brick_ids.end());
    brick_image want = paint_brick(1, 0);
    apply_edge_bleed(want);
    // brick_ids and bricks run in parallel, so the position of id 0 in the first selects its image
    // in the second. The assertion above keeps the end iterator from being used as an index.
    EXPECT_TRUE(m->bricks[static_cast<std::size_t>(at - m->brick_ids.begin())] == want);
}

TEST(DemoSet, BrickArchiveEntriesAreTheCatalogBricks) {
    hqr_archive brk = open_role(0, archive_role::bricks);
    // Checking the first and last id of each kind catches ids shifted by one where two kinds meet.
    // For a kind with a single brick both are the same id.
    for (const brick_kind& k : brick_kinds())
        for (int id : {k.first, k.first + k.count - 1}) {
            auto b = decode_brick(brk, id);
            ASSERT_TRUE(b) << b.error().message;
            brick_image want = paint_brick(0, id);
            apply_edge_bleed(want);
            EXPECT_TRUE(*b == want) << "brick " << id;
        }
    EXPECT_FALSE(hqr_entry::read(brk, brick_total()));
}

TEST(DemoSet, PaletteEntriesAreTheGeneratedPalettes) {
    for (int game = 0; game < 2; ++game) {
        hqr_archive ress = open_role(game, archive_role::palette);
        auto e = hqr_entry::read(ress, 0);
        ASSERT_TRUE(e) << e.error().message;
        const auto pal = make_palette(game);
        // The form of std::equal used next takes its length from the first range only, so the
        // sizes have to match before it runs.
        ASSERT_EQ(e->data.size(), pal.size());
        EXPECT_TRUE(std::equal(pal.begin(), pal.end(), e->data.begin()));
        EXPECT_GT(pal[0] + pal[1] + pal[2], 0) << "colour 0 must not be black";
    }
}

} // namespace
} // namespace bv::demo
