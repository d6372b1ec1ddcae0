// brickvane-export: writes scenes of either game as OBJ, MTL and TGA files without a display.
// A list line selects and names a scene exactly as the viewer's lists do, and the files come
// from the same export_scene call, so they are the bytes the viewer's export writes.
#include "core/cores.hpp"
#include "export/export_scene.hpp"
#include "map/game_data.hpp"
#include "map/scene_names.hpp"
#include "scene/scene_model.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr const char* usage_text =
    "usage: brickvane-export [--root DIR] [--out DIR] [-j N] GAME LINE...\n"
    "Writes scenes as Wavefront OBJ + MTL files and a TGA texture atlas, named after the\n"
    "scene's line in the game's list, as the viewer's \"OBJ Export\" does.\n"
    "\n"
    "  GAME        lba1 or lba2\n"
    "  LINE        a list line number (1..134 for lba1, 1..148 for lba2) or \"all\"\n"
    "  --root DIR  the directory that holds data/ (default: the working directory)\n"
    "  --out DIR   where the files are written (default: the working directory)\n"
    "  -j N        scenes exported at once (default: the number of cores)\n"
    "  -h, --help  show this text\n"
    "\n"
    "Exit status: 0 when every scene was exported, 1 when any failed, 2 for usage errors.\n";

struct options {
    fs::path root;
    fs::path out;
    int jobs = 0;
    bv::game_id game = bv::game_id::lba1;
    std::vector<int> lines; // ascending, no repeats
};

struct usage_error {
    std::string message;
};

std::optional<int> parse_number(std::string_view s) {
    int v = 0;
    if (s.empty() || s.front() < '0' || s.front() > '9') return std::nullopt;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// Returns the options, or the usage problem; `help` is set for -h/--help.
std::variant<options, usage_error> parse_args(int argc, char** argv, bool& help) {
    options o;
    std::vector<std::string_view> positional;
    bool only_positional = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        auto value = [&](std::string_view name) -> std::optional<std::string_view> {
            if (a.size() > name.size() && a.starts_with(name) && a[name.size()] == '=')
                return a.substr(name.size() + 1);
            if (a == name && i + 1 < argc) return std::string_view(argv[++i]);
            return std::nullopt;
        };
        if (only_positional || a.empty() || a.front() != '-' || a == "-") {
            positional.push_back(a);
        } else if (a == "--") {
            only_positional = true;
        } else if (a == "-h" || a == "--help") {
            help = true;
            return o;
        } else if (a == "--root" || a.starts_with("--root=")) {
            auto v = value("--root");
            if (!v || v->empty()) return usage_error{"--root needs a directory"};
            o.root = fs::path(std::string(*v));
        } else if (a == "--out" || a.starts_with("--out=")) {
            auto v = value("--out");
            if (!v || v->empty()) return usage_error{"--out needs a directory"};
            o.out = fs::path(std::string(*v));
        } else if (a == "-j" || a.starts_with("-j")) {
            std::string_view n = a.substr(2);
            if (n.empty()) {
                if (i + 1 >= argc) return usage_error{"-j needs a number"};
                n = argv[++i];
            }
            const auto jobs = parse_number(n);
            if (!jobs || *jobs < 1 || *jobs > 1024)
                return usage_error{"-j needs a number from 1 to 1024, not '" + std::string(n) +
                                   "'"};
            o.jobs = *jobs;
        } else {
            return usage_error{"unknown option '" + std::string(a) + "'"};
        }
    }
    if (positional.empty()) return usage_error{"GAME and at least one LINE are needed"};
    if (positional[0] == "lba1") {
        o.game = bv::game_id::lba1;
    } else if (positional[0] == "lba2") {
        o.game = bv::game_id::lba2;
    } else {
        return usage_error{"GAME must be lba1 or lba2, not '" + std::string(positional[0]) + "'"};
    }
    if (positional.size() < 2) return usage_error{"no LINE given"};

    const int count = bv::list_line_count(o.game);
    std::vector<bool> chosen(std::size_t(count) + 1, false);
    for (std::size_t i = 1; i < positional.size(); ++i) {
        if (positional[i] == "all") {
            std::fill(chosen.begin() + 1, chosen.end(), true);
            continue;
        }
        const auto line = parse_number(positional[i]);
        if (!line || *line < 1 || *line > count)
            return usage_error{"LINE must be a number from 1 to " + std::to_string(count) +
                               " or 'all', not '" + std::string(positional[i]) + "'"};
        chosen[std::size_t(*line)] = true;
    }
    for (int line = 1; line <= count; ++line)
        if (chosen[std::size_t(line)]) o.lines.push_back(line);
    return o;
}

// Progress on standard error: one line per scene, or a bar that rewrites itself when
// standard error is a terminal. Workers report through it under its lock.
class progress {
  public:
    progress(std::size_t total) : total_(total), bar_(::isatty(STDERR_FILENO) == 1) {}

    void done(const std::string& line, bool failed) {
        std::lock_guard lock(mutex_);
        ++finished_;
        if (failed) ++failed_;
        if (!bar_ || failed) {
            if (bar_) std::fputs("\r\033[K", stderr);
            std::fprintf(stderr, "%s\n", line.c_str());
        }
        if (bar_) draw();
        std::fflush(stderr);
    }

    void finish() {
        std::lock_guard lock(mutex_);
        if (bar_) std::fputs("\n", stderr);
    }

    std::size_t failed() const { return failed_; }

