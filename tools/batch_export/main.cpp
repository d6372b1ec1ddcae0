// brickvane-export: writes scenes of either game without a display, as the exact OBJ, MTL and
// TGA files, in one of the indexed formats, or as pictures (one per scene, or a contact
// sheet of a game). A list line selects and names a scene exactly
// as the viewer's lists do, and the files come from the same export call, so they are the
// bytes the viewer's export writes.
#include "tools/batch_export/pictures.hpp"
#include "tools/batch_export/site_files.hpp"

#include "core/command_line.hpp"
#include "core/cores.hpp"
#include "core/parallel.hpp"
#include "core/printable_text.hpp"
#include "export/contact_sheet.hpp"
#include "export/export_formats.hpp"
#include "export/export_scene.hpp"
#include "export/glb_compact.hpp"
#include "export/output_file.hpp"
#include "export/parallel_parts.hpp"
#include "map/game.hpp"
#include "map/game_data.hpp"
#include "map/map_data.hpp"
#include "map/scene_names.hpp"
#include "scene/mesh.hpp"
#include "scene/scene_model.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

struct options {
    fs::path root;
    fs::path out;
    int jobs = 0;
    bv::game_id game = bv::game_id::lba1;
    bv::export_format format = bv::export_format::obj;
    bool list = false;
    std::vector<int> lines; // ascending, no repeats
    bv::exporter::picture_request picture;
    std::optional<fs::path> sheet; // --sheet: the contact sheet's file
    std::optional<fs::path> site;  // --site: the web site's directory
    std::vector<bv::game_id> site_games;
    bool format_given = false;
    std::vector<std::string> picture_options; // the picture options given, to check they apply
    bv::level_range levels;                   // --levels: only these are written
};

// The size of a sheet's thumbnail box when none is asked.
constexpr int default_thumbnail_side = 256;

std::optional<int> parse_number(std::string_view s) {
    int v = 0;
    if (s.empty() || s.front() < '0' || s.front() > '9') return std::nullopt;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return v;
}

std::optional<bv::game_id> parse_game(std::string_view s) {
    for (const bv::game_id game : {bv::game_id::lba1, bv::game_id::lba2})
        if (s == bv::game_name(game)) return game;
    return std::nullopt;
}

std::string game_fault(std::string_view word) {
    return "must be lba1 or lba2, not '" + std::string(word) + "'";
}

// "WxH" with both at least 1.
std::optional<std::pair<int, int>> parse_size(std::string_view s) {
    const auto x = s.find('x');
    if (x == s.npos) return std::nullopt;
    const auto w = parse_number(s.substr(0, x)), h = parse_number(s.substr(x + 1));
    if (!w || !h || *w < 1 || *h < 1) return std::nullopt;
    return std::pair{*w, *h};
}

std::optional<double> parse_scale(std::string_view s) {
    double v = 0;
    if (s.empty() || s.front() < '0' || s.front() > '9') return std::nullopt;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || end != s.data() + s.size() || !(v > 0)) return std::nullopt;
    return v;
}

// The formats in --help: each one's name, use and files.
bv::cli::help_table format_table() {
    bv::cli::help_table t{.heading = "Formats", .rows = {}};
    for (const auto& f : bv::export_formats())
        t.rows.push_back(
            {f.name, std::string(f.description) + ".\nFiles: " + std::string(f.files) + "."});
    return t;
}

