#pragma once
// What the batch exporter draws: a scene's picture file, and the thumbnails of a contact
// sheet. Each worker thread draws in an offscreen OpenGL context of its own. A build without
// OpenGL (BRICKVANE_GUI off) has no pictures and says so.
#include "core/result.hpp"
#include "export/picture_png.hpp"
#include "scene/scene_model.hpp"
#include "view/map_projection.hpp"

#include <cstdint>
#include <utility>
#include <vector>

namespace bv::exporter {

struct picture_request {
    picture_view view = picture_view::map;
    map_picture_size size;    // map: see map_picture_size; viewer: width and height only
    bool transparent = false; // --background none
};

/// The size of a view picture when none is asked.
constexpr int default_view_side = 1024;

/// Waits, when it goes, for the opening of the driver that start_pictures began: the process
/// must not end while that thread is inside the driver.
class pictures_started {
public:
    pictures_started() = default;
    pictures_started(pictures_started&& other) noexcept
        : waits_(std::exchange(other.waits_, false)) {}
    pictures_started& operator=(pictures_started&& other) noexcept {
        std::swap(waits_, other.waits_);
        return *this;
    }
    ~pictures_started();

private:
    friend pictures_started start_pictures(unsigned, const picture_request&);
    bool waits_ = false;
};

/// The pictures a run draws: those of `request`, or with `sheet` the thumbnails that
/// scene_thumbnail draws for a contact sheet's boxes of request's size.
picture_request drawn_pictures(const picture_request& request, bool sheet);

/// Starts opening the offscreen driver for `jobs` workers drawing the pictures of `drawn`
/// (see drawn_pictures), on a thread of its own, so that it opens (and readies its code for
/// their look) while the workers read their first scenes; keep what it returns until the
/// work is done. Call it once, before any picture: it fixes how many of the workers draw at
/// once and how the cores are shared out.
[[nodiscard]] pictures_started start_pictures(unsigned jobs, const picture_request& drawn);

/// Whether pictures can be drawn, once the driver start_pictures began to open is open (or
/// has failed): the error says what is missing and how to get it. A worker asks after it
/// has built its first scene, and each takes an offscreen context when it draws.
result<void> pictures_ready();

/// Whether pictures_ready has found that pictures cannot be drawn; never waits. The workers
/// ask before they build a scene, so that no more are built for nothing.
bool pictures_known_missing();

/// The PNG file of the scene's picture. The model's atlas is let go of once it is in GL
/// (building the next scene into the model makes it anew).
result<picture_file> scene_picture_file(scene_model& model, const picture_request& request);

/// The same for a web page's thumbnail: the map picture drawn whole (a thumbnail is small)
/// and written as small_picture_png does, a palette image when its colours allow.
result<picture_file> site_thumbnail_file(scene_model& model, const picture_request& request);

/// The scene's picture for a contact sheet's thumbnail box of `width` x `height`: drawn at
/// twice that size (fitted into it), on no background, for the sheet to scale down.
result<rgba_picture> scene_thumbnail(const scene_model& model, const picture_request& request,
                                     int width, int height);

} // namespace bv::exporter
