#pragma once
// The command line of every Brickvane program. Each program describes its options in one
// table; the same table reads the arguments and writes the program's --help text, from which
// the manual page is made, so the three never disagree.
//
// What every program shares: --help and --version; "--name VALUE" and "--name=VALUE" for long
// options, "-n VALUE" and "-nVALUE" for short ones; "--" ends the options; "-" alone is an
// operand. A usage error is one line on standard error, "<program>: <fault>. Try '<program>
// --help'.", with exit status 2, before anything is written.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bv::cli {

/// Checks and stores an option's value (a flag's is empty). Returns what is wrong with the
/// value, worded to follow the option's name ("needs a number from 1 to 1024, not 'x'"), or
/// an empty string when the value is taken.
using store = std::function<std::string(std::string_view value)>;

struct option {
    std::string_view names; ///< every name, as --help shows them: "-j", "-h, --help"
    std::string_view value; ///< the value's name in --help ("DIR"); empty for a flag
    std::string help;       ///< the --help text; '\n' starts another line
    store take;
};

/// A row of a table in --help: a word of the command line that is not an option (GAME,
/// LINE...), or an entry of a further table.
struct help_row {
    std::string_view label;
    std::string help; ///< '\n' starts another line
};

/// A table of its own in --help, after the options: "<heading>:" and its rows.
struct help_table {
    std::string_view heading;
    std::vector<help_row> rows;
};

struct program {
    std::string_view name;             ///< "brickvane-export"
    std::vector<std::string> synopsis; ///< forms of the command, each after the program's name
    std::string summary;               ///< what the program does, lines ending in '\n'
    std::vector<help_row> operands;    ///< shown before the options
    std::vector<option> options;       ///< -h, --help and --version follow them
    std::vector<help_table> tables;    ///< after the options
    std::string notes;                 ///< after the tables, lines ending in '\n'
};

enum class outcome { run, help, version, usage_error };

struct parsed {
    outcome what = outcome::run;
    std::vector<std::string_view> operands; ///< the words that are no option, in order
    std::vector<char*> passed;              ///< words the other reader took, in order
    std::string error;                      ///< for outcome::usage_error: the fault
};

/// How many words from argv[i] on are another reader's (the window toolkit's own options);
/// 0 when argv[i] is not.
using other_reader = std::function<int(int argc, char** argv, int i)>;

/// Reads argv[1..argc) from left to right. It stops at the first fault, and at --help or
/// --version, which then win over anything after them. The last of a repeated option counts.
/// A word starting with '-' that is none of the program's options goes to `others` when given,
/// and is a usage error when they take nothing.
parsed parse(const program& p, int argc, char** argv, const other_reader& others = {});

/// The --help text: synopsis, summary, operands and options, tables, notes. Its layout is
/// the one help2man reads: "Usage:" and "  or:" lines, rows indented by two spaces with their
/// text from one column on, headings ending in ':'.
std::string help_text(const program& p);

/// Prints what `r` asks for: the help or the version on standard output (status 0), or its
/// fault (status 2). Empty for outcome::run.
std::optional<int> answer(const program& p, const parsed& r);

/// Prints the one-line usage error of `program` on standard error; returns 2, the status.
int usage_error(std::string_view program, std::string_view fault);

// Stores for the common kinds of value.

/// A path that must not be empty; `what` names it in the fault ("a directory").
store path_value(std::filesystem::path& to, std::string_view what = "a directory");
/// A decimal number within [lo, hi].
store int_value(int& to, int lo, int hi);
/// A flag: sets `to`.
store flag(bool& to);

} // namespace bv::cli
