#pragma once
// The viewer's own command-line options. They are taken out of the arguments before the rest
// goes to the toolkit, which still reads its standard window options (-geometry, -display,
// -title, ...) from what is left.
#include <filesystem>
#include <string>
#include <vector>

namespace bv {

struct launch_options {
    std::filesystem::path data_root; // holds data/map/...; empty: the working directory
    std::filesystem::path out_dir;   // where exports go; empty: the working directory
    bool help = false;
    std::vector<char*> toolkit_args; // argv[0] and every argument that is not ours, in order
    std::string error;               // what is wrong with the command line; empty when nothing
};

/// Splits the command line into the viewer's options (--data DIR, --out DIR, both also as
/// --name=DIR, and -h/--help) and the toolkit's arguments. The last of a repeated option
/// counts. An option without its directory sets `error`.
launch_options parse_command_line(int argc, char** argv);

/// The text of --help.
extern const char* const usage_text;

} // namespace bv
