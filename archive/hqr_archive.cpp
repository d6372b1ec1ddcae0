#include "archive/hqr_archive.hpp"

#include "archive/huge_pages.hpp"
#include "core/unique_file.hpp"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace bv {
namespace {

std::string system_reason() { return std::strerror(errno); }

constexpr std::int64_t header_size = 10;
constexpr std::int64_t below_2_31 = std::int64_t{1} << 31;

// Reads a little-endian value of `width` bytes through the cursor.
bool read_le(hqr_archive& a, int width, std::uint32_t& out) {
    out = 0;
    for (int i = 0; i < width; ++i) {
        std::uint8_t b = 0;
        if (!a.read_byte(b)) return false;
        out |= std::uint32_t(b) << (8 * i);
    }
    return true;
}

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

// Appends `length` bytes copied from `distance` bytes back, with the meaning of a byte-by-byte
// copy: a distance shorter than the length repeats the bytes this very reference writes.
// From a distance of 8 on, each 8-byte step reads only bytes written before it, so the copy
// goes 8 bytes at a time; it may write up to 7 bytes past `length`, which the caller's
// buffer has room for and which later tokens overwrite or the final size cuts off.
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

unsigned reference_word(const std::uint8_t* token) { return token[0] | unsigned(token[1]) << 8; }

// Appends the back-reference whose two bytes start at in + pos to the n bytes of output and
// moves past it: length (w & 15) + m + 1 in 8 bits, distance (w >> 4) + 1. Returns false,
// writing nothing, when it names bytes before the start of the output.
inline bool append_reference(const std::uint8_t* in, std::int64_t& pos, std::uint8_t* out,
                             std::size_t& n, std::uint16_t m) {
    const unsigned w = reference_word(in + pos);
    const std::size_t length = ((w & 0x0F) + m + 1) & 0xFF;
    const std::size_t distance = (w >> 4) + 1;
    if (length != 0 && distance > n) return false;
    pos += 2;
    copy_reference(out + n, distance, length);
    n += length;
    return true;
}

class entry_reader {
  public:
    entry_reader(hqr_archive& a, std::int32_t index) : a_(a), index_(index) {}

    error fail(errc code, std::int64_t offset, const std::string& what) const {
        return make_error(code, static_cast<std::size_t>(offset < 0 ? 0 : offset),
                          a_.name + " entry " + std::to_string(index_) + ": " + what);
    }
    error past_end(const char* what, std::int64_t offset) const {
        return fail(errc::truncated, offset,
                    std::string(what) + " at offset " + std::to_string(offset) +
                        " lies past the end of the archive (" + std::to_string(a_.bytes.size()) +
                        " bytes)");
    }

    error reaches_before_start(std::int64_t pos, std::size_t n) const {
        const std::size_t distance = (reference_word(a_.bytes.data() + pos) >> 4) + 1;
        return fail(errc::malformed, pos,
                    "back-reference at offset " + std::to_string(pos) + " reaches " +
                        std::to_string(distance - n) + " bytes before the start of the output");
    }

    result<hqr_entry> run() {
        if (index_ < 0) return fail(errc::malformed, 0, "entry index is negative");
        const std::int64_t slot = 4 * std::int64_t{index_};
        if (slot > below_2_31 - 4 || slot + 4 > static_cast<std::int64_t>(a_.bytes.size()))
            return fail(errc::truncated, slot,
                        "offset table slot at offset " + std::to_string(slot) +
                            " lies past the end of the archive (" +
                            std::to_string(a_.bytes.size()) + " bytes)");
        // The table starts the file and its first slot points just past it, so an index
        // at or beyond first / 4 names a slot inside entry data: that entry does not exist.
        std::uint32_t first = 0;
        a_.seek(0);
        (void)read_le(a_, 4, first);
        if (first >= 4 && first % 4 == 0 && slot >= std::int64_t{first})
            return fail(errc::malformed, slot,
                        "no such entry: the offset table holds " + std::to_string(first / 4) +
                            " slots");
        a_.seek(static_cast<std::int32_t>(slot));
        std::uint32_t header = 0;
        (void)read_le(a_, 4, header);
        const std::int64_t total = static_cast<std::int64_t>(a_.bytes.size());
        if (header >= below_2_31)
            return fail(errc::malformed, slot,
                        "header position " + std::to_string(header) + " is not below 2^31");
        if (std::int64_t{header} + header_size > total)
            return fail(errc::truncated, header,
                        "header at offset " + std::to_string(header) +
                            " needs 10 bytes but the archive has " + std::to_string(total));
        a_.seek(static_cast<std::int32_t>(header));
        std::uint32_t size = 0, packed = 0, method = 0;
        (void)read_le(a_, 4, size);
        (void)read_le(a_, 4, packed);
        (void)read_le(a_, 2, method);
        if (size >= below_2_31)
            return fail(errc::malformed, header,
                        "declared size " + std::to_string(size) + " is not below 2^31");

        hqr_entry e;
        e.size = static_cast<std::int32_t>(size);
        const std::int64_t payload = header + header_size;
        const std::int64_t left = total - payload;
        const auto m = static_cast<std::uint16_t>(method);
        const std::int64_t possible = m == 0 ? left : most_output(left, m);
        if (std::int64_t{size} > possible)
            return fail(errc::truncated, payload,
                        "declared size " + std::to_string(size) + " cannot be produced from the " +
                            std::to_string(left) + " bytes after the header");
        if (m == 0) {
            e.data.assign(a_.bytes.begin() + payload, a_.bytes.begin() + payload + size);
            return e;
        }
        if (auto decoded = inflate(e, m, payload); !decoded) return decoded.error();
        return e;
    }

