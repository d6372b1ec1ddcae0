#include "export/export_scene.hpp"
#include "tests/export/obj_text.hpp"
#include "tests/export/tga_files.hpp"

#include "export/obj_writer.hpp"
#include "export/tga_writer.hpp"
#include "map/scene_names.hpp"
#include "mesh_fixtures.hpp"
#include "scratch_dir.hpp"
#include "write_limit.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <vector>

namespace {

namespace fs = std::filesystem;
using bv::test::files_in;
using bv::test::read_bytes;
using bv::test::read_file;
using testing::ElementsAre;
using testing::HasSubstr;

// Fills 2048 x 2048 texels of 4 bytes, 16777216 in all. A row is 8192 bytes, so i >> 13 is the row
// number, and mixing it in makes neighbouring rows differ: the first byte is 0 in row 0 and 1 in
// row 1. Swapped or shifted rows therefore show up in a byte comparison.
std::vector<std::uint8_t> test_atlas() {
    std::vector<std::uint8_t> a(std::size_t(2048) * 2048 * 4);
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<std::uint8_t>(i ^ (i >> 13));
    return a;
}

// The 16 MB buffer is built on the first call and then shared by the tests of this process, so it
// is handed out as const.
const std::vector<std::uint8_t>& atlas() {
    static const auto a = test_atlas();
    return a;
}

class ExportScene : public bv::test::ScratchTest {};

TEST(ExportBaseName, Rule) {
    struct row {
        const char* scene;
        const char* base;
    };
    // A slash becomes one underscore and an empty name becomes "unnamed"; dots, spaces and
    // backslashes stay. The three slashes of "../../etc/x" give ".._.._etc_x", which no longer has
    // a path component to climb with.
    const row rows[] = {
        {"Old harbour", "Old harbour"},
        {"a/b", "a_b"},
        {"", "unnamed"},
        {"/", "_"},
        {"../../etc/x", ".._.._etc_x"},
        {".", "."},   // files "..obj" etc.: still plain names inside the directory
        {"..", ".."}, // "...obj"
        {"Reed Island\\Miller's house", "Reed Island\\Miller's house"},
    };
    for (const auto& r : rows) EXPECT_EQ(bv::export_base_name(r.scene), r.base) << r.scene;
    // The length is given because a plain C string would end at the zero byte and the name would
    // arrive as "a".
    EXPECT_EQ(bv::export_base_name(std::string_view("a\0b", 3)), "a_b");
    // Control bytes are replaced one for one, not merged: \r\t gives two underscores, and so do
    // 0x7f and 0x1f at the end.
    EXPECT_EQ(bv::export_base_name("Lobby\nOld harbour\r\tx\x7f\x1f"), "Lobby_Old harbour__x__");
    EXPECT_EQ(bv::export_base_name("Caf\xc3\xa9 ~"), "Caf\xc3\xa9 ~"); // text bytes stay
}

TEST(ExportBaseName, LeavesOutAUtf8CharacterCutByTheLineLimit) {
    // Names as the names file gives them, 99 bytes (the limit) unless said otherwise: `head`
    // bytes of text, then a tail whose character may have lost its last bytes at the cut.
    struct row {
        const char* what;
        std::string head, tail;
        std::size_t kept; // bytes of the tail the file name keeps
    };
    const std::string ascii(96, 'a');
    const std::string utf8 = std::string(46, 'a') + std::string(25, 'b') + "\xc3\xa9";
    const row rows[] = {
        {"two-byte character cut after its first", ascii + "ab", "\xc3", 0},
        {"three-byte character cut after one", ascii + "ab", "\xe2", 0},
        {"three-byte character cut after two", ascii + "a", "\xe2\x82", 0},
        {"four-byte character cut after three", ascii, "\xf0\x9f\x98", 0},
        {"after other UTF-8 text", utf8 + std::string(24, 'c'), "\xe2\x82", 0},
        {"a whole character at the end", ascii + "a", "\xc3\xa9", 2},
        {"shorter than the limit: not cut", ascii, "\xc3", 1},
        {"Latin-1 text keeps its bytes", ascii.substr(1) + "\xe9t\xe9", "\xe9", 1},
        {"no character starts so: E0 80 is never UTF-8", ascii + "a", "\xe0\x80", 2},
        {"a lone continuation byte", ascii + "ab", "\x80", 1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string name = r.head + r.tail;
        ASSERT_LE(name.size(), bv::max_name_bytes);
        EXPECT_EQ(bv::export_base_name(name), r.head + r.tail.substr(0, r.kept));
    }
}

TEST_F(ExportScene, WritesThreeMatchingFiles) {
    const std::vector<bv::mesh_triangle> tris = {bv::test::worked_example_triangle(),
                                                 bv::test::slope_triangle()};
    auto r = bv::export_scene(dir, "Old harbour", tris, atlas());
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->base_name, "Old harbour");
    EXPECT_EQ(r->obj, dir / "Old harbour.obj");
    EXPECT_EQ(r->mtl, dir / "Old harbour.mtl");
    EXPECT_EQ(r->tga, dir / "Old harbour.tga");
    EXPECT_THAT(files_in(dir),
                ElementsAre("Old harbour.mtl", "Old harbour.obj", "Old harbour.tga"));

    const std::string obj = read_file(r->obj);
    // The OBJ refers to its material by bare file name, without the directory, and the MTL does
    // the same for the image, so the three files can be moved together.
    EXPECT_EQ(obj, bv::obj_text("Old harbour.mtl", tris));
    EXPECT_THAT(obj, HasSubstr("\nmtllib Old harbour.mtl\n"));
    EXPECT_EQ(read_file(r->mtl), bv::mtl_text("Old harbour.tga"));
    EXPECT_TRUE(read_file(r->mtl).ends_with("\nmap_Kd Old harbour.tga"));
    auto tga = bv::tga_file_bytes(2048, 2048, 32, atlas());
    ASSERT_TRUE(tga);
    EXPECT_TRUE(read_bytes(r->tga) == *tga);

    // a second export of the same scene gives the same bytes
    const auto first_tga = read_bytes(r->tga);
    // The first export's files are still there, so this call also has to replace existing files.
    ASSERT_TRUE(bv::export_scene(dir, "Old harbour", tris, atlas()));
    EXPECT_EQ(read_file(r->obj), obj);
    EXPECT_TRUE(read_bytes(r->tga) == first_tga);
}

TEST_F(ExportScene, NamesStayInsideTheDirectory) {
    const struct {
        const char* scene;
        const char* obj;
    } rows[] = {{"a/b", "a_b.obj"},
                {"", "unnamed.obj"},
                {"..", "...obj"},
                {"../up", ".._up.obj"},
                {"Lobby\nOld harbour\n", "Lobby_Old harbour_.obj"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.scene);
        // The output directory is one level below the scratch directory, so a name that climbed
        // out with ".." would leave a visible entry beside "out". It is removed after each row,
        // which keeps the count of three files per name.
        const fs::path sub = dir / "out";
        fs::create_directory(sub);
        auto r = bv::export_scene(sub, row.scene, {}, atlas());
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(r->obj, sub / row.obj);
        EXPECT_EQ(files_in(sub).size(), 3u);
        EXPECT_THAT(files_in(dir), ElementsAre("out"));
        const std::string obj = read_file(r->obj);
        // With no triangles the OBJ consists of these header lines only.
        EXPECT_EQ(obj, "o lba_map_mesh\nmtllib " + r->base_name +
                           ".mtl\ng default\nusemtl lba_map_texture\ns 1\n");
        EXPECT_THAT(read_file(r->mtl), testing::EndsWith("\nmap_Kd " + r->base_name + ".tga"));
        fs::remove_all(sub);
    }
}

TEST_F(ExportScene, UnwritableDirectoryNamesTheObjFile) {
    // Permission bits do not stop root; a directory path that is a plain file stops anyone.
    fs::path target;
    if (bv::test::permissions_apply()) {
        // Read and execute permission still lets the directory be listed below, but no file can be
        // created in it.
        target = dir / "read-only";
        fs::create_directory(target);
        fs::permissions(target, fs::perms::owner_read | fs::perms::owner_exec);
    } else {
        target = dir / "a file";
        bv::test::write_file(target, "x");
    }
    auto r = bv::export_scene(target, "Lobby", bv::test::grid_mesh(10), atlas());
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().message, HasSubstr((target / "Lobby.obj").string()));
    EXPECT_EQ(r.error().code, bv::errc::io);
    // In the plain-file variant there is no directory to list.
    if (fs::is_directory(target)) {
        EXPECT_TRUE(files_in(target).empty());
    }
}

