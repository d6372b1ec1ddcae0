// The indexed exports of the demo data set, written by the batch exporter and opened with
// independent readers: the same triangles and texels as the exact export, the Khronos
// validator, three.js in headless Chromium, and the exporter's scripting options.
#include "export/export_formats.hpp"
#include "export/export_scene.hpp"
#include "export/glb_writer.hpp"
#include "map/game_data.hpp"
#include "map/map_data.hpp"
#include "map/scene_names.hpp"
#include "scene/scene_model.hpp"
#include "tests/build_scene.hpp"

#include "demo_formats.hpp"
#include "export_readers.hpp"
#include "exporter_runs.hpp"
#include "mesh_index.hpp"
#include "scratch_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using bv::test::DemoFormats;
using bv::test::largest_line;
using bv::test::read_file;
using bv::test::run;
using bv::test::run_export;
using bv::test::shell_quote;
using testing::EndsWith;
using testing::HasSubstr;

// The tag is matched as a plain prefix, so it needs its trailing space: "v " picks positions but
// not "vn" or "vt" lines.
std::vector<std::string> lines_of(const std::string& text, std::string_view tag) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(tag)) out.push_back(line);
    return out;
}

std::size_t count_of(const std::string& text, char c) {
    return std::size_t(std::count(text.begin(), text.end(), c));
}

TEST_F(DemoFormats, LargestSceneHasTheExactExportsTrianglesAndTexels) {
    const std::string base = bv::export_base_name(name_of(bv::game_id::lba2, largest_line));
    const fs::path exact = export_line("obj", "lba2", largest_line);
    const fs::path indexed = export_line("obj-indexed", "lba2", largest_line);
    const fs::path glb = export_line("glb", "lba2", largest_line);

    const auto want = bv::test::obj_triangles(read_file(exact / (base + ".obj")));
    const auto tga = bv::test::read_tga_upright(read_file(exact / (base + ".tga")));
    ASSERT_EQ(want.size(), 272950u);

    const auto obj = bv::test::obj_triangles(read_file(indexed / (base + ".obj")));
    const auto obj_png = bv::test::decode_png(read_file(indexed / (base + ".png")));
    const auto g = bv::test::split_glb(read_file(glb / (base + ".glb")));
    ASSERT_EQ(g.error, "");
    const auto glb_tris = bv::test::glb_triangles(g);
    const auto glb_png =
        bv::test::decode_png(bv::test::view_bytes(g, g.json["images"][0]["bufferView"].get<int>()));
    ASSERT_EQ(obj.size(), want.size());
    ASSERT_EQ(glb_tris.size(), want.size());
    ASSERT_GT(obj_png.height, 0);
    ASSERT_GT(glb_png.height, 0);

    for (std::size_t k = 0; k < want.size(); ++k)
        for (std::size_t c = 0; c < 3; ++c) {
            ASSERT_EQ(obj[k].position[c], want[k].position[c]) << "triangle " << k;
            ASSERT_EQ(obj[k].normal[c], want[k].normal[c]) << "triangle " << k;
            for (std::size_t i = 0; i < 3; ++i) {
                ASSERT_EQ(glb_tris[k].position[c][i], float(want[k].position[c][i])) << k;
                ASSERT_NEAR(glb_tris[k].normal[c][i], want[k].normal[c][i], 1e-6) << k;
            }
        }
    std::size_t sampled = 0, corners = 0;
    for (std::size_t k = 0; k < want.size(); k += 7)
        for (int c = 0; c < 3; ++c, ++corners) {
            const auto colour = bv::test::texel_near_corner(tga, want[k], c, true);
            const auto in_obj = bv::test::texel_near_corner(obj_png, obj[k], c, true);
            const auto in_glb = bv::test::texel_near_corner(glb_png, glb_tris[k], c, false);
            if (!colour || !in_obj || !in_glb) continue;
            ++sampled;
            ASSERT_EQ(*in_obj, *colour) << "indexed OBJ, triangle " << k << " corner " << c;
            ASSERT_EQ(*in_glb, *colour) << "GLB, triangle " << k << " corner " << c;
        }
    EXPECT_GT(sampled, corners * 3 / 4) << "most corners are sampled";

    // each distinct position once, and the same positions as the exact OBJ's
    const std::string text = read_file(indexed / (base + ".obj"));
    const auto v_indexed = lines_of(text, "v ");
    const auto v_exact = lines_of(read_file(exact / (base + ".obj")), "v ");
    const std::set<std::string> distinct(v_indexed.begin(), v_indexed.end());
    EXPECT_EQ(distinct.size(), v_indexed.size());
    EXPECT_TRUE(distinct == std::set<std::string>(v_exact.begin(), v_exact.end()));
    EXPECT_EQ(lines_of(text, "f ").size(), want.size());
    EXPECT_EQ(g.json["accessors"][0]["count"], 548752) << "-0 and 0 normals are one vertex";
}

