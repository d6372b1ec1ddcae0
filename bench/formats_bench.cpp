// The indexed exports: the glTF binary and the indexed OBJ written to files beside the exact
// export of the same scene, and their parts measured against the libraries they could have
// used instead: PNG encoders (libpng, the one used; libspng; stb_image_write) on the same
// pixels, and vertex sharing by meshoptimizer's remap against the hash table used.
#include "bench/bench_env.hpp"
#include "bench/suites.hpp"
#include "tests/export/obj_text.hpp"

#include "export/atlas_png.hpp"
#include "export/export_formats.hpp"
#include "export/export_scene.hpp"
#include "export/glb_compact.hpp"
#include "export/glb_writer.hpp"
#include "export/obj_indexed_writer.hpp"
#include "export/obj_writer.hpp"
#include "export/output_file.hpp"
#include "export/parallel_parts.hpp"
#include "mesh_index.hpp"

#include <benchmark/benchmark.h>
#include <meshoptimizer.h>
#include <png.h>
#include <spng.h>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

#include <csetjmp>
#include <cstdlib>
#include <cstring>

namespace bv::bench {
namespace {

// Pixels per atlas row; at four bytes a pixel a row is 8192 bytes. The row count given to the
// encoders must go with this width, as kept_pixels cuts the atlas by it.
constexpr int atlas_width = 2048;

const scene_model& model_of(const bench_scene& s) { return env().scene(s).model; }

// One base name per scene for every format, so each iteration writes over the files of the last
// one and remove_scene can find them by extension.
std::string base_of(const bench_scene& s) { return "bench-formats-" + s.label; }

void remove_scene(const bench_scene& s) {
    std::error_code ec;
    for (const char* ext : {".obj", ".mtl", ".tga", ".png", ".glb", "-compact.glb"})
        std::filesystem::remove(env().scratch / (base_of(s) + ext), ec);
}

void bm_format_file(benchmark::State& state, bench_scene s, export_format format) {
    const scene_model& m = model_of(s);
    // The timed part is the whole export, from the model in memory to the files in the scratch
    // directory. The removal comes after the loop, so it is not counted.
    for (auto _ : state)
        if (auto r = export_scene_as(format, env().scratch, base_of(s), m); !r)
            fail(r.error().message);
    remove_scene(s);
}

// The indexed OBJ and its MTL alone, like to like with obj_mtl_file.
void bm_obj_indexed_mtl_file(benchmark::State& state, bench_scene s) {
    const scene_model& m = model_of(s);
    const int rows = atlas_rows_in_use(m.atlas, m.triangles);
    const std::string base = base_of(s);
    for (auto _ : state) {
        const auto obj = obj_indexed_pieces(base, build_indexed_mesh(m.map), rows);
        const std::string mtl = mtl_png_text(base + ".png");
        scene_file obj_file{base + ".obj", {}};
        for (const auto& piece : obj)
            obj_file.pieces.emplace_back(reinterpret_cast<const std::uint8_t*>(piece.data()),
                                         piece.size());
        const scene_file files[] = {
            std::move(obj_file),
            {base + ".mtl", {{reinterpret_cast<const std::uint8_t*>(mtl.data()), mtl.size()}}}};
        if (auto r = write_scene_files(env().scratch, files); !r) fail(r.error().message);
    }
    remove_scene(s);
}

void bm_glb_memory(benchmark::State& state, bench_scene s) {
    const scene_model& m = model_of(s);
    for (auto _ : state) {
        // Stops at the finished pieces in memory: nothing reaches the disk, so there is nothing to
        // remove afterwards. Freeing the result at the end of each iteration is timed too.
        auto glb = glb_file_pieces(base_of(s), m.map, m.atlas);
        if (!glb) fail(glb.error().message);
        benchmark::DoNotOptimize(glb->head.data());
    }
}

// --- PNG encoders, all on the same kept rows --------------------------------------------

std::span<const std::uint8_t> kept_pixels(const scene_model& m, int& rows) {
    // Sets the caller's row count as well as returning the pixels, so that the two agree. The span
    // is a view into the model's atlas, not a copy: 100 rows in use give its first 100 * 2048 * 4
    // = 819200 bytes.
    rows = atlas_rows_in_use(m.atlas, m.triangles);
    return std::span(m.atlas).first(std::size_t(rows) * atlas_width * 4);
}

void bm_png_libpng(benchmark::State& state, bench_scene s) {
    int rows = 0;
    // Called for the row count alone; atlas_png takes the whole atlas together with that number.
    kept_pixels(model_of(s), rows);
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto png = atlas_png(model_of(s).atlas, rows);
        if (!png) fail(png.error().message);
        bytes = png->size();
    }
    state.counters["png_bytes"] = double(bytes);
}

// The same on one thread: the stripes one after the other, as in a batch export with as many
// jobs as cores; like to like with the one-stream encoders below.
void bm_png_one_thread(benchmark::State& state, bench_scene s) {
    int rows = 0;
    kept_pixels(model_of(s), rows);
    // The limit is shared by the whole process, so the old value is kept and put back after the
    // loop; otherwise every later benchmark that obeys it would run on one thread too.
    const unsigned limit = export_thread_limit().exchange(1);
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto png = atlas_png(model_of(s).atlas, rows);
        if (!png) fail(png.error().message);
        bytes = png->size();
    }
    export_thread_limit() = limit;
    state.counters["png_bytes"] = double(bytes);
}

