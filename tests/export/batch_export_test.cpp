// The batch exporter run as a program on the generated demo data set.
#include "export/export_scene.hpp"
#include "map/map_data.hpp"
#include "map/scene_names.hpp"
#include "scene/scene_model.hpp"
#include "tests/build_scene.hpp"

#include "exporter_runs.hpp"
#include "scratch_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using bv::test::break_entry;
using bv::test::demo_root;
using bv::test::files_in;
using bv::test::read_file;
using bv::test::run;
using bv::test::run_export;
using bv::test::run_result;
using bv::test::shell_quote;
using testing::EndsWith;
using testing::HasSubstr;
using testing::StartsWith;

// The exporter run directly (no shell), with a file size limit: a write that would take a
// file past `file_limit` bytes fails as on a full disk.
run_result run_export_limited(const std::vector<std::string>& args, const fs::path& scratch,
                              rlim_t file_limit) {
    // Both captures are plain files in `scratch`, so the size limit set in the child also covers
    // what the exporter prints, not just the files it exports.
    const fs::path out = scratch / "stdout.txt", err = scratch / "stderr.txt";
    std::vector<std::string> argv_text = {BRICKVANE_EXPORT_EXE};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    // These pointers reach into the strings of `argv_text`, so that vector must not grow or change
    // from here on. Both are built before the fork, which leaves the child with little more than
    // system calls to make.
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    // If the fork fails, `child` is -1: the child branch and the wait are both passed over, and
    // `r.status` keeps its initial value.
    const pid_t child = ::fork();
    if (child == 0) {
        const int in = ::open("/dev/null", O_RDONLY);
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // 126 stands for a failed set-up and 127 for an exporter that could not be started.
        // Neither can be mistaken for the 0, 1 or 2 that the tests expect from the exporter
        // itself.
        if (in < 0 || o < 0 || e < 0) ::_exit(126);
        ::dup2(in, 0);
        ::dup2(o, 1);
        ::dup2(e, 2);
        // The current limits are read first so that the hard limit is passed back unchanged; only
        // the soft one is lowered.
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        // The limit survives execv. A process that leaves SIGXFSZ at its default action is killed
        // on crossing it, and the status would then be 128 plus the signal number; a caller that
        // expects 1 therefore also checks that the exporter lives on and reports the error.
        limit.rlim_cur = file_limit;
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    run_result r;
    int raw = 0;
    // A normal exit gives its own code. Death by a signal gives 128 plus the signal number, as a
    // shell reports it: signal 9 becomes 137.
    if (child > 0 && ::waitpid(child, &raw, 0) == child)
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    r.out = read_file(out);
    r.err = read_file(err);
    // The captures are removed only after both have been read.
    fs::remove(out);
    fs::remove(err);
    return r;
}

class BatchExport : public bv::test::ScratchTest {
protected:
    void SetUp() override {
        ScratchTest::SetUp();
        root = demo_root();
        // The LBA1 names file serves as the sign that the data set exists. A skip here returns
        // from SetUp at once and the test body does not run, so tests may rely on `root` and
        // `work`.
        if (root.empty() || !fs::exists(bv::names_path(bv::game_id::lba1, root)))
            GTEST_SKIP() << "no demo data set in " << root;
        // Runs get `dir` as their scratch directory, while exports go below `work`. Captured
        // output therefore never turns up in a listing of exported files.
        work = dir / "work";
        fs::create_directories(work);
    }
    // `line` counts from 1 and must lie within the game's list, as it is not checked here. Names
    // come from `root`, so the result fits a copied data set only as long as the copy's names file
    // is unchanged.
    std::string name_of(bv::game_id game, int line) const {
        return bv::read_names(bv::names_path(game, root), bv::list_line_count(game))
            .lines[std::size_t(line - 1)];
    }
    // The line of `game` whose scene has the most triangles, and that count.
    std::pair<int, std::size_t> largest_line(bv::game_id game) const {
        // Lines count from 1, so a first member of 0 means that no scene was found; the caller
        // must test for it.
        std::pair<int, std::size_t> best{0, 0};
        auto data = bv::game_data::open(game, root);
        if (!data) return best;
        for (int line = 1; line <= bv::list_line_count(game); ++line) {
            auto m = bv::build_scene(**data, bv::list_line_scene(game, line), nullptr);
            // A scene that cannot be built is passed over. The strict comparison keeps the first
            // of several equally large scenes and never picks one without triangles.
            if (m && m->triangles.size() > best.second) best = {line, m->triangles.size()};
        }
        return best;
    }
    fs::path root, work;
};

// What assimp reports about a model. The -1 and the empty name remain when a label is missing from
// its output, so a failed run cannot match the expected values.
struct tool_counts {
    long vertices = -1, faces = -1;
    std::string texture;
};

// The number after "<label>" at the start of a line of `text`, or -1.
long number_after(const std::string& text, const std::string& label) {
    // The line feed in front ties the label to the start of a line, so the same word further along
    // a line is not taken. It also means that a label on the very first line is not found.
    const auto at = text.find("\n" + label);
    if (at == text.npos) return -1;
    // Skips the line feed and the label; strtol then skips the blanks. In "\nFaces:  12" the match
    // is at 0, `p` starts at 0 + 1 + 6 = 7, and the result is 12.
    const char* p = text.c_str() + at + 1 + label.size();
    char* end = nullptr;
    const long v = std::strtol(p, &end, 10);
    // strtol leaves `end` at `p` when it finds no digits, which tells a missing number from a real
    // 0.
    return end == p ? -1 : v;
}

tool_counts assimp_info(const fs::path& obj, const fs::path& scratch) {
    // -r asks for a raw import without post-processing, so the counts are those of the file and
    // not of a mesh whose equal vertices were joined.
    const auto r = run("assimp info " + shell_quote(obj.string()) + " -r", scratch);
    tool_counts c;
    c.vertices = number_after(r.out, "Vertices:");
    c.faces = number_after(r.out, "Faces:");
    // "Texture Refs:" is followed by one quoted file name per line
    const auto refs = r.out.find("Texture Refs:");
    const auto open = refs == r.out.npos ? refs : r.out.find('\'', refs);
    // A failed search is passed along as npos. The test is needed here because npos + 1 wraps to 0
    // and would restart the search at the beginning of the text.
    const auto close = open == r.out.npos ? open : r.out.find('\'', open + 1);
    if (close != r.out.npos) c.texture = r.out.substr(open + 1, close - open - 1);
    return c;
}

// The parameter is the game's index, turned into a game_id by game_from_index.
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
    // The progress line goes to standard error and its triangle count must equal that of the scene
    // built in this process. Standard output has to stay empty.
    EXPECT_THAT(r.err, HasSubstr(std::string(std::string(bv::game_name(game))) + " line " +
                                 std::to_string(line) + " '" + name + "' -> " + base + ".obj (" +
                                 std::to_string(triangles) + " triangles)"));
    EXPECT_EQ(r.out, "");

    const auto info = assimp_info(out / (base + ".obj"), dir);
    // Corners are not shared between triangles: 10 triangles must give 30 vertices and 10 faces.
    EXPECT_EQ(info.vertices, long(3 * triangles));
    EXPECT_EQ(info.faces, long(triangles));
    EXPECT_EQ(info.texture, base + ".tga");
    EXPECT_TRUE(fs::exists(out / info.texture)) << "the material's texture is not beside the OBJ";
    const auto id = run("identify " + shell_quote((out / (base + ".tga")).string()), dir);
    // The blank after the size ends the number, so a height such as 20480 would not match.
    EXPECT_THAT(id.out, HasSubstr("TGA 2048x2048 "));

    // the viewer's export: the same scene built in this process, exported by export_scene
    auto model = bv::build_scene(bv::list_line_scene(game, line), game, root, nullptr);
    ASSERT_TRUE(model);
    fs::create_directories(work / "gui");
    auto gui = bv::export_scene(work / "gui", name, model->triangles, model->atlas);
    ASSERT_TRUE(gui) << gui.error().message;
    for (const char* ext : {".obj", ".mtl", ".tga"}) {
        SCOPED_TRACE(ext);
        // Compared with == inside EXPECT_TRUE, so that a mismatch does not print both files, of
        // which the TGA alone is over 16 MiB.
        EXPECT_TRUE(read_file(out / (base + ext)) == read_file(work / "gui" / (base + ext)));
    }
}

