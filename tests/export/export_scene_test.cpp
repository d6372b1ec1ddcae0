#include "export/export_scene.hpp"

#include "export/obj_writer.hpp"
#include "export/tga_writer.hpp"
#include "mesh_fixtures.hpp"
#include "scratch_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

namespace {

namespace fs = std::filesystem;
using bv::test::files_in;
using bv::test::read_bytes;
using bv::test::read_file;
using testing::ElementsAre;
using testing::HasSubstr;

std::vector<std::uint8_t> test_atlas() {
    std::vector<std::uint8_t> a(std::size_t(2048) * 2048 * 4);
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<std::uint8_t>(i ^ (i >> 13));
    return a;
}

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
    EXPECT_EQ(bv::export_base_name(std::string_view("a\0b", 3)), "a_b");
    EXPECT_EQ(bv::export_base_name("Lobby\nOld harbour\r\tx\x7f\x1f"), "Lobby_Old harbour__x__");
    EXPECT_EQ(bv::export_base_name("Caf\xc3\xa9 ~"), "Caf\xc3\xa9 ~"); // text bytes stay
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
    EXPECT_EQ(obj, bv::obj_text("Old harbour.mtl", tris));
    EXPECT_THAT(obj, HasSubstr("\nmtllib Old harbour.mtl\n"));
    EXPECT_EQ(read_file(r->mtl), bv::mtl_text("Old harbour.tga"));
    EXPECT_TRUE(read_file(r->mtl).ends_with("\nmap_Kd Old harbour.tga"));
    auto tga = bv::tga_file_bytes(2048, 2048, 32, atlas());
    ASSERT_TRUE(tga);
    EXPECT_TRUE(read_bytes(r->tga) == *tga);

    // a second export of the same scene gives the same bytes
    const auto first_tga = read_bytes(r->tga);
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
        const fs::path sub = dir / "out";
        fs::create_directory(sub);
        auto r = bv::export_scene(sub, row.scene, {}, atlas());
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(r->obj, sub / row.obj);
        EXPECT_EQ(files_in(sub).size(), 3u);
        EXPECT_THAT(files_in(dir), ElementsAre("out"));
        const std::string obj = read_file(r->obj);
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
    if (fs::is_directory(target)) {
        EXPECT_TRUE(files_in(target).empty());
    }
}

struct full_case {
    const char* name;
    const char* full_file; // the one that leads to /dev/full
};

class ExportToFullDisk : public bv::test::ScratchTest,
                         public testing::WithParamInterface<full_case> {};

TEST_P(ExportToFullDisk, ReportsTheFileAndLeavesNoHalfSet) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    const fs::path link = dir / GetParam().full_file;
    fs::create_symlink("/dev/full", link);
    auto r = bv::export_scene(dir, "Lobby", bv::test::grid_mesh(100), atlas());
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().message, HasSubstr(link.string()));
    EXPECT_THAT(r.error().message, HasSubstr("No space left on device"));
    EXPECT_THAT(files_in(dir), ElementsAre(GetParam().full_file));
    EXPECT_TRUE(fs::is_symlink(link));
}

INSTANTIATE_TEST_SUITE_P(EachFile, ExportToFullDisk,
                         testing::Values(full_case{"Obj", "Lobby.obj"},
                                         full_case{"Mtl", "Lobby.mtl"},
                                         full_case{"Tga", "Lobby.tga"}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(ExportScene, RefusesAnAtlasOfTheWrongSize) {
    const std::vector<std::uint8_t> small(1024);
    auto r = bv::export_scene(dir, "Lobby", {}, small);
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().message, HasSubstr("Lobby.tga"));
    EXPECT_TRUE(files_in(dir).empty());
}

} // namespace
