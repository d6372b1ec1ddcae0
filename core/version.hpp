#pragma once
#include <string_view>

namespace bv {

/// The version of this build of Brickvane, "1.0.0": the project's version in CMakeLists.txt.
std::string_view brickvane_version();

} // namespace bv
