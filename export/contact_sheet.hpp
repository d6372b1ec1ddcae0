#pragma once
// A contact sheet: the pictures of a game's scenes as thumbnails in a grid, each with its
// list line and name under it, and a title line on top; drawn with Cairo, the text in DejaVu
// Sans through fontconfig. A scene whose picture could not be made keeps its place as a
// marked empty cell. Same pictures and names, same pixels on the same machine.
#include "core/result.hpp"
#include "export/picture_png.hpp"

#include <optional>
#include <span>
#include <string>

namespace bv {

struct sheet_cell {
    int line = 0;                        // the scene's list line
    std::string name;                    // as the names file gives it; any bytes
    std::optional<rgba_picture> picture; // none: the scene failed
};

struct sheet_layout {
    std::string title;     // the line on top, e.g. "LBA1: 134 scenes"
    int thumb_width = 256; // each picture is scaled to fit this box, keeping its shape
    int thumb_height = 256;
    bool transparent = false; // no background: alpha 0 between the cells
};

/// The sheet of `cells`, in their order, row after row: about as many columns as rows, each
/// row as high as its highest picture once scaled into the box (a failed scene's mark takes
/// the whole box). Pictures larger than the box are scaled down smoothly (an even factor, as the
/// exporter draws them at twice the size, averages whole pixels). Fails when the box is not
/// 16 to 2048 pixels on a side, when there are no cells, or when the sheet would be larger
/// than a picture may be.
result<rgba_picture> contact_sheet(std::span<const sheet_cell> cells, const sheet_layout& layout);

} // namespace bv