// The exporter's command line; its options are stored into `o`.
bv::cli::program command(options& o) {
    const auto format = [&o](std::string_view v) -> std::string {
        if (const auto f = bv::parse_export_format(v)) {
            o.format = *f;
            o.format_given = true;
            return "";
        }
        std::string known;
        for (const auto& f : bv::export_formats())
            known += (known.empty() ? "" : ", ") + std::string(f.name);
        return "must be one of " + known + ", not '" + std::string(v) + "'";
    };
    const auto list = [&o](std::string_view v) -> std::string {
        const auto game = parse_game(v);
        if (!game) return game_fault(v);
        o.list = true;
        o.game = *game;
        return "";
    };
    // The picture options remember that they were given, so that one that does not apply is
    // refused.
    const auto picture_option = [&o](std::string_view name, auto take) {
        return [&o, name, take](std::string_view v) -> std::string {
            std::string fault = take(v);
            if (fault.empty()) o.picture_options.emplace_back(name);
            return fault;
        };
    };
    const auto view = picture_option("--view", [&o](std::string_view v) -> std::string {
        if (v == "map")
            o.picture.view = bv::picture_view::map;
        else if (v == "viewer")
            o.picture.view = bv::picture_view::viewer;
        else
            return "must be map or viewer, not '" + std::string(v) + "'";
        return "";
    });
    const auto size = picture_option("--size", [&o](std::string_view v) -> std::string {
        const auto wh = parse_size(v);
        if (!wh)
            return "needs a width and a height in pixels such as 1024x768, not '" + std::string(v) +
                   "'";
        o.picture.size.width = wh->first;
        o.picture.size.height = wh->second;
        return "";
    });
    const auto scale = picture_option("--scale", [&o](std::string_view v) -> std::string {
        const auto px = parse_scale(v);
        if (!px || *px > bv::max_map_scale)
            return "needs pixels per grid column above 0 and at most " +
                   std::to_string(int(bv::max_map_scale)) + ", not '" + std::string(v) + "'";
        o.picture.size.scale = *px;
        return "";
    });
    const auto background = picture_option("--background", [&o](std::string_view v) -> std::string {
        if (v != "none") return "takes only none, not '" + std::string(v) + "'";
        o.picture.transparent = true;
        return "";
    });
    const auto levels = [&o](std::string_view v) -> std::string {
        const std::size_t dash = v.find('-');
        const auto low = parse_number(v.substr(0, dash));
        const auto high =
            dash == std::string_view::npos ? std::nullopt : parse_number(v.substr(dash + 1));
        if (!low || !high || *low > *high || *high >= bv::grid_levels)
            return "needs two levels from 0 to " + std::to_string(bv::grid_levels - 1) +
                   ", the lower first, such as 0-12, not '" + std::string(v) + "'";
        o.levels = bv::level_range{*low, *high};
        return "";
    };
    const auto sheet = [&o](std::string_view v) -> std::string {
        if (v.empty()) return "needs a file name";
        o.sheet = fs::path(std::string(v));
        return "";
    };
    const auto site = [&o](std::string_view v) -> std::string {
        if (v.empty()) return "needs a directory";
        o.site = fs::path(std::string(v));
        return "";
    };
    return {
        .name = "brickvane-export",
        .synopsis = {"[--root DIR] [--out DIR] [-j N] [--format FORMAT] GAME LINE...",
                     "[--root DIR] [-j N] --sheet FILE.png GAME [LINE...]",
                     "[--root DIR] [-j N] --site DIR [GAME...]", "[--root DIR] --list GAME",
                     "--version | --help"},
        .summary = "Writes scenes of the game's list as files named after the scene's line, as "
                   "the\nviewer's \"OBJ Export\" does.\n",
        .operands = {{"GAME", "lba1 or lba2"},
                     {"LINE", "a list line number (1..134 for lba1, 1..148 for lba2), a range\n"
                              "of lines such as 1-20, or \"all\""}},
        .options =
            {
                {"--root", "DIR", "the directory that holds data/ (default: the working directory)",
                 bv::cli::path_value(o.root)},
                {"--out", "DIR", "where the files are written (default: the working directory)",
                 bv::cli::path_value(o.out)},
                {"-j", "N", "scenes exported at once (default: the number of cores)",
                 bv::cli::int_value(o.jobs, 1, 1024)},
                {"--format", "FORMAT", "what to write (default: obj; see Formats)", format},
                {"--levels", "A-B",
                 "only the cells at levels A to B, as the viewer's cut-away shows\n"
                 "them (default: 0-24, every level)",
                 levels},
                {"--view", "VIEW",
                 "pictures (--format png, --sheet): map (default), the scene from the\n"
                 "direction its bricks are drawn from, framed on its cells, as\n"
                 "<name>-map.png; viewer, the viewer's left view at its start-up\n"
                 "camera, as <name>-view.png",
                 view},
                {"--size", "WxH",
                 "the picture's size; map: the scene fitted into it (default: as\n"
                 "large as the scene at the scale); viewer: default 1024x1024;\n"
                 "--sheet: the thumbnails' box (default 256x256)",
                 size},
                {"--scale", "PX", "map: pixels per grid column (default 48, the bricks' own scale)",
                 scale},
                {"--background", "none",
                 "pictures: transparent where nothing is drawn (default: the view's\n"
                 "own, opaque black)",
                 background},
                {"--sheet", "FILE.png",
                 "a contact sheet of the game's scenes (all, or the LINEs given):\n"
                 "each scene's map picture as a thumbnail with its line and name",
                 sheet},
                {"--site", "DIR",
                 "a web site of every scene of the GAMEs (default: both) in DIR:\n"
                 "index.html with the map pictures, a three.js viewer page, and\n"
                 "each scene as a compact GLB; serve it with any web server, such\n"
                 "as python3 -m http.server -d DIR",
                 site},
                {"--list", "GAME",
                 "print the game's list on standard output, one line per scene:\n"
                 "line, scene number, name, file base name, separated by tabs",
                 list},
            },
        .tables = {format_table()},
        .notes = "Progress and errors go to standard error. Exit status: 0 when every scene was\n"
                 "exported, 1 when any failed or the game's data directory is missing, 2 for "
                 "usage\nerrors.\n"
                 "On SIGINT, SIGTERM or SIGHUP the files of the scenes in progress are not "
                 "written and the\nprogram ends by that signal.\n",
    };
}

