#pragma once
// Runs `count` independent parts of one export on a few threads. How the work is cut into
// parts never depends on the number of threads, so the bytes an export writes are the same
// on every machine; only the time differs.
#include "core/cores.hpp"
#include "core/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>

namespace bv {

/// The most threads one export uses: the parts are small.
constexpr unsigned max_export_threads = 8;

/// The threads one export may use (0: as many as the cores allow). A program that runs
/// several exports at once lowers it, so that the exports do not crowd each other out.
inline std::atomic<unsigned>& export_thread_limit() {
    static std::atomic<unsigned> limit{0};
    return limit;
}

/// How many threads an export's parts may run on now.
inline unsigned export_threads() {
    const unsigned limit = export_thread_limit().load(std::memory_order_relaxed);
    const unsigned cores = std::min(usable_cores(), max_export_threads);
    return limit == 0 ? cores : std::min(limit, cores);
}

/// run_parts_on(export_threads(), count, part).
template <class Part> void run_parts(std::size_t count, const Part& part) {
    run_parts_on(export_threads(), count, part);
}

/// Calls side() and main() once each, side() on a thread of its own when the export may use
/// more than one, and returns when both are done. side() must not throw; an exception of
/// main() leaves here once side() is done.
template <class Side, class Main> void run_beside(const Side& side, const Main& main) {
    if (export_threads() > 1) {
        std::jthread other(side);
        main();
    } else {
        side();
        main();
    }
}

} // namespace bv
