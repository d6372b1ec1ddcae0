// Loading and building a scene: archive reads, entry decoding, map loading, dense numbering,
// the atlas with its merging pass, the mesh records and the whole GL-free build, each beside
// its literal version and, for the outputs, one memcpy of as many bytes.
#include "bench/bench_env.hpp"
#include "bench/literal.hpp"
#include "bench/suites.hpp"
#include "tests/build_scene.hpp"

#include "archive/brick_image.hpp"
#include "archive/hqr_archive.hpp"
#include "core/huge_pages.hpp"
#include "scene/atlas.hpp"
#include "scene/mesh.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>

namespace bv::bench {
namespace {

std::size_t mesh_bytes(const std::vector<mesh_triangle>& t) {
    return t.size() * sizeof(mesh_triangle);
}

// The test for n == 0 comes first because data() of an empty vector may be null, which memcmp does
// not accept.
bool same_bytes(const void* a, const void* b, std::size_t n) {
    return n == 0 || std::memcmp(a, b, n) == 0;
}

// Stricter than comparing numbers: 0.0 and -0.0 count as different. The sizes are compared first,
// so memcmp cannot read past the shorter array.
bool same_triangles(const std::vector<mesh_triangle>& a, const std::vector<mesh_triangle>& b) {
    return a.size() == b.size() && same_bytes(a.data(), b.data(), mesh_bytes(a));
}

bool same_grid(const map_grid& a, const map_grid& b) { return a.columns == b.columns; }

// The grids are compared by content, as each map has its own behind a pointer. Both pointers are
// tested before they are followed, so a map without a grid equals no other map, not even another
// one without a grid.
bool same_map(const map_data& a, const map_data& b) {
    return a.palette == b.palette && a.brick_ids == b.brick_ids && a.bricks == b.bricks &&
           a.brick_count == b.brick_count && a.grid && b.grid && same_grid(*a.grid, *b.grid);
}

// The distinct archive files a scene reads, each once.
std::vector<std::filesystem::path> scene_files(const bench_scene& s) {
    std::set<std::filesystem::path> files;
    for (auto role :
         {archive_role::bricks, archive_role::grids, archive_role::palette, archive_role::layouts})
        files.insert(archive_path(s.game, role, env().demo_root));
    return {files.begin(), files.end()};
}

// Unwraps the result, so that the benchmarks need no error handling of their own; the archive is
// moved out to the caller.
hqr_archive open_or_fail(const std::filesystem::path& path) {
    auto a = hqr_archive::open(path);
    if (!a) fail(a.error().message);
    return std::move(*a);
}

// The entry numbers a scene reads, by archive role: its grid, its layout library, its
// palette and one entry per distinct brick.
struct scene_entries {
    std::int32_t grid = 0, library = 0;
    std::vector<std::int32_t> bricks;
};

scene_entries entries_of(const bench_scene& s, const prepared_scene& p) {
    scene_entries e;
    e.grid = s.scene;
    e.library = s.scene;
    if (s.game == game_id::lba2) {
        hqr_archive grids =
            open_or_fail(archive_path(s.game, archive_role::grids, env().demo_root));
        auto entry = hqr_entry::read(grids, s.scene);
        if (!entry || entry->data.empty()) fail("cannot read the grid entry of " + s.label);
        e.library = entry->data[0] + lba2_first_library;
    }
    for (std::int32_t id : p.model.map.brick_ids) e.bricks.push_back(brick_entry(s.game, id));
    return e;
}

// ---- archives and entries

void bm_archive_open(benchmark::State& state, bench_scene s) {
    // Collected outside the loop, so that only opening and closing the archives is timed.
    const auto files = scene_files(s);
    std::size_t bytes = 0;
    for (auto _ : state) {
        // Starts from zero in each round, so that after the loop it holds the bytes of one round,
        // to be multiplied by the number of rounds.
        bytes = 0;
        for (const auto& f : files) {
            hqr_archive a = open_or_fail(f);
            bytes += std::size_t(a.size());
            benchmark::DoNotOptimize(a);
        }
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes));
}

// Every role opened from its own file, as the literal load does (LBA2: one file, three times).
void bm_archive_open_per_role(benchmark::State& state, bench_scene s) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        for (auto role : {archive_role::bricks, archive_role::grids, archive_role::palette,
                          archive_role::layouts}) {
            hqr_archive a = open_or_fail(archive_path(s.game, role, env().demo_root));
            bytes += std::size_t(a.size());
            benchmark::DoNotOptimize(a);
        }
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes));
}

