// The Brickvane viewer: the main window with its two map views, sliders, buttons and scene
// lists, and the main loop that feeds the shared camera from the sliders and the pointer.
#include "app/command_line.hpp"
#include "app/scene_list.hpp"
#include "app/shell_logic.hpp"
#include "app/status_line.hpp"
#include "core/printable_text.hpp"
#include "export/export_formats.hpp"
#include "export/export_scene.hpp"
#include "map/scene_names.hpp"
#include "scene/scene_store.hpp"
#include "view/camera_params.hpp"
#include "view/render_window.hpp"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Light_Button.H>
#include <FL/Fl_Value_Slider.H>
#include <FL/Fl_Window.H>
#include <FL/fl_ask.H>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <malloc.h>
#include <string>
#include <system_error>
#include <vector>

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
Fl_Choice* export_format_choice = nullptr;
Scene_List* lba1_list = nullptr;
Scene_List* lba2_list = nullptr;
Render_Window* left_view = nullptr;
Render_Window* right_view = nullptr;
Fl_Box* status_line = nullptr;

launch_options options;

// One build per list choice, shared by both views; the first scene has serial 0.
scene_store scenes;
std::uint64_t selection_serial = 0;

pointer_track pointer;

void light_cb(Fl_Widget*) { left_view->lighting = light_button->value() != 0; }

void about_cb(Fl_Widget*) { fl_message("%s", about_text); }

// "The export failed: " and why, on standard error and in an alert. The reason may hold
// the scene's file names and the directory, where any byte may be: it is made printable.
void report_export_failure(const std::string& reason) {
    const std::string text = printable_text("The export failed: " + reason);
    std::fprintf(stderr, "%s\n", text.c_str());
    fl_alert("%s", text.c_str());
}

// The files an export other than the exact OBJ one wrote, in a message box.
void report_written(const written_scene& written) {
    std::string text = "Map has been exported to :";
    for (const auto& file : written.files) text += "\n" + file.string();
    fl_message("%s", text.c_str());
}

// The indexed formats' export; the exact OBJ export keeps its own message below.
void export_other_format(export_format format, const std::filesystem::path& directory,
                         const scene_model& scene) {
    auto written = export_scene_as(format, directory, left_view->scene_name, scene);
    if (!written) {
        report_export_failure(written.error().message);
        return;
    }
    report_written(*written);
}

// The left view as it shows now (camera, size, Light/Shadow), read back from its next frame
// and written as "<name>-view.png", opaque as on the screen.
void export_view_picture(const std::filesystem::path& directory) {
    left_view->captured.reset();
    left_view->capture_next_frame = true;
    left_view->redraw();
    const double deadline = steady_seconds() + 10;
    while (!left_view->captured && steady_seconds() < deadline && Fl::first_window() != nullptr)
        Fl::wait(0.05);
    left_view->capture_next_frame = false;
    if (!left_view->captured) {
        report_export_failure("the left view did not draw its picture.");
        return;
    }
    rgba_picture picture = std::move(*left_view->captured);
    left_view->captured.reset();
    for (std::size_t i = 3; i < picture.pixels.size(); i += 4) picture.pixels[i] = 255;
    auto png = picture_png(picture);
    if (!png) {
        report_export_failure(png.error().message);
        return;
    }
    auto written = write_picture_file(directory, left_view->scene_name, picture_view::viewer, *png);
    if (!written) {
        report_export_failure(written.error().message);
        return;
    }
    report_written(*written);
}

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
    const std::filesystem::path directory = options.out_dir.empty()
                                                ? std::filesystem::current_path(ec)
                                                : std::filesystem::absolute(options.out_dir, ec);
    if (ec) {
        report_export_failure(std::string("the ") +
                              (options.out_dir.empty() ? "working" : "export") +
                              " directory cannot be read (" + ec.message() + ").");
        return;
    }
    // The choice lists the formats in export_formats() order.
    const auto choice = std::size_t(std::max(export_format_choice->value(), 0));
    const auto format = export_formats()[std::min(choice, export_formats().size() - 1)].format;
    if (format == export_format::png) {
        export_view_picture(directory);
        return;
    }
    if (format != export_format::obj) {
        export_other_format(format, directory, *scene);
        return;
    }
    auto written = export_scene(directory, left_view->scene_name, scene->triangles, scene->atlas);
    if (!written) {
        report_export_failure(written.error().message);
        return;
    }
    const std::string text = export_done_message(directory.string(), written->base_name);
    fl_message("%s", text.c_str());
}

