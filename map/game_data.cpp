#include "map/game_data.hpp"

#include "core/byte_reader.hpp"

#include <algorithm>
#include <optional>
#include <string>

namespace bv {

result<palette_colors> read_palette(const hqr_archive& archive) {
    auto entry = hqr_entry::read(archive, 0, palette_entry_limit);
    if (!entry) return entry.error();
    const auto bytes = byte_reader(entry->data, 0, "entry").bytes<palette_bytes>("palette");
    if (!bytes) return with_context(bytes.error(), archive.name() + " entry 0");
    palette_colors colors{};
    std::copy(bytes->begin(), bytes->end(), colors.begin());
    return colors;
}

result<std::shared_ptr<const game_data>> game_data::from_archives(game_id game, hqr_archive bricks,
                                                                  hqr_archive grids,
                                                                  hqr_archive palette,
                                                                  hqr_archive layouts) {
    auto colors = read_palette(palette);
    if (!colors) return colors.error();
    // The constructor is private, so make_shared could not call it.
    std::shared_ptr<game_data> data(new game_data);
    data->game_ = game;
    // The order has to follow archive_role, because archive() indexes by it. This moves the
    // palette archive away, so its colours are read first.
    data->archives_ = {std::move(bricks), std::move(grids), std::move(palette), std::move(layouts)};
    data->palette_ = *colors;
    return std::shared_ptr<const game_data>(std::move(data));
}

result<std::shared_ptr<const game_data>> game_data::open(game_id game,
                                                         const std::filesystem::path& root) {
    // In role order: bricks, grids, palette, layouts. A path met before (LBA2's one file
    // for three roles) shares the archive already open.
    std::array<std::filesystem::path, 4> paths;
    std::array<std::optional<hqr_archive>, 4> opened;
    for (std::size_t i = 0; i < opened.size(); ++i) {
        paths[i] = archive_path(game, static_cast<archive_role>(i), root);
        // Copied, not moved, as the earlier role still needs its archive.
        for (std::size_t j = 0; j < i && !opened[i]; ++j)
            if (paths[j] == paths[i]) opened[i] = opened[j];
        if (opened[i]) continue;
        auto a = hqr_archive::open(paths[i]);
        if (!a) return a.error();
        opened[i] = std::move(*a);
    }
    return from_archives(game, std::move(*opened[0]), std::move(*opened[1]), std::move(*opened[2]),
                         std::move(*opened[3]));
}

} // namespace bv
