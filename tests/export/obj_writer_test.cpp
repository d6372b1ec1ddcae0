#include "export/obj_writer.hpp"
#include "tests/export/obj_text.hpp"

#include "mesh_fixtures.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <limits>
#include <locale.h>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using bv::mesh_triangle;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    // getline drops the line feed and gives no extra entry for a text that ends in one, which the
    // line count of 65 further down relies on.
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// The OBJ text as the C library's printf writes it under the "C" locale: the reference the
// exported files must match byte for byte.
std::string printf_obj(const std::string& mtl, const std::vector<mesh_triangle>& tris) {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t{});
    // uselocale changes the calling thread alone. The old locale goes back after the last
    // snprintf, so later code in this thread formats as before.
    const locale_t old = uselocale(c);
    std::string s = "o lba_map_mesh\nmtllib " + mtl + "\ng default\n";
    // Room for three of the longest values: the most negative double takes 317 characters under %f
    // (sign, 309 digits, point, six decimals), so a vn line stays below 1000.
    char buf[1200];
    for (const auto& t : tris)
        for (const auto& v : t.vertices) {
            std::snprintf(buf, sizeof buf, "v %f %f %f\n", v[0], v[1], v[2]);
            s += buf;
        }
    for (const auto& t : tris)
        for (const auto& st : t.tex_coords) {
            std::snprintf(buf, sizeof buf, "vt %f %f\n", st[0], st[1]);
            s += buf;
        }
    // The normal is repeated for the three corners, so v, vt and vn run in step and one number
    // serves for all three in a face.
    for (const auto& t : tris)
        for (int i = 0; i < 3; ++i) {
            std::snprintf(buf, sizeof buf, "vn %f %f %f\n", t.normal[0], t.normal[1], t.normal[2]);
            s += buf;
        }
    s += "usemtl lba_map_texture\ns 1\n";
    for (std::size_t k = 0; k < tris.size(); ++k) {
        // OBJ counts from 1: triangle 0 uses 1, 2, 3 and triangle 1 uses 4, 5, 6.
        const std::size_t a = 3 * k + 1;
        std::snprintf(buf, sizeof buf, "f %zu/%zu/%zu %zu/%zu/%zu %zu/%zu/%zu\n", a, a, a, a + 1,
                      a + 1, a + 1, a + 2, a + 2, a + 2);
        s += buf;
    }
    uselocale(old);
    return s;
}

TEST(ObjText, GoldenTwoTriangles) {
    // The slope triangle's -0 keeps its sign as -0.000000, and six decimals round 0.034423828125
    // up to 0.034424.
    const std::vector<mesh_triangle> tris = {bv::test::worked_example_triangle(),
                                             bv::test::slope_triangle()};
    EXPECT_EQ(bv::obj_text("two.mtl", tris), "o lba_map_mesh\n"
                                             "mtllib two.mtl\n"
                                             "g default\n"
                                             "v 2.000000 2.000000 6.000000\n"
                                             "v 2.000000 1.500000 6.000000\n"
                                             "v 3.000000 1.500000 6.000000\n"
                                             "v 0.000000 0.500000 1.000000\n"
                                             "v 1.000000 0.000000 1.000000\n"
                                             "v 1.000000 0.000000 0.000000\n"
                                             "vt 0.023682 0.024902\n"
                                             "vt 0.023682 0.031250\n"
                                             "vt 0.034424 0.036377\n"
                                             "vt 0.500000 0.250000\n"
                                             "vt 0.062500 1.000000\n"
                                             "vt 0.000244 0.999756\n"
                                             "vn 0.000000 0.000000 1.000000\n"
                                             "vn 0.000000 0.000000 1.000000\n"
                                             "vn 0.000000 0.000000 1.000000\n"
                                             "vn -0.447214 0.894427 -0.000000\n"
                                             "vn -0.447214 0.894427 -0.000000\n"
                                             "vn -0.447214 0.894427 -0.000000\n"
                                             "usemtl lba_map_texture\n"
                                             "s 1\n"
                                             "f 1/1/1 2/2/2 3/3/3\n"
                                             "f 4/4/4 5/5/5 6/6/6\n");
}

TEST(ObjText, EmptySceneHasFiveLines) {
    EXPECT_EQ(bv::obj_text("Lobby.mtl", {}),
              "o lba_map_mesh\nmtllib Lobby.mtl\ng default\nusemtl lba_map_texture\ns 1\n");
}

