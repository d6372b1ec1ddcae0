// Shows one label the way the toolkit draws a button's label, in a window titled
// "label probe", so that a test can look for those exact pixels in a screenshot.
#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

int main(int argc, char** argv) {
    const char* text = argc > 1 ? argv[1] : "Close";
    fl_open_display();
    fl_font(FL_HELVETICA, FL_NORMAL_SIZE);
    int w = 0;
    int h = 0;
    fl_measure(text, w, h);
    auto* window = new Fl_Window(w + 40, h + 20, "label probe");
    auto* box = new Fl_Box(0, 0, w + 40, h + 20, text);
    box->box(FL_FLAT_BOX);
    window->end();
    window->show();
    return Fl::run();
}