// libpng as it is usually driven: one zlib stream (level 1, no filters) fed row by row, on
// the same palette numbers.
void png_append(png_structp png, png_bytep data, png_size_t size) {
    // The pointer is the vector handed to png_set_write_fn in libpng_serial. libpng calls this
    // many times for one file, so the bytes are added at the end, in order.
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + size);
}

std::size_t libpng_serial(std::span<const std::uint8_t> pixels, int rows) {
    palette_image image;
    if (!to_palette(pixels, image)) fail("the atlas has more than 256 colours");
    std::vector<std::uint8_t> file;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) fail("libpng failed");
    png_set_write_fn(png, &file, png_append, nullptr);
    png_set_compression_level(png, 1);
    png_set_compression_buffer_size(png, 1u << 20);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_IHDR(png, info, atlas_width, png_uint_32(rows), 8, PNG_COLOR_TYPE_PALETTE,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::array<png_color, 256> plte{};
    std::array<png_byte, 256> alpha{};
    for (std::size_t i = 0; i < image.colours.size(); ++i) {
        std::uint8_t b[4];
        std::memcpy(b, &image.colours[i], 4);
        plte[i] = {b[0], b[1], b[2]};
        alpha[i] = b[3];
    }
    png_set_PLTE(png, info, plte.data(), int(image.colours.size()));
    png_set_tRNS(png, info, alpha.data(), int(image.colours.size()), nullptr);
    png_write_info(png, info);
    for (int r = 0; r < rows; ++r)
        png_write_row(png, image.indices.data() + std::size_t(r) * atlas_width);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return file.size();
}

void bm_png_libpng_serial(benchmark::State& state, bench_scene s) {
    int rows = 0;
    const auto pixels = kept_pixels(model_of(s), rows);
    std::size_t bytes = 0;
    for (auto _ : state) bytes = libpng_serial(pixels, rows);
    state.counters["png_bytes"] = double(bytes);
}

// libspng at zlib level 1 without filters; palette (with the same conversion) or RGBA.
std::size_t spng_encode(std::span<const std::uint8_t> pixels, int rows, bool palette) {
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    // Makes libspng collect the file in its own memory, which spng_get_png_buffer below depends
    // on.
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, 1);
    spng_set_option(ctx, SPNG_FILTER_CHOICE, SPNG_DISABLE_FILTERING);
    spng_ihdr ihdr{};
    ihdr.width = atlas_width;
    ihdr.height = std::uint32_t(rows);
    ihdr.bit_depth = 8;
    // Declared outside the branch because data may point into its indices, which must still exist
    // when spng_encode_image reads them.
    palette_image image;
    const void* data = pixels.data();
    std::size_t size = pixels.size();
    // With palette false the conversion is not even tried, so the RGBA figure does not pay for it.
    // With palette true, a failed conversion falls back to RGBA, where libpng_serial would stop.
    if (palette && to_palette(pixels, image)) {
        ihdr.color_type = SPNG_COLOR_TYPE_INDEXED;
        spng_plte plte{};
        spng_trns trns{};
        plte.n_entries = std::uint32_t(image.colours.size());
        for (std::size_t i = 0; i < image.colours.size(); ++i) {
            std::uint8_t b[4];
            std::memcpy(b, &image.colours[i], 4);
            plte.entries[i] = {b[0], b[1], b[2], 255};
            trns.type3_alpha[i] = b[3];
            // Ends as one past the last colour that is not opaque, since PNG takes colours without
            // an alpha entry as opaque. Alphas 0, 255, 128, 255 give 1, then 3, so three entries
            // are written; all 255 leaves 0 and the chunk is left out.
            if (b[3] != 255) trns.n_type3_entries = std::uint32_t(i + 1);
        }
        spng_set_ihdr(ctx, &ihdr);
        spng_set_plte(ctx, &plte);
        if (trns.n_type3_entries) spng_set_trns(ctx, &trns);
        data = image.indices.data();
        size = image.indices.size();
    } else {
        ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
        spng_set_ihdr(ctx, &ihdr);
    }
    // SPNG_FMT_PNG says that the data is already laid out as the header describes, which fits both
    // branches. Finalizing also writes the end of the file, so the buffer can be fetched next.
    if (int e = spng_encode_image(ctx, data, size, SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE); e != 0)
        fail(std::string("spng: ") + spng_strerror(e));
    std::size_t length = 0;
    int error = 0;
    // The buffer now belongs to the caller, so it is freed here separately from the context.
    void* png = spng_get_png_buffer(ctx, &length, &error);
    if (!png) fail(std::string("spng: ") + spng_strerror(error));
    std::free(png);
    spng_ctx_free(ctx);
    return length;
}

