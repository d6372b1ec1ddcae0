#include "app/shell_logic.hpp"

#include "map/game.hpp"

#include <cmath>

namespace bv {

std::optional<scene_choice> choose_scene(game_id game, int line, const char* text) {
    if (line <= 0 || text == nullptr) return std::nullopt;
    scene_choice choice;
    choice.game = game;
    choice.scene_index = list_line_scene(game, line);
    choice.name = text;
    return choice;
}

std::string list_display_name(std::string_view name) {
    std::string shown;
    shown.reserve(name.size());
    for (char c : name) {
        // The pilcrow takes more than one byte, so the result can outgrow the reserved size.
        if (c == '\n')
            shown += "\u00b6";
        else
            shown += c;
    }
    return shown;
}

double field_of_view(double zoom, double distance) {
    // atan works in radians, hence the factor; zoom 80 at distance 100 gives atan(0.4), about 21.8
    // degrees.
    return std::atan(0.5 * zoom / distance) * 180 / 3.141592653589793;
}

void main_loop_step(camera_params& camera, pointer_track& pointer, int event_x, int event_y,
                    double prsp_value, double znit_value, double azmt_value) {
    // The old position has to be saved before it is overwritten, or both differences would be 0.
    // Going from x 100 to 104 gives mouse_dx 4.
    pointer.previous_x = pointer.current_x;
    pointer.previous_y = pointer.current_y;
    pointer.current_x = event_x;
    pointer.current_y = event_y;
    camera.mouse_dx = pointer.current_x - pointer.previous_x;
    camera.mouse_dy = pointer.current_y - pointer.previous_y;
    camera.distance = prsp_value;
    // Needs the distance set just above; computed earlier, the angle would lag one pass behind the
    // slider.
    camera.fov = field_of_view(camera.zoom, camera.distance);
    camera.elevation = znit_value;
    camera.azimuth = azmt_value;
}

camera_params start_camera() {
    camera_params camera;
    camera.distance = 50;
    camera.fov = 45;
    camera.target_x = 32;
    camera.target_z = 32;
    camera.zoom = 80;
    return camera;
}

camera_params started_camera() {
    camera_params camera = start_camera();
    pointer_track still;
    main_loop_step(camera, still, 0, 0, prsp_start, znit_start, azmt_start);
    return camera;
}

const char* const about_text =
    "Brickvane\n"
    "Made by the Brickvane developers\n"
    "Home: the Brickvane source repository\n"
    "With thanks to everyone who first sketched the idea\n"
    "\n"
    "Controls : \n"
    "Click & Drag the mouse in either of two views to control the camera\n"
    "Left button is to navigate\n"
    "Right button is to zoom\n"
    "When mouse cursor is inside a view, you can also use arrow keys to navigate\n"
    "\n"
    "Built with a C++ compiler and CMake\n"
    "It uses FLTK and OPENGL libraries\n"
    "\n";

std::string export_done_message(const std::string& directory, const std::string& base_name) {
    // "Map has been exorted to :\n%s\\%s.obj\n%s\\%s.mtl\n%s\\%s.tga", built without printf
    // so that no outside text is ever read as a format.
    const std::string stem = directory + "\\" + base_name;
    return "Map has been exorted to :\n" + stem + ".obj\n" + stem + ".mtl\n" + stem + ".tga";
}

} // namespace bv
