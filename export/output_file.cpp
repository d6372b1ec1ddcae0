#include "export/output_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <random>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bv {
namespace detail {

// The directory of the files, opened once: every create, rename and remove goes through its
// descriptor, so all of a set's files stay in one directory whatever happens to its path.
struct output_directory {
    int fd = -1;
    ~output_directory() {
        if (fd >= 0) ::close(fd);
    }
};

} // namespace detail

namespace {

constexpr std::string_view temp_suffix = ".tmp";
constexpr std::size_t temp_random_chars = 6;
// A temporary's name keeps at most this much of the final name, so that it stays within
// the system's limit of 255 bytes for a name wherever the final name does.
constexpr std::size_t temp_name_keep = 200;

// Every temporary that exists, with the directory it is in: the registry that lets an
// interrupted process remove them. A temporary is created and renamed or removed under its
// lock, so none exists unregistered and none is renamed once the process is ending. It is
// never destroyed, because the thread that takes the interrupt may still use it while the
// process exits.
struct temp_registry {
    struct entry {
        std::uint64_t id;
        int dir_fd;
        std::string name;
    };
    std::mutex mutex;
    std::uint64_t next_id = 1;
    std::vector<entry> entries;

    void add(std::uint64_t id, int dir_fd, std::string name) {
        entries.push_back({id, dir_fd, std::move(name)});
    }
    void drop(std::uint64_t id) {
        std::erase_if(entries, [id](const entry& e) { return e.id == id; });
    }
};

temp_registry& temporaries() {
    static temp_registry* registry = new temp_registry;
    return *registry;
}

std::string reason_text(int err) { return err ? system_reason(err) : std::string("unknown error"); }

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::string temp_name_for(std::string_view name) {
    static constexpr char letters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937_64 random([] {
        std::random_device device;
        return (std::uint64_t(device()) << 32) ^ device() ^ std::uint64_t(::getpid());
    }());
    std::string t = ".";
    t.append(name.substr(0, temp_name_keep));
    t.push_back('.');
    std::uniform_int_distribution<std::size_t> pick(0, sizeof letters - 2);
    for (std::size_t i = 0; i < temp_random_chars; ++i) t.push_back(letters[pick(random)]);
    t.append(temp_suffix);
    return t;
}

result<std::shared_ptr<detail::output_directory>>
open_directory(const std::filesystem::path& dir, const std::filesystem::path& file) {
    const std::string where = dir.empty() ? std::string(".") : dir.string();
    auto d = std::make_shared<detail::output_directory>();
    d->fd = ::open(where.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d->fd < 0) {
        const int err = errno;
        return make_error(errc::io, 0,
                          "cannot create '" + file.string() + "': " + reason_text(err));
    }
    return d;
}

// What may be at a final name: nothing, a regular file or a link (the link itself is
// replaced, never its target). A directory cannot be replaced by a rename, and a device,
// fifo or socket is no export's file: renaming over it would delete the node (think of an
// export named after /dev/null, run as root). Returns the reason when something else is
// there, or an empty text.
std::string in_the_way(int dir_fd, const std::string& name) {
    struct stat st {};
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
    if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) return {};
    if (S_ISDIR(st.st_mode)) return system_reason(EISDIR);
    return "it exists and is not a regular file";
}

// Makes the renames themselves durable. Not every file system can sync a directory; the
// files are in place either way, so a refusal is not an export failure.
void sync_directory(int dir_fd) { (void)::fsync(dir_fd); }

} // namespace

std::string system_reason(int err) { return std::system_category().message(err); }

bool is_output_temporary(std::string_view n) {
    const std::size_t tail = 1 + temp_random_chars + temp_suffix.size();
    if (n.size() < 2 + tail || n.front() != '.' || !n.ends_with(temp_suffix)) return false;
    const std::string_view random = n.substr(n.size() - tail + 1, temp_random_chars);
    return n[n.size() - tail] == '.' && std::all_of(random.begin(), random.end(), is_name_char);
}

void remove_temporaries_for_exit() {
    auto& registry = temporaries();
    registry.mutex.lock(); // never unlocked: nothing may be created or renamed any more
    for (const auto& e : registry.entries) ::unlinkat(e.dir_fd, e.name.c_str(), 0);
    registry.entries.clear();
}

// --- output_file ---------------------------------------------------------------------------

result<output_file> output_file::create(const std::filesystem::path& path) {
    auto dir = open_directory(path.parent_path(), path);
    if (!dir) return dir.error();
    return open_in(std::move(*dir), path, path.filename().string());
}

result<output_file> output_file::open_in(std::shared_ptr<detail::output_directory> dir,
                                         std::filesystem::path path, std::string name) {
    output_file f;
    f.dir_ = std::move(dir);
    f.path_ = std::move(path);
    f.name_ = std::move(name);
    if (const std::string why = in_the_way(f.dir_->fd, f.name_); !why.empty())
        return make_error(errc::io, 0, "cannot create '" + f.path_.string() + "': " + why);
    auto& registry = temporaries();
    std::lock_guard lock(registry.mutex);
    // O_EXCL makes the file new: an existing name, a link included, is never opened. A
    // clash with another temporary just draws new letters.
    int err = EEXIST;
    for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
        std::string temp = temp_name_for(f.name_);
        f.fd_ = ::openat(f.dir_->fd, temp.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (f.fd_ >= 0) {
            f.temp_name_ = std::move(temp);
            f.registration_ = registry.next_id++;
            registry.add(f.registration_, f.dir_->fd, f.temp_name_);
            return f;
        }
        err = errno;
    }
    return make_error(errc::io, 0, "cannot create '" + f.path_.string() + "': " + reason_text(err));
}

