#pragma once
// A file being written by the exporters. Every failure (create, write, flush, close) comes
// back as an error naming the file and the system's reason, and a file that could not be
// written completely is removed again, so no truncated export is left looking finished.
#include "core/result.hpp"

#include <cstdio>
#include <filesystem>
#include <span>

namespace bv {

class output_file {
  public:
    /// Creates or truncates `path` for binary writing.
    static result<output_file> create(const std::filesystem::path& path);

    output_file(output_file&& other) noexcept;
    output_file& operator=(output_file&& other) noexcept;
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;
    /// A file never finished with close() is discarded.
    ~output_file();

    result<void> write(std::span<const std::byte> bytes);
    result<void> write(const void* data, std::size_t size) {
        return write(std::span(static_cast<const std::byte*>(data), size));
    }

    /// Flushes and closes; on any error the file is discarded and the error returned.
    result<void> close();

    /// Closes and removes the file, when it is a regular file (a device or a fifo that the
    /// path leads to is left alone).
    void discard();

    const std::filesystem::path& path() const { return path_; }

  private:
    output_file(std::FILE* file, std::filesystem::path path)
        : file_(file), path_(std::move(path)) {}
    error fail(const char* what, int err);

    std::FILE* file_ = nullptr;
    std::filesystem::path path_;
};

/// The system's text for an errno value (thread-safe).
std::string system_reason(int err);

} // namespace bv
