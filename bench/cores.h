// The cores this process may run on (its affinity mask), for benchmarks that
// use every core.
#ifndef TAVRIN_BENCH_CORES_H
#define TAVRIN_BENCH_CORES_H

#include <sched.h>

#include <algorithm>
#include <thread>

namespace bench {

inline int Cores()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof(set), &set) == 0) return std::max(1, CPU_COUNT(&set));
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

} // namespace bench

#endif
