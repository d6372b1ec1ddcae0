// The batch exporter as a user runs it: `brickvane-export GAME all` for both games, one
// process each, once with one job and once with min(cores, 8), timed from spawn to exit, with
// the peak resident memory of each process. The output of each run is deleted, untimed,
// before the next one starts.
#include "bench/bench_env.hpp"
#include "bench/suites.hpp"
#include "core/cores.hpp"

#include "map/scene_names.hpp"
#include "scene/mesh.hpp"
#include "tools/demo/demo_data.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <optional>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace bv::bench {
namespace {

namespace fs = std::filesystem;

constexpr const char* game_names[2] = {"lba1", "lba2"};

// No OBJ line is longer than these: "v" lines of three numbers below 100 take at most 32
// bytes, "vt" lines 21, "vn" lines 33, and an "f" line with indices below 10^7 at most 68.
constexpr std::uintmax_t obj_bytes_per_triangle = 3 * 32 + 3 * 21 + 3 * 33 + 68;
constexpr std::uintmax_t bytes_per_scene = 18 + 2048 * 2048 * 4 + 200; // TGA, MTL, OBJ head

// What one run of the exporter gave, as the launcher reports it.
struct launch_result {
    double seconds = 0;   // from spawn to exit
    long max_rss_kib = 0; // the process's peak resident memory
    int spawn_error = 0;  // errno of a failed spawn, else 0
    int wait_status = 0;  // as wait4 gives it
};

// The exporter is started by a small process forked when the suite starts, before it holds
// hundreds of MiB of scenes. A child's peak memory, as wait4 reports it, includes the memory
// of the process it was forked or spawned from until it runs its own program; started from
// the suite itself, every exporter would seem as large as the suite.
struct launcher {
    pid_t pid = -1;
    int requests = -1; // suite -> launcher: argument count, then each argument's length and bytes
    int replies = -1;  // launcher -> suite: one launch_result per request
};

launcher& the_launcher() {
    static launcher l;
    return l;
}

bool read_all(int fd, void* data, std::size_t size) {
    auto* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = ::read(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= std::size_t(n);
    }
    return true;
}

bool write_all(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= std::size_t(n);
    }
    return true;
}

