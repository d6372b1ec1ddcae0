// Shows one label the way the toolkit draws a button's label, in a window titled
// "label probe", so that a test can look for those exact pixels in a screenshot. With a
// second argument "list", the label is drawn on a list's white background instead of the
// window's grey.
#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include <cstring>

int main(int argc, char** argv) {
    const char* text = argc > 1 ? argv[1] : "Close";
    const bool on_list = argc > 2 && std::strcmp(argv[2], "list") == 0;
    fl_open_display();
    fl_font(FL_HELVETICA, FL_NORMAL_SIZE);
    int w = 0;
    int h = 0;
    fl_measure(text, w, h);
    auto* window = new Fl_Window(w + 40, h + 20, "label probe");
    auto* box = new Fl_Box(0, 0, w + 40, h + 20, text);
    box->box(FL_FLAT_BOX);
    if (on_list) {
        window->color(FL_BACKGROUND2_COLOR);
        box->color(FL_BACKGROUND2_COLOR);
    }
    window->end();
    window->show();
    return Fl::run();
}
