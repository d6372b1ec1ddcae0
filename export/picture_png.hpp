#pragma once
// RGBA pictures and their PNG files: what a scene's picture, the viewer's saved view and a
// contact sheet are written as. The rows may lie bottom-up, as OpenGL reads a framebuffer
// back; the writer takes them in the picture's order from the top, so no copy is flipped.
#include "core/result.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace bv {

/// What a scene's picture shows: the map (the parallel projection of the bricks' sprites)
/// or the viewer's left view.
enum class picture_view { map, viewer };

/// The file a scene's picture is written as: export_base_name(scene_name) followed by
/// "-map.png" or "-view.png" (never "<name>.png", the indexed OBJ's atlas).
std::string picture_file_name(std::string_view scene_name, picture_view view);

/// An RGBA picture: 4 bytes a pixel (R, G, B, A), rows of `width` pixels without padding.
struct rgba_picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
    bool bottom_up = false; // the first row in `pixels` is the picture's bottom row

    /// Pixel (x, y) counted from the picture's top-left corner, whichever way the rows lie.
    const std::uint8_t* at(int x, int y) const {
        const int row = bottom_up ? height - 1 - y : y;
        return pixels.data() + (std::size_t(row) * std::size_t(width) + std::size_t(x)) * 4;
    }
};

/// A band of a picture's rows as its source hands it to the writer.
struct picture_rows {
    const std::uint8_t* data = nullptr; // the band's rows, width * 4 bytes each
    bool bottom_up = false;             // the first row in `data` is the band's bottom row
};

/// Gives rows first .. first + count - 1 (counted from the top) of a picture; called band
/// after band from the top, each band once. The rows must stay readable until the next call.
using picture_band_source = std::function<result<picture_rows>(int first, int count)>;

/// The largest side of a picture the writer takes.
constexpr int max_picture_side = 1 << 16;

/// A picture as a PNG file, and its size.
struct picture_file {
    std::vector<std::uint8_t> png;
    int width = 0;
    int height = 0;
};

/// The PNG file of the picture (colour type 6, RGBA, 8 bits a channel). Same pixels, same
/// bytes. Fails when the picture is empty, larger than max_picture_side on a side, holds
/// fewer bytes than its size says, or memory runs out.
result<std::vector<std::uint8_t>> picture_png(const rgba_picture& picture);

/// The smaller file of a picture for the web: when it holds at most 256 distinct RGBA values
/// (a map picture at thumbnail size does), a palette image of them (colour type 3, with a
/// tRNS chunk for the entries that are not opaque), which keeps every pixel and is a third
/// of the RGBA file's size; else the file picture_png writes. Same pixels, same bytes.
result<std::vector<std::uint8_t>> small_picture_png(const rgba_picture& picture);

/// The same as picture_png for a picture whose rows come from `source` in bands of `band_rows`
/// (rounded up to whole stripes of the image data), so that the whole picture never has to be held:
/// the source may render each band when asked. An error of the source is passed on.
result<std::vector<std::uint8_t>> picture_png(int width, int height, int band_rows,
                                              const picture_band_source& source);

} // namespace bv