double now_seconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Runs args[1..] with standard output discarded and standard error into args[0].
launch_result launch(const std::vector<std::string>& args) {
    launch_result r;
    std::vector<char*> argv;
    for (std::size_t i = 1; i < args.size(); ++i)
        argv.push_back(const_cast<char*>(args[i].c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, args[0].c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const double start = now_seconds();
    pid_t pid = 0;
    r.spawn_error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (r.spawn_error != 0) return r;
    rusage usage{};
    pid_t waited = 0;
    do {
        waited = wait4(pid, &r.wait_status, 0, &usage);
    } while (waited == -1 && errno == EINTR);
    r.seconds = now_seconds() - start;
    r.max_rss_kib = usage.ru_maxrss;
    if (waited != pid) r.spawn_error = ECHILD;
    return r;
}

[[noreturn]] void serve(int requests, int replies) {
    for (;;) {
        std::uint32_t count = 0;
        if (!read_all(requests, &count, sizeof count) || count < 2) ::_exit(0);
        std::vector<std::string> args(count);
        for (auto& a : args) {
            std::uint32_t length = 0;
            if (!read_all(requests, &length, sizeof length)) ::_exit(0);
            a.resize(length);
            if (!read_all(requests, a.data(), length)) ::_exit(0);
        }
        const launch_result r = launch(args);
        if (!write_all(replies, &r, sizeof r)) ::_exit(0);
    }
}

struct exporter_run {
    double seconds = 0;
    long max_rss_kib = 0;
    std::string failure; // empty when the process exited with status 0
};

std::string last_lines(const fs::path& file, std::size_t count) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::string text;
    for (std::size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i)
        text += lines[i] + "\n";
    return text;
}

// `options` come before the game; `lines` after it.
exporter_run run_exporter(const fs::path& out, int jobs, int game,
                          const std::vector<std::string>& options = {"--format", "obj"},
                          const std::string& lines = "all") {
    const fs::path log = out.parent_path() / (out.filename().string() + ".log");
    const std::string job_count = std::to_string(jobs);
    std::vector<std::string> args = {log.string(), env().exporter.string(),
                                     "--root",     env().demo_root.string(),
                                     "--out",      out.string(),
                                     "-j",         job_count};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(game_names[game]);
    args.push_back(lines);
    const launcher& l = the_launcher();
    if (l.pid < 0) fail("the exporter launcher is not running");
    const auto count = static_cast<std::uint32_t>(args.size());
    bool sent = write_all(l.requests, &count, sizeof count);
    for (const auto& a : args) {
        const auto length = static_cast<std::uint32_t>(a.size());
        sent = sent && write_all(l.requests, &length, sizeof length) &&
               write_all(l.requests, a.data(), a.size());
    }
    launch_result r;
    if (!sent || !read_all(l.replies, &r, sizeof r)) fail("the exporter launcher stopped");

    exporter_run run;
    run.seconds = r.seconds;
    run.max_rss_kib = r.max_rss_kib;
    std::string what = "brickvane-export -j " + job_count;
    for (const auto& o : options) what += " " + o;
    what += std::string(" ") + game_names[game] + " " + lines;
    if (r.spawn_error != 0)
        run.failure = "cannot run " + what + ": " + std::strerror(r.spawn_error) + "\n";
    else if (!WIFEXITED(r.wait_status) || WEXITSTATUS(r.wait_status) != 0)
        run.failure = what + " failed:\n" + last_lines(log, 5);
    std::error_code ec;
    fs::remove(log, ec);
    return run;
}

// Skips the benchmark over a failed run, and says why on stderr as well, where a row that
// is only marked skipped would go unseen; true when the run failed.
bool skipped_over(benchmark::State& state, const exporter_run& run) {
    if (run.failure.empty()) return false;
    state.SkipWithError(run.failure.c_str());
    std::fprintf(stderr, "brickvane-bench: %s", run.failure.c_str());
    return true;
}

// The most the larger of the two games' exports can write: every occupied cell of every
// listed scene drawn, at the longest line lengths.
std::uintmax_t largest_game_output() {
    std::uintmax_t most = 0;
    for (int game = 0; game < 2; ++game) {
        auto grids = hqr_archive::open(
            archive_path(game_from_index(game), archive_role::grids, env().demo_root));
        auto layouts = hqr_archive::open(
            archive_path(game_from_index(game), archive_role::layouts, env().demo_root));
        if (!grids || !layouts) fail("cannot open the demo set's grids");
        std::uintmax_t bytes = 0;
        auto grid = std::make_unique<map_grid>();
        for (int line = 1; line <= list_line_count(game_from_index(game)); ++line) {
            bytes += bytes_per_scene;
            *grid = map_grid{};
            if (!decode_grid(*grid, *grids, *layouts, list_line_scene(game_from_index(game), line),
                             game_from_index(game)))
                continue;
            for (const auto& plane : grid->columns)
                for (const auto& column : plane)
                    for (const grid_cell& c : column)
                        if (c.brick != -1)
                            bytes += shape_triangles(c.shape).size() * obj_bytes_per_triangle;
        }
        most = std::max(most, bytes);
    }
    return most;
}

std::uintmax_t mem_available() {
    std::ifstream in("/proc/meminfo");
    for (std::string key; in >> key;) {
        std::uintmax_t kib = 0;
        in >> kib;
        if (key == "MemAvailable:") return kib * 1024;
        in.ignore(1 << 10, '\n');
    }
    return 0;
}

// tmpfs (/dev/shm) when it has room for the larger game's output with memory to spare for
// everything else on the machine; otherwise the build tree on disk.
fs::path choose_export_out() {
    if (!env().export_out.empty()) return env().export_out;
    const std::uintmax_t need = largest_game_output();
    const std::uintmax_t gib = std::uintmax_t{1} << 30;
    struct statvfs st {};
    const fs::path shm = "/dev/shm";
    if (::statvfs(shm.c_str(), &st) == 0 && filesystem_kind(shm) == "tmpfs" &&
        std::uintmax_t(st.f_bavail) * st.f_frsize >= need + gib &&
        mem_available() >= need + 4 * gib)
        return shm / ("brickvane-bench-export-" + std::to_string(::getpid()));
    return fs::path(BRICKVANE_BENCH_DISK_DIR) / "export-out";
}

const fs::path& export_out() {
    static const fs::path dir = [] {
        fs::path d = choose_export_out();
        std::error_code ec;
        fs::create_directories(d, ec);
        if (ec) fail("cannot create " + d.string() + ": " + ec.message());
        return d;
    }();
    return dir;
}

void clear_dir(const fs::path& dir) {
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (ec) fail("cannot remove " + dir.string() + ": " + ec.message());
    if (filesystem_kind(dir.parent_path()) != "tmpfs") ::sync();
}

// "j8" for 8 jobs (appended, not "j" + ..., which GCC 12 at -O3 warns about wrongly).
std::string jobs_name(int jobs) {
    std::string name = "j";
    name += std::to_string(jobs);
    return name;
}

void bm_exporter_all(benchmark::State& state, int jobs) {
    const fs::path out = export_out() / jobs_name(jobs);
    long most_rss = 0;
    for (auto _ : state) {
        double seconds = 0;
        for (int game = 0; game < 2; ++game) {
            clear_dir(out);
            const exporter_run r = run_exporter(out, jobs, game);
            clear_dir(out);
            if (skipped_over(state, r)) return;
            seconds += r.seconds;
            most_rss = std::max(most_rss, r.max_rss_kib);
        }
        state.SetIterationTime(seconds);
    }
    state.counters["jobs"] = jobs;
    state.counters["max_rss_mib"] = double(most_rss) / 1024.0;
    state.counters["scenes"] = list_line_count(game_id::lba1) + list_line_count(game_id::lba2);
}

// `brickvane-export OPTIONS lba2 LINES` with min(cores, 8) jobs, and its peak memory.
void bm_exporter_format(benchmark::State& state, std::string name, std::vector<std::string> options,
                        std::string lines, int jobs) {
    const fs::path out = export_out() / ("lba2-" + name + "-j" + std::to_string(jobs));
    long most_rss = 0;
    for (auto _ : state) {
        clear_dir(out);
        const exporter_run r = run_exporter(out, jobs, 1, options, lines);
        clear_dir(out);
        if (skipped_over(state, r)) return;
        state.SetIterationTime(r.seconds);
        most_rss = std::max(most_rss, r.max_rss_kib);
    }
    state.counters["jobs"] = jobs;
    state.counters["max_rss_mib"] = double(most_rss) / 1024.0;
}

// One exporter command, for the paired runs below.
struct paired_command {
    std::string name; // the output directory's name
    int game = 1;
    std::vector<std::string> options;
    std::string lines;
};

// Runs `command` once with min(cores, 8) jobs into a fresh directory; false (the benchmark
// skipped with the error) when it failed.
bool run_paired(benchmark::State& state, const paired_command& command, exporter_run& run) {
    const fs::path out = export_out() / command.name;
    clear_dir(out);
    run = run_exporter(out, exporter_parallel_jobs(), command.game, command.options, command.lines);
    clear_dir(out);
    return !skipped_over(state, run);
}

// The ratios measured as the machine allows: `picture` and `against` run in turn in
// every iteration, so a change of the machine's speed meets both, and the iteration's ratio
// is of two runs made moments apart; the report's median is over the repetitions. With
// `fixed_picture` and `fixed_against` (the same commands on the empty scene, when given) the
// iteration also runs what each command costs before it draws or writes any scene (the
// process, the game's data, for pictures the driver and its context), and reports apart the
// ratio of what is left: the cost of the scene itself.
//   ratio            picture time / against time, whole commands
//   rss_ratio        their peak memory
//   scene_ratio      (picture - fixed_picture) / (against - fixed_against)
//   fixed_ms         fixed_picture - fixed_against: the pictures' one-time cost
void bm_exporter_pair(benchmark::State& state, paired_command picture, paired_command against,
                      std::optional<paired_command> fixed_picture,
                      std::optional<paired_command> fixed_against) {
    double ratio = 0, rss_ratio = 0, scene_ratio = 0, fixed_ms = 0;
    long picture_rss = 0, against_rss = 0;
    for (auto _ : state) {
        exporter_run a, b, fa, fb;
        if (!run_paired(state, against, b) || !run_paired(state, picture, a)) return;
        if (fixed_picture && fixed_against &&
            (!run_paired(state, *fixed_against, fb) || !run_paired(state, *fixed_picture, fa)))
            return;
        state.SetIterationTime(a.seconds);
        ratio += a.seconds / b.seconds;
        rss_ratio += double(a.max_rss_kib) / double(std::max(1L, b.max_rss_kib));
        picture_rss = std::max(picture_rss, a.max_rss_kib);
        against_rss = std::max(against_rss, b.max_rss_kib);
        if (fixed_picture && fixed_against) {
            scene_ratio += (a.seconds - fa.seconds) / std::max(1e-6, b.seconds - fb.seconds);
            fixed_ms += (fa.seconds - fb.seconds) * 1e3;
        }
    }
    const auto per_iteration = [](double sum) {
        return benchmark::Counter(sum, benchmark::Counter::kAvgIterations);
    };
    state.counters["jobs"] = exporter_parallel_jobs();
    state.counters["ratio"] = per_iteration(ratio);
    state.counters["rss_ratio"] = per_iteration(rss_ratio);
    state.counters["max_rss_mib"] = double(picture_rss) / 1024.0;
    state.counters["against_rss_mib"] = double(against_rss) / 1024.0;
    if (fixed_picture && fixed_against) {
        state.counters["scene_ratio"] = per_iteration(scene_ratio);
        state.counters["fixed_ms"] = per_iteration(fixed_ms);
    }
}

// The bytes of the files under `dir`.
std::uintmax_t tree_bytes(const fs::path& dir) {
    std::uintmax_t bytes = 0;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(dir, ec))
        if (e.is_regular_file(ec)) bytes += e.file_size(ec);
    return bytes;
}

