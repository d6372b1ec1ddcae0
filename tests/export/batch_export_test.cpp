// The batch exporter run as a program on the generated demo data set.
#include "export/export_scene.hpp"
#include "map/scene_names.hpp"
#include "map/map_data.hpp"
#include "scene/scene_model.hpp"

#include "scratch_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;
using bv::test::files_in;
using bv::test::read_file;
using testing::HasSubstr;

// The build's demo data set; BRICKVANE_DEMO_DIR in the environment points elsewhere.
fs::path demo_root() {
    const char* d = std::getenv("BRICKVANE_DEMO_DIR");
    return fs::path(d && *d ? d : BRICKVANE_DEMO_DIR);
}

std::string shell_quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

struct run_result {
    int status = -1;
    std::string out, err;
};

run_result run(const std::string& command_line, const fs::path& scratch) {
    const fs::path out = scratch / "stdout.txt", err = scratch / "stderr.txt";
    const std::string cmd = command_line + " >" + shell_quote(out.string()) + " 2>" +
                            shell_quote(err.string()) + " </dev/null";
    const int raw = std::system(cmd.c_str());
    run_result r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = read_file(out);
    r.err = read_file(err);
    fs::remove(out);
    fs::remove(err);
    return r;
}

run_result run_export(const std::vector<std::string>& args, const fs::path& scratch) {
    std::string cmd = shell_quote(BRICKVANE_EXPORT_EXE);
    for (const auto& a : args) cmd += " " + shell_quote(a);
    return run(cmd, scratch);
}

class BatchExport : public bv::test::ScratchTest {
  protected:
    void SetUp() override {
        ScratchTest::SetUp();
        root = demo_root();
        if (root.empty() || !fs::exists(bv::names_path(bv::game_id::lba1, root)))
            GTEST_SKIP() << "no demo data set in " << root;
        work = dir / "work";
        fs::create_directories(work);
    }
    std::string name_of(bv::game_id game, int line) const {
        return bv::read_names(bv::names_path(game, root), bv::list_line_count(game))
            .lines[std::size_t(line - 1)];
    }
    // The line of `game` whose scene has the most triangles, and that count.
    std::pair<int, std::size_t> largest_line(bv::game_id game) const {
        std::pair<int, std::size_t> best{0, 0};
        auto data = bv::game_data::open(game, root);
        if (!data) return best;
        for (int line = 1; line <= bv::list_line_count(game); ++line) {
            auto m = bv::build_scene(**data, bv::list_line_scene(game, line), nullptr);
            if (m && m->triangles.size() > best.second) best = {line, m->triangles.size()};
        }
        return best;
    }
    fs::path root, work;
};

struct tool_counts {
    long vertices = -1, faces = -1;
    std::string texture;
};

// The number after "<label>" at the start of a line of `text`, or -1.
long number_after(const std::string& text, const std::string& label) {
    const auto at = text.find("\n" + label);
    if (at == text.npos) return -1;
    const char* p = text.c_str() + at + 1 + label.size();
    char* end = nullptr;
    const long v = std::strtol(p, &end, 10);
    return end == p ? -1 : v;
}

tool_counts assimp_info(const fs::path& obj, const fs::path& scratch) {
    const auto r = run("assimp info " + shell_quote(obj.string()) + " -r", scratch);
    tool_counts c;
    c.vertices = number_after(r.out, "Vertices:");
    c.faces = number_after(r.out, "Faces:");
    // "Texture Refs:" is followed by one quoted file name per line
    const auto refs = r.out.find("Texture Refs:");
    const auto open = refs == r.out.npos ? refs : r.out.find('\'', refs);
    const auto close = open == r.out.npos ? open : r.out.find('\'', open + 1);
    if (close != r.out.npos) c.texture = r.out.substr(open + 1, close - open - 1);
    return c;
}

class BatchExportGame : public BatchExport, public testing::WithParamInterface<int> {};

TEST_P(BatchExportGame, LargestSceneOpensInAssimpAndMatchesTheViewersExport) {
    if (std::system("command -v assimp >/dev/null && command -v identify >/dev/null") != 0)
        GTEST_SKIP() << "assimp or identify is not installed";
    const bv::game_id game = bv::game_from_index(GetParam());
    const auto [line, triangles] = largest_line(game);
    ASSERT_GT(line, 0) << "no demo scene of this game has triangles";
    const std::string name = name_of(game, line);
    const std::string base = bv::export_base_name(name);
    const fs::path out = work / "batch";

    const auto r = run_export({"--root", root.string(), "--out", out.string(),
                               std::string(bv::game_name(game)), std::to_string(line)},
                              dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr(std::string(std::string(bv::game_name(game))) + " line " +
                                 std::to_string(line) + " '" + name + "' -> " + base + ".obj (" +
                                 std::to_string(triangles) + " triangles)"));
    EXPECT_EQ(r.out, "");

    const auto info = assimp_info(out / (base + ".obj"), dir);
    EXPECT_EQ(info.vertices, long(3 * triangles));
    EXPECT_EQ(info.faces, long(triangles));
    EXPECT_EQ(info.texture, base + ".tga");
    EXPECT_TRUE(fs::exists(out / info.texture)) << "the material's texture is not beside the OBJ";
    const auto id = run("identify " + shell_quote((out / (base + ".tga")).string()), dir);
    EXPECT_THAT(id.out, HasSubstr("TGA 2048x2048 "));

    // the viewer's export: the same scene built in this process, exported by export_scene
    auto model = bv::build_scene(bv::list_line_scene(game, line), game, root, nullptr);
    ASSERT_TRUE(model);
    fs::create_directories(work / "gui");
    auto gui = bv::export_scene(work / "gui", name, model->triangles, model->atlas);
    ASSERT_TRUE(gui) << gui.error().message;
    for (const char* ext : {".obj", ".mtl", ".tga"}) {
        SCOPED_TRACE(ext);
        EXPECT_TRUE(read_file(out / (base + ext)) == read_file(work / "gui" / (base + ext)));
    }
}

