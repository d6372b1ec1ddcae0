#pragma once
// The texts of the status line under the lists: the scene both views show, a load that
// failed, or the text being typed to find a scene.
#include "map/game.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace bv {

/// What the status line says about a built scene.
struct scene_summary {
    game_id game = game_id::lba1;
    int line = 0;           // the scene's line in its game's list, from 1
    std::string name;       // the line's text
    std::size_t bricks = 0; // distinct bricks
    std::size_t cells = 0;  // occupied grid cells
    std::size_t triangles = 0;
    std::size_t left_out = 0; // bricks that found no room in the atlas
};

/// A scene that could not be shown.
struct scene_failure {
    game_id game = game_id::lba1;
    int line = 0;
    std::string name;
    std::string reason;   // what went wrong, e.g. "data//map//lba2//LBA_BKG.HQR: cannot open ..."
    bool no_data = false; // the game's data files are not there at all
};

/// "LBA2 line 134: Name — cannot be shown: reason"; with no data, a hint where to get it
/// comes before the reason.
std::string failure_status(const scene_failure& f);

/// 1234567 as "1,234,567".
std::string with_thousands(std::size_t n);

/// "LBA1" or "LBA2", as the status line and the window's title name a game.
const char* game_label(game_id game);

/// "LBA2 line 120: Warm steps — 1,238 bricks, 45,496 cells, 272,950 triangles", followed by
/// "; 274 bricks left out of the atlas" when any were.
std::string scene_status(const scene_summary& s);

/// While a search is typed: what is searched in which list, and whether it was found.
std::string search_status(game_id game, std::string_view text, bool found);

/// `text` as a widget label shows it: each '@' doubled, so that no part of it is read as a
/// symbol, and each line feed shown as the list shows it.
std::string label_text(std::string_view text);

} // namespace bv