  private:
    void draw() {
        constexpr std::size_t width = 40;
        const std::size_t filled = total_ ? finished_ * width / total_ : width;
        std::string bar(filled, '#');
        bar.resize(width, '.');
        std::fprintf(stderr, "\r[%s] %zu/%zu scenes", bar.c_str(), finished_, total_);
        if (failed_) std::fprintf(stderr, ", %zu failed", failed_);
    }

    std::mutex mutex_;
    std::size_t total_;
    std::size_t finished_ = 0;
    std::size_t failed_ = 0;
    bool bar_;
};

// One unit of work: the lines that export under one base name, oldest first, so that a later
// line overwrites an earlier one in the same order whatever the number of workers.
struct task {
    std::vector<int> lines;
};

std::string quoted(const std::string& name) { return "'" + name + "'"; }

// `model` is the worker's own: each scene is built into it, so the atlas and mesh memory of
// one scene serves the next instead of fresh pages being mapped and cleared for each. `data`
// is the game opened once for the run and shared by every worker (an error when it could not
// be opened: then every scene fails with that error).
void export_line(const options& o, const std::vector<std::string>& names, int line,
                 const bv::result<std::shared_ptr<const bv::game_data>>& data,
                 bv::scene_model& model, progress& report) {
    const std::string& name = names[std::size_t(line - 1)];
    const std::string what = std::string(bv::game_name(o.game)) + " line " +
                             std::to_string(line) + " " + quoted(name);
    try {
        if (!data) {
            report.done(what + ": " + data.error().message, true);
            return;
        }
        auto built =
            bv::rebuild_scene(model, **data, bv::list_line_scene(o.game, line), nullptr);
        if (!built) {
            report.done(what + ": " + built.error().message, true);
            return;
        }
        auto files = bv::export_scene(o.out, name, model.triangles, model.atlas);
        if (!files) {
            report.done(what + ": " + files.error().message, true);
            return;
        }
        report.done(what + " -> " + files->base_name + ".obj (" +
                        std::to_string(model.triangles.size()) + " triangles)",
                    false);
    } catch (const std::bad_alloc&) {
        report.done(what + ": out of memory", true);
    } catch (const std::exception& e) {
        report.done(what + ": " + e.what(), true);
    }
}

} // namespace

int main(int argc, char** argv) {
    bool help = false;
    auto parsed = parse_args(argc, argv, help);
    if (help) {
        std::fputs(usage_text, stdout);
        return 0;
    }
    if (auto* bad = std::get_if<usage_error>(&parsed)) {
        std::fprintf(stderr, "brickvane-export: %s\n%s", bad->message.c_str(), usage_text);
        return 2;
    }
    options o = std::get<options>(std::move(parsed));

    const fs::path out_dir = o.out.empty() ? fs::path(".") : o.out;
    std::error_code ec;
    if (!fs::is_directory(out_dir, ec)) {
        fs::create_directories(out_dir, ec);
        if (ec || !fs::is_directory(out_dir)) {
            std::fprintf(stderr, "brickvane-export: cannot use '%s' as output directory: %s\n",
                         out_dir.c_str(), ec ? ec.message().c_str() : "it is not a directory");
            return 1;
        }
    }

    const int count = bv::list_line_count(o.game);
    const auto names = bv::read_names(bv::names_path(o.game, o.root), count);
    if (!names.warning.empty())
        std::fprintf(stderr, "brickvane-export: warning: %s\n", names.warning.c_str());

    std::vector<task> tasks;
    std::map<std::string, std::size_t> task_of_base;
    for (int line : o.lines) {
        const std::string base = bv::export_base_name(names.lines[std::size_t(line - 1)]);
        auto [it, fresh] = task_of_base.try_emplace(base, tasks.size());
        if (fresh) tasks.emplace_back();
        tasks[it->second].lines.push_back(line);
    }
    for (const auto& t : tasks)
        if (t.lines.size() > 1) {
            std::string list;
            for (int line : t.lines) list += (list.empty() ? "" : ", ") + std::to_string(line);
            std::fprintf(stderr,
                         "brickvane-export: warning: lines %s all export as '%s'; the files of "
                         "line %d are the ones kept\n",
                         list.c_str(),
                         bv::export_base_name(names.lines[std::size_t(t.lines[0] - 1)]).c_str(),
                         t.lines.back());
        }

    // Opened once for the run: every worker reads the same archives.
    const auto data = bv::game_data::open(o.game, o.root);

    unsigned jobs = o.jobs > 0 ? unsigned(o.jobs) : bv::usable_cores();
    jobs = std::clamp<unsigned>(jobs, 1, unsigned(std::max<std::size_t>(tasks.size(), 1)));

    progress report(o.lines.size());
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
        bv::scene_model model;
        for (std::size_t i; (i = next.fetch_add(1)) < tasks.size();)
            for (int line : tasks[i].lines) export_line(o, names.lines, line, data, model, report);
    };
    {
        std::vector<std::jthread> pool;
        for (unsigned i = 1; i < jobs; ++i) pool.emplace_back(worker);
        worker();
    }
    report.finish();

    const std::size_t failed = report.failed();
    std::fprintf(stderr, "brickvane-export: %zu of %zu scenes exported to '%s'",
                 o.lines.size() - failed, o.lines.size(), out_dir.c_str());
    if (failed) std::fprintf(stderr, ", %zu failed", failed);
    std::fputs("\n", stderr);
    return failed ? 1 : 0;
}
