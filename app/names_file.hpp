#pragma once
// Reading a game's scene-name file: CR-terminated lines, the byte after each CR dropped.
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace bv {

constexpr int lba1_scene_lines = 134;
constexpr int lba2_scene_lines = 148;
constexpr std::size_t max_name_bytes = 99; // a list line holds at most this much text

struct scene_names {
    std::vector<std::string> names; // always exactly the number of lines asked for
    std::string problem;            // empty when the file gave every line; else what went wrong
};

/// Reads `line_count` lines from `file`. A line ends at a carriage return; the byte after it
/// is dropped whatever it is, so a lone line feed starts the next line's text. Text past
/// max_name_bytes is cut off (the line still ends at its CR), a NUL ends a line's text, and
/// anything after the last line asked for is ignored. When the file cannot be opened or ends
/// early, the missing lines read "Scene N" (N = list line, from 1) and `problem` names the
/// file and the fault. A last line cut short by the end of the file keeps its text.
scene_names read_names(const std::filesystem::path& file, int line_count);

} // namespace bv
