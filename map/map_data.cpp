#include "map/map_data.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>

namespace bv {
namespace {

// Every id a layout entry can give (a u16 brick number minus 1) indexes this table directly.
constexpr std::size_t direct_ids = 65536;

} // namespace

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

result<map_data> map_data::load(const game_data& data, int scene, std::FILE* trace) {
    map_data m;
    m.palette = data.palette();
    m.grid = std::make_unique<map_grid>();
    if (auto r = decode_grid(*m.grid, data.grids(), data.layouts(), scene, data.game()); !r)
        return r.error();
    if (trace) std::fprintf(trace, ">%d ", m.brick_count);

    m.brick_ids = number_bricks(*m.grid);
    m.brick_count = static_cast<std::int32_t>(m.brick_ids.size());
    m.bricks.reserve(m.brick_ids.size());
    for (const std::int32_t id : m.brick_ids) {
        // Decoded in place: a sprite is 1.8 KiB, and a scene has up to thousands.
        if (auto r =
                decode_brick(data.bricks(), brick_entry(data.game(), id), m.bricks.emplace_back());
            !r)
            return r.error();
    }
    return m;
}

result<map_data> map_data::load(int scene, game_id game, const std::filesystem::path& root,
                                std::FILE* trace) {
    auto data = game_data::open(game, root);
    if (!data) return data.error();
    return load(**data, scene, trace);
}

} // namespace bv
