#include "scene/lba_map.hpp"

#include "scene/indexed_mesh.hpp"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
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

array_vertex vertex_of(const mesh_triangle& t, std::size_t i) {
    return {static_cast<float>(t.tex_coords[i][0]), static_cast<float>(t.tex_coords[i][1]),
            static_cast<float>(t.normal[0]),        static_cast<float>(t.normal[1]),
            static_cast<float>(t.normal[2]),        static_cast<float>(t.vertices[i][0]),
            static_cast<float>(t.vertices[i][1]),   static_cast<float>(t.vertices[i][2])};
}

std::vector<array_vertex> vertex_array(const std::vector<mesh_triangle>& triangles) {
    std::vector<array_vertex> out;
    out.reserve(triangles.size() * 3);
    for (const mesh_triangle& t : triangles)
        for (std::size_t i = 0; i < 3; ++i) out.push_back(vertex_of(t, i));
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
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, atlas_size, atlas_size, GL_RGBA, GL_UNSIGNED_BYTE,
                        atlas.data());
    else
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, atlas_size, atlas_size, 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, atlas.data());
}

mesh_path best_mesh_path() {
    // Buffer objects are core from OpenGL 1.5 on; the version string starts "major.minor".
    const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    int major = 0, minor = 0;
    if (version == nullptr || std::sscanf(version, "%d.%d", &major, &minor) != 2)
        return mesh_path::list_from_arrays;
    return major > 1 || (major == 1 && minor >= 5) ? mesh_path::vertex_buffer
                                                   : mesh_path::list_from_arrays;
}

result<std::unique_ptr<lba_map>> lba_map::create(const scene_model& model, reusable_names reuse,
                                                 std::FILE* trace) {
    return create(model, std::move(reuse), trace, best_mesh_path());
}