INSTANTIATE_TEST_SUITE_P(Games, BatchExportGame, testing::Values(0, 1),
                         [](const auto& i) { return i.param == 0 ? "Lba1" : "Lba2"; });

TEST_F(BatchExport, WorkerCountDoesNotChangeTheFiles) {
    const std::vector<std::string> lines = {"1", "2", "3", "5", "8", "13"};
    // One run spells the option as "-j" "1" and the other as "-j4", so both forms are parsed here.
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
    // Six lines with an OBJ, an MTL and a TGA each make 18 files, provided that no two of these
    // lines share a name.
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
        EXPECT_THAT(r.err, EndsWith(". Try 'brickvane-export --help'.\n"));
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(files_in(work).empty());
    }
    const auto help = run_export({"--help"}, dir);
    EXPECT_EQ(help.status, 0);
    EXPECT_THAT(help.out, StartsWith("Usage: brickvane-export"));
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
    EXPECT_THAT(
        r.err,
        HasSubstr(
            bv::archive_path(bv::game_id::lba1, bv::archive_role::grids, {}).filename().string()));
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
TEST_F(BatchExport, MissingArchiveIsOneErrorForTheGame) {
    const fs::path copy = work / "demo";
    fs::copy(root, copy, fs::copy_options::recursive);
    const fs::path gone = bv::archive_path(bv::game_id::lba1, bv::archive_role::bricks, copy);
    fs::remove(gone);
    const fs::path out = work / "out";
    const auto r = run_export(
        {"--root", copy.string(), "--out", out.string(), "-j", "2", "lba1", "1", "5", "9-20"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "brickvane-export: lba1: " + gone.string() +
                         ": cannot open: No such file or directory\n"
                         "brickvane-export: 0 of 14 scenes exported, 14 failed\n");
    EXPECT_FALSE(fs::exists(out));
}

TEST_F(BatchExport, BricksLeftOutOfTheAtlasAreANote) {
    // Demo LBA1 line 14 holds more distinct bricks than the atlas; line 2 does not.
    const fs::path out = work / "out";
    const auto r = run_export({"--root", root.string(), "--out", out.string(), "--format", "glb",
                               "-j", "1", "lba1", "2", "14"},
                              dir);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string note = "brickvane-export: note: lba1 line 14 '" +
                             name_of(bv::game_id::lba1, 14) +
                             "': 274 bricks left out of the atlas: a scene holds at most 2226\n";
    EXPECT_THAT(r.err, HasSubstr(note));
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 4) << r.err; // 2 scenes, note, sum
    EXPECT_EQ(files_in(out).size(), 2u);
}

