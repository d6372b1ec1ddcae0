#include "core/parallel.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace bv {
namespace {

TEST(RunPartsOn, EveryPartRunsOnceOnAWorkerOfItsOwnRange) {
    for (const unsigned threads : {1u, 3u, 8u}) {
        for (const std::size_t count :
             {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{1000}}) {
            std::vector<std::atomic<int>> runs(count);
            std::atomic<bool> worker_in_range{true};
            run_parts_on(threads, count, [&](std::size_t i, unsigned worker) {
                ++runs[i];
                if (worker >= threads || worker >= count) worker_in_range = false;
            });
            for (std::size_t i = 0; i < count; ++i)
                EXPECT_EQ(runs[i], 1) << "part " << i << " of " << count << " on " << threads;
            EXPECT_TRUE(worker_in_range);
        }
    }
}

TEST(RunPartsOn, ThreadStateIsNeverSharedBetweenTwoThreadsAtOnce) {
    // The exporter keeps one scene's buffers per worker number: two threads must never hold
    // the same number at the same time.
    constexpr unsigned threads = 4;
    std::array<std::atomic<int>, threads> holders{};
    std::atomic<bool> shared{false};
    run_parts_on(threads, 2000, [&](std::size_t, unsigned worker) {
        if (++holders[worker] != 1) shared = true;
        std::this_thread::yield();
        --holders[worker];
    });
    EXPECT_FALSE(shared);
}

TEST(RunPartsOn, TheFirstFailureComesBackAndStopsTheHandingOut) {
    std::atomic<std::size_t> ran{0};
    EXPECT_THROW(run_parts_on(4, 100000,
                              [&](std::size_t i) {
                                  ++ran;
                                  if (i == 10) throw std::runtime_error("part 10");
                              }),
                 std::runtime_error);
    EXPECT_LT(ran.load(), 100000u);
    // On one thread the parts after the failing one are not run at all.
    ran = 0;
    EXPECT_THROW(run_parts_on(1, 50,
                              [&](std::size_t i) {
                                  ++ran;
                                  if (i == 10) throw std::runtime_error("part 10");
                              }),
                 std::runtime_error);
    EXPECT_EQ(ran.load(), 11u);
}

} // namespace
} // namespace bv
