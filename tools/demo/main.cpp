// brickvane-demo-data DIR: writes the demo data set under DIR/data/map/.
#include "tools/demo/demo_data.hpp"

#include <cstdio>
#include <cstring>

namespace {

constexpr const char* usage_text = "usage: brickvane-demo-data DIR\n"
                                   "writes the demo scenes of both games under DIR/data/map/\n";

} // namespace

int main(int argc, char** argv) {
    // Asked for help, the program says how to use it rather than writing the data set into
    // a directory named "--help".
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(usage_text, stdout);
        return 0;
    }
    if (argc != 2) {
        std::fputs(usage_text, stderr);
        return 2;
    }
    auto r = bv::demo::generate_demo_data(argv[1]);
    if (!r) {
        std::fprintf(stderr, "brickvane-demo-data: %s\n", r.error().message.c_str());
        return 1;
    }
    const bv::demo::demo_summary& s = *r;
    std::printf("brickvane-demo-data: %d LBA1 and %d LBA2 scenes in %s/data/map, %ju bytes; "
                "most bricks %d (LBA%d scene %d), most cells %d (LBA%d scene %d)\n",
                s.scenes[0], s.scenes[1], argv[1], s.total_bytes, s.most_bricks,
                s.most_bricks_scene.game + 1, s.most_bricks_scene.scene, s.most_cells,
                s.most_cells_scene.game + 1, s.most_cells_scene.scene);
    return 0;
}
