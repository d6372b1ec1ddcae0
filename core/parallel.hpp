#pragma once
// The one way work runs in parallel here: `count` independent parts handed out one at a time
// to a few threads, the calling thread being one of them. A part is taken by whichever thread
// is free, so the parts must not depend on one another, and nothing they write may depend on
// which thread ran them.
#include <algorithm>
#include <atomic>
#include <concepts>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace bv {

/// Calls part(i) (or part(i, worker), worker in 0 .. threads - 1 naming the thread, for state
/// a thread keeps from one part to the next) for every i in 0 .. count - 1, each exactly once,
/// on up to min(threads, count) threads, and returns when all are done. The first exception
/// a part throws stops the handing out and is rethrown here after every thread has stopped.
template <class Part> void run_parts_on(unsigned threads, std::size_t count, const Part& part) {
    const auto call = [&](std::size_t i, unsigned worker) {
        if constexpr (std::invocable<const Part&, std::size_t, unsigned>)
            part(i, worker);
        else
            part(i);
    };
    threads = static_cast<unsigned>(std::min<std::size_t>(threads, count));
    if (threads <= 1) {
        for (std::size_t i = 0; i < count; ++i) call(i, 0);
        return;
    }
    std::atomic<std::size_t> next{0};
    std::exception_ptr failure;
    std::mutex failure_lock;
    auto worker = [&](unsigned w) {
        try {
            for (std::size_t i; (i = next.fetch_add(1)) < count;) call(i, w);
        } catch (...) {
            next = count;
            std::lock_guard lock(failure_lock);
            if (!failure) failure = std::current_exception();
        }
    };
    {
        std::vector<std::jthread> pool;
        pool.reserve(threads - 1);
        for (unsigned t = 1; t < threads; ++t) pool.emplace_back(worker, t);
        worker(0);
    }
    if (failure) std::rethrow_exception(failure);
}

} // namespace bv
