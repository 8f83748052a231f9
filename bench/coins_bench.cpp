// The coins cache on 1,000,000 records of one to three key-hash outputs:
// creating, reading and spending them against a plain hash map doing the same,
// merging a child cache into its parent against moving the entries into a
// second map, and the cache's own usage figure against the heap growth the
// allocator reports.
#include "storage/coins.h"

#include "filler.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdio>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

const size_t N_RECORDS = 1000000;

typedef std::vector<std::pair<uint256, CCoins>> Records;

/**
 * Grows the heap to the size these cases need and keeps it, so that no case
 * pays for fresh pages a case before it released: without this the first case
 * to run spends most of its time in page faults.
 */
void WarmHeap(const Records& records)
{
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    CCoinsMap map;
    for (const auto& record : records) map[record.first].coins = record.second;
}

const Records& GetRecords()
{
    static const Records records = [] {
        Records v;
        v.reserve(N_RECORDS);
        bench::Sequence sequence(0x1234567);
        const auto next = [&sequence] { return sequence.Next(); };
        for (size_t i = 0; i < N_RECORDS; i++) {
            uint256 txid;
            for (int w = 0; w < 4; w++) {
                const uint64_t r = next();
                for (int b = 0; b < 8; b++) txid.begin()[w * 8 + b] = static_cast<unsigned char>(r >> (8 * b));
            }
            CCoins coins;
            coins.nVersion = 1;
            coins.nHeight = static_cast<int>(i / 2000);
            const int nOut = 1 + static_cast<int>(next() % 3);
            for (int n = 0; n < nOut; n++) {
                std::vector<unsigned char> id(20);
                const uint64_t r = next();
                for (int b = 0; b < 20; b++) id[b] = static_cast<unsigned char>(r >> (b % 8 * 8)) ^ b;
                coins.vout.emplace_back(static_cast<CAmount>(next() % 5000000000),
                                        CScript() << OP_DUP << OP_HASH160 << id << OP_EQUALVERIFY << OP_CHECKSIG);
            }
            v.emplace_back(txid, std::move(coins));
        }
        WarmHeap(v);
        return v;
    }();
    return records;
}

/** Each record as the new coins of a transaction, as block connection adds them. */
void AddRecords(CCoinsViewCache& cache, const Records& records)
{
    for (const auto& record : records) {
        CCoinsModifier m = cache.ModifyNewCoins(record.first, false);
        *m = record.second;
    }
}

} // namespace

static void CoinsCacheOurs(benchmark::State& state)
{
    const Records& records = GetRecords();
    CCoinsView base;
    for (auto _ : state) {
        CCoinsViewCache cache(&base);
        AddRecords(cache, records);
        for (const auto& record : records) benchmark::DoNotOptimize(cache.AccessCoins(record.first));
        for (const auto& record : records) {
            CCoinsModifier m = cache.ModifyCoins(record.first);
            m->Spend(0);
        }
        benchmark::DoNotOptimize(cache.GetCacheSize());
    }
    state.SetItemsProcessed(state.iterations() * N_RECORDS);
}
BENCHMARK(CoinsCacheOurs)->Name("CoinsCache/ours")->Unit(benchmark::kMillisecond);

static void CoinsCacheUnorderedMap(benchmark::State& state)
{
    const Records& records = GetRecords();
    for (auto _ : state) {
        std::unordered_map<uint256, CCoins, SaltedTxidHasher> map;
        for (const auto& record : records) map.emplace(record.first, record.second);
        for (const auto& record : records) benchmark::DoNotOptimize(&map.find(record.first)->second);
        for (const auto& record : records) {
            auto it = map.find(record.first);
            it->second.Spend(0);
            if (it->second.IsPruned()) map.erase(it);
        }
        benchmark::DoNotOptimize(map.size());
    }
    state.SetItemsProcessed(state.iterations() * N_RECORDS);
}
BENCHMARK(CoinsCacheUnorderedMap)->Name("CoinsCache/unordered_map")->Unit(benchmark::kMillisecond);

static void CoinsFlushOurs(benchmark::State& state)
{
    const Records& records = GetRecords();
    CCoinsView base;
    for (auto _ : state) {
        state.PauseTiming();
        {
            CCoinsViewCache parent(&base);
            {
                CCoinsViewCache child(&parent);
                AddRecords(child, records);
                state.ResumeTiming();
                const bool fOk = child.Flush();
                state.PauseTiming();
                if (!fOk || parent.GetCacheSize() != N_RECORDS) state.SkipWithError("flush lost entries");
            }
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * N_RECORDS);
}
BENCHMARK(CoinsFlushOurs)->Name("CoinsFlush/ours")->Unit(benchmark::kMillisecond);

static void CoinsFlushMoveMap(benchmark::State& state)
{
    const Records& records = GetRecords();
    for (auto _ : state) {
        state.PauseTiming();
        {
            CCoinsMap second;
            {
                CCoinsMap first;
                for (const auto& record : records) {
                    CCoinsCacheEntry& entry = first[record.first];
                    entry.coins = record.second;
                    entry.flags = CCoinsCacheEntry::DIRTY | CCoinsCacheEntry::FRESH;
                }
                state.ResumeTiming();
                for (auto it = first.begin(); it != first.end();) {
                    second.emplace(it->first, std::move(it->second));
                    it = first.erase(it);
                }
                state.PauseTiming();
                if (second.size() != N_RECORDS) state.SkipWithError("move lost entries");
            }
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * N_RECORDS);
}
BENCHMARK(CoinsFlushMoveMap)->Name("CoinsFlush/move_map")->Unit(benchmark::kMillisecond);

// Not a timing: the usage the cache reports for 1,000,000 records beside the
// heap growth glibc reports, as counters (goal: a ratio of 0.8 to 1.25).
static void CoinsMemoryUsage(benchmark::State& state)
{
    const Records& records = GetRecords();
    CCoinsView base;
    for (auto _ : state) {
        malloc_trim(0);
        const size_t nBefore = mallinfo2().uordblks;
        CCoinsViewCache cache(&base);
        AddRecords(cache, records);
        const size_t nHeap = mallinfo2().uordblks - nBefore;
        const size_t nUsage = cache.DynamicMemoryUsage();
        state.counters["usage_MB"] = nUsage / 1e6;
        state.counters["heap_MB"] = nHeap / 1e6;
        state.counters["usage_per_heap"] = static_cast<double>(nUsage) / nHeap;
        std::printf("CoinsMemory: DynamicMemoryUsage %zu bytes, mallinfo2 heap growth %zu bytes, ratio %.3f\n", nUsage,
                    nHeap, static_cast<double>(nUsage) / nHeap);
    }
}
BENCHMARK(CoinsMemoryUsage)->Name("CoinsMemory")->Unit(benchmark::kMillisecond);

