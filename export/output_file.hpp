#pragma once
// Files of an export, written so that a final name only ever holds a complete file.
//
// Every file is written under a temporary name beside its final name,
// ".<name>.XXXXXX.tmp" (six random letters or digits), created new (never through a link or
// over an existing file), and is only renamed over its final name once all its bytes are on
// disk. An output_set does this for all the files of one export at once: they take their
// final names together in commit(), after every one of them is complete, so a failed export
// leaves the files of an earlier one untouched. A link at a final name is replaced by the
// new file, never written through; a directory, device, fifo or socket at a final name is
// never replaced, and the file then fails. Temporaries that are never committed are removed again,
// also by remove_temporaries_for_exit() when the process is interrupted.
//
// Every failure (create, write, sync, close, rename) comes back as an error naming the final
// file and the system's reason.
#include "core/result.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace bv {

namespace detail {
struct output_directory;
}

class output_file {
public:
    /// A single file, on its own: close() gives it its final name `path`.
    static result<output_file> create(const std::filesystem::path& path);

    output_file(output_file&& other) noexcept;
    output_file& operator=(output_file&& other) noexcept;
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;
    /// A file never committed is discarded.
    ~output_file();

    result<void> write(std::span<const std::byte> bytes);
    result<void> write(const void* data, std::size_t size) {
        return write(std::span(static_cast<const std::byte*>(data), size));
    }

    /// Puts the bytes on disk and closes the temporary; the file is complete but does not
    /// have its final name yet. On any error the file is discarded and the error returned.
    result<void> finish();

    /// finish(), then the rename to the final name. For a file of an output_set, commit the
    /// set instead.
    result<void> close();

    /// Closes and removes the temporary; a file of that name that was there before is left
    /// as it was.
    void discard();

    /// The final name.
    const std::filesystem::path& path() const { return path_; }
    /// The temporary's name inside the final name's directory (empty once committed or
    /// discarded).
    const std::string& temporary_name() const { return temp_name_; }

private:
    friend class output_set;
    output_file() = default;
    static result<output_file> open_in(std::shared_ptr<detail::output_directory> dir,
                                       std::filesystem::path path, std::string name);
    error fail(const char* what, int err);
    void start_writeback(std::uint64_t offset, std::size_t size);

    std::shared_ptr<detail::output_directory> dir_;
    std::filesystem::path path_; // final name, for messages
    std::string name_;           // final name inside the directory
    std::string temp_name_;
    int fd_ = -1;
    std::uint64_t written_ = 0;
    std::uint64_t registration_ = 0;
};

/// The files of one export, all in one directory; they take their final names together.
class output_set {
public:
    /// `dir` empty: the working directory. Nothing is opened before the first create().
    explicit output_set(std::filesystem::path dir);
    output_set(const output_set&) = delete;
    output_set& operator=(const output_set&) = delete;
    /// Removes the temporaries of a set never committed.
    ~output_set();

    /// A new file of the set, to be named `name` (one file-name component) in the directory.
    /// The pointer stays valid for the set's life.
    result<output_file*> create(std::string_view name);

    /// Finishes every file not yet finished, then renames all of them over their final
    /// names, in the order they were created. Nothing is renamed when any file fails or a
    /// final name is taken by anything but a regular file or a link; the temporaries are
    /// removed then and the error names the file.
    result<void> commit();

    /// Removes every temporary of the set.
    void discard();

private:
    std::filesystem::path dir_path_;
    std::shared_ptr<detail::output_directory> dir_;
    std::vector<std::unique_ptr<output_file>> files_;
};

/// Removes every temporary not yet committed, in every set and file of the process, and
/// keeps any other from being created or committed afterwards: for a process that is about
/// to end on an interrupt. It takes a lock, so it must not run in a signal handler; run it
/// from a thread that waits for the signals (sigwait).
void remove_temporaries_for_exit();

/// Whether `file_name` has the form of one of these temporaries.
bool is_output_temporary(std::string_view file_name);

/// The system's text for an errno value (thread-safe).
std::string system_reason(int err);

} // namespace bv
