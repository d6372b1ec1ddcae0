#pragma once
// Running the batch exporter, and other command-line tools, as a user does: through the
// shell, standard output and error kept, on the build's demo data set.
#include "scratch_dir.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace bv::test {

/// The build's demo data set; BRICKVANE_DEMO_DIR in the environment points elsewhere.
inline std::filesystem::path demo_root() {
    const char* d = std::getenv("BRICKVANE_DEMO_DIR");
    return std::filesystem::path(d && *d ? d : BRICKVANE_DEMO_DIR);
}

inline std::string shell_quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

struct run_result {
    int status = -1;
    std::string out, err;
};

/// Runs `command_line` through the shell with no input; its output goes through files in
/// `scratch`, which are removed again.
inline run_result run(const std::string& command_line, const std::filesystem::path& scratch) {
    const std::filesystem::path out = scratch / "stdout.txt", err = scratch / "stderr.txt";
    const std::string cmd = command_line + " >" + shell_quote(out.string()) + " 2>" +
                            shell_quote(err.string()) + " </dev/null";
    const int raw = std::system(cmd.c_str());
    run_result r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = read_file(out);
    r.err = read_file(err);
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    return r;
}

/// Points entry `index` of the archive's offset table past the end of the file: that entry
/// cannot be read.
inline void break_entry(const std::filesystem::path& archive, int index) {
    std::fstream f(archive, std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(f) << archive;
    const auto size = static_cast<std::uint32_t>(std::filesystem::file_size(archive));
    const std::uint32_t bad = size + 1000;
    const char bytes[4] = {char(bad & 0xff), char(bad >> 8 & 0xff), char(bad >> 16 & 0xff),
                           char(bad >> 24 & 0xff)};
    f.seekp(4 * index);
    f.write(bytes, 4);
    ASSERT_TRUE(f);
}

inline run_result run_export(const std::vector<std::string>& args,
                             const std::filesystem::path& scratch) {
    std::string cmd = shell_quote(BRICKVANE_EXPORT_EXE);
    for (const auto& a : args) cmd += " " + shell_quote(a);
    return run(cmd, scratch);
}

} // namespace bv::test
