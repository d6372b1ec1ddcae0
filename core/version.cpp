#include "core/version.hpp"

namespace bv {

std::string_view brickvane_version() { return BRICKVANE_VERSION; }

} // namespace bv
