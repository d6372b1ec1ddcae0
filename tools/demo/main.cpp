// brickvane-demo-data DIR: writes the demo data set under DIR/data/map/.
#include "core/command_line.hpp"
#include "core/printable_text.hpp"
#include "tools/demo/demo_data.hpp"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    const bv::cli::program cmd{
        .name = "brickvane-demo-data",
        .synopsis = {"DIR", "--version | --help"},
        .summary = "Writes the generated demo scenes of both games (134 LBA1 and 148 LBA2 scenes,\n"
                   "about 15 MB) under DIR/data/map/, the same bytes on every run.\n",
        .operands = {{"DIR", "the directory to hold data/ (made when missing)"}},
        .options = {},
        .notes = "Exit status: 0 when the data set was written, 1 when it could not be, 2 for\n"
                 "usage errors.\n",
    };
    // Anything but one directory is refused before a byte is written: a mistyped option
    // must not become a directory holding the whole data set.
    const bv::cli::parsed parsed = bv::cli::parse(cmd, argc, argv);
    if (const auto status = bv::cli::answer(cmd, parsed)) return *status;
    if (parsed.operands.size() != 1)
        return bv::cli::usage_error(cmd.name, parsed.operands.empty()
                                                  ? "DIR is needed"
                                                  : "only one DIR is taken, not also '" +
                                                        std::string(parsed.operands[1]) + "'");
    const std::string dir(parsed.operands[0]);
    if (dir.empty()) return bv::cli::usage_error(cmd.name, "DIR must not be an empty word");
    auto r = bv::demo::generate_demo_data(dir);
    if (!r) {
        std::fprintf(stderr, "brickvane-demo-data: %s\n",
                     bv::printable_text(r.error().message).c_str());
        return 1;
    }
    const bv::demo::demo_summary& s = *r;
    std::printf("brickvane-demo-data: %d LBA1 and %d LBA2 scenes in %s/data/map, %ju bytes; "
                "most bricks %d (LBA%d scene %d), most cells %d (LBA%d scene %d)\n",
                s.scenes[0], s.scenes[1], bv::printable_text(dir).c_str(), s.total_bytes,
                s.most_bricks, s.most_bricks_scene.game + 1, s.most_bricks_scene.scene,
                s.most_cells, s.most_cells_scene.game + 1, s.most_cells_scene.scene);
    return 0;
}
