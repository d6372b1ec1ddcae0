#include "export/output_file.hpp"

#include <cerrno>
#include <system_error>
#include <utility>

#include <sys/stat.h>

namespace bv {
namespace {

bool is_regular(std::FILE* f) {
    struct stat st {};
    return ::fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode);
}

std::string reason_text(int err) { return err ? system_reason(err) : std::string("unknown error"); }

} // namespace

std::string system_reason(int err) { return std::system_category().message(err); }

result<output_file> output_file::create(const std::filesystem::path& path) {
    errno = 0;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        const int err = errno;
        return make_error(errc::io, 0,
                          "cannot create '" + path.string() + "': " + reason_text(err));
    }
    return output_file(f, path);
}

output_file::output_file(output_file&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)), path_(std::move(other.path_)) {}

output_file& output_file::operator=(output_file&& other) noexcept {
    if (this != &other) {
        discard();
        file_ = std::exchange(other.file_, nullptr);
        path_ = std::move(other.path_);
    }
    return *this;
}

output_file::~output_file() { discard(); }

error output_file::fail(const char* what, int err) {
    discard();
    return make_error(errc::io, 0,
                      std::string("cannot write '") + path_.string() + "': " + what + ": " +
                          reason_text(err));
}

result<void> output_file::write(std::span<const std::byte> bytes) {
    if (!file_) return make_error(errc::io, 0, "cannot write '" + path_.string() + "': not open");
    if (bytes.empty()) return {};
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size())
        return fail("write failed", errno);
    return {};
}

result<void> output_file::close() {
    if (!file_) return make_error(errc::io, 0, "cannot write '" + path_.string() + "': not open");
    errno = 0;
    if (std::fflush(file_) != 0) return fail("write failed", errno);
    const bool regular = is_regular(file_);
    std::FILE* f = std::exchange(file_, nullptr);
    errno = 0;
    if (std::fclose(f) != 0) {
        const int err = errno;
        std::error_code ec;
        if (regular) std::filesystem::remove(path_, ec);
        return make_error(errc::io, 0,
                          "cannot write '" + path_.string() +
                              "': close failed: " + reason_text(err));
    }
    return {};
}

void output_file::discard() {
    if (!file_) return;
    const bool regular = is_regular(file_);
    std::fclose(file_);
    file_ = nullptr;
    if (regular) {
        std::error_code ec;
        std::filesystem::remove(path_, ec);
    }
}

} // namespace bv
