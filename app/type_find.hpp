#pragma once
// Finding a scene by typing part of its name while a list has the keyboard focus. The typed
// text selects the next line whose name contains it, ignoring ASCII case; a pause starts a
// new search. Times are seconds on any steady clock, passed in by the caller.
#include <string>
#include <string_view>
#include <vector>

namespace bv {

/// A pause longer than this between two keys starts a new search.
constexpr double type_find_pause = 1.5;

/// The first line (from 1) at or after `start_line` whose name contains `text` ignoring ASCII
/// case, going round past the last line to the first; 0 when none does. `start_line` outside
/// 1..names.size() starts at line 1.
int find_scene_line(const std::vector<std::string>& names, std::string_view text, int start_line);

struct type_find {
    std::string text;    // the search so far; empty when none is active
    double last_key = 0; // when the last key of the search came
    bool found = true;   // whether `text` matched a line

    /// Whether a search is running at `now`.
    bool active(double now) const;

    /// Adds typed text (one or more UTF-8 characters) and returns the line to select, or 0
    /// to keep the selection. A new search starts below `current_line` (0: none selected),
    /// so typing the same letter after a pause moves on to the next match; a growing search
    /// keeps the current line while it still matches.
    int type(std::string_view typed, double now, const std::vector<std::string>& names,
             int current_line);

    /// Takes the last character off the search and returns the line to select, or 0. Ends
    /// the search when nothing is left; does nothing when no search is active.
    int backspace(double now, const std::vector<std::string>& names, int current_line);

    void clear();
};

} // namespace bv
