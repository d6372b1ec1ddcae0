// The exporter of a build without OpenGL: every picture request gets the same answer.
#include "tools/batch_export/pictures.hpp"

namespace bv::exporter {
namespace {

error no_pictures() {
    return make_error(errc::io, 0,
                      "cannot draw pictures: this brickvane-export was built without OpenGL "
                      "(BRICKVANE_GUI=OFF)");
}

} // namespace

pictures_started::~pictures_started() {}

picture_request drawn_pictures(const picture_request& request, bool) { return request; }

pictures_started start_pictures(unsigned, const picture_request&) { return {}; }

result<void> pictures_ready() { return no_pictures(); }

bool pictures_known_missing() { return true; }

result<picture_file> scene_picture_file(scene_model&, const picture_request&) {
    return no_pictures();
}

result<picture_file> site_thumbnail_file(scene_model&, const picture_request&) {
    return no_pictures();
}

result<rgba_picture> scene_thumbnail(const scene_model&, const picture_request&, int, int) {
    return no_pictures();
}

} // namespace bv::exporter
