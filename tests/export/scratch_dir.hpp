#pragma once
// A fresh directory per test under $BRICKVANE_TEST_TMP, removed again afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace bv::test {

// Must be called while a test runs, since there is no current test info otherwise. The process id
// in the name keeps parallel runs apart.
inline std::filesystem::path scratch_dir() {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    const char* tmp = std::getenv("BRICKVANE_TEST_TMP");
    std::string leaf = std::string("export-") + std::to_string(::getpid()) + "-" +
                       info->test_suite_name() + "-" + info->name();
    std::replace(leaf.begin(), leaf.end(), '/', '_'); // parameterised names hold slashes
    auto dir = std::filesystem::path(tmp ? tmp : "/tmp") / leaf;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

class ScratchTest : public testing::Test {
protected:
    void SetUp() override { dir = scratch_dir(); }
    void TearDown() override {
        std::error_code ec;
        // A test may have taken its own rights to the directory away, which would stop the
        // removal. The error code keeps teardown from throwing.
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(dir, ec);
    }
    std::filesystem::path dir;
};

// A file that cannot be opened reads as an empty string.
inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& p) {
    const std::string s = read_file(p);
    return std::vector<std::uint8_t>(s.begin(), s.end());
}

inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

inline std::vector<std::string> files_in(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    // Directory iteration has no fixed order; sorting lets tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

/// Whether permission bits stop this process from writing (they do not for root).
inline bool permissions_apply() { return ::geteuid() != 0; }

} // namespace bv::test
