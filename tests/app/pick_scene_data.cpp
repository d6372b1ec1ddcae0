// Writes a hand-built LBA1 data set for the viewer's pick, cut-away and framing checks, and
// prints where its cells land in a 400 x 400 view: with the start camera, and with the
// camera that F makes of it. Usage: pick_scene_data DIR
//
// Scene 0 (the one the viewer shows at start) holds a stack of three full blocks at
// (28, 28), levels 0 to 2, and single blocks at (36, 34) and (30, 38), each of its own
// brick. Lines printed: "<camera> <x> <z> <level> <column> <row>" for the middle of each
// cell's top face, and "<camera> ground <column> <row>" for a pixel of empty ground.
#include "app/shell_logic.hpp"
#include "scene/mesh.hpp"
#include "tests/scene/scene_fixture.hpp"
#include "tests/scene/tiny_data.hpp"
#include "view/scene_look.hpp"

#include <cstdio>
#include <filesystem>

int main(int argc, char** argv) {
    using namespace bv;
    if (argc != 2) {
        std::fprintf(stderr, "usage: pick_scene_data DIR\n");
        return 2;
    }
    test::tiny_scene scene;
    // One layout per brick, so that no brick's tile gets a neighbour painted over it.
    for (std::uint16_t brick = 1; brick <= 3; ++brick)
        scene.layouts.push_back({test::tiny_layout_entry{1, 0x10, brick}});
    scene.cells = {{28, 0, 28, 1, 0},
                   {28, 1, 28, 1, 0},
                   {28, 2, 28, 1, 0},
                   {36, 0, 34, 2, 0},
                   {30, 0, 38, 3, 0}};
    // Greens and a blue: nothing in the scene looks like the outline's yellow.
    const std::vector<brick_image> bricks = {test::solid_brick(40), test::solid_brick(60),
                                             test::solid_brick(200)};
    test::write_tiny_lba1(argv[1], {scene}, bricks, test::distinct_palette());

    std::vector<cell_position> cells;
    for (const auto& c : scene.cells) cells.push_back({c.x, c.z, c.y});
    const camera_params start = started_camera();
    const camera_params framed = fit_cells(start, cells, 400, 400);
    for (const auto& [name, camera] : {std::pair{"start", start}, std::pair{"framed", framed}}) {
        const view_projection view(camera, 400, 400);
        for (const cell_position& c : cells) {
            const auto p = view.project({c.x + 0.5, (c.level + 1) * level_height, c.z + 0.5});
            std::printf("%s %d %d %d %d %d\n", name, c.x, c.z, c.level, int(p.column), int(p.row));
        }
        const auto ground = view.project({22.5, 0, 40.5});
        std::printf("%s ground %d %d\n", name, int(ground.column), int(ground.row));
    }
    return 0;
}
