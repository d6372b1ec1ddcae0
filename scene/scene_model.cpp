#include "scene/scene_model.hpp"

#include "scene/atlas.hpp"
#include "scene/mesh.hpp"

#include <memory>
#include <string>

namespace bv {

result<void> check_map(const map_data& map) {
    if (!map.grid) return make_error(errc::malformed, 0, "scene map has no grid");
    const std::size_t count = map.bricks.size();
    // A negative brick_count is caught before the cast, which would make it a huge unsigned
    // number. brick_ids may be longer than the sprite list but not shorter.
    if (map.brick_count < 0 || static_cast<std::size_t>(map.brick_count) != count ||
        map.brick_ids.size() < count)
        return make_error(errc::malformed, 0,
                          "scene map lists " + std::to_string(map.brick_count) + " bricks, " +
                              std::to_string(count) + " sprites and " +
                              std::to_string(map.brick_ids.size()) + " brick ids");
    for (int x = 0; x < grid_width; ++x)
        for (int z = 0; z < grid_width; ++z)
            for (int y = 0; y < grid_levels; ++y) {
                const std::int32_t b = map.grid->columns[x][z][y].brick;
                // -1 marks an empty cell. With 5 bricks, 0 to 4 pass, while 5 and -2 are refused.
                if (b != -1 && (b < 0 || static_cast<std::size_t>(b) >= count))
                    return make_error(errc::malformed, 0,
                                      "scene map cell (x " + std::to_string(x) + ", z " +
                                          std::to_string(z) + ", level " + std::to_string(y) +
                                          ") holds brick " + std::to_string(b) + " of " +
                                          std::to_string(count));
            }
    return {};
}

std::string left_out_bricks_text(int left_out) {
    return std::to_string(left_out) + (left_out == 1 ? " brick" : " bricks") +
           " left out of the atlas: a scene holds at most " + std::to_string(atlas_capacity);
}

void trace_left_out_bricks(std::FILE* trace, int left_out) {
    if (trace && left_out > 0) std::fprintf(trace, "%s\n", left_out_bricks_text(left_out).c_str());
}

result<void> rebuild_scene(scene_model& model, const game_data& data, int scene, std::FILE* trace) {
    return rebuild_scene(model, data, scene, trace, trace);
}

result<void> rebuild_scene(scene_model& model, const game_data& data, int scene, std::FILE* trace,
                           std::FILE* notices, scene_parts parts, trace_end end) {
    // The old scene goes first, as a view drops its scene before building the next; only
    // the memory of the atlas and the mesh array stays for the new one.
    model.map = map_data{};
    model.atlas.clear();
    model.triangles.clear();
    model.occupied_cells = 0;
    model.left_out_bricks = 0;
    model.without_mesh = parts == scene_parts::map_and_atlas;

    auto loaded = map_data::load(data, scene, trace);
    if (!loaded) return loaded.error();
    if (auto ok = check_map(*loaded); !ok) return ok.error();

    model.map = std::move(*loaded);
    build_atlas(model.map, model.atlas);
    model.left_out_bricks = left_out_brick_count(model.map);
    trace_left_out_bricks(notices, model.left_out_bricks);
    if (notices != trace && notices != nullptr && model.left_out_bricks > 0) std::fflush(notices);
    if (model.without_mesh) {
        model.occupied_cells = for_each_drawn_cell(model.map, [](int, const cell_offset&) {});
    } else {
        scene_mesh mesh{std::move(model.triangles), 0};
        build_mesh(model.map, mesh);
        model.triangles = std::move(mesh.triangles);
        model.occupied_cells = mesh.occupied_cells;
    }
    if (end == trace_end::total) trace_total_bricks(trace, model);
    return {};
}

void keep_levels(scene_model& model, level_range levels) {
    if (levels.whole() || !model.map.grid) return;
    for (auto& row : model.map.grid->columns)
        for (auto& column : row)
            for (int level = 0; level < grid_levels; ++level)
                if (level < levels.low || level > levels.high)
                    column[std::size_t(level)] = grid_cell{};
    if (model.without_mesh) {
        model.occupied_cells = for_each_drawn_cell(model.map, [](int, const cell_offset&) {});
        return;
    }
    scene_mesh mesh{std::move(model.triangles), 0};
    build_mesh(model.map, mesh);
    model.triangles = std::move(mesh.triangles);
    model.occupied_cells = mesh.occupied_cells;
}

scene_model with_levels(const scene_model& model, level_range levels) {
    scene_model copy;
    copy.map.palette = model.map.palette;
    if (model.map.grid) copy.map.grid = std::make_unique<map_grid>(*model.map.grid);
    copy.map.bricks = model.map.bricks;
    copy.map.brick_count = model.map.brick_count;
    copy.map.brick_ids = model.map.brick_ids;
    copy.atlas = model.atlas;
    copy.occupied_cells = model.occupied_cells;
    copy.left_out_bricks = model.left_out_bricks;
    copy.without_mesh = model.without_mesh;
    if (levels.whole()) {
        copy.triangles = model.triangles;
        return copy;
    }
    keep_levels(copy, levels);
    return copy;
}

void trace_total_bricks(std::FILE* trace, const scene_model& model) {
    if (trace) std::fprintf(trace, "total briques lba_map : %d", model.occupied_cells);
}

} // namespace bv
