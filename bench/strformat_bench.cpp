/*
 * Times the formatting of one fixed log-style line by strprintf and by snprintf. The second writes
 * to a stack buffer and then copies it into a std::string, so both cases end with a string.
 */
#include "base/strformat.h"

#include <benchmark/benchmark.h>

#include <cstdio>

static void FormatOurs(benchmark::State& state)
{
    for (auto _ : state) benchmark::DoNotOptimize(strprintf("%s height=%d work=%08x %5.2f", "UpdateTip", 305522, 0x1d00ffffu, 3.25));
}
BENCHMARK(FormatOurs)->Name("StrFormat/ours");

static void FormatSnprintf(benchmark::State& state)
{
    char buffer[128];
    for (auto _ : state) {
        std::snprintf(buffer, sizeof(buffer), "%s height=%d work=%08x %5.2f", "UpdateTip", 305522, 0x1d00ffffu, 3.25);
        benchmark::DoNotOptimize(std::string(buffer));
    }
}
BENCHMARK(FormatSnprintf)->Name("StrFormat/snprintf");