// The game and lines of an export, or of --list none; returns the fault, empty when none.
std::string take_operands(options& o, const std::vector<std::string_view>& words) {
    if (o.list) {
        if (!words.empty()) return "--list takes no LINE, not '" + std::string(words[0]) + "'";
        return "";
    }
    if (o.site) {
        if (o.sheet) return "--site and --sheet do not go together";
        if (o.format_given) return "--site and --format do not go together";
        if (!o.picture_options.empty())
            return o.picture_options.front() + " does not go with --site";
        for (const std::string_view word : words) {
            const auto game = parse_game(word);
            if (!game) return "GAME " + game_fault(word);
            if (std::find(o.site_games.begin(), o.site_games.end(), *game) == o.site_games.end())
                o.site_games.push_back(*game);
        }
        if (o.site_games.empty()) o.site_games = {bv::game_id::lba1, bv::game_id::lba2};
        return "";
    }
    const auto given = [&o](std::string_view option) {
        return std::find(o.picture_options.begin(), o.picture_options.end(), option) !=
               o.picture_options.end();
    };
    if (o.sheet) {
        if (o.format_given) return "--sheet and --format do not go together";
        if (given("--scale"))
            return "--scale does not go with --sheet: the thumbnails are fitted into --size";
        o.format = bv::export_format::png;
        if (o.picture.size.width == 0)
            o.picture.size.width = o.picture.size.height = default_thumbnail_side;
    } else if (o.format != bv::export_format::png && !o.picture_options.empty()) {
        return o.picture_options.front() + " applies to pictures: --format png or --sheet";
    } else if (o.picture.view == bv::picture_view::viewer && given("--scale")) {
        return "--scale applies to --view map only";
    }
    if (words.empty()) return "GAME and at least one LINE are needed";
    const auto game = parse_game(words[0]);
    if (!game) return "GAME " + game_fault(words[0]);
    o.game = *game;
    if (words.size() < 2 && !o.sheet) return "no LINE given";
    std::vector<std::string_view> lines(words.begin() + 1, words.end());
    if (lines.empty()) lines.push_back("all"); // a sheet of the whole game

    const int count = bv::list_line_count(o.game);
    std::vector<bool> chosen(std::size_t(count) + 1, false);
    for (const std::string_view arg : lines) {
        if (arg == "all") {
            std::fill(chosen.begin() + 1, chosen.end(), true);
            continue;
        }
        const auto dash = arg.find('-');
        const auto first = parse_number(arg.substr(0, dash));
        const auto last = dash == arg.npos ? first : parse_number(arg.substr(dash + 1));
        if (!first || !last || *first < 1 || *last > count || *first > *last)
            return "LINE must be a number from 1 to " + std::to_string(count) +
                   ", a range such as 1-20 within them, or 'all', not '" + std::string(arg) + "'";
        for (int line = *first; line <= *last; ++line) chosen[std::size_t(line)] = true;
    }
    for (int line = 1; line <= count; ++line)
        if (chosen[std::size_t(line)]) o.lines.push_back(line);
    return "";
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
            std::fprintf(stderr, "%s\n", bv::printable_text(line).c_str());
        }
        if (bar_) draw();
        std::fflush(stderr);
    }

    /// A note on a scene that was exported: shown whether or not a bar is drawn.
    void note(const std::string& line) {
        std::lock_guard lock(mutex_);
        if (bar_) std::fputs("\r\033[K", stderr);
        std::fprintf(stderr, "brickvane-export: note: %s\n", bv::printable_text(line).c_str());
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
// is the game opened once for the run and shared by every worker. `use` does the line's work
// with the built scene and returns what to report after the scene's name (" -> file ...") or an
// error. Returns whether the work was done.
template <class Use>
bool do_line(const options& o, const std::vector<std::string>& names, int line,
             const bv::result<std::shared_ptr<const bv::game_data>>& data, bv::scene_model& model,
             progress& report, const Use& use) {
    const std::string& name = names[std::size_t(line - 1)];
    const std::string what =
        std::string(bv::game_name(o.game)) + " line " + std::to_string(line) + " " + quoted(name);
    // Without the driver nothing is drawn, and the run says so once when it ends.
    const bool pictures = o.format == bv::export_format::png;
    if (pictures && bv::exporter::pictures_known_missing()) return false;
    try {
        // Only the exact OBJ writes the mesh records: the indexed formats and the pictures make
        // their vertices from the grid, and their build skips the records.
        const bool from_grid = o.sheet || o.format != bv::export_format::obj;
        const auto parts = from_grid ? bv::scene_parts::map_and_atlas : bv::scene_parts::all;
        auto built = bv::rebuild_scene(model, **data, bv::list_line_scene(o.game, line), nullptr,
                                       nullptr, parts);
        if (!built) {
            report.done(what + ": " + built.error().message, true);
            return false;
        }
        bv::keep_levels(model, o.levels);
        if (pictures && !bv::exporter::pictures_ready()) return false;
        bv::result<std::string> done = use(name);
        if (!done) {
            report.done(what + ": " + done.error().message, true);
            return false;
        }
        report.done(what + *done, false);
        // The viewer says the same, on standard error and in its status line.
        if (model.left_out_bricks > 0)
            report.note(what + ": " + bv::left_out_bricks_text(model.left_out_bricks));
        return true;
    } catch (const std::bad_alloc&) {
        report.done(what + ": out of memory", true);
    } catch (const std::exception& e) {
        report.done(what + ": " + e.what(), true);
    }
    return false;
}

std::string pixels_text(int width, int height) {
    return std::to_string(width) + "x" + std::to_string(height) + " pixels";
}

// Writes the line's files in the chosen format.
bool export_line(const options& o, const std::vector<std::string>& names, int line,
                 const bv::result<std::shared_ptr<const bv::game_data>>& data,
                 bv::scene_model& model, progress& report) {
    return do_line(o, names, line, data, model, report,
                   [&](const std::string& name) -> bv::result<std::string> {
                       if (o.format == bv::export_format::png) {
                           auto picture = bv::exporter::scene_picture_file(model, o.picture);
                           if (!picture) return picture.error();
                           auto files =
                               bv::write_picture_file(o.out, name, o.picture.view, picture->png);
                           if (!files) return files.error();
                           return " -> " + files->files.front().filename().string() + " (" +
                                  pixels_text(picture->width, picture->height) + ")";
                       }
                       auto files = bv::export_scene_as(o.format, o.out, name, model);
                       if (!files) return files.error();
                       return " -> " + files->files.front().filename().string() + " (" +
                              std::to_string(model.without_mesh ? bv::mesh_triangle_count(model.map)
                                                                : model.triangles.size()) +
                              " triangles)";
                   });
}

// Draws the line's thumbnail for the contact sheet into `cell`.
bool sheet_line(const options& o, const std::vector<std::string>& names, int line,
                const bv::result<std::shared_ptr<const bv::game_data>>& data,
                bv::scene_model& model, progress& report, bv::sheet_cell& cell) {
    return do_line(o, names, line, data, model, report,
                   [&](const std::string&) -> bv::result<std::string> {
                       auto picture = bv::exporter::scene_thumbnail(
                           model, o.picture, o.picture.size.width, o.picture.size.height);
                       if (!picture) return picture.error();
                       cell.picture = std::move(*picture);
                       return std::string(" drawn for the sheet");
                   });
}

// Composes the sheet of the lines drawn and writes it under a temporary name, renamed when
// complete. Returns whether it was written; says why not on standard error.
bool write_sheet(const options& o, const std::vector<bv::sheet_cell>& cells, std::size_t failed) {
    bv::sheet_layout layout;
    std::string game = std::string(bv::game_name(o.game));
    for (char& c : game) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    layout.title = game + ": " + std::to_string(cells.size()) +
                   (cells.size() == 1 ? " scene" : " scenes") +
                   (failed ? ", " + std::to_string(failed) + " failed" : std::string());
    layout.thumb_width = o.picture.size.width;
    layout.thumb_height = o.picture.size.height;
    layout.transparent = o.picture.transparent;
    const std::string file = bv::printable_text(o.sheet->string());
    auto sheet = bv::contact_sheet(cells, layout);
    bv::result<std::vector<std::uint8_t>> png =
        sheet ? bv::picture_png(*sheet) : bv::result<std::vector<std::uint8_t>>(sheet.error());
    if (png) {
        const fs::path dir = o.sheet->has_parent_path() ? o.sheet->parent_path() : fs::path(".");
        const bv::scene_file files[] = {{o.sheet->filename().string(), {*png}}};
        auto written = bv::write_scene_files(dir, files);
        if (written) {
            std::fprintf(
                stderr, "brickvane-export: contact sheet of %zu scenes written to '%s' (%s)\n",
                cells.size(), file.c_str(), pixels_text(sheet->width, sheet->height).c_str());
            return true;
        }
        png = written.error();
    }
    std::fprintf(stderr, "brickvane-export: cannot write the contact sheet '%s': %s\n",
                 file.c_str(), bv::printable_text(png.error().message).c_str());
    return false;
}

// SIGINT, SIGTERM and SIGHUP are blocked in every thread (the workers inherit the mask) and
// taken by one thread of their own with sigwait. Being an ordinary thread, not a handler, it
// may lock and allocate: it removes the temporaries of the scenes in progress, so no
// unfinished file is left, and then ends the process by the same signal, which a shell
// reports as the usual 130 (SIGINT) or 143 (SIGTERM). Must run before any other thread
// starts.
void take_interrupts() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set] {
        int sig = 0;
        while (sigwait(&set, &sig) != 0) {
        }
        bv::remove_temporaries_for_exit();
        const char* name = sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "SIGHUP";
        const std::string text = std::string(::isatty(STDERR_FILENO) == 1 ? "\n" : "") +
                                 "brickvane-export: interrupted by " + name +
                                 "; the scenes in progress were not written\n";
        (void)!::write(STDERR_FILENO, text.data(), text.size());
        std::signal(sig, SIG_DFL);
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, sig);
        pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
        ::raise(sig);
        ::_exit(128 + sig);
    }).detach();
}

