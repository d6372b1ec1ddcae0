#include "scene/lba_map.hpp"
#include "tests/build_scene.hpp"

#include "glx_context.hpp"
#include "scene/atlas.hpp"
#include "scene/scene_model.hpp"
#include "scene_fixture.hpp"
#include "tests/trace_capture.hpp"
#include "tiny_data.hpp"

#include <GL/gl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>

namespace bv {
namespace {

using test::trace_capture;

// Scene 0: a handful of bricks with overlays and several shapes. Scene 1: no bricks.
const std::filesystem::path& data_dir() {
    static const std::filesystem::path dir = [] {
        test::tiny_scene s;
        s.layouts = {{{3, 0, 1}, {4, 0, 2}, {7, 0, 3}, {1, 0, 4}, {10, 0, 5}, {13, 0, 6}}};
        s.cells = {{5, 0, 5, 1, 0}, {6, 0, 5, 1, 1}, {6, 0, 6, 1, 2},    {7, 0, 6, 1, 3},
                   {6, 0, 7, 1, 4}, {6, 1, 6, 1, 5}, {63, 24, 63, 1, 3}, {0, 0, 0, 1, 4}};
        test::tiny_scene empty;
        empty.layouts = {{{1, 0, 0}}};
        std::vector<brick_image> bricks;
        for (std::size_t i = 0; i < 8; ++i) {
            brick_image b;
            // About one pixel in five transparent, the others spread over the palette.
            for (std::size_t p = 0; p < b.pixels.size(); ++p)
                b.pixels[p] =
                    (p * 7 + i * 31) % 5 == 0 ? 0 : static_cast<std::uint8_t>(1 + (p + i) % 200);
            bricks.push_back(b);
        }
        const auto d = test::scratch_dir("scene_gl_data");
        test::write_tiny_lba1(d, {s, empty}, bricks, test::distinct_palette());
        return d;
    }();
    return dir;
}

// Scene `scene` of the data set, built once.
const scene_model& model_of(int scene) {
    // A std::map keeps its elements in place when others are added, so references handed out
    // earlier stay valid while further scenes are built.
    static std::map<int, scene_model> built;
    if (auto at = built.find(scene); at != built.end()) return at->second;
    auto made = build_scene(scene, game_id::lba1, data_dir(), nullptr);
    if (!made) ADD_FAILURE() << made.error().message;
    // A failed build is cached as an empty model, so later calls do not try again; the failure is
    // reported once, in the test that asked first.
    return built[scene] = made ? std::move(*made) : scene_model{};
}

// The list or buffer that holds a scene's mesh, and whether GL still knows it.
GLuint mesh_name(const lba_map& m) {
    return m.path() == mesh_path::vertex_buffer ? m.vertex_buffer.name() : m.display_list.name();
}
bool mesh_alive(mesh_path path, GLuint name) {
    return path == mesh_path::vertex_buffer ? glIsBuffer(name) == GL_TRUE
                                            : glIsList(name) == GL_TRUE;
}

const char* path_label(mesh_path p) {
    return p == mesh_path::vertex_buffer      ? "vertex buffer"
           : p == mesh_path::list_from_arrays ? "list from arrays"
                                              : "list vertex by vertex";
}

constexpr mesh_path every_path[] = {mesh_path::vertex_buffer, mesh_path::list_from_arrays,
                                    mesh_path::list_immediate};

class GlScene : public testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so the tests of this fixture may use
        // GL without checking.
        if (!test::make_gl_context_current()) GTEST_SKIP() << "no X display with GLX";
    }
};

