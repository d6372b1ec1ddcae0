// brickvane-break-data: breaks one thing in a copy of a data set, the way a damaged or
// hand-edited game installation is broken, and says what a user should be told about it.
//   brickvane-break-data list          the fault names, one a line
//   brickvane-break-data FAULT ROOT    breaks ROOT/data in place, then prints
//       game lba1|lba2     the game whose first list line now fails
//       scope scene|game   scene: only that line's scene is broken; game: every scene is
//       expect TEXT        (repeated) texts the error for that scene must contain
// Faults aim at the first line's scene (LBA1 scene 0, LBA2 scene 1), which the viewer and
// the exporter reach first.
#include "archive/brick_image.hpp"
#include "archive/hqr_archive.hpp"
#include "map/map_data.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;
using bytes = std::vector<std::uint8_t>;

struct outcome {
    int game = 0;
    // What fails: one "scene", every scene of the "game" each on its own, or the game's
    // "data" as a whole (an archive or the palette), before any scene is read.
    std::string_view scope = "scene";
    std::vector<std::string> expect;
};

struct failure {
    std::string message;
};

bytes read_file(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw failure{"cannot read " + path.string()};
    return bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, const bytes& content) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(content.data()),
            static_cast<std::streamsize>(content.size()));
    f.close();
    if (!f) throw failure{"cannot write " + path.string()};
}

