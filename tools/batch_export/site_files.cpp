#include "tools/batch_export/site_files.hpp"

#include "core/printable_text.hpp"
#include "export/export_formats.hpp"

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <system_error>

namespace bv::exporter {
namespace {

namespace fs = std::filesystem;

std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

bool has_library(const fs::path& dir) {
    std::error_code ec;
    for (const auto file : site_library_files())
        if (!fs::is_regular_file(dir / file, ec)) return false;
    return true;
}

} // namespace

result<fs::path> three_directory() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    std::vector<fs::path> places;
    if (!ec) places.push_back(self.parent_path().parent_path() / "share" / "brickvane" / "three");
    places.push_back(BRICKVANE_THREE_BUILD_DIR);
    std::string looked;
    for (const auto& p : places) {
        if (has_library(p)) return p;
        looked += (looked.empty() ? "" : " or ") + ("'" + printable_text(p.string()) + "'");
    }
    return make_error(errc::io, 0,
                      "cannot make a site: three.js is not in " + looked +
                          " (scripts/install-deps installs it for a build tree)");
}

result<void> write_site_library(const fs::path& three, const fs::path& site) {
    // The files of each directory take their final names together.
    std::map<fs::path, std::vector<std::pair<std::string, std::string>>> by_dir;
    for (const auto file : site_library_files()) {
        const fs::path from = three / file;
        std::ifstream in(from, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in.good() && !in.eof())
            return make_error(errc::io, 0, "cannot read '" + printable_text(from.string()) + "'");
        const fs::path to = site / "lib" / "three" / file;
        by_dir[to.parent_path()].emplace_back(to.filename().string(), std::move(bytes));
    }
    for (const auto& [dir, files] : by_dir) {
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec)
            return make_error(errc::io, 0,
                              "cannot create '" + printable_text(dir.string()) +
                                  "': " + ec.message());
        std::vector<scene_file> out;
        for (const auto& [name, bytes] : files) out.push_back({name, {bytes_of(bytes)}});
        if (auto r = write_scene_files(dir, out); !r) return r.error();
    }
    return {};
}

result<void> write_site_pages(const fs::path& site, const std::vector<site_scene>& scenes) {
    const auto pages = site_pages(scenes);
    for (const auto& page : pages) {
        const scene_file file[] = {{page.path, {bytes_of(page.text)}}};
        if (auto r = write_scene_files(site, file); !r) return r.error();
    }
    return {};
}

} // namespace bv::exporter
