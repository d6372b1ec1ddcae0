// Entries that declare any size, over payloads of any length: a small input describes a
// payload pattern and how often it repeats, so the fuzzer reaches archives of megabytes
// whose streams expand by up to 120 times. Each kind's reader must refuse a size its format
// cannot need before allocating for it, so under -malloc_limit_mb and -rss_limit_mb no input
// makes a reader take more than a small multiple of that kind's limit.
//
// Input: byte 0 picks the kind (palette, grid, layout library, brick); bytes 1..4 the
// declared size (u32), 5..6 the method (u16), 7..9 the repeat count (u24); the rest is the
// pattern (no pattern: zero bytes, as in a sparse file).
#include "archive/brick_image.hpp"
#include "map/game_data.hpp"
#include "map/map_data.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

constexpr std::size_t most_archive_bytes = std::size_t{24} << 20;

std::uint32_t le(const std::uint8_t* p, int n) {
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i) v |= std::uint32_t(p[i]) << (8 * i);
    return v;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 10) return 0;
    const unsigned kind = data[0] % 4;
    const std::uint32_t declared = le(data + 1, 4);
    const std::uint32_t method = le(data + 5, 2);
    const std::size_t repeats = le(data + 7, 3);
    const std::uint8_t* pattern = data + 10;
    const std::size_t pattern_size = size - 10;

    // A two-slot table (entry 0's header at 8, then the file size), the header, the payload.
    std::vector<std::uint8_t> file{8, 0, 0, 0, 0, 0, 0, 0};
    auto put = [&](std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i) file.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    put(declared, 4);
    put(0, 4);
    put(method, 2);
    const std::size_t unit = std::max<std::size_t>(pattern_size, 1);
    const std::size_t copies = std::min(repeats, (most_archive_bytes - file.size()) / unit);
    // The pattern once, then the filled part copied onto itself until it is long enough: a
    // few large copies instead of one per repeat.
    const std::size_t start = file.size();
    const std::size_t payload = copies * unit;
    file.resize(start + payload);
    if (payload > 0) {
        if (pattern_size == 0)
            std::fill(file.begin() + long(start), file.end(), 0);
        else
            std::copy(pattern, pattern + pattern_size, file.begin() + long(start));
        for (std::size_t done = unit; done < payload; done *= 2) {
            const std::size_t n = std::min(done, payload - done);
            std::copy_n(file.begin() + long(start), n, file.begin() + long(start + done));
        }
    }
    const auto total = static_cast<std::uint32_t>(file.size());
    for (int i = 0; i < 4; ++i)
        file[4 + std::size_t(i)] = static_cast<std::uint8_t>(total >> (8 * i));
    const auto archive = bv::hqr_archive::from_bytes(std::move(file), "F.HQR");

    switch (kind) {
    case 0: {
        auto palette = bv::read_palette(archive);
        if (!palette && palette.error().message.empty()) std::abort();
        break;
    }
    case 1:
    case 2: {
        // The grid and its library are the one entry: both readers meet every size.
        static auto grid = std::make_unique<bv::map_grid>();
        const auto game = kind == 1 ? bv::game_id::lba1 : bv::game_id::lba2;
        auto decoded = bv::decode_grid(*grid, archive, archive, 0, game);
        if (!decoded && decoded.error().message.empty()) std::abort();
        break;
    }
    default: {
        auto entry = bv::hqr_entry::read(archive, 0, bv::brick_entry_limit);
        if (entry && entry->data.size() > bv::brick_entry_limit.max_size + 255) std::abort();
        auto brick = bv::decode_brick(archive, 0);
        if (!brick && brick.error().message.empty()) std::abort();
        break;
    }
    }
    return 0;
}
