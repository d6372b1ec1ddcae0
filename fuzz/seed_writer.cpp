// Seeds for the fuzz targets, in each target's input layout (see fuzz_input.hpp).
//   brickvane-fuzz-seeds hand OUT        small hand-made seeds (committed as fuzz/corpus/)
//   brickvane-fuzz-seeds demo ROOT OUT   seeds taken from the data set under ROOT/data
// Each seed goes to OUT/<target>/<name>.
#include "archive/hqr_writer.hpp"
#include "fuzz_input.hpp"
#include "map/map_data.hpp"
#include "tests/map/map_fixtures.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using namespace std::string_view_literals;
using bv::put_u16;
using bv::put_u32;
using bv::fuzz::bytes;
using bv::fuzz::put_part;
using bv::test::layout_spec;
using bv::test::library_bytes;

using bv::lba2_first_brick;
using bv::lba2_first_library;

// Creates the target's directory if needed and replaces any seed of the same name. It returns
// false after printing a message, and leaves the caller to decide whether to go on.
bool write_seed(const fs::path& out, const char* target, const std::string& name,
                const bytes& content) {
    const fs::path dir = out / target;
    std::error_code ec;
    // The error code form does not throw. A directory that could not be made shows up below,
    // because the file in it cannot be opened.
    fs::create_directories(dir, ec);
    std::ofstream f(dir / name, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(content.data()),
            static_cast<std::streamsize>(content.size()));
    // Closing flushes the buffer, so a write that fails only at that point is seen by the test
    // below. A failed open also leaves the stream in error.
    f.close();
    if (!f) {
        std::fprintf(stderr, "cannot write %s\n", (dir / name).c_str());
        return false;
    }
    return true;
}

// One archive entry as it lies in the file: size is the unpacked length to declare, payload the
// stored bytes. Nothing ties the two together, so a seed can declare a length its payload does not
// match.
struct raw_entry {
    std::uint32_t size = 0;
    std::uint16_t method = 0;
    bytes payload;
};

// An archive of entries whose payloads are given as they are stored, compressed or not.
bytes raw_archive(const std::vector<raw_entry>& entries) {
    // The offset table has one slot per entry and a last one for the end of the file. With four
    // entries it takes 20 bytes; payloads of 5, 5, 5 and 2 bytes then put the entries at 20, 35,
    // 50 and 65 and the end at 77.
    bytes b;
    std::uint32_t at = static_cast<std::uint32_t>(4 * (entries.size() + 1));
    for (const auto& e : entries) {
        put_u32(b, at);
        at += static_cast<std::uint32_t>(10 + e.payload.size());
    }
    put_u32(b, at);
    // Each header is 4 + 4 + 2 bytes. The offsets above count it as 10, so a change here must be
    // made there too.
    for (const auto& e : entries) {
        put_u32(b, e.size);
        put_u32(b, static_cast<std::uint32_t>(e.payload.size()));
        put_u16(b, e.method);
        b.insert(b.end(), e.payload.begin(), e.payload.end());
    }
    return b;
}

// Unlike raw_archive, this takes unpacked contents and leaves the packing to write_hqr, with one
// method for all entries. The entry number is the position in the vector, and empty contents still
// take a slot.
bytes archive(const std::vector<bytes>& entries, bv::hqr_method method) {
    std::vector<bv::hqr_source_entry> source;
    for (const auto& e : entries) source.push_back({e, method});
    return bv::write_hqr(source);
}

// The view carries its length, so NUL bytes inside a literal survive when it is written with the s
// or sv suffix.
bytes text(std::string_view s) { return bytes(s.begin(), s.end()); }

// --- hand-made seeds -------------------------------------------------------------------

