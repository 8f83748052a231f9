// The least-work mode of the benchmarks (TAVRIN_BENCH_LEAST set in the
// environment), in which the test build runs every case once to see that each
// still works and leaves the process sound for the next: the cases that would
// take long there take smaller inputs. Its times mean nothing.
#ifndef TAVRIN_BENCH_LEAST_H
#define TAVRIN_BENCH_LEAST_H

#include <cstdlib>

namespace bench {

inline bool LeastWork()
{
    static const bool fLeast = std::getenv("TAVRIN_BENCH_LEAST") != nullptr;
    return fLeast;
}

/** full, or least in the least-work mode. */
template <typename T>
T Least(T full, T least)
{
    return LeastWork() ? least : full;
}

} // namespace bench

#endif // TAVRIN_BENCH_LEAST_H