std::uint32_t get_u32(const bytes& b, std::size_t at) {
    if (at + 4 > b.size()) throw failure{"offset " + std::to_string(at) + " is past the file"};
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}
void set_u32(bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + std::size_t(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}
void set_u16(bytes& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

fs::path role_file(const fs::path& root, int game, bv::archive_role role) {
    return bv::archive_path(bv::game_from_index(game), role, root);
}

std::string file_name(const fs::path& root, int game, bv::archive_role role) {
    return role_file(root, game, role).filename().string();
}

bytes entry_data(const fs::path& path, std::int32_t index) {
    auto archive = bv::hqr_archive::open(path);
    if (!archive) throw failure{archive.error().message};
    auto entry = bv::hqr_entry::read(*archive, index);
    if (!entry) throw failure{entry.error().message};
    return entry->data;
}

// Points slot `index` of the archive at a new stored entry appended to the file; nothing
// else in the file changes.
void replace_entry(const fs::path& path, std::int32_t index, const bytes& content) {
    bytes file = read_file(path);
    const std::size_t slot = 4 * std::size_t(index);
    (void)get_u32(file, slot);
    const auto header = static_cast<std::uint32_t>(file.size());
    set_u32(file, slot, header);
    for (int i = 0; i < 2; ++i) {
        const auto n = static_cast<std::uint32_t>(content.size());
        for (int k = 0; k < 4; ++k) file.push_back(static_cast<std::uint8_t>(n >> (8 * k)));
    }
    file.push_back(0);
    file.push_back(0);
    file.insert(file.end(), content.begin(), content.end());
    write_file(path, file);
}

// The scene the first list line shows, and where its grid and library live.
int first_scene(int game) { return game == 0 ? 0 : 1; }

// Gives column (x, z) of the first scene's grid the column bytes `column`, appended to the
// grid entry.
void replace_column(const fs::path& root, int game, int x, int z, const bytes& column) {
    const fs::path grids = role_file(root, game, bv::archive_role::grids);
    const int scene = first_scene(game);
    bytes grid = entry_data(grids, scene);
    const std::size_t base = game == 0 ? 0 : 34;
    const std::size_t slot = base + 2 * std::size_t(z * 64 + x);
    if (slot + 2 > grid.size()) throw failure{"the grid entry has no column table"};
    const std::size_t position = grid.size() - base;
    if (position > 0xFFFF) throw failure{"the grid entry is too large to append a column to"};
    set_u16(grid, slot, static_cast<std::uint32_t>(position));
    grid.insert(grid.end(), column.begin(), column.end());
    replace_entry(grids, scene, grid);
}

std::vector<std::int32_t> scene_bricks(const fs::path& root, int game, int scene) {
    auto map = bv::map_data::load(scene, bv::game_from_index(game), root, nullptr);
    if (!map) throw failure{map.error().message};
    return map->brick_ids;
}

std::string grid_where(const fs::path& root, int game) {
    return file_name(root, game, bv::archive_role::grids) + " entry " +
           std::to_string(first_scene(game));
}

using fault_fn = std::function<outcome(const fs::path&)>;

struct fault {
    const char* name;
    fault_fn apply;
};

outcome grid_fault(const fs::path& root, int game, const bytes& column, const char* what) {
    replace_column(root, game, 10, 20, column);
    return {game, "scene", {grid_where(root, game), "column (10, 20)", what}};
}

outcome short_palette(const fs::path& root, int game) {
    const fs::path path = role_file(root, game, bv::archive_role::palette);
    bytes palette = entry_data(path, 0);
    palette.resize(700);
    replace_entry(path, 0, palette);
    return {game,
            "data",
            {file_name(root, game, bv::archive_role::palette) + " entry 0",
             "needs 768 bytes, but the entry ends at 700"}};
}

const std::vector<fault> faults = {
    {"missing-data-dir",
     [](const fs::path& root) {
         fs::remove_all(root / "data");
         return outcome{0, "data", {"LBA_BRK.HQR", "cannot open"}};
     }},
    {"missing-archive",
     [](const fs::path& root) {
         fs::remove(role_file(root, 0, bv::archive_role::layouts));
         return outcome{0, "data", {"LBA_BLL.HQR", "cannot open"}};
     }},
    {"empty-file",
     [](const fs::path& root) {
         write_file(role_file(root, 0, bv::archive_role::palette), {});
         return outcome{
             0, "data", {"RESS.HQR entry 0", "needs 4 bytes, but the archive ends at 0"}};
     }},
    {"truncated-archive",
     [](const fs::path& root) {
         // Cut in the middle of the first scene's grid entry.
         const fs::path path = role_file(root, 0, bv::archive_role::grids);
         bytes file = read_file(path);
         const std::size_t header = get_u32(file, 0);
         const std::size_t packed = get_u32(file, header + 4);
         file.resize(header + 10 + packed / 2);
         write_file(path, file);
         // How it shows depends on the entry's method: a stored one cannot hold its declared
         // size, a compressed one runs out of input.
         return outcome{0, "game", {"LBA_GRI.HQR entry 0"}};
     }},
    {"table-past-end",
     [](const fs::path& root) {
         const fs::path path = role_file(root, 0, bv::archive_role::grids);
         bytes file = read_file(path);
         set_u32(file, 0, static_cast<std::uint32_t>(file.size() + 4096));
         write_file(path, file);
         return outcome{0, "scene", {"LBA_GRI.HQR entry 0", "header at offset"}};
     }},
    {"declared-size-2g",
     [](const fs::path& root) {
         const fs::path path = role_file(root, 0, bv::archive_role::grids);
         bytes file = read_file(path);
         set_u32(file, get_u32(file, 0), 0x7FFFFFFF);
         write_file(path, file);
         return outcome{0, "scene", {"LBA_GRI.HQR entry 0", "2147483647"}};
     }},
    // One type-2 run fills all 25 levels with empty cells, one more empty level follows.
    {"grid-runs-past-top",
     [](const fs::path& root) {
         return grid_fault(root, 0, {2, 0x98, 0, 0, 0x00}, "past level 24");
     }},
    {"layout-number-out-of-range",
     [](const fs::path& root) {
         return grid_fault(root, 0, {1, 0x40, 250, 0}, "layout number 250");
     }},
    {"cell-index-out-of-range",
     [](const fs::path& root) {
         return grid_fault(root, 0, {1, 0x40, 1, 255}, "cell index 255");
     }},
    {"brick-runs-past-block",
     [](const fs::path& root) {
         // A brick of the first scene, preferably one the second scene does not use. Its one
         // line starts on the last row and fills 64 pixels.
         const auto first = scene_bricks(root, 0, 0);
         if (first.empty()) throw failure{"scene 0 of LBA1 has no bricks"};
         const auto second = scene_bricks(root, 0, 1);
         auto only_first = std::find_if(first.begin(), first.end(), [&](std::int32_t id) {
             return std::find(second.begin(), second.end(), id) == second.end();
         });
         const std::int32_t id = only_first != first.end() ? *only_first : first.front();
         replace_entry(role_file(root, 0, bv::archive_role::bricks), id, {0, 1, 0, 37, 1, 0xBF, 5});
         return outcome{0,
                        only_first == first.end() ? "game" : "scene",
                        {"LBA_BRK.HQR entry " + std::to_string(id), "past the 48x38 block"}};
     }},
    {"short-palette", [](const fs::path& root) { return short_palette(root, 0); }},
    {"lba2-grid-runs-past-top",
     [](const fs::path& root) {
         return grid_fault(root, 1, {2, 0x98, 0, 0, 0x00}, "past level 24");
     }},
    {"lba2-layout-number-out-of-range",
     [](const fs::path& root) {
         return grid_fault(root, 1, {1, 0x40, 250, 0}, "layout number 250");
     }},
    {"lba2-short-palette", [](const fs::path& root) { return short_palette(root, 1); }},
};

} // namespace

int main(int argc, char** argv) {
    const std::string_view mode = argc > 1 ? argv[1] : "";
    if (mode == "list" && argc == 2) {
        for (const auto& f : faults) std::printf("%s\n", f.name);
        return 0;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s list | FAULT ROOT\n", argv[0]);
        return 2;
    }
    auto it =
        std::find_if(faults.begin(), faults.end(), [&](const fault& f) { return mode == f.name; });
    if (it == faults.end()) {
        std::fprintf(stderr, "%s: no fault named '%s'\n", argv[0], argv[1]);
        return 2;
    }
    try {
        const outcome o = it->apply(argv[2]);
        std::printf("game lba%d\nscope %.*s\n", o.game + 1, int(o.scope.size()), o.scope.data());
        for (const auto& e : o.expect) std::printf("expect %s\n", e.c_str());
    } catch (const failure& f) {
        std::fprintf(stderr, "%s: %s: %s\n", argv[0], it->name, f.message.c_str());
        return 1;
    } catch (const fs::filesystem_error& e) {
        std::fprintf(stderr, "%s: %s: %s\n", argv[0], it->name, e.what());
        return 1;
    }
    return 0;
}
