// A whole scene from fuzzed archive files: loading either fails with a message or gives a
// map whose tables agree, and the atlas and mesh built from it stay inside their buffers
// and the grid's box.
//
// Input: byte 0 bit 0 picks the game, byte 1 is the scene number. Then the game's archive
// files, each but the last length-prefixed: LBA1 bricks, grids, palette, layouts; LBA2 the
// shared LBA_BKG.HQR, then RESS2.HQR.
#include "fuzz_input.hpp"
#include "scene/atlas.hpp"
#include "scene/mesh.hpp"
#include "scene/scene_model.hpp"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <unordered_set>

namespace {

using bv::hqr_archive;

// The checks walk every cell of the grid after each run. Compiled without coverage and
// sanitizer instrumentation they cost little beside the decoder and add no features; they
// read only containers the decoder left behind.

[[clang::no_sanitize("address", "undefined", "coverage")]] void
check_tables(const bv::map_data& map) {
    if (!bv::check_map(map)) std::abort();
    if (map.brick_ids.size() != map.bricks.size()) std::abort();
    std::unordered_set<std::int32_t> distinct(map.brick_ids.begin(), map.brick_ids.end());
    if (distinct.size() != map.brick_ids.size()) std::abort();
}

[[clang::no_sanitize("address", "undefined", "coverage")]] bool inside(double v, double low,
                                                                       double high) {
    return v >= low && v <= high;
}

[[clang::no_sanitize("address", "undefined", "coverage")]] void
check_mesh(const bv::map_data& map, const bv::scene_mesh& mesh) {
    std::size_t expected = 0;
    int counted = 0;
    for (const auto& plane : map.grid->columns)
        for (const auto& column : plane)
            for (const auto& cell : column) {
                if (cell.brick == -1) continue;
                ++counted;
                if (cell.brick < bv::atlas_capacity)
                    expected += bv::shape_triangles(cell.shape).size();
            }
    if (mesh.occupied_cells != counted || mesh.triangles.size() != expected) std::abort();
    for (const auto& t : mesh.triangles) {
        for (int v = 0; v < 3; ++v) {
            if (!inside(t.vertices[v][0], 0, 64) || !inside(t.vertices[v][1], 0, 12.5) ||
                !inside(t.vertices[v][2], 0, 64))
                std::abort();
            if (!inside(t.tex_coords[v][0], 0, 1) || !inside(t.tex_coords[v][1], 0, 1))
                std::abort();
        }
        const double length = std::hypot(t.normal[0], t.normal[1], t.normal[2]);
        if (std::abs(length - 1) > 1e-9) std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    bv::fuzz::input_split in(data, size);
    const bv::game_id game = bv::game_from_index(in.byte() & 1);
    const int scene = in.byte();

    std::optional<bv::result<bv::map_data>> loaded;
    auto load = [&](bv::game_id g, hqr_archive bricks, hqr_archive grids, hqr_archive palette,
                    hqr_archive layouts) {
        auto opened = bv::game_data::from_archives(g, std::move(bricks), std::move(grids),
                                                   std::move(palette), std::move(layouts));
        if (!opened) {
            loaded.emplace(opened.error());
            return;
        }
        loaded.emplace(bv::map_data::load(**opened, scene, nullptr));
    };
    if (game == bv::game_id::lba1) {
        auto bricks = hqr_archive::from_bytes(in.part(), "LBA_BRK.HQR");
        auto grids = hqr_archive::from_bytes(in.part(), "LBA_GRI.HQR");
        auto palette = hqr_archive::from_bytes(in.part(), "RESS.HQR");
        auto layouts = hqr_archive::from_bytes(in.rest(), "LBA_BLL.HQR");
        load(bv::game_id::lba1, bricks, grids, palette, layouts);
    } else {
        auto shared = hqr_archive::from_bytes(in.part(), "LBA_BKG.HQR");
        auto palette = hqr_archive::from_bytes(in.rest(), "RESS2.HQR");
        load(bv::game_id::lba2, shared, shared, palette, shared);
    }
    if (!*loaded) {
        if (loaded->error().message.empty()) std::abort();
        return 0;
    }
    const bv::map_data& map = **loaded;
    check_tables(map);

    const auto atlas = bv::build_atlas(map);
    if (atlas.size() != bv::atlas_bytes) std::abort();
    check_mesh(map, bv::build_mesh(map));
    return 0;
}