std::vector<std::uint8_t> read_back_texture() {
    // The fill value makes bytes that GL leaves unwritten show up as differences. GL is not told
    // the vector's size, so the bound texture must need no more than atlas_bytes.
    std::vector<std::uint8_t> pixels(atlas_bytes, 0xCD);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // Reads whichever texture is bound, so callers rely on lba_map::create leaving its own bound.
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

TEST_F(GlScene, TextureHoldsTheAtlasWithItsParameters) {
    trace_capture trace;
    auto r = lba_map::create(model_of(0), {}, trace.file.get());
    ASSERT_TRUE(r) << r.error().message;
    const lba_map& m = **r;
    ASSERT_NE(m.texture.name(), 0u);
    // Mesa's software renderer has buffer objects: the fastest path is the buffer.
    EXPECT_EQ(m.path(), mesh_path::vertex_buffer);
    EXPECT_EQ(trace.text(), "liste " + std::to_string(mesh_name(m)));

    // Left bound and enabled, white, unpack alignment 1.
    GLint bound = 0, unpack = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &unpack);
    EXPECT_EQ(static_cast<GLuint>(bound), m.texture.name());
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
    EXPECT_EQ(unpack, 1);
    GLfloat colour[4] = {};
    glGetFloatv(GL_CURRENT_COLOR, colour);
    EXPECT_THAT(colour, testing::ElementsAre(1.0f, 1.0f, 1.0f, 1.0f));

    struct parameter {
        GLenum name;
        GLint want;
    };
    for (const parameter p :
         {parameter{GL_TEXTURE_WRAP_S, GL_REPEAT}, parameter{GL_TEXTURE_WRAP_T, GL_REPEAT},
          parameter{GL_TEXTURE_MAG_FILTER, GL_NEAREST},
          parameter{GL_TEXTURE_MIN_FILTER, GL_NEAREST}}) {
        GLint v = 0;
        glGetTexParameteriv(GL_TEXTURE_2D, p.name, &v);
        EXPECT_EQ(v, p.want) << std::hex << p.name;
    }
    GLint width = 0, height = 0, format = 0, level1 = -1;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 1, GL_TEXTURE_WIDTH, &level1);
    EXPECT_EQ(width, 2048);
    EXPECT_EQ(height, 2048);
    EXPECT_EQ(format, GL_RGBA);
    EXPECT_EQ(level1, 0);

    ASSERT_EQ(model_of(0).atlas.size(), atlas_bytes);
    EXPECT_EQ(test::atlas_at(model_of(0).atlas, 0, 0), (texel{0, 0, 0, 255}));
    const auto pixels = read_back_texture();
    EXPECT_TRUE(pixels == model_of(0).atlas) << "texture differs from the atlas";
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GlScene, NextSceneGoesIntoTheReusedTextureName) {
    auto first = lba_map::create(model_of(0), {}, nullptr);
    ASSERT_TRUE(first) << first.error().message;
    const GLuint name = (*first)->texture.name();
    const GLuint mesh = mesh_name(**first);
    // As a view switches: the texture is taken out, the old scene dropped, the next made.
    gl_texture kept = std::move((*first)->texture);
    // Dropping the scene deletes the names it still owns: the mesh buffer goes, the texture taken
    // out above stays.
    first->reset();
    EXPECT_FALSE(mesh_alive(mesh_path::vertex_buffer, mesh));
    auto next = lba_map::create(model_of(1), reusable_names{std::move(kept), {}}, nullptr);
    ASSERT_TRUE(next) << next.error().message;
    EXPECT_EQ((*next)->texture.name(), name);
    // Every pixel is the new scene's, the parameters those of a first upload.
    EXPECT_TRUE(read_back_texture() == model_of(1).atlas);
    GLint filter = 0;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR); // as a frame leaves it
    // The name carries the changed filter with it, since parameters belong to the texture object;
    // create has to set them again.
    gl_texture again = std::move((*next)->texture);
    auto third = lba_map::create(model_of(0), reusable_names{std::move(again), {}}, nullptr);
    ASSERT_TRUE(third) << third.error().message;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &filter);
    EXPECT_EQ(filter, GL_NEAREST);
    EXPECT_TRUE(read_back_texture() == model_of(0).atlas);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Counts the triangles a mesh sends, in feedback mode.
std::size_t fed_back_triangles(const lba_map& m, std::size_t room) {
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-1, 65, -1, 14, -65, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_CULL_FACE);
    std::vector<GLfloat> buffer(room * 11 + 16);
    glFeedbackBuffer(static_cast<GLsizei>(buffer.size()), GL_3D, buffer.data());
    glRenderMode(GL_FEEDBACK);
    m.draw_mesh();
    const GLint used = glRenderMode(GL_RENDER);
    std::size_t n = 0;
    for (GLint at = 0; at < used; at += 11)
        n += buffer[static_cast<std::size_t>(at)] == GL_POLYGON_TOKEN;
    return n;
}