output_file::output_file(output_file&& other) noexcept
    : dir_(std::move(other.dir_)), path_(std::move(other.path_)), name_(std::move(other.name_)),
      temp_name_(std::exchange(other.temp_name_, {})), fd_(std::exchange(other.fd_, -1)),
      written_(std::exchange(other.written_, 0)),
      registration_(std::exchange(other.registration_, 0)) {}

output_file& output_file::operator=(output_file&& other) noexcept {
    if (this != &other) {
        discard();
        dir_ = std::move(other.dir_);
        path_ = std::move(other.path_);
        name_ = std::move(other.name_);
        temp_name_ = std::exchange(other.temp_name_, {});
        fd_ = std::exchange(other.fd_, -1);
        written_ = std::exchange(other.written_, 0);
        registration_ = std::exchange(other.registration_, 0);
    }
    return *this;
}

output_file::~output_file() { discard(); }

void output_file::start_writeback(std::uint64_t offset, std::size_t size) {
    // The disk starts on the bytes while the next ones are formatted, so the sync in
    // finish() mostly finds them written already.
    (void)::sync_file_range(fd_, static_cast<off_t>(offset), static_cast<off_t>(size),
                            SYNC_FILE_RANGE_WRITE);
}

error output_file::fail(const char* what, int err) {
    discard();
    return make_error(errc::io, 0,
                      std::string("cannot write '") + path_.string() + "': " + what + ": " +
                          reason_text(err));
}

result<void> output_file::write(std::span<const std::byte> bytes) {
    if (fd_ < 0) return make_error(errc::io, 0, "cannot write '" + path_.string() + "': not open");
    const std::size_t size = bytes.size();
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("write failed", errno);
        }
        if (n == 0) return fail("write failed", EIO);
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    start_writeback(written_, size);
    written_ += size;
    return {};
}

result<void> output_file::finish() {
    if (fd_ < 0) {
        if (!temp_name_.empty()) return {}; // finished before
        return make_error(errc::io, 0, "cannot write '" + path_.string() + "': not open");
    }
    // Without the sync, a crash soon after the rename could leave the final name holding a
    // file whose bytes never reached the disk.
    if (::fsync(fd_) != 0) return fail("write failed", errno);
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return fail("close failed", errno);
    return {};
}

result<void> output_file::close() {
    if (auto r = finish(); !r) return r;
    if (const std::string why = in_the_way(dir_->fd, name_); !why.empty()) {
        discard();
        return make_error(errc::io, 0, "cannot replace '" + path_.string() + "': " + why);
    }
    auto& registry = temporaries();
    {
        std::lock_guard lock(registry.mutex);
        if (::renameat(dir_->fd, temp_name_.c_str(), dir_->fd, name_.c_str()) != 0) {
            const int err = errno;
            ::unlinkat(dir_->fd, temp_name_.c_str(), 0);
            registry.drop(registration_);
            temp_name_.clear();
            return make_error(errc::io, 0,
                              "cannot replace '" + path_.string() + "': " + reason_text(err));
        }
        registry.drop(registration_);
        temp_name_.clear();
    }
    sync_directory(dir_->fd);
    return {};
}

void output_file::discard() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    if (temp_name_.empty()) return;
    auto& registry = temporaries();
    std::lock_guard lock(registry.mutex);
    ::unlinkat(dir_->fd, temp_name_.c_str(), 0);
    registry.drop(registration_);
    temp_name_.clear();
}

// --- output_set ----------------------------------------------------------------------------

output_set::output_set(std::filesystem::path dir) : dir_path_(std::move(dir)) {}

output_set::~output_set() { discard(); }

result<output_file*> output_set::create(std::string_view name) {
    const std::filesystem::path path = dir_path_ / std::string(name);
    if (!dir_) {
        auto dir = open_directory(dir_path_, path);
        if (!dir) return dir.error();
        dir_ = std::move(*dir);
    }
    auto f = output_file::open_in(dir_, path, std::string(name));
    if (!f) return f.error();
    files_.push_back(std::make_unique<output_file>(std::move(*f)));
    return files_.back().get();
}

result<void> output_set::commit() {
    for (auto& f : files_) {
        if (auto r = f->finish(); !r) {
            discard();
            return r;
        }
    }
    // Checked again for all the files before the first rename: finding a name taken in the
    // middle of the renames would leave the set half replaced.
    for (auto& f : files_) {
        if (const std::string why = in_the_way(dir_->fd, f->name_); !why.empty()) {
            const std::string message = "cannot replace '" + f->path_.string() + "': " + why;
            discard();
            return make_error(errc::io, 0, message);
        }
    }
    auto& registry = temporaries();
    std::string failure;
    {
        std::lock_guard lock(registry.mutex);
        for (auto& f : files_) {
            if (failure.empty() &&
                ::renameat(dir_->fd, f->temp_name_.c_str(), dir_->fd, f->name_.c_str()) != 0) {
                const int err = errno;
                failure = "cannot replace '" + f->path_.string() + "': " + reason_text(err);
            }
            if (!failure.empty()) ::unlinkat(dir_->fd, f->temp_name_.c_str(), 0);
            registry.drop(f->registration_);
            f->temp_name_.clear();
        }
    }
    if (!files_.empty()) sync_directory(dir_->fd);
    files_.clear();
    if (!failure.empty()) return make_error(errc::io, 0, failure);
    return {};
}

void output_set::discard() {
    for (auto& f : files_) f->discard();
    files_.clear();
}

} // namespace bv
