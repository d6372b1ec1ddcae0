#include "scene/lba_map.hpp"

#include <string>
#include <vector>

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

// One vertex as GL_T2F_N3F_V3F lays it out. GL keeps vertex attributes as floats, so the
// doubles of the records are rounded here exactly as glVertex3d and friends round them.
struct array_vertex {
    float s, t;
    float nx, ny, nz;
    float x, y, z;
};
static_assert(sizeof(array_vertex) == 8 * sizeof(float));

std::vector<array_vertex> vertex_array(const std::vector<mesh_triangle>& triangles) {
    std::vector<array_vertex> out;
    out.reserve(triangles.size() * 3);
    for (const mesh_triangle& t : triangles) {
        const float nx = static_cast<float>(t.normal[0]);
        const float ny = static_cast<float>(t.normal[1]);
        const float nz = static_cast<float>(t.normal[2]);
        for (std::size_t i = 0; i < 3; ++i)
            out.push_back({static_cast<float>(t.tex_coords[i][0]),
                           static_cast<float>(t.tex_coords[i][1]), nx, ny, nz,
                           static_cast<float>(t.vertices[i][0]),
                           static_cast<float>(t.vertices[i][1]),
                           static_cast<float>(t.vertices[i][2])});
    }
    return out;
}

} // namespace

void upload_atlas(const gl_texture& texture, const std::vector<std::uint8_t>& atlas) {
    glEnable(GL_TEXTURE_2D);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glColor3f(1, 1, 1);
    glBindTexture(GL_TEXTURE_2D, texture.name());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    GLint width = 0, height = 0, format = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    if (width == atlas_size && height == atlas_size && format == GL_RGBA)
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, atlas_size, atlas_size, GL_RGBA,
                        GL_UNSIGNED_BYTE, atlas.data());
    else
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, atlas_size, atlas_size, 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, atlas.data());
}

void compile_mesh(const gl_list& list, const std::vector<mesh_triangle>& triangles,
                  list_source source) {
    if (source == list_source::immediate) {
        glNewList(list.name(), GL_COMPILE);
        glBegin(GL_TRIANGLES);
        for (const mesh_triangle& t : triangles) emit_triangle(t);
        glEnd();
        glEndList();
        return;
    }
    // The arrays are read while the list is compiled; the list keeps its own copy, and the
    // array pointers are client state that the list does not record.
    const std::vector<array_vertex> vertices = vertex_array(triangles);
    glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
    if (!vertices.empty()) glInterleavedArrays(GL_T2F_N3F_V3F, 0, vertices.data());
    glNewList(list.name(), GL_COMPILE);
    if (!vertices.empty()) glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(vertices.size()));
    glEndList();
    glPopClientAttrib();
}

result<std::unique_ptr<lba_map>> lba_map::create(std::shared_ptr<const scene_model> model,
                                                 gl_texture reuse, std::FILE* trace,
                                                 list_source source) {
    if (!model) return make_error(errc::malformed, 0, "no scene to show");
    // The constructor is private so that an lba_map only exists fully built.
    std::unique_ptr<lba_map> m(new lba_map);
    m->model = std::move(model);
    const scene_model& scene = *m->model;

    drain_gl_errors();
    m->texture = reuse.name() != 0 ? std::move(reuse) : gl_texture::generate();
    if (m->texture.name() == 0)
        return make_error(errc::io, 0, "OpenGL gave no texture name (no current context?)");
    upload_atlas(m->texture, scene.atlas);
    if (auto ok = check_gl("uploading the atlas texture"); !ok) return ok.error();

    m->display_list = gl_list::generate();
    if (m->display_list.name() == 0)
        return make_error(errc::io, 0, "OpenGL gave no display list name");
    if (trace) std::fprintf(trace, "liste %d", static_cast<int>(m->display_list.name()));
    compile_mesh(m->display_list, scene.triangles, source);
    if (auto ok = check_gl("compiling the display list"); !ok) return ok.error();
    return m;
}

lba_map::~lba_map() {
    model.reset();
    texture.reset();
    display_list.reset();
}

} // namespace bv
