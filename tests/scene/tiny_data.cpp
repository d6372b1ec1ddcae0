#include "tiny_data.hpp"

#include "archive/hqr_writer.hpp"
#include "core/little_endian.hpp"
#include "map/map_data.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <unistd.h>

namespace bv::test {
namespace {

// The LBA1 grid entry: 4096 column positions (z-major), then the column data. Every column
// is one type-1 run up to its highest filled level; empty columns share one zero byte.
std::vector<std::uint8_t> grid_entry(const tiny_scene& s) {
    std::array<std::array<std::array<std::pair<std::uint8_t, std::uint8_t>, 25>, 64>, 64> col{};
    for (const tiny_cell& c : s.cells)
        col[static_cast<std::size_t>(c.x)][static_cast<std::size_t>(c.z)]
           [static_cast<std::size_t>(c.y)] = {c.layout, c.index};
    std::vector<std::uint8_t> table(2 * 4096);
    std::vector<std::uint8_t> data{0}; // the shared empty column
    const std::size_t empty_at = table.size();
    for (std::size_t z = 0; z < 64; ++z)
        for (std::size_t x = 0; x < 64; ++x) {
            std::size_t top = 0;
            for (std::size_t y = 0; y < 25; ++y)
                if (col[x][z][y].first != 0) top = y + 1;
            if (top == 0) {
                store_u16(&table[2 * (z * 64 + x)], static_cast<std::uint32_t>(empty_at));
                continue;
            }
            const std::size_t at = table.size() + data.size();
            EXPECT_LT(at, 65536u) << "tiny grid too large for 16-bit positions";
            store_u16(&table[2 * (z * 64 + x)], static_cast<std::uint32_t>(at));
            data.push_back(1);
            data.push_back(static_cast<std::uint8_t>(0x40 | (top - 1)));
            for (std::size_t y = 0; y < top; ++y) {
                data.push_back(col[x][z][y].first);
                data.push_back(col[x][z][y].second);
            }
        }
    std::vector<std::uint8_t> out(table.size() + data.size());
    std::copy(table.begin(), table.end(), out.begin());
    std::copy(data.begin(), data.end(), out.begin() + static_cast<std::ptrdiff_t>(table.size()));
    return out;
}

std::vector<std::uint8_t> library_entry(const tiny_scene& s) {
    std::vector<std::uint8_t> out;
    std::size_t at = 4 * std::max<std::size_t>(s.layouts.size(), 1);
    for (const auto& l : s.layouts) {
        put_u32(out, static_cast<std::uint32_t>(at));
        at += 3 + 4 * l.size();
    }
    if (s.layouts.empty()) put_u32(out, 0);
    for (const auto& l : s.layouts) {
        out.push_back(static_cast<std::uint8_t>(l.size()));
        out.push_back(1);
        out.push_back(1);
        for (const tiny_layout_entry& e : l) {
            out.push_back(e.shape);
            out.push_back(e.attrib);
            out.push_back(static_cast<std::uint8_t>(e.brick_number & 0xFF));
            out.push_back(static_cast<std::uint8_t>(e.brick_number >> 8));
        }
    }
    return out;
}

void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
    // A fatal assertion leaves only this function: write_tiny_lba1 still goes on to the next
    // archive.
    ASSERT_TRUE(f.good()) << path;
}

} // namespace

void write_tiny_lba1(const std::filesystem::path& dir, const std::vector<tiny_scene>& scenes,
                     const std::vector<brick_image>& bricks,
                     const std::array<std::uint8_t, 768>& palette) {
    std::vector<hqr_source_entry> grids, libraries, brick_entries;
    // A scene's number is its position in both lists, so each scene must add exactly one entry to
    // each.
    for (const tiny_scene& s : scenes) {
        grids.push_back({grid_entry(s), hqr_method::lz1});
        libraries.push_back({library_entry(s), hqr_method::stored});
    }
    // Entry i here is what a layout calls brick number i + 1, as 0 stands for no brick. Together
    // the lists use lz1, lz2 and stored entries, so loading covers all three methods.
    for (const brick_image& b : bricks) brick_entries.push_back({encode_brick(b), hqr_method::lz2});
    const std::vector<hqr_source_entry> pal{{{palette.begin(), palette.end()}, hqr_method::stored}};
    write_file(archive_path(game_id::lba1, archive_role::grids, dir), write_hqr(grids));
    write_file(archive_path(game_id::lba1, archive_role::layouts, dir), write_hqr(libraries));
    write_file(archive_path(game_id::lba1, archive_role::bricks, dir), write_hqr(brick_entries));
    write_file(archive_path(game_id::lba1, archive_role::palette, dir), write_hqr(pal));
}

std::filesystem::path scratch_dir(const char* name) {
    const char* base = std::getenv("BRICKVANE_TEST_TMP");
    std::filesystem::path dir = base ? std::filesystem::path(base)
                                     : std::filesystem::temp_directory_path() / "brickvane-tests";
    // ctest runs every test case in a process of its own, several at once: cases that build
    // the same named fixture must not remove it under each other.
    dir /= std::string(name) + "-" + std::to_string(::getpid());
    // Clears what an earlier process with the same id may have left. A second call with the same
    // name in one process also deletes the files of the first.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

} // namespace bv::test