INSTANTIATE_TEST_SUITE_P(Games, BatchExportGame, testing::Values(0, 1),
                         [](const auto& i) { return i.param == 0 ? "Lba1" : "Lba2"; });

TEST_F(BatchExport, WorkerCountDoesNotChangeTheFiles) {
    const std::vector<std::string> lines = {"1", "2", "3", "5", "8", "13"};
    std::vector<std::string> one = {"--root", root.string(), "--out", (work / "j1").string(),
                                    "-j",     "1",           "lba2"};
    std::vector<std::string> four = {"--root", root.string(), "--out", (work / "j4").string(),
                                     "-j4",    "lba2"};
    one.insert(one.end(), lines.begin(), lines.end());
    four.insert(four.end(), lines.begin(), lines.end());
    const auto a = run_export(one, dir);
    const auto b = run_export(four, dir);
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    const auto names = files_in(work / "j1");
    EXPECT_EQ(names.size(), 3 * lines.size());
    EXPECT_EQ(files_in(work / "j4"), names);
    for (const auto& n : names) {
        SCOPED_TRACE(n);
        EXPECT_TRUE(read_file(work / "j1" / n) == read_file(work / "j4" / n));
    }
}

TEST_F(BatchExport, UsageErrorsExitTwo) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"lba1"},
        {"lba3", "1"},
        {"LBA1", "1"},
        {"lba1", "0"},
        {"lba1", "135"},
        {"lba2", "149"},
        {"lba1", "x"},
        {"lba1", "1.5"},
        {"lba1", "-3"},
        {"lba1", "+3"},
        {"-j", "0", "lba1", "1"},
        {"-j", "many", "lba1", "1"},
        {"lba1", "1", "-j"},
        {"--bogus", "lba1", "1"},
        {"--out", "", "lba1", "1"},
    };
    for (const auto& args : cases) {
        std::string joined;
        for (const auto& a : args) joined += "[" + a + "]";
        SCOPED_TRACE(joined);
        auto with_dirs = args;
        with_dirs.insert(with_dirs.begin(), {"--root", root.string(), "--out", work.string()});
        const auto r = run_export(with_dirs, dir);
        EXPECT_EQ(r.status, 2);
        EXPECT_THAT(r.err, HasSubstr("usage: brickvane-export"));
        EXPECT_TRUE(files_in(work).empty());
    }
    const auto help = run_export({"--help"}, dir);
    EXPECT_EQ(help.status, 0);
    EXPECT_THAT(help.out, HasSubstr("usage: brickvane-export"));
}

