#include "tools/demo/grid_writer.hpp"

#include "archive/entry_limits.hpp"
#include "core/little_endian.hpp"
#include "tools/demo/demo_random.hpp"

#include <map>
#include <string>

namespace bv::demo {
namespace {

constexpr std::size_t table_bytes = 2 * 4096;
constexpr std::size_t lba2_header = lba2_grid_header_bytes;
// The highest start a 16-bit table entry can hold. It limits where a column begins, not where it
// ends.
constexpr std::size_t max_position = 65535;
// A header keeps count - 1 in five bits, so a run covers 1 to 32 levels.
constexpr int max_count = 32;

class column_encoder {
public:
    column_encoder(std::span<const grid_pair> column, grid_entry_stats* stats)
        : c_(column), stats_(stats) {
        std::uint64_t h = 0xC01;
        // Both bytes of every pair enter the seed, from the bottom level up. Equal columns
        // therefore make the same choices and give equal bytes, which encode_grid relies on to
        // share them.
        for (const grid_pair& p : c_) h = mix64(h ^ (std::uint64_t{p.layout} << 8 | p.cell));
        r_ = rng(h);
    }

    std::vector<std::uint8_t> encode() {
        int top = -1;
        for (int y = 0; y < grid_levels; ++y)
            if (!empty(y)) top = y;
        std::vector<std::vector<std::uint8_t>> runs;
        for (int y = 0; y <= top;) {
            if (empty(y)) {
                int e = 1;
                while (empty(y + e)) ++e; // stops at the top cell, which is not empty
                if (e <= max_count && r_.chance(1, 8)) {
                    runs.push_back({header(2, e), 0, static_cast<std::uint8_t>(r_.below(256))});
                    count(2, 1);
                } else if (e == 1 && r_.chance(1, 3)) {
                    y = type1(y, runs, true);
                    continue;
                } else {
                    for (int left = e; left > 0; left -= max_count) {
                        runs.push_back({header(0, std::min(left, max_count))});
                        count(0, 0);
                    }
                }
                y += e;
                continue;
            }
            const int same = identical(y);
            if (same >= 2) {
                runs.push_back({header(2, same), c_[static_cast<std::size_t>(y)].layout,
                                c_[static_cast<std::size_t>(y)].cell});
                count(2, 0);
                y += same;
                continue;
            }
            y = type1(y, runs, false);
        }
        if (top >= 0 && r_.chance(1, 40)) {
            // A type-3 run fills nothing but is one of the column's runs.
            const std::size_t at =
                static_cast<std::size_t>(r_.below(static_cast<int>(runs.size()) + 1));
            runs.insert(runs.begin() + static_cast<std::ptrdiff_t>(at),
                        {static_cast<std::uint8_t>(0xC0 | r_.below(64))});
            if (stats_) ++stats_->runs[3];
        }
        std::vector<std::uint8_t> out{static_cast<std::uint8_t>(runs.size())};
        for (const auto& run : runs) out.insert(out.end(), run.begin(), run.end());
        return out;
    }

private:
    bool empty(int y) const {
        return y >= grid_levels || c_[static_cast<std::size_t>(y)].layout == 0;
    }

    // Length of the repeat that starts at y, at least 1 and at most max_count. The callers ask
    // only for occupied levels.
    int identical(int y) const {
        int n = 1;
        while (y + n < grid_levels && n < max_count && !empty(y + n) &&
               c_[static_cast<std::size_t>(y + n)] == c_[static_cast<std::size_t>(y)])
            ++n;
        return n;
    }

    // n must be 1 to 32. Type 2 with n = 5 gives 0x84, or 0xA4 when the spare bit is drawn.
    std::uint8_t header(int type, int n) {
        const std::uint8_t spare = r_.chance(1, 8) ? 0x20 : 0;
        return static_cast<std::uint8_t>(type << 6 | spare | (n - 1));
    }

    void count(int type, int empty_pairs) {
        if (!stats_) return;
        ++stats_->runs[type];
        stats_->empty_pairs += empty_pairs;
    }