// Joins the pieces into the bytes of the whole file. A failure becomes text starting with "failed:
// ", so the caller has to check for the "glTF" magic; otherwise two identical failures would
// compare as equal.
std::string glb_bytes(const bv::result<bv::glb_pieces>& pieces) {
    std::string bytes;
    if (!pieces) return "failed: " + pieces.error().message;
    for (const auto& p : pieces->pieces()) bytes.append(p.begin(), p.end());
    return bytes;
}

TEST_F(DemoFormats, GlbFromTheGridIsTheGlbFromTheMeshRecords) {
    // The largest scene, the one with the most merged overlays and one with more bricks than
    // the atlas holds; then a build without mesh records, as the exporter makes for glb.
    const std::pair<bv::game_id, int> lines[] = {
        {bv::game_id::lba2, largest_line}, {bv::game_id::lba2, 40}, {bv::game_id::lba1, 14}};
    for (const auto& [game, line] : lines) {
        SCOPED_TRACE(std::string(bv::game_name(game)) + " line " + std::to_string(line));
        auto data = bv::game_data::open(game, root);
        ASSERT_TRUE(data) << data.error().message;
        bv::scene_model full, lean;
        const int scene = bv::list_line_scene(game, line);
        ASSERT_TRUE(bv::rebuild_scene(full, **data, scene, nullptr));
        ASSERT_TRUE(bv::rebuild_scene(lean, **data, scene, nullptr, nullptr,
                                      bv::scene_parts::map_and_atlas));
        EXPECT_TRUE(lean.triangles.empty());
        EXPECT_EQ(lean.occupied_cells, full.occupied_cells);
        EXPECT_EQ(lean.left_out_bricks, full.left_out_bricks);
        ASSERT_TRUE(lean.atlas == full.atlas);

        const std::string want =
            glb_bytes(bv::glb_file_pieces("Scene", full.triangles, full.atlas));
        ASSERT_EQ(want.substr(0, 4), "glTF");
        EXPECT_TRUE(glb_bytes(bv::glb_file_pieces("Scene", lean.map, lean.atlas)) == want);

        const fs::path out = dir / "lean";
        fs::create_directories(out);
        auto written = bv::export_scene_as(bv::export_format::glb, out, "Scene", lean);
        ASSERT_TRUE(written) << written.error().message;
        EXPECT_TRUE(read_file(out / "Scene.glb") == want);
        // The indexed OBJ takes its vertices from the grid too: the same files either way.
        fs::create_directories(out / "lean");
        fs::create_directories(out / "full");
        ASSERT_TRUE(
            bv::export_scene_as(bv::export_format::obj_indexed, out / "lean", "Scene", lean));
        ASSERT_TRUE(
            bv::export_scene_as(bv::export_format::obj_indexed, out / "full", "Scene", full));
        for (const char* f : {"Scene.obj", "Scene.mtl", "Scene.png"})
            EXPECT_TRUE(read_file(out / "lean" / f) == read_file(out / "full" / f)) << f;
        auto refused = bv::export_scene_as(bv::export_format::obj, out, "Scene", lean);
        ASSERT_FALSE(refused);
        EXPECT_THAT(refused.error().message, HasSubstr("built without its mesh"));
        EXPECT_FALSE(fs::exists(out / "Scene.obj"));
    }
}

// Every file of a format's export of one line, by name.
std::map<std::string, std::string> files_in(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(dir))
        files[entry.path().filename().string()] = read_file(entry.path());
    return files;
}

