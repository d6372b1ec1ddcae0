#pragma once
// The files of a web site of scenes besides the scenes' own: three.js, found where the
// package installs it or where the build tree has it, and the pages.
#include "core/result.hpp"
#include "export/site_pages.hpp"

#include <filesystem>
#include <vector>

namespace bv::exporter {

/// The directory holding three.js's package files (site_library_files()): the installed
/// copy beside the program (../share/brickvane/three), else the build tree's pinned npm
/// package. The error says where it looked and how to get it.
result<std::filesystem::path> three_directory();

/// Copies three.js's files from `three` into `site`/lib/three, each under a temporary name
/// renamed once complete.
result<void> write_site_library(const std::filesystem::path& three,
                                const std::filesystem::path& site);

/// Writes the pages into `site`, index.html last, so that the index never names a page or
/// scene that is not there yet.
result<void> write_site_pages(const std::filesystem::path& site,
                              const std::vector<site_scene>& scenes);

} // namespace bv::exporter
