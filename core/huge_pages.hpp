#pragma once
// Archive contents and scene buffers are MiB to tens of MiB and written once, right after
// they are allocated. Backed by ordinary 4 KiB pages, such a buffer takes one page fault per
// page on its first write, and those faults cost several times the writing itself; with
// 2 MiB pages they almost vanish.
#include <cstddef>

namespace bv {

/// Asks the system to back the whole pages of [data, data + bytes) with huge pages where it
/// can. Only a hint: it changes no byte, does nothing for buffers below a few MiB and is
/// ignored where the system does not offer it. Call it before the buffer is first written.
void advise_huge_pages(void* data, std::size_t bytes);

} // namespace bv
