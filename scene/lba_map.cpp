#include "scene/lba_map.hpp"

#include "scene/atlas.hpp"
#include "scene/mesh.hpp"
#include "scene/scene_model.hpp"

#include <string>

namespace bv {
namespace {

void drain_gl_errors() {
    // glGetError reports one flag per call; a context keeps at most a few.
    for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
    }
}

result<void> check_gl(const char* what) {
    if (const GLenum e = glGetError(); e != GL_NO_ERROR) {
        drain_gl_errors();
        return make_error(errc::io, 0,
                          std::string("OpenGL error ") + std::to_string(e) + " while " + what);
    }
    return {};
}

// The GL side of one mesh record: the same normal with every vertex, vertices in order.
void emit_triangle(const mesh_triangle& t) {
    for (std::size_t i = 0; i < 3; ++i) {
        glNormal3d(t.normal[0], t.normal[1], t.normal[2]);
        glTexCoord2d(t.tex_coords[i][0], t.tex_coords[i][1]);
        glVertex3d(t.vertices[i][0], t.vertices[i][1], t.vertices[i][2]);
    }
}

} // namespace

result<std::unique_ptr<lba_map>> lba_map::create(int scene, game_id game,
                                                 const std::filesystem::path& root,
                                                 std::FILE* trace) {
    auto loaded = map_data::load(scene, game, root, trace);
    if (!loaded) return loaded.error();
    if (auto ok = check_map(*loaded); !ok) return ok.error();

    // The constructor is private so that an lba_map only exists fully built.
    std::unique_ptr<lba_map> m(new lba_map);
    m->map = std::make_unique<map_data>(std::move(*loaded));
    // Merging pass, tile fill and the opaque black pixel (0, 0).
    m->atlas = build_atlas(*m->map);
    m->left_out_bricks = left_out_brick_count(*m->map);
    trace_left_out_bricks(trace, m->left_out_bricks);

    drain_gl_errors();
    m->texture = gl_texture::generate();
    if (m->texture.name() == 0)
        return make_error(errc::io, 0, "OpenGL gave no texture name (no current context?)");
    glEnable(GL_TEXTURE_2D);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glColor3f(1, 1, 1);
    glBindTexture(GL_TEXTURE_2D, m->texture.name());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, atlas_size, atlas_size, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 m->atlas.data());
    if (auto ok = check_gl("uploading the atlas texture"); !ok) return ok.error();

    scene_mesh mesh = build_mesh(*m->map);
    m->display_list = gl_list::generate();
    if (m->display_list.name() == 0)
        return make_error(errc::io, 0, "OpenGL gave no display list name");
    if (trace) std::fprintf(trace, "liste %d", static_cast<int>(m->display_list.name()));
    glNewList(m->display_list.name(), GL_COMPILE);
    glBegin(GL_TRIANGLES);
    for (const mesh_triangle& t : mesh.triangles) emit_triangle(t);
    glEnd();
    glEndList();
    if (auto ok = check_gl("compiling the display list"); !ok) return ok.error();
    m->triangles = std::move(mesh.triangles);
    if (trace) std::fprintf(trace, "total briques lba_map : %d", mesh.total_bricks);
    return m;
}

lba_map::~lba_map() {
    std::vector<std::uint8_t>().swap(atlas);
    map.reset();
    texture.reset();
    display_list.reset();
    std::vector<mesh_triangle>().swap(triangles);
}

} // namespace bv
