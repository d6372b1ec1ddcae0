#pragma once
// Memory fresh from the system is cleared page by page as it is first touched, which on a
// virtual machine can cost more than the work that fills it. A thread with time to spare
// before such work can take that cost early.
#include <cstddef>
#include <functional>

namespace bv {

/// Allocates `bytes`, touches its pages one by one while `keep_going()` holds (asked every
/// MiB; empty: always), and frees it. The allocator keeps a block below its mmap and trim
/// thresholds in the calling thread's pool, so the thread's next blocks of up to that size
/// take pages already cleared.
void ready_memory(std::size_t bytes, const std::function<bool()>& keep_going = {});

} // namespace bv
