#include "export/mesh_index.hpp"

#include <bit>
#include <cstring>
#include <memory>

namespace bv {
namespace {

// An open-addressing table of numbers into `keys`, for keys that are arrays of 4- or 8-byte
// values compared bit for bit. Sized for `expected` keys at a load of at most one half.
template <class Key> class key_numbers {
  public:
    explicit key_numbers(std::size_t expected) {
        std::size_t size = 16;
        while (size < 2 * expected) size *= 2;
        mask_ = size - 1;
        slots_ = std::make_unique<std::uint32_t[]>(size); // 0: empty, else number + 1
        keys.reserve(expected);
    }

    std::uint32_t number_of(const Key& key) {
        std::size_t s = hash(key) & mask_;
        for (;;) {
            const std::uint32_t n = slots_[s];
            if (n == 0) {
                keys.push_back(key);
                slots_[s] = static_cast<std::uint32_t>(keys.size());
                return n + static_cast<std::uint32_t>(keys.size()) - 1;
            }
            if (std::memcmp(&keys[n - 1], &key, sizeof(Key)) == 0) return n - 1;
            s = (s + 1) & mask_;
        }
    }

    std::vector<Key> keys;

  private:
    static std::size_t hash(const Key& key) {
        std::uint64_t words[(sizeof(Key) + 7) / 8] = {};
        std::memcpy(words, &key, sizeof(Key));
        std::uint64_t h = 0x9E3779B97F4A7C15u;
        for (std::uint64_t w : words) {
            h ^= w;
            h *= 0xBF58476D1CE4E5B9u;
            h ^= h >> 31;
        }
        return static_cast<std::size_t>(h ^ (h >> 29));
    }

    std::unique_ptr<std::uint32_t[]> slots_;
    std::size_t mask_ = 0;
};

// -0 becomes 0; every other value, NaN included, keeps its bits.
float plain(float x) { return x + 0.0f; }
double plain(double x) { return x + 0.0; }

} // namespace

indexed_corners index_corners(std::span<const mesh_triangle> triangles, double v_scale) {
    key_numbers<gltf_vertex> table(triangles.size() * 3);
    indexed_corners out;
    out.indices.resize(triangles.size() * 3);
    std::uint32_t* index = out.indices.data();
    for (const mesh_triangle& t : triangles) {
        const std::array<float, 3> n = {plain(float(t.normal[0])), plain(float(t.normal[1])),
                                        plain(float(t.normal[2]))};
        for (int c = 0; c < 3; ++c) {
            const auto& p = t.vertices[std::size_t(c)];
            const auto& st = t.tex_coords[std::size_t(c)];
            const gltf_vertex v{{plain(float(p[0])), plain(float(p[1])), plain(float(p[2]))},
                                n,
                                {plain(float(st[0])), plain(float(st[1] * v_scale))}};
            *index++ = table.number_of(v);
        }
    }
    out.vertices = std::move(table.keys);
    return out;
}

indexed_attributes index_attributes(std::span<const mesh_triangle> triangles, double v_offset,
                                    double v_scale) {
    // A scene repeats few distinct values of each kind; the tables are sized for that and
    // grow through the key vectors otherwise.
    key_numbers<std::array<double, 3>> positions(triangles.size() * 3);
    key_numbers<std::array<double, 2>> tex_coords(triangles.size() * 3);
    key_numbers<std::array<double, 3>> normals(triangles.size());
    indexed_attributes out;
    out.corners.resize(triangles.size() * 3);
    auto* corner = out.corners.data();
    for (const mesh_triangle& t : triangles) {
        const std::uint32_t n =
            normals.number_of({plain(t.normal[0]), plain(t.normal[1]), plain(t.normal[2])});
        for (int c = 0; c < 3; ++c) {
            const auto& p = t.vertices[std::size_t(c)];
            const auto& st = t.tex_coords[std::size_t(c)];
            (*corner)[0] = positions.number_of({plain(p[0]), plain(p[1]), plain(p[2])});
            (*corner)[1] = tex_coords.number_of({plain(st[0]), plain(v_offset + st[1] * v_scale)});
            (*corner)[2] = n;
            ++corner;
        }
    }
    out.positions = std::move(positions.keys);
    out.tex_coords = std::move(tex_coords.keys);
    out.normals = std::move(normals.keys);
    return out;
}

} // namespace bv