// The name of a list line as the names file gives it, not as the list shows it.
const char* line_name(const Scene_List& list, int line) {
    if (line < 1 || static_cast<std::size_t>(line) > list.names.size()) return nullptr;
    return list.names[static_cast<std::size_t>(line - 1)].c_str();
}

constexpr double pass_period = 1.0 / 60;
double last_pass_end = 0;

// A message box runs a loop of its own, and the main loop stands still meanwhile: this timer
// keeps the views drawing then, in turn and at the same pace. While the main loop runs it
// does nothing.
void keep_drawing_cb(void*) {
    static int turn = 0;
    if (steady_seconds() - last_pass_end > 2 * pass_period)
        (turn++ % 2 == 0 ? left_view : right_view)->redraw();
    Fl::repeat_timeout(pass_period, keep_drawing_cb);
}

void choose_from_list(Fl_Widget* widget, game_id game) {
    auto* list = static_cast<Scene_List*>(widget);
    const int line = list->value();
    const auto choice = choose_scene(game, line, line_name(*list, line));
    if (!choice) return;
    apply_scene_choice(*choice, *left_view, *right_view, *camera, selection_serial);
    // One scene is shown, so one line is highlighted: the other list lets go of its own.
    Scene_List* other = list == lba1_list ? lba2_list : lba1_list;
    other->deselect();
    // Both views show the choice at the toolkit's next drawing, together.
    left_view->redraw();
    right_view->redraw();
}

void lba1_list_cb(Fl_Widget* widget) { choose_from_list(widget, game_id::lba1); }

void lba2_list_cb(Fl_Widget* widget) { choose_from_list(widget, game_id::lba2); }

void fill_list(Scene_List* list, game_id game) {
    scene_names names = read_names(names_path(game, options.data_root), list_line_count(game));
    if (!names.warning.empty())
        std::fprintf(stderr, "Brickvane: %s\n", printable_text(names.warning).c_str());
    // A name is shown as it is: without this, a leading '@' would be read as a formatting
    // code and the list would show other text than the scene and file names that follow it.
    list->format_char(0);
    for (const std::string& name : names.lines) list->add(list_display_name(name).c_str());
    list->names = std::move(names.lines);
}

// The scene of the newest choice as the status line names it, or why it could not be shown.
std::string shown_scene_status() {
    const scene_build* build = scenes.latest();
    if (build == nullptr) return "";
    if (!build->model) return build->error;
    const Scene_List& list = build->game == game_id::lba1 ? *lba1_list : *lba2_list;
    scene_summary s;
    s.game = build->game;
    s.line = scene_list_line(build->game, build->scene);
    const char* name = line_name(list, s.line);
    s.name = name != nullptr ? name : "";
    const scene_model& model = *build->model;
    s.bricks = model.map.bricks.size();
    s.cells = static_cast<std::size_t>(model.total_bricks);
    s.triangles = model.triangles.size();
    s.left_out = static_cast<std::size_t>(model.left_out_bricks);
    return scene_status(s);
}

// What the status line says now: the search being typed, or else the scene on show.
std::string status_text() {
    const double now = steady_seconds();
    const Scene_List* searching = nullptr;
    for (const Scene_List* list : {lba1_list, lba2_list}) {
        if (list->search_shown(now) &&
            (searching == nullptr || list->finder.last_key > searching->finder.last_key))
            searching = list;
    }
    if (searching != nullptr)
        return search_status(searching == lba1_list ? game_id::lba1 : game_id::lba2,
                             searching->finder.text,
                             searching->finder.found);
    return shown_scene_status();
}

void update_status_line() {
    const std::string text = label_text(status_text());
    if (status_line->label() != nullptr && text == status_line->label()) return;
    status_line->copy_label(text.c_str());
    // A long failure (a deep data directory, say) is cut at the line's end; the whole text
    // shows when the pointer rests on it.
    status_line->copy_tooltip(text.c_str());
    status_line->redraw();
}

// How many words from argv[i] on are one of the toolkit's own options (-geometry WxH,
// -display :1, -title TEXT, their short forms, ...), as the toolkit's reader judges them. The
// reader keeps what it reads for the main window's show().
int toolkit_option(int argc, char** argv, int i) { return Fl::arg(argc, argv, i); }

