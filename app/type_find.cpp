#include "app/type_find.hpp"

namespace bv {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool contains_folded(std::string_view name, std::string_view text) {
    if (text.size() > name.size()) return false;
    for (std::size_t at = 0; at + text.size() <= name.size(); ++at) {
        std::size_t i = 0;
        while (i < text.size() && lower(name[at + i]) == lower(text[i])) ++i;
        if (i == text.size()) return true;
    }
    return false;
}

} // namespace

int find_scene_line(const std::vector<std::string>& names, std::string_view text, int start_line) {
    const int count = static_cast<int>(names.size());
    if (count == 0 || text.empty()) return 0;
    if (start_line < 1 || start_line > count) start_line = 1;
    for (int k = 0; k < count; ++k) {
        const int line = (start_line - 1 + k) % count + 1;
        if (contains_folded(names[static_cast<std::size_t>(line - 1)], text)) return line;
    }
    return 0;
}

bool type_find::active(double now) const {
    return !text.empty() && now - last_key <= type_find_pause;
}

int type_find::type(std::string_view typed, double now, const std::vector<std::string>& names,
                    int current_line) {
    int start = current_line;
    if (!active(now)) {
        text.clear();
        start = current_line + 1;
    }
    text += typed;
    last_key = now;
    const int line = find_scene_line(names, text, start);
    found = line != 0;
    // 0 means no match or a match on the current line; found tells them apart.
    return line == current_line ? 0 : line;
}

int type_find::backspace(double now, const std::vector<std::string>& names, int current_line) {
    if (!active(now)) {
        clear();
        return 0;
    }
    // Drop one whole UTF-8 character: its continuation bytes, then its first byte.
    while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80)
        text.pop_back();
    if (!text.empty()) text.pop_back();
    last_key = now;
    if (text.empty()) {
        clear();
        return 0;
    }
    const int line = find_scene_line(names, text, current_line);
    found = line != 0;
    return line == current_line ? 0 : line;
}

void type_find::clear() {
    text.clear();
    found = true;
}

} // namespace bv