    // A list of pairs from level y, one per level, up to a repeat that a type-2 run writes
    // better, or an empty stretch (single empty levels may join the list as (0, B) pairs).
    int type1(int y, std::vector<std::vector<std::uint8_t>>& runs, bool starts_empty) {
        // The first byte holds the header's place, since the count is known only at the end.
        std::vector<std::uint8_t> run{0};
        int n = 0, empties = 0;
        while (y < grid_levels && n < max_count) {
            if (empty(y)) {
                // Past the first level, an empty level joins only when the next one is inside the
                // grid and occupied. Longer stretches end the list and go back to encode.
                const bool join = (starts_empty && n == 0) ||
                                  (!empty(y + 1) && y + 1 < grid_levels && r_.chance(1, 3));
                if (!join) break;
                run.push_back(0);
                run.push_back(static_cast<std::uint8_t>(r_.below(256)));
                ++empties;
            } else {
                // The n > 0 test guarantees progress: the list always takes at least one level, so
                // n - 1 in the header cannot go below zero and encode's loop ends.
                if (n > 0 && identical(y) >= 2) break;
                run.push_back(c_[static_cast<std::size_t>(y)].layout);
                run.push_back(c_[static_cast<std::size_t>(y)].cell);
            }
            ++n;
            ++y;
        }
        run[0] = header(1, n);
        runs.push_back(std::move(run));
        count(1, empties);
        return y;
    }

    std::span<const grid_pair> c_;
    grid_entry_stats* stats_;
    rng r_{0};
};

} // namespace

result<std::vector<std::uint8_t>> encode_grid(std::span<const grid_pair> pairs, int game, int scene,
                                              std::uint8_t library_byte, grid_entry_stats* stats) {
    const bool lba2 = game != 0;
    const std::size_t start = lba2 ? lba2_header : 0;
    std::vector<std::uint8_t> out;
    if (lba2) {
        out.push_back(library_byte);
        // Header bytes the viewer never reads; the games keep other scene data there.
        for (std::size_t i = 1; i < lba2_header; ++i)
            out.push_back(
                static_cast<std::uint8_t>(hash(0x2B, static_cast<std::uint64_t>(scene), i)));
    }
    out.resize(start + table_bytes, 0);

    std::map<std::vector<std::uint8_t>, std::size_t> known; // column bytes -> position
    std::vector<std::uint8_t> data;
    grid_entry_stats local;
    grid_entry_stats& st = stats ? *stats : local;
    for (int z = 0; z < grid_width; ++z)
        for (int x = 0; x < grid_width; ++x) {
            const std::span<const grid_pair> column =
                pairs.subspan(cell_index(x, z, 0), grid_levels);
            std::vector<std::uint8_t> bytes = column_encoder(column, &st).encode();
            auto [it, fresh] = known.try_emplace(bytes, table_bytes + data.size());
            if (fresh) {
                if (it->second > max_position)
                    return make_error(errc::limit, it->second,
                                      "demo scene " + std::to_string(scene) + " of game " +
                                          std::to_string(game) + ": column (" + std::to_string(x) +
                                          ", " + std::to_string(z) + ") would start at byte " +
                                          std::to_string(it->second) +
                                          ", beyond the reach of the 16-bit column table");
                data.insert(data.end(), bytes.begin(), bytes.end());
                ++st.unique_columns;
            }
            const std::size_t slot = start + 2 * static_cast<std::size_t>(z * grid_width + x);
            out[slot] = static_cast<std::uint8_t>(it->second);
            out[slot + 1] = static_cast<std::uint8_t>(it->second >> 8);
        }
    st.data_bytes = data.size();
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

std::vector<std::uint8_t> encode_library(const layout_library& library) {
    std::vector<std::uint8_t> out;
    // Positions count from the start of the entry. With two layouts, the first of 64 cells, they
    // are 8 and 8 + 3 + 256 = 267. The sizes added here must agree with what the second loop
    // writes.
    std::uint32_t at = static_cast<std::uint32_t>(4 * library.layouts.size());
    for (const layout& l : library.layouts) {
        put_u32(out, at);
        at += static_cast<std::uint32_t>(3 + 4 * l.cells.size());
    }
    for (const layout& l : library.layouts) {
        out.insert(out.end(), l.dims.begin(), l.dims.end());
        for (const grid_cell& c : l.cells) {
            out.push_back(c.shape);
            out.push_back(c.attrib);
            // The shift by one turns brick -1 into 0, the mark for no brick.
            put_u16(out, static_cast<std::uint32_t>(c.brick + 1));
        }
    }
    return out;
}

} // namespace bv::demo