TEST(ObjText, OneShapeOneCell) {
    // a full block: 6 triangles, 18 vertices; the first is the worked example
    auto tris = bv::test::grid_mesh(6);
    tris[0] = bv::test::worked_example_triangle();
    const auto lines = lines_of(bv::obj_text("cell.mtl", tris));
    // The space at the end of a prefix separates v lines from vt and vn lines; rfind at position 0
    // tests the line's start alone.
    auto count = [&](const std::string& prefix) {
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    };
    EXPECT_EQ(count("v "), 18);
    EXPECT_EQ(count("vt "), 18);
    EXPECT_EQ(count("vn "), 18);
    EXPECT_EQ(count("f "), 6);
    ASSERT_EQ(lines.size(), 3u + 18 * 3 + 2 + 6);
    EXPECT_EQ(lines[3], "v 2.000000 2.000000 6.000000");
    EXPECT_EQ(lines[4], "v 2.000000 1.500000 6.000000");
    EXPECT_EQ(lines[21], "vt 0.023682 0.024902");
    EXPECT_EQ(lines[39], "vn 0.000000 0.000000 1.000000");
    EXPECT_EQ(lines[57], "usemtl lba_map_texture");
    EXPECT_EQ(lines[58], "s 1");
    EXPECT_EQ(lines[59], "f 1/1/1 2/2/2 3/3/3");
    EXPECT_EQ(lines.back(), "f 16/16/16 17/17/17 18/18/18");
}

struct mesh_case {
    const char* name;
    std::vector<mesh_triangle> triangles;
};

std::vector<mesh_case> mesh_cases() {
    std::vector<mesh_case> cases;
    cases.push_back({"Empty", {}});
    cases.push_back({"One", bv::test::grid_mesh(1, 2)});
    cases.push_back({"SeveralThousand", bv::test::grid_mesh(4000, 3)});
    // five-digit face indices and a text well past a megabyte
    cases.push_back({"Large", bv::test::grid_mesh(40000, 4)});
    // values only the C library formats (huge, NaN, infinite) mixed with tiny negatives
    auto odd = bv::test::grid_mesh(50, 5);
    // A 64-bit engine fills whole doubles with random bits, and the fixed seed repeats them on
    // each run. Of the values set by hand, -1e-9 has to print as -0.000000 and 1e300 with 301
    // digits before the point.
    std::mt19937_64 rng(6);
    for (auto& t : odd) {
        t.vertices[0][0] = std::bit_cast<double>(rng());
        t.vertices[1][1] = -1e-9;
        t.vertices[2][2] = 1e300;
        t.tex_coords[1][0] = std::numeric_limits<double>::quiet_NaN();
        t.normal[0] = -std::numeric_limits<double>::max();
        t.normal[2] = -std::numeric_limits<double>::infinity();
    }
    cases.push_back({"OutsideTheFastPath", odd});
    return cases;
}

class ObjTextMatchesPrintf : public testing::TestWithParam<mesh_case> {};

TEST_P(ObjTextMatchesPrintf, WholeAndStreamed) {
    const auto& tris = GetParam().triangles;
    const std::string want = printf_obj("scene name.mtl", tris);
    // Compared inside EXPECT_TRUE, so a mismatch does not print two texts that may run to
    // megabytes.
    EXPECT_TRUE(bv::obj_text("scene name.mtl", tris) == want);

    for (std::size_t chunk : {std::size_t{1}, std::size_t{97}, std::size_t{65536}}) {
        SCOPED_TRACE(chunk);
        std::string joined;
        std::size_t pieces = 0;
        auto r = bv::stream_obj_text("scene name.mtl", tris, chunk, [&](std::string_view piece) {
            EXPECT_FALSE(piece.empty());
            joined += piece;
            ++pieces;
            return bv::result<void>{};
        });
        ASSERT_TRUE(r);
        EXPECT_TRUE(joined == want);
        // Catches a text that arrives in one block: the average piece must stay below two chunks.
        // A text of 1310720 bytes needs more than 10 pieces.
        if (chunk == 65536 && want.size() > 4 * chunk) {
            EXPECT_GT(pieces, want.size() / (2 * chunk));
        }
    }
}

// The case names become part of the test names, so they must be unique and hold no spaces.
INSTANTIATE_TEST_SUITE_P(Meshes, ObjTextMatchesPrintf, testing::ValuesIn(mesh_cases()),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(ObjText, StreamStopsAtTheSinksError) {
    const auto tris = bv::test::grid_mesh(3000);
    int calls = 0;
    // The third call fails and the count must stay at 3: no piece follows an error, and the sink's
    // message reaches the caller. The 9000 v lines alone far exceed three chunks of 1000 bytes.
    auto r = bv::stream_obj_text("x.mtl", tris, 1000, [&](std::string_view) -> bv::result<void> {
        if (++calls == 3) return bv::make_error(bv::errc::io, 0, "disk full");
        return {};
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "disk full");
    EXPECT_EQ(calls, 3);
}

TEST(MtlText, GoldenWithoutFinalLineFeed) {
    EXPECT_EQ(bv::mtl_text("Old harbour.tga"), "newmtl lba_map_texture\n"
                                               "Ka 0 0 0\n"
                                               "Kd 1 1 1\n"
                                               "Ks 0 0 0\n"
                                               "Ni 1\n"
                                               "Ns 400\n"
                                               "Tf 1 1 1\n"
                                               "d 1\n"
                                               "map_Kd Old harbour.tga");
}

} // namespace
