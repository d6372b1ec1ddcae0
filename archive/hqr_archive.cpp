#include "archive/hqr_archive.hpp"

#include "core/byte_reader.hpp"
#include "core/huge_pages.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bv {

// The file (or buffer) behind an archive, shared by its copies. An archive of ordinary size is
// read whole when it is opened and entries are decoded from memory; a large or sparse one is
// read by entry through pread, which keeps no file position, so any number of threads read
// at once, and a file that shrinks under it gives a short read and an error, never a fault
// (as a mapping of the file would).
struct hqr_archive::source {
    std::string path;                 // as opened, for I/O messages
    std::string name;                 // file name, for entry messages
    std::int64_t size = 0;            // length when opened
    int fd = -1;                      // -1 for an archive held in memory
    std::vector<std::uint8_t> memory; // the whole archive, when it is held in memory
    std::vector<std::uint8_t> table;  // the start of the offset table, read at open
    mutable std::atomic<std::uint64_t> fetched{0};

    source() = default;
    source(const source&) = delete;
    source& operator=(const source&) = delete;
    ~source() {
        if (fd >= 0) ::close(fd);
    }
};

namespace {

std::string system_reason(int err) { return std::strerror(err); }

constexpr std::int64_t header_size = 10;
constexpr std::int64_t below_2_31 = std::int64_t{1} << 31;

// Archives up to this size are read whole when opened, so a game's scenes are decoded from
// memory at the cost of reading its files once; larger ones, and sparse files of any size,
// are read by entry.
constexpr std::int64_t held_whole_bytes = std::int64_t{64} << 20;

// The offset table read at open, for entries looked up one after the other; a table beyond
// this (262144 slots) is read slot by slot.
constexpr std::int64_t cached_table_bytes = std::int64_t{1} << 20;

// Input is fetched in pieces: the first one with the header, sized for a small entry (a
// brick needs one read), then pieces of this size while the stream goes on.
constexpr std::int64_t first_fetch = 4096;
constexpr std::int64_t next_fetch = std::int64_t{256} << 10;

// A group is a flag byte and up to 16 token bytes; the fast path also reads up to 8 bytes
// ahead of a literal run, so with this many bytes in the window no token needs its own check.
constexpr std::size_t whole_group_input = 24;

// What one token can write from where it starts: a reference of 255 bytes in 8-byte steps.
constexpr std::size_t token_room = 256;
// What one group can write: eight references of at most 255 bytes, plus what the 8-byte
// steps of the copies and of the literal runs write past their end.
constexpr std::size_t group_room = 8 * 255 + 16;

// An entry read without a known kind starts with this much output room and grows as the
// decoder produces bytes, so a size the stream never reaches costs nothing.
constexpr std::size_t unbounded_first_room = std::size_t{64} << 10;

// The largest back-reference a method can produce: its length is kept in 8 bits, so large
// method numbers wrap and the longest is not always nibble 15.
int longest_reference(std::uint16_t method) {
    int best = 0;
    for (int nibble = 0; nibble < 16; ++nibble) best = std::max(best, (nibble + method + 1) & 0xFF);
    return best;
}

// Upper bound of what `input` compressed bytes can decode to: every group of one flag byte
// and eight two-byte references yields at most eight of the longest references.
std::int64_t most_output(std::int64_t input, std::uint16_t method) {
    std::int64_t groups = (input + 16) / 17;
    return groups * 8 * std::max(1, longest_reference(method));
}

// Appends `length` bytes copied from `distance` bytes back in the output, with the meaning
// of a byte-by-byte copy: a distance shorter than the length repeats the bytes this very
// reference writes. From a distance of 8 on, each 8-byte step reads only bytes written
// before it, so the copy goes 8 bytes at a time; it may write up to 7 bytes past `length`,
// which the output has room for (group_room) and which later tokens overwrite or the final
// size cuts off. Only output bytes are addressed here, never file data.
inline void copy_reference(std::uint8_t* dst, std::size_t distance, std::size_t length) {
    // An empty reference (the length wraps to 0 for methods from 240 on) may name a distance
    // before the start of the output; it copies nothing, so no source pointer is formed.
    if (length == 0) return;
    const std::uint8_t* src = dst - distance;
    if (distance >= 8) {
        for (std::size_t j = 0; j < length; j += 8) std::memcpy(dst + j, src + j, 8);
        return;
    }
    for (std::size_t j = 0; j < length; ++j) dst[j] = src[j];
}

unsigned reference_word(std::span<const std::uint8_t> in, std::size_t pos) {
    return in[pos] | unsigned(in[pos + 1]) << 8;
}

// Appends the back-reference whose two bytes start at in[pos] to the n bytes of output and
// moves past it: length (w & 15) + m + 1 in 8 bits, distance (w >> 4) + 1. Returns false,
// writing nothing, when it names bytes before the start of the output. The caller has
// checked that both bytes are in `in` and that the output has group_room left.
inline bool append_reference(std::span<const std::uint8_t> in, std::size_t& pos,
                             std::span<std::uint8_t> out, std::size_t& n, std::uint16_t m) {
    const unsigned w = reference_word(in, pos);
    const std::size_t length = ((w & 0x0F) + m + 1) & 0xFF;
    const std::size_t distance = (w >> 4) + 1;
    if (length != 0 && distance > n) return false;
    pos += 2;
    copy_reference(out.subspan(n).data(), distance, length);
    n += length;
    return true;
}

class entry_reader {
public:
    entry_reader(const hqr_archive& a, std::int32_t index, const entry_limit* limit)
        : a_(a), index_(index), limit_(limit), total_(a.size()) {}

