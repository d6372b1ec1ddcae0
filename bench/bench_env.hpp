#pragma once
// What every benchmark of the suite shares: the demo data set it runs on, the directory its
// file benchmarks write into, the exporter it runs as a process, and the scenes it measures,
// each built once and kept for the benchmarks that only read them.
#include "map/map_data.hpp"
#include "scene/scene_model.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace bv::bench {

struct bench_scene {
    std::string label; // benchmark name suffix: "largest", "bricks2226"
    game_id game = game_id::lba1;
    int scene = 0;
};

/// The largest scene of the demo set and its scene of exactly 2226 distinct bricks.
const std::vector<bench_scene>& bench_scenes();

/// Registers `fn(state, s)` as "<what>/<label>", timed in real milliseconds.
template <class Fn> void add(const char* what, const bench_scene& s, Fn fn) {
    benchmark::RegisterBenchmark((std::string(what) + "/" + s.label).c_str(), fn, s)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

/// A scene prepared once: the built model and the undecoded grid (brick ids, not dense
/// numbers) that numbering benchmarks renumber over and over.
struct prepared_scene {
    scene_model model;
    map_grid raw_grid;
};

struct bench_env {
    std::filesystem::path demo_root;  // holds data/map/lba1 and data/map/lba2
    std::filesystem::path scratch;    // file benchmarks write here
    std::string scratch_kind;         // "tmpfs" or "disk"
    std::filesystem::path exporter;   // the brickvane-export executable
    std::filesystem::path export_out; // exporter output; chosen when first needed if empty
    int export_repetitions = 3;
    bool generated_demo = false;

    /// The scene, built on first use. Aborts the run with a message if it cannot be built:
    /// a benchmark of a scene that failed to load would measure nothing.
    const prepared_scene& scene(const bench_scene& s);

private:
    std::map<std::pair<game_id, int>, std::unique_ptr<prepared_scene>> scenes_;
};

bench_env& env();

/// Prints "brickvane-bench: <message>" and ends the process with status 1.
[[noreturn]] void fail(const std::string& message);

/// The whole content of a file (empty if it cannot be read).
std::vector<std::uint8_t> read_file(const std::filesystem::path& path);

/// "tmpfs" when `dir` lies on a tmpfs, else "disk".
std::string filesystem_kind(const std::filesystem::path& dir);

} // namespace bv::bench
