#pragma once
// One game's data, opened once: its archives by role and its palette. Read-only after it is
// opened, so any number of scene loads on any threads share one object; a scene that fails
// leaves it as usable as before.
#include "archive/hqr_archive.hpp"
#include "core/result.hpp"
#include "map/game.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>

namespace bv {

constexpr int palette_bytes = 768;

using palette_colors = std::array<std::uint8_t, palette_bytes>; // 256 x (R, G, B), as stored

class game_data {
public:
    /// Opens the game's archives under `root` (empty: the working directory) in the order
    /// bricks, grids, palette, layouts, so that with several files missing the first is
    /// named; LBA2's one file for bricks, grids and layouts is opened once. Then reads the
    /// palette (entry 0 of the palette archive). Errors name the file and the fault.
    static result<std::shared_ptr<const game_data>> open(game_id game,
                                                         const std::filesystem::path& root = {});

    /// The same over archives already open (in memory, say); one archive may serve several
    /// roles.
    static result<std::shared_ptr<const game_data>> from_archives(game_id game, hqr_archive bricks,
                                                                  hqr_archive grids,
                                                                  hqr_archive palette,
                                                                  hqr_archive layouts);

    game_id game() const { return game_; }
    const hqr_archive& archive(archive_role role) const {
        return archives_[static_cast<std::size_t>(role)];
    }
    const hqr_archive& bricks() const { return archive(archive_role::bricks); }
    const hqr_archive& grids() const { return archive(archive_role::grids); }
    const hqr_archive& layouts() const { return archive(archive_role::layouts); }
    const palette_colors& palette() const { return palette_; }

private:
    game_data() = default;

    game_id game_ = game_id::lba1;
    std::array<hqr_archive, 4> archives_; // by archive_role
    palette_colors palette_{};
};

/// Reads the palette from entry 0 of `archive`: its first 768 bytes.
result<palette_colors> read_palette(const hqr_archive& archive);

} // namespace bv
