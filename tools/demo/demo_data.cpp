#include "tools/demo/demo_data.hpp"

#include "archive/hqr_writer.hpp"
#include "core/cores.hpp"
#include "core/parallel.hpp"
#include "tools/demo/brick_art.hpp"
#include "tools/demo/demo_random.hpp"
#include "tools/demo/grid_writer.hpp"
#include "tools/demo/scene_library.hpp"
#include "tools/demo/scene_names.hpp"
#include "tools/demo/scene_sketch.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

namespace bv::demo {
namespace {

namespace fs = std::filesystem;

// Runs f(0) .. f(n - 1) on a few threads. Every result goes to its own slot, so the output
// does not depend on which thread did what.
template <class F> void parallel_for(int n, F&& f) {
    bv::run_parts_on(std::min(4u, bv::usable_cores()), static_cast<std::size_t>(std::max(n, 0)),
                     [&](std::size_t i) { f(static_cast<int>(i)); });
}

// First error of a parallel run, by task number, so the message does not depend on timing.
class first_error {
public:
    // Keeps the error with the lowest task number. The test for an empty e_ comes first, so the
    // initial task_ of 0 is not taken for a real task.
    void offer(int task, error e) {
        std::lock_guard lock(m_);
        if (!e_ || task < task_) e_ = std::move(e), task_ = task;
    }
    // Reads without the lock, so call it only after parallel_for has returned.
    const std::optional<error>& get() const { return e_; }

private:
    std::mutex m_;
    std::optional<error> e_;
    int task_ = 0;
};

// The salt shifts the cycle, so that archives with the same entry numbers differ in method: entry
// 0 is stored with salt 0, lz1 with salt 1 and lz2 with salt 2.
hqr_method method_for(int entry, int salt) {
    switch ((entry + salt) % 3) {
    case 0: return hqr_method::stored;
    case 1: return hqr_method::lz1;
    default: return hqr_method::lz2;
    }
}

struct scene_figures {
    int distinct = 0;
    int occupied = 0;
};

// Layout numbers in a pair start at 1 and 0 means an empty cell, hence the - 1u. Pairs that point
// at a brick-less entry of a tree block are not counted either.
int occupied_cells(std::span<const grid_pair> pairs, const library_plan& lib) {
    int n = 0;
    for (const grid_pair& p : pairs)
        if (p.layout != 0 && lib.library.layouts[p.layout - 1u].cells[p.cell].brick != -1) ++n;
    return n;
}

// One library and the scenes that use it (one scene for LBA1).
struct group_plan {
    // scenes, sketches and choices run in parallel: index i means the same scene in all three.
    std::vector<int> scenes;
    std::vector<scene_sketch> sketches;
    std::vector<variant_choice> choices;
    library_plan library;
};

result<group_plan> plan_group(int game, int library_number, std::vector<int> scenes) {
    group_plan g;
    g.scenes = std::move(scenes);
    for (int s : g.scenes) {
        g.sketches.push_back(sketch_scene(game, s));
        auto c = choose_variants(g.sketches.back(), game, s);
        if (!c) return c.error();
        g.choices.push_back(std::move(*c));
    }
    std::vector<library_member> members;
    for (std::size_t i = 0; i < g.scenes.size(); ++i)
        members.push_back({g.scenes[i], &g.choices[i]});
    auto lib = build_library(game, library_number, members);
    if (!lib) return lib.error();
    g.library = std::move(*lib);
    return g;
}

// Scenes come in ascending order. build_game calls this again to match grid i of a group with its
// scene number, so the order must be the same on every call.
std::vector<int> lba2_group_scenes(int library_number) {
    std::vector<int> scenes;
    for (int s = lba2_first_scene; s <= lba2_last_scene; ++s)
        if (lba2_library_of(s) == library_number) scenes.push_back(s);
    return scenes;
}

struct encoded_group {
    std::vector<std::vector<std::uint8_t>> grids; // per scene of the group
    std::vector<std::uint8_t> library;
    std::vector<scene_figures> figures;
};

// Grids and figures are filled in the order of the scenes passed in. The library is encoded once,
// after the pairs of every scene have been resolved against it.
result<encoded_group> encode_group(int game, int library_number, std::vector<int> scenes) {
    auto g = plan_group(game, library_number, std::move(scenes));
    if (!g) return g.error();
    encoded_group out;
    for (std::size_t i = 0; i < g->scenes.size(); ++i) {
        const int s = g->scenes[i];
        const auto pairs = resolve_pairs(g->sketches[i], g->choices[i], g->library, game, s);
        auto bytes = encode_grid(pairs, game, s, static_cast<std::uint8_t>(library_number));
        if (!bytes) return bytes.error();
        out.grids.push_back(std::move(*bytes));
        out.figures.push_back({g->choices[i].distinct, occupied_cells(pairs, g->library)});
    }
    out.library = encode_library(g->library.library);
    return out;
}

result<void> write_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return make_error(errc::io, 0,
                          "cannot write " + path.string() + ": " + std::strerror(errno));
    const std::size_t written = bytes.empty() ? 0 : std::fwrite(bytes.data(), 1, bytes.size(), f);
    const int saved = errno;
    const bool closed = std::fclose(f) == 0;
    if (written != bytes.size() || !closed)
        return make_error(errc::io, written,
                          "cannot write " + path.string() + ": " +
                              std::strerror(written != bytes.size() ? saved : errno));
    return {};
}

std::vector<std::uint8_t> names_file(int game) {
    std::vector<std::uint8_t> out;
    for (const std::string& name : scene_names(game)) {
        out.insert(out.end(), name.begin(), name.end());
        out.push_back('\r');
        out.push_back('\n');
    }
    return out;
}

std::vector<std::uint8_t> encoded_brick(int game, int id) {
    return encode_brick(paint_brick(game, id));
}

// Filler for archive entries no role reads.
std::vector<std::uint8_t> filler(int entry) {
    std::vector<std::uint8_t> d(8);
    for (std::size_t i = 0; i < d.size(); ++i)
        d[i] = static_cast<std::uint8_t>(hash(0xF111, static_cast<std::uint64_t>(entry), i));
    return d;
}

struct game_files {
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;
    std::vector<scene_figures> figures; // by scene number (LBA2: index = scene)
};

result<game_files> build_game(int game) {
    const int bricks = brick_total();
    std::vector<std::vector<std::uint8_t>> brick_data(static_cast<std::size_t>(bricks));
    parallel_for(bricks, [&](int id) {
        brick_data[static_cast<std::size_t>(id)] = encoded_brick(game, id);
    });

    const int groups = game == 0 ? lba1_scene_count : lba2_library_count;
    std::vector<encoded_group> encoded(static_cast<std::size_t>(groups));
    first_error failure;
    parallel_for(groups, [&](int g) {
        auto e = encode_group(game, g, game == 0 ? std::vector<int>{g} : lba2_group_scenes(g));
        if (!e)
            failure.offer(g, e.error());
        else
            encoded[static_cast<std::size_t>(g)] = std::move(*e);
    });
    if (failure.get()) return *failure.get();

    game_files out;
    const auto pal = make_palette(game);
    std::vector<std::uint8_t> palette(pal.begin(), pal.end());
    auto archive = [](std::vector<hqr_source_entry> entries) { return write_hqr(entries); };

    if (game == 0) {
        std::vector<hqr_source_entry> brk, gri, bll;
        for (int id = 0; id < bricks; ++id)
            brk.push_back({std::move(brick_data[static_cast<std::size_t>(id)]), method_for(id, 0)});
        out.figures.resize(lba1_scene_count);
        for (int s = 0; s < lba1_scene_count; ++s) {
            encoded_group& e = encoded[static_cast<std::size_t>(s)];
            gri.push_back({std::move(e.grids[0]), method_for(s, 1)});
            bll.push_back({std::move(e.library), method_for(s, 2)});
            out.figures[static_cast<std::size_t>(s)] = e.figures[0];
        }
        out.files.push_back({"LBA_BRK.HQR", archive(std::move(brk))});
        out.files.push_back({"LBA_GRI.HQR", archive(std::move(gri))});
        out.files.push_back({"LBA_BLL.HQR", archive(std::move(bll))});
        out.files.push_back({"RESS.HQR", archive({{palette, hqr_method::stored}})});
    } else {
        std::vector<hqr_source_entry> bkg(static_cast<std::size_t>(lba2_first_brick + bricks));
        for (int e = 0; e < lba2_first_brick; ++e)
            bkg[static_cast<std::size_t>(e)] = {filler(e), method_for(e, 0)};
        out.figures.resize(lba2_last_scene + 1);
        for (int g = 0; g < lba2_library_count; ++g) {
            encoded_group& e = encoded[static_cast<std::size_t>(g)];
            const auto scenes = lba2_group_scenes(g);
            for (std::size_t i = 0; i < scenes.size(); ++i) {
                const int s = scenes[i];
                bkg[static_cast<std::size_t>(s)] = {std::move(e.grids[i]), method_for(s, 0)};
                out.figures[static_cast<std::size_t>(s)] = e.figures[i];
            }
            const int entry = lba2_first_library + g;
            bkg[static_cast<std::size_t>(entry)] = {std::move(e.library), method_for(entry, 0)};
        }
        for (int id = 0; id < bricks; ++id) {
            const int entry = lba2_first_brick + id;
            bkg[static_cast<std::size_t>(entry)] = {
                std::move(brick_data[static_cast<std::size_t>(id)]), method_for(entry, 0)};
        }
        out.files.push_back({"LBA_BKG.HQR", archive(std::move(bkg))});
        out.files.push_back({"RESS2.HQR", archive({{palette, hqr_method::lz1}})});
    }
    out.files.push_back({"names.txt", names_file(game)});
    return out;
}

} // namespace

