// Any bytes as a scene-name file: the reader always gives exactly the list's lines, each at
// most 99 bytes with no line end or NUL in it, and names the file whenever it fell short.
//
// Input: byte 0 bit 0 picks the game (134 or 148 lines), the rest is the file. The reader
// takes a path, so the file lives in an in-memory file reached through /proc/self/fd.
#include "map/scene_names.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

int memory_file() {
    static const int fd = memfd_create("names.txt", 0);
    if (fd < 0) std::abort();
    return fd;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const bv::game_id game = bv::game_from_index(size > 0 ? data[0] & 1 : 0);
    const std::uint8_t* text = size > 0 ? data + 1 : data;
    const std::size_t text_size = size > 0 ? size - 1 : 0;

    const int fd = memory_file();
    if (ftruncate(fd, 0) != 0) std::abort();
    for (std::size_t done = 0; done < text_size;) {
        const ssize_t n = pwrite(fd, text + done, text_size - done, static_cast<off_t>(done));
        if (n <= 0) std::abort();
        done += static_cast<std::size_t>(n);
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);

    const int count = bv::list_line_count(game);
    const bv::scene_names names = bv::read_names(path, count);
    if (names.lines.size() != static_cast<std::size_t>(count)) std::abort();
    for (const std::string& line : names.lines) {
        if (line.size() > bv::max_name_bytes) std::abort();
        if (line.find('\r') != std::string::npos || line.find('\0') != std::string::npos)
            std::abort();
    }
    // Fewer carriage returns than lines means the file fell short, and the warning says so.
    std::size_t returns = 0;
    for (std::size_t i = 0; i < text_size; ++i) returns += text[i] == '\r';
    if (returns < static_cast<std::size_t>(count) - 1 && names.warning.empty()) std::abort();
    if (!names.warning.empty() && names.warning.find(path) == std::string::npos) std::abort();
    return 0;
}
