#pragma once
// Hand-built scenes for the atlas and mesh tests: a map_data with an empty grid, a palette
// whose colours tell indices apart, and bricks added one by one.
#include "map/map_data.hpp"
#include "scene/atlas.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace bv::test {

/// Colour p is (p, 255 - p, p / 2 + 1): every index has its own RGB, colour 0 is not black.
inline std::array<std::uint8_t, palette_bytes> distinct_palette() {
    std::array<std::uint8_t, palette_bytes> pal{};
    for (int p = 0; p < 256; ++p) {
        pal[static_cast<std::size_t>(3 * p)] = static_cast<std::uint8_t>(p);
        pal[static_cast<std::size_t>(3 * p + 1)] = static_cast<std::uint8_t>(255 - p);
        pal[static_cast<std::size_t>(3 * p + 2)] = static_cast<std::uint8_t>(p / 2 + 1);
    }
    return pal;
}

inline texel colour_of(std::uint8_t p) {
    return {p, static_cast<std::uint8_t>(255 - p), static_cast<std::uint8_t>(p / 2 + 1),
            static_cast<std::uint8_t>(p == 0 ? 0 : 255)};
}

inline brick_image solid_brick(std::uint8_t index) {
    brick_image b;
    b.pixels.fill(index);
    return b;
}

/// A sprite with only the given pixels set.
struct pixel {
    int row = 0;
    int column = 0;
    std::uint8_t index = 0;
};
inline brick_image sparse_brick(std::initializer_list<pixel> pixels) {
    brick_image b;
    for (const pixel& p : pixels)
        b.pixels[static_cast<std::size_t>(p.row * brick_width + p.column)] = p.index;
    return b;
}

struct map_builder {
    map_data map;

    map_builder() {
        map.grid = std::make_unique<map_grid>();
        map.palette = distinct_palette();
    }

    /// Appends a brick and returns its dense number.
    std::int32_t add_brick(const brick_image& image, std::int32_t id = -1) {
        const auto n = static_cast<std::int32_t>(map.bricks.size());
        map.bricks.push_back(image);
        map.brick_ids.push_back(id < 0 ? 1000 + n : id);
        map.brick_count = n + 1;
        return n;
    }

    grid_cell& cell(int x, int y, int z) {
        return map.grid->columns[static_cast<std::size_t>(x)][static_cast<std::size_t>(z)]
                                [static_cast<std::size_t>(y)];
    }

    void put(int x, int y, int z, std::int32_t brick, std::uint8_t shape,
             std::int32_t layout_index = 0) {
        cell(x, y, z) = grid_cell{brick, shape, 0, layout_index};
    }
};

/// The RGBA of atlas pixel (row, column).
inline texel atlas_at(const std::vector<std::uint8_t>& atlas, int row, int column) {
    const std::size_t i =
        (static_cast<std::size_t>(row) * atlas_size + static_cast<std::size_t>(column)) * 4;
    return {atlas[i], atlas[i + 1], atlas[i + 2], atlas[i + 3]};
}

} // namespace bv::test
