#pragma once
// The number of cores this process may run on. std::thread::hardware_concurrency() counts the
// machine's cores even when the process is confined to fewer (taskset, a container's cpuset),
// and starting a worker per machine core then only adds contention and memory.
#include <sched.h>

#include <thread>

namespace bv {

inline unsigned usable_cores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return unsigned(n);
    }
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? n : 1;
}

} // namespace bv
