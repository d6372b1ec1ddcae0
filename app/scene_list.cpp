#include "app/scene_list.hpp"

#include <FL/Fl.H>

#include <chrono>

namespace bv {

double steady_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

namespace {

// The status line shows the search while it runs; one more pass of the main loop after the
// pause lets it go back to the scene even when nothing else happens.
void search_pause_over(void*) {}

bool is_typed_text(const char* text, int length) {
    if (length <= 0 || text == nullptr) return false;
    const auto first = static_cast<unsigned char>(text[0]);
    return first >= 0x20 && first != 0x7F;
}

} // namespace

void Scene_List::select_found(int line) {
    Fl::add_timeout(type_find_pause + 0.1, search_pause_over);
    if (line <= 0) return;
    select(line);
    // As a click or an arrow key does: the callback chooses the line's scene.
    do_callback();
}

int Scene_List::handle(int event) {
    if (event == FL_PUSH || event == FL_UNFOCUS) finder.clear();
    if (event != FL_KEYBOARD) return Fl_Hold_Browser::handle(event);

    const int key = Fl::event_key();
    const double now = steady_seconds();
    if (key == FL_BackSpace) {
        select_found(finder.backspace(now, names, value()));
        return 1;
    }
    if (key == FL_Escape && finder.active(now)) {
        finder.clear();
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
        finder.clear();
    return Fl_Hold_Browser::handle(event);
}

} // namespace bv