result<demo_summary> generate_demo_data(const fs::path& dir) {
    demo_summary sum;
    for (int game = 0; game < 2; ++game) {
        const fs::path sub = dir / "data" / "map" / (game == 0 ? "lba1" : "lba2");
        std::error_code ec;
        fs::create_directories(sub, ec);
        if (ec)
            return make_error(errc::io, 0, "cannot create " + sub.string() + ": " + ec.message());
        auto files = build_game(game);
        if (!files) return files.error();
        for (const auto& [name, bytes] : files->files) {
            auto w = write_file(sub / name, bytes);
            if (!w) return w.error();
            sum.total_bytes += bytes.size();
        }
        const int first = game == 0 ? 0 : lba2_first_scene;
        const int last = game == 0 ? lba1_scene_count - 1 : lba2_last_scene;
        for (int s = first; s <= last; ++s) {
            const scene_figures& f = files->figures[static_cast<std::size_t>(s)];
            ++sum.scenes[game];
            if (f.distinct > sum.most_bricks)
                sum.most_bricks = f.distinct, sum.most_bricks_scene = {game, s};
            if (f.occupied > sum.most_cells)
                sum.most_cells = f.occupied, sum.most_cells_scene = {game, s};
        }
    }
    return sum;
}

result<void> write_demo_data(const fs::path& dir) {
    auto r = generate_demo_data(dir);
    if (!r) return r.error();
    return {};
}

map_grid planned_grid(int game, int scene) {
    map_grid grid;
    const bool exists = game == 0 ? scene >= 0 && scene < lba1_scene_count
                                  : scene >= lba2_first_scene && scene <= lba2_last_scene;
    if (!exists) return grid;
    const int library_number = game == 0 ? scene : lba2_library_of(scene);
    auto g = plan_group(game, library_number,
                        game == 0 ? std::vector<int>{scene} : lba2_group_scenes(library_number));
    if (!g) return grid; // the generator refuses such a plan too, so there is no file to match
    for (std::size_t i = 0; i < g->scenes.size(); ++i)
        if (g->scenes[i] == scene) {
            const auto pairs =
                resolve_pairs(g->sketches[i], g->choices[i], g->library, game, scene);
            fill_grid(grid, pairs, g->library);
        }
    return grid;
}

} // namespace bv::demo