  private:
    // Decompresses from `start`. Each group is a flag byte, least significant bit first:
    // 1 = literal byte, 0 = two-byte back-reference w with length (w & 15) + m + 1 (8 bits)
    // and distance (w >> 4) + 1. The size test follows each whole token, so the last
    // reference is copied in full and may run past the declared size.
    result<void> inflate(hqr_entry& e, std::uint16_t m, std::int64_t start) {
        const std::uint8_t* in = a_.bytes.data();
        const std::int64_t end = static_cast<std::int64_t>(a_.bytes.size());
        const std::size_t size = static_cast<std::size_t>(e.size);
        // Room for the longest overrun, so the buffer never regrows while decoding: a token
        // starts below `size` and writes at most 255 bytes, rounded up to 256 by
        // copy_reference.
        e.data.resize(size + 256);
        std::uint8_t* out = e.data.data();
        std::size_t n = 0;
        std::int64_t pos = start;
        for (;;) {
            if (pos >= end) return past_end("flag byte", pos);
            const unsigned flags = in[pos++];
            // A group takes at most 16 bytes after its flag byte, and the literals are copied
            // 8 at a time: with 24 bytes left, no token of the group needs its own check.
            if (end - pos >= 24) {
                unsigned f = flags | 0x100u; // a marker bit after the group's eighth token
                while (f != 1) {
                    // Consecutive literals go together, up to the end of the group.
                    const auto ones = static_cast<std::size_t>(
                        std::min<unsigned>(std::countr_one(f), std::bit_width(f) - 1));
                    if (ones != 0) {
                        std::memcpy(out + n, in + pos, 8);
                        if (n + ones >= size) {
                            // The size test follows each literal; the first one always counts.
                            e.data.resize(n + std::max<std::size_t>(size > n ? size - n : 0, 1));
                            return {};
                        }
                        n += ones;
                        pos += static_cast<std::int64_t>(ones);
                        f >>= ones;
                        continue;
                    }
                    if (!append_reference(in, pos, out, n, m)) return reaches_before_start(pos, n);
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
                    if (pos >= end) return past_end("literal byte", pos);
                    out[n++] = in[pos++];
                } else {
                    if (pos + 2 > end) return past_end("back-reference", pos);
                    if (!append_reference(in, pos, out, n, m)) return reaches_before_start(pos, n);
                }
                if (n >= size) {
                    e.data.resize(n);
                    return {};
                }
            }
        }
    }

    hqr_archive& a_;
    std::int32_t index_;
};

} // namespace

result<hqr_archive> hqr_archive::open(const std::filesystem::path& path) {
    const std::string shown = path.string();
    // A directory would report a length of 2^63 - 1, and opening a fifo would wait for a
    // writer for ever: only regular files (or links to them) are archives.
    std::error_code kind_error;
    const auto kind = std::filesystem::status(path, kind_error).type();
    if (!kind_error && kind != std::filesystem::file_type::regular)
        return make_error(errc::io, 0,
                          shown + ": cannot open: " +
                              (kind == std::filesystem::file_type::directory
                                   ? "it is a directory"
                                   : "it is not a regular file"));
    unique_file f(std::fopen(shown.c_str(), "rb"));
    if (!f) return make_error(errc::io, 0, shown + ": cannot open: " + system_reason());
    std::vector<std::uint8_t> bytes;
    if (std::fseek(f.get(), 0, SEEK_END) != 0)
        return make_error(errc::io, 0, shown + ": cannot seek: " + system_reason());
    const long length = std::ftell(f.get());
    if (length < 0) return make_error(errc::io, 0, shown + ": cannot read: " + system_reason());
    if (length >= (1L << 31))
        return make_error(errc::limit, 0,
                          shown + ": " + std::to_string(length) +
                              " bytes is larger than an archive can address (2^31)");
    std::rewind(f.get());
    bytes.reserve(static_cast<std::size_t>(length));
    advise_huge_pages(bytes.data(), static_cast<std::size_t>(length));
    bytes.resize(static_cast<std::size_t>(length));
    if (!bytes.empty() && std::fread(bytes.data(), 1, bytes.size(), f.get()) != bytes.size())
        return make_error(errc::io, 0,
                          shown + ": cannot read: " +
                              (std::ferror(f.get()) ? system_reason() : "file shrank while read"));
    return from_bytes(std::move(bytes), path.filename().string());
}

hqr_archive hqr_archive::from_bytes(std::vector<std::uint8_t> bytes, std::string name) {
    hqr_archive a;
    a.bytes = std::move(bytes);
    a.name = std::move(name);
    return a;
}

result<hqr_entry> hqr_entry::read(hqr_archive& archive, std::int32_t index) {
    auto entry = entry_reader(archive, index).run();
    archive.seek(0);
    return entry;
}

} // namespace bv
