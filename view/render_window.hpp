#pragma once
// One OpenGL map view. It owns the scene it shows and does every GL call inside its own draw,
// where its context is current; the shell only sets its selection fields.
#include "export/picture_png.hpp"
#include "view/camera_params.hpp"
#include "scene/lba_map.hpp"
#include "scene/scene_store.hpp"

#include <FL/Fl_Gl_Window.H>

#include <cstdint>
#include <memory>
#include <optional>

namespace bv {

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
    /// the ground grid and the scene's display list. Without a scene only the grid is drawn.
    virtual void render_frame();

    bool input_active = false;            // keys and drags in this view move the camera
    std::unique_ptr<lba_map> scene_object; // GL names of the scene shown; null until the first
                                           // draw, or after a failed load
    bool needs_init = true;
    camera_params* camera = nullptr;
    scene_store* store = nullptr;          // where both views get their scene builds
    bool textured = true;
    bool lighting = true;
    bool rebuild_pending = false;          // show scene_index of game at the next draw
    std::uint64_t selection = 0;           // serial of that choice; 0 = the first scene
    game_id game = game_id::lba1;
    std::int32_t scene_index = 0;
    char scene_name[1000] = {};            // base name of exported files

    /// Set to have the next draw keep its frame in `captured`: the pixels it drew, as read
    /// back before the buffers are swapped (rows bottom-up, alpha as drawn).
    bool capture_next_frame = false;
    std::optional<rgba_picture> captured;

  private:
    void init_gl();
    void rebuild_scene();
    void show_scene(int scene, game_id of_game, std::uint64_t serial);
};

} // namespace bv