// A name as one tab-separated field: backslash and control bytes become C escapes.
std::string field_text(std::string_view name) {
    std::string out;
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (u < 0x20 || u == 0x7F) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", u);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

int list_scenes(const options& o) {
    const int count = bv::list_line_count(o.game);
    const auto names = bv::read_names(bv::names_path(o.game, o.root), count);
    if (!names.warning.empty())
        std::fprintf(stderr, "brickvane-export: warning: %s\n",
                     bv::printable_text(names.warning).c_str());
    std::string text;
    for (int line = 1; line <= count; ++line) {
        const std::string& name = names.lines[std::size_t(line - 1)];
        text += std::to_string(line) + "\t" + std::to_string(bv::list_line_scene(o.game, line)) +
                "\t" + field_text(name) + "\t" + field_text(bv::export_base_name(name)) + "\n";
    }
    std::fputs(text.c_str(), stdout);
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

// One above the highest level that holds a cell; 0 for an empty grid.
int top_level(const bv::map_data& map) {
    int top = 0;
    if (!map.grid) return 0;
    for (const auto& column_row : map.grid->columns)
        for (const auto& column : column_row)
            for (int level = int(column.size()); level > top; --level)
                if (column[std::size_t(level - 1)].brick >= 0) {
                    top = level;
                    break;
                }
    return top;
}

// The size of a site's thumbnails: each scene's map picture fitted into this box.
constexpr int site_thumbnail_side = 256;

// Writes a web site of the games' scenes: scene by scene, each scene's compact GLB and map
// picture together, then three.js and the pages, the index last. A scene that fails is left
// out of the pages and counted.
int make_site(options o) {
    const fs::path site = *o.site;
    struct game_run {
        bv::game_id game;
        bv::result<std::shared_ptr<const bv::game_data>> data;
        std::vector<std::string> names;
    };
    std::vector<game_run> games;
    for (const bv::game_id game : o.site_games) {
        std::error_code ec;
        const fs::path game_dir = bv::names_path(game, o.root).parent_path().lexically_normal();
        if (!fs::is_directory(game_dir, ec)) {
            std::fprintf(stderr,
                         "brickvane-export: no %s data: '%s' is not a directory (--root names the "
                         "directory that holds data/)\n",
                         std::string(bv::game_name(game)).c_str(),
                         bv::printable_text(game_dir.string()).c_str());
            return 1;
        }
        auto data = bv::game_data::open(game, o.root);
        if (!data) {
            std::fprintf(stderr, "brickvane-export: %s: %s\n",
                         std::string(bv::game_name(game)).c_str(),
                         bv::printable_text(data.error().message).c_str());
            return 1;
        }
        const int count = bv::list_line_count(game);
        auto names = bv::read_names(bv::names_path(game, o.root), count);
        if (!names.warning.empty())
            std::fprintf(stderr, "brickvane-export: warning: %s\n",
                         bv::printable_text(names.warning).c_str());
        games.push_back({game, std::move(data), std::move(names.lines)});
    }
    const auto three = bv::exporter::three_directory();
    if (!three) {
        std::fprintf(stderr, "brickvane-export: %s\n",
                     bv::printable_text(three.error().message).c_str());
        return 1;
    }
    std::error_code ec;
    for (const auto& g : games) fs::create_directories(site / bv::game_name(g.game), ec);
    if (ec || !fs::is_directory(site)) {
        std::fprintf(stderr, "brickvane-export: cannot use '%s' as the site's directory: %s\n",
                     bv::printable_text(site.string()).c_str(),
                     ec ? ec.message().c_str() : "it is not a directory");
        return 1;
    }

    struct site_task {
        std::size_t game = 0;
        int line = 0;
    };
    std::vector<site_task> tasks;
    for (std::size_t g = 0; g < games.size(); ++g)
        for (int line = 1; line <= bv::list_line_count(games[g].game); ++line)
            tasks.push_back({g, line});
    unsigned jobs = o.jobs > 0 ? unsigned(o.jobs) : bv::usable_cores();
    jobs = std::clamp<unsigned>(jobs, 1, unsigned(tasks.size()));
    bv::export_thread_limit() = std::max(1u, (bv::usable_cores() + jobs - 1) / jobs);
    bv::exporter::picture_request thumbnail;
    thumbnail.view = bv::picture_view::map;
    thumbnail.size = {site_thumbnail_side, site_thumbnail_side, 0};
    thumbnail.transparent = true;
    // The driver opens while the workers read their first scenes (see do_line).
    const bv::exporter::pictures_started pictures = bv::exporter::start_pictures(jobs, thumbnail);
    std::vector<std::optional<bv::site_scene>> made(tasks.size());
    progress report(tasks.size());
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
        bv::scene_model model;
        for (std::size_t i; (i = next.fetch_add(1)) < tasks.size();) {
            const game_run& g = games[tasks[i].game];
            const int line = tasks[i].line;
            options one = o;
            one.game = g.game;
            one.format = bv::export_format::png; // the picture needs the whole build
            do_line(one, g.names, line, g.data, model, report,
                    [&](const std::string& name) -> bv::result<std::string> {
                        // The GLB is made beside the thumbnail, which waits for the
                        // driver's pixel threads; both only read the model.
                        auto made_glb = std::async(std::launch::async, [&] {
                            return bv::glb_compact_file(name, model.map, model.atlas);
                        });
                        auto picture = bv::exporter::site_thumbnail_file(model, thumbnail);
                        auto glb = made_glb.get();
                        if (!glb) return glb.error();
                        if (!picture) return picture.error();
                        const std::string game = std::string(bv::game_name(g.game));
                        const std::string stem = std::to_string(line);
                        const bv::scene_file files[] = {{stem + ".glb", {*glb}},
                                                        {stem + ".png", {picture->png}}};
                        if (auto w = bv::write_scene_files(site / game, files); !w)
                            return w.error();
                        bv::site_scene s;
                        s.game = game;
                        s.line = line;
                        s.name = name;
                        s.glb = game + "/" + stem + ".glb";
                        s.glb_download = bv::export_base_name(name) + ".glb";
                        s.glb_bytes = glb->size();
                        s.thumbnail = game + "/" + stem + ".png";
                        s.thumbnail_width = picture->width;
                        s.thumbnail_height = picture->height;
                        s.bricks = model.map.brick_count;
                        s.cells = model.occupied_cells;
                        s.triangles = bv::mesh_triangle_count(model.map);
                        s.top_level = top_level(model.map);
                        made[i] = std::move(s);
                        return " -> " + game + "/" + stem + ".glb (" + std::to_string(s.triangles) +
                               " triangles)";
                    });
        }
    };
    {
        std::vector<std::jthread> pool;
        for (unsigned i = 1; i < jobs; ++i) pool.emplace_back(worker);
        worker();
    }
    report.finish();
    if (auto ready = bv::exporter::pictures_ready(); !ready) {
        std::fprintf(stderr, "brickvane-export: %s\n",
                     bv::printable_text(ready.error().message).c_str());
        return 1;
    }

    std::vector<bv::site_scene> scenes;
    for (auto& m : made)
        if (m) scenes.push_back(std::move(*m));
    auto written = bv::exporter::write_site_library(*three, site);
    if (written) written = bv::exporter::write_site_pages(site, scenes);
    if (!written) {
        std::fprintf(stderr, "brickvane-export: cannot write the site's pages: %s\n",
                     bv::printable_text(written.error().message).c_str());
        return 1;
    }
    const std::size_t failed = report.failed();
    std::fprintf(stderr, "brickvane-export: site of %zu of %zu scenes written to '%s'",
                 scenes.size(), tasks.size(),
                 bv::printable_text((site / "index.html").string()).c_str());
    if (failed) std::fprintf(stderr, ", %zu failed", failed);
    std::fputs("\n", stderr);
    return failed ? 1 : 0;
}
} // namespace

