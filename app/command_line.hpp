#pragma once
// The viewer's command line: its own options, and the window toolkit's standard options
// (-geometry, -display, -title, ...), which pass to the toolkit in their order.
#include "core/command_line.hpp"

#include <filesystem>
#include <vector>

namespace bv {

struct launch_options {
    std::filesystem::path data_root; // holds data/map/...; empty: the working directory
    std::filesystem::path out_dir;   // where exports go; empty: the working directory
    std::vector<char*> toolkit_args; // argv[0], then the toolkit's words in order
};

/// The viewer's options (--data DIR, --out DIR, and the shared --help and --version), stored
/// into `o`, which must outlive the result.
cli::program viewer_program(launch_options& o);

/// Reads the command line with `program` (made by viewer_program(o)). A word starting with
/// '-' that is none of the viewer's own goes to `toolkit`, which says how many words from
/// there on are one of its options; those go to o.toolkit_args, and anything it refuses is a
/// usage error. The viewer takes no other words.
cli::parsed parse_command_line(const cli::program& program, launch_options& o, int argc,
                               char** argv, const cli::other_reader& toolkit);

} // namespace bv
