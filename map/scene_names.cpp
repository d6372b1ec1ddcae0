#include "map/scene_names.hpp"

#include "core/unique_file.hpp"

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace bv {
namespace {

// A names file is a few kilobytes; this only keeps a file without line ends (or a device)
// from being read for ever.
constexpr std::size_t max_names_file_bytes = std::size_t{16} << 20;

} // namespace

scene_names read_names(const std::filesystem::path& path, int count) {
    scene_names names;
    const std::size_t wanted = count > 0 ? static_cast<std::size_t>(count) : 0;
    names.lines.reserve(wanted);

    // Opening a fifo would wait for a writer for ever, and a directory opens but reads as
    // an error: only a regular file (or a link to one) is read.
    std::error_code kind_error;
    const auto kind = std::filesystem::status(path, kind_error).type();
    const bool not_a_file = !kind_error && kind != std::filesystem::file_type::regular;
    errno = 0;
    unique_file file(not_a_file ? nullptr : std::fopen(path.c_str(), "rb"));
    std::string problem;
    if (not_a_file) {
        problem = kind == std::filesystem::file_type::directory ? "is a directory"
                                                                : "is not a regular file";
    } else if (!file) {
        const int err = errno;
        problem = "cannot be opened (" +
                  (err ? std::system_category().message(err) : std::string("unknown error")) + ")";
    } else {
        std::string text;
        bool text_ended = false; // a NUL byte or the length limit ends the kept text early
        bool line_has_bytes = false;
        bool drop_next = false;
        std::size_t total = 0;
        char block[1 << 16];
        while (names.lines.size() < wanted) {
            const std::size_t n = std::fread(block, 1, sizeof block, file.get());
            if (n == 0) break;
            total += n;
            for (std::size_t i = 0; i < n && names.lines.size() < wanted; ++i) {
                const char c = block[i];
                if (drop_next) {
                    drop_next = false;
                    continue;
                }
                if (c == '\r') {
                    names.lines.push_back(std::move(text));
                    text.clear();
                    text_ended = line_has_bytes = false;
                    drop_next = true;
                    continue;
                }
                line_has_bytes = true;
                if (c == '\0') text_ended = true;
                if (!text_ended && text.size() < max_name_bytes) text.push_back(c);
            }
            if (total >= max_names_file_bytes) {
                problem = "is larger than " + std::to_string(max_names_file_bytes) + " bytes";
                break;
            }
        }
        if (std::ferror(file.get())) problem = "cannot be read";
        if (line_has_bytes && names.lines.size() < wanted) names.lines.push_back(std::move(text));
    }

    const std::size_t found = names.lines.size();
    for (std::size_t n = found + 1; n <= wanted; ++n)
        names.lines.push_back("Scene " + std::to_string(n));
    if (found < wanted) {
        if (problem.empty())
            problem = "holds " + std::to_string(found) + " of " + std::to_string(wanted) + " lines";
        names.warning = "'" + path.string() + "' " + problem + "; lines " +
                        std::to_string(found + 1) + " to " + std::to_string(wanted) +
                        " are named \"Scene N\"";
    }
    return names;
}

} // namespace bv