// A re-export that fails at one of its files, by a write that meets a file size limit (as on
// a full disk) or by a directory in the way of a final name: the earlier export's files stay
// byte for byte, and no temporary is left.
struct failing_case {
    // Used as the suffix of the test's name, so it must be unique and hold only letters, digits
    // and underscores.
    const char* name;
    std::size_t triangles; // of the new export
    rlim_t size_limit;     // 0: none
    const char* blocked;   // a directory is put at this final name, or nullptr
    const char* failing_file;
    const char* reason;
};

class FailedReexport : public bv::test::ScratchTest,
                       public testing::WithParamInterface<failing_case> {};

TEST_P(FailedReexport, LeavesTheEarlierFilesAsTheyWere) {
    const auto& c = GetParam();
    // The earlier mesh has 3 triangles and the cases use 0 or 100, so an OBJ that was overwritten
    // would differ from the saved bytes.
    ASSERT_TRUE(bv::export_scene(dir, "Lobby", bv::test::grid_mesh(3, 7), atlas()));
    if (c.blocked) {
        // The exported file has to go first, since a directory cannot be created over it. The
        // directory is then left out of the saved contents because it has no bytes to read.
        fs::remove(dir / c.blocked);
        fs::create_directory(dir / c.blocked);
    }
    std::map<std::string, std::string> earlier;
    for (const auto& f : files_in(dir))
        if (!fs::is_directory(dir / f)) earlier[f] = read_file(dir / f);

    bv::result<bv::export_files> r = bv::error{};
    {
        // The limit object ends with this block, before the checks below read files and report. A
        // size_limit of 0 leaves it empty.
        std::optional<bv::test::file_size_limit> limit;
        if (c.size_limit) limit.emplace(c.size_limit);
        r = bv::export_scene(dir, "Lobby", bv::test::grid_mesh(c.triangles), atlas());
    }
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().message, HasSubstr((dir / c.failing_file).string()));
    EXPECT_THAT(r.error().message, HasSubstr(c.reason));
    std::vector<std::string> expected_files;
    for (const auto& [f, bytes] : earlier) {
        expected_files.push_back(f);
        EXPECT_TRUE(read_file(dir / f) == bytes) << f << " changed";
    }
    if (c.blocked) expected_files.push_back(c.blocked);
    // The blocked name was appended after the map's sorted names. The lists are compared whole, so
    // a leftover temporary file would fail the test too.
    std::sort(expected_files.begin(), expected_files.end());
    EXPECT_EQ(files_in(dir), expected_files);
}