    // The failures are out of line: the decoding loop below keeps its registers for decoding.
    [[gnu::noinline, gnu::cold]] error in_entry(error e) const {
        return with_context(std::move(e), a_.name() + " entry " + std::to_string(index_));
    }
    [[gnu::noinline, gnu::cold]] error fail(errc code, std::int64_t offset,
                                            const std::string& what) const {
        return in_entry(make_error(code, static_cast<std::size_t>(offset < 0 ? 0 : offset), what));
    }
    // A read of `wanted` bytes at `offset` that the archive does not hold.
    [[gnu::noinline, gnu::cold]] error past_end(const char* what, std::int64_t offset,
                                                std::size_t wanted) const {
        return in_entry(read_failure(what, static_cast<std::size_t>(offset), wanted,
                                     static_cast<std::size_t>(total_), "archive"));
    }
    error io_failure(const error& e) const {
        return fail(e.code, std::int64_t(e.offset), e.message);
    }

    result<hqr_entry> run() {
        if (index_ < 0) return fail(errc::malformed, 0, "entry index is negative");
        const std::int64_t slot = 4 * std::int64_t{index_};
        if (slot > below_2_31 - 4 || slot + 4 > total_)
            return past_end("offset table slot", slot, 4);
        // The table starts the file and its first slot points just past it, so an index
        // at or beyond first / 4 names a slot inside entry data: that entry does not exist.
        auto first = a_.read_slot(0);
        if (!first) return io_failure(first.error());
        if (*first >= 4 && *first % 4 == 0 && slot >= std::int64_t{*first})
            return fail(errc::malformed, slot,
                        "no such entry: the offset table holds " + std::to_string(*first / 4) +
                            " slots");
        auto slot_value = a_.read_slot(index_);
        if (!slot_value) return io_failure(slot_value.error());
        const std::uint32_t header = *slot_value;
        if (header >= below_2_31)
            return fail(errc::malformed, slot,
                        "header position " + std::to_string(header) + " is not below 2^31");
        if (std::int64_t{header} + header_size > total_)
            return past_end("entry header", header, std::size_t{header_size});
        // The header and the start of the payload in one read; the window holds all 10 bytes
        // now (checked just above), and its compressed size plays no part.
        if (auto r = fetch(header, header_size + first_fetch); !r) return r.error();
        const auto head = window_.first<std::size_t{header_size}>();
        const std::uint32_t size = load_u32(head.first<4>());
        const std::uint16_t method = load_u16(head.subspan<8, 2>());
        if (size >= below_2_31)
            return fail(errc::malformed, header,
                        "declared size " + std::to_string(size) + " is not below 2^31");
        if (limit_ && size > limit_->max_size && !limit_->prefix_only)
            return fail(errc::limit, header,
                        "declared size " + std::to_string(size) + " is larger than " +
                            limit_->kind + " can be (" + std::to_string(limit_->max_size) +
                            " bytes)");

        hqr_entry e;
        e.size = static_cast<std::int32_t>(size);
        const std::int64_t payload = header + header_size;
        const std::int64_t left = total_ - payload;
        const std::int64_t possible = method == 0 ? left : most_output(left, method);
        if (std::int64_t{size} > possible)
            return fail(errc::truncated, payload,
                        "declared size " + std::to_string(size) + " cannot be produced from the " +
                            std::to_string(left) + " bytes after the header");
        // What is decoded: the whole entry, or the start that is used of it.
        const std::size_t wanted = limit_ && limit_->prefix_only
                                       ? std::min<std::size_t>(size, limit_->max_size)
                                       : std::size_t{size};
        if (method == 0) {
            // Stored: exactly `size` bytes, all of them in the file (checked just above).
            e.data.resize(wanted);
            const std::span<std::uint8_t> out(e.data);
            const auto have = std::min<std::size_t>(wanted, window_.size() - header_size);
            const auto stored = window_.subspan(header_size, have);
            std::copy(stored.begin(), stored.end(), out.begin());
            if (have < wanted)
                if (auto r = a_.read_at(payload + std::int64_t(have), out.subspan(have)); !r)
                    return io_failure(r.error());
            return e;
        }
        if (auto decoded = inflate(e, wanted, method, payload); !decoded) return decoded.error();
        return e;
    }

private:
    // Makes the window start at `from` and hold up to `want` bytes (fewer at the end of the
    // archive; everything to the end when the archive is in memory).
    result<void> fetch(std::int64_t from, std::int64_t want) {
        auto v = a_.view(from, static_cast<std::size_t>(want), buffer_);
        if (!v) return io_failure(v.error());
        window_ = *v;
        window_at_ = from;
        return {};
    }

