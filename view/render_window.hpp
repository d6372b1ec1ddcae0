#pragma once
// One OpenGL map view. It owns the scene it shows and does every GL call inside its own draw,
// where its context is current; the shell only sets its selection fields.
#include "export/picture_png.hpp"
#include "scene/lba_map.hpp"
#include "scene/scene_store.hpp"
#include "view/camera_params.hpp"
#include "view/scene_look.hpp"

#include <FL/Fl_Gl_Window.H>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace bv {

/// Everything a view's picture depends on apart from its scene and size: a view whose last
/// frame was drawn with other values than these is out of date.
struct frame_inputs {
    double target_x = 0, target_z = 0, fov = 0, distance = 0, elevation = 0, azimuth = 0;
    bool textured = true;
    bool lighting = true;
    int top_level = top_level_all;
    std::optional<cell_position> outline;
    bool operator==(const frame_inputs&) const = default;
};

class Render_Window : public Fl_Gl_Window {
public:
    /// `shared_camera` and `scenes` are not owned and must outlive the view; the view takes
    /// its scenes from `scenes`, shared with the other view. The main loop asks for its
    /// redraws.
    Render_Window(camera_params* shared_camera, scene_store* scenes, int x, int y, int w, int h,
                  const char* label);
    ~Render_Window() override;

    void draw() override;
    int handle(int event) override;

    /// Applies camera input (when input_active) and draws one frame: projection, fog, light,
    /// the ground grid and the scene's mesh. Without a scene only the grid is drawn.
    virtual void render_frame();

    bool input_active = false;             // keys and drags in this view move the camera
    std::unique_ptr<lba_map> scene_object; // GL names of the scene shown; null until the first
                                           // draw, or after a failed load
    bool needs_init = true;
    camera_params* camera = nullptr;
    scene_store* store = nullptr; // where both views get their scene builds
    bool textured = true;
    bool lighting = true;
    bool rebuild_pending = false; // show scene_index of game at the next draw
    std::uint64_t selection = 0;  // serial of that choice; 0 = the first scene
    game_id game = game_id::lba1;
    std::int32_t scene_index = 0;
    char scene_name[1000] = {};           // base name of exported files
    int top_level = top_level_all;        // levels above are cut away
    std::optional<cell_position> outline; // the picked cell, outlined

    /// Where the pointer is over the view (view pixels, rows down), while it is.
    bool pointer_inside = false;
    int pointer_x = 0;
    int pointer_y = 0;
    /// Called on a click without a drag (press and release within a few pixels), with
    /// the pointer's place.
    std::function<void(Render_Window&, int x, int y)> clicked;
    /// Offered every key pressed while the view has the focus (the toolkit's key code, with
    /// the modifiers in Fl::event_state()); returns whether it used it. Arrow keys are
    /// polled by the frame instead.
    std::function<bool(int key)> key_pressed;

    /// What the next frame would be drawn with.
    frame_inputs inputs() const;
    /// Whether the view shows something other than what it would draw now: its camera,
    /// look, cut-away or outline changed since its last frame, or its scene is to be built.
    bool out_of_date() const;

    /// Set to have the next draw keep its frame in `captured`: the pixels it drew, as read
    /// back before the buffers are swapped (rows bottom-up, alpha as drawn).
    bool capture_next_frame = false;
    std::optional<rgba_picture> captured;

private:
    std::optional<frame_inputs> drawn_;
    int push_x_ = 0, push_y_ = 0;
    bool dragged_ = false; // the pointer went further than a click's wobble since the press // what
                           // the last frame was drawn with
    void init_gl();
    void show_selected_scene();
    void show_scene(int scene, game_id of_game, std::uint64_t serial);
};

} // namespace bv
