/*
 * Reads a fixed number of names byte by byte and pads the result, so a list gets all its lines
 * even when the file is absent or short. Failures are not thrown: they become text in `problem`,
 * next to names that are still usable.
 */
#include "app/names_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace bv {

namespace {

// unique_ptr skips its deleter for a null pointer, so a failed open never reaches fclose.
struct file_closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Numbering continues after the names already read: with 3 of 5 present it adds "Scene 4" and
// "Scene 5".
void fill_placeholders(scene_names& out, int line_count) {
    for (int line = static_cast<int>(out.names.size()) + 1; line <= line_count; ++line)
        out.names.push_back("Scene " + std::to_string(line));
}

} // namespace

scene_names read_names(const std::filesystem::path& file, int line_count) {
    scene_names out;
    if (line_count <= 0) return out;
    out.names.reserve(static_cast<std::size_t>(line_count));

    std::unique_ptr<std::FILE, file_closer> f(std::fopen(file.c_str(), "rb"));
    if (!f) {
        out.problem = file.string() + ": cannot open (" + std::strerror(errno) +
                      "); the list shows placeholder names";
        fill_placeholders(out, line_count);
        return out;
    }

    bool at_end = false;
    while (!at_end && static_cast<int>(out.names.size()) < line_count) {
        std::string text;
        bool text_closed = false; // a NUL byte ends the text, as it would in a C string
        bool got_any = false;
        for (;;) {
            const int c = std::fgetc(f.get());
            if (c == EOF) {
                at_end = true;
                break;
            }
            got_any = true;
            if (c == 0x0D) {
                std::fgetc(f.get()); // the LF of CR LF, or whatever byte stands there
                break;
            }
            if (c == 0) text_closed = true;
            // Bytes past the limit are dropped but still consumed, so the next line starts in the
            // right place.
            if (!text_closed && text.size() < max_name_bytes) text.push_back(static_cast<char>(c));
        }
        // A lone CR counts as a line with an empty name; reaching the end before any byte adds
        // none.
        if (got_any) out.names.push_back(std::move(text));
    }
    // fgetc returns EOF for a read error too, so only ferror tells the two apart.
    if (std::ferror(f.get()) != 0) {
        out.problem = file.string() + ": read error after " + std::to_string(out.names.size()) +
                      " of " + std::to_string(line_count) +
                      " lines; the rest show placeholder names";
    } else if (static_cast<int>(out.names.size()) < line_count) {
        out.problem = file.string() + ": ends after " + std::to_string(out.names.size()) + " of " +
                      std::to_string(line_count) + " lines; the rest show placeholder names";
    }
    fill_placeholders(out, line_count);
    return out;
}

} // namespace bv