    // Decompresses from archive offset `start`. Each group is a flag byte, least significant
    // bit first: 1 = literal byte, 0 = two-byte back-reference w with length (w & 15) + m + 1
    // (8 bits) and distance (w >> 4) + 1. The size test follows each whole token, so the
    // last reference is copied in full and may run past the declared size. Decoding stops
    // once `size` bytes (the declared size, or the used start of the entry) are there.
    result<void> inflate(hqr_entry& e, std::size_t size, std::uint16_t m, std::int64_t start) {
        // No token that starts below `size` writes past `most`: a reference writes at most
        // 255 bytes, 256 with its 8-byte steps. A kind's limit has been checked, so its
        // declared size is worth that room up front; otherwise the room grows with what the
        // stream really produces, a group's worth ahead.
        const std::size_t most = size + token_room;
        e.data.resize(limit_ ? most : std::min(most, unbounded_first_room));
        // Plain locals, refreshed only when the window moves or the output grows: their
        // address is never taken, so the byte stores below cannot make the compiler reload
        // them.
        std::span<const std::uint8_t> in = window_;
        std::span<std::uint8_t> out(e.data);
        std::size_t pos = static_cast<std::size_t>(start - window_at_);
        std::size_t n = 0;
        for (;;) {
            if (const std::size_t need = std::min(n + group_room, most); out.size() < need) {
                e.data.resize(std::min(most, std::max(need, 2 * e.data.size())));
                out = e.data;
            }
            if (in.size() - pos < whole_group_input &&
                window_at_ + std::int64_t(in.size()) < total_) {
                if (auto r = fetch(window_at_ + std::int64_t(pos), next_fetch); !r) return r;
                in = window_;
                pos = 0;
            }
            const std::size_t end = in.size();
            if (pos >= end) return past_end("flag byte", window_at_ + std::int64_t(pos), 1);
            const unsigned flags = in[pos++];
            if (end - pos >= whole_group_input) {
                unsigned f = flags | 0x100u; // a marker bit after the group's eighth token
                while (f != 1) {
                    // Consecutive literals go together, up to the end of the group: 8 bytes
                    // are copied whatever their number, and the next token overwrites the rest.
                    const auto ones = static_cast<std::size_t>(
                        std::min<unsigned>(std::countr_one(f), std::bit_width(f) - 1));
                    if (ones != 0) {
                        copy_bytes(in.subspan(pos).first<8>(), out.subspan(n).first<8>());
                        if (n + ones >= size) {
                            // The size test follows each literal; the first one always counts.
                            e.data.resize(n + std::max<std::size_t>(size > n ? size - n : 0, 1));
                            return {};
                        }
                        n += ones;
                        pos += ones;
                        f >>= ones;
                        continue;
                    }
                    if (!append_reference(in, pos, out, n, m)) return before_start(in, pos, n);
                    if (n >= size) {
                        e.data.resize(n);
                        return {};
                    }
                    f >>= 1;
                }
                continue;
            }
            for (int bit = 0; bit < 8; ++bit) {
                if (flags & (1u << bit)) {
                    if (pos >= end)
                        return past_end("literal byte", window_at_ + std::int64_t(pos), 1);
                    out[n++] = in[pos++];
                } else {
                    if (end - pos < 2)
                        return past_end("back-reference", window_at_ + std::int64_t(pos), 2);
                    if (!append_reference(in, pos, out, n, m)) return before_start(in, pos, n);
                }
                if (n >= size) {
                    e.data.resize(n);
                    return {};
                }
            }
        }
    }

