// The pool's upkeep on 10,000 and 100,000 entries, independent or in chains
// of 25: trimming to half the memory use, and removing a block of 2,000
// transactions whose children stay behind, each beside erasing the same
// entries from the bare five-index container. Replacements (remove two, add
// one) on a pool just past a power of two, beside the same removals alone.
// And the pool's own usage figure beside the heap growth glibc reports for
// 100,000 entries.
#include "mempool/txmempool.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

const size_t CHAIN_LENGTH = 25;
const size_t BLOCK_SIZE = 2000;

/** `nCount` transactions, in chains of `nChain` (1: independent), each with a
 *  different fee rate; every chain's first transaction spends a confirmed output. */
std::vector<CTxMemPoolEntry> MakeEntries(size_t nCount, size_t nChain)
{
    std::vector<CTxMemPoolEntry> entries;
    entries.reserve(nCount);
    uint64_t seed = 0x9e3779b97f4a7c15ULL;
    uint256 prev;
    for (size_t i = 0; i < nCount; i++) {
        CMutableTransaction mtx;
        if (i % nChain == 0) {
            seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
            for (int b = 0; b < 8; b++) prev.begin()[b] = static_cast<unsigned char>(seed >> (8 * b));
            prev.begin()[31] = 0xc0;
        }
        mtx.vin.emplace_back(prev, 0);
        mtx.vout.emplace_back(1000, CScript() << OP_DUP << OP_HASH160 << std::vector<unsigned char>(20, static_cast<unsigned char>(i)) << OP_EQUALVERIFY << OP_CHECKSIG);
        mtx.nLockTime = static_cast<uint32_t>(i);
        const SharedTransaction tx = MakeSharedTransaction(std::move(mtx));
        prev = tx->GetHash();
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        entries.emplace_back(tx, static_cast<CAmount>(1000 + (seed >> 40) % 100000), static_cast<int64_t>(i), 1, false, 4, LockPoints());
    }
    return entries;
}

std::unique_ptr<CTxMemPool> FillPool(const std::vector<CTxMemPoolEntry>& entries)
{
    std::unique_ptr<CTxMemPool> pool(new CTxMemPool());
    const uint64_t nNoLimit = std::numeric_limits<uint64_t>::max();
    for (const CTxMemPoolEntry& entry : entries) {
        CTxMemPool::EntrySet ancestors;
        std::string dummy;
        pool->CalculateMemPoolAncestors(entry, ancestors, nNoLimit, nNoLimit, nNoLimit, nNoLimit, dummy);
        pool->addUnchecked(entry.GetTransaction().GetHash(), entry, ancestors);
    }
    return pool;
}

/** The block: 2,000 transactions from the start of every chain (the first of
 *  each, or the first few where there are fewer than 2,000 chains), so that
 *  the rest of every chain stays behind. */
std::vector<SharedTransaction> BlockOf(const std::vector<CTxMemPoolEntry>& entries, size_t nChain)
{
    const size_t nChains = entries.size() / nChain;
    const size_t nDepth = (BLOCK_SIZE + nChains - 1) / nChains;
    std::vector<SharedTransaction> vtx;
    for (size_t c = 0; c < nChains && vtx.size() < BLOCK_SIZE; c++) {
        for (size_t d = 0; d < nDepth && vtx.size() < BLOCK_SIZE; d++) vtx.push_back(entries[c * nChain + d].GetSharedTransaction());
    }
    return vtx;
}

const std::vector<CTxMemPoolEntry>& Entries(size_t nCount, size_t nChain)
{
    static std::map<std::pair<size_t, size_t>, std::vector<CTxMemPoolEntry>> cache;
    auto& entries = cache[{nCount, nChain}];
    if (entries.empty()) entries = MakeEntries(nCount, nChain);
    return entries;
}

void Trim(benchmark::State& state, size_t nCount, size_t nChain)
{
    const auto& entries = Entries(nCount, nChain);
    size_t nRemoved = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<CTxMemPool> pool = FillPool(entries);
        const size_t nLimit = pool->DynamicMemoryUsage() / 2;
        const size_t nBefore = pool->size();
        state.ResumeTiming();
        pool->TrimToSize(nLimit);
        state.PauseTiming();
        nRemoved = nBefore - pool->size();
        pool.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * nRemoved);
}

/** The ids `TrimToSize` evicts from a full pool, in the order it evicts them. */
std::vector<uint256> TrimmedIds(const std::vector<CTxMemPoolEntry>& entries)
{
    std::unique_ptr<CTxMemPool> pool = FillPool(entries);
    std::vector<uint256> ids;
    boost::signals2::scoped_connection connection(pool->EntryRemovedSignal.connect(
        [&ids](SharedTransaction tx, MemPoolRemovalReason) { ids.push_back(tx->GetHash()); }));
    pool->TrimToSize(pool->DynamicMemoryUsage() / 2);
    return ids;
}