result<std::unique_ptr<lba_map>> lba_map::create(const scene_model& model, reusable_names reuse,
                                                 std::FILE* trace, mesh_path path) {
    // The constructor is private so that an lba_map only exists fully built.
    std::unique_ptr<lba_map> m(new lba_map);
    m->path_ = path;
    const std::vector<mesh_triangle>& triangles = model.triangles;

    drain_gl_errors();
    m->texture = reuse.texture.name() != 0 ? std::move(reuse.texture) : gl_texture::generate();
    if (m->texture.name() == 0)
        return make_error(errc::io, 0, "OpenGL gave no texture name (no current context?)");
    upload_atlas(m->texture, model.atlas);
    if (auto ok = check_gl("uploading the atlas texture"); !ok) return ok.error();

    if (path == mesh_path::list_immediate) {
        m->display_list = gl_list::generate();
        if (m->display_list.name() == 0)
            return make_error(errc::io, 0, "OpenGL gave no display list name");
        if (trace) std::fprintf(trace, "liste %d", static_cast<int>(m->display_list.name()));
        glNewList(m->display_list.name(), GL_COMPILE);
        glBegin(GL_TRIANGLES);
        for (const mesh_triangle& t : triangles) emit_triangle(t);
        glEnd();
        glEndList();
        if (auto ok = check_gl("compiling the display list"); !ok) return ok.error();
        return m;
    }

    if (path == mesh_path::vertex_buffer) {
        // The mesh's shared vertices, made from the grid, then written straight into the
        // buffer. The renderer transforms and lights each vertex once however many corners
        // use it, and finds most of them in its cache of recent ones.
        // Kept for the next scene: a scene switch then needs no fresh pages for it.
        thread_local indexed_mesh shared;
        build_indexed_mesh(model.map, shared);
        const std::size_t vertex_total = shared.vertices.size();
        m->vertex_count_ = static_cast<GLsizei>(shared.indices.size());
        m->vertex_buffer = reuse.vertex_buffer.name() != 0 ? std::move(reuse.vertex_buffer)
                                                           : gl_buffer::generate();
        if (m->vertex_buffer.name() == 0)
            return make_error(errc::io, 0, "OpenGL gave no buffer name");
        if (trace) std::fprintf(trace, "liste %d", static_cast<int>(m->vertex_buffer.name()));
        // One buffer: the vertices, then the indices.
        const std::size_t vertex_bytes = vertex_total * sizeof(array_vertex);
        const std::size_t index_bytes = shared.indices.size() * sizeof(std::uint32_t);
        const std::size_t needed = vertex_bytes + index_bytes;
        m->index_offset_ = vertex_bytes;
        glBindBuffer(GL_ARRAY_BUFFER, m->vertex_buffer.name());
        GLint held = 0;
        glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &held);
        const auto capacity = static_cast<std::size_t>(held > 0 ? held : 0);
        if (capacity < needed || capacity / 2 > needed || needed == 0)
            glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(needed), nullptr, GL_STATIC_DRAW);
        if (vertex_bytes > 0) {
            auto* bytes = static_cast<unsigned char*>(glMapBuffer(GL_ARRAY_BUFFER, GL_WRITE_ONLY));
            if (bytes == nullptr) {
                glBindBuffer(GL_ARRAY_BUFFER, 0);
                if (auto ok = check_gl("mapping the vertex buffer"); !ok) return ok.error();
                return make_error(errc::io, 0, "OpenGL could not map the vertex buffer");
            }
            unsigned char* vertex_at = bytes;
            for (const indexed_mesh::vertex& v : shared.vertices) {
                const auto& n = shared.normals[v.normal];
                const array_vertex a = {v.tex_coord[0], v.tex_coord[1], float(n[0]),
                                        float(n[1]),    float(n[2]),    v.position[0],
                                        v.position[1],  v.position[2]};
                std::memcpy(vertex_at, &a, sizeof a);
                vertex_at += sizeof a;
            }
            std::memcpy(bytes + vertex_bytes, shared.indices.data(), index_bytes);
            if (glUnmapBuffer(GL_ARRAY_BUFFER) != GL_TRUE) {
                glBindBuffer(GL_ARRAY_BUFFER, 0);
                return make_error(errc::io, 0, "OpenGL lost the vertex buffer's contents");
            }
        }
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        if (auto ok = check_gl("filling the vertex buffer"); !ok) return ok.error();
        return m;
    }

    const std::vector<array_vertex> vertices = vertex_array(triangles);
    m->vertex_count_ = static_cast<GLsizei>(vertices.size());
    m->display_list = gl_list::generate();
    if (m->display_list.name() == 0)
        return make_error(errc::io, 0, "OpenGL gave no display list name");
    if (trace) std::fprintf(trace, "liste %d", static_cast<int>(m->display_list.name()));
    // The arrays are read while the list is compiled; the list keeps its own copy, and the
    // array pointers are client state that the list does not record.
    glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
    if (!vertices.empty()) glInterleavedArrays(GL_T2F_N3F_V3F, 0, vertices.data());
    glNewList(m->display_list.name(), GL_COMPILE);
    if (!vertices.empty()) glDrawArrays(GL_TRIANGLES, 0, m->vertex_count_);
    glEndList();
    glPopClientAttrib();
    if (auto ok = check_gl("compiling the display list"); !ok) return ok.error();
    return m;
}

void lba_map::draw_mesh() const {
    if (path_ != mesh_path::vertex_buffer) {
        glCallList(display_list.name());
        return;
    }
    if (vertex_count_ == 0) return;
    glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
    glBindBuffer(GL_ARRAY_BUFFER, vertex_buffer.name());
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, vertex_buffer.name());
    glInterleavedArrays(GL_T2F_N3F_V3F, 0, nullptr);
    glDrawElements(GL_TRIANGLES, vertex_count_, GL_UNSIGNED_INT,
                   reinterpret_cast<const void*>(index_offset_));
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glPopClientAttrib();
}

lba_map::~lba_map() {
    texture.reset();
    display_list.reset();
    vertex_buffer.reset();
}

} // namespace bv
