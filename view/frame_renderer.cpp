#include "view/frame_renderer.hpp"

#include "scene/mesh.hpp"
#include "view/camera_math.hpp"

#include <GL/glu.h>

namespace bv {
namespace {

void trace_line(std::FILE* trace, const char* line) {
    if (trace != nullptr) std::fprintf(trace, "%s\n", line);
}

// The edges of a cell's box in one bright colour, a little larger than the box so that they
// stand out of its faces: the edges the cell's neighbours hide stay hidden, so the outline
// sits where the cell is rather than floating over the scene.
void draw_outline(const cell_position& cell) {
    const GLboolean texture = glIsEnabled(GL_TEXTURE_2D);
    const GLboolean lighting = glIsEnabled(GL_LIGHTING);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_LIGHTING);
    glDisable(GL_ALPHA_TEST);
    glEnable(GL_DEPTH_TEST);
    glLineWidth(2);
    glColor3f(1.0f, 0.85f, 0.1f);
    constexpr double grow = 0.04;
    const double x[2] = {cell.x - grow, cell.x + 1 + grow};
    const double y[2] = {cell.level * level_height - grow, (cell.level + 1) * level_height + grow};
    const double z[2] = {cell.z - grow, cell.z + 1 + grow};
    glBegin(GL_LINES);
    for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 2; ++b) {
            glVertex3d(x[0], y[a], z[b]);
            glVertex3d(x[1], y[a], z[b]);
            glVertex3d(x[a], y[0], z[b]);
            glVertex3d(x[a], y[1], z[b]);
            glVertex3d(x[a], y[b], z[0]);
            glVertex3d(x[a], y[b], z[1]);
        }
    glEnd();
    glLineWidth(1);
    glColor3f(1, 1, 1);
    glEnable(GL_DEPTH_TEST);
    if (texture) glEnable(GL_TEXTURE_2D);
    if (lighting) glEnable(GL_LIGHTING);
}

} // namespace

void init_frame_state() {
    glEnable(GL_TEXTURE_2D);
    glColor3f(1, 1, 1);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearColor(0, 0, 0, 0);
    glClearDepth(1.0);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glShadeModel(GL_SMOOTH);
}

void draw_frame(const camera_params& camera, int width, int height, const frame_look& look,
                const lba_map* scene, std::FILE* trace, const parallel_view* parallel) {
    if (scene == nullptr) {
        draw_frame(camera, width, height, look, static_cast<const frame_scene*>(nullptr), trace,
                   parallel);
        return;
    }
    const frame_scene drawn{scene->texture.name(), [scene] { scene->draw_mesh(); }};
    draw_frame(camera, width, height, look, &drawn, trace, parallel);
}

