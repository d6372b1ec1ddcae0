// The web exports of the demo data set in independent readers: the compact GLB decoded
// with meshoptimizer against the exact export, in the Khronos validator, and drawn by
// three.js in headless Chromium against the plain GLB.
#include "export/export_scene.hpp"
#include "export/glb_compact.hpp"
#include "export/output_file.hpp"
#include "map/map_data.hpp"
#include "map/scene_names.hpp"

#include "compact_glb_reader.hpp"
#include "demo_formats.hpp"
#include "export_readers.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <map>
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
    const auto png =
        bv::test::decode_png(bv::test::view_bytes(g, g.json["images"][0]["bufferView"].get<int>()));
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
        const auto r =
            run("node " + shell_quote(std::string(BRICKVANE_WEB_DIR) + "/compare.mjs") + " " +
                    shell_quote(plain.string()) + " " + shell_quote(compact.string()),
                dir);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const auto j = nlohmann::json::parse(r.out);
        EXPECT_EQ(j["differing"], 0) << r.out;
        EXPECT_GT(j["colours"].get<int>(), 300) << "a textured picture: " << r.out;
    }
}

using DemoSite = DemoFormats;

// Every file under `dir`, by its path relative to it, with its bytes.
std::map<std::string, std::string> tree_of(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) files[fs::relative(e.path(), dir).string()] = read_file(e.path());
    return files;
}

TEST_F(DemoSite, OneGamesSiteHasEveryScenesFilesTheLibraryAndTheSameBytesAgain) {
    const fs::path first = dir / "first", second = dir / "second";
    const auto a =
        bv::test::run_export({"--root", root.string(), "--site", first.string(), "lba1"}, dir);
    ASSERT_EQ(a.status, 0) << a.err;
    EXPECT_THAT(a.err,
                HasSubstr("lba1 line 1 '" + name_of(bv::game_id::lba1, 1) + "' -> lba1/1.glb ("));
    EXPECT_THAT(a.err, HasSubstr("site of 134 of 134 scenes written to"));
    const auto b = bv::test::run_export(
        {"--root", root.string(), "-j", "1", "--site", second.string(), "lba1"}, dir);
    ASSERT_EQ(b.status, 0) << b.err;

    const auto one = tree_of(first), other = tree_of(second);
    EXPECT_TRUE(one == other) << "one job or many, the same files and bytes";
    for (int line = 1; line <= 134; ++line) {
        const std::string stem = "lba1/" + std::to_string(line);
        EXPECT_TRUE(one.contains(stem + ".glb") && one.contains(stem + ".png")) << stem;
    }
    EXPECT_FALSE(one.contains("lba2/1.glb"));
    for (const char* f : {"lib/three/build/three.module.js", "lib/three/build/three.core.js",
                          "lib/three/examples/jsm/loaders/GLTFLoader.js",
                          "lib/three/examples/jsm/libs/meshopt_decoder.module.js",
                          "lib/three/LICENSE", "site.js", "site.css", "scene.html"})
        EXPECT_TRUE(one.contains(f)) << f;
    // The site's GLB of a scene is the exporter's compact GLB of it.
    const fs::path compact = export_line("glb-compact", "lba1", 1);
    EXPECT_TRUE(one.at("lba1/1.glb") ==
                read_file(compact /
                          (bv::export_base_name(name_of(bv::game_id::lba1, 1)) + "-compact.glb")));
    const std::string& index = one.at("index.html");
    EXPECT_THAT(index, HasSubstr("134 scenes"));
    EXPECT_THAT(index, HasSubstr("href=\"scene.html#lba1/134\""));
    for (const auto& [path, bytes] : one)
        EXPECT_FALSE(bv::is_output_temporary(fs::path(path).filename().string())) << path;

    // Once more over the first: the same bytes, nothing left over.
    const auto again =
        bv::test::run_export({"--root", root.string(), "--site", first.string(), "lba1"}, dir);
    ASSERT_EQ(again.status, 0) << again.err;
    const auto rewritten = tree_of(first);
    EXPECT_EQ(rewritten.size(), one.size());
    for (const auto& [path, bytes] : rewritten)
        EXPECT_TRUE(one.contains(path) && one.at(path) == bytes) << path;
}