// Both games' scenes for the web: each game's `--format glb` run, one after the other, or one
// `--site` run of both, with min(cores, 8) jobs; the bytes written are a counter.
void bm_exporter_web(benchmark::State& state, bool site) {
    const int jobs = exporter_parallel_jobs();
    const fs::path out = export_out() / (site ? "site" : "both-glb");
    std::uintmax_t bytes = 0;
    for (auto _ : state) {
        double seconds = 0;
        bytes = 0;
        for (int game = 0; game < (site ? 1 : 2); ++game) {
            clear_dir(out);
            // A site takes its games as operands: "--site DIR lba1 lba2".
            const exporter_run r =
                site ? run_exporter(out, jobs, 0, {"--site", out.string()}, "lba2")
                     : run_exporter(out, jobs, game, {"--format", "glb"});
            bytes += tree_bytes(out);
            clear_dir(out);
            if (skipped_over(state, r)) return;
            seconds += r.seconds;
        }
        state.SetIterationTime(seconds);
    }
    state.counters["jobs"] = jobs;
    state.counters["bytes"] = double(bytes);
}

} // namespace

void start_exporter_launcher() {
    int to_launcher[2], from_launcher[2];
    if (::pipe(to_launcher) != 0 || ::pipe(from_launcher) != 0)
        fail(std::string("cannot create pipes: ") + std::strerror(errno));
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) fail(std::string("cannot fork: ") + std::strerror(errno));
    if (pid == 0) {
        ::close(to_launcher[1]);
        ::close(from_launcher[0]);
        serve(to_launcher[0], from_launcher[1]);
    }
    ::close(to_launcher[0]);
    ::close(from_launcher[1]);
    launcher& l = the_launcher();
    l.pid = pid;
    l.requests = to_launcher[1];
    l.replies = from_launcher[0];
}