void draw_frame(const camera_params& cam, int width, int height, const frame_look& look,
                const frame_scene* scene, std::FILE* trace, const parallel_view* parallel) {
    // The whole picture at any size, with its own proportions: at the square start size this
    // is the viewport the context starts with and the aspect ratio 1.
    glViewport(0, 0, width, height);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glDisable(GL_ALPHA_TEST);

    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    if (parallel != nullptr) {
        glOrtho(parallel->left, parallel->right, parallel->bottom, parallel->top,
                parallel->near_plane, parallel->far_plane);
    } else {
        const depth_range range = projection_range(cam.distance);
        gluPerspective(cam.fov, view_aspect(width, height), range.near_plane, range.far_plane);
    }

    // Density 0: the exponential fog is set up but leaves every colour as it is.
    glEnable(GL_FOG);
    glFogi(GL_FOG_MODE, GL_EXP);
    const GLfloat fog_colour[4] = {0, 0, 0, 1};
    glFogfv(GL_FOG_COLOR, fog_colour);
    glHint(GL_FOG_HINT, GL_DONT_CARE);
    glFogf(GL_FOG_START, 0.5f);
    glFogf(GL_FOG_END, 100);
    glFogf(GL_FOG_DENSITY, 0);

    // Set under the identity, the light is fixed to the camera: from above and from the viewer.
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    const GLfloat light_position[4] = {0, 0.5f, 1, 0};
    glLightfv(GL_LIGHT0, GL_POSITION, light_position);

    if (parallel != nullptr) {
        glLoadMatrixd(parallel->model_view);
    } else {
        glTranslated(0, 0, -cam.distance);
        glRotated(cam.elevation, 1, 0, 0);
        glRotated(-45 - cam.azimuth, 0, 1, 0);
    }

    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_TEXTURE_2D);
    glAlphaFunc(GL_GREATER, 0.5f);
    glEnable(GL_ALPHA_TEST);
    glColor3f(1, 1, 1);

    glPushMatrix();
    if (parallel == nullptr) glTranslated(-cam.target_x, 0, -cam.target_z);

    glDisable(GL_LIGHTING);
    glDisable(GL_LIGHT0);
    glDisable(GL_TEXTURE_2D);
    if (look.ground_grid) {
        glColor4f(0.2f, 0.2f, 0.3f, 1.0f);
        trace_line(trace, "  drawing grid");
        glBegin(GL_LINES);
        for (int line = 0; line <= 64; ++line) {
            glVertex3d(line, 0, 0);
            glVertex3d(line, 0, 64);
        }
        for (int line = 0; line <= 64; ++line) {
            glVertex3d(0, 0, line);
            glVertex3d(64, 0, line);
        }
        glEnd();
    }

    glColor4f(1, 1, 1, 1);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_COLOR_MATERIAL);
    glDisable(GL_LIGHTING);
    glDisable(GL_BLEND);
    glEnable(GL_TEXTURE_2D);

    if (scene != nullptr) {
        trace_line(trace, "  binding map texture");
        glBindTexture(GL_TEXTURE_2D, scene->texture);
        trace_line(trace, "  texture loaded");
        // Set every frame: they replace the nearest/repeat parameters of the upload.
        const GLint filter = look.nearest_texels ? GL_NEAREST : GL_LINEAR;
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    }

    if (look.lighting) {
        glEnable(GL_LIGHTING);
        glEnable(GL_LIGHT0);
        const GLfloat ambient[4] = {0.3f, 0.3f, 0.3f, 1.0f};
        const GLfloat diffuse[4] = {0.7f, 0.7f, 0.7f, 1.0f};
        const GLfloat specular[4] = {1, 1, 1, 1};
        glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
        glLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
        glLightfv(GL_LIGHT0, GL_SPECULAR, specular);
        const GLfloat material_ambient[4] = {0.5f, 0.5f, 0.5f, 1.0f};
        glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, material_ambient);
    } else {
        glDisable(GL_LIGHTING);
        glDisable(GL_LIGHT0);
    }

    if (look.textured)
        glEnable(GL_TEXTURE_2D);
    else
        glDisable(GL_TEXTURE_2D);

    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);

    // The plane keeps what lies at or below the top of the highest level shown; the margin
    // keeps that level's own top faces, which lie on the plane, from being cut by rounding.
    const bool cut_away = look.top_level < top_level_all;
    if (cut_away) {
        const GLdouble plane[4] = {0, -1, 0, (look.top_level + 1) * level_height + 1e-4};
        glClipPlane(GL_CLIP_PLANE0, plane);
        glEnable(GL_CLIP_PLANE0);
    }
    const bool texels_only = look.texels_only && !look.lighting;
    if (texels_only) {
        glDisable(GL_FOG);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    }
    if (scene != nullptr) {
        trace_line(trace, "  calling display list");
        scene->draw_mesh();
    }
    if (texels_only) {
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        glEnable(GL_FOG);
    }
    if (cut_away) glDisable(GL_CLIP_PLANE0);
    if (look.outline) draw_outline(*look.outline);

    glPopMatrix();
    glDisable(GL_ALPHA_TEST);
    glDisable(GL_BLEND);
    glEnable(GL_DEPTH_TEST);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

} // namespace bv
