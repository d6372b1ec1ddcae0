#pragma once
// The numbers of the glTF 2.0 binary format that both GLB writers use: the file's and the
// chunks' tags, the accessors' component types and the buffer targets as glTF names them
// (OpenGL's enum values), and the 4-byte alignment of every chunk and buffer view.
#include <cstddef>
#include <cstdint>

namespace bv::gltf {

constexpr std::uint32_t glb_magic = 0x46546C67;  // "glTF"
constexpr std::uint32_t chunk_json = 0x4E4F534A; // "JSON"
constexpr std::uint32_t chunk_bin = 0x004E4942;  // "BIN\0"
constexpr int unsigned_byte = 5121, unsigned_short = 5123, unsigned_int = 5125, float_type = 5126;
constexpr int nearest = 9728, clamp_to_edge = 33071;
constexpr int array_buffer = 34962, element_array_buffer = 34963;

constexpr std::size_t pad4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

} // namespace bv::gltf