int run(int argc, char** argv) {
    const cli::program command = viewer_program(options);
    const cli::parsed parsed = parse_command_line(command, options, argc, argv, toolkit_option);
    if (const auto status = cli::answer(command, parsed)) return *status;
    fl_message_title_default("Brickvane");
    scenes = scene_store(options.data_root);

    *camera = start_camera();

    main_window = new Fl_Window(1000, 700, "test");
    prsp_slider = new Fl_Value_Slider(430, 70, 40, 260, "PRSP");
    znit_slider = new Fl_Value_Slider(480, 70, 40, 260, "ZNIT");
    azmt_slider = new Fl_Value_Slider(530, 70, 40, 260, "AZMT");
    light_button = new Fl_Light_Button(420, 20, 160, 30, "Light/Shadow");
    export_button = new Fl_Button(420, 350, 160, 30, "OBJ Export");
    about_button = new Fl_Button(420, 390, 160, 30, "Help/About");
    lba1_list = new Scene_List(20, 440, 470, 240);
    lba2_list = new Scene_List(510, 440, 470, 240);
    // What "OBJ Export" writes, in the margin under the lists; the exact OBJ export first.
    export_format_choice = new Fl_Choice(790, 680, 190, 20);
    export_format_choice->textsize(12);
    export_format_choice->labelsize(12);
    export_format_choice->add("Export: OBJ + TGA (exact)");
    export_format_choice->add("Export: indexed OBJ + PNG");
    export_format_choice->add("Export: glTF binary .glb");
    export_format_choice->add("Export: compact glTF .glb");
    export_format_choice->add("Export: PNG picture");
    export_format_choice->value(0);
    export_format_choice->tooltip("The files \"OBJ Export\" writes");

    light_button->callback(light_cb);
    export_button->callback(export_obj_cb);
    about_button->callback(about_cb);

    fill_list(lba1_list, game_id::lba1);
    lba1_list->callback(lba1_list_cb);
    lba2_list->callback(lba2_list_cb);
    fill_list(lba2_list, game_id::lba2);

    left_view = new Render_Window(camera, &scenes, 20, 20, 400, 400, "");
    right_view = new Render_Window(camera, &scenes, 580, 20, 400, 400, "");
    left_view->textured = true;
    left_view->lighting = false;
    right_view->textured = false;
    right_view->lighting = true;
    // Until a line is chosen the views show scene 0 of LBA1, which is line 1 of its list, so
    // an export names its files after that line.
    if (const char* first = line_name(*lba1_list, 1)) {
        copy_scene_name(left_view->scene_name, first);
        copy_scene_name(right_view->scene_name, first);
    }

    // The bottom margin under the lists, left of the export format's place at x 790.
    status_line = new Fl_Box(20, 680, 770, 20);
    status_line->box(FL_FLAT_BOX);
    status_line->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_CLIP);

    main_window->end();
    // The window is its own resizable widget, so every child scales with it.
    main_window->resizable(main_window);
    main_window->size_range(800, 560);

    prsp_slider->scrollvalue(int(prsp_start), 0, 1, 449);
    znit_slider->scrollvalue(int(znit_start), 0, -180, 360);
    azmt_slider->scrollvalue(int(azmt_start), 0, -180, 360);

    main_window->label("Brickvane");
    update_status_line();
    // The toolkit reads its own options from what is left of the command line.
    std::vector<char*>& toolkit_args = options.toolkit_args;
    const int toolkit_argc = static_cast<int>(toolkit_args.size());
    toolkit_args.push_back(nullptr);
    main_window->show(toolkit_argc, toolkit_args.data());

    // The views redraw continuously, one per pass in turn, and a pass lasts at least 1/60 s:
    // the rest of it is spent in the toolkit's wait, which handles events as they come. A
    // chosen scene is drawn in both views at once, in the same pass as the choice when there
    // is time left in it.
    pass_pacer pacer(steady_seconds());
    last_pass_end = steady_seconds();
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
        double wait = pacer.remaining(steady_seconds());
        do {
            Fl::wait(wait); // draws what needs it, then waits at most `wait` for events
            if (Fl::first_window() == nullptr) return 0; // the main window was closed
            show_chosen_scene(); // a choice made just now is drawn in the next wait
            wait = pacer.remaining(steady_seconds());
        } while (wait > 0);
        // A scene switch frees and allocates tens of MiB in pieces of every size (ours and the
        // GL driver's); hand the free pages back rather than let the holes add up.
        if (switching) malloc_trim(0);
        last_pass_end = steady_seconds();
        pacer.end_pass(last_pass_end);
        std::puts("main loop");
        main_loop_step(*camera, pointer, Fl::event_x(), Fl::event_y(), prsp_slider->value(),
                       znit_slider->value(), azmt_slider->value());
        update_status_line();
    }
}

} // namespace bv

int main(int argc, char** argv) { return bv::run(argc, argv); }
