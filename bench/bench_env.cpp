#include "bench/bench_env.hpp"
#include "tests/build_scene.hpp"

#include "tools/demo/demo_data.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <sys/vfs.h>

namespace bv::bench {

const std::vector<bench_scene>& bench_scenes() {
    static const std::vector<bench_scene> scenes = {
        {"largest", game_from_index(demo::largest_scene.game), demo::largest_scene.scene},
        {"bricks2226", game_id::lba1, demo::lba1_full_atlas_scene},
    };
    return scenes;
}

bench_env& env() {
    static bench_env e;
    return e;
}

void fail(const std::string& message) {
    std::fprintf(stderr, "brickvane-bench: %s\n", message.c_str());
    std::fflush(stdout);
    std::exit(1);
}

const prepared_scene& bench_env::scene(const bench_scene& s) {
    auto& slot = scenes_[{s.game, s.scene}];
    if (slot) return *slot;
    const std::string what =
        "LBA" + std::to_string(game_index(s.game) + 1) + " scene " + std::to_string(s.scene);
    auto model = build_scene(s.scene, s.game, demo_root, nullptr);
    if (!model) fail(what + ": " + model.error().message);

    auto grids = hqr_archive::open(archive_path(s.game, archive_role::grids, demo_root));
    auto layouts = hqr_archive::open(archive_path(s.game, archive_role::layouts, demo_root));
    if (!grids) fail(grids.error().message);
    if (!layouts) fail(layouts.error().message);
    auto p = std::make_unique<prepared_scene>();
    p->model = std::move(*model);
    if (auto r = decode_grid(p->raw_grid, *grids, *layouts, s.scene, s.game); !r)
        fail(what + ": " + r.error().message);
    slot = std::move(p);
    return *slot;
}

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
    // Stream buffer iterators keep whitespace bytes, and a file that didn't open yields the end at
    // once.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string filesystem_kind(const std::filesystem::path& dir) {
    constexpr long tmpfs_magic = 0x01021994;
    struct statfs st {};
    if (::statfs(dir.c_str(), &st) == 0 && static_cast<long>(st.f_type) == tmpfs_magic)
        return "tmpfs";
    return "disk";
}

} // namespace bv::bench