// A sprite with a coloured top face, two shaded sides and a few single marks, so encoding
// uses skips, fills and copies.
bv::brick_image sample_brick(int id) {
    bv::brick_image image;
    for (int row = 0; row < bv::brick_height; ++row)
        for (int col = 0; col < bv::brick_width; ++col) {
            const int d = std::abs(col - 23) / 2;
            std::uint8_t v = 0;
            if (row >= d && row <= 24 - d)
                v = static_cast<std::uint8_t>(16 + 8 * id);
            else if (row > 24 - d && row < 37 - d / 2)
                v = static_cast<std::uint8_t>(col < 24 ? 40 : 60);
            if (v && (row * 7 + col * 3 + id) % 11 == 0)
                v = static_cast<std::uint8_t>(v + 1 + col % 5);
            image.pixels[static_cast<std::size_t>(row * bv::brick_width + col)] = v;
        }
    return image;
}

// Bricks 1..4; the 2 x 1 x 1 layout holds two slopes that merge, the last one a shape-7
// corner with two neighbours and a cell with no brick.
const std::vector<layout_spec> sample_layouts = {
    {{1, 1, 1}, {{1, 0, 1}}},
    {{2, 1, 1}, {{3, 1, 2}, {4, 2, 3}}},
    {{1, 3, 1}, {{7, 0, 4}, {10, 5, 2}, {2, 0, 0}}},
};

