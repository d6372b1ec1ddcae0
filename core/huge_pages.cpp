/*
 * Rounds a buffer inward to page boundaries and hands that range to madvise, ignoring the result
 * since a refusal costs only speed.
 */
#include "core/huge_pages.hpp"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace bv {

void advise_huge_pages(void* data, std::size_t bytes) {
#if defined(MADV_HUGEPAGE)
    // Smaller buffers hold no whole 2 MiB page to speak of.
    constexpr std::size_t worth_it = std::size_t{4} << 20;
    if (!data || bytes < worth_it) return;
    static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    // The masks below need a power of two; sysconf's -1 on failure, all ones once cast, is also
    // turned away here.
    if (page == 0 || (page & (page - 1)) != 0) return;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    // madvise wants an aligned start: with 4096-byte pages, 0x1010 becomes 0x2000.
    const std::uintptr_t first = (begin + page - 1) & ~(page - 1);
    const std::uintptr_t last = (begin + bytes) & ~(page - 1);
    if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

} // namespace bv
