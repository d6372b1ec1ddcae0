#pragma once
// The scene-name files of the two games ("names.txt"), read the way the viewer's lists show
// them. Shared by the viewer and the batch exporter, so both name exported files alike; the
// lines per game and the scene each line selects are in map/game.hpp.
#include "map/game.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace bv {

/// The longest line text kept; longer lines are cut to it.
constexpr std::size_t max_name_bytes = 99;

struct scene_names {
    std::vector<std::string> lines; // always exactly `count` entries; lines[n - 1] is line n
    std::string warning;            // empty when the file gave every line
};

/// Reads the first `count` lines of `path`, as bytes. A line ends at a carriage return and
/// the one byte after it is dropped whatever it is (CR LF files); a lone line feed is text.
/// Only the first 99 bytes of a line are kept, and a line's text also ends at a NUL byte.
/// A last line without its carriage return still counts when it holds text. Lines the file
/// does not provide (missing, unreadable or short file) become "Scene N" for line N, and
/// `warning` then names the path and what was missing. Never reads more than 16 MiB.
scene_names read_names(const std::filesystem::path& path, int count);

} // namespace bv