TEST_F(BatchExport, UnwritableOutputIsReported) {
    // a file where the directory should be: nothing can be created there, root or not
    bv::test::write_file(work / "plain file", "x");
    auto r = run_export(
        {"--root", root.string(), "--out", (work / "plain file").string(), "lba1", "1"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr((work / "plain file").string()));

    // A user such as root is not held back by permission bits, so this half runs only where they
    // take effect.
    if (bv::test::permissions_apply()) {
        const fs::path ro = work / "read-only";
        fs::create_directory(ro);
        // Write permission is left out so that no file can be created; read and execute stay so
        // that the directory can still be listed below.
        fs::permissions(ro, fs::perms::owner_read | fs::perms::owner_exec);
        r = run_export({"--root", root.string(), "--out", ro.string(), "lba1", "1"}, dir);
        EXPECT_EQ(r.status, 1);
        EXPECT_THAT(r.err, HasSubstr("Permission denied"));
        EXPECT_TRUE(files_in(ro).empty());
    }
}

TEST_F(BatchExport, FailedReexportKeepsThePreviousFiles) {
    // A scene whose OBJ and MTL fit under the limit, so that the last file, the 16 MiB + 18
    // bytes TGA, is the one that fails, after the other two are complete.
    constexpr rlim_t limit = rlim_t{16} << 20;
    int line = 0;
    for (int l = 1; l <= bv::list_line_count(bv::game_id::lba1) && line == 0; ++l) {
        auto m = bv::build_scene(bv::list_line_scene(bv::game_id::lba1, l), bv::game_id::lba1, root,
                                 nullptr);
        if (m && m->triangles.size() < 40000) line = l;
    }
    ASSERT_GT(line, 0) << "no small LBA1 demo scene";
    const std::string base = bv::export_base_name(name_of(bv::game_id::lba1, line));
    const fs::path out = work / "out";
    const std::vector<std::string> args = {"--root",     root.string(), "--out",
                                           out.string(), "lba1",        std::to_string(line)};
    ASSERT_EQ(run_export(args, dir).status, 0);
    std::map<std::string, std::pair<std::string, ino_t>> before;
    for (const auto& f : files_in(out)) {
        struct stat st {};
        ASSERT_EQ(::stat((out / f).c_str(), &st), 0);
        before[f] = {read_file(out / f), st.st_ino};
    }
    ASSERT_EQ(before.size(), 3u);
    ASSERT_LT(before[base + ".obj"].first.size(), limit);

    const auto r = run_export_limited(args, dir, limit);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_THAT(r.err, HasSubstr("cannot write '" + (out / (base + ".tga")).string() + "'"));
    EXPECT_THAT(r.err, HasSubstr("File too large"));
    EXPECT_EQ(files_in(out).size(), 3u) << "no temporary is left";
    for (const auto& [f, old] : before) {
        SCOPED_TRACE(f);
        struct stat st {};
        ASSERT_EQ(::stat((out / f).c_str(), &st), 0);
        EXPECT_EQ(st.st_ino, old.second) << "the file was replaced";
        EXPECT_TRUE(read_file(out / f) == old.first) << "the file changed";
    }
}

TEST_F(BatchExport, PlantedLinkIsReplacedAndItsTargetKept) {
    const std::string base = bv::export_base_name(name_of(bv::game_id::lba1, 1));
    const fs::path out = work / "out", reference = work / "reference";
    const auto args = [&](const fs::path& to) {
        return std::vector<std::string>{"--root", root.string(), "--out", to.string(), "lba1", "1"};
    };
    ASSERT_EQ(run_export(args(reference), dir).status, 0);
    fs::create_directories(out);
    bv::test::write_file(work / "victim", "someone else's file");
    fs::create_symlink(work / "victim", out / (base + ".mtl"));
    fs::create_symlink("/dev/full", out / (base + ".tga"));
    const auto r = run_export(args(out), dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(work / "victim"), "someone else's file");
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
    EXPECT_EQ(files_in(out), files_in(reference));
    for (const auto& f : files_in(out)) {
        SCOPED_TRACE(f);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(out / f)));
        EXPECT_TRUE(read_file(out / f) == read_file(reference / f));
    }
}

