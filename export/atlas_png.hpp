#pragma once
// The scene atlas as a PNG image, stored upright: the image's first row is the atlas's first
// row (texture coordinate t = 0), so a person opening it sees the bricks the right way up.
// Only the atlas rows a scene uses are kept, and the texels go out as a palette of at most
// 256 colours with their alpha when the atlas has no more colours than that (an atlas holds
// one game palette, its transparent texel and the black corner texel), else as RGBA.
#include "core/result.hpp"
#include "scene/mesh_triangle.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace bv {

/// The height the exported atlas image keeps: the smallest power of two (1 .. 2048) that
/// holds every atlas row with a non-zero byte and every row a texture coordinate of
/// `triangles` reaches. A power of two, so that rescaling a texture coordinate to the kept
/// height (t * 2048 / height) is exact in binary floating point. `atlas` holds
/// 2048 x 2048 RGBA pixels.
int atlas_rows_in_use(std::span<const std::uint8_t> atlas,
                      std::span<const mesh_triangle> triangles);

/// The same from the atlas's non-zero rows and the largest t a texture coordinate reaches.
int atlas_rows_in_use(std::span<const std::uint8_t> atlas, double t_max);

/// RGBA pixels as a palette: the distinct values (4 bytes R G B A each, as they lie in
/// memory) in order of first appearance, and each pixel's number among them.
struct palette_image {
    std::vector<std::uint32_t> colours;
    std::vector<std::uint8_t> indices; // one per pixel, row after row
};

/// False when `pixels` (4 bytes each) hold more than 256 distinct values.
bool to_palette(std::span<const std::uint8_t> pixels, palette_image& out);

/// How hard the atlas's image data is compressed, its stripes at once either way. `fast`
/// uses a quick encoder; `small` spends about five times its time on a thorough one for a
/// file a seventh smaller, for files that are downloaded far more often than written.
enum class png_effort { fast, small };

/// The PNG file of the first `rows` rows of the 2048-pixel-wide RGBA `atlas`: the exact
/// texels, colour type 3 (palette + tRNS) when at most 256 distinct RGBA values occur in
/// them, else colour type 6 (RGBA). Same input, same bytes. Fails only when memory runs out
/// or `atlas` is smaller than the rows asked for.
result<std::vector<std::uint8_t>> atlas_png(std::span<const std::uint8_t> atlas, int rows,
                                            png_effort effort = png_effort::fast);

} // namespace bv