void bm_png_spng(benchmark::State& state, bench_scene s, bool palette) {
    int rows = 0;
    const auto pixels = kept_pixels(model_of(s), rows);
    std::size_t bytes = 0;
    for (auto _ : state) bytes = spng_encode(pixels, rows, palette);
    state.counters["png_bytes"] = double(bytes);
}

void bm_png_stb(benchmark::State& state, bench_scene s) {
    int rows = 0;
    const auto pixels = kept_pixels(model_of(s), rows);
    // A global of stb_image_write, set once before the loop. The filter choice stays at the
    // library's default, whereas libpng_serial and spng_encode turn filters off.
    stbi_write_png_compression_level = 1;
    std::size_t bytes = 0;
    for (auto _ : state) {
        int length = 0;
        // The encoder takes one to four channels and no palette, so it gets the RGBA pixels, with
        // 2048 * 4 = 8192 bytes from one row to the next.
        unsigned char* png =
            stbi_write_png_to_mem(pixels.data(), atlas_width * 4, atlas_width, rows, 4, &length);
        if (!png) fail("stb_image_write failed");
        bytes = std::size_t(length);
        STBIW_FREE(png);
    }
    state.counters["png_bytes"] = double(bytes);
}

// --- vertex sharing -----------------------------------------------------------------------

void bm_index_hash(benchmark::State& state, bench_scene s) {
    const scene_model& m = model_of(s);
    for (auto _ : state) {
        // Starts from the same triangle records as bm_index_meshopt, so these two can be compared
        // directly; bm_index_grid starts from the map instead.
        auto mesh = index_corners(m.triangles, 1.0);
        benchmark::DoNotOptimize(mesh.numbers.data());
    }
}

// The same vertices made from the grid, cell by cell, as the exports make them.
void bm_index_grid(benchmark::State& state, bench_scene s) {
    const scene_model& m = model_of(s);
    for (auto _ : state) {
        auto mesh = build_indexed_mesh(m.map);
        benchmark::DoNotOptimize(mesh.indices.data());
    }
}

// The same corners handed to meshoptimizer: every corner as the 32-byte vertex the GLB
// stores (negative zeros made positive first, as the remap compares bytes), then its remap.
struct meshopt_corners {
    // Each distinct vertex once.
    std::vector<gltf_vertex> vertices;
    // One number per triangle corner, in triangle order, pointing into vertices.
    std::vector<std::uint32_t> indices;
};

meshopt_corners index_meshopt(std::span<const mesh_triangle> triangles) {
    std::vector<gltf_vertex> corners(triangles.size() * 3);
    std::size_t k = 0;
    for (const auto& t : triangles) {
        const std::array<float, 3> n = {float(t.normal[0]) + 0.0f, float(t.normal[1]) + 0.0f,
                                        float(t.normal[2]) + 0.0f};
        for (int c = 0; c < 3; ++c) {
            const auto& p = t.vertices[std::size_t(c)];
            const auto& st = t.tex_coords[std::size_t(c)];
            corners[k++] = {{float(p[0]) + 0.0f, float(p[1]) + 0.0f, float(p[2]) + 0.0f},
                            n,
                            {float(st[0]) + 0.0f, float(st[1]) + 0.0f}};
        }
    }
    meshopt_corners out;
    out.indices.resize(corners.size());
    const std::size_t unique =
        meshopt_generateVertexRemap(out.indices.data(), nullptr, corners.size(), corners.data(),
                                    corners.size(), sizeof(gltf_vertex));
    out.vertices.resize(unique);
    meshopt_remapVertexBuffer(out.vertices.data(), corners.data(), corners.size(),
                              sizeof(gltf_vertex), out.indices.data());
    return out;
}

void bm_index_meshopt(benchmark::State& state, bench_scene s) {
    const scene_model& m = model_of(s);
    for (auto _ : state) {
        // Times the building of the corner array as well as the remap, because the hash table
        // version also starts from the triangles.
        auto mesh = index_meshopt(m.triangles);
        benchmark::DoNotOptimize(mesh.vertices.data());
    }
}

} // namespace

