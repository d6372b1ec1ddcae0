#include "app/command_line.hpp"

#include <string>
#include <string_view>

namespace bv {

cli::program viewer_program(launch_options& o) {
    return {
        .name = "brickvane",
        .synopsis = {"[--data DIR] [--out DIR] [toolkit options]", "--version | --help"},
        .summary = "Shows the scene maps of LBA1 and LBA2 in two views under one camera.\n",
        .operands = {},
        .options =
            {
                {"--data", "DIR",
                 "the directory that holds data/map/lba1/ and data/map/lba2/\n"
                 "(default: the working directory)",
                 cli::path_value(o.data_root)},
                {"--out", "DIR",
                 "where \"OBJ Export\" writes its files (default: the working "
                 "directory)",
                 cli::path_value(o.out_dir)},
            },
        .tables = {{"Toolkit options",
                    {{"-geometry WxH+X+Y", "the window's size, and position if given"},
                     {"-display host:n.n", "the X display to show the window on"},
                     {"-title TEXT", "the window's title"},
                     {"-name CLASS", "the window's class name"},
                     {"-iconic", "start minimised"},
                     {"-scheme NAME", "the widgets' look: none, plastic, gtk+ or gleam"},
                     {"-bg COLOUR", "the background colour"},
                     {"-fg COLOUR", "the text colour"},
                     {"-bg2 COLOUR", "the background colour of lists and text fields"},
                     {"-tooltips", "show tooltips (the default)"},
                     {"-notooltips", "show no tooltips"},
                     {"-kbd", "show which widget has the keyboard focus (the default)"},
                     {"-nokbd", "do not show it"},
                     {"-dnd", "drag and drop of text on (the default)"},
                     {"-nodnd", "drag and drop of text off"}}}},
        .notes = "The toolkit also takes its options in short forms, such as -geom for "
                 "-geometry.\n"
                 "\n"
                 "In the window: click a line of either list, or type part of a scene's name "
                 "while a\nlist has the keyboard focus; with the pointer in a view, drag with "
                 "the left button or\nuse the arrow keys to move, drag with the middle or "
                 "right button or turn the wheel\nto zoom.\n",
    };
}

cli::parsed parse_command_line(const cli::program& program, launch_options& o, int argc,
                               char** argv, const cli::other_reader& toolkit) {
    o.toolkit_args.clear();
    if (argc > 0) o.toolkit_args.push_back(argv[0]);
    int refused = -1; // the last word the toolkit refused
    cli::parsed r = cli::parse(program, argc, argv, [&](int n, char** words, int i) {
        const int taken = toolkit(n, words, i);
        if (taken <= 0) refused = i;
        return taken;
    });
    if (r.what == cli::outcome::usage_error && refused >= 0 && refused + 1 < argc &&
        !std::string_view(argv[refused]).starts_with("--")) {
        // "-geometry huge" is refused for its value, not its name.
        r.error +=
            ", or a toolkit option that refused its value '" + std::string(argv[refused + 1]) + "'";
    }
    if (r.what == cli::outcome::run && !r.operands.empty()) {
        r.what = cli::outcome::usage_error;
        r.error = "unexpected argument '" + std::string(r.operands.front()) +
                  "' (the viewer takes options only)";
    }
    o.toolkit_args.insert(o.toolkit_args.end(), r.passed.begin(), r.passed.end());
    return r;
}

} // namespace bv