void bm_entry_read(benchmark::State& state, bench_scene s) {
    const scene_entries e = entries_of(s, env().scene(s));
    hqr_archive bricks = open_or_fail(archive_path(s.game, archive_role::bricks, env().demo_root));
    hqr_archive grids = open_or_fail(archive_path(s.game, archive_role::grids, env().demo_root));
    hqr_archive layouts =
        open_or_fail(archive_path(s.game, archive_role::layouts, env().demo_root));
    std::size_t bytes = 0;
    auto read = [&](hqr_archive& a, std::int32_t index) {
        auto entry = hqr_entry::read(a, index);
        if (!entry) fail(entry.error().message);
        bytes += entry->data.size();
        benchmark::DoNotOptimize(entry->data.data());
    };
    for (auto _ : state) {
        bytes = 0;
        read(grids, e.grid);
        read(layouts, e.library);
        for (std::int32_t b : e.bricks) read(bricks, b);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes));
    state.counters["entries"] = double(e.bricks.size() + 2);
}

// Reads and decodes every distinct brick of the scene in each round from an archive opened
// beforehand, and reports bricks per second, not bytes.
void bm_brick_decode(benchmark::State& state, bench_scene s) {
    const scene_entries e = entries_of(s, env().scene(s));
    hqr_archive bricks = open_or_fail(archive_path(s.game, archive_role::bricks, env().demo_root));
    for (auto _ : state)
        for (std::int32_t b : e.bricks) {
            auto image = decode_brick(bricks, b);
            if (!image) fail(image.error().message);
            benchmark::DoNotOptimize(image->pixels.data());
        }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(e.bricks.size()));
}

// ---- map loading and numbering

void bm_map_load(benchmark::State& state, bench_scene s) {
    // The map is local to the round, so the time includes freeing it as well as loading it.
    for (auto _ : state) {
        auto m = map_data::load(s.scene, s.game, env().demo_root, nullptr);
        if (!m) fail(m.error().message);
        benchmark::DoNotOptimize(m->bricks.data());
    }
}

void bm_map_load_literal(benchmark::State& state, bench_scene s) {
    for (auto _ : state) {
        auto m = load_map_literal(s.scene, s.game, env().demo_root);
        if (!m) fail(m.error().message);
        benchmark::DoNotOptimize(m->bricks.data());
    }
}

// Times one numbering function on the scene's raw grid. Both versions go through here, so they get
// the same input and the same overhead.
template <class Numbering>
void run_numbering(benchmark::State& state, const bench_scene& s, Numbering number) {
    const prepared_scene& p = env().scene(s);
    auto grid = std::make_unique<map_grid>();
    for (auto _ : state) {
        state.PauseTiming();
        // Numbering overwrites the cells, so each round needs the raw ids back: a second pass over
        // its own result would see 0, 1, 2 and so on in place of archive ids. The copy is made
        // while the clock is stopped.
        grid->columns = p.raw_grid.columns;
        state.ResumeTiming();
        auto ids = number(*grid);
        benchmark::DoNotOptimize(ids.data());
        // Makes the compiler assume that the cells are read afterwards, so the remapping writes
        // must really happen.
        benchmark::ClobberMemory();
    }
    state.counters["bricks"] = double(p.model.map.brick_ids.size());
}

