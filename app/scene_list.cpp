#include "app/scene_list.hpp"

#include <FL/Fl.H>
#include <FL/x.H>

#include <chrono>

namespace bv {

double steady_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

namespace {

bool is_typed_text(const char* text, int length) {
    if (length <= 0 || text == nullptr) return false;
    const auto first = static_cast<unsigned char>(text[0]);
    return first >= 0x20 && first != 0x7F;
}

// When the key was pressed, in seconds of the X server's clock. A key that waited while the
// viewer was busy building a scene still counts from when it was typed, so a quickly typed
// name is not split into two searches by the build.
double key_seconds() {
    if (fl_xevent != nullptr && (fl_xevent->type == KeyPress || fl_xevent->type == KeyRelease))
        return static_cast<double>(fl_xevent->xkey.time) / 1000.0;
    return steady_seconds();
}

} // namespace

bool Scene_List::search_shown(double now) const {
    return !finder.text.empty() && now <= search_shown_until;
}

void Scene_List::end_search() {
    finder.clear();
    search_shown_until = 0;
}

void Scene_List::select_found(int line) {
    // The status line shows the search for a pause from now.
    search_shown_until = finder.text.empty() ? 0 : steady_seconds() + type_find_pause;
    if (line <= 0) return;
    select(line);
    // As a click or an arrow key does: the callback chooses the line's scene.
    do_callback();
}

int Scene_List::handle(int event) {
    if (event == FL_PUSH || event == FL_UNFOCUS) end_search();
    if (event != FL_KEYBOARD) return Fl_Hold_Browser::handle(event);

    const int key = Fl::event_key();
    const double now = key_seconds();
    if (key == FL_BackSpace) {
        select_found(finder.backspace(now, names, value()));
        return 1;
    }
    if (key == FL_Escape && finder.active(now)) {
        end_search();
        return 1;
    }
    const bool command = (Fl::event_state() & (FL_CTRL | FL_ALT | FL_META)) != 0;
    if (!command && is_typed_text(Fl::event_text(), Fl::event_length())) {
        select_found(finder.type(std::string(Fl::event_text(), std::size_t(Fl::event_length())),
                                 now, names, value()));
        return 1;
    }
    // Up, Down and the rest keep the toolkit's handling; moving the selection ends a search
    // (Shift and the other modifiers, pressed on their own, do not).
    if (key == FL_Up || key == FL_Down || key == FL_Page_Up || key == FL_Page_Down ||
        key == FL_Home || key == FL_End)
        end_search();
    return Fl_Hold_Browser::handle(event);
}

} // namespace bv
