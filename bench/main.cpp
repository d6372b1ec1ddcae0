// brickvane-bench: the speed suite. Takes Google Benchmark's flags and these:
//   --demo-dir=DIR            run on the demo set under DIR (default: generate a fresh one)
//   --scratch=DIR             where file benchmarks write (default: /dev/shm, else $TMPDIR)
//   --exporter=PATH           the brickvane-export to run (default: the one built with it)
//   --export-out=DIR          where the exporter writes (default: tmpfs if it has room)
//   --export-repetitions=N    runs of each exporter benchmark (default 3)
#include "bench/bench_env.hpp"
#include "bench/suites.hpp"
#include "core/cores.hpp"

#include "tools/demo/demo_data.hpp"

#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdio>
#include <string_view>

#include <unistd.h>

namespace bv::bench {

namespace {
// Raised by record_check for each comparison that fails; main derives its exit status from it.
int differing = 0;
} // namespace

// Reports a comparison on stderr and in the benchmark context. It must be called before the
// benchmarks run, as the context is printed at their start.
void record_check(const char* what, const char* label, bool same) {
    const char* outcome = same ? "identical" : "different";
    benchmark::AddCustomContext(std::string("check ") + label + ": " + what, outcome);
    std::fprintf(stderr, "check %s: %s: %s\n", label, what, outcome);
    if (!same) ++differing;
}

int differing_checks() { return differing; }

} // namespace bv::bench

namespace {

namespace fs = std::filesystem;
using namespace bv::bench;

// Takes our own flags out of argv, leaving Google Benchmark's.
void take_own_flags(int& argc, char** argv) {
    bench_env& e = env();
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        // The '=' must follow the name directly, so --scratchpad=x is not taken for --scratch. A
        // flag without '=' stays in argv and is later rejected as unrecognized. An empty value, as
        // in --scratch=, leaves the path empty, and main then uses its default.
        auto value = [&](std::string_view flag, std::string_view& out) {
            if (!a.starts_with(flag) || a.size() <= flag.size() || a[flag.size()] != '=')
                return false;
            out = a.substr(flag.size() + 1);
            return true;
        };
        std::string_view v;
        if (value("--demo-dir", v)) {
            e.demo_root = fs::path(std::string(v));
        } else if (value("--scratch", v)) {
            e.scratch = fs::path(std::string(v));
        } else if (value("--exporter", v)) {
            e.exporter = fs::path(std::string(v));
        } else if (value("--export-out", v)) {
            e.export_out = fs::path(std::string(v));
        } else if (value("--export-repetitions", v)) {
            int n = 0;
            const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
            // from_chars stops at the first character that is no digit, so "3x" is caught by the
            // end test, an empty value by ec and 0 by the last test.
            if (ec != std::errc{} || end != v.data() + v.size() || n < 1)
                fail("--export-repetitions needs a number above 0");
            e.export_repetitions = n;
        } else {
            // Moves the argument down over those already taken; kept is never greater than i, so
            // no unread argument is lost.
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    argv[argc] = nullptr;
}

fs::path default_scratch() {
    const std::string own = "brickvane-bench-" + std::to_string(::getpid());
    const fs::path shm = "/dev/shm";
    std::error_code ec;
    if (fs::is_directory(shm, ec) && filesystem_kind(shm) == "tmpfs" &&
        ::access("/dev/shm", W_OK) == 0)
        return shm / own;
    return fs::temp_directory_path() / own;
}

} // namespace

int main(int argc, char** argv) {
    start_exporter_launcher();
    take_own_flags(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;

    bench_env& e = env();
    bool own_scratch = false;
    if (e.scratch.empty()) {
        e.scratch = default_scratch();
        own_scratch = true;
    }
    std::error_code ec;
    fs::create_directories(e.scratch, ec);
    if (ec) fail("cannot create " + e.scratch.string() + ": " + ec.message());
    e.scratch_kind = filesystem_kind(e.scratch);
    if (e.exporter.empty()) e.exporter = BRICKVANE_EXPORT_TOOL;
    if (e.demo_root.empty()) {
        e.demo_root = e.scratch / "demo";
        if (auto r = bv::demo::write_demo_data(e.demo_root); !r) fail(r.error().message);
        e.generated_demo = true;
    }

    benchmark::AddCustomContext("cores", std::to_string(bv::usable_cores()));
    benchmark::AddCustomContext("scratch", e.scratch_kind + " " + e.scratch.string());
    benchmark::AddCustomContext("exporter jobs", std::to_string(exporter_parallel_jobs()));
    describe_exporter_output();

    verify_scene_paths();
    verify_export_paths();
    verify_format_paths();
    if (differing_checks() != 0)
        std::fprintf(stderr,
                     "%d comparison(s) found different results: the ratios of this run "
                     "compare paths that do not compute the same thing\n",
                     differing_checks());
    register_scene_benchmarks();
    register_export_benchmarks();
    register_format_benchmarks();
    register_exporter_benchmarks();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    stop_exporter_launcher();
    remove_exporter_output();
    if (own_scratch) fs::remove_all(e.scratch, ec);
    return differing_checks() == 0 ? 0 : 1;
}
