#include "map/map_data.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>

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

// LBA2 keeps its bricks in the grid archive, after the grids and libraries.
constexpr std::int32_t lba2_first_brick = 197;

// Every id a layout entry can give (a u16 brick number minus 1) indexes this table directly.
constexpr std::size_t direct_ids = 65536;

std::filesystem::path under(const std::filesystem::path& root, const char* path) {
    return root.empty() ? std::filesystem::path(path) : root / path;
}

} // namespace

std::filesystem::path archive_path(int game, archive_role role, const std::filesystem::path& root) {
    return under(root, role_paths[game != 0][static_cast<int>(role)]);
}

std::filesystem::path names_path(int game, const std::filesystem::path& root) {
    return under(root, name_files[game != 0]);
}

std::vector<std::int32_t> number_bricks(map_grid& grid) {
    std::vector<std::int32_t> ids;
    std::vector<std::int32_t> dense(direct_ids, -1);
    // Ids beyond the direct table only come from hand-built grids, never from the files.
    std::unordered_map<std::int32_t, std::int32_t> other;
    for (auto& plane : grid.columns)
        for (auto& column : plane)
            for (auto& cell : column) {
                if (cell.brick == -1) continue;
                std::int32_t* slot = nullptr;
                if (cell.brick >= 0 && static_cast<std::size_t>(cell.brick) < direct_ids)
                    slot = &dense[static_cast<std::size_t>(cell.brick)];
                else
                    slot = &other.try_emplace(cell.brick, -1).first->second;
                if (*slot == -1) {
                    *slot = static_cast<std::int32_t>(ids.size());
                    ids.push_back(cell.brick);
                }
                cell.brick = *slot;
            }
    return ids;
}

result<map_data> map_data::from_archives(int scene, int game, hqr_archive& bricks,
                                         hqr_archive& grids, hqr_archive& palette,
                                         hqr_archive& layouts, std::FILE* trace) {
    const bool lba2 = game != 0;
    map_data m;
    {
        auto entry = hqr_entry::read(palette, 0);
        if (!entry) return entry.error();
        if (entry->data.size() < palette_bytes)
            return make_error(errc::truncated, entry->data.size(),
                              palette.name + " entry 0: the palette holds " +
                                  std::to_string(entry->data.size()) + " bytes, fewer than " +
                                  std::to_string(palette_bytes));
        std::copy_n(entry->data.begin(), palette_bytes, m.palette.begin());
    }

    m.grid = std::make_unique<map_grid>();
    if (auto r = decode_grid(*m.grid, grids, layouts, scene, game); !r) return r.error();
    if (trace) std::fprintf(trace, ">%d ", m.brick_count);

    m.brick_ids = number_bricks(*m.grid);
    m.brick_count = static_cast<std::int32_t>(m.brick_ids.size());
    m.bricks.reserve(m.brick_ids.size());
    for (const std::int32_t id : m.brick_ids) {
        // Decoded in place: a sprite is 1.8 KiB, and a scene has up to thousands.
        if (auto r = decode_brick(bricks, lba2 ? id + lba2_first_brick : id, m.bricks.emplace_back());
            !r)
            return r.error();
    }
    return m;
}

result<map_data> map_data::load(int scene, int game, const std::filesystem::path& root,
                                std::FILE* trace) {
    const bool lba2 = game != 0;
    // Opened in the order bricks, grids, palette, layouts, so a load with several files
    // missing names the first of them. LBA2 reads one file for three roles, and loads it once.
    std::optional<hqr_archive> bricks, grids, palette, layouts;
    auto open = [&](archive_role role, std::optional<hqr_archive>& into) -> result<void> {
        auto a = hqr_archive::open(archive_path(game, role, root));
        if (!a) return a.error();
        into.emplace(std::move(*a));
        return {};
    };
    if (auto r = open(archive_role::bricks, bricks); !r) return r.error();
    if (!lba2)
        if (auto r = open(archive_role::grids, grids); !r) return r.error();
    if (auto r = open(archive_role::palette, palette); !r) return r.error();
    if (!lba2)
        if (auto r = open(archive_role::layouts, layouts); !r) return r.error();

    hqr_archive& grid_file = lba2 ? *bricks : *grids;
    hqr_archive& layout_file = lba2 ? *bricks : *layouts;
    auto m = from_archives(scene, game, *bricks, grid_file, *palette, layout_file, trace);
    bricks.reset();
    grids.reset();
    layouts.reset();
    palette.reset();
    return m;
}

} // namespace bv
