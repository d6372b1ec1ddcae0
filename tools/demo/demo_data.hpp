#pragma once
// A generated data set in the games' file formats, so that the viewer, the exporter and the
// tests have scenes to show without the games. Deterministic: the same bytes on every run.
#include "core/result.hpp"
#include "map/map_data.hpp"

#include <filesystem>

namespace bv::demo {

/// Writes DIR/data/map/lba1/ and DIR/data/map/lba2/ (archives, palettes, names.txt).
result<void> write_demo_data(const std::filesystem::path& dir);

/// The grid the generator means to write for a scene, with brick ids (not dense numbers),
/// as map loading's decode_grid should give it back.
map_grid planned_grid(int game, int scene);

} // namespace bv::demo
