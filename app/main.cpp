// The Brickvane viewer: the main window with its two map views, sliders, buttons and scene
// lists, and the main loop that feeds the shared camera from the sliders and the pointer.
#include "view/camera_params.hpp"
#include "app/shell_logic.hpp"
#include "export/export_scene.hpp"
#include "export/scene_names.hpp"
#include "scene/scene_store.hpp"
#include "view/render_window.hpp"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Hold_Browser.H>
#include <FL/Fl_Light_Button.H>
#include <FL/Fl_Value_Slider.H>
#include <FL/Fl_Window.H>
#include <FL/fl_ask.H>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <malloc.h>
#include <string>
#include <system_error>

namespace bv {

// Every widget lives for the whole run; callbacks and the main loop reach them here.
camera_params camera_record;
camera_params* camera = &camera_record;

Fl_Window* main_window = nullptr;
Fl_Value_Slider* prsp_slider = nullptr;
Fl_Value_Slider* znit_slider = nullptr;
Fl_Value_Slider* azmt_slider = nullptr;
Fl_Light_Button* light_button = nullptr;
Fl_Button* export_button = nullptr;
Fl_Button* about_button = nullptr;
Fl_Hold_Browser* lba1_list = nullptr;
Fl_Hold_Browser* lba2_list = nullptr;
Render_Window* left_view = nullptr;
Render_Window* right_view = nullptr;

// One build per list choice, shared by both views; the first scene has serial 0.
scene_store scenes;
std::uint64_t selection_serial = 0;

pointer_track pointer;

void light_cb(Fl_Widget*) { left_view->lighting = light_button->value() != 0; }

void about_cb(Fl_Widget*) { fl_message("%s", about_text); }

void export_obj_cb(Fl_Widget*) {
    // The left view shows the newest selection's build, or nothing when that failed. (Between
    // a choice and the left view's next draw, that is already the chosen scene, whose name the
    // view holds.)
    const scene_build* shown = scenes.latest();
    const scene_model* scene =
        shown != nullptr && left_view->scene_object ? shown->model.get() : nullptr;
    if (scene == nullptr) {
        fl_alert("%s", "There is no scene to export: the scene of the left view could not be "
                       "loaded. Choose another scene first.");
        return;
    }
    std::error_code ec;
    const std::filesystem::path directory = std::filesystem::current_path(ec);
    if (ec) {
        const std::string text =
            "The export failed: the working directory cannot be read (" + ec.message() + ").";
        fl_alert("%s", text.c_str());
        return;
    }
    auto written = export_scene(directory, left_view->scene_name, scene->triangles, scene->atlas);
    if (!written) {
        const std::string text = "The export failed: " + written.error().message;
        std::fprintf(stderr, "%s\n", text.c_str());
        fl_alert("%s", text.c_str());
        return;
    }
    const std::string text = export_done_message(directory.string(), written->base_name);
    fl_message("%s", text.c_str());
}

constexpr double pass_period = 1.0 / 60;
double last_pass_end = 0;

double now_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A message box runs a loop of its own, and the main loop stands still meanwhile: this timer
// keeps the views drawing then, in turn and at the same pace. While the main loop runs it
// does nothing.
void keep_drawing_cb(void*) {
    static int turn = 0;
    if (now_seconds() - last_pass_end > 2 * pass_period)
        (turn++ % 2 == 0 ? left_view : right_view)->redraw();
    Fl::repeat_timeout(pass_period, keep_drawing_cb);
}

void choose_from_list(Fl_Widget* widget, int game_number) {
    auto* list = static_cast<Fl_Hold_Browser*>(widget);
    const int line = list->value();
    const auto choice = choose_scene(game_number, line, line > 0 ? list->text(line) : nullptr);
    if (!choice) return;
    apply_scene_choice(*choice, *left_view, *right_view, *camera, selection_serial);
    // Both views show the choice at the toolkit's next drawing, together.
    left_view->redraw();
    right_view->redraw();
}

void lba1_list_cb(Fl_Widget* widget) { choose_from_list(widget, 0); }

void lba2_list_cb(Fl_Widget* widget) { choose_from_list(widget, 1); }

void fill_list(Fl_Hold_Browser* list, const char* file, int line_count) {
    const scene_names names = read_names(file, line_count);
    if (!names.warning.empty()) std::fprintf(stderr, "Brickvane: %s\n", names.warning.c_str());
    // A name is shown as it is: without this, a leading '@' would be read as a formatting
    // code and the list would show other text than the scene and file names that follow it.
    list->format_char(0);
    for (const std::string& name : names.lines) list->add(name.c_str());
}

int run(int argc, char** argv) {
    camera->distance = 50;
    camera->fov = 45;
    camera->target_x = 32;
    camera->target_z = 32;
    camera->zoom = 80;

    main_window = new Fl_Window(1000, 700, "test");
    prsp_slider = new Fl_Value_Slider(430, 70, 40, 260, "PRSP");
    znit_slider = new Fl_Value_Slider(480, 70, 40, 260, "ZNIT");
    azmt_slider = new Fl_Value_Slider(530, 70, 40, 260, "AZMT");
    light_button = new Fl_Light_Button(420, 20, 160, 30, "Light/Shadow");
    export_button = new Fl_Button(420, 350, 160, 30, "OBJ Export");
    about_button = new Fl_Button(420, 390, 160, 30, "Help/About");
    lba1_list = new Fl_Hold_Browser(20, 440, 470, 240);
    lba2_list = new Fl_Hold_Browser(510, 440, 470, 240);

    light_button->callback(light_cb);
    export_button->callback(export_obj_cb);
    about_button->callback(about_cb);

    fill_list(lba1_list, "data//map//lba1//names.txt", lba1_list_lines);
    lba1_list->callback(lba1_list_cb);
    lba2_list->callback(lba2_list_cb);
    fill_list(lba2_list, "data//map//lba2//names.txt", lba2_list_lines);

    left_view = new Render_Window(camera, &scenes, 20, 20, 400, 400, "");
    right_view = new Render_Window(camera, &scenes, 580, 20, 400, 400, "");
    left_view->textured = true;
    left_view->lighting = false;
    right_view->textured = false;
    right_view->lighting = true;
    // Until a line is chosen the views show scene 0 of LBA1, which is line 1 of its list, so
    // an export names its files after that line.
    if (const char* first = lba1_list->text(1)) {
        copy_scene_name(left_view->scene_name, first);
        copy_scene_name(right_view->scene_name, first);
    }

    main_window->end();

    prsp_slider->scrollvalue(100, 0, 1, 449);
    znit_slider->scrollvalue(34, 0, -180, 360);
    azmt_slider->scrollvalue(0, 0, -180, 360);

    main_window->label("Brickvane");
    main_window->show(argc, argv);

    // The views redraw continuously, one per pass in turn, and a pass lasts at least 1/60 s:
    // the rest of it is spent in the toolkit's wait, which handles events as they come. A
    // chosen scene is drawn in both views at once, in the same pass as the choice when there
    // is time left in it.
    pass_pacer pacer(now_seconds());
    last_pass_end = now_seconds();
    Fl::add_timeout(pass_period, keep_drawing_cb);
    for (std::uint64_t pass = 0;; ++pass) {
        (pass % 2 == 0 ? left_view : right_view)->redraw();
        bool switching = false;
        const auto show_chosen_scene = [&] {
            for (Render_Window* view : {left_view, right_view})
                if (view->rebuild_pending) {
                    view->redraw();
                    switching = true;
                }
        };
        show_chosen_scene();
        double wait = pacer.remaining(now_seconds());
        do {
            Fl::wait(wait); // draws what needs it, then waits at most `wait` for events
            if (Fl::first_window() == nullptr) return 0; // the main window was closed
            show_chosen_scene(); // a choice made just now is drawn in the next wait
            wait = pacer.remaining(now_seconds());
        } while (wait > 0);
        // A scene switch frees and allocates tens of MiB in pieces of every size (ours and the
        // GL driver's); hand the free pages back rather than let the holes add up.
        if (switching) malloc_trim(0);
        last_pass_end = now_seconds();
        pacer.end_pass(last_pass_end);
        std::puts("main loop");
        main_loop_step(*camera, pointer, Fl::event_x(), Fl::event_y(), prsp_slider->value(),
                       znit_slider->value(), azmt_slider->value());
    }
}

} // namespace bv

int main(int argc, char** argv) { return bv::run(argc, argv); }
