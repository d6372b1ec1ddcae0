#pragma once
// A scene list: the toolkit's hold browser with type to find. While it has the keyboard
// focus, typed text selects the next line whose name contains it, Backspace shortens the
// search, and Escape ends it; Up and Down move the selection as in any hold browser.
#include "app/type_find.hpp"

#include <FL/Fl_Hold_Browser.H>

#include <string>
#include <vector>

namespace bv {

class Scene_List : public Fl_Hold_Browser {
public:
    Scene_List(int x, int y, int w, int h) : Fl_Hold_Browser(x, y, w, h) {}

    int handle(int event) override;

    /// The names, as read from the names file, that the lines show and the search looks in.
    std::vector<std::string> names;
    /// The search, timed by when its keys were typed.
    type_find finder;

    /// Whether the status line shows the search at `now` (steady_seconds): for a pause after
    /// its last key was handled.
    bool search_shown(double now) const;
    /// Until when (steady_seconds) the status line shows the search.
    double search_until() const { return search_shown_until; }

private:
    void select_found(int line);
    void end_search();

    double search_shown_until = 0; // steady_seconds
};

/// Seconds on the steady clock, the time base of type to find.
double steady_seconds();

} // namespace bv
