#include "app/viewer_state.hpp"

#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace bv {
namespace {

constexpr std::string_view first_line = "brickvane state 1";

std::vector<std::string_view> words_of(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ') ++i;
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

std::optional<int> number(std::string_view word, int low, int high) {
    int value = 0;
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (ec != std::errc{} || end != word.data() + word.size() || value < low || value > high)
        return std::nullopt;
    return value;
}

error fault(int line, const std::string& what) {
    return make_error(errc::malformed, 0, "line " + std::to_string(line) + ": " + what);
}

} // namespace

std::optional<std::filesystem::path> state_file_path(const char* xdg_state_home, const char* home) {
    if (xdg_state_home != nullptr && xdg_state_home[0] == '/')
        return std::filesystem::path(xdg_state_home) / "brickvane" / "state";
    if (home != nullptr && home[0] != '\0')
        return std::filesystem::path(home) / ".local" / "state" / "brickvane" / "state";
    return std::nullopt;
}

std::string state_text(const viewer_state& state) {
    std::string text = std::string(first_line) + "\n";
    if (state.scene)
        text += "scene " + std::string(game_name(state.scene->game)) + " " +
                std::to_string(state.scene->line) + "\n";
    if (state.window)
        text += "window " + std::to_string(state.window->x) + " " +
                std::to_string(state.window->y) + " " + std::to_string(state.window->w) + " " +
                std::to_string(state.window->h) + "\n";
    if (!state.format.empty()) text += "format " + state.format + "\n";
    text += "levels " + std::to_string(state.top_level) + "\n";
    return text;
}

result<viewer_state> parse_state(std::string_view text) {
    viewer_state state;
    int number_of_line = 0;
    bool started = false;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos)
            return fault(number_of_line + 1, "the file is cut short");
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        ++number_of_line;
        if (!started) {
            if (line != first_line) return fault(1, "not a Brickvane state file");
            started = true;
            continue;
        }
        const auto words = words_of(line);
        if (words.empty()) continue;
        const std::string_view key = words[0];
        if (key == "scene" && words.size() == 3) {
            const std::optional<game_id> game = words[1] == "lba1"   ? std::optional(game_id::lba1)
                                                : words[1] == "lba2" ? std::optional(game_id::lba2)
                                                                     : std::nullopt;
            const auto line_number =
                game ? number(words[2], 1, list_line_count(*game)) : std::nullopt;
            if (!game || !line_number) return fault(number_of_line, "no such scene");
            state.scene = viewer_state::scene_line{*game, *line_number};
        } else if (key == "window" && words.size() == 5) {
            const auto x = number(words[1], -100000, 100000);
            const auto y = number(words[2], -100000, 100000);
            const auto w = number(words[3], 1, 100000);
            const auto h = number(words[4], 1, 100000);
            if (!x || !y || !w || !h) return fault(number_of_line, "not a window's place");
            state.window = viewer_state::window_place{*x, *y, *w, *h};
        } else if (key == "format" && words.size() == 2) {
            state.format = std::string(words[1]);
        } else if (key == "levels" && words.size() == 2) {
            const auto top = number(words[1], 0, 24);
            if (!top) return fault(number_of_line, "levels go from 0 to 24");
            state.top_level = *top;
        } else {
            return fault(number_of_line, "not understood");
        }
    }
    if (!started) return fault(1, "the file is empty");
    return state;
}

result<viewer_state> load_state(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return viewer_state{};
    std::ifstream in(path, std::ios::binary);
    if (!in) return make_error(errc::io, 0, "cannot be read");
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) return make_error(errc::io, 0, "cannot be read");
    return parse_state(bytes.str());
}

result<void> save_state(const std::filesystem::path& path, const viewer_state& state) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return make_error(errc::io, 0, path.parent_path().string() + ": " + ec.message());
    std::filesystem::path temporary = path;
    temporary += ".new-" + std::to_string(::getpid());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << state_text(state);
        out.close();
        if (!out) {
            std::filesystem::remove(temporary, ec);
            return make_error(errc::io, 0, temporary.string() + ": cannot be written");
        }
    }
    std::filesystem::rename(temporary, path, ec);
    if (ec) {
        const std::string reason = ec.message();
        std::filesystem::remove(temporary, ec);
        return make_error(errc::io, 0, path.string() + ": " + reason);
    }
    return {};
}

} // namespace bv