void stop_exporter_launcher() {
    launcher& l = the_launcher();
    if (l.pid < 0) return;
    ::close(l.requests);
    ::close(l.replies);
    int status = 0;
    while (::waitpid(l.pid, &status, 0) == -1 && errno == EINTR) {
    }
    l = launcher{};
}

int exporter_parallel_jobs() { return int(std::clamp(bv::usable_cores(), 1u, 8u)); }

void register_exporter_benchmarks() {
    const int parallel = exporter_parallel_jobs();
    for (int jobs : {1, parallel}) {
        benchmark::RegisterBenchmark(("exporter_all/" + jobs_name(jobs)).c_str(), bm_exporter_all,
                                     jobs)
            ->Unit(benchmark::kSecond)
            ->UseManualTime()
            ->Iterations(1)
            ->Repetitions(env().export_repetitions);
        if (parallel == 1) break;
    }
    // Whole runs of LBA2 in the indexed formats and as pictures (thumbnail-sized and at the
    // sprites' own scale), and one picture of the largest scene against its GLB export.
    struct format_run {
        const char* name;
        std::vector<std::string> options;
        std::string lines;
        int repetitions;
        bool one_job_too = false; // a row at -j 1 as well
    };
    static_assert(demo::largest_scene.game == 1, "the runs below are of LBA2");
    const std::string largest =
        std::to_string(scene_list_line(game_id::lba2, demo::largest_scene.scene));
    const format_run runs[] = {
        {"obj", {"--format", "obj"}, "all", env().export_repetitions},
        // The indexed OBJ against the GLB: both share the vertices of the same mesh and
        // deflate the same atlas, so the ratio of the two at -j 1 is the cost of the text.
        {"glb", {"--format", "glb"}, "all", env().export_repetitions, true},
        {"obj_indexed", {"--format", "obj-indexed"}, "all", env().export_repetitions, true},
        {"png256", {"--format", "png", "--size", "256x256"}, "all", env().export_repetitions},
        {"png", {"--format", "png"}, "all", env().export_repetitions},
        {"largest_glb", {"--format", "glb"}, largest, 3 * env().export_repetitions},
        {"largest_glb_compact", {"--format", "glb-compact"}, largest, 3 * env().export_repetitions},
        {"largest_png1024",
         {"--format", "png", "--size", "1024x1024"},
         largest,
         3 * env().export_repetitions},
    };
    for (const format_run& r : runs)
        for (const int jobs : {parallel, 1}) {
            if (jobs == 1 && !r.one_job_too && parallel != 1) continue;
            const std::string group = jobs == parallel ? "exporter_lba2/" : "exporter_lba2_j1/";
            benchmark::RegisterBenchmark((group + r.name).c_str(), bm_exporter_format,
                                         std::string(r.name), r.options, r.lines, jobs)
                ->Unit(benchmark::kSecond)
                ->UseManualTime()
                ->Iterations(1)
                ->Repetitions(r.repetitions);
            if (parallel == 1) break;
        }

    // The pictures' targets as ratios of paired runs (see bm_exporter_pair): thumbnails of
    // all of LBA2 against its GLB export, its pictures at the sprites' own scale against the
    // same (for the ratio of their peak memory), and one 1024 x 1024 map picture of the
    // largest scene against its GLB, each beside the same command on LBA1's empty scene.
    const paired_command glb_all{"pair-glb", 1, {"--format", "glb"}, "all"};
    const paired_command png256_all{
        "pair-png256", 1, {"--format", "png", "--size", "256x256"}, "all"};
    const paired_command png_all{"pair-png", 1, {"--format", "png"}, "all"};
    const std::string empty =
        std::to_string(scene_list_line(game_id::lba1, demo::lba1_empty_scene));
    const paired_command glb_largest{"pair-glb1", 1, {"--format", "glb"}, largest};
    const paired_command png_largest{
        "pair-png1", 1, {"--format", "png", "--size", "1024x1024"}, largest};
    const paired_command glb_empty{"pair-glb0", 0, {"--format", "glb"}, empty};
    const paired_command png_empty{
        "pair-png0", 0, {"--format", "png", "--size", "1024x1024"}, empty};
    benchmark::RegisterBenchmark("exporter_pair/png256_all_vs_glb", bm_exporter_pair, png256_all,
                                 glb_all, std::nullopt, std::nullopt)
        ->Unit(benchmark::kSecond)
        ->UseManualTime()
        ->Iterations(1)
        ->Repetitions(env().export_repetitions);
    benchmark::RegisterBenchmark("exporter_pair/png_all_vs_glb", bm_exporter_pair, png_all, glb_all,
                                 std::nullopt, std::nullopt)
        ->Unit(benchmark::kSecond)
        ->UseManualTime()
        ->Iterations(1)
        ->Repetitions(env().export_repetitions);
    // Each pair takes a fifth of a second, and single runs of a tenth of a second spread
    // widely on a shared machine (the median of 9 pairs moved between 1.55x and 2.06x from
    // one run of the row to the next): 27 pairs.
    benchmark::RegisterBenchmark("exporter_pair/largest_png1024_vs_glb", bm_exporter_pair,
                                 png_largest, glb_largest, png_empty, glb_empty)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(1)
        ->Repetitions(9 * env().export_repetitions);

    for (const bool site : {false, true})
        benchmark::RegisterBenchmark(site ? "exporter_web/site" : "exporter_web/glb",
                                     bm_exporter_web, site)
            ->Unit(benchmark::kSecond)
            ->UseManualTime()
            ->Iterations(1)
            ->Repetitions(env().export_repetitions);
}

void describe_exporter_output() {
    const fs::path& dir = export_out();
    benchmark::AddCustomContext("exporter output", filesystem_kind(dir) + " " + dir.string());
}

void remove_exporter_output() {
    std::error_code ec;
    fs::remove_all(export_out(), ec);
}

} // namespace bv::bench