TEST_F(DemoFormats, LevelsWriteOnlyTheLevelsShownInEveryFormat) {
    // LBA1 line 3 has cells above level 2 and below it.
    auto data = bv::game_data::open(bv::game_id::lba1, root);
    ASSERT_TRUE(data) << data.error().message;
    bv::scene_model model;
    ASSERT_TRUE(
        bv::rebuild_scene(model, **data, bv::list_line_scene(bv::game_id::lba1, 3), nullptr));
    const bv::scene_model cut = bv::with_levels(model, bv::level_range{0, 2});
    ASSERT_LT(cut.triangles.size(), model.triangles.size());
    ASSERT_GT(cut.triangles.size(), 0u);

    for (const auto& f : bv::export_formats()) {
        const std::string format(f.name);
        SCOPED_TRACE(format);
        const auto export_with = [&](const std::string& tag, std::vector<std::string> extra) {
            const fs::path out = dir / (format + "-" + tag);
            std::vector<std::string> args = {"--root",     root.string(), "--out",
                                             out.string(), "--format",    format};
            args.insert(args.end(), extra.begin(), extra.end());
            args.insert(args.end(), {"lba1", "3"});
            const auto r = run_export(args, dir);
            EXPECT_EQ(r.status, 0) << r.err;
            return files_in(out);
        };
        const auto all = export_with("all", {});
        EXPECT_EQ(export_with("0-24", {"--levels", "0-24"}), all) << "every level is the default";
        const auto low = export_with("0-2", {"--levels", "0-2"});
        ASSERT_EQ(low.size(), all.size());
        bool differs = false;
        for (const auto& [name, bytes] : low) differs |= all.at(name) != bytes;
        EXPECT_TRUE(differs) << "levels 0-2 write other files than the whole scene";
        if (f.format == bv::export_format::png) continue; // drawn, not written from the model
        // The same files as the scene cut in the program itself, as the viewer writes them.
        const fs::path own = dir / (format + "-own");
        fs::create_directories(own);
        auto written = bv::export_scene_as(f.format, own, name_of(bv::game_id::lba1, 3), cut);
        ASSERT_TRUE(written) << written.error().message;
        EXPECT_EQ(files_in(own), low);
        if (f.format == bv::export_format::obj) {
            std::size_t faces = 0;
            for (const auto& [name, bytes] : low)
                if (name.ends_with(".obj")) faces = lines_of(bytes, "f ").size();
            EXPECT_EQ(faces, cut.triangles.size());
        }
    }
}

TEST_F(DemoFormats, ValidatorFindsNothingInTheLargestASmallAndTheEmptyScene) {
    if (!web_tools_ready()) return;
    const fs::path large = export_line("glb", "lba2", largest_line);
    const fs::path small = export_line("glb", "lba1", 1);
    const std::vector<std::uint8_t> blank(std::size_t{2048} * 2048 * 4, 0);
    // A mesh without triangles is the edge case here: the file must still be valid glTF. It is
    // built in memory and not by the exporter.
    auto empty = bv::glb_file("Empty", {}, blank);
    ASSERT_TRUE(empty);
    bv::test::write_file(dir / "Empty.glb", std::string(empty->begin(), empty->end()));

    std::string cmd = "node " + shell_quote(std::string(BRICKVANE_WEB_DIR) + "/validate.mjs");
    // Both exports share the "glb" directory, so the single listing below picks up both files.
    // With Empty.glb that makes the three reports expected.
    ASSERT_EQ(large, small);
    for (const auto& e : fs::directory_iterator(large)) cmd += " " + shell_quote(e.path().string());
    cmd += " " + shell_quote((dir / "Empty.glb").string());
    const auto r = run(cmd, dir);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The files are passed with their full paths, so report lines are recognised by the leading
    // slash.
    const auto reports = lines_of(r.out, "/");
    EXPECT_EQ(reports.size(), 3u) << r.out;
    for (const auto& line : reports) EXPECT_THAT(line, HasSubstr(".glb: 0 errors, 0 warnings,"));
}

TEST_F(DemoFormats, ThreeJsLoadsTheLargestSceneTextured) {
    if (!browser_ready()) return;
    const fs::path out = export_line("glb", "lba2", largest_line);
    const fs::path glb =
        out / (bv::export_base_name(name_of(bv::game_id::lba2, largest_line)) + ".glb");
    const fs::path shot = fs::path(BRICKVANE_ARTIFACTS) / "threejs-largest.png";
    fs::create_directories(shot.parent_path());
    const auto r = run("node " + shell_quote(std::string(BRICKVANE_WEB_DIR) + "/render.mjs") + " " +
                           shell_quote(glb.string()) + " " + shell_quote(shot.string()),
                       dir);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["loaded"], true);
    EXPECT_EQ(j["errors"], nlohmann::json::array());
    EXPECT_EQ(j["triangles"], 272950);
    // a textured scene: hundreds of colours over a good part of the picture (one flat
    // colour, or the bluish transparent texels, would give a handful)
    EXPECT_GT(j["colours"].get<int>(), 300) << r.out;
    EXPECT_GT(j["covered"].get<double>(), 0.25) << r.out;
    EXPECT_TRUE(fs::exists(shot));
}

