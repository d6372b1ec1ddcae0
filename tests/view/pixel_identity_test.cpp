// The mesh in a vertex buffer, and in a display list filled from vertex arrays, draws exactly
// the pixels of the display list filled vertex by vertex: both views of the real view widget
// render demo scenes each way, under several cameras and with the left view unlit and lit,
// and the read-back frames must match bit for bit.
#include "scene/atlas.hpp"
#include "scene/lba_map.hpp"
#include "scene/scene_store.hpp"
#include "view/camera_params.hpp"
#include "view/render_window.hpp"

#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <FL/gl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace bv {
namespace {

// A view that keeps what it drew: the back buffer, read before the toolkit swaps it.
class capture_view : public Render_Window {
public:
    using Render_Window::Render_Window;
    void render_frame() override {
        Render_Window::render_frame();
        pixels.assign(static_cast<std::size_t>(w()) * static_cast<std::size_t>(h()) * 4, 0);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadBuffer(GL_BACK);
        glReadPixels(0, 0, w(), h(), GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        ++frames;
    }
    std::vector<std::uint8_t> pixels;
    int frames = 0;
};

struct demo_scene {
    const char* role;
    game_id game;
    int scene;
};

// Every demo scene merges overlays and holds every shape; these three stand out.
const demo_scene scenes[] = {
    {"most merged overlays (LBA2, full atlas)", game_id::lba2, 40},
    {"every shape in the fewest triangles", game_id::lba1, 0},
    {"2500 distinct bricks, past the atlas", game_id::lba1, 13},
};

struct camera_pose {
    double distance, zoom, elevation, azimuth, target_x, target_z;
};

const camera_pose poses[] = {
    {100, 80, 34, 0, 32, 32},     // the start view
    {40, 30, 55, 30, 20, 40},     // close, turned: texels several pixels wide
    {300, 200, 15, -120, 32, 32}, // far: many triangles per pixel
};

class PixelIdentity : public testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr || !Fl::visual(FL_RGB | FL_DOUBLE | FL_DEPTH))
            GTEST_SKIP() << "no X display with double-buffered GL";
        window_ = std::make_unique<Fl_Window>(1000, 440, "pixel identity");
        left_ = new capture_view(&camera_, &store_, 20, 20, 400, 400, "");
        right_ = new capture_view(&camera_, &store_, 580, 20, 400, 400, "");
        left_->textured = true;
        left_->lighting = false;
        right_->textured = false;
        right_->lighting = true;
        window_->end();
        window_->show();
        draw_both();
    }

    void draw_both() {
        const int left_before = left_->frames, right_before = right_->frames;
        left_->redraw();
        right_->redraw();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while ((left_->frames == left_before || right_->frames == right_before) &&
               std::chrono::steady_clock::now() < deadline)
            Fl::wait(0.01);
        ASSERT_GT(left_->frames, left_before);
        ASSERT_GT(right_->frames, right_before);
    }

    void choose(const demo_scene& s) {
        ++serial_;
        for (capture_view* v : {left_, right_}) {
            v->rebuild_pending = true;
            v->selection = serial_;
            v->game = s.game;
            v->scene_index = s.scene;
        }
        draw_both();
    }

    void pose(const camera_pose& p) {
        camera_.distance = p.distance;
        camera_.zoom = p.zoom;
        camera_.fov = std::atan(0.5 * p.zoom / p.distance) * 180 / 3.141592653589793;
        camera_.elevation = p.elevation;
        camera_.azimuth = p.azimuth;
        camera_.target_x = p.target_x;
        camera_.target_z = p.target_z;
    }

    camera_params camera_;
    scene_store store_{BRICKVANE_DEMO_DIR, stderr};
    std::uint64_t serial_ = 0;
    std::unique_ptr<Fl_Window> window_;
    capture_view* left_ = nullptr; // children of window_
    capture_view* right_ = nullptr;
};

std::size_t differing_pixels(const std::vector<std::uint8_t>& a,
                             const std::vector<std::uint8_t>& b) {
    if (a.size() != b.size()) return std::max(a.size(), b.size()) / 4;
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.size(); i += 4)
        n += a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2] || a[i + 3] != b[i + 3];
    return n;
}