void bm_number_bricks(benchmark::State& state, bench_scene s) {
    run_numbering(state, s, [](map_grid& g) { return number_bricks(g); });
}

void bm_number_bricks_linear(benchmark::State& state, bench_scene s) {
    run_numbering(state, s, [](map_grid& g) { return number_bricks_linear(g); });
}

// ---- atlas, mesh and the whole build

void bm_atlas(benchmark::State& state, bench_scene s) {
    const map_data& map = env().scene(s).model.map;
    for (auto _ : state) {
        auto atlas = build_atlas(map);
        benchmark::DoNotOptimize(atlas.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(atlas_bytes));
}

void bm_atlas_literal(benchmark::State& state, bench_scene s) {
    const map_data& map = env().scene(s).model.map;
    for (auto _ : state) {
        auto atlas = build_atlas_literal(map);
        benchmark::DoNotOptimize(atlas.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(atlas_bytes));
}

void bm_mesh(benchmark::State& state, bench_scene s) {
    const map_data& map = env().scene(s).model.map;
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto mesh = build_mesh(map);
        // Taken from the mesh just built, as its size depends on the scene, while the atlas has
        // the same size for each scene.
        bytes = mesh_bytes(mesh.triangles);
        benchmark::DoNotOptimize(mesh.triangles.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes));
}

void bm_mesh_literal(benchmark::State& state, bench_scene s) {
    const map_data& map = env().scene(s).model.map;
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto triangles = build_mesh_literal(map);
        bytes = mesh_bytes(triangles);
        benchmark::DoNotOptimize(triangles.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes));
}

// Covers everything from opening the files to the finished atlas and triangles. The byte count is
// that of these two outputs, the same sum the floor benchmarks copy, so the rates can be set side
// by side.
void bm_scene_build(benchmark::State& state, bench_scene s) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto model = build_scene(s.scene, s.game, env().demo_root, nullptr);
        if (!model) fail(model.error().message);
        bytes = model->atlas.size() + mesh_bytes(model->triangles);
        benchmark::DoNotOptimize(model->atlas.data());
        benchmark::DoNotOptimize(model->triangles.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes));
}

// Hands out shared ownership; a caller that uses the data for longer than one expression has to
// keep the pointer.
std::shared_ptr<const game_data> open_game_or_fail(game_id game) {
    auto data = game_data::open(game, env().demo_root);
    if (!data) fail(data.error().message);
    return *data;
}

// Scene after scene into one model, as the batch exporter builds: the atlas and the mesh
// array keep their memory from one build to the next. The game's data is opened for every
// scene here, as a load did before the data was shared.
void bm_scene_rebuild(benchmark::State& state, bench_scene s) {
    scene_model model;
    // This untimed build gives the atlas and the triangle array their full size, so the timed
    // rounds start with memory already in place. The opened data is a temporary that lives until
    // rebuild_scene has returned.
    if (auto r = rebuild_scene(model, *open_game_or_fail(s.game), s.scene, nullptr); !r)
        fail(r.error().message);
    for (auto _ : state) {
        const auto data = open_game_or_fail(s.game);
        if (auto r = rebuild_scene(model, *data, s.scene, nullptr); !r) fail(r.error().message);
        benchmark::DoNotOptimize(model.atlas.data());
        benchmark::DoNotOptimize(model.triangles.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) *
                            std::int64_t(model.atlas.size() + mesh_bytes(model.triangles)));
}

// The same with the game's data opened once for all scenes, as the exporter's workers share it.
void bm_scene_rebuild_shared(benchmark::State& state, bench_scene s) {
    // Opened before the loop. The difference from bm_scene_rebuild is therefore the cost of
    // opening the game's data for each scene.
    const auto data = open_game_or_fail(s.game);
    scene_model model;
    if (auto r = rebuild_scene(model, *data, s.scene, nullptr); !r) fail(r.error().message);
    for (auto _ : state) {
        if (auto r = rebuild_scene(model, *data, s.scene, nullptr); !r) fail(r.error().message);
        benchmark::DoNotOptimize(model.atlas.data());
        benchmark::DoNotOptimize(model.triangles.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) *
                            std::int64_t(model.atlas.size() + mesh_bytes(model.triangles)));
}

