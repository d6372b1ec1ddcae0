#pragma once
// What distinguishes the two games: where their files lie, which entries hold what, and how
// their scene lists number the scenes. Everything that depends on the game asks here.
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace bv {

enum class game_id : int { lba1 = 0, lba2 = 1 };

/// The game of a 0-based number as lists and generators count them: 0 LBA1, 1 LBA2.
constexpr game_id game_from_index(int index) { return index == 0 ? game_id::lba1 : game_id::lba2; }
constexpr int game_index(game_id game) { return game == game_id::lba1 ? 0 : 1; }

constexpr std::string_view game_name(game_id game) {
    return game == game_id::lba1 ? "lba1" : "lba2";
}

/// LBA2 keeps grids, layout libraries and bricks in one archive: a grid's byte 0 names its
/// library as entry (byte 0 + 179), and brick id n is entry n + 197.
/// The brick id whose cells never take a neighbour's brick in the merging pass.
constexpr std::int32_t unmerged_brick_id = 126;

constexpr std::int32_t lba2_first_library = 179;
constexpr std::int32_t lba2_first_brick = 197;

/// The archive entry of brick id `id`.
constexpr std::int32_t brick_entry(game_id game, std::int32_t id) {
    return game == game_id::lba1 ? id : id + lba2_first_brick;
}

/// Lines of each game's scene list (and of its names file).
constexpr int lba1_list_lines = 134;
constexpr int lba2_list_lines = 148;

constexpr int list_line_count(game_id game) {
    return game == game_id::lba1 ? lba1_list_lines : lba2_list_lines;
}

/// The scene that list line `line` (1-based) selects: LBA1 line n is scene n - 1, LBA2
/// line n is scene n.
constexpr int list_line_scene(game_id game, int line) {
    return game == game_id::lba1 ? line - 1 : line;
}

/// The list line of scene `scene` of `game`: the inverse of the scene a line selects.
constexpr int scene_list_line(game_id game, int scene) {
    return game == game_id::lba1 ? scene + 1 : scene;
}

/// Archive roles of a scene.
enum class archive_role { bricks, grids, palette, layouts };

/// The path of a role's archive, exactly as the game keeps it ("data//map//lba1//LBA_BRK.HQR"),
/// under `root` when it is not empty. LBA2's bricks, grids and layouts are one file.
std::filesystem::path archive_path(game_id game, archive_role role,
                                   const std::filesystem::path& root = {});

/// The path of a game's scene-name file ("data//map//lba1//names.txt").
std::filesystem::path names_path(game_id game, const std::filesystem::path& root = {});

} // namespace bv