TEST_F(DemoFormats, ListRangesVersionAndHelp) {
    const auto list = run_export({"--root", root.string(), "--list", "lba1"}, dir);
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(count_of(list.out, '\n'), 134u);
    const std::string third = "3\t2\t" + name_of(bv::game_id::lba1, 3) + "\t" +
                              bv::export_base_name(name_of(bv::game_id::lba1, 3)) + "\n";
    EXPECT_THAT(list.out, HasSubstr("\n" + third));
    EXPECT_TRUE(list.out.starts_with("1\t0\t"));
    const auto list2 = run_export({"--root", root.string(), "--list=lba2"}, dir);
    EXPECT_TRUE(list2.out.starts_with("1\t1\t")) << "LBA2 line 1 is scene 1";

    const fs::path out = dir / "range";
    const auto range = run_export(
        {"--root", root.string(), "--out", out.string(), "--format", "glb", "lba1", "2-4", "3"},
        dir);
    ASSERT_EQ(range.status, 0) << range.err;
    EXPECT_EQ(bv::test::files_in(out).size(), 3u);
    EXPECT_THAT(range.err, HasSubstr("3 of 3 scenes exported"));
    EXPECT_THAT(range.err,
                HasSubstr("lba1 line 4 '" + name_of(bv::game_id::lba1, 4) + "' -> " +
                          bv::export_base_name(name_of(bv::game_id::lba1, 4)) + ".glb ("));

    const auto version = run_export({"--version"}, dir);
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(version.out.starts_with("brickvane-export ")) << version.out;
    const auto help = run_export({"--help"}, dir);
    for (const char* f : {"obj ", "obj-indexed ", "glb ", "--list GAME", "--format FORMAT", "1-20"})
        EXPECT_THAT(help.out, HasSubstr(f));
}

TEST_F(DemoFormats, BadFormatsAndRangesAreUsageErrors) {
    const std::vector<std::vector<std::string>> cases = {
        {"--format", "gltf", "lba1", "1"},
        {"--format"},
        {"lba1", "4-2"},
        {"lba1", "0-3"},
        {"lba1", "130-135"},
        {"lba1", "1-"},
        {"lba1", "-"},
        {"lba1", "1-2-3"},
        {"--list", "lba3"},
        {"--list", "lba1", "3"},
        {"--list"},
        {"--levels", "3-2", "lba1", "1"},
        {"--levels", "0-25", "lba1", "1"},
        {"--levels", "7", "lba1", "1"},
        {"--levels", "a-b", "lba1", "1"},
    };
    for (const auto& args : cases) {
        std::string joined;
        for (const auto& a : args) joined += "[" + a + "]";
        SCOPED_TRACE(joined);
        auto with_dirs = args;
        with_dirs.insert(with_dirs.begin(),
                         {"--root", root.string(), "--out", (dir / "o").string()});
        const auto r = run_export(with_dirs, dir);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_THAT(r.err, EndsWith(". Try 'brickvane-export --help'.\n"));
        EXPECT_EQ(count_of(r.err, '\n'), 1u) << r.err;
        EXPECT_FALSE(fs::exists(dir / "o"));
    }
}

TEST_F(DemoFormats, MissingGameDirectoryIsOneEarlyError) {
    fs::create_directories(dir / "no-data");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"lba1", "all"}, std::vector<std::string>{"--list", "lba2"}}) {
        auto with_root = args;
        with_root.insert(with_root.begin(),
                         {"--root", (dir / "no-data").string(), "--out", (dir / "out").string()});
        const auto r = run_export(with_root, dir);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(count_of(r.err, '\n'), 1u) << r.err;
        EXPECT_THAT(r.err, HasSubstr((dir / "no-data" / "data" / "map").string()));
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(fs::exists(dir / "out")) << "nothing is created for a run that cannot start";
    }
}

} // namespace
