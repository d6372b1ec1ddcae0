#include "core/command_line.hpp"

#include "core/printable_text.hpp"
#include "core/version.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace bv::cli {

namespace {

constexpr std::string_view help_names = "-h, --help";
constexpr std::string_view version_name = "--version";

// The names of an option, "-h, --help" giving "-h" and "--help".
std::vector<std::string_view> split_names(std::string_view names) {
    std::vector<std::string_view> out;
    while (!names.empty()) {
        const auto comma = names.find(',');
        out.push_back(names.substr(0, comma));
        if (comma == names.npos) break;
        names.remove_prefix(comma + 1);
        while (names.starts_with(' ')) names.remove_prefix(1);
    }
    return out;
}

bool is_long(std::string_view name) { return name.starts_with("--"); }

struct match {
    const option* opt = nullptr;
    std::string_view name;                 ///< the name as written
    std::optional<std::string_view> value; ///< given in the same word: "--out=DIR", "-j4"
};

// The option that `word` (which starts with '-') names, if any.
match find_option(const program& p, std::string_view word) {
    for (const option& o : p.options) {
        for (const std::string_view name : split_names(o.names)) {
            if (word == name) return {&o, name, std::nullopt};
            if (!word.starts_with(name)) continue;
            if (is_long(name) && word[name.size()] == '=')
                return {&o, name, word.substr(name.size() + 1)};
            if (!is_long(name) && !o.value.empty()) return {&o, name, word.substr(name.size())};
        }
    }
    return {};
}

std::string quoted(std::string_view word) { return "'" + std::string(word) + "'"; }

// One row of the help's table: the label, then its text from `column` on; a label too wide
// for that puts the text on the next line.
void add_row(std::string& out, std::string label, std::string_view text, std::size_t column) {
    label = "  " + label;
    bool first = true;
    for (;;) {
        const auto end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        if (first && label.size() + 2 <= column) {
            label.resize(column, ' ');
            out += label;
        } else {
            if (first) out += label + "\n";
            out += std::string(column, ' ');
        }
        out += line;
        out += '\n';
        first = false;
        if (end == text.npos) break;
        text.remove_prefix(end + 1);
    }
}

std::string option_label(const option& o) {
    std::string label(o.names);
    if (!o.value.empty()) label += " " + std::string(o.value);
    return label;
}

// The column where the texts of rows with these labels start: two past the widest label,
// unless that is very wide (those rows put their text on the next line).
std::size_t text_column(const std::vector<std::string>& labels) {
    constexpr std::size_t widest_column = 24;
    std::size_t column = 0;
    for (const std::string& label : labels) {
        const std::size_t wanted = 2 + label.size() + 2;
        if (wanted <= widest_column) column = std::max(column, wanted);
    }
    return column == 0 ? widest_column : column;
}

} // namespace

parsed parse(const program& p, int argc, char** argv, const other_reader& others) {
    parsed r;
    auto fail = [&](std::string fault) {
        r.what = outcome::usage_error;
        r.error = std::move(fault);
        return r;
    };
    bool only_operands = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        if (only_operands || !word.starts_with('-') || word == "-") {
            r.operands.push_back(word);
            continue;
        }
        if (word == "--") {
            only_operands = true;
            continue;
        }
        if (word == "-h" || word == "--help") {
            r.what = outcome::help;
            return r;
        }
        if (word == version_name) {
            r.what = outcome::version;
            return r;
        }
        const match m = find_option(p, word);
        if (m.opt == nullptr) {
            const int taken = others ? others(argc, argv, i) : 0;
            if (taken <= 0) return fail("unknown option " + quoted(word));
            for (int k = 0; k < taken && i < argc; ++k) r.passed.push_back(argv[i++]);
            --i;
            continue;
        }
        std::string_view value;
        if (m.opt->value.empty()) {
            if (m.value) return fail(std::string(m.name) + " takes no value");
        } else if (m.value) {
            value = *m.value;
        } else if (i + 1 < argc) {
            value = argv[++i];
        } else {
            return fail(std::string(m.name) + " needs a value (" + std::string(m.opt->value) + ")");
        }
        if (std::string fault = m.opt->take(value); !fault.empty())
            return fail(std::string(m.name) + " " + fault);
    }
    return r;
}

std::string help_text(const program& p) {
    std::string out;
    for (std::size_t i = 0; i < p.synopsis.size(); ++i)
        out += (i == 0 ? "Usage: " : "  or:  ") + std::string(p.name) + " " + p.synopsis[i] + "\n";
    out += p.summary;

    // Operands and options are one table: the shared options end it.
    std::vector<std::pair<std::string, std::string_view>> rows;
    for (const help_row& r : p.operands) rows.emplace_back(r.label, r.help);
    for (const option& o : p.options) rows.emplace_back(option_label(o), o.help);
    rows.emplace_back(help_names, "show this help and exit");
    rows.emplace_back(version_name, "print the version and exit");
    const auto add_table = [&out](const std::vector<std::pair<std::string, std::string_view>>& t) {
        std::vector<std::string> labels;
        for (const auto& r : t) labels.push_back(r.first);
        const std::size_t column = text_column(labels);
        for (const auto& [label, text] : t) add_row(out, label, text, column);
    };
    out += "\n";
    add_table(rows);
    for (const help_table& t : p.tables) {
        out += "\n" + std::string(t.heading) + ":\n";
        rows.clear();
        for (const help_row& r : t.rows) rows.emplace_back(r.label, r.help);
        add_table(rows);
    }
    if (!p.notes.empty()) out += "\n" + p.notes;
    return out;
}

int usage_error(std::string_view program, std::string_view fault) {
    std::string line = std::string(program) + ": " + printable_text(fault);
    if (!line.ends_with('.')) line += '.';
    line += " Try '" + std::string(program) + " --help'.\n";
    std::fputs(line.c_str(), stderr);
    return 2;
}

std::optional<int> answer(const program& p, const parsed& r) {
    switch (r.what) {
    case outcome::run: return std::nullopt;
    case outcome::usage_error: return usage_error(p.name, r.error);
    case outcome::help: std::fputs(help_text(p).c_str(), stdout); break;
    case outcome::version:
        std::printf("%.*s %.*s\n", int(p.name.size()), p.name.data(),
                    int(brickvane_version().size()), brickvane_version().data());
        break;
    }
    // A full disk or a closed pipe is a failure, not a printed help.
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

store path_value(std::filesystem::path& to, std::string_view what) {
    return [&to, what](std::string_view value) -> std::string {
        if (value.empty()) return "needs " + std::string(what) + ", not an empty word";
        to = std::filesystem::path(value);
        return "";
    };
}

store int_value(int& to, int lo, int hi) {
    return [&to, lo, hi](std::string_view value) -> std::string {
        int v = 0;
        const char* end = value.data() + value.size();
        const bool digits = !value.empty() && value.front() >= '0' && value.front() <= '9';
        if (const auto r = std::from_chars(value.data(), end, v);
            digits && r.ec == std::errc{} && r.ptr == end && v >= lo && v <= hi) {
            to = v;
            return "";
        }
        return "needs a number from " + std::to_string(lo) + " to " + std::to_string(hi) +
               ", not " + quoted(value);
    };
}

store flag(bool& to) {
    return [&to](std::string_view) -> std::string {
        to = true;
        return "";
    };
}

} // namespace bv::cli