/** The bare container filled with `entries` (untimed), then the given ids
 *  erased from it in order. */
void EraseFromContainer(benchmark::State& state, const std::vector<CTxMemPoolEntry>& entries, const std::vector<uint256>& ids)
{
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<IndexedEntrySet> set(new IndexedEntrySet());
        for (const CTxMemPoolEntry& entry : entries) set->insert(entry);
        state.ResumeTiming();
        for (const uint256& id : ids) set->erase(id);
        state.PauseTiming();
        if (set->size() != entries.size() - ids.size()) state.SkipWithError("container erase missed entries");
        set.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * ids.size());
}

/** The entries `TrimToSize` evicts, erased from the bare container in the same order. */
void TrimContainer(benchmark::State& state, size_t nCount, size_t nChain)
{
    const auto& entries = Entries(nCount, nChain);
    EraseFromContainer(state, entries, TrimmedIds(entries));
}

void Block(benchmark::State& state, size_t nCount, size_t nChain)
{
    const auto& entries = Entries(nCount, nChain);
    const std::vector<SharedTransaction> vtx = BlockOf(entries, nChain);
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<CTxMemPool> pool = FillPool(entries);
        state.ResumeTiming();
        pool->removeForBlock(vtx, 2);
        state.PauseTiming();
        if (pool->size() != entries.size() - vtx.size()) state.SkipWithError("block removal lost entries");
        pool.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * vtx.size());
}

/** The block's transactions erased from the bare container. */
void BlockContainer(benchmark::State& state, size_t nCount, size_t nChain)
{
    const auto& entries = Entries(nCount, nChain);
    std::vector<uint256> ids;
    for (const SharedTransaction& tx : BlockOf(entries, nChain)) ids.push_back(tx->GetHash());
    EraseFromContainer(state, entries, ids);
}

/** The least any pool must do for the block on the bare container: lower the
 *  ancestor totals of every descendant that stays, once, by its sum over the
 *  block, in the order the ancestor-score index ends up holding them, and
 *  erase the block's entries. Not a goal's baseline: the floor the chains'
 *  goal is measured against. */
void BlockFloor(benchmark::State& state, size_t nCount, size_t nChain)
{
    const auto& entries = Entries(nCount, nChain);
    const std::vector<SharedTransaction> vtx = BlockOf(entries, nChain);
    struct Change
    {
        uint256 txid;
        int64_t nSize = 0;
        CAmount nFee = 0;
        int64_t nCount = 0;
        int nSigOps = 0;
        double fNewFee = 0;
        double fNewSize = 0;
    };
    std::vector<Change> changes;
    std::vector<uint256> ids;
    // The entries as the pool holds them, with their package totals.
    std::vector<CTxMemPoolEntry> filled;
    {
        std::unique_ptr<CTxMemPool> pool = FillPool(entries);
        filled.assign(pool->mapTx.begin(), pool->mapTx.end());
        std::set<uint256> inBlock;
        for (const SharedTransaction& tx : vtx) inBlock.insert(tx->GetHash());
        std::map<uint256, Change> byId;
        for (const SharedTransaction& tx : vtx) {
            ids.push_back(tx->GetHash());
            const CTxMemPool::EntryIter it = pool->mapTx.find(tx->GetHash());
            CTxMemPool::EntrySet descendants;
            pool->CalculateDescendants(it, descendants);
            for (CTxMemPool::EntryIter d : descendants) {
                if (inBlock.count(d->GetTxid())) continue;
                Change& change = byId[d->GetTxid()];
                change.txid = d->GetTxid();
                change.nSize -= static_cast<int64_t>(it->GetTxSize());
                change.nFee -= it->GetModFee();
                change.nCount -= 1;
                change.nSigOps -= static_cast<int>(it->GetSigOpCost());
            }
        }
        for (auto& [id, change] : byId) {
            const CTxMemPool::EntryIter it = pool->mapTx.find(id);
            change.fNewFee = static_cast<double>(it->GetModFeesWithAncestors() + change.nFee);
            change.fNewSize = static_cast<double>(static_cast<int64_t>(it->GetSizeWithAncestors()) + change.nSize);
            changes.push_back(change);
        }
        std::sort(changes.begin(), changes.end(), [](const Change& a, const Change& b) {
            return a.fNewFee * b.fNewSize > a.fNewSize * b.fNewFee;
        });
    }
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<IndexedEntrySet> set(new IndexedEntrySet());
        for (const CTxMemPoolEntry& entry : filled) set->insert(entry);
        state.ResumeTiming();
        for (const Change& change : changes) {
            set->modify(set->find(change.txid), update_ancestor_state(change.nSize, change.nFee, change.nCount, change.nSigOps));
        }
        for (const uint256& id : ids) set->erase(id);
        state.PauseTiming();
        set.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * vtx.size());
}

