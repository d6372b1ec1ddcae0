#pragma once
// The GL-free half of the application shell: what a list selection writes into the views,
// one pass of the main loop's camera bookkeeping, and the fixed texts of the message boxes.
#include "map/game.hpp"
#include "view/camera_params.hpp"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace bv {

/// The scene a list line stands for.
struct scene_choice {
    game_id game = game_id::lba1;
    std::int32_t scene_index = 0;
    std::string name;
};

/// The choice for list line `line` (from 1) of `game`'s list: LBA1 line n is scene n - 1,
/// LBA2 line n is scene n. No choice when no line is selected (line 0) or the line has no
/// text (it does not exist).
std::optional<scene_choice> choose_scene(game_id game, int line, const char* text);

/// Copies `text` into a view's fixed name buffer, cut to fit and always NUL-terminated.
template <std::size_t N> void copy_scene_name(char (&buffer)[N], std::string_view text) {
    const std::size_t n = text.size() < N - 1 ? text.size() : N - 1;
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

/// Records the choice on both views (left first) for their next draw and recentres the
/// camera target; distance, angles and zoom stay. The choice gets the next selection serial
/// from `serial`, so that both views ask for one shared build of it. `View` is anything with
/// the view's selection fields (`rebuild_pending`, `selection`, `game`, `scene_index`,
/// `scene_name`).
template <class View>
void apply_scene_choice(const scene_choice& choice, View& left, View& right, camera_params& camera,
                        std::uint64_t& serial) {
    ++serial;
    for (View* view : {&left, &right}) {
        view->rebuild_pending = true;
        view->selection = serial;
        view->game = choice.game;
        view->scene_index = choice.scene_index;
        copy_scene_name(view->scene_name, choice.name);
    }
    camera.target_x = 32;
    camera.target_z = 32;
}

/// A scene name as its list shows it: a line feed, which would break the line into two
/// overlapping rows, becomes a visible pilcrow. Everything else is shown as it is; the name
/// itself (view names, exported file names) stays unchanged.
std::string list_display_name(std::string_view name);

/// The sliders' values at start-up: PRSP (camera distance), ZNIT (elevation), AZMT (azimuth).
constexpr double prsp_start = 100;
constexpr double znit_start = 34;
constexpr double azmt_start = 0;

/// The camera as the viewer sets it before it makes any widget: distance 50, field of view
/// 45, target (32, 32), zoom 80, the rest 0.
camera_params start_camera();

/// The camera the views show once the viewer has started: start_camera after the main
/// loop's first pass with the sliders at their start values and no pointer movement
/// (distance 100, the field of view of zoom 80 at that distance, elevation 34, azimuth 0).
camera_params started_camera();

/// Pointer positions the main loop keeps between passes.
struct pointer_track {
    int previous_x = 0;
    int previous_y = 0;
    int current_x = 0;
    int current_y = 0;
};

/// Vertical field of view in degrees for a view `zoom` units wide at `distance`.
double field_of_view(double zoom, double distance);

/// One pass of the main loop after the toolkit's wait: stores the pointer movement since the
/// last pass, copies the three slider values and derives the field of view from the new
/// distance and the zoom the frames left.
void main_loop_step(camera_params& camera, pointer_track& pointer, int event_x, int event_y,
                    double prsp_value, double znit_value, double azmt_value);

/// Paces the main loop to at most one pass per `period` seconds. A pass ends once its
/// deadline has come; the rest of the period is waited out in the toolkit's wait, so events
/// are still handled the moment they come. The next deadline is one period after this one,
/// so short delays do not slow the loop down; a pass that overran by more than a period
/// (a slow frame, a scene build) does not make the loop rush to catch up.
class pass_pacer {
public:
    explicit pass_pacer(double start, double period = 1.0 / 60)
        : period_(period), deadline_(start + period) {}
    /// Seconds still to wait at time `now` before the pass may end; 0 once it may.
    double remaining(double now) const { return deadline_ > now ? deadline_ - now : 0; }
    /// Ends the pass at `now` and sets the next deadline.
    void end_pass(double now) {
        deadline_ += period_;
        if (deadline_ < now) deadline_ = now;
    }

private:
    double period_;
    double deadline_;
};

/// The text of the Help/About box.
extern const char* const about_text;

/// The message after a successful export: where the three files were written, joined with a
/// backslash as the message has always shown them.
std::string export_done_message(const std::string& directory, const std::string& base_name);

} // namespace bv
