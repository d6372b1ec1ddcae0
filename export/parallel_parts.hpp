#pragma once
// Runs `count` independent parts of one export on a few threads. How the work is cut into
// parts never depends on the number of threads, so the bytes an export writes are the same
// on every machine; only the time differs.
#include "core/cores.hpp"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace bv {

/// The most threads one export uses: the parts are small and the batch exporter already runs
/// several exports at once.
constexpr unsigned max_export_threads = 8;

/// Calls part(i) for every i in 0 .. count - 1, each exactly once, on up to
/// min(usable cores, max_export_threads, count) threads, and returns when all are done. The
/// first exception a part throws is rethrown here after every thread has stopped.
template <class Part> void run_parts(std::size_t count, const Part& part) {
    const unsigned threads = static_cast<unsigned>(
        std::min<std::size_t>({usable_cores(), max_export_threads, count}));
    if (threads <= 1) {
        for (std::size_t i = 0; i < count; ++i) part(i);
        return;
    }
    std::atomic<std::size_t> next{0};
    std::exception_ptr failure;
    std::mutex failure_lock;
    auto worker = [&] {
        try {
            for (std::size_t i; (i = next.fetch_add(1)) < count;) part(i);
        } catch (...) {
            next = count;
            std::lock_guard lock(failure_lock);
            if (!failure) failure = std::current_exception();
        }
    };
    {
        std::vector<std::jthread> pool;
        pool.reserve(threads - 1);
        for (unsigned t = 1; t < threads; ++t) pool.emplace_back(worker);
        worker();
    }
    if (failure) std::rethrow_exception(failure);
}

} // namespace bv
