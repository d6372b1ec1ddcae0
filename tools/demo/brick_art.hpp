#pragma once
// Palette and brick sprites of the demo data set. A brick is drawn as the isometric block of
// its shape in the 48x38 sprite: each face the viewer sees (the top or the sloped surface,
// the z+1 side on the left, the x+1 side on the right) is filled where the scene mesh takes
// that face's texture from, shaded by the face's direction and textured by the brick's
// pattern. Pixels between the faces become a light edge; everything else stays 0.
#include "archive/brick_image.hpp"
#include "tools/demo/brick_catalog.hpp"

#include <array>
#include <cstdint>

namespace bv::demo {

constexpr int shades = 16; // entries per material ramp

/// Palette index of a material's shade (0 darkest .. 15 lightest). Ramps start at index 1;
/// index 0 is the transparent colour of the sprites.
constexpr std::uint8_t ramp_index(material m, int shade) {
    return static_cast<std::uint8_t>(1 + static_cast<int>(m) * shades + shade);
}
/// Window glass and neutral greys after the material ramps.
constexpr std::uint8_t glass_first = 241; // 8 shades
constexpr std::uint8_t grey_first = 249;  // 7 shades

/// 256 colours as R, G, B. Colour 0 is not black, so that a test can tell a transparent
/// texel's RGB from an opaque black one.
std::array<std::uint8_t, 768> make_palette(int game);

/// The sprite of brick `id` (0 .. brick_total() - 1) of `game`, before any edge bleed.
brick_image paint_brick(int game, int id);

} // namespace bv::demo
