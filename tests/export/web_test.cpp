// The web exports of the demo data set in independent readers: the compact GLB decoded
// with meshoptimizer against the exact export, in the Khronos validator, and drawn by
// three.js in headless Chromium against the plain GLB.
#include "export/export_scene.hpp"
#include "export/glb_compact.hpp"
#include "map/map_data.hpp"

#include "compact_glb_reader.hpp"
#include "demo_formats.hpp"
#include "export_readers.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using bv::test::DemoFormats;
using bv::test::largest_line;
using bv::test::read_file;
using bv::test::run;
using bv::test::shell_quote;
using testing::HasSubstr;

using DemoCompact = DemoFormats;

TEST_F(DemoCompact, LargestSceneDecodesToTheExactExportsTrianglesAndTexels) {
    const std::string base = bv::export_base_name(name_of(bv::game_id::lba2, largest_line));
    const fs::path exact = export_line("obj", "lba2", largest_line);
    const fs::path plain = export_line("glb", "lba2", largest_line);
    const fs::path compact = export_line("glb-compact", "lba2", largest_line);

    const auto want = bv::test::obj_triangles(read_file(exact / (base + ".obj")));
    const auto tga = bv::test::read_tga_upright(read_file(exact / (base + ".tga")));
    const auto p = bv::test::split_glb(read_file(plain / (base + ".glb")));
    const std::string compact_file = read_file(compact / (base + "-compact.glb"));
    const auto g = bv::test::split_glb(compact_file);
    ASSERT_EQ(g.error, "");
    std::string error;
    const auto got = bv::test::compact_glb_triangles(g, error);
    ASSERT_EQ(error, "");
    const auto plain_tris = bv::test::glb_triangles(p);
    const auto png = bv::test::decode_png(
        bv::test::view_bytes(g, g.json["images"][0]["bufferView"].get<int>()));
    ASSERT_EQ(want.size(), 272950u);
    ASSERT_EQ(got.size(), want.size());
    ASSERT_EQ(plain_tris.size(), want.size());

    std::size_t sampled = 0, corners = 0;
    for (std::size_t k = 0; k < want.size(); ++k) {
        // the plain GLB's values bit for bit, each triangle at most turned about its corners
        const int turn = bv::test::turn_of(got[k], plain_tris[k]);
        ASSERT_GE(turn, 0) << "triangle " << k;
        for (std::size_t c = 0; c < 3; ++c) {
            const std::size_t w = (c + std::size_t(turn)) % 3;
            ASSERT_EQ(got[k].position[c], want[k].position[w]) << "triangle " << k;
            for (std::size_t i = 0; i < 3; ++i)
                ASSERT_NEAR(got[k].normal[c][i], want[k].normal[w][i], 1e-6) << k;
        }
        if (k % 7 != 0) continue;
        for (int c = 0; c < 3; ++c, ++corners) {
            const auto colour = bv::test::texel_near_corner(tga, want[k], (c + turn) % 3, true);
            const auto in_glb = bv::test::texel_near_corner(png, got[k], c, false);
            if (!colour || !in_glb) continue;
            ++sampled;
            ASSERT_EQ(*in_glb, *colour) << "triangle " << k << " corner " << c;
        }
    }
    EXPECT_GT(sampled, corners * 3 / 4) << "most corners are sampled";
    EXPECT_LE(compact_file.size(), 3'400'000u);
}

// The validator's report lines for the files, one per file, and its exit status.
bv::test::run_result validate(const std::vector<fs::path>& files, const fs::path& dir) {
    std::string cmd = "node " + shell_quote(std::string(BRICKVANE_WEB_DIR) + "/validate.mjs");
    for (const auto& f : files) cmd += " " + shell_quote(f.string());
    return run(cmd, dir);
}

TEST_F(DemoCompact, ValidatorFindsNothingInTheLargestASmallAndTheEmptyScene) {
    if (!web_tools_ready()) return;
    std::vector<fs::path> files;
    const fs::path out = export_line("glb-compact", "lba2", largest_line);
    export_line("glb-compact", "lba1", 1);
    for (const auto& e : fs::directory_iterator(out)) files.push_back(e.path());
    bv::map_data empty;
    empty.grid = std::make_unique<bv::map_grid>();
    const std::vector<std::uint8_t> blank(std::size_t{2048} * 2048 * 4, 0);
    auto nothing = bv::glb_compact_file("Empty", empty, blank);
    ASSERT_TRUE(nothing);
    files.push_back(dir / "Empty-compact.glb");
    bv::test::write_file(files.back(), std::string(nothing->begin(), nothing->end()));
    ASSERT_EQ(files.size(), 3u);

    const auto r = validate(files, dir);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::istringstream lines(r.out);
    std::size_t reports = 0;
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("/")) {
            ++reports;
            EXPECT_THAT(line, HasSubstr(".glb: 0 errors, 0 warnings,"));
        }
    EXPECT_EQ(reports, 3u) << r.out;
}

TEST_F(DemoCompact, ThreeJsDrawsTheCompactAndThePlainGlbAlike) {
    if (!browser_ready()) return;
    const std::pair<const char*, int> lines[] = {{"lba1", 1}, {"lba2", largest_line}};
    for (const auto& [game, line] : lines) {
        SCOPED_TRACE(std::string(game) + " line " + std::to_string(line));
        const auto id = std::string(game) == "lba1" ? bv::game_id::lba1 : bv::game_id::lba2;
        const std::string base = bv::export_base_name(name_of(id, line));
        const fs::path plain = export_line("glb", game, line) / (base + ".glb");
        const fs::path compact = export_line("glb-compact", game, line) / (base + "-compact.glb");
        const auto r = run("node " + shell_quote(std::string(BRICKVANE_WEB_DIR) + "/compare.mjs") +
                               " " + shell_quote(plain.string()) + " " +
                               shell_quote(compact.string()),
                           dir);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const auto j = nlohmann::json::parse(r.out);
        EXPECT_EQ(j["differing"], 0) << r.out;
        EXPECT_GT(j["colours"].get<int>(), 300) << "a textured picture: " << r.out;
    }
}

} // namespace
