#pragma once
// Writes a small LBA1 data set with the archive writers, so that loading, the scene build
// and the GL upload can be run end to end without the games' files.
#include "archive/brick_image.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace bv::test {

struct tiny_layout_entry {
    std::uint8_t shape = 1;
    std::uint8_t attrib = 0;
    std::uint16_t brick_number = 0; // brick id + 1; 0 = no brick
};

/// A cell of the grid taken from layout `layout` (1-based) entry `index`.
struct tiny_cell {
    int x = 0;
    int y = 0;
    int z = 0;
    std::uint8_t layout = 1;
    std::uint8_t index = 0;
};

struct tiny_scene {
    std::vector<std::vector<tiny_layout_entry>> layouts; // each at most 255 entries
    std::vector<tiny_cell> cells;
};

/// Writes DIR/data/map/lba1/ with one grid and layout library entry per scene, the palette
/// and the bricks (entry i = brick id i).
void write_tiny_lba1(const std::filesystem::path& dir, const std::vector<tiny_scene>& scenes,
                     const std::vector<brick_image>& bricks,
                     const std::array<std::uint8_t, 768>& palette);

/// A fresh scratch directory under $BRICKVANE_TEST_TMP (or the system's temp directory).
std::filesystem::path scratch_dir(const char* name);

} // namespace bv::test
