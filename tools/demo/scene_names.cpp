#include "tools/demo/scene_names.hpp"

#include "tools/demo/demo_data.hpp"
#include "tools/demo/demo_random.hpp"
#include "tools/demo/scene_sketch.hpp"

#include <set>

namespace bv::demo {
namespace {

constexpr const char* adjectives[] = {
    "Old",    "Upper",  "Lower",  "Far",    "Windy",   "Quiet",   "Green",   "Grey",
    "Long",   "High",   "Sunny",  "Misty",  "Stony",   "Cedar",   "Willow",  "Amber",
    "Copper", "Silver", "Hollow", "Broad",  "Narrow",  "Little",  "Great",   "Cold",
    "Warm",   "Bright", "Dusky",  "Elder",  "Pine",    "Rowan",   "Birch",   "Maple",
    "Hazel",  "Briar",  "Fern",   "Clover", "Thistle", "Juniper", "Heather", "Saffron",
};
constexpr std::size_t adjective_count = sizeof adjectives / sizeof adjectives[0];

struct noun_list {
    const char* words[6];
};
// By scene_style, in its order.
constexpr noun_list nouns[] = {
    {{"meadow", "fields", "pasture", "hillside", "downs", "glade"}},
    {{"harbour", "cove", "shore", "bay", "strand", "quay"}},
    {{"lane", "square", "market", "crossing", "green", "row"}},
    {{"dunes", "sands", "flats", "barrens", "drifts", "wastes"}},
    {{"keep", "ramparts", "bastion", "gatehouse", "watch", "walls"}},
    {{"lake", "mere", "pool", "tarn", "shallows", "marsh"}},
    {{"heights", "crags", "steps", "ridge", "pass", "terraces"}},
};

std::string fixed_name(int game, int scene) {
    if (game == slash_name_scene.game && scene == slash_name_scene.scene) return slash_name;
    if (game == 0) {
        if (scene == lba1_empty_scene) return "Empty lot";
        if (scene == lba1_full_atlas_scene) return "Patchwork fields";
        if (scene == lba1_over_atlas_scene) return "Patchwork hills";
    } else {
        if (scene == lba2_full_atlas_scene) return "Mosaic valley";
        if (scene == lba2_over_atlas_scene) return "Mosaic hills";
    }
    return {};
}

} // namespace

std::vector<std::string> scene_names(int game) {
    // Names are unique over both games, so the first game's names are made first.
    std::set<std::string> taken;
    std::vector<std::string> result;
    for (int g = 0; g <= game; ++g) {
        const int first = g == 0 ? 0 : lba2_first_scene;
        const int last = g == 0 ? lba1_scene_count - 1 : lba2_last_scene;
        for (int s = first; s <= last; ++s) taken.insert(fixed_name(g, s));
        for (int s = first; s <= last; ++s) {
            std::string name = fixed_name(g, s);
            if (name.empty()) {
                const auto style = static_cast<std::size_t>(style_of_scene(g, s));
                const noun_list& words = nouns[style < 7 ? style : 0];
                for (std::uint64_t attempt = 0;; ++attempt) {
                    const std::uint64_t h = hash(0x4A3E, static_cast<std::uint64_t>(g),
                                                 static_cast<std::uint64_t>(s), attempt);
                    name = std::string(adjectives[below(h, adjective_count)]) + " " +
                           words.words[below(mix64(h), 6)];
                    if (taken.insert(name).second) break;
                }
            }
            if (g == game) result.push_back(name);
        }
    }
    return result;
}

} // namespace bv::demo
