#pragma once
// The tests on the demo data set's exports: the scratch directory, the data set, one line
// exported through the batch exporter, and the tools the web checks need.
#include "exporter_runs.hpp"
#include "scratch_dir.hpp"

#include "export/export_scene.hpp"
#include "map/game.hpp"
#include "map/scene_names.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace bv::test {

namespace fs = std::filesystem;

// The demo set's largest scene: LBA2 line 120.
inline constexpr int largest_line = 120;

class DemoFormats : public bv::test::ScratchTest {
protected:
    void SetUp() override {
        ScratchTest::SetUp();
        root = demo_root();
        if (!fs::exists(bv::names_path(bv::game_id::lba2, root)))
            GTEST_SKIP() << "no demo data set in " << root;
    }
    std::string name_of(bv::game_id game, int line) const {
        return bv::read_names(bv::names_path(game, root), bv::list_line_count(game))
            .lines[std::size_t(line - 1)];
    }
    // Exports one line in `format` into dir/<format> and returns that directory.
    fs::path export_line(const std::string& format, const std::string& game, int line) {
        const fs::path out = dir / format;
        const auto r = run_export({"--root", root.string(), "--out", out.string(), "--format",
                                   format, game, std::to_string(line)},
                                  dir);
        EXPECT_EQ(r.status, 0) << r.err;
        return out;
    }
    // The web checks' node and packages; a test that needs them fails without them.
    bool web_tools_ready() {
        if (std::system("command -v node >/dev/null") != 0) {
            ADD_FAILURE() << "node is not installed: run scripts/install-deps";
            return false;
        }
        if (!fs::exists(fs::path(BRICKVANE_WEB_DIR) / "node_modules" / "gltf-validator")) {
            ADD_FAILURE() << "the npm packages of " << BRICKVANE_WEB_DIR
                          << " are missing: run scripts/install-deps";
            return false;
        }
        return true;
    }
    // ... and Debian's Chromium for the browser checks.
    bool browser_ready() {
        if (!web_tools_ready()) return false;
        if (!fs::exists("/usr/bin/chromium")) {
            ADD_FAILURE() << "/usr/bin/chromium is not installed: run scripts/install-deps";
            return false;
        }
        return true;
    }
    fs::path root;
};

} // namespace bv::test
