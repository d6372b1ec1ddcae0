#include "export/output_file.hpp"

#include "scratch_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using bv::test::files_in;
using bv::test::read_file;
using testing::ElementsAre;
using testing::HasSubstr;

class OutputSet : public bv::test::ScratchTest {};

// ASSERT_TRUE returns only from this helper: after a failed write the test counts as failed, but
// its caller still runs on.
void put(bv::output_file* f, const std::string& text) {
    ASSERT_TRUE(f->write(text.data(), text.size()));
}

std::vector<std::string> temporaries_in(const fs::path& dir) {
    std::vector<std::string> t;
    for (const auto& n : files_in(dir))
        if (bv::is_output_temporary(n)) t.push_back(n);
    return t;
}

TEST_F(OutputSet, FilesTakeTheirNamesOnlyAtTheCommit) {
    bv::test::write_file(dir / "Lobby.obj", "earlier obj");
    bv::output_set set(dir);
    auto obj = set.create("Lobby.obj");
    auto mtl = set.create("Lobby.mtl");
    ASSERT_TRUE(obj && mtl);
    put(*obj, "new obj");
    put(*mtl, "new mtl");
    // Only the obj is finished by hand. The mtl is still unfinished at the commit, which has to
    // cope with both states.
    ASSERT_TRUE((*obj)->finish());

    // until then: the earlier file as it was, and two temporaries beside it
    EXPECT_EQ(read_file(dir / "Lobby.obj"), "earlier obj");
    EXPECT_FALSE(fs::exists(dir / "Lobby.mtl"));
    const auto temps = temporaries_in(dir);
    ASSERT_EQ(temps.size(), 2u);
    // Three names are the earlier Lobby.obj and the two temporaries.
    EXPECT_EQ(files_in(dir).size(), 3u);
    EXPECT_THAT(temps, testing::Contains(testing::StartsWith(".Lobby.obj.")));
    EXPECT_THAT(temps, testing::Contains(testing::StartsWith(".Lobby.mtl.")));
    // The prefix has 11 characters, then come six letters or digits and the four of ".tmp": 21, as
    // in ".Lobby.obj.aZ09xy.tmp".
    EXPECT_EQ((*obj)->temporary_name().size(), std::string(".Lobby.obj.").size() + 6 + 4);

    ASSERT_TRUE(set.commit());
    EXPECT_THAT(files_in(dir), ElementsAre("Lobby.mtl", "Lobby.obj"));
    EXPECT_EQ(read_file(dir / "Lobby.obj"), "new obj");
    EXPECT_EQ(read_file(dir / "Lobby.mtl"), "new mtl");
}

TEST_F(OutputSet, ASetNeverCommittedLeavesNothing) {
    bv::test::write_file(dir / "Lobby.obj", "earlier obj");
    {
        // The inner scope ends the set's life without a commit, so the destructor has to do the
        // removal that the checks after the brace look for.
        bv::output_set set(dir);
        auto obj = set.create("Lobby.obj");
        auto tga = set.create("Lobby.tga");
        ASSERT_TRUE(obj && tga);
        put(*obj, "new obj");
        put(*tga, "new tga");
        EXPECT_EQ(temporaries_in(dir).size(), 2u);
    }
    EXPECT_THAT(files_in(dir), ElementsAre("Lobby.obj"));
    EXPECT_EQ(read_file(dir / "Lobby.obj"), "earlier obj");

    // a single file dropped before its close
    {
        auto f = bv::output_file::create(dir / "single.txt");
        ASSERT_TRUE(f);
        put(&*f, "text");
    }
    EXPECT_THAT(files_in(dir), ElementsAre("Lobby.obj"));
}

TEST_F(OutputSet, NothingIsRenamedWhenOneFinalNameIsTaken) {
    // The second file's name is taken by a directory: the first keeps its earlier bytes too.
    bv::test::write_file(dir / "a.obj", "earlier a");
    // Plays no part in the first commit. It is the name the second set is refused below, and it
    // shows in the listing in between.
    fs::create_directory(dir / "b.mtl");
    bv::output_set set(dir);
    auto a = set.create("a.obj");
    ASSERT_TRUE(a);
    put(*a, "new a");
    // taken after the create, so that only the commit can find it
    auto b = set.create("b.tga");
    ASSERT_TRUE(b);
    fs::create_directory(dir / "b.tga");
    const auto r = set.commit();
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().message, HasSubstr("cannot replace '" + (dir / "b.tga").string() + "'"));
    EXPECT_THAT(r.error().message, HasSubstr("Is a directory"));
    // a.obj was created first, so a commit that renamed one file after another until it met the
    // directory would already have replaced it.
    EXPECT_EQ(read_file(dir / "a.obj"), "earlier a");
    // The first set is still alive here, so the failed commit itself has removed the temporaries.
    EXPECT_THAT(files_in(dir), ElementsAre("a.obj", "b.mtl", "b.tga"));

    // found at the create: the file is refused at once
    bv::output_set again(dir);
    const auto refused = again.create("b.mtl");
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error().message,
                HasSubstr("cannot create '" + (dir / "b.mtl").string() + "': Is a directory"));
}

TEST_F(OutputSet, NewFilesGetTheUsualModeUnderTheUmask) {
    for (const mode_t mask : {mode_t(022), mode_t(077)}) {
        SCOPED_TRACE(mask);
        // The umask belongs to the whole process, so it is put back before any assertion can leave
        // the test. The mode must therefore be settled by the create: 0666 becomes 0644 under 022
        // and 0600 under 077.
        const mode_t saved = ::umask(mask);
        auto f = bv::output_file::create(dir / "m.txt");
        ::umask(saved);
        ASSERT_TRUE(f);
        ASSERT_TRUE(f->close());
        struct stat st {};
        ASSERT_EQ(::stat((dir / "m.txt").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
        fs::remove(dir / "m.txt");
    }
}

TEST_F(OutputSet, AnInterruptRemovesTheTemporariesOfEverySet) {
    // In a child process: the removal keeps its lock for the rest of the process's life.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        bv::output_set first(dir), second(dir / "sub");
        fs::create_directory(dir / "sub");
        auto a = first.create("a.obj");
        auto b = second.create("b.obj");
        if (!a || !b || !(*a)->write("x", 1) || !(*b)->finish()) ::_exit(2);
        if (temporaries_in(dir).size() != 1 || temporaries_in(dir / "sub").size() != 1) ::_exit(3);
        bv::remove_temporaries_for_exit();
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_THAT(files_in(dir), ElementsAre("sub"));
    EXPECT_TRUE(files_in(dir / "sub").empty());
}

// The last five rows each spoil one part of an accepted name: the leading dot, the count of six,
// the letters and digits, the ending, and the name in front.
TEST(OutputTemporary, NameForm) {
    const struct {
        const char* name;
        bool temporary;
    } rows[] = {
        {".Lobby.obj.aZ09xy.tmp", true},
        {".x.Ab12Cd.tmp", true},
        {"Lobby.obj", false},
        {".Lobby.obj", false},
        {"Lobby.obj.aZ09xy.tmp", false}, // no leading dot
        {".Lobby.obj.aZ09x.tmp", false}, // five letters
        {".Lobby.obj.aZ0-xy.tmp", false},
        {".Lobby.obj.aZ09xy.tmp~", false},
        {"..aZ09xy.tmp", false}, // no name
    };
    for (const auto& r : rows) EXPECT_EQ(bv::is_output_temporary(r.name), r.temporary) << r.name;
}

} // namespace