void verify_format_paths() {
    for (const bench_scene& s : bench_scenes()) {
        const scene_model& m = model_of(s);
        const char* label = s.label.c_str();
        const auto shared = index_corners(m.triangles, 1.0);
        const auto own = shared.values();
        const auto meshopt = index_meshopt(m.triangles);
        bool same = own.size() == meshopt.vertices.size() &&
                    shared.numbers.size() == meshopt.indices.size();
        for (std::size_t i = 0; same && i < shared.numbers.size(); ++i)
            same = own[shared.numbers[i]] == meshopt.vertices[meshopt.indices[i]];
        record_check("shared vertices, hash table = meshoptimizer remap", label, same);
        const auto from_grid = build_indexed_mesh(m.map);
        const auto from_records = indexed_mesh_of(m.triangles);
        record_check("shared vertices, from the grid = from the mesh records", label,
                     from_grid.vertices == from_records.vertices &&
                         from_grid.normals == from_records.normals &&
                         from_grid.indices == from_records.indices &&
                         from_grid.indices == shared.numbers);

        auto glb = glb_file(base_of(s), m.triangles, m.atlas);
        if (!glb) fail(glb.error().message);
        auto grid_glb = glb_file_pieces(base_of(s), m.map, m.atlas);
        if (!grid_glb) fail(grid_glb.error().message);
        std::vector<std::uint8_t> grid_bytes;
        for (const auto& piece : grid_glb->pieces())
            grid_bytes.insert(grid_bytes.end(), piece.begin(), piece.end());
        record_check("GLB bytes, from the grid = from the mesh records", label, grid_bytes == *glb);
        benchmark::AddCustomContext("glb bytes " + s.label, std::to_string(glb->size()));
        benchmark::AddCustomContext("glb vertices " + s.label, std::to_string(own.size()));
        // The compact GLB as written, and in the other layouts it was measured against.
        using order = glb_compact_settings::order;
        struct layout {
            const char* name;
            glb_compact_settings settings;
        };
        const layout layouts[] = {
            {"", {}},
            {" scene order", {.triangle_order = order::as_built}},
            {" scene order, index sequence",
             {.triangle_order = order::as_built, .triangle_codec = false}},
            {" cache order", {.triangle_order = order::vertex_cache}},
            {" 8-bit normals", {.normal_bits = 8}},
        };
        for (const layout& l : layouts) {
            auto compact = glb_compact_file(base_of(s), m.map, m.atlas, l.settings);
            if (!compact) fail(compact.error().message);
            benchmark::AddCustomContext("glb-compact bytes " + s.label + l.name,
                                        std::to_string(compact->size()));
        }
        const int rows = atlas_rows_in_use(m.atlas, m.triangles);
        benchmark::AddCustomContext(
            "obj-indexed bytes " + s.label,
            std::to_string(obj_indexed_text(base_of(s), m.triangles, rows).size()));
        benchmark::AddCustomContext(
            "exact obj bytes " + s.label,
            std::to_string(obj_text(base_of(s) + ".mtl", m.triangles).size()));
    }
}

void register_format_benchmarks() {
    for (const bench_scene& s : bench_scenes()) {
        add("format_glb_file", s,
            [](benchmark::State& st, bench_scene b) { bm_format_file(st, b, export_format::glb); });
        add("format_glb_compact_file", s, [](benchmark::State& st, bench_scene b) {
            bm_format_file(st, b, export_format::glb_compact);
        });
        add("format_obj_indexed_file", s, [](benchmark::State& st, bench_scene b) {
            bm_format_file(st, b, export_format::obj_indexed);
        });
        add("format_exact_file", s,
            [](benchmark::State& st, bench_scene b) { bm_format_file(st, b, export_format::obj); });
        add("obj_indexed_mtl_file", s, bm_obj_indexed_mtl_file);
        add("glb_memory", s, bm_glb_memory);
        add("png_striped_palette", s, bm_png_libpng);
        add("png_striped_one_thread", s, bm_png_one_thread);
        add("png_libpng_serial_palette", s, bm_png_libpng_serial);
        add("png_spng_palette", s,
            [](benchmark::State& st, bench_scene b) { bm_png_spng(st, b, true); });
        add("png_spng_rgba", s,
            [](benchmark::State& st, bench_scene b) { bm_png_spng(st, b, false); });
        add("png_stb_rgba", s, bm_png_stb);
        add("index_hash", s, bm_index_hash);
        add("index_meshopt", s, bm_index_meshopt);
        add("index_grid", s, bm_index_grid);
    }
}

} // namespace bv::bench