// Points entry `index` of the archive's offset table past the end of the file.
void break_entry(const fs::path& archive, int index) {
    std::fstream f(archive, std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(f) << archive;
    const auto size = static_cast<std::uint32_t>(fs::file_size(archive));
    const std::uint32_t bad = size + 1000;
    const char bytes[4] = {char(bad & 0xff), char(bad >> 8 & 0xff), char(bad >> 16 & 0xff),
                           char(bad >> 24 & 0xff)};
    f.seekp(4 * index);
    f.write(bytes, 4);
    ASSERT_TRUE(f);
}

TEST_F(BatchExport, BrokenSceneFailsAloneAndWritesNothing) {
    const fs::path copy = work / "demo";
    fs::copy(root, copy, fs::copy_options::recursive);
    const int broken_line = 3; // LBA1 line 3 is scene 2
    break_entry(bv::archive_path(bv::game_id::lba1, bv::archive_role::grids, copy),
                bv::list_line_scene(bv::game_id::lba1, broken_line));

    const fs::path out = work / "out";
    const auto r = run_export({"--root", copy.string(), "--out", out.string(), "-j", "3", "lba1",
                               "2", std::to_string(broken_line), "4"},
                              dir);
    EXPECT_EQ(r.status, 1);
    const std::string broken_name = name_of(bv::game_id::lba1, broken_line);
    EXPECT_THAT(r.err, HasSubstr("lba1 line 3 '" + broken_name + "': "));
    EXPECT_THAT(r.err,
                HasSubstr(bv::archive_path(bv::game_id::lba1, bv::archive_role::grids, {}).filename().string()));
    EXPECT_THAT(r.err, HasSubstr("2 of 3 scenes exported"));
    const auto files = files_in(out);
    EXPECT_EQ(files.size(), 6u);
    const std::string broken_base = bv::export_base_name(broken_name);
    for (const auto& f : files) EXPECT_FALSE(f.starts_with(broken_base + ".")) << f;
    EXPECT_TRUE(fs::exists(out / (bv::export_base_name(name_of(bv::game_id::lba1, 2)) + ".obj")));
    EXPECT_TRUE(fs::exists(out / (bv::export_base_name(name_of(bv::game_id::lba1, 4)) + ".tga")));
}

// The game is opened once for the run; when that fails, every scene reports the one clear
// message of the missing file, as each scene's own load did.
TEST_F(BatchExport, MissingArchiveFailsEveryLineWithItsPath) {
    const fs::path copy = work / "demo";
    fs::copy(root, copy, fs::copy_options::recursive);
    const fs::path gone = bv::archive_path(bv::game_id::lba1, bv::archive_role::bricks, copy);
    fs::remove(gone);
    const fs::path out = work / "out";
    const auto r = run_export(
        {"--root", copy.string(), "--out", out.string(), "-j", "2", "lba1", "1", "5"}, dir);
    EXPECT_EQ(r.status, 1);
    for (int line : {1, 5})
        EXPECT_THAT(r.err, HasSubstr("lba1 line " + std::to_string(line) + " '" +
                                     name_of(bv::game_id::lba1, line) + "': " + gone.string() +
                                     ": cannot open: No such file or directory"));
    EXPECT_THAT(r.err, HasSubstr("0 of 2 scenes exported"));
    EXPECT_TRUE(files_in(out).empty());
}

TEST_F(BatchExport, UnwritableOutputIsReported) {
    // a file where the directory should be: nothing can be created there, root or not
    bv::test::write_file(work / "plain file", "x");
    auto r = run_export(
        {"--root", root.string(), "--out", (work / "plain file").string(), "lba1", "1"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr((work / "plain file").string()));

    if (bv::test::permissions_apply()) {
        const fs::path ro = work / "read-only";
        fs::create_directory(ro);
        fs::permissions(ro, fs::perms::owner_read | fs::perms::owner_exec);
        r = run_export({"--root", root.string(), "--out", ro.string(), "lba1", "1"}, dir);
        EXPECT_EQ(r.status, 1);
        EXPECT_THAT(r.err, HasSubstr("Permission denied"));
        EXPECT_TRUE(files_in(ro).empty());
    }
}

TEST_F(BatchExport, FullDiskIsReported) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    const fs::path out = work / "out";
    fs::create_directories(out);
    const std::string base = bv::export_base_name(name_of(bv::game_id::lba1, 2));
    fs::create_symlink("/dev/full", out / (base + ".tga"));
    const auto r =
        run_export({"--root", root.string(), "--out", out.string(), "lba1", "2", "4"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr((out / (base + ".tga")).string()));
    EXPECT_THAT(r.err, HasSubstr("No space left on device"));
    EXPECT_FALSE(fs::exists(out / (base + ".obj"))) << "a failed export leaves no half set";
    EXPECT_TRUE(fs::exists(out / (bv::export_base_name(name_of(bv::game_id::lba1, 4)) + ".obj")));
}

TEST_F(BatchExport, SlashInTheNameStaysOneFileName) {
    const auto names = bv::read_names(bv::names_path(bv::game_id::lba1, root), bv::list_line_count(bv::game_id::lba1));
    const auto it = std::find_if(names.lines.begin(), names.lines.end(),
                                 [](const std::string& n) { return n.find('/') != n.npos; });
    if (it == names.lines.end()) GTEST_SKIP() << "no LBA1 demo name holds a '/'";
    const int line = int(it - names.lines.begin()) + 1;
    std::string base = *it;
    std::replace(base.begin(), base.end(), '/', '_');

    const fs::path out = work / "out";
    const auto r = run_export(
        {"--root", root.string(), "--out", out.string(), "lba1", std::to_string(line)}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(files_in(out), testing::ElementsAre(base + ".mtl", base + ".obj", base + ".tga"));
    EXPECT_THAT(read_file(out / (base + ".obj")), HasSubstr("\nmtllib " + base + ".mtl\n"));
    EXPECT_TRUE(read_file(out / (base + ".mtl")).ends_with("\nmap_Kd " + base + ".tga"));
}

TEST_F(BatchExport, MissingNamesFileGivesPlaceholderNames) {
    const fs::path copy = work / "demo";
    fs::copy(root, copy, fs::copy_options::recursive);
    fs::remove(bv::names_path(bv::game_id::lba2, copy));
    const fs::path out = work / "out";
    const auto r = run_export({"--root", copy.string(), "--out", out.string(), "lba2", "7"}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("warning: '" + bv::names_path(bv::game_id::lba2, copy).string() + "'"));
    EXPECT_TRUE(fs::exists(out / "Scene 7.obj"));
}

} // namespace
