// Writing a scene: the OBJ and MTL text in memory and into files, the TGA atlas and the whole
// export, beside one snprintf or fprintf per line and one fwrite of the finished bytes.
#include "bench/bench_env.hpp"
#include "bench/literal.hpp"
#include "bench/suites.hpp"
#include "tests/export/obj_text.hpp"
#include "tests/export/tga_files.hpp"

#include "export/export_scene.hpp"
#include "export/obj_writer.hpp"
#include "export/output_file.hpp"
#include "export/tga_writer.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

namespace bv::bench {
namespace {

// The piece size in which export_scene streams the OBJ text into its file.
constexpr std::size_t obj_chunk_bytes = std::size_t{4} << 20;

// The bare names are written into the OBJ and MTL text, the full paths open the files, so the text
// doesn't depend on the scratch directory.
struct paths {
    std::string base, mtl_name, tga_name;
    std::filesystem::path obj, mtl, tga;
};

// Benchmarks of one scene share these paths and overwrite each other's files, so they must run one
// after another.
paths paths_of(const bench_scene& s) {
    paths p;
    p.base = "bench-" + s.label;
    p.mtl_name = p.base + ".mtl";
    p.tga_name = p.base + ".tga";
    p.obj = env().scratch / (p.base + ".obj");
    p.mtl = env().scratch / p.mtl_name;
    p.tga = env().scratch / p.tga_name;
    return p;
}

void remove_files(const paths& p) {
    // With an error code, remove doesn't throw, and a file that was never written is no error: the
    // TGA benchmarks leave no OBJ or MTL.
    std::error_code ec;
    for (const auto& f : {p.obj, p.mtl, p.tga}) std::filesystem::remove(f, ec);
}

// The OBJ and MTL files as export_scene writes them.
result<void> write_obj_mtl(const paths& p, std::span<const mesh_triangle> triangles) {
    auto obj = output_file::create(p.obj);
    if (!obj) return obj.error();
    auto streamed =
        stream_obj_text(p.mtl_name, triangles, obj_chunk_bytes, [&](std::string_view piece) {
            return obj->write(piece.data(), piece.size());
        });
    if (!streamed) return streamed;
    if (auto r = obj->close(); !r) return r;
    auto mtl = output_file::create(p.mtl);
    if (!mtl) return mtl.error();
    const std::string text = mtl_text(p.tga_name);
    if (auto r = mtl->write(text.data(), text.size()); !r) return r;
    return mtl->close();
}

// One fopen, one fwrite and one fclose.
void fwrite_file(const std::filesystem::path& path, const void* data, std::size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) fail("cannot create " + path.string());
    const bool written = std::fwrite(data, 1, size, f) == size;
    // fclose stands first so that it runs even after a short write. Its result counts too, because
    // buffered bytes may reach the file only then.
    if (std::fclose(f) != 0 || !written) fail("cannot write " + path.string());
}

// The span points into the scene kept by env(), so it outlives the benchmark. The first call may
// build the scene, which is why benchmarks call this before their timed loop.
std::span<const mesh_triangle> triangles_of(const bench_scene& s) {
    return env().scene(s).model.triangles;
}

void bm_obj_mtl_memory(benchmark::State& state, bench_scene s) {
    const paths p = paths_of(s);
    const auto triangles = triangles_of(s);
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string obj = obj_text(p.mtl_name, triangles);
        std::string mtl = mtl_text(p.tga_name);
        // Each iteration produces the same text, so the last size stands for all of them when the
        // total is worked out below.
        bytes = obj.size() + mtl.size();
        benchmark::DoNotOptimize(obj.data());
        benchmark::DoNotOptimize(mtl.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes));
}