// Opening a game's data: its archive files and offset tables, and its palette.
void bm_game_data_open(benchmark::State& state, bench_scene s) {
    for (auto _ : state) benchmark::DoNotOptimize(open_game_or_fail(s.game));
}

// The counterpart of bm_scene_build: it starts from the files too and counts the same two outputs.
void bm_scene_build_literal(benchmark::State& state, bench_scene s) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto built = build_scene_literal(s.scene, s.game, env().demo_root);
        if (!built) fail(built.error().message);
        bytes = built->atlas.size() + mesh_bytes(built->triangles);
        benchmark::DoNotOptimize(built->atlas.data());
        benchmark::DoNotOptimize(built->triangles.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes));
}

// One memcpy of `bytes` between two buffers that are allocated and touched beforehand: what
// producing that many output bytes costs at the least on this machine.
void run_memcpy(benchmark::State& state, std::size_t bytes) {
    // This form of make_unique leaves the bytes unset, so the two memset calls below are what
    // makes the system supply the pages. Without them the first timed copy would pay for the page
    // faults.
    auto from = std::make_unique_for_overwrite<std::uint8_t[]>(bytes);
    auto to = std::make_unique_for_overwrite<std::uint8_t[]>(bytes);
    std::memset(from.get(), 0x5a, bytes);
    std::memset(to.get(), 0, bytes);
    for (auto _ : state) {
        std::memcpy(to.get(), from.get(), bytes);
        // Together with ClobberMemory this keeps the copy alive, since nothing ever reads the
        // target buffer.
        benchmark::DoNotOptimize(to.get());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes));
    state.counters["bytes"] = double(bytes);
}

// The same copy into a buffer allocated for it each time, as a new scene's output is: the
// system hands out fresh pages (with the huge-page hint the scene buffers get) and clears
// them before the copy can fill them.
void bm_scene_build_floor_fresh(benchmark::State& state, bench_scene s) {
    const scene_model& m = env().scene(s).model;
    const std::size_t bytes = m.atlas.size() + mesh_bytes(m.triangles);
    // The source is allocated and filled once, outside the loop, so only the target's pages are
    // new in a round.
    auto from = std::make_unique_for_overwrite<std::uint8_t[]>(bytes);
    std::memset(from.get(), 0x5a, bytes);
    for (auto _ : state) {
        // Must not clear the memory itself: plain make_unique would write each byte once before
        // the copy does, and the figure would include that extra pass.
        auto to = std::make_unique_for_overwrite<std::uint8_t[]>(bytes);
        // Has to stand before the copy, because the hint can only affect pages that have not been
        // touched yet.
        advise_huge_pages(to.get(), bytes);
        std::memcpy(to.get(), from.get(), bytes);
        benchmark::DoNotOptimize(to.get());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes));
    state.counters["bytes"] = double(bytes);
}

// The atlas has one fixed size, so the scene is unused; the parameter is there to give the
// function the same form as the others.
void bm_atlas_floor(benchmark::State& state, bench_scene) { run_memcpy(state, atlas_bytes); }

void bm_mesh_floor(benchmark::State& state, bench_scene s) {
    run_memcpy(state, mesh_bytes(env().scene(s).model.triangles));
}

// Copies as many bytes as the atlas and the mesh of this scene have together, without any
// allocation in the timed part.
void bm_scene_build_floor(benchmark::State& state, bench_scene s) {
    const scene_model& m = env().scene(s).model;
    run_memcpy(state, m.atlas.size() + mesh_bytes(m.triangles));
}

} // namespace