// A grid entry: 4096 column slots, then a shared empty column, then the given columns.
bytes grid_bytes(bv::game_id game, const std::map<std::pair<int, int>, bytes>& columns) {
    const bool lba2 = game == bv::game_id::lba2;
    const std::size_t base = lba2 ? bv::lba2_grid_header_bytes : 0;
    bytes b;
    if (lba2) {
        b.push_back(1); // library number 1: entry 180
        b.resize(base, 0);
    }
    bytes data{0};
    std::vector<std::uint32_t> positions(4096, 8192);
    for (const auto& [xz, column] : columns) {
        positions[static_cast<std::size_t>(xz.second * 64 + xz.first)] =
            static_cast<std::uint32_t>(8192 + data.size());
        data.insert(data.end(), column.begin(), column.end());
    }
    for (std::uint32_t p : positions) put_u16(b, p);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// Columns that use every run type: empty levels, pairs, a repeated pair, the ignored type 3
// and a header with bit 5 set; a full 25-level column; two merging slopes; a corner.
const std::map<std::pair<int, int>, bytes> sample_columns = {
    {{0, 0}, {3, 0x02, 0x41, 1, 0, 2, 1, 0x83, 3, 1}},
    {{1, 0}, {3, 0xC0, 0x60, 2, 0, 0xA1, 1, 0}},
    {{2, 2}, {1, 0x40, 2, 0}},
    {{3, 2}, {1, 0x40, 2, 1}},
    {{4, 4}, {2, 0x00, 0x40, 3, 0}},
    {{5, 4}, {2, 0x00, 0x40, 3, 1}},
    {{4, 5}, {2, 0x00, 0x40, 3, 1}},
    {{6, 6}, {1, 0x40, 3, 2}},
    {{63, 63}, {1, 0x98, 1, 0}},
};

// The position in the result is the brick id, counted from 0, while the sample layouts number the
// same bricks from 1 and use 0 for no brick.
std::vector<bytes> sample_brick_entries() {
    std::vector<bytes> entries;
    for (int id = 0; id < 4; ++id) entries.push_back(bv::encode_brick(sample_brick(id)));
    return entries;
}

// 256 colours of three bytes each. The cast wraps the values: byte 37 is 262 and becomes 6.
bytes sample_palette() {
    bytes p(768);
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return p;
}

// The fuzzers read the game from bit 0 of their first byte.
bytes grid_seed(bv::game_id game, const bytes& grid, const bytes& library) {
    bytes s{static_cast<std::uint8_t>(bv::game_index(game))};
    put_part(s, grid);
    s.insert(s.end(), library.begin(), library.end());
    return s;
}

// LBA1: four archives; the scene is entry 0 of the grid and library archives.
bytes lba1_scene_seed(const std::vector<bytes>& bricks, const bytes& grid, const bytes& library,
                      const bytes& palette, bv::hqr_method method) {
    // Game 0, scene 0. The parts must follow in the order the target reads them: bricks, grids,
    // palette, layouts, the last one without a length. The palette is stored unpacked whatever the
    // method.
    bytes s{0, 0};
    put_part(s, archive(bricks, method));
    put_part(s, archive({grid}, method));
    put_part(s, archive({palette}, bv::hqr_method::stored));
    const bytes layouts = archive({library}, method);
    s.insert(s.end(), layouts.begin(), layouts.end());
    return s;
}

// LBA2: one archive for grids, libraries and bricks (at id + 197), and the palette's.
bytes lba2_scene_seed(int scene, const bytes& grid, const bytes& library,
                      const std::map<int, bytes>& bricks_by_id, const bytes& palette,
                      bv::hqr_method method) {
    // The library must go where the loader will look for it, which the grid's own byte 0 decides:
    // 1 gives entry 180.
    const int library_at = (grid.empty() ? 0 : grid[0]) + lba2_first_library;
    const int last_brick = bricks_by_id.empty() ? 0 : bricks_by_id.rbegin()->first;
    // The archive must reach its highest used entry. With scene 1, library entry 180 and highest
    // brick id 3 (entry 200) it has 201 entries; those not filled below stay empty.
    std::vector<bytes> entries(
        static_cast<std::size_t>(std::max({scene, library_at, last_brick + lba2_first_brick}) + 1));
    entries[static_cast<std::size_t>(scene)] = grid;
    entries[static_cast<std::size_t>(library_at)] = library;
    for (const auto& [id, brick] : bricks_by_id)
        entries[static_cast<std::size_t>(id + lba2_first_brick)] = brick;
    // The scene number has one byte in the input, so it must stay below 256 to select the grid
    // placed above.
    bytes s{1, static_cast<std::uint8_t>(scene)};
    put_part(s, archive(entries, method));
    const bytes ress = archive({palette}, bv::hqr_method::stored);
    s.insert(s.end(), ress.begin(), ress.end());
    return s;
}

bool write_hand(const fs::path& out) {
    bool ok = true;
    auto seed = [&](const char* target, const std::string& name, const bytes& content) {
        ok = write_seed(out, target, name, content) && ok;
    };

    // Archives: the decompression examples (methods 1 and 2, a stored entry, size 0), and
    // the writer's own output of repetitive data in every method.
    const bytes worked = {0x03, 0x61, 0x62, 0x12, 0x00};
    seed(
        "fuzz_hqr_entry", "worked-examples",
        raw_archive({{6, 1, worked}, {6, 2, worked}, {5, 0, text("plain")}, {0, 1, {0x01, 0x41}}}));
    bytes repetitive;
    for (int i = 0; i < 300; ++i)
        repetitive.push_back(static_cast<std::uint8_t>("abcab"[i % 5] + i / 60));
    const std::vector<bv::hqr_source_entry> written = {{repetitive, bv::hqr_method::lz1},
                                                       {repetitive, bv::hqr_method::lz2},
                                                       {repetitive, bv::hqr_method::stored},
                                                       {{0xFF, 0x00, 0xFF}, bv::hqr_method::lz1}};
    seed("fuzz_hqr_entry", "written", bv::write_hqr(written));

    // Bricks: one fill run across row 11; every run type on one line; no lines; a sprite.
    seed("fuzz_brick", "fill-row", {0x00, 0x01, 0x00, 0x0B, 0x01, 0xAF, 0x05});
    seed("fuzz_brick", "run-types",
         {0x00, 0x02, 0x03, 0x05, 0x04, 0x03, 0x42, 0x01, 0x02, 0x03, 0x85, 0x07, 0xC2, 0x04, 0x05,
          0x06, 0x00});
    seed("fuzz_brick", "no-lines", {0x00, 0x00, 0x00, 0x00});
    seed("fuzz_brick", "sprite", bv::encode_brick(sample_brick(1)));

    const bytes library = library_bytes(sample_layouts);
    for (const bv::game_id game : {bv::game_id::lba1, bv::game_id::lba2}) {
        const bytes grid = grid_bytes(game, sample_columns);
        seed("fuzz_grid", std::string(bv::game_name(game)), grid_seed(game, grid, library));
    }

    // Names: CR LF lines; then a lone line feed, a lone carriage return, a NUL, a line of
    // 120 bytes and a last line without its line end; then a complete LBA1 list.
    seed("fuzz_names", "short", text("\0Harbour\r\nLighthouse\r\nOld mill\r\n"sv));
    seed("fuzz_names", "odd-lines",
         text("\x01one\ntwo\r\nthree\rXfour\0hidden\r\n"s + std::string(120, 'w') + "\r\nlast"));
    std::string full(1, '\0');
    for (int n = 1; n <= 134; ++n) full += "Scene " + std::to_string(n) + "\r\n";
    seed("fuzz_names", "lba1-list", text(full));

    const std::vector<bytes> bricks = sample_brick_entries();
    const bytes palette = sample_palette();
    seed("fuzz_scene", "lba1",
         lba1_scene_seed(bricks, grid_bytes(bv::game_id::lba1, sample_columns), library, palette,
                         bv::hqr_method::lz1));
    std::map<int, bytes> by_id;
    for (int id = 0; id < 4; ++id) by_id[id] = bricks[static_cast<std::size_t>(id)];
    seed("fuzz_scene", "lba2",
         lba2_scene_seed(1, grid_bytes(bv::game_id::lba2, sample_columns), library, by_id, palette,
                         bv::hqr_method::lz2));
    return ok;
}

// --- seeds from a data set -------------------------------------------------------------

bytes read_file(const fs::path& path) {
    // A file that cannot be opened gives an empty result, the same as an empty file.
    std::ifstream f(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Reads past the end give 0, which first_entries takes as the end of the offset table.
std::uint32_t le32(const bytes& b, std::size_t at) {
    if (at + 4 > b.size()) return 0;
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}

// The first four entries of an archive, copied as stored (compressed streams unchanged).
bytes first_entries(const bytes& file) {
    std::vector<raw_entry> entries;
    for (std::size_t i = 0; i < 4; ++i) {
        const std::size_t header = le32(file, 4 * i);
        // A blank slot, the end-of-file offset or a header cut short ends the copying, so the
        // result can have fewer than four entries.
        if (header == 0 || header + 10 > file.size()) break;
        raw_entry e;
        e.size = le32(file, header);
        e.method = static_cast<std::uint16_t>(file[header + 8] | file[header + 9] << 8);
        // A packed length running past the end of the file is cut to the bytes left. The declared
        // size is kept as it was.
        const std::size_t packed =
            std::min<std::size_t>(le32(file, header + 4), file.size() - header - 10);
        e.payload.assign(file.begin() + static_cast<std::ptrdiff_t>(header + 10),
                         file.begin() + static_cast<std::ptrdiff_t>(header + 10 + packed));
        entries.push_back(std::move(e));
    }
    return raw_archive(entries);
}

bool write_demo(const fs::path& root, const fs::path& out) {
    bool ok = true;
    auto seed = [&](const char* target, const std::string& name, const bytes& content) {
        ok = write_seed(out, target, name, content) && ok;
    };
    constexpr int scenes_per_game = 3;
    constexpr std::size_t bricks_per_game = 48;

    for (const bv::game_id game : {bv::game_id::lba1, bv::game_id::lba2}) {
        const bool lba2 = game == bv::game_id::lba2;
        const std::string tag = lba2 ? "demo-lba2-" : "demo-lba1-";
        std::set<fs::path> files;
        for (auto role : {bv::archive_role::bricks, bv::archive_role::grids,
                          bv::archive_role::palette, bv::archive_role::layouts})
            files.insert(bv::archive_path(game, role, root));
        for (const auto& f : files) {
            const bytes file = read_file(f);
            if (file.empty()) {
                std::fprintf(stderr, "no data in %s\n", f.c_str());
                return false;
            }
            seed("fuzz_hqr_entry", tag + f.filename().string(), first_entries(file));
        }
        bytes names{static_cast<std::uint8_t>(bv::game_index(game))};
        const bytes names_file = read_file(bv::names_path(game, root));
        names.insert(names.end(), names_file.begin(), names_file.end());
        seed("fuzz_names", tag + "names", names);

        auto open = [&](bv::archive_role role) {
            return bv::hqr_archive::open(bv::archive_path(game, role, root));
        };
        auto bricks = open(bv::archive_role::bricks);
        auto grids = open(bv::archive_role::grids);
        auto palette = open(bv::archive_role::palette);
        auto layouts = open(bv::archive_role::layouts);
        if (!bricks || !grids || !palette || !layouts) return false;
        auto palette_entry = bv::hqr_entry::read(*palette, 0);
        if (!palette_entry) return false;

        std::set<std::int32_t> seeded_bricks;
        for (int k = 0; k < scenes_per_game; ++k) {
            const int scene = lba2 ? k + 1 : k;
            auto grid = bv::hqr_entry::read(*grids, scene);
            if (!grid) break;
            const int library_number =
                lba2 ? (grid->data.empty() ? 0 : grid->data[0]) + lba2_first_library : scene;
            auto library = bv::hqr_entry::read(*layouts, library_number);
            if (!library) break;
            const std::string name = tag + "scene-" + std::to_string(scene);
            seed("fuzz_grid", name, grid_seed(game, grid->data, library->data));

            auto data = bv::game_data::from_archives(game, *bricks, *grids, *palette, *layouts);
            if (!data) continue;
            auto map = bv::map_data::load(**data, scene, nullptr);
            if (!map) continue;
            std::map<int, bytes> by_id;
            for (const std::int32_t id : map->brick_ids) {
                auto entry = bv::hqr_entry::read(*bricks, lba2 ? id + lba2_first_brick : id);
                if (!entry) continue;
                by_id[id] = entry->data;
                if (seeded_bricks.size() < bricks_per_game && seeded_bricks.insert(id).second)
                    seed("fuzz_brick", tag + "brick-" + std::to_string(id), entry->data);
            }
            const auto method = k % 2 ? bv::hqr_method::lz2 : bv::hqr_method::lz1;
            if (lba2) {
                seed("fuzz_scene", name,
                     lba2_scene_seed(scene, grid->data, library->data, by_id, palette_entry->data,
                                     method));
            } else {
                // Brick archive indexed by id; ids the scene does not use stay empty entries.
                const int last = by_id.empty() ? 0 : by_id.rbegin()->first;
                std::vector<bytes> brick_entries(static_cast<std::size_t>(last + 1));
                for (const auto& [id, b] : by_id) brick_entries[static_cast<std::size_t>(id)] = b;
                seed("fuzz_scene", name,
                     lba1_scene_seed(brick_entries, grid->data, library->data, palette_entry->data,
                                     method));
            }
        }
    }
    return ok;
}

} // namespace

// Exit status is 0 when every seed was written, 1 when something failed, and 2 for a wrong mode or
// argument count.
int main(int argc, char** argv) {
    const std::string_view mode = argc > 1 ? argv[1] : "";
    if (mode == "hand" && argc == 3) return write_hand(argv[2]) ? 0 : 1;
    if (mode == "demo" && argc == 4) return write_demo(argv[2], argv[3]) ? 0 : 1;
    std::fprintf(stderr, "usage: %s hand OUT | demo ROOT OUT\n", argv[0]);
    return 2;
}