TEST_F(DemoSite, OptionsThatDoNotGoWithASiteAreUsageErrors) {
    const std::vector<std::vector<std::string>> cases = {{"--site", "s", "--format", "glb"},
                                                         {"--site", "s", "lba3"},
                                                         {"--site", "s", "--sheet", "x.png"},
                                                         {"--site", "s", "--size", "9x9"},
                                                         {"--site", "s", "lba1", "3"}};
    for (const auto& args : cases) {
        std::string joined;
        for (const auto& arg : args) joined += "[" + arg + "]";
        SCOPED_TRACE(joined);
        auto with_root = args;
        with_root.insert(with_root.begin(), {"--root", root.string()});
        const auto r = bv::test::run_export(with_root, dir);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_FALSE(fs::exists(dir / "s"));
    }
}

// The names of `game`'s lines that hold `part`, in any case, as "game/line".
std::vector<std::string> lines_named(const std::vector<std::string>& names, const std::string& game,
                                     std::string part) {
    const auto lower = [](std::string s) {
        for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    part = lower(part);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (lower(names[i]).find(part) != std::string::npos)
            out.push_back(game + "/" + std::to_string(i + 1));
    return out;
}

TEST_F(DemoSite, BrowserSeesEveryScenesPictureASearchAndATexturedSceneThatCutsAway) {
    if (!browser_ready()) return;
    const fs::path site = dir / "site";
    const auto made = bv::test::run_export({"--root", root.string(), "--site", site.string()}, dir);
    ASSERT_EQ(made.status, 0) << made.err;
    const auto names = [&](bv::game_id game) {
        return bv::read_names(bv::names_path(game, root), bv::list_line_count(game)).lines;
    };
    const auto lba1 = names(bv::game_id::lba1), lba2 = names(bv::game_id::lba2);
    // A word of a name, typed in capitals, and a line number both games have.
    std::string word = name_of(bv::game_id::lba2, 7);
    word = word.substr(word.rfind(' ') + 1);
    std::string shouted = word;
    for (char& c : shouted) c = char(std::toupper(static_cast<unsigned char>(c)));

    const auto r = run("node " + shell_quote(std::string(BRICKVANE_WEB_DIR) + "/site_check.mjs") +
                           " " + shell_quote(site.string()) + " lba2/" +
                           std::to_string(largest_line) + " " + shell_quote(shouted) + " 120",
                       dir);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["cards"], 282);
    EXPECT_EQ(j["broken"], 0) << "every card's picture loads";
    auto want = lines_named(lba1, "lba1", word);
    const auto more = lines_named(lba2, "lba2", word);
    want.insert(want.end(), more.begin(), more.end());
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(j["search"][shouted], nlohmann::json(want)) << word;
    EXPECT_EQ(j["search"]["120"], nlohmann::json::parse(R"(["lba1/120","lba2/120"])"));
    EXPECT_THAT(j["title"].get<std::string>(), HasSubstr(name_of(bv::game_id::lba2, largest_line)));
    EXPECT_THAT(j["facts"].get<std::string>(), HasSubstr("272,950 triangles"));
    // The atlas's palette colours, unlit and unfiltered: many of them, not a flat fill.
    EXPECT_GT(j["colours"].get<int>(), 100) << r.out;
    EXPECT_GT(j["cut_changed"].get<int>(), 10000) << "hiding the upper levels changes the picture";
    EXPECT_EQ(j["errors"], nlohmann::json::array()) << r.out;
    EXPECT_EQ(j["outside"], nlohmann::json::array()) << "no request leaves 127.0.0.1";
    EXPECT_GT(j["requests"].get<int>(), 282);
}

} // namespace
