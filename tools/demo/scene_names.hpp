#pragma once
// Display names of the demo scenes: invented, plain words that fit each scene's landscape
// ("Windy pasture", "Copper quay"), unique across both games.
#include <string>
#include <vector>

namespace bv::demo {

/// The one name with a '/', which an exported file name cannot hold as it stands; it is
/// the name of slash_name_scene (demo_data.hpp).
inline constexpr const char* slash_name = "North/South gate";

/// Names in scene order: 134 for LBA1 (scenes 0..133), 148 for LBA2 (scenes 1..148).
std::vector<std::string> scene_names(int game);

} // namespace bv::demo