// Each size limit lets the files before the failing one through. 80 bytes lies between the 69 of
// the empty OBJ and the 91 of the MTL; 1 << 20 is 1048576, enough for the text files but far below
// the 16777216 bytes of texels.
INSTANTIATE_TEST_SUITE_P(
    EachFile, FailedReexport,
    testing::Values(failing_case{"Obj", 100, 4096, nullptr, "Lobby.obj", "File too large"},
                    // an empty mesh's OBJ is 69 bytes, the MTL 91
                    failing_case{"Mtl", 0, 80, nullptr, "Lobby.mtl", "File too large"},
                    failing_case{"Tga", 100, 1 << 20, nullptr, "Lobby.tga", "File too large"},
                    failing_case{"DirectoryAtTga", 100, 0, "Lobby.tga", "Lobby.tga",
                                 "Is a directory"}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(ExportScene, LinksAtTheFinalNamesAreReplacedNotWrittenThrough) {
    const fs::path out = dir / "out";
    fs::create_directory(out);
    bv::test::write_file(dir / "victim", "not an export");
    // Three kinds of link: to an existing file, to a device whose writes fail as on a full disk,
    // and to a target that does not exist. Writing through them would change the victim, fail, or
    // fail to open.
    fs::create_symlink(dir / "victim", out / "Lobby.obj");
    fs::create_symlink("/dev/full", out / "Lobby.mtl");
    fs::create_symlink("../missing/Lobby.tga", out / "Lobby.tga");
    const auto tris = bv::test::grid_mesh(10);
    auto r = bv::export_scene(out, "Lobby", tris, atlas());
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(read_file(dir / "victim"), "not an export");
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
    // symlink_status looks at the link itself, so a link left in place is not taken for the
    // regular file it points to.
    for (const auto& p : {r->obj, r->mtl, r->tga})
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(p))) << p;
    EXPECT_EQ(read_file(r->obj), bv::obj_text("Lobby.mtl", tris));
    EXPECT_EQ(read_file(r->mtl), bv::mtl_text("Lobby.tga"));
    // 18 bytes of TGA header and 2048 * 2048 * 4 = 16777216 bytes of texels.
    EXPECT_EQ(fs::file_size(r->tga), 16777234u);
    EXPECT_THAT(files_in(out), ElementsAre("Lobby.mtl", "Lobby.obj", "Lobby.tga"));
}

TEST_F(ExportScene, RefusesAnAtlasOfTheWrongSize) {
    const std::vector<std::uint8_t> small(1024);
    // 1024 bytes is far short of the 16777216 an atlas needs. The error names the TGA, yet no OBJ
    // or MTL may be left behind either.
    auto r = bv::export_scene(dir, "Lobby", {}, small);
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().message, HasSubstr("Lobby.tga"));
    EXPECT_TRUE(files_in(dir).empty());
}

} // namespace
