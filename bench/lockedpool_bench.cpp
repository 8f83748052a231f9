// Locked pool: allocating and freeing key-sized blocks, against the heap.
#include "base/lockedpool.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

static void LockedPoolOurs(benchmark::State& state)
{
    LockedPool pool(std::make_unique<PosixLockedPageAllocator>());
    std::vector<void*> vBlocks(64);
    for (auto _ : state) {
        // Sizes cycle through 32, 48, 64 and 80 bytes: block 5 gets 32 + 1 * 16 = 48. All 64
        // blocks are live before the first is freed.
        for (size_t i = 0; i < vBlocks.size(); ++i) vBlocks[i] = pool.alloc(32 + (i % 4) * 16);
        for (void* p : vBlocks) pool.free(p);
    }
    state.SetItemsProcessed(state.iterations() * vBlocks.size());
}
BENCHMARK(LockedPoolOurs)->Name("LockedPool/ours");

static void LockedPoolMalloc(benchmark::State& state)
{
    std::vector<void*> vBlocks(64);
    for (auto _ : state) {
        for (size_t i = 0; i < vBlocks.size(); ++i) vBlocks[i] = std::malloc(32 + (i % 4) * 16);
        // Makes the pointers count as used, so that the compiler cannot drop the malloc and free
        // pairs.
        benchmark::DoNotOptimize(vBlocks.data());
        for (void* p : vBlocks) std::free(p);
    }
    state.SetItemsProcessed(state.iterations() * vBlocks.size());
}
BENCHMARK(LockedPoolMalloc)->Name("LockedPool/malloc");