// A copy of the demo data set whose LBA1 names.txt starts with `names` (CR LF lines).
fs::path demo_with_names(const fs::path& root, const fs::path& copy,
                         const std::vector<std::string>& names) {
    fs::copy(root, copy, fs::copy_options::recursive);
    const fs::path file = bv::names_path(bv::game_id::lba1, copy);
    std::string text;
    for (const auto& n : names) text += n + "\r\n";
    const std::string old = read_file(file);
    std::size_t at = 0;
    for (std::size_t i = 0; i < names.size() && at != old.npos; ++i) {
        at = old.find("\r\n", at);
        if (at != old.npos) at += 2;
    }
    if (at != old.npos) text += old.substr(at);
    bv::test::write_file(file, text);
    return copy;
}

TEST_F(BatchExport, ControlBytesInNamesAreEscapedOnStandardError) {
    // line 1: a terminal colour sequence and a line feed; line 2: a lone CSI byte and
    // Latin-1, which is not UTF-8; its OBJ name is taken by a directory, so it fails.
    const std::string red = "\x1b[31mRed\nfield", csi = "\x9b"
                                                        "2J Caf\xe9";
    const fs::path data = demo_with_names(root, work / "demo", {red, csi});
    const fs::path out = work / "out";
    fs::create_directories(out / (bv::export_base_name(csi) + ".obj"));
    const auto r =
        run_export({"--root", data.string(), "--out", out.string(), "lba1", "1", "2"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("lba1 line 1 '\\x1b[31mRed\\nfield' -> _[31mRed_field.obj ("));
    EXPECT_THAT(r.err, HasSubstr("lba1 line 2 '\\x9b2J Caf\\xe9': cannot create '"));
    EXPECT_THAT(r.err, HasSubstr("/\\x9b2J Caf\\xe9.obj': Is a directory"));
    for (const char raw : {'\x1b', '\x9b', '\xe9', '\r'})
        EXPECT_EQ(r.err.find(raw), r.err.npos)
            << "raw byte " << int(static_cast<unsigned char>(raw));
    // every line is one whole report: a name's line feed did not split one
    std::size_t start = 0;
    for (std::size_t end; (end = r.err.find('\n', start)) != r.err.npos; start = end + 1) {
        const std::string line = r.err.substr(start, end - start);
        EXPECT_TRUE(line.starts_with("lba1 line ") || line.starts_with("brickvane-export: "))
            << line;
    }
}

// Two lines of one name: the warning after the run names the line whose files remain.
struct duplicate_case {
    const char* name;
    std::vector<int> broken; // lines whose scene cannot be read
    const char* warning;
};

class DuplicateNames : public BatchExport, public testing::WithParamInterface<duplicate_case> {};

TEST_P(DuplicateNames, WarningNamesTheLineKept) {
    const fs::path data = demo_with_names(root, work / "demo", {"Twin", "Other", "Twin"});
    for (int line : GetParam().broken)
        break_entry(bv::archive_path(bv::game_id::lba1, bv::archive_role::grids, data),
                    bv::list_line_scene(bv::game_id::lba1, line));
    const fs::path out = work / "out";
    const auto r = run_export(
        {"--root", data.string(), "--out", out.string(), "-j", "2", "lba1", "1", "2", "3"}, dir);
    // A single unreadable scene is enough for status 1; sharing a name is only a warning and
    // leaves the status at 0.
    EXPECT_EQ(r.status, GetParam().broken.empty() ? 0 : 1) << r.err;
    // The closing line feed pins the end of the message, so nothing may follow the stated outcome.
    EXPECT_THAT(r.err, HasSubstr("brickvane-export: warning: lines 1, 3 all export as 'Twin'; " +
                                 std::string(GetParam().warning) + "\n"));
    EXPECT_LT(r.err.find("warning: lines 1, 3"), r.err.find("scenes exported to"));
}

// Covers each combination of the two lines succeeding or failing. Two workers are running, yet the
// line expected when both succeed is fixed at 3: the later line wins, whichever scene finishes
// first.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, DuplicateNames,
    testing::Values(duplicate_case{"BothWritten", {}, "the files of line 3 are the ones kept"},
                    duplicate_case{"LaterFailed", {3}, "the files of line 1 are the ones kept"},
                    duplicate_case{"EarlierFailed", {1}, "the files of line 3 are the ones kept"},
                    duplicate_case{"BothFailed", {1, 3}, "none of them was exported"}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(BatchExport, SlashInTheNameStaysOneFileName) {
    const auto names = bv::read_names(bv::names_path(bv::game_id::lba1, root),
                                      bv::list_line_count(bv::game_id::lba1));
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
    EXPECT_THAT(r.err,
                HasSubstr("warning: '" + bv::names_path(bv::game_id::lba2, copy).string() + "'"));
    EXPECT_TRUE(fs::exists(out / "Scene 7.obj"));
}

} // namespace