    [[gnu::noinline, gnu::cold]] error before_start(std::span<const std::uint8_t> in,
                                                    std::size_t pos, std::size_t n) const {
        const std::int64_t at = window_at_ + std::int64_t(pos);
        const std::size_t distance = (reference_word(in, pos) >> 4) + 1;
        return fail(errc::malformed, at,
                    "back-reference at offset " + std::to_string(at) + " reaches " +
                        std::to_string(distance - n) + " bytes before the start of the output");
    }

    const hqr_archive& a_;
    std::int32_t index_;
    const entry_limit* limit_;
    std::int64_t total_;
    std::span<const std::uint8_t> window_; // input bytes from archive offset window_at_ on
    std::int64_t window_at_ = 0;
    std::vector<std::uint8_t> buffer_; // holds the window of an archive read by entry
};

} // namespace

result<hqr_archive> hqr_archive::open(const std::filesystem::path& path, reading how) {
    const std::string shown = path.string();
    // A directory would report a length of 2^63 - 1, and opening a fifo would wait for a
    // writer for ever: only regular files (or links to them) are archives.
    auto not_regular = [&](const struct stat& st) -> std::optional<error> {
        if (S_ISREG(st.st_mode)) return std::nullopt;
        return make_error(
            errc::io, 0,
            shown + ": cannot open: " +
                (S_ISDIR(st.st_mode) ? "it is a directory" : "it is not a regular file"));
    };
    struct stat st {};
    if (::stat(shown.c_str(), &st) == 0)
        if (auto bad = not_regular(st)) return *bad;
    auto s = std::make_shared<source>();
    s->path = shown;
    s->name = path.filename().string();
    s->fd = ::open(shown.c_str(), O_RDONLY | O_CLOEXEC);
    if (s->fd < 0) return make_error(errc::io, 0, shown + ": cannot open: " + system_reason(errno));
    // The file opened may not be the one looked at a moment ago.
    if (::fstat(s->fd, &st) != 0)
        return make_error(errc::io, 0, shown + ": cannot read: " + system_reason(errno));
    if (auto bad = not_regular(st)) return *bad;
    if (st.st_size >= below_2_31)
        return make_error(errc::limit, 0,
                          shown + ": " + std::to_string(st.st_size) +
                              " bytes is larger than an archive can address (2^31)");
    s->size = st.st_size;

    hqr_archive a;
    a.source_ = s;
    const bool sparse = std::int64_t{st.st_blocks} * 512 < s->size;
    if (how == reading::automatic && s->size <= held_whole_bytes && !sparse) {
        s->memory.reserve(static_cast<std::size_t>(s->size));
        advise_huge_pages(s->memory.data(), static_cast<std::size_t>(s->size));
        s->memory.resize(static_cast<std::size_t>(s->size));
        if (auto r = a.read_at(0, s->memory); !r) return r.error();
        ::close(s->fd);
        s->fd = -1;
        return a;
    }
    // The offset table, for the slot lookups of every entry read: its first slot gives its
    // length. A table that first slot does not describe is read slot by slot.
    if (s->size >= 4) {
        std::array<std::uint8_t, 4> first_slot{};
        if (auto r = a.read_at(0, first_slot); !r) return r.error();
        const std::uint32_t first = load_u32(first_slot);
        const std::int64_t table = std::min<std::int64_t>({first, s->size, cached_table_bytes});
        if (first % 4 == 0 && table >= 4) {
            s->table.resize(static_cast<std::size_t>(table));
            if (auto r = a.read_at(0, s->table); !r) return r.error();
        }
    }
    return a;
}