// Same loop as bm_obj_mtl_memory, with the line-by-line formatter in place of obj_text and
// mtl_text, so the two times compare directly.
void bm_obj_mtl_memory_snprintf(benchmark::State& state, bench_scene s) {
    const paths p = paths_of(s);
    const auto triangles = triangles_of(s);
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string obj = obj_text_snprintf(p.mtl_name, triangles);
        std::string mtl = mtl_text_snprintf(p.tga_name);
        bytes = obj.size() + mtl.size();
        benchmark::DoNotOptimize(obj.data());
        benchmark::DoNotOptimize(mtl.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes));
}

void bm_obj_mtl_file(benchmark::State& state, bench_scene s) {
    const paths p = paths_of(s);
    const auto triangles = triangles_of(s);
    for (auto _ : state)
        if (auto r = write_obj_mtl(p, triangles); !r) fail(r.error().message);
    state.SetBytesProcessed(
        std::int64_t(state.iterations()) *
        std::int64_t(std::filesystem::file_size(p.obj) + std::filesystem::file_size(p.mtl)));
    remove_files(p);
}

void bm_obj_mtl_file_fprintf(benchmark::State& state, bench_scene s) {
    const paths p = paths_of(s);
    const auto triangles = triangles_of(s);
    for (auto _ : state)
        if (!write_obj_mtl_fprintf(p.obj, p.mtl, p.mtl_name, p.tga_name, triangles))
            fail("cannot write " + p.obj.string());
    remove_files(p);
}

// The text is finished before the loop, so only opening, writing and closing are timed. What
// bm_obj_mtl_file takes beyond this is the cost of formatting and streaming.
void bm_obj_mtl_file_floor(benchmark::State& state, bench_scene s) {
    const paths p = paths_of(s);
    const std::string obj = obj_text(p.mtl_name, triangles_of(s));
    const std::string mtl = mtl_text(p.tga_name);
    for (auto _ : state) {
        fwrite_file(p.obj, obj.data(), obj.size());
        fwrite_file(p.mtl, mtl.data(), mtl.size());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) *
                            std::int64_t(obj.size() + mtl.size()));
    remove_files(p);
}

void bm_tga(benchmark::State& state, bench_scene s) {
    const paths p = paths_of(s);
    const auto& atlas = env().scene(s).model.atlas;
    // Any return value but 5 counts as a failure. Only a pointer is passed, so the atlas must hold
    // the full square of 4-byte pixels.
    for (auto _ : state)
        if (write_tga(p.tga.c_str(), export_atlas_size, export_atlas_size, 32, atlas.data()) != 5)
            fail("cannot write " + p.tga.string());
    state.SetBytesProcessed(std::int64_t(state.iterations()) *
                            std::int64_t(tga_header_size + atlas.size()));
    remove_files(p);
}

void bm_tga_floor(benchmark::State& state, bench_scene s) {
    const paths p = paths_of(s);
    auto file =
        tga_file_bytes(export_atlas_size, export_atlas_size, 32, env().scene(s).model.atlas);
    if (!file) fail(file.error().message);
    for (auto _ : state) fwrite_file(p.tga, file->data(), file->size());
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(file->size()));
    remove_files(p);
}

void bm_export_scene(benchmark::State& state, bench_scene s) {
    const paths p = paths_of(s);
    // The scene is fetched before the loop, so building it is not part of the export time.
    const scene_model& m = env().scene(s).model;
    for (auto _ : state)
        if (auto r = export_scene(env().scratch, p.base, m.triangles, m.atlas); !r)
            fail(r.error().message);
    remove_files(p);
}

// The TGA file as the format describes it, byte by byte: the 18 header fields, then every
// pixel with its first and third byte exchanged.
std::vector<std::uint8_t> tga_reference(const std::vector<std::uint8_t>& atlas) {
    std::vector<std::uint8_t> f = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 8, 32, 0};
    f.reserve(f.size() + atlas.size());
    // A pixel 1 2 3 4 comes out as 3 2 1 4. An incomplete pixel at the end would be dropped.
    for (std::size_t i = 0; i + 4 <= atlas.size(); i += 4)
        f.insert(f.end(), {atlas[i + 2], atlas[i + 1], atlas[i], atlas[i + 3]});
    return f;
}