void verify_scene_paths() {
    for (const bench_scene& s : bench_scenes()) {
        const prepared_scene& p = env().scene(s);
        const char* label = s.label.c_str();

        auto fast_grid = std::make_unique<map_grid>();
        auto linear_grid = std::make_unique<map_grid>();
        fast_grid->columns = p.raw_grid.columns;
        linear_grid->columns = p.raw_grid.columns;
        const auto fast_ids = number_bricks(*fast_grid);
        const auto linear_ids = number_bricks_linear(*linear_grid);
        record_check("dense numbers, number_bricks = linear search", label,
                     fast_ids == linear_ids && same_grid(*fast_grid, *linear_grid) &&
                         !fast_ids.empty());

        auto literal_map = load_map_literal(s.scene, s.game, env().demo_root);
        if (!literal_map) fail(literal_map.error().message);
        record_check("map, map_data::load = literal load", label,
                     same_map(*literal_map, p.model.map));

        const auto literal_atlas = build_atlas_literal(p.model.map);
        record_check("atlas bytes, build_atlas = literal loops", label,
                     literal_atlas == build_atlas(p.model.map) && literal_atlas == p.model.atlas);

        const auto literal_mesh = build_mesh_literal(p.model.map);
        record_check("mesh record bytes, build_mesh = literal loops", label,
                     same_triangles(literal_mesh, build_mesh(p.model.map).triangles) &&
                         same_triangles(literal_mesh, p.model.triangles) && !literal_mesh.empty());

        auto literal = build_scene_literal(s.scene, s.game, env().demo_root);
        if (!literal) fail(literal.error().message);
        record_check("scene build, build_scene = literal build", label,
                     literal->atlas == p.model.atlas &&
                         same_triangles(literal->triangles, p.model.triangles));

        // Into a model that held every other benchmark scene first.
        scene_model reused;
        for (const bench_scene& other : bench_scenes())
            if (auto r =
                    rebuild_scene(reused, *open_game_or_fail(other.game), other.scene, nullptr);
                !r)
                fail(r.error().message);
        if (auto r = rebuild_scene(reused, *open_game_or_fail(s.game), s.scene, nullptr); !r)
            fail(r.error().message);
        record_check("scene rebuild, rebuild_scene = literal build", label,
                     reused.atlas == literal->atlas &&
                         same_triangles(reused.triangles, literal->triangles));
    }
}

// Only registers; nothing is timed until main runs the benchmarks. Each scene gets the full set,
// and the names pair a real path with its _literal version and, for the outputs, its _floor_memcpy
// figure.
void register_scene_benchmarks() {
    for (const bench_scene& s : bench_scenes()) {
        add("archive_open", s, bm_archive_open);
        add("archive_open_per_role", s, bm_archive_open_per_role);
        add("entry_read", s, bm_entry_read);
        add("brick_decode", s, bm_brick_decode);
        add("map_load", s, bm_map_load);
        add("map_load_literal", s, bm_map_load_literal);
        add("number_bricks", s, bm_number_bricks);
        add("number_bricks_linear", s, bm_number_bricks_linear);
        add("atlas", s, bm_atlas);
        add("atlas_literal", s, bm_atlas_literal);
        add("atlas_floor_memcpy", s, bm_atlas_floor);
        add("mesh", s, bm_mesh);
        add("mesh_literal", s, bm_mesh_literal);
        add("mesh_floor_memcpy", s, bm_mesh_floor);
        add("scene_build", s, bm_scene_build);
        add("scene_rebuild", s, bm_scene_rebuild);
        add("scene_rebuild_shared", s, bm_scene_rebuild_shared);
        add("game_data_open", s, bm_game_data_open);
        add("scene_build_literal", s, bm_scene_build_literal);
        add("scene_build_floor_memcpy", s, bm_scene_build_floor);
        add("scene_build_floor_fresh_memcpy", s, bm_scene_build_floor_fresh);
    }
}

} // namespace bv::bench
