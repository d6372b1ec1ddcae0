/*
 * Sorts the arguments in one pass from left to right: known options fill fields of the result, and
 * everything else joins the toolkit's list in its original order. A faulty option is recorded and
 * parsing goes on, so a caller has to look at `help` and `error` before using the rest.
 */
#include "app/command_line.hpp"

#include <optional>
#include <string_view>

namespace bv {

launch_options parse_command_line(int argc, char** argv) {
    launch_options o;
    if (argc > 0) o.toolkit_args.push_back(argv[0]);
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        // The value of `name`, given as "name=DIR" or as the next argument.
        auto value = [&](std::string_view name) -> std::optional<std::string_view> {
            if (a == name) {
                if (i + 1 >= argc) return std::nullopt;
                // Advances the loop's own index, captured by reference, so the directory is not
                // parsed again as an argument.
                return std::string_view(argv[++i]);
            }
            // "--data=maps" is cut after 7 characters, leaving "maps"; "--data=" leaves an empty
            // view, which is refused below.
            return a.substr(name.size() + 1);
        };
        // The '=' test keeps a longer word such as "--database" from matching; it goes to the
        // toolkit instead.
        auto is = [&](std::string_view name) {
            return a == name || (a.size() > name.size() && a.starts_with(name) &&
                                 a[name.size()] == '=');
        };
        if (a == "-h" || a == "--help") {
            o.help = true;
        } else if (is("--data") || is("--out")) {
            const std::string_view name = is("--data") ? "--data" : "--out";
            const auto v = value(name);
            if (!v || v->empty()) {
                // Only the first error is kept; later ones do not overwrite it.
                if (o.error.empty()) o.error = std::string(name) + " needs a directory";
                continue;
            }
            (name == "--data" ? o.data_root : o.out_dir) = std::filesystem::path(*v);
        } else {
            o.toolkit_args.push_back(argv[i]);
        }
    }
    return o;
}

const char* const usage_text =
    "usage: brickvane [--data DIR] [--out DIR] [toolkit options]\n"
    "Shows the scene maps of LBA1 and LBA2 in two views under one camera.\n"
    "\n"
    "  --data DIR  the directory that holds data/map/lba1/ and data/map/lba2/\n"
    "              (default: the working directory)\n"
    "  --out DIR   where \"OBJ Export\" writes its files (default: the working directory)\n"
    "  -h, --help  show this text\n"
    "\n"
    "Toolkit options: -geometry WxH+X+Y, -display host:n.n, -title TEXT, -name CLASS,\n"
    "-iconic, -scheme NAME, -bg COLOUR, -fg COLOUR, -bg2 COLOUR, -tooltips, -notooltips,\n"
    "-kbd, -nokbd, -dnd, -nodnd.\n"
    "\n"
    "In the window: click a line of either list, or type part of a scene's name while a\n"
    "list has the keyboard focus; with the pointer in a view, drag with the left button or\n"
    "use the arrow keys to move, drag with the middle or right button or turn the wheel\n"
    "to zoom.\n";

} // namespace bv
