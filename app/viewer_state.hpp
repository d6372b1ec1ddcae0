#pragma once
// What the viewer remembers between runs: the last scene, the window's place and size, the
// export format and the cut-away. Kept as a few lines of text under $XDG_STATE_HOME, so that
// a person can read (or delete) it; a file that does not read back is ignored whole.
#include "core/result.hpp"
#include "map/game.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace bv {

struct viewer_state {
    struct scene_line {
        game_id game = game_id::lba1;
        int line = 1; // from 1
        bool operator==(const scene_line&) const = default;
    };
    struct window_place {
        int x = 0, y = 0, w = 1000, h = 700;
        bool operator==(const window_place&) const = default;
    };
    std::optional<scene_line> scene;
    std::optional<window_place> window;
    std::string format; // the exporter's name of the format ("obj", "glb", ...)
    int top_level = 24; // levels above are cut away
    bool operator==(const viewer_state&) const = default;
};

/// The state file: $XDG_STATE_HOME/brickvane/state, or ~/.local/state/brickvane/state when
/// XDG_STATE_HOME is unset, empty or not absolute; none without either.
std::optional<std::filesystem::path> state_file_path(const char* xdg_state_home, const char* home);

/// The text of a state file.
std::string state_text(const viewer_state& state);

/// Reads the text back. Any line it does not understand, a value out of its range or a
/// missing first line fails the whole file, with the line's number and what is wrong.
result<viewer_state> parse_state(std::string_view text);

/// Reads the file; no file is the empty state, not an error.
result<viewer_state> load_state(const std::filesystem::path& path);

/// Writes the file whole under a temporary name and renames it, making its directory.
result<void> save_state(const std::filesystem::path& path, const viewer_state& state);

} // namespace bv