// Joins in the same order as files_of, so that the two results can be compared with ==.
std::vector<std::uint8_t> bytes_of(const std::string& a, const std::string& b) {
    std::vector<std::uint8_t> v(a.begin(), a.end());
    v.insert(v.end(), b.begin(), b.end());
    return v;
}

// The OBJ file's bytes followed by the MTL file's.
std::vector<std::uint8_t> files_of(const paths& p) {
    // A missing file reads as empty, so it shows up as a difference in the comparison.
    auto bytes = read_file(p.obj);
    const auto mtl = read_file(p.mtl);
    bytes.insert(bytes.end(), mtl.begin(), mtl.end());
    return bytes;
}

} // namespace

// Checks that the fast writers and the plain ones they are timed against give the same bytes;
// otherwise their times would not describe the same work. A mismatch is passed to record_check as
// false, while a failed write ends the run.
void verify_export_paths() {
    for (const bench_scene& s : bench_scenes()) {
        const paths p = paths_of(s);
        const scene_model& m = env().scene(s).model;
        const char* label = s.label.c_str();

        const std::string obj = obj_text(p.mtl_name, m.triangles);
        const std::string mtl = mtl_text(p.tga_name);
        // An empty scene doesn't pass, since equal output without any triangles would prove
        // little.
        record_check("OBJ+MTL text, obj_text = snprintf per line", label,
                     !m.triangles.empty() && obj == obj_text_snprintf(p.mtl_name, m.triangles) &&
                         mtl == mtl_text_snprintf(p.tga_name));

        const auto fast_files = bytes_of(obj, mtl);
        if (auto r = write_obj_mtl(p, m.triangles); !r) fail(r.error().message);
        // The files must be read now, because the fprintf writer is about to overwrite the same
        // paths.
        const bool streamed_same = files_of(p) == fast_files;
        if (!write_obj_mtl_fprintf(p.obj, p.mtl, p.mtl_name, p.tga_name, m.triangles))
            fail("cannot write " + p.obj.string());
        // Both sets of files are compared with the text built in memory, so they also equal each
        // other.
        record_check("OBJ+MTL files, streamed = fprintf per line", label,
                     streamed_same && files_of(p) == fast_files);

        const auto reference = tga_reference(m.atlas);
        auto in_memory = tga_file_bytes(export_atlas_size, export_atlas_size, 32, m.atlas);
        if (write_tga(p.tga.c_str(), export_atlas_size, export_atlas_size, 32, m.atlas.data()) != 5)
            fail("cannot write " + p.tga.string());
        // in_memory is tested before it is dereferenced. The bytes in memory and those on disk
        // must both match the reference, which also covers the input of bm_tga_floor.
        record_check("TGA file, write_tga = byte-by-byte header and swap", label,
                     in_memory && *in_memory == reference && read_file(p.tga) == reference);
        remove_files(p);
    }
}

// Names combine the work and the scene, as in "tga/largest". Each benchmark gets its own copy of
// the scene description, and the scenes are not built here.
void register_export_benchmarks() {
    for (const bench_scene& s : bench_scenes()) {
        add("obj_mtl_memory", s, bm_obj_mtl_memory);
        add("obj_mtl_memory_snprintf", s, bm_obj_mtl_memory_snprintf);
        add("obj_mtl_file", s, bm_obj_mtl_file);
        add("obj_mtl_file_fprintf", s, bm_obj_mtl_file_fprintf);
        add("obj_mtl_file_floor_fwrite", s, bm_obj_mtl_file_floor);
        add("tga", s, bm_tga);
        add("tga_floor_fwrite", s, bm_tga_floor);
        add("export_scene", s, bm_export_scene);
    }
}

} // namespace bv::bench