const size_t REPLACE_POOL_SIZE = 131073;
const size_t REPLACE_STEPS = 4000;

/** 4,000 steps on a pool of 131,073 independent entries, as a pool that has
 *  shrunk from its peak: each removes the two oldest entries and, unless
 *  `fAdd` is false, adds a new one, as a replacement does. */
void Replace(benchmark::State& state, bool fAdd)
{
    const auto& entries = Entries(REPLACE_POOL_SIZE + REPLACE_STEPS, 1);
    const std::vector<CTxMemPoolEntry> initial(entries.begin(), entries.begin() + REPLACE_POOL_SIZE);
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<CTxMemPool> pool = FillPool(initial);
        state.ResumeTiming();
        for (size_t step = 0; step < REPLACE_STEPS; step++) {
            pool->removeRecursive(entries[2 * step].GetTransaction());
            pool->removeRecursive(entries[2 * step + 1].GetTransaction());
            if (fAdd) {
                const CTxMemPoolEntry& entry = entries[REPLACE_POOL_SIZE + step];
                pool->addUnchecked(entry.GetTransaction().GetHash(), entry);
            }
        }
        state.PauseTiming();
        if (pool->size() != REPLACE_POOL_SIZE - (fAdd ? 1 : 2) * REPLACE_STEPS) state.SkipWithError("replacement lost entries");
        pool.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * REPLACE_STEPS);
}

} // namespace

#define POOL_UPKEEP_BENCH(kind, count, chain, label)                                                                      \
    BENCHMARK_CAPTURE(kind, label, count, chain)->Name(#kind "_" #label "/ours")->Unit(benchmark::kMillisecond);         \
    BENCHMARK_CAPTURE(kind##Container, label, count, chain)->Name(#kind "_" #label "/container")->Unit(benchmark::kMillisecond);

POOL_UPKEEP_BENCH(Trim, 10000, 1, Independent10k)
POOL_UPKEEP_BENCH(Trim, 100000, 1, Independent100k)
POOL_UPKEEP_BENCH(Trim, 10000, CHAIN_LENGTH, Chains10k)
POOL_UPKEEP_BENCH(Trim, 100000, CHAIN_LENGTH, Chains100k)
POOL_UPKEEP_BENCH(Block, 10000, 1, Independent10k)
POOL_UPKEEP_BENCH(Block, 100000, 1, Independent100k)
POOL_UPKEEP_BENCH(Block, 10000, CHAIN_LENGTH, Chains10k)
POOL_UPKEEP_BENCH(Block, 100000, CHAIN_LENGTH, Chains100k)
BENCHMARK_CAPTURE(BlockFloor, Chains10k, 10000, CHAIN_LENGTH)->Name("Block_Chains10k/floor")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BlockFloor, Chains100k, 100000, CHAIN_LENGTH)->Name("Block_Chains100k/floor")->Unit(benchmark::kMillisecond);
// The goal: the replacements within twice the time of their removals alone.
BENCHMARK_CAPTURE(Replace, Replace131k, true)->Name("Replace_131k/ours")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Replace, Removals131k, false)->Name("Replace_131k/removals")->Unit(benchmark::kMillisecond);

// Not a timing: the pool's usage figure for 100,000 entries beside the heap
// growth glibc reports (goal: the heap at most 1.3 times the figure). The
// transactions are made inside the measured span and afterwards held by the
// pool alone, since the figure counts them; chunks glibc maps on their own
// (hblkhd) count as well as those of the main heap (uordblks).
static size_t HeapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

static void PoolMemoryUsage(benchmark::State& state)
{
    for (auto _ : state) {
        malloc_trim(0);
        const size_t nBefore = HeapInUse();
        std::unique_ptr<CTxMemPool> pool;
        {
            const std::vector<CTxMemPoolEntry> entries = MakeEntries(100000, 1);
            pool = FillPool(entries);
        }
        const size_t nHeap = HeapInUse() - nBefore;
        const size_t nUsage = pool->DynamicMemoryUsage();
        state.counters["usage_MB"] = nUsage / 1e6;
        state.counters["heap_MB"] = nHeap / 1e6;
        state.counters["heap_per_usage"] = static_cast<double>(nHeap) / nUsage;
        std::printf("PoolMemory: DynamicMemoryUsage %zu bytes, mallinfo2 heap growth %zu bytes, ratio %.3f\n", nUsage, nHeap,
                    static_cast<double>(nHeap) / nUsage);
    }
}
BENCHMARK(PoolMemoryUsage)->Name("PoolMemory")->Unit(benchmark::kMillisecond)->Iterations(1);
