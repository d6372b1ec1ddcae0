// brickvane-export's pictures, run as a program without a display: map and view pictures of
// demo scenes (the empty one and one past the atlas included), the options' errors, a
// machine without the offscreen driver, and contact sheets that are the same bytes on every
// run and mark a scene that fails.
#include "export/export_scene.hpp"
#include "map/scene_names.hpp"
#include "scene/scene_model.hpp"
#include "tests/build_scene.hpp"
#include "view/map_projection.hpp"

#include "export_readers.hpp"
#include "exporter_runs.hpp"
#include "scratch_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

namespace {

namespace fs = std::filesystem;
using bv::test::break_entry;
using bv::test::demo_root;
using bv::test::files_in;
using bv::test::read_file;
using bv::test::run;
using bv::test::run_export;
using bv::test::shell_quote;
using testing::HasSubstr;

constexpr int empty_line = 22;      // LBA1 scene 21 has no brick
constexpr int over_atlas_line = 14; // LBA1 scene 13: 2500 distinct bricks, 2226 in the atlas

class PictureExport : public bv::test::ScratchTest {
protected:
    void SetUp() override {
        ScratchTest::SetUp();
        if (!BRICKVANE_HAS_PICTURES) GTEST_SKIP() << "built without OpenGL";
        root = demo_root();
        if (!fs::exists(bv::names_path(bv::game_id::lba1, root)))
            GTEST_SKIP() << "no demo data set in " << root;
        out = dir / "out";
    }
    std::string name_of(int line) const {
        return bv::read_names(bv::names_path(bv::game_id::lba1, root), bv::lba1_list_lines)
            .lines[std::size_t(line - 1)];
    }
    // The exporter without a display, as on a server.
    bv::test::run_result export_headless(const std::vector<std::string>& args,
                                         const std::string& env = "") {
        std::string cmd = "env -u DISPLAY " + env + " " + shell_quote(BRICKVANE_EXPORT_EXE) +
                          " --root " + shell_quote(root.string()) + " --out " +
                          shell_quote(out.string());
        for (const auto& a : args) cmd += " " + shell_quote(a);
        return run(cmd, dir);
    }
    bv::test::rgba_image picture(int line, const char* suffix) const {
        return bv::test::decode_png(
            read_file(out / (bv::export_base_name(name_of(line)) + suffix)));
    }
    fs::path root, out;
};

std::size_t distinct_colours(const bv::test::rgba_image& p) {
    std::set<std::uint32_t> seen;
    for (std::size_t i = 0; i < p.pixels.size(); i += 4)
        seen.insert(std::uint32_t(p.pixels[i]) << 16 | std::uint32_t(p.pixels[i + 1]) << 8 |
                    p.pixels[i + 2]);
    return seen.size();
}

TEST_F(PictureExport, MapPicturesFrameTheirScenesAndKeepTheirTexels) {
    const auto r = export_headless({"--format", "png", "-j", "3", "lba1", "1",
                                    std::to_string(empty_line), std::to_string(over_atlas_line)});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("3 of 3 scenes exported"));
    for (const int line : {1, empty_line, over_atlas_line}) {
        SCOPED_TRACE(testing::Message() << "line " << line);
        const std::string file =
            read_file(out / (bv::export_base_name(name_of(line)) + "-map.png"));
        ASSERT_GT(file.size(), 33u);
        EXPECT_EQ(std::uint8_t(file[25]), 6) << "RGBA";
        const auto p = bv::test::decode_png(file);
        // The frame the projection gives the scene's cells, at the sprites' scale.
        auto model = bv::build_scene(bv::list_line_scene(bv::game_id::lba1, line),
                                     bv::game_id::lba1, root, nullptr);
        ASSERT_TRUE(model) << model.error().message;
        auto frame = bv::frame_map(model->map, {}, 1 << 16);
        ASSERT_TRUE(frame);
        EXPECT_EQ(p.width, frame->width);
        EXPECT_EQ(p.height, frame->height);
        EXPECT_NEAR(p.width, 64 * 48, 64 * 48 / 8) << "a full grid, some 3000 pixels wide";
        bool opaque = true;
        for (std::size_t i = 3; i < p.pixels.size(); i += 4) opaque = opaque && p.pixels[i] == 255;
        EXPECT_TRUE(opaque) << "the view's own background";
        // Texels as they are: the game palette's colours, many of them.
        if (line == empty_line)
            EXPECT_EQ(distinct_colours(p), 1u) << "nothing but the background";
        else
            EXPECT_GT(distinct_colours(p), 100u);
    }
}

