#pragma once
// The pages of a static web site of scenes: an index of thumbnails with a search box, and
// one viewer page that shows the scene its address names (scene.html#lba2/120) with
// three.js. The pages, their style and script are text made here; the scenes' files and
// three.js are written beside them by the caller. Same scenes, same bytes.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bv {

/// One scene of the site, with the files written for it, relative to the site's root.
struct site_scene {
    std::string game;         // "lba1" or "lba2"
    int line = 0;             // the list line
    std::string name;         // as the names file gives it (bytes that are not UTF-8 become U+FFFD)
    std::string glb;          // e.g. "lba2/120.glb"
    std::string glb_download; // the name a download of it is saved as
    std::uint64_t glb_bytes = 0;
    std::string thumbnail; // e.g. "lba2/120.png"; empty when the scene has none
    int thumbnail_width = 0, thumbnail_height = 0;
    int bricks = 0; // distinct bricks
    int cells = 0;  // non-empty cells
    std::size_t triangles = 0;
    int top_level = 0; // one above the highest level with a cell; 0 for an empty scene
};

/// The three.js files a site needs, relative to three's package directory; they are
/// written under "lib/three/" in the site.
std::vector<std::string_view> site_library_files();

/// A page or script of the site: its path in the site and its text.
struct site_page {
    std::string path;
    std::string text;
};

/// index.html, scene.html, site.css, site.js and scenes.js for `scenes`, in the order given
/// (which is the order of the index and of the previous / next links).
std::vector<site_page> site_pages(const std::vector<site_scene>& scenes);

/// `text` with &, <, >, " and ' as HTML character references.
std::string html_escaped(std::string_view text);

} // namespace bv