TEST_F(GlScene, NextSceneRefillsTheBufferWhenItFits) {
    auto big = lba_map::create(model_of(0), {}, nullptr);
    ASSERT_TRUE(big) << big.error().message;
    const GLuint name = (*big)->vertex_buffer.name();
    const std::size_t room = model_of(0).triangles.size();
    // Empty, then full twice: the name stays throughout; the empty mesh lets the storage go,
    // the first full one takes new storage, the second is written into that, and each
    // sends exactly its own triangles.
    auto empty = lba_map::create(model_of(1), (*big)->take_reusable(), nullptr);
    ASSERT_TRUE(empty) << empty.error().message;
    EXPECT_EQ((*empty)->vertex_buffer.name(), name);
    EXPECT_EQ(fed_back_triangles(**empty, room), 0u);
    auto again = lba_map::create(model_of(0), (*empty)->take_reusable(), nullptr);
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ((*again)->vertex_buffer.name(), name);
    EXPECT_EQ(fed_back_triangles(**again, room), room);
    auto refilled = lba_map::create(model_of(0), (*again)->take_reusable(), nullptr);
    ASSERT_TRUE(refilled) << refilled.error().message;
    EXPECT_EQ(fed_back_triangles(**refilled, room), room);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Replays the mesh in feedback mode under an orthographic projection and checks that it
// sends the records' vertices and texture coordinates, in order, whichever way it went in.
TEST_F(GlScene, MeshSendsTheTrianglesInOrder) {
    for (const mesh_path path : every_path) {
        SCOPED_TRACE(path_label(path));
        auto r = lba_map::create(model_of(0), {}, nullptr, path);
        ASSERT_TRUE(r) << r.error().message;
        const lba_map& m = **r;
        EXPECT_EQ(m.path(), path);
        const std::vector<mesh_triangle>& triangles = model_of(0).triangles;
        ASSERT_TRUE(mesh_alive(path, mesh_name(m)));

        constexpr int view = 1024;
        glViewport(0, 0, view, view);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(-1, 65, -1, 14, -65, 1); // the whole grid, Z 0..64 inside the depth range
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glDisable(GL_CULL_FACE);
        glDisable(GL_LIGHTING);

        constexpr std::size_t per_vertex = 3 + 4 + 4; // GL_3D_COLOR_TEXTURE
        std::vector<GLfloat> buffer(triangles.size() * (2 + 3 * per_vertex) + 16);
        glFeedbackBuffer(static_cast<GLsizei>(buffer.size()), GL_3D_COLOR_TEXTURE, buffer.data());
        glRenderMode(GL_FEEDBACK);
        m.draw_mesh();
        const GLint used = glRenderMode(GL_RENDER);
        ASSERT_GT(used, 0);
        ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

        std::size_t at = 0, k = 0;
        int wrong = 0;
        while (at < static_cast<std::size_t>(used)) {
            ASSERT_EQ(buffer[at], static_cast<GLfloat>(GL_POLYGON_TOKEN)) << at;
            ASSERT_EQ(buffer[at + 1], 3.0f);
            ASSERT_LT(k, triangles.size());
            const mesh_triangle& t = triangles[k++];
            for (std::size_t v = 0; v < 3; ++v) {
                const GLfloat* f = &buffer[at + 2 + v * per_vertex];
                const double wx = (t.vertices[v][0] + 1) / 66 * view;
                const double wy = (t.vertices[v][1] + 1) / 15 * view;
                const double wz = (-2.0 / 66 * t.vertices[v][2] + 64.0 / 66 + 1) / 2;
                wrong += std::abs(f[0] - wx) > 1e-2 || std::abs(f[1] - wy) > 1e-2 ||
                         std::abs(f[2] - wz) > 1e-5 || std::abs(f[7] - t.tex_coords[v][0]) > 1e-6 ||
                         std::abs(f[8] - t.tex_coords[v][1]) > 1e-6;
            }
            at += 2 + 3 * per_vertex;
        }
        EXPECT_EQ(k, triangles.size());
        EXPECT_EQ(wrong, 0);

        m.draw_mesh(); // and it draws
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        // The buffer path leaves no buffer bound and no array enabled behind it.
        GLint bound = -1;
        glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &bound);
        EXPECT_EQ(bound, 0);
        EXPECT_FALSE(glIsEnabled(GL_VERTEX_ARRAY));
        EXPECT_FALSE(glIsEnabled(GL_TEXTURE_COORD_ARRAY));
    }
}