hqr_archive hqr_archive::from_bytes(std::vector<std::uint8_t> bytes, std::string name) {
    auto s = std::make_shared<source>();
    s->size = static_cast<std::int64_t>(bytes.size());
    s->memory = std::move(bytes);
    s->path = name;
    s->name = std::move(name);
    hqr_archive a;
    a.source_ = std::move(s);
    return a;
}

const std::string& hqr_archive::name() const { return source_->name; }

std::int64_t hqr_archive::size() const { return source_->size; }

std::uint64_t hqr_archive::bytes_read() const { return source_->fetched.load(); }

result<void> hqr_archive::read_at(std::int64_t offset, std::span<std::uint8_t> out) const {
    const source& s = *source_;
    const auto n = static_cast<std::int64_t>(out.size());
    if (offset < 0 || offset > s.size || n > s.size - offset)
        return with_context(
            read_failure("read", static_cast<std::size_t>(std::max<std::int64_t>(offset, 0)),
                         out.size(), static_cast<std::size_t>(s.size), "file"),
            s.path);
    if (s.fd < 0) {
        const auto from = std::span(s.memory).subspan(std::size_t(offset), out.size());
        std::copy(from.begin(), from.end(), out.begin());
        return {};
    }
    s.fetched.fetch_add(out.size(), std::memory_order_relaxed);
    std::size_t done = 0;
    while (done < out.size()) {
        const ::ssize_t got = ::pread(s.fd, out.subspan(done).data(), out.size() - done,
                                      static_cast<::off_t>(offset) + static_cast<::off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        const auto at = std::to_string(offset + std::int64_t(done));
        if (got < 0)
            return make_error(errc::io, std::size_t(offset) + done,
                              s.path + ": cannot read at offset " + at + ": " +
                                  system_reason(errno));
        if (got == 0)
            return make_error(errc::io, std::size_t(offset) + done,
                              s.path + ": cannot read at offset " + at +
                                  ": the file is shorter than the " + std::to_string(s.size) +
                                  " bytes it held when it was opened");
        done += static_cast<std::size_t>(got);
    }
    return {};
}

result<std::span<const std::uint8_t>> hqr_archive::view(std::int64_t offset, std::size_t n,
                                                        std::vector<std::uint8_t>& buffer) const {
    const source& s = *source_;
    if (offset < 0 || offset > s.size)
        return make_error(
            errc::truncated, static_cast<std::size_t>(std::max<std::int64_t>(offset, 0)),
            s.path + ": offset " + std::to_string(offset) + " lies past the end of the file (" +
                std::to_string(s.size) + " bytes)");
    const auto left = static_cast<std::size_t>(s.size - offset);
    if (s.fd < 0) return std::span<const std::uint8_t>(s.memory).subspan(std::size_t(offset), left);
    buffer.resize(std::min(n, left));
    if (auto r = read_at(offset, buffer); !r) return r.error();
    return std::span<const std::uint8_t>(buffer);
}

result<std::uint32_t> hqr_archive::read_slot(std::int64_t slot) const {
    const std::int64_t at = 4 * slot;
    std::array<std::uint8_t, 4> bytes{};
    std::span<const std::uint8_t> from = source_->table;
    if (at < 0 || at + 4 > std::int64_t(from.size())) {
        if (auto r = read_at(at, bytes); !r) return r.error();
        from = bytes;
    } else {
        from = from.subspan(std::size_t(at), 4);
    }
    return load_u32(from.first<4>());
}

result<hqr_entry> hqr_entry::read(const hqr_archive& archive, std::int32_t index) {
    return entry_reader(archive, index, nullptr).run();
}

result<hqr_entry> hqr_entry::read(const hqr_archive& archive, std::int32_t index,
                                  const entry_limit& limit) {
    return entry_reader(archive, index, &limit).run();
}

} // namespace bv
