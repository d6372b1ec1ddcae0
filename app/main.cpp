// The Brickvane viewer: the main window with its two map views, sliders, buttons and scene
// lists, and the main loop that feeds the shared camera from the sliders and the pointer.
#include "app/command_line.hpp"
#include "app/scene_list.hpp"
#include "app/shell_logic.hpp"
#include "app/status_line.hpp"
#include "app/viewer_state.hpp"
#include "core/printable_text.hpp"
#include "export/export_formats.hpp"
#include "export/export_scene.hpp"
#include "map/scene_names.hpp"
#include "scene/scene_store.hpp"
#include "view/camera_params.hpp"
#include "view/render_window.hpp"
#include "view/scene_look.hpp"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Counter.H>
#include <FL/Fl_Light_Button.H>
#include <FL/Fl_Value_Slider.H>
#include <FL/Fl_Window.H>
#include <FL/fl_ask.H>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
Fl_Counter* levels_counter = nullptr;

launch_options options;

// One build per list choice, shared by both views; the first scene has serial 0.
scene_store scenes;
std::uint64_t selection_serial = 0;

pointer_track pointer;

// The cut-away: levels above this one are hidden in both views.
int top_level = top_level_all;

// The cell the pointer names, and the one a click pinned (which then stays named and
// outlined until another click).
struct picked_cell {
    cell_position cell;
    std::uint64_t serial = 0; // the selection whose scene the cell is read from
};
std::optional<picked_cell> hovered;
std::optional<picked_cell> pinned;

std::optional<std::filesystem::path> state_path;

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

// The choice lists the formats in export_formats() order.
export_format chosen_format() {
    const auto choice = std::size_t(std::max(export_format_choice->value(), 0));
    return export_formats()[std::min(choice, export_formats().size() - 1)].format;
}

// What the format choice shows of a format, and what the button then says.
const char* choice_text(export_format format) {
    switch (format) {
    case export_format::obj: return "OBJ + TGA (exact)";
    case export_format::obj_indexed: return "Indexed OBJ + PNG";
    case export_format::glb: return "glTF binary (GLB)";
    case export_format::glb_compact: return "Compact glTF (GLB)";
    case export_format::png: return "PNG picture";
    }
    return "";
}

const char* button_text(export_format format) {
    switch (format) {
    case export_format::obj: return "Export OBJ";
    case export_format::obj_indexed: return "Export indexed OBJ";
    case export_format::glb: return "Export GLB";
    case export_format::glb_compact: return "Export compact GLB";
    case export_format::png: return "Export PNG";
    }
    return "Export";
}

// The button says what it writes.
void label_export_button() {
    export_button->label(button_text(chosen_format()));
    export_button->redraw();
}

void format_cb(Fl_Widget*) { label_export_button(); }