TEST_F(GlScene, SceneWithoutBricksStillGetsTextureAndMesh) {
    for (const mesh_path path : every_path) {
        SCOPED_TRACE(path_label(path));
        trace_capture trace;
        auto r = lba_map::create(model_of(1), {}, trace.file.get(), path);
        ASSERT_TRUE(r) << r.error().message;
        const lba_map& m = **r;
        EXPECT_TRUE(model_of(1).triangles.empty());
        EXPECT_TRUE(mesh_alive(path, mesh_name(m)));
        EXPECT_EQ(trace.text(), "liste " + std::to_string(mesh_name(m)));
        m.draw_mesh();
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        const auto pixels = read_back_texture();
        EXPECT_TRUE(pixels == model_of(1).atlas);
        EXPECT_EQ(test::atlas_at(pixels, 0, 0), (texel{0, 0, 0, 255}));
        EXPECT_EQ(std::count(pixels.begin() + 4, pixels.end(), 0), std::ptrdiff_t(atlas_bytes - 4));
    }
}

std::size_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    // The first two fields of statm are the total and the resident size, both in pages, hence the
    // page size factor.
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

TEST_F(GlScene, HundredScenesLeaveNoNamesAndNoMemoryBehind) {
    std::vector<GLuint> textures, buffers;
    const scene_model& model = model_of(0);
    const auto build_and_drop = [&] {
        auto r = lba_map::create(model, {}, nullptr);
        ASSERT_TRUE(r) << r.error().message;
        textures.push_back((*r)->texture.name());
        buffers.push_back(mesh_name(**r));
        (*r)->draw_mesh();
        // Assigning an error destroys the scene held in r, and its texture and buffer with it,
        // before the flush below.
        r = make_error(errc::io, 0, "dropped");
        // A frame ends here in the viewer. Mesa frees the storage of a deleted texture that
        // queued drawing still uses only when that drawing is flushed.
        glFinish();
    };
    // A few rounds first let the driver and the allocator take what they keep, so that it is part
    // of the baseline and not counted as a leak.
    for (int i = 0; i < 5; ++i) build_and_drop();
    const std::size_t before = resident_bytes();
    for (int i = 0; i < 100; ++i) build_and_drop();
    // The same with the texture and buffer handed from scene to scene, as a view switches.
    reusable_names reused;
    for (int i = 0; i < 100; ++i) {
        auto r = lba_map::create(i % 2 ? model : model_of(1), std::move(reused), nullptr);
        ASSERT_TRUE(r) << r.error().message;
        buffers.push_back(mesh_name(**r));
        (*r)->draw_mesh();
        // Taken before r goes out of scope at the end of the round; otherwise the names would be
        // deleted with the scene.
        reused = (*r)->take_reusable();
        glFinish();
    }
    textures.push_back(reused.texture.name());
    buffers.push_back(reused.vertex_buffer.name());
    reused = {};
    const std::size_t after = resident_bytes();
    ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    int alive = 0;
    // GL may hand out a freed name again, so the same number can stand in a list many times; what
    // counts is that none is in use at the end.
    for (GLuint t : textures) alive += glIsTexture(t) == GL_TRUE;
    for (GLuint b : buffers) alive += glIsBuffer(b) == GL_TRUE;
    EXPECT_EQ(alive, 0);
    // One leaked scene holds 16 MiB of atlas on each side of GL; allow two scenes' worth of
    // allocator slack.
    EXPECT_LT(after, before + 64u * 1024 * 1024) << "before " << before << " after " << after;
}

TEST(GlHolders, MoveHandsOverTheNameAndEmptyHoldersDeleteNothing) {
    if (!test::make_gl_context_current()) GTEST_SKIP() << "no X display with GLX";
    gl_texture a = gl_texture::generate();
    const GLuint name = a.name();
    ASSERT_NE(name, 0u);
    // A generated name becomes a texture only when it is first bound, so glIsTexture would be
    // false before this.
    glBindTexture(GL_TEXTURE_2D, name);
    ASSERT_TRUE(glIsTexture(name));
    gl_texture b = std::move(a);
    EXPECT_EQ(a.name(), 0u); // NOLINT(bugprone-use-after-move): moved-from is empty by contract
    EXPECT_EQ(b.name(), name);
    EXPECT_TRUE(glIsTexture(name));
    b = gl_texture{};
    EXPECT_FALSE(glIsTexture(name));

    gl_list l = gl_list::generate();
    const GLuint list = l.name();
    glNewList(list, GL_COMPILE);
    glEndList();
    ASSERT_TRUE(glIsList(list));
    {
        // The moved holder deletes the list at the end of this block; l, left with 0, must not
        // touch it again.
        gl_list moved(std::move(l));
        EXPECT_EQ(l.name(), 0u); // NOLINT(bugprone-use-after-move)
    }
    EXPECT_FALSE(glIsList(list));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

} // namespace
} // namespace bv
