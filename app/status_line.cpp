#include "app/status_line.hpp"

#include "app/shell_logic.hpp"

namespace bv {

std::string with_thousands(std::size_t n) {
    std::string digits = std::to_string(n);
    std::string out;
    out.reserve(digits.size() + digits.size() / 3);
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the digits left are a multiple of three: 1234567 gets one before
        // the 2 and the 5. The i > 0 test keeps 123456 from starting with one.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

namespace {

std::string counted(std::size_t n, const char* one, const char* many) {
    // Only 1 takes the singular, so zero reads "0 bricks".
    return with_thousands(n) + " " + (n == 1 ? one : many);
}

} // namespace

const char* game_label(game_id game) { return game == game_id::lba1 ? "LBA1" : "LBA2"; }

std::string scene_status(const scene_summary& s) {
    std::string text = std::string(game_label(s.game)) + " line " + std::to_string(s.line) + ": " +
                       s.name + " \u2014 " + counted(s.bricks, "brick", "bricks") + ", " +
                       counted(s.cells, "cell", "cells") + ", " +
                       counted(s.triangles, "triangle", "triangles");
    if (s.left_out > 0)
        text += "; " + counted(s.left_out, "brick", "bricks") + " left out of the atlas";
    return text;
}

std::string failure_status(const scene_failure& f) {
    std::string text = std::string(game_label(f.game)) + " line " + std::to_string(f.line) + ": " +
                       f.name + " \u2014 ";
    // The hint first: a long path would push it past the line's end.
    if (f.no_data)
        text += "no game data: pass --data DIR, or make the demo set with "
                "brickvane-demo-data; ";
    return text + "cannot be shown: " + f.reason;
}

std::string search_status(game_id game, std::string_view text, bool found) {
    std::string status =
        std::string("Find in the ") + game_label(game) + " list: \"" + std::string(text) + "\"";
    if (!found) status += " \u2014 no scene name contains it";
    return status;
}

std::string label_text(std::string_view text) {
    const std::string shown = list_display_name(text);
    std::string out;
    out.reserve(shown.size());
    for (char c : shown) {
        out += c;
        // The toolkit reads '@' in a label as the start of a symbol and "@@" as a literal one, so
        // "a@b" becomes "a@@b".
        if (c == '@') out += '@';
    }
    return out;
}

} // namespace bv
