#pragma once
// Scratch room an export reuses from one scene to the next on the same thread: a batch export
// writes scene after scene, and fresh pages for each would cost more than the work in them.
#include <cstddef>
#include <memory>
#include <span>
#include <type_traits>

namespace bv {

/// Room for `count` values of trivial type T, uninitialised, the calling thread's own and
/// kept for its next call. `Tag` tells apart the buffers of one type that one export holds
/// at once; what a buffer holds lasts until the thread next asks for it.
template <class T, int Tag> std::span<T> thread_buffer(std::size_t count) {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_default_constructible_v<T>);
    thread_local std::unique_ptr<T[]> buffer;
    thread_local std::size_t capacity = 0;
    if (capacity < count) {
        buffer.reset();
        buffer.reset(new T[count]);
        capacity = count;
    }
    return {buffer.get(), count};
}

} // namespace bv