// Pixels that are neither background nor the ground grid's colour: the scene itself.
std::size_t scene_pixels(const std::vector<std::uint8_t>& p) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < p.size(); i += 4) {
        const int r = p[i], g = p[i + 1], b = p[i + 2];
        const bool background = r == 0 && g == 0 && b == 0;
        const bool grid = std::abs(r - 51) <= 2 && std::abs(g - 51) <= 2 && std::abs(b - 77) <= 2;
        n += !background && !grid;
    }
    return n;
}

std::size_t distinct_colours(const std::vector<std::uint8_t>& p) {
    std::set<std::uint32_t> colours;
    for (std::size_t i = 0; i < p.size(); i += 4)
        colours.insert(std::uint32_t(p[i]) << 16 | std::uint32_t(p[i + 1]) << 8 | p[i + 2]);
    return colours.size();
}

TEST_F(PixelIdentity, BufferAndArraysDrawWhatTheVertexCallsDrew) {
    for (const demo_scene& s : scenes) {
        SCOPED_TRACE(s.role);
        const int builds = store_.builds_run();
        choose(s);
        ASSERT_TRUE(left_->scene_object && right_->scene_object) << "the scene did not load";
        EXPECT_EQ(store_.builds_run(), builds + 1) << "both views share one build";
        const scene_model& model = *store_.latest()->model;

        // What the scene was chosen for.
        std::set<int> shapes;
        for (const auto& row : model.map.grid->columns)
            for (const auto& column : row)
                for (const grid_cell& c : column)
                    if (c.brick >= 0) shapes.insert(c.shape);
        const overlay_tables overlays = merge_overlays(model.map);
        std::size_t merged = 0;
        for (const tile_overlay& o : overlays.overlay_main) merged += o.brick >= 0;
        EXPECT_EQ(shapes.size(), 13u);
        EXPECT_GE(merged, 50u);
        if (s.scene == 13) {
            EXPECT_GT(model.map.brick_count, atlas_capacity);
        }

        // Beside what each view made of the scene, the same scene the other two ways, made
        // in that view's context.
        capture_view* views[2] = {left_, right_};
        ASSERT_EQ(left_->scene_object->path(), mesh_path::vertex_buffer);
        std::unique_ptr<lba_map> others[2][2];
        for (int i = 0; i < 2; ++i) {
            views[i]->make_current();
            int k = 0;
            for (const mesh_path path : {mesh_path::list_from_arrays, mesh_path::list_immediate}) {
                auto made = lba_map::create(model, {}, nullptr, path);
                ASSERT_TRUE(made) << made.error().message;
                others[i][k++] = std::move(*made);
            }
        }
        const auto use = [&](int k) { // 0, 1: the other paths; swapping again restores
            for (int i = 0; i < 2; ++i) std::swap(views[i]->scene_object, others[i][k]);
        };

        for (const camera_pose& p : poses) {
            for (const bool lit : {false, true}) {
                SCOPED_TRACE(testing::Message() << "camera at " << p.distance << ", azimuth "
                                                << p.azimuth << (lit ? ", left view lit" : ""));
                pose(p);
                left_->lighting = lit;
                draw_both();
                const std::vector<std::uint8_t> buffer_left = left_->pixels;
                const std::vector<std::uint8_t> buffer_right = right_->pixels;
                // Not two empty pictures: the scene fills a good part of each view, and the
                // textured one in many colours.
                EXPECT_GT(scene_pixels(buffer_left), buffer_left.size() / 4 / 10);
                EXPECT_GT(scene_pixels(buffer_right), buffer_right.size() / 4 / 10);
                EXPECT_GT(distinct_colours(buffer_left), 64u);
                for (int k = 0; k < 2; ++k) {
                    SCOPED_TRACE(k == 0 ? "list from arrays" : "list vertex by vertex");
                    use(k);
                    draw_both();
                    use(k);
                    EXPECT_EQ(differing_pixels(buffer_left, left_->pixels), 0u) << "left view";
                    EXPECT_EQ(differing_pixels(buffer_right, right_->pixels), 0u) << "right view";
                }
            }
        }
        left_->lighting = false;
        for (int i = 0; i < 2; ++i) {
            views[i]->make_current();
            for (auto& other : others[i]) other.reset();
        }
    }
}

} // namespace
} // namespace bv
