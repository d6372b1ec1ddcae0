#include "tools/demo/scene_library.hpp"

#include "tools/demo/demo_random.hpp"

#include <algorithm>
#include <cassert>
#include <queue>
#include <string>

namespace bv::demo {
namespace {

// Variants of one kind share layouts of up to this many cells.
constexpr std::uint32_t layout_cells = 64;
// Number 0 marks an empty cell, which leaves 1 to 255 for layouts.
constexpr int max_layouts = 255; // a grid pair holds the layout number in one byte

// Cells of a kind visit its n variants in the order seq * step mod n; the step is prime and
// larger than any kind, so every variant comes up once in each n cells.
constexpr std::uint64_t variant_step = 7919;

// The kind whose first variants every library holds and every scene using it shows: grass
// tops, brick ids from 0.
constexpr std::size_t common_kind = 0;

struct tree_ids {
    int trunk;
    std::array<int, 3> leaves;
};

// Variants step through the leaves three at a time: in library 2, variant 1 takes offsets 17, 18
// and 19, and trunk offset 7, each wrapped at the kind's count. tree_bricks counts four bricks a
// variant, which supposes that two variants do not wrap onto the same ones.
tree_ids tree_bricks_of(int library_number, int variant) {
    const brick_kind& trunk = brick_kinds()[kind_of(family::trunk, 1)];
    const brick_kind& leaves = brick_kinds()[kind_of(family::leaves, 1)];
    tree_ids t{};
    t.trunk = trunk.first + (library_number * 3 + variant) % trunk.count;
    for (int j = 0; j < 3; ++j)
        t.leaves[static_cast<std::size_t>(j)] =
            leaves.first + (library_number * 7 + 3 * variant + j) % leaves.count;
    return t;
}

// Finds the most nearly square footprint, one level high: a ends as the largest divisor not above
// the square root. 12 cells give 3 x 1 x 4, 64 give 8 x 1 x 8, and a prime 7 gives 1 x 1 x 7. n
// must not be 0.
std::array<std::uint8_t, 3> dims_for(std::uint32_t n) {
    std::uint32_t a = 1;
    for (std::uint32_t d = 1; d * d <= n; ++d)
        if (n % d == 0) a = d;
    return {static_cast<std::uint8_t>(a), 1, static_cast<std::uint8_t>(n / a)};
}

} // namespace

// Splits the scenes into consecutive runs of nearly equal length. With 18 libraries, scene 9 gives
// 144 / 148 = 0 and scene 10 gives 162 / 148 = 1.
int lba2_library_of(int scene) { return (scene - 1) * lba2_library_count / 148; }

// A used tree variant brings one trunk and three leaf bricks.
int tree_bricks(const scene_sketch& s) {
    int n = 0;
    for (bool used : s.trees_used) n += used ? 4 : 0;
    return n;
}

// Every kind the sketch asks for starts with one variant, and the rest are dealt out until the
// target is reached. Tree bricks count from the start, and the total can pass the target before
// any kind grows.
result<variant_choice> choose_variants(const scene_sketch& s, int game, int scene) {
    const auto& kinds = brick_kinds();
    variant_choice c;
    c.used.assign(kinds.size(), 0);
    int total = tree_bricks(s);
    std::vector<std::uint32_t> cap(kinds.size(), 0);
    for (std::size_t k = 0; k < kinds.size(); ++k) {
        const std::uint32_t asked = s.seq_count[k];
        if (asked == 0) continue;
        // More variants than cells could not all be shown, and more than the kind has bricks would
        // repeat some.
        cap[k] = std::min(asked, static_cast<std::uint32_t>(kinds[k].count));
        c.used[k] = 1;
        ++total;
    }
    // Grow the kind with the fewest variants per cell asking, one variant at a time.
    auto fewer = [&](std::size_t a, std::size_t b) {
        // Compares used / seq_count by cross-multiplying, which avoids rounding. 2 variants for
        // 100 cells against 3 for 300 gives 600 > 300, so the second kind is served first. On a
        // tie the lower kind number wins, which keeps the result deterministic.
        const std::uint64_t lhs = std::uint64_t{c.used[a]} * s.seq_count[b];
        const std::uint64_t rhs = std::uint64_t{c.used[b]} * s.seq_count[a];
        return lhs != rhs ? lhs > rhs : a > b; // priority_queue keeps the largest on top
    };
    std::priority_queue<std::size_t, std::vector<std::size_t>, decltype(fewer)> queue(fewer);
    for (std::size_t k = 0; k < kinds.size(); ++k)
        if (c.used[k] != 0 && c.used[k] < cap[k]) queue.push(k);
    while (total < s.target_distinct && !queue.empty()) {
        const std::size_t k = queue.top();
        queue.pop();
        // The queue's comparison reads c.used, so a kind's count may change only while that kind
        // is out of the queue; hence pop, count, push.
        ++c.used[k];
        ++total;
        if (c.used[k] < cap[k]) queue.push(k);
    }
    c.distinct = total;
    // Other scenes may miss their target, for instance when every kind has reached its cap. An
    // exact scene exists for its count, so there a difference is an error.
    if (s.exact && total != s.target_distinct)
        return make_error(errc::limit, 0,
                          "demo scene " + std::to_string(scene) + " of game " +
                              std::to_string(game) + ": the plan reaches " + std::to_string(total) +
                              " distinct bricks, not the " + std::to_string(s.target_distinct) +
                              " it is meant to have");
    return c;
}

result<library_plan> build_library(int game, int library_number,
                                   std::span<const library_member> members) {
    const auto& kinds = brick_kinds();
    library_plan lib;
    lib.capacity.assign(kinds.size(), 0);
    lib.rotation.assign(kinds.size(), 0);
    lib.slots.resize(kinds.size());
    for (const library_member& m : members)
        for (std::size_t k = 0; k < kinds.size(); ++k)
            lib.capacity[k] = std::max(lib.capacity[k], m.choice->used[k]);

    auto add_layout = [&](layout l) {
        l.cells.shrink_to_fit();
        for (grid_cell& cell : l.cells)
            cell.layout_index = static_cast<std::int32_t>(lib.library.layouts.size());
        lib.library.layouts.push_back(std::move(l));
    };
    for (std::size_t k = 0; k < kinds.size(); ++k) {
        const std::uint32_t n = lib.capacity[k];
        if (n == 0) continue;
        const brick_kind& kind = kinds[k];
        // Libraries take different stretches of each kind's bricks, except that the first
        // grass tops are common to all, as a game's most used bricks are.
        lib.rotation[k] = k == common_kind
                              ? 0
                              : static_cast<std::uint32_t>(
                                    below(hash(0x11B, static_cast<std::uint64_t>(game),
                                               static_cast<std::uint64_t>(library_number), k),
                                          static_cast<std::uint32_t>(kind.count)));
        for (std::uint32_t first = 0; first < n; first += layout_cells) {
            const std::uint32_t cells = std::min(layout_cells, n - first);
            layout l;
            l.dims = dims_for(cells);
            for (std::uint32_t i = 0; i < cells; ++i) {
                const std::uint32_t slot = first + i;
                grid_cell cell;
                cell.shape = kind.shape;
                cell.attrib = static_cast<std::uint8_t>(kind.attrib | (slot % 3) << 6);
                cell.brick =
                    kind.first + static_cast<std::int32_t>((lib.rotation[k] + slot) %
                                                           static_cast<std::uint32_t>(kind.count));
                l.cells.push_back(cell);
                lib.slots[k].push_back({static_cast<std::uint8_t>(lib.library.layouts.size() + 1),
                                        static_cast<std::uint8_t>(i)});
            }
            if (lib.library.layouts.size() >= max_layouts)
                return make_error(errc::limit, 0,
                                  "demo library " + std::to_string(library_number) + " of game " +
                                      std::to_string(game) + " needs more than " +
                                      std::to_string(max_layouts) + " layouts");
            add_layout(std::move(l));
        }
    }
    // Trees: trunk, leaves, and brick-less entries where the block has nothing.
    for (int v = 0; v < tree_variants; ++v) {
        if (lib.library.layouts.size() >= max_layouts)
            return make_error(errc::limit, 0,
                              "demo library " + std::to_string(library_number) + " of game " +
                                  std::to_string(game) + " has no room left for its trees");
        const tree_ids ids = tree_bricks_of(library_number, v);
        layout l;
        l.dims = {3, 4, 3};
        for (int iy = 0; iy < 4; ++iy)
            for (int iz = 0; iz < 3; ++iz)
                for (int ix = 0; ix < 3; ++ix) {
                    grid_cell cell;
                    cell.shape = 1;
                    const bool middle = ix == 1 && iz == 1;
                    const bool corner = ix != 1 && iz != 1;
                    if (iy < 2 && middle) {
                        cell.brick = ids.trunk;
                        cell.attrib = brick_kinds()[kind_of(family::trunk, 1)].attrib;
                    } else if (iy == 2 || (iy == 3 && !corner)) {
                        cell.brick = ids.leaves[static_cast<std::size_t>((ix + iz + iy) % 3)];
                        cell.attrib = brick_kinds()[kind_of(family::leaves, 1)].attrib;
                    } else {
                        cell.brick = -1;
                        cell.attrib = 0;
                    }
                    l.cells.push_back(cell);
                }
        lib.tree_layout[static_cast<std::size_t>(v)] =
            static_cast<std::uint8_t>(lib.library.layouts.size() + 1);
        add_layout(std::move(l));
    }
    lib.library.count = static_cast<std::int32_t>(lib.library.layouts.size());
    return lib;
}

std::vector<grid_pair> resolve_pairs(const scene_sketch& s, const variant_choice& choice,
                                     const library_plan& lib, int game, int scene) {
    const auto& kinds = brick_kinds();
    std::vector<std::uint32_t> offset(kinds.size(), 0);
    for (std::size_t k = 0; k < kinds.size(); ++k)
        if (lib.capacity[k] != 0 && k != common_kind)
            offset[k] = below(hash(0x0FF5, static_cast<std::uint64_t>(game),
                                   static_cast<std::uint64_t>(scene), k),
                              lib.capacity[k]);
    std::vector<grid_pair> pairs(grid_cells);
    for (std::size_t i = 0; i < grid_cells; ++i) {
        const intent& c = s.cells[i];
        if (c.what == intent::type::tree) {
            pairs[i] = {lib.tree_layout[c.tree_variant], c.tree_cell};
        } else if (c.what == intent::type::brick) {
            const std::uint32_t n = choice.used[c.kind];
            assert(n != 0 && "a cell of a kind the choice leaves out");
            const std::uint32_t j = static_cast<std::uint32_t>((c.seq * variant_step) % n);
            pairs[i] = lib.slots[c.kind][(offset[c.kind] + j) % lib.capacity[c.kind]];
        }
    }
    return pairs;
}

void fill_grid(map_grid& grid, std::span<const grid_pair> pairs, const library_plan& lib) {
    grid.layouts = lib.library;
    for (int x = 0; x < grid_width; ++x)
        for (int z = 0; z < grid_width; ++z)
            for (int y = 0; y < grid_levels; ++y) {
                const grid_pair p = pairs[cell_index(x, z, y)];
                grid.columns[static_cast<std::size_t>(x)][static_cast<std::size_t>(z)]
                            [static_cast<std::size_t>(y)] =
                    p.layout == 0 ? grid_cell{} : lib.library.layouts[p.layout - 1u].cells[p.cell];
            }
}

} // namespace bv::demo
