// The memory pool's five-index entry container: inserting 10,000 and 100,000
// entries against a std::map keyed by txid holding the same entries, changing
// every entry's fee delta in place (each change re-sorts the entry in four
// ordered indexes) against the same change in the map, and the cost per entry
// at 100,000 against that at 10,000. Later pool benchmarks reuse the
// container's insertion as their baseline.
#include "mempool/txmempool.h"

#include "filler.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace {

const size_t N_LARGE = 100000;

/** 100,000 entries of distinct one-input transactions with fees, times and
 *  signature-operation costs spread out as a busy pool's would be. */
const std::vector<CTxMemPoolEntry>& GetEntries()
{
    static const std::vector<CTxMemPoolEntry> entries = [] {
        std::vector<CTxMemPoolEntry> v;
        v.reserve(N_LARGE);
        bench::Sequence sequence(0x5eed);
        const auto next = [&sequence] { return sequence.Next(); };
        for (size_t i = 0; i < N_LARGE; i++) {
            CMutableTransaction tx;
            uint256 prev;
            for (int b = 0; b < 32; b++) prev.begin()[b] = static_cast<unsigned char>(next());
            tx.vin.emplace_back(COutPoint(prev, static_cast<uint32_t>(next() % 4)), CScript() << std::vector<unsigned char>(72, 1));
            const size_t nOut = 1 + next() % 3;
            for (size_t n = 0; n < nOut; n++) {
                tx.vout.emplace_back(static_cast<CAmount>(next() % 100000000),
                                     CScript() << OP_DUP << OP_HASH160 << std::vector<unsigned char>(20, static_cast<unsigned char>(n))
                                               << OP_EQUALVERIFY << OP_CHECKSIG);
            }
            v.emplace_back(MakeSharedTransaction(tx), static_cast<CAmount>(next() % 50000), static_cast<int64_t>(1500000000 + i / 4),
                           500000, false, static_cast<int64_t>(4 * (1 + next() % 3)), LockPoints());
        }
        return v;
    }();
    return entries;
}

void InsertSet(benchmark::State& state, size_t n)
{
    const std::vector<CTxMemPoolEntry>& entries = GetEntries();
    for (auto _ : state) {
        auto* set = new IndexedEntrySet();
        for (size_t i = 0; i < n; i++) set->insert(entries[i]);
        benchmark::DoNotOptimize(set);
        state.PauseTiming();
        delete set;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void InsertMap(benchmark::State& state, size_t n)
{
    const std::vector<CTxMemPoolEntry>& entries = GetEntries();
    for (auto _ : state) {
        auto* map = new std::map<uint256, CTxMemPoolEntry>();
        for (size_t i = 0; i < n; i++) map->emplace(entries[i].GetTransaction().GetHash(), entries[i]);
        benchmark::DoNotOptimize(map);
        state.PauseTiming();
        delete map;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void FeeDeltaSet(benchmark::State& state, size_t n)
{
    const std::vector<CTxMemPoolEntry>& entries = GetEntries();
    IndexedEntrySet set;
    for (size_t i = 0; i < n; i++) set.insert(entries[i]);
    int64_t delta = 0;
    for (auto _ : state) {
        // Alternate signs, so that entries cross each other in every fee order.
        delta = delta > 0 ? -30000 : 30000;
        for (auto it = set.begin(); it != set.end(); ++it) set.modify(it, update_fee_delta(delta));
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void FeeDeltaMap(benchmark::State& state, size_t n)
{
    const std::vector<CTxMemPoolEntry>& entries = GetEntries();
    std::map<uint256, CTxMemPoolEntry> map;
    for (size_t i = 0; i < n; i++) map.emplace(entries[i].GetTransaction().GetHash(), entries[i]);
    int64_t delta = 0;
    for (auto _ : state) {
        delta = delta > 0 ? -30000 : 30000;
        for (auto& kv : map) kv.second.UpdateFeeDelta(delta);
    }
    state.SetItemsProcessed(state.iterations() * n);
}

/** Inserting 100,000 entries, timed per 10,000: against the 10,000 case it
 *  gives the growth of the cost per entry. */
void InsertSetPerTenThousand(benchmark::State& state)
{
    const std::vector<CTxMemPoolEntry>& entries = GetEntries();
    for (auto _ : state) {
        auto* set = new IndexedEntrySet();
        const auto start = std::chrono::steady_clock::now();
        for (size_t i = 0; i < N_LARGE; i++) set->insert(entries[i]);
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        benchmark::DoNotOptimize(set);
        delete set;
        state.SetIterationTime(elapsed.count() * 10000 / N_LARGE);
    }
}

void InsertSetTenThousand(benchmark::State& state)
{
    const std::vector<CTxMemPoolEntry>& entries = GetEntries();
    for (auto _ : state) {
        auto* set = new IndexedEntrySet();
        const auto start = std::chrono::steady_clock::now();
        for (size_t i = 0; i < 10000; i++) set->insert(entries[i]);
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        benchmark::DoNotOptimize(set);
        delete set;
        state.SetIterationTime(elapsed.count());
    }
}

const bool registered = [] {
    for (size_t n : {size_t(10000), N_LARGE}) {
        const std::string size = n == N_LARGE ? "100k" : "10k";
        benchmark::RegisterBenchmark(("EntrySetInsert" + size + "/ours").c_str(), InsertSet, n)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("EntrySetInsert" + size + "/map").c_str(), InsertMap, n)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("EntrySetFeeDelta" + size + "/ours").c_str(), FeeDeltaSet, n)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("EntrySetFeeDelta" + size + "/map").c_str(), FeeDeltaMap, n)->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("EntrySetScaling/ours", InsertSetPerTenThousand)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("EntrySetScaling/10k", InsertSetTenThousand)->UseManualTime()->Unit(benchmark::kMillisecond);
    return true;
}();

} // namespace
