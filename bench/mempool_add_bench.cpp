// Adding 10,000 and 100,000 entries to the memory pool through the ancestor
// search (limits 25, 101,000, 25, 101,000) and addUnchecked: independent
// transactions and chains of 25. Baselines: inserting the same entries into a
// std::map by id and into the bare five-index container. The "Scale" groups
// put 100,000 entries into one pool against ten pools of 10,000, so that their
// ratio is the cost per entry at 100,000 over that at 10,000.
#include "mempool/txmempool.h"

#include "script/script.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

const uint64_t LIMIT_COUNT = 25;
const uint64_t LIMIT_SIZE = 101000;

/** Entries of `n` transactions; with `chains`, each spends the one before it
 *  in runs of 25, otherwise each spends a confirmed output. */
std::vector<CTxMemPoolEntry> MakeEntries(size_t n, bool chains)
{
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    std::vector<CTxMemPoolEntry> entries;
    entries.reserve(n);
    uint256 prev;
    for (size_t i = 0; i < n; i++) {
        CMutableTransaction mtx;
        if (chains && i % 25 != 0) {
            mtx.vin.emplace_back(CTxIn(COutPoint(prev, 0), CScript() << OP_TRUE));
        } else {
            uint256 confirmed;
            for (int b = 0; b < 8; b++) confirmed.begin()[b] = static_cast<unsigned char>(i >> (8 * b));
            confirmed.begin()[31] = 0xc0;
            mtx.vin.emplace_back(CTxIn(COutPoint(confirmed, 1), CScript() << OP_TRUE));
        }
        mtx.vout.emplace_back(CTxOut(100000, CScript() << OP_DUP << OP_HASH160 << std::vector<unsigned char>(20, static_cast<unsigned char>(i)) << OP_EQUALVERIFY << OP_CHECKSIG));
        mtx.nLockTime = static_cast<uint32_t>(i);
        const SharedTransaction tx = MakeSharedTransaction(std::move(mtx));
        prev = tx->GetHash();
        // Height 0, the height a new pool's fee estimator starts at: as at a
        // node's tip, the estimator tracks every entry.
        entries.emplace_back(tx, 1000 + static_cast<CAmount>(i % 977), static_cast<int64_t>(i), 0, false, 4, LockPoints());
    }
    return entries;
}

const std::vector<CTxMemPoolEntry>& Entries(size_t n, bool chains)
{
    static std::map<std::pair<size_t, bool>, std::vector<CTxMemPoolEntry>> cache;
    auto it = cache.find({n, chains});
    if (it == cache.end()) it = cache.emplace(std::make_pair(n, chains), MakeEntries(n, chains)).first;
    return it->second;
}

void AddToPool(CTxMemPool& pool, const std::vector<CTxMemPoolEntry>& entries, benchmark::State* state);

/**
 * Grows the heap to what `rounds` pools of these entries take, and keeps it
 * (see MakeEntries), so that no case pays for fresh pages that the case
 * before it did not need: without this a case of one long iteration spends
 * much of its time in page faults.
 */
void WarmHeap(const std::vector<CTxMemPoolEntry>& entries, int rounds)
{
    std::vector<std::unique_ptr<CTxMemPool>> pools;
    for (int r = 0; r < rounds; r++) {
        pools.push_back(std::make_unique<CTxMemPool>());
        AddToPool(*pools.back(), entries, nullptr);
    }
}

void AddToPool(CTxMemPool& pool, const std::vector<CTxMemPoolEntry>& entries, benchmark::State* state)
{
    std::string error;
    for (const CTxMemPoolEntry& entry : entries) {
        CTxMemPool::EntrySet ancestors;
        if (!pool.CalculateMemPoolAncestors(entry, ancestors, LIMIT_COUNT, LIMIT_SIZE, LIMIT_COUNT, LIMIT_SIZE, error)) {
            if (state) state->SkipWithError(error.c_str());
            return;
        }
        pool.addUnchecked(entry.GetTransaction().GetHash(), entry, ancestors);
    }
}

/** `rounds` pools of `n` entries each per iteration; building and freeing
 *  the pools is not timed. */
void PoolAdd(benchmark::State& state, size_t n, bool chains, int rounds)
{
    const std::vector<CTxMemPoolEntry>& entries = Entries(n, chains);
    WarmHeap(entries, rounds);
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::unique_ptr<CTxMemPool>> pools;
        for (int r = 0; r < rounds; r++) pools.push_back(std::make_unique<CTxMemPool>());
        state.ResumeTiming();
        for (auto& pool : pools) AddToPool(*pool, entries, &state);
        state.PauseTiming();
        pools.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n * rounds);
}

void MapInsert(benchmark::State& state, size_t n, bool chains)
{
    const std::vector<CTxMemPoolEntry>& entries = Entries(n, chains);
    for (auto _ : state) {
        state.PauseTiming();
        auto map = std::make_unique<std::map<uint256, CTxMemPoolEntry>>();
        state.ResumeTiming();
        for (const CTxMemPoolEntry& entry : entries) map->emplace(entry.GetTransaction().GetHash(), entry);
        state.PauseTiming();
        map.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void ContainerInsert(benchmark::State& state, size_t n, bool chains)
{
    const std::vector<CTxMemPoolEntry>& entries = Entries(n, chains);
    for (auto _ : state) {
        state.PauseTiming();
        auto set = std::make_unique<IndexedEntrySet>();
        state.ResumeTiming();
        for (const CTxMemPoolEntry& entry : entries) set->insert(entry);
        state.PauseTiming();
        set.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

} // namespace

#define POOL_ADD_GROUP(group, n, chains)                                                                            \
    BENCHMARK_CAPTURE(PoolAdd, group##_ours, n, chains, 1)->Name(#group "/ours")->Unit(benchmark::kMillisecond);  \
    BENCHMARK_CAPTURE(MapInsert, group##_map, n, chains)->Name(#group "/map")->Unit(benchmark::kMillisecond);      \
    BENCHMARK_CAPTURE(ContainerInsert, group##_container, n, chains)->Name(#group "/container")->Unit(benchmark::kMillisecond);

POOL_ADD_GROUP(PoolAddIndependent10k, 10000, false)
POOL_ADD_GROUP(PoolAddIndependent100k, 100000, false)
POOL_ADD_GROUP(PoolAddChains10k, 10000, true)
POOL_ADD_GROUP(PoolAddChains100k, 100000, true)

BENCHMARK_CAPTURE(PoolAdd, scale_independent_ours, 100000, false, 1)->Name("PoolAddScaleIndependent/ours")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PoolAdd, scale_independent_small, 10000, false, 10)->Name("PoolAddScaleIndependent/10x10k")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PoolAdd, scale_chains_ours, 100000, true, 1)->Name("PoolAddScaleChains/ours")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PoolAdd, scale_chains_small, 10000, true, 10)->Name("PoolAddScaleChains/10x10k")->Unit(benchmark::kMillisecond);