void export_scene_cb(Fl_Widget*) {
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
    const export_format format = chosen_format();
    if (format == export_format::png) {
        export_view_picture(directory);
        return;
    }
    // Only the levels shown: the cut-away's copy of the scene, as the exporter's --levels
    // writes it.
    std::optional<scene_model> cut;
    if (top_level < top_level_all) {
        cut = with_levels(*scene, level_range{0, top_level});
        scene = &*cut;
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

// The title names the scene the views show: "Brickvane — LBA2 line 120: Warm steps".
void title_scene(game_id game, int line) {
    const Scene_List& list = game == game_id::lba1 ? *lba1_list : *lba2_list;
    const char* name = line_name(list, line);
    std::string title =
        "Brickvane \u2014 " + std::string(game_label(game)) + " line " + std::to_string(line);
    if (name != nullptr) title += std::string(": ") + name;
    main_window->copy_label(printable_text(title).c_str());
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
    hovered.reset();
    pinned.reset();
    title_scene(game, line);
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
    const Scene_List& list = build->game == game_id::lba1 ? *lba1_list : *lba2_list;
    scene_summary s;
    s.game = build->game;
    s.line = scene_list_line(build->game, build->scene);
    const char* name = line_name(list, s.line);
    s.name = name != nullptr ? name : "";
    if (!build->model) {
        scene_failure f;
        f.game = s.game;
        f.line = s.line;
        f.name = s.name;
        f.reason = build->reason;
        std::error_code ec;
        f.no_data = !std::filesystem::exists(
            archive_path(build->game, archive_role::bricks, options.data_root), ec);
        return failure_status(f);
    }
    const scene_model& model = *build->model;
    s.bricks = model.map.bricks.size();
    s.cells = static_cast<std::size_t>(model.occupied_cells);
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
                             searching->finder.text, searching->finder.found);
    std::string text;
    const std::optional<picked_cell>& named = pinned ? pinned : hovered;
    const scene_build* build = scenes.latest();
    if (named && build != nullptr && build->serial == named->serial && build->model)
        text =
            (pinned ? "Pinned: " : "") + cell_readout(build->model->map, build->game, named->cell);
    else
        text = shown_scene_status();
    if (top_level < top_level_all) text += " \u00b7 " + levels_text(top_level);
    return text;
}

// When the status line next changes by itself: the end of a search's pause.
double status_deadline() {
    double deadline = 0;
    for (const Scene_List* list : {lba1_list, lba2_list})
        if (!list->finder.text.empty() && list->search_shown(steady_seconds()))
            deadline =
                deadline == 0 ? list->search_until() : std::min(deadline, list->search_until());
    return deadline;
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

// --- the cut-away, framing and picking ------------------------------------------------------

// The scene both views show now, or null while there is none.
const scene_build* shown_build() {
    const scene_build* build = scenes.latest();
    if (build == nullptr || !build->model || !left_view->scene_object) return nullptr;
    return build;
}

void set_top_level(int level) {
    top_level = std::clamp(level, 0, top_level_all);
    left_view->top_level = top_level;
    right_view->top_level = top_level;
    if (int(levels_counter->value()) != top_level) levels_counter->value(top_level);
    // A pinned cell that is cut away is no longer shown, so it is no longer named.
    if (pinned && pinned->cell.level > top_level) pinned.reset();
}

void levels_cb(Fl_Widget*) { set_top_level(int(levels_counter->value())); }

// The camera through which the views show the scene, with the sliders set to match.
void set_camera(const camera_params& wanted) {
    *camera = wanted;
    prsp_slider->value(wanted.distance);
    znit_slider->value(wanted.elevation);
    azmt_slider->value(wanted.azimuth);
}

void fit_scene_in_views() {
    const scene_build* build = shown_build();
    if (build == nullptr) return;
    const std::vector<cell_position> cells = drawn_cells(build->model->map, top_level);
    set_camera(fit_cells(*camera, cells, left_view->w(), left_view->h()));
}

void home_camera() { set_camera(started_camera()); }

// The keys of a view: the cut-away, framing and the start camera.
bool view_key(int key) {
    if ((Fl::event_state() & (FL_CTRL | FL_ALT | FL_META)) != 0) return false;
    switch (key) {
    case FL_Page_Down: set_top_level(top_level - 1); return true;
    case FL_Page_Up: set_top_level(top_level + 1); return true;
    case FL_Home: home_camera(); return true;
    case 'f': fit_scene_in_views(); return true;
    default: return false;
    }
}

// Keys of the whole window, whichever widget has the focus, when that widget does not use
// them itself (the lists take Page Up, Page Down and Home, and typing for their search).
int shortcut_handler(int event) {
    if (event != FL_SHORTCUT || Fl::modal() != nullptr) return 0;
    const int key = Fl::event_key();
    if ((Fl::event_state() & FL_CTRL) != 0 && (key == 'q' || key == 'Q')) {
        main_window->hide();
        return 1;
    }
    return view_key(key) ? 1 : 0;
}

// The toolkit closes the main window on Escape; here only the close button does (and
// Ctrl+Q). Escape ends a search in a list, which the list does itself.
void main_window_cb(Fl_Widget* window) {
    if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) return;
    window->hide();
}

// The cell the pointer is over in `view`, as the view draws it now.
std::optional<cell_position> cell_under(const Render_Window& view, int x, int y) {
    const scene_build* build = shown_build();
    if (build == nullptr) return std::nullopt;
    pick_scene look;
    look.map = &build->model->map;
    look.atlas = build->model->atlas;
    look.top_level = top_level;
    look.textured = view.textured;
    const view_projection projection(*camera, view.w(), view.h());
    const auto hit = pick_cell(look, projection.pixel_ray(x, y));
    if (!hit) return std::nullopt;
    return hit->cell;
}

// A click without a drag pins the cell under it; on empty ground it lets the pin go.
void view_clicked(Render_Window& view, int x, int y) {
    const auto cell = cell_under(view, x, y);
    const scene_build* build = shown_build();
    if (cell && build != nullptr)
        pinned = picked_cell{*cell, build->serial};
    else
        pinned.reset();
}

// Names and outlines the cell under the pointer (or the pinned one) from the camera and the
// cut-away of this pass, so that the next frame shows it.
void update_pick() {
    hovered.reset();
    const scene_build* build = shown_build();
    if (build == nullptr) {
        pinned.reset();
    } else {
        if (pinned && pinned->serial != build->serial) pinned.reset();
        for (Render_Window* view : {left_view, right_view}) {
            if (!view->pointer_inside) continue;
            if (const auto cell = cell_under(*view, view->pointer_x, view->pointer_y))
                hovered = picked_cell{*cell, build->serial};
        }
    }
    const std::optional<picked_cell>& shown = pinned ? pinned : hovered;
    std::optional<cell_position> outline;
    if (shown) outline = shown->cell;
    left_view->outline = outline;
    right_view->outline = outline;
}

// --- the state kept between runs ---------------------------------------------------------

void restore_state(bool window_placed) {
    if (!state_path) return;
    auto loaded = load_state(*state_path);
    if (!loaded) {
        std::fprintf(stderr, "Brickvane: ignoring the state file %s: %s\n",
                     printable_text(state_path->string()).c_str(),
                     printable_text(loaded.error().message).c_str());
        return;
    }
    const viewer_state& state = *loaded;
    if (state.window && !window_placed)
        main_window->resize(state.window->x, state.window->y, state.window->w, state.window->h);
    for (std::size_t i = 0; i < export_formats().size(); ++i)
        if (export_formats()[i].name == state.format) export_format_choice->value(int(i));
    label_export_button();
    set_top_level(state.top_level);
    if (state.scene) {
        Scene_List* list = state.scene->game == game_id::lba1 ? lba1_list : lba2_list;
        if (state.scene->line <= list->size()) {
            list->select(state.scene->line);
            list->middleline(state.scene->line);
            list->do_callback();
        }
    }
}

void keep_state() {
    if (!state_path) return;
    viewer_state state;
    for (const Scene_List* list : {lba1_list, lba2_list})
        if (list->value() > 0)
            state.scene = viewer_state::scene_line{
                list == lba1_list ? game_id::lba1 : game_id::lba2, list->value()};
    state.window = viewer_state::window_place{main_window->x(), main_window->y(), main_window->w(),
                                              main_window->h()};
    state.format = std::string(format_info(chosen_format()).name);
    state.top_level = top_level;
    if (auto saved = save_state(*state_path, state); !saved)
        std::fprintf(stderr, "Brickvane: the state was not kept: %s\n",
                     printable_text(saved.error().message).c_str());
}

// Whether a held key or a drag in a view with the input moves the camera in this pass.
bool input_animates() {
    for (Render_Window* view : {left_view, right_view}) {
        if (!view->input_active) continue;
        if (Fl::get_key(FL_Up) || Fl::get_key(FL_Down) || Fl::get_key(FL_Left) ||
            Fl::get_key(FL_Right))
            return true;
        const int buttons = Fl::event_state() & (FL_BUTTON1 | FL_BUTTON2 | FL_BUTTON3);
        if (buttons != 0 && (camera->mouse_dx != 0 || camera->mouse_dy != 0)) return true;
    }
    return false;
}

int run(int argc, char** argv) {
    const cli::program command = viewer_program(options);
    const cli::parsed parsed = parse_command_line(command, options, argc, argv, toolkit_option);
    if (const auto status = cli::answer(command, parsed)) return *status;
    fl_message_title_default("Brickvane");
    scenes = scene_store(options.data_root);
    state_path = state_file_path(std::getenv("XDG_STATE_HOME"), std::getenv("HOME"));

    *camera = start_camera();

    main_window = new Fl_Window(1000, 700, "test");
    // The middle column, top to bottom: Light/Shadow, the camera sliders, the cut-away, the
    // export format and its button, Help/About. The format's menu opens downwards from
    // there, inside the window.
    prsp_slider = new Fl_Value_Slider(430, 70, 40, 210, "PRSP");
    znit_slider = new Fl_Value_Slider(480, 70, 40, 210, "ZNIT");
    azmt_slider = new Fl_Value_Slider(530, 70, 40, 210, "AZMT");
    light_button = new Fl_Light_Button(420, 20, 160, 30, "Light/Shadow");
    export_button = new Fl_Button(420, 350, 160, 30, "Export OBJ");
    about_button = new Fl_Button(420, 390, 160, 30, "Help/About");
    lba1_list = new Scene_List(20, 440, 470, 240);
    lba2_list = new Scene_List(510, 440, 470, 240);
    levels_counter = new Fl_Counter(470, 300, 110, 20, "Levels");
    levels_counter->type(FL_SIMPLE_COUNTER);
    levels_counter->align(FL_ALIGN_LEFT);
    levels_counter->labelsize(12);
    levels_counter->textsize(12);
    levels_counter->step(1);
    levels_counter->range(0, top_level_all);
    levels_counter->value(top_level_all);
    export_format_choice = new Fl_Choice(420, 325, 160, 20);
    export_format_choice->textsize(12);
    export_format_choice->labelsize(12);
    // In export_formats() order, the exact OBJ export first.
    for (const export_format_info& f : export_formats())
        export_format_choice->add(choice_text(f.format));
    export_format_choice->value(0);

    prsp_slider->tooltip("Camera distance from the point it looks at");
    znit_slider->tooltip("Camera elevation: how steeply it looks down, in degrees");
    azmt_slider->tooltip("Camera azimuth: how far it turns around the point, in degrees");
    light_button->tooltip("Light the left view (the right view is always lit)");
    export_button->tooltip("Write the left view's scene (the levels shown) in the format above");
    about_button->tooltip("The controls and where the program comes from");
    levels_counter->tooltip("Show levels 0 to this one; hide the levels above "
                            "(Page Down / Page Up in a view)");
    export_format_choice->tooltip("What the export button writes");
    lba1_list->tooltip("LBA1 scenes: click one, or type part of its name");
    lba2_list->tooltip("LBA2 scenes: click one, or type part of its name");

    light_button->callback(light_cb);
    export_button->callback(export_scene_cb);
    about_button->callback(about_cb);
    levels_counter->callback(levels_cb);
    export_format_choice->callback(format_cb);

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
    for (Render_Window* view : {left_view, right_view}) {
        view->clicked = view_clicked;
        view->key_pressed = view_key;
    }
    // Until a line is chosen the views show scene 0 of LBA1, which is line 1 of its list, so
    // an export names its files after that line.
    if (const char* first = line_name(*lba1_list, 1)) {
        copy_scene_name(left_view->scene_name, first);
        copy_scene_name(right_view->scene_name, first);
    }

    // The bottom margin under the lists.
    status_line = new Fl_Box(20, 680, 960, 20);
    status_line->box(FL_FLAT_BOX);
    status_line->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_CLIP);

    main_window->end();
    // The window is its own resizable widget, so every child scales with it.
    main_window->resizable(main_window);
    main_window->size_range(800, 560);
    main_window->callback(main_window_cb);
    Fl::add_handler(shortcut_handler);

    prsp_slider->scrollvalue(int(prsp_start), 0, 1, 449);
    znit_slider->scrollvalue(int(znit_start), 0, -180, 360);
    azmt_slider->scrollvalue(int(azmt_start), 0, -180, 360);

    title_scene(game_id::lba1, 1);
    // The toolkit's -geometry places the window itself; otherwise it goes where it was.
    const bool window_placed =
        std::any_of(options.toolkit_args.begin(), options.toolkit_args.end(), [](const char* word) {
            return word != nullptr && std::string_view(word).starts_with("-g");
        });
    restore_state(window_placed);
    update_status_line();
    // The toolkit reads its own options from what is left of the command line.
    std::vector<char*>& toolkit_args = options.toolkit_args;
    const int toolkit_argc = static_cast<int>(toolkit_args.size());
    toolkit_args.push_back(nullptr);
    main_window->show(toolkit_argc, toolkit_args.data());

    // The views draw only when what they show changed, or while a held key or a drag moves
    // the camera; otherwise the loop sleeps in the toolkit's wait until an event comes. A
    // pass that draws lasts at least 1/60 s, the rest of it spent in the wait, which handles
    // events as they come; a chosen scene is drawn in both views at once.
    pass_pacer pacer(steady_seconds());
    bool drawing = true; // the views were asked to draw in the last pass
    for (;;) {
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
        if (!drawing) {
            // Nothing moves: sleep until an event, or until the status line changes by itself.
            const double until = status_deadline();
            wait = until > 0 ? std::max(until - steady_seconds(), 0.0) + 0.01 : 1e20;
        }
        do {
            Fl::wait(wait); // draws what needs it, then waits at most `wait` for events
            if (Fl::first_window() == nullptr) { // the main window was closed
                keep_state();
                return 0;
            }
            show_chosen_scene(); // a choice made just now is drawn in the next wait
            wait = drawing ? pacer.remaining(steady_seconds()) : 0;
        } while (wait > 0);
        // A scene switch frees and allocates tens of MiB in pieces of every size (ours and the
        // GL driver's); hand the free pages back rather than let the holes add up.
        if (switching) malloc_trim(0);
        const double now = steady_seconds();
        pacer.end_pass(now);
        std::puts("main loop");
        main_loop_step(*camera, pointer, Fl::event_x(), Fl::event_y(), prsp_slider->value(),
                       znit_slider->value(), azmt_slider->value());
        update_pick();
        update_status_line();
        // The view with the input moves the camera in its frame; the other follows in the
        // next pass, as it is then out of date.
        drawing = false;
        if (input_animates()) {
            for (Render_Window* view : {left_view, right_view})
                if (view->input_active) view->redraw();
            drawing = true;
        }
        // A minimised window draws nothing: its views wait for the expose that shows them.
        for (Render_Window* view : {left_view, right_view})
            if (view->visible_r() && view->out_of_date()) {
                view->redraw();
                drawing = true;
            }
    }
}

} // namespace bv

int main(int argc, char** argv) { return bv::run(argc, argv); }