int main(int argc, char** argv) {
    // First of all, so that a signal which comes while the rest starts up is reported too.
    take_interrupts();
    options o;
    const bv::cli::program cmd = command(o);
    const bv::cli::parsed parsed = bv::cli::parse(cmd, argc, argv);
    if (const auto status = bv::cli::answer(cmd, parsed)) return *status;
    if (const std::string fault = take_operands(o, parsed.operands); !fault.empty())
        return bv::cli::usage_error(cmd.name, fault);
    // A file size limit then fails the write that meets it, and the error names the file,
    // instead of the signal ending the process.
    std::signal(SIGXFSZ, SIG_IGN);

    if (o.site) return make_site(o);

    // Every scene reads this directory: without it, say so once instead of once per scene.
    const fs::path game_dir = bv::names_path(o.game, o.root).parent_path().lexically_normal();
    std::error_code ec;
    if (!fs::is_directory(game_dir, ec)) {
        std::fprintf(stderr,
                     "brickvane-export: no %s data: '%s' is not a directory (--root names the "
                     "directory that holds data/)\n",
                     std::string(bv::game_name(o.game)).c_str(),
                     bv::printable_text(game_dir.string()).c_str());
        return 1;
    }
    if (o.list) return list_scenes(o);
    // The offscreen driver takes some tens of ms to open: it opens while the data is read.
    bv::exporter::pictures_started pictures;
    if (o.format == bv::export_format::png)
        pictures = bv::exporter::start_pictures(
            std::min(o.jobs > 0 ? unsigned(o.jobs) : bv::usable_cores(),
                     unsigned(std::max<std::size_t>(o.lines.size(), 1))),
            bv::exporter::drawn_pictures(o.picture, o.sheet.has_value()));

    // Opened once for the run: every worker reads the same archives. Every scene needs them,
    // so a fault in them (a missing archive, a broken palette) is told once, for the game,
    // and nothing is written.
    const auto data = bv::game_data::open(o.game, o.root);
    if (!data) {
        std::fprintf(stderr, "brickvane-export: %s: %s\n",
                     std::string(bv::game_name(o.game)).c_str(),
                     bv::printable_text(data.error().message).c_str());
        std::fprintf(stderr, "brickvane-export: 0 of %zu scenes exported, %zu failed\n",
                     o.lines.size(), o.lines.size());
        return 1;
    }

    const fs::path out_dir = o.out.empty() ? fs::path(".") : o.out;
    if (!fs::is_directory(out_dir, ec)) {
        fs::create_directories(out_dir, ec);
        if (ec || !fs::is_directory(out_dir)) {
            std::fprintf(stderr, "brickvane-export: cannot use '%s' as output directory: %s\n",
                         bv::printable_text(out_dir.string()).c_str(),
                         ec ? ec.message().c_str() : "it is not a directory");
            return 1;
        }
    }

    const int count = bv::list_line_count(o.game);
    const auto names = bv::read_names(bv::names_path(o.game, o.root), count);
    if (!names.warning.empty())
        std::fprintf(stderr, "brickvane-export: warning: %s\n",
                     bv::printable_text(names.warning).c_str());

    std::vector<task> tasks;
    std::map<std::string, std::size_t> task_of_base;
    for (int line : o.lines) {
        // A sheet writes no file per line: every line is its own task.
        const std::string base = o.sheet ? std::to_string(line)
                                         : bv::export_base_name(names.lines[std::size_t(line - 1)]);
        auto [it, fresh] = task_of_base.try_emplace(base, tasks.size());
        if (fresh) tasks.emplace_back();
        tasks[it->second].lines.push_back(line);
    }
    unsigned jobs = o.jobs > 0 ? unsigned(o.jobs) : bv::usable_cores();
    jobs = std::clamp<unsigned>(jobs, 1, unsigned(std::max<std::size_t>(tasks.size(), 1)));

    // The cores are shared out between the scenes exported at once, rounded up: an export
    // with a second thread encodes its image beside its vertex work, and a core is rarely
    // busy with both of two exports at the same moment.
    bv::export_thread_limit() = std::max(1u, (bv::usable_cores() + jobs - 1) / jobs);

    progress report(o.lines.size());
    std::vector<char> written(std::size_t(count) + 1, 0); // by line; each line has one worker
    std::vector<bv::sheet_cell> cells(o.sheet ? o.lines.size() : 0);
    for (std::size_t i = 0; i < cells.size(); ++i) {
        cells[i].line = o.lines[i];
        cells[i].name = names.lines[std::size_t(o.lines[i] - 1)];
    }
    // Each worker keeps its scene's buffers for the next one it builds.
    std::vector<bv::scene_model> models(jobs);
    bv::run_parts_on(jobs, tasks.size(), [&](std::size_t i, unsigned worker) {
        bv::scene_model& model = models[worker];
        for (int line : tasks[i].lines)
            written[std::size_t(line)] =
                o.sheet ? sheet_line(o, names.lines, line, data, model, report, cells[i])
                        : export_line(o, names.lines, line, data, model, report);
    });
    report.finish();
    // Every picture needs the offscreen GL; the workers read their scenes while it opened.
    // Without it, they drew nothing: say so once.
    if (o.format == bv::export_format::png) {
        if (auto ready = bv::exporter::pictures_ready(); !ready) {
            std::fprintf(stderr, "brickvane-export: %s\n",
                         bv::printable_text(ready.error().message).c_str());
            return 1;
        }
    }

    // Lines of one base name write the same files, the later over the earlier; which files
    // remain is known only now: a line that failed replaced nothing.
    for (const auto& t : tasks) {
        if (t.lines.size() < 2) continue;
        std::string list;
        for (int line : t.lines) list += (list.empty() ? "" : ", ") + std::to_string(line);
        const auto kept = std::find_if(t.lines.rbegin(), t.lines.rend(),
                                       [&](int line) { return written[std::size_t(line)] != 0; });
        const std::string base =
            bv::printable_text(bv::export_base_name(names.lines[std::size_t(t.lines[0] - 1)]));
        if (kept != t.lines.rend()) {
            std::fprintf(stderr,
                         "brickvane-export: warning: lines %s all export as '%s'; the files of "
                         "line %d are the ones kept\n",
                         list.c_str(), base.c_str(), *kept);
        } else {
            std::fprintf(stderr,
                         "brickvane-export: warning: lines %s all export as '%s'; none of them "
                         "was exported\n",
                         list.c_str(), base.c_str());
        }
    }

    const std::size_t failed = report.failed();
    if (o.sheet) return write_sheet(o, cells, failed) && failed == 0 ? 0 : 1;
    std::fprintf(stderr, "brickvane-export: %zu of %zu scenes exported to '%s'",
                 o.lines.size() - failed, o.lines.size(),
                 bv::printable_text(out_dir.string()).c_str());
    if (failed) std::fprintf(stderr, ", %zu failed", failed);
    std::fputs("\n", stderr);
    return failed ? 1 : 0;
}
