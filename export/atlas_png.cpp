#include "export/atlas_png.hpp"

#include "export/parallel_parts.hpp"
#include "export/png_stream.hpp"

#include "core/hash.hpp"
#include "scene/atlas_layout.hpp"

#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

namespace bv {
namespace {

constexpr int width = atlas_size;
constexpr std::size_t row_bytes = std::size_t{width} * 4;

// The image data is deflated in stripes, each stripe on its own and ended with a full flush,
// so the stripes can be compressed at the same time and still form one zlib stream (a
// decoder sees nothing but a few empty stored blocks).
constexpr int stripe_rows = png_stripe_rows;

std::uint32_t load_rgba(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// The numbers of up to 256 distinct 32-bit values, by open addressing. Each slot holds a
// value and its number in one word, and an empty slot a value that does not belong there, so
// a value found in its own slot costs one load and one comparison.
class colour_numbers {
public:
    colour_numbers() { slots_ = empty_slots(); }

    // The value's number, adding it when new; -1 when 256 values are already there.
    int number_of(std::uint32_t c) {
        const std::uint64_t e = slots_[home(c)];
        if (static_cast<std::uint32_t>(e) == c) return static_cast<int>((e >> 32) & 0xFF);
        return find_or_add(c);
    }

    std::vector<std::uint32_t> colours; // in order of first appearance

private:
    static constexpr unsigned slot_bits = 12;
    static constexpr unsigned slot_count = 1u << slot_bits;
    static constexpr std::uint64_t used = std::uint64_t{1} << 63;

    static std::size_t home(std::uint32_t c) { return hash_slot(hash_step(c, 0u), slot_bits); }

    // Slot s empty: a value whose home is not s, with the used bit clear.
    static const std::array<std::uint64_t, slot_count>& empty_slots() {
        static const auto slots = [] {
            std::array<std::uint64_t, slot_count> a{};
            for (unsigned s = 0; s < slot_count; ++s) {
                std::uint32_t v = 0;
                while (home(v) == s) ++v;
                a[s] = v;
            }
            return a;
        }();
        return slots;
    }

    int find_or_add(std::uint32_t c) {
        std::size_t s = home(c);
        while ((slots_[s] & used) && static_cast<std::uint32_t>(slots_[s]) != c)
            s = (s + 1) & (slot_count - 1);
        if (slots_[s] & used) return static_cast<int>((slots_[s] >> 32) & 0xFF);
        if (colours.size() == 256) return -1;
        slots_[s] = used | std::uint64_t(colours.size()) << 32 | c;
        colours.push_back(c);
        return static_cast<int>(colours.size() - 1);
    }

    std::array<std::uint64_t, slot_count> slots_;
};

// Numbers the pixels of [begin, end) into `out` (when not null); false beyond 256 values.
bool number_pixels(const std::uint8_t* begin, const std::uint8_t* end, colour_numbers& numbers,
                   std::uint8_t* out) {
    for (const std::uint8_t* p = begin; p < end; p += 4) {
        const int n = numbers.number_of(load_rgba(p));
        if (n < 0) return false;
        if (out) *out++ = static_cast<std::uint8_t>(n);
    }
    return true;
}

// One stripe of the atlas: its rows led by filter type 0, numbered or copied, then deflated.
struct stripe : deflated_stripe {
    std::vector<std::uint8_t> raw; // the rows as the PNG filters them: filter byte, then data
    colour_numbers seen;           // the stripe's own palette, while numbering it
    bool fits = true;              // at most 256 values in the stripe
};

// ISA-L's level 2: about as fast as its level 1 and a little smaller; both beat zlib's
// level 1 in size, at a third of its time or less on these images.
constexpr std::uint32_t deflate_level = 2;

// What ISA-L works in for one stripe: the stream's state, the work area of its level, and
// room for the output (incompressible data goes out in stored blocks: 5 bytes for every
// 64 KiB, then the flush). Kept by a thread for its next stripe.
struct deflate_work {
    isal_zstream stream;
    std::vector<std::uint8_t> level_buf = std::vector<std::uint8_t>(ISAL_DEF_LVL2_DEFAULT);
    std::vector<std::uint8_t> room;

    // The raw deflate data of `raw` in `room`, or nothing when ISA-L fails.
    std::optional<std::span<const std::uint8_t>> deflate(const std::vector<std::uint8_t>& raw,
                                                         bool last) {
        room.resize(std::max(room.size(), raw.size() + raw.size() / 4096 + 64));
        isal_zstream& z = stream;
        isal_deflate_init(&z);
        z.level = deflate_level;
        z.level_buf = level_buf.data();
        z.level_buf_size = static_cast<std::uint32_t>(level_buf.size());
        z.end_of_stream = last ? 1 : 0;
        z.flush = last ? NO_FLUSH : FULL_FLUSH;
        z.next_in = const_cast<std::uint8_t*>(raw.data());
        z.avail_in = static_cast<std::uint32_t>(raw.size());
        z.next_out = room.data();
        z.avail_out = static_cast<std::uint32_t>(room.size());
        const int r = isal_deflate(&z);
        if (r != COMP_OK || z.avail_in != 0 || z.avail_out == 0 ||
            (last && z.internal_state.state != ZSTATE_END))
            return std::nullopt;
        return std::span<const std::uint8_t>(room.data(), z.total_out);
    }
};

} // namespace

bool deflate_stripe(const std::vector<std::uint8_t>& raw, bool last, deflated_stripe& out) {
    out.adler = isal_adler32(1, raw.data(), raw.size());
    out.raw_size = raw.size();
    // The two attempts that should agree work in memory of their own: a slip that stays
    // with one work area (two attempts in the same one gave the same other stream) then
    // shows. An attempt after a disagreement works in memory newly allocated.
    thread_local std::array<std::unique_ptr<deflate_work>, 2> kept;
    std::unique_ptr<deflate_work> fresh;
    int attempts = 0;
    return agreed_bytes(out.deflated, [&] {
        const int n = attempts++;
        if (n < 2) {
            auto& work = kept[std::size_t(n)];
            if (!work) work = std::make_unique<deflate_work>();
            return work->deflate(raw, last);
        }
        fresh = std::make_unique<deflate_work>();
        return fresh->deflate(raw, last);
    });
}

libdeflate_compressor* thread_compressor(int level) {
    struct release {
        void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
    };
    thread_local std::array<std::unique_ptr<libdeflate_compressor, release>, 13> made;
    auto& compressor = made.at(std::size_t(level));
    if (!compressor) compressor.reset(libdeflate_alloc_compressor(level));
    if (!compressor) throw std::bad_alloc();
    return compressor.get();
}

std::vector<std::uint8_t> zlib_stream(std::span<const deflated_stripe* const> stripes) {
    std::size_t size = 2 + 4;
    for (const deflated_stripe* p : stripes) size += p->deflated.size();
    std::vector<std::uint8_t> z;
    z.reserve(size);
    z.push_back(0x78); // deflate, 32 KiB window
    z.push_back(0x01); // fast compression; check bits make 0x7801 a multiple of 31
    uLong adler = 1;
    for (const deflated_stripe* p : stripes) {
        z.insert(z.end(), p->deflated.begin(), p->deflated.end());
        adler = adler32_combine(adler, p->adler, static_cast<z_off_t>(p->raw_size));
    }
    for (int shift = 24; shift >= 0; shift -= 8)
        z.push_back(static_cast<std::uint8_t>(adler >> shift));
    return z;
}

namespace {

// libdeflate's level 6: on these atlases a seventh smaller than ISA-L's level 2 at about
// five times its time; its higher levels take twice as long again for another hundredth.
constexpr int thorough_level = 6;

// Makes the complete raw deflate stream in `z` (what libdeflate writes: it has no flush) a
// part that more deflate data may follow: the final-block bit of its last block is cleared
// and an empty stored block, as a full flush ends with, brings it to a byte boundary. zlib
// finds the last block's header by inflating the stream block by block, which also checks
// that it gives back `raw`.
bool continue_after(std::vector<std::uint8_t>& z, const std::vector<std::uint8_t>& raw) {
    z_stream s{};
    if (inflateInit2(&s, -15) != Z_OK) throw std::bad_alloc();
    thread_local std::vector<std::uint8_t> back;
    back.resize(raw.size() + 1);
    s.next_in = z.data();
    s.avail_in = static_cast<uInt>(z.size());
    s.next_out = back.data();
    s.avail_out = static_cast<uInt>(back.size());
    // Bit positions from the stream's start: where the block being decoded began (the stream
    // starts with one), and where the last block ended. inflate() stops after each block;
    // the bits it holds then are the unused high bits of the last byte it took.
    std::size_t header_bit = 0, end_bit = 0;
    int r = Z_OK;
    while (r == Z_OK) {
        r = inflate(&s, Z_BLOCK);
        if (r != Z_OK || !(s.data_type & 128)) continue;
        const std::size_t at = std::size_t(s.total_in) * 8 - std::size_t(s.data_type & 7);
        if (s.data_type & 64)
            end_bit = at;
        else
            header_bit = at;
    }
    const bool whole = r == Z_STREAM_END && s.total_out == raw.size() && s.avail_in == 0 &&
                       std::equal(raw.begin(), raw.end(), back.begin()) && end_bit > header_bit &&
                       end_bit + 8 > z.size() * 8;
    inflateEnd(&s);
    if (!whole) return false;
    const int unused = static_cast<int>(z.size() * 8 - end_bit);
    z[header_bit / 8] = static_cast<std::uint8_t>(z[header_bit / 8] & ~(1u << (header_bit % 8)));
    // The stored block's 3 header bits are zero, as the padding after them is: they go in the
    // last byte's unused bits when 3 are left, else in one more byte.
    z.back() = static_cast<std::uint8_t>(z.back() & (0xFFu >> unused));
    if (unused < 3) z.push_back(0);
    z.insert(z.end(), {0x00, 0x00, 0xFF, 0xFF});
    return true;
}

// One stripe deflated by libdeflate, to be joined with the others as deflate_stripe's are.
bool thorough_stripe(const std::vector<std::uint8_t>& raw, bool last, deflated_stripe& out) {
    libdeflate_compressor* const compressor = thread_compressor(thorough_level);
    out.adler = isal_adler32(1, raw.data(), raw.size());
    out.raw_size = raw.size();
    out.deflated.resize(libdeflate_deflate_compress_bound(compressor, raw.size()));
    const std::size_t size = libdeflate_deflate_compress(compressor, raw.data(), raw.size(),
                                                         out.deflated.data(), out.deflated.size());
    if (size == 0) return false;
    out.deflated.resize(size);
    return last || continue_after(out.deflated, raw);
}

// The image data, stripe by stripe: each stripe numbered against its own palette (or copied
// as RGBA), the palettes merged in stripe order into the image's palette of first
// appearance, each stripe's numbers renamed to it, and every stripe deflated. `palette`
// receives the image's palette, or stays empty when the image has more than 256 values.
std::vector<std::uint8_t> image_stream(std::span<const std::uint8_t> pixels, int rows,
                                       colour_numbers& palette, png_effort effort) {
    const std::size_t stripes = (std::size_t(rows) + stripe_rows - 1) / stripe_rows;
    std::vector<stripe> parts(stripes);
    const auto rows_of = [&](std::size_t i) {
        return std::min(stripe_rows, rows - int(i) * stripe_rows);
    };
    // On one thread the stripes, taken in order, are numbered against the image's palette
    // straight away: the same numbers, without the renaming pass.
    const bool one_palette = export_threads() <= 1;
    const auto number_stripe = [&](std::size_t i) {
        stripe& part = parts[i];
        const int count = rows_of(i);
        part.raw.resize(std::size_t(count) * (width + 1));
        colour_numbers& numbers = one_palette ? palette : part.seen;
        for (int r = 0; r < count && part.fits; ++r) {
            std::uint8_t* line = part.raw.data() + std::size_t(r) * (width + 1);
            line[0] = 0; // filter type None
            const std::uint8_t* src =
                pixels.data() + (i * stripe_rows + std::size_t(r)) * row_bytes;
            part.fits = number_pixels(src, src + row_bytes, numbers, line + 1);
        }
    };
    if (one_palette) {
        for (std::size_t i = 0; i < stripes; ++i) number_stripe(i);
    } else {
        run_parts(stripes, number_stripe);
    }
    bool paletted = std::all_of(parts.begin(), parts.end(), [](const stripe& p) { return p.fits; });
    std::vector<std::array<std::uint8_t, 256>> renames(one_palette ? 0 : stripes);
    for (std::size_t i = 0; paletted && !one_palette && i < stripes; ++i)
        for (std::size_t k = 0; k < parts[i].seen.colours.size(); ++k) {
            const int n = palette.number_of(parts[i].seen.colours[k]);
            if (n < 0) {
                paletted = false;
                break;
            }
            renames[i][k] = static_cast<std::uint8_t>(n);
        }
    if (!paletted) palette = colour_numbers{};
    run_parts(stripes, [&](std::size_t i) {
        stripe& part = parts[i];
        const int count = rows_of(i);
        if (paletted && !one_palette) {
            const auto& rename = renames[i];
            for (int r = 0; r < count; ++r) {
                std::uint8_t* line = part.raw.data() + std::size_t(r) * (width + 1) + 1;
                for (int x = 0; x < width; ++x) line[x] = rename[line[x]];
            }
        } else if (!paletted) {
            part.raw.resize(std::size_t(count) * (row_bytes + 1));
            for (int r = 0; r < count; ++r) {
                std::uint8_t* line = part.raw.data() + std::size_t(r) * (row_bytes + 1);
                line[0] = 0;
                std::memcpy(line + 1,
                            pixels.data() + (i * stripe_rows + std::size_t(r)) * row_bytes,
                            row_bytes);
            }
        }
        const bool last = i + 1 == stripes;
        if (!(effort == png_effort::small ? thorough_stripe(part.raw, last, part)
                                          : deflate_stripe(part.raw, last, part)))
            throw std::runtime_error("the image data did not compress");
        std::vector<std::uint8_t>().swap(part.raw);
    });
    std::vector<const deflated_stripe*> deflated;
    for (const auto& p : parts) deflated.push_back(&p);
    return zlib_stream(deflated);
}

// libpng reports errors by a long jump back into encode(); nothing may unwind through its
// C frames, so the output callback turns an allocation failure into such an error too.
void append_bytes(png_structp png, png_bytep data, png_size_t size) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    try {
        out->insert(out->end(), data, data + size);
    } catch (...) {
        png_error(png, "out of memory");
    }
}

void flush_nothing(png_structp) {}

void on_warning(png_structp, png_const_charp) {}

// libpng's state, released however the encoding ends.
struct png_writer {
    png_structp png = nullptr;
    png_infop info = nullptr;
    png_writer() {
        png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, on_warning);
        if (png) info = png_create_info_struct(png);
    }
    ~png_writer() {
        if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
    }
    png_writer(const png_writer&) = delete;
    png_writer& operator=(const png_writer&) = delete;
};

// The file: libpng writes the signature, the header, palette and transparency chunks and
// frames the image data, which it is handed already compressed.
result<std::vector<std::uint8_t>> encode(int image_width, int rows,
                                         const std::vector<std::uint32_t>* palette,
                                         const std::vector<std::uint8_t>& stream) {
    std::vector<std::uint8_t> file;
    file.reserve(stream.size() + 2048);
    png_writer w;
    if (!w.png || !w.info) return make_error(errc::limit, 0, "PNG encoder: out of memory");
    if (setjmp(png_jmpbuf(w.png))) return make_error(errc::limit, 0, "PNG encoder: out of memory");
    png_set_write_fn(w.png, &file, append_bytes, flush_nothing);
    const int colour_type = palette ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGBA;
    png_set_IHDR(w.png, w.info, static_cast<png_uint_32>(image_width),
                 static_cast<png_uint_32>(rows), 8, colour_type, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::array<png_color, 256> plte{};
    std::array<png_byte, 256> alpha{};
    if (palette) {
        int translucent = 0; // entries up to the last one that is not opaque
        for (std::size_t i = 0; i < palette->size(); ++i) {
            std::uint8_t b[4];
            std::memcpy(b, &(*palette)[i], 4);
            plte[i] = {b[0], b[1], b[2]};
            alpha[i] = b[3];
            if (b[3] != 255) translucent = static_cast<int>(i) + 1;
        }
        png_set_PLTE(w.png, w.info, plte.data(), static_cast<int>(palette->size()));
        if (translucent > 0) png_set_tRNS(w.png, w.info, alpha.data(), translucent, nullptr);
    }
    png_write_info(w.png, w.info);
    // IDAT chunks of at most 1 MiB each.
    constexpr std::size_t idat_max = std::size_t{1} << 20;
    static constexpr png_byte idat[5] = {'I', 'D', 'A', 'T', 0};
    static constexpr png_byte iend[5] = {'I', 'E', 'N', 'D', 0};
    for (std::size_t at = 0; at < stream.size(); at += idat_max)
        png_write_chunk(w.png, idat, stream.data() + at, std::min(idat_max, stream.size() - at));
    png_write_chunk(w.png, iend, nullptr, 0);
    return file;
}

} // namespace

result<std::vector<std::uint8_t>> rgba_png_file(int image_width, int rows,
                                                const std::vector<std::uint8_t>& stream) {
    return encode(image_width, rows, nullptr, stream);
}

result<std::vector<std::uint8_t>> palette_png_file(int width, int rows,
                                                   const std::vector<std::uint32_t>& colours,
                                                   const std::vector<std::uint8_t>& stream) {
    return encode(width, rows, &colours, stream);
}

bool to_palette(std::span<const std::uint8_t> pixels, palette_image& out) {
    colour_numbers numbers;
    out.indices.resize(pixels.size() / 4);
    if (!number_pixels(pixels.data(), pixels.data() + pixels.size() / 4 * 4, numbers,
                       out.indices.data()))
        return false;
    out.colours = std::move(numbers.colours);
    return true;
}

int atlas_rows_in_use(std::span<const std::uint8_t> atlas,
                      std::span<const mesh_triangle> triangles) {
    double t_max = 0;
    for (const auto& t : triangles)
        for (const auto& st : t.tex_coords) t_max = std::max(t_max, st[1]);
    return atlas_rows_in_use(atlas, t_max);
}

int atlas_rows_in_use(std::span<const std::uint8_t> atlas, double t_max) {
    int used = 1;
    const std::size_t rows = std::min<std::size_t>(atlas.size() / row_bytes, width);
    for (std::size_t r = rows; r-- > 0;) {
        const std::uint8_t* row = atlas.data() + r * row_bytes;
        std::uint64_t any = 0;
        for (std::size_t i = 0; i < row_bytes; i += 8) {
            std::uint64_t v;
            std::memcpy(&v, row + i, 8);
            any |= v;
        }
        if (any != 0) {
            used = static_cast<int>(r) + 1;
            break;
        }
    }
    // A coordinate on a row's lower edge reaches no pixel of the next row.
    if (t_max > 0)
        used = std::max(used, static_cast<int>(std::min(std::ceil(t_max * width), double(width))));
    int kept = 1;
    while (kept < used) kept *= 2;
    return kept;
}

result<std::vector<std::uint8_t>> atlas_png(std::span<const std::uint8_t> atlas, int rows,
                                            png_effort effort) {
    rows = std::clamp(rows, 1, width);
    if (atlas.size() < std::size_t(rows) * row_bytes)
        return make_error(errc::limit, atlas.size(),
                          "the atlas holds " + std::to_string(atlas.size()) +
                              " bytes, fewer than " + std::to_string(rows) + " rows");
    const auto pixels = atlas.first(std::size_t(rows) * row_bytes);
    try {
        colour_numbers palette;
        const auto stream = image_stream(pixels, rows, palette, effort);
        const bool paletted = !palette.colours.empty();
        return encode(width, rows, paletted ? &palette.colours : nullptr, stream);
    } catch (const std::bad_alloc&) {
        return make_error(errc::limit, 0, "PNG encoder: out of memory");
    } catch (const std::runtime_error& e) {
        return make_error(errc::limit, 0, std::string("PNG encoder: ") + e.what());
    }
}

} // namespace bv
