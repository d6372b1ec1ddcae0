#include "map/game.hpp"

namespace bv {
namespace {

// The games keep their files under these paths, doubled slashes included.
constexpr const char* role_paths[2][4] = {
    {"data//map//lba1//LBA_BRK.HQR", "data//map//lba1//LBA_GRI.HQR", "data//map//lba1//RESS.HQR",
     "data//map//lba1//LBA_BLL.HQR"},
    {"data//map//lba2//LBA_BKG.HQR", "data//map//lba2//LBA_BKG.HQR", "data//map//lba2//RESS2.HQR",
     "data//map//lba2//LBA_BKG.HQR"},
};
constexpr const char* name_files[2] = {"data//map//lba1//names.txt", "data//map//lba2//names.txt"};

// An empty root leaves the path relative to the working directory.
std::filesystem::path under(const std::filesystem::path& root, const char* path) {
    return root.empty() ? std::filesystem::path(path) : root / path;
}

} // namespace

std::filesystem::path archive_path(game_id game, archive_role role,
                                   const std::filesystem::path& root) {
    return under(root, role_paths[game_index(game)][static_cast<int>(role)]);
}

std::filesystem::path names_path(game_id game, const std::filesystem::path& root) {
    return under(root, name_files[game_index(game)]);
}

} // namespace bv