TEST_F(PictureExport, ViewPicturesTakeTheirSizeAndTransparencyAsAsked) {
    const auto r = export_headless({"--format", "png", "--view", "viewer", "--size", "320x200",
                                    "--background", "none", "lba1", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("-view.png (320x200 pixels)"));
    const auto p = picture(1, "-view.png");
    ASSERT_EQ(p.width, 320);
    ASSERT_EQ(p.height, 200);
    EXPECT_EQ(p.at(0, 0)[3], 0) << "nothing drawn in the top corner";
    EXPECT_EQ(p.at(160, 150)[3], 255) << "the scene in the middle";
    EXPECT_GT(distinct_colours(p), 500u);
    // The default size.
    ASSERT_EQ(export_headless({"--format", "png", "--view", "viewer", "lba1", "2"}).status, 0);
    const auto big = picture(2, "-view.png");
    EXPECT_EQ(big.width, 1024);
    EXPECT_EQ(big.height, 1024);
}

TEST_F(PictureExport, SizeAndScaleThatDoNotFitFailTheSceneNamingTheSizeNeeded) {
    const auto r =
        export_headless({"--format", "png", "--size", "300x200", "--scale", "48", "lba1", "1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("lba1 line 1 '" + name_of(1) +
                                 "': at 48 pixels per column the "
                                 "scene needs "));
    EXPECT_THAT(r.err, HasSubstr("more than 300x200"));
    EXPECT_TRUE(files_in(out).empty());
    // Fitted into the size instead, it is written.
    const auto fitted = export_headless({"--format", "png", "--size", "300x200", "lba1", "1"});
    ASSERT_EQ(fitted.status, 0) << fitted.err;
    EXPECT_EQ(picture(1, "-map.png").width, 300);
}

TEST_F(PictureExport, PictureOptionsThatDoNotApplyAreUsageErrors) {
    const std::vector<std::vector<std::string>> cases = {
        {"--size", "100x100", "lba1", "1"}, // not a picture
        {"--format", "glb", "--view", "map", "lba1", "1"},
        {"--format", "png", "--view", "side", "lba1", "1"},
        {"--format", "png", "--size", "100", "lba1", "1"},
        {"--format", "png", "--size", "0x10", "lba1", "1"},
        {"--format", "png", "--scale", "0", "lba1", "1"},
        {"--format", "png", "--scale", "5000", "lba1", "1"},
        {"--format", "png", "--background", "white", "lba1", "1"},
        {"--format", "png", "--view", "viewer", "--scale", "20", "lba1", "1"},
        {"--sheet", "s.png", "--format", "png", "lba1"},
        {"--sheet", "s.png", "--scale", "20", "lba1"},
        {"--sheet", "", "lba1"},
    };
    for (const auto& args : cases) {
        std::string joined;
        for (const auto& a : args) joined += "[" + a + "]";
        SCOPED_TRACE(joined);
        const auto r = export_headless(args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_THAT(r.err, HasSubstr("Try 'brickvane-export --help'."));
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one line";
    }
    EXPECT_FALSE(fs::exists(out));
}

TEST_F(PictureExport, WithoutTheOffscreenDriverPicturesSaySoOnceAndOtherFormatsWork) {
    // glvnd finds no EGL driver: as on a machine without Mesa's.
    const std::string no_driver = "__EGL_VENDOR_LIBRARY_FILENAMES=" + (dir / "none.json").string();
    const auto r = export_headless({"--format", "png", "-j", "2", "lba1", "1", "2"}, no_driver);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("cannot draw pictures: "));
    EXPECT_THAT(r.err, HasSubstr("install Debian's libegl-mesa0"));
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_TRUE(files_in(out).empty());
    const auto glb = export_headless({"--format", "glb", "lba1", "1"}, no_driver);
    EXPECT_EQ(glb.status, 0) << glb.err;
    EXPECT_TRUE(fs::exists(out / (bv::export_base_name(name_of(1)) + ".glb")));
}

TEST_F(PictureExport, SheetIsTheSameBytesOnEveryRunAndMarksTheSceneThatFails) {
    const fs::path copy = dir / "demo";
    fs::copy(root, copy, fs::copy_options::recursive);
    const int broken_line = 3;
    break_entry(bv::archive_path(bv::game_id::lba1, bv::archive_role::grids, copy),
                bv::list_line_scene(bv::game_id::lba1, broken_line));
    root = copy;
    std::string sheets[2];
    for (int i = 0; i < 2; ++i) {
        const fs::path sheet = dir / ("sheet" + std::to_string(i) + ".png");
        const auto r = export_headless({"--sheet", sheet.string(), "--size", "96x64", "-j",
                                        i == 0 ? "1" : "4", "lba1", "1-6", "22"});
        EXPECT_EQ(r.status, 1) << "a scene failed";
        EXPECT_THAT(r.err, HasSubstr("lba1 line 3 '" + name_of(broken_line) + "': "));
        EXPECT_THAT(r.err, HasSubstr("contact sheet of 7 scenes written to"));
        sheets[i] = read_file(sheet);
    }
    ASSERT_FALSE(sheets[0].empty());
    EXPECT_TRUE(sheets[0] == sheets[1]) << "the same bytes with 1 and 4 workers";
    const auto p = bv::test::decode_png(sheets[0]);
    EXPECT_GT(p.width, 3 * 96);
    EXPECT_GT(p.height, 3 * 64);
    // The failed scene's cell is marked in red; the others hold their pictures.
    std::size_t red = 0;
    for (std::size_t i = 0; i < p.pixels.size(); i += 4)
        red += p.pixels[i] > 180 && p.pixels[i + 1] < 80 && p.pixels[i + 2] < 80;
    EXPECT_GT(red, 100u);
    EXPECT_GT(distinct_colours(p), 1000u) << "scaled thumbnails and text";
    EXPECT_TRUE(!fs::exists(out) || files_in(out).empty()) << "a sheet writes only its own file";
}

} // namespace
