// Ancestor lookups through the skip pointers on a 1,000,000-entry chain for
// 10,000 random (entry, height) pairs, beside stepping back one entry at a
// time for the same pairs; and the version-bits state of the tip of 10,000
// regtest windows (100 signals each, below the threshold, so every window is
// counted) with an empty cache beside one walk over all entries testing the
// bit, and with a warm cache beside the cold query.
#include "types/chainparams.h"
#include "validation/chain.h"
#include "validation/versionbits.h"

#include "util/indextree.h"

#include <benchmark/benchmark.h>

#include <random>
#include <utility>
#include <vector>

namespace {

struct AncestorCase {
    test::IndexTree tree;
    std::vector<std::pair<const CBlockIndex*, int>> vPairs;
};

void Fill(AncestorCase& c)
{
    CBlockIndex* tip = c.tree.Extend(nullptr, 1000000);
    std::vector<const CBlockIndex*> vAll(tip->nHeight + 1);
    for (const CBlockIndex* p = tip; p; p = p->pprev) vAll[p->nHeight] = p;
    std::mt19937 rng(42);
    for (int i = 0; i < 10000; i++) {
        const CBlockIndex* pindex = vAll[rng() % vAll.size()];
        c.vPairs.emplace_back(pindex, static_cast<int>(rng() % (pindex->nHeight + 1)));
    }
}

const AncestorCase& Ancestors()
{
    static AncestorCase c;
    static const bool fFilled = (Fill(c), true);
    (void)fFilled;
    return c;
}

void GetAncestorOurs(benchmark::State& state)
{
    const AncestorCase& c = Ancestors();
    for (auto _ : state) {
        for (const auto& pair : c.vPairs) benchmark::DoNotOptimize(pair.first->GetAncestor(pair.second));
    }
}

void GetAncestorWalk(benchmark::State& state)
{
    const AncestorCase& c = Ancestors();
    for (auto _ : state) {
        for (const auto& pair : c.vPairs) {
            const CBlockIndex* pindex = pair.first;
            while (pindex->nHeight > pair.second) pindex = pindex->pprev;
            benchmark::DoNotOptimize(pindex);
        }
    }
}

const int WINDOWS = 10000;

/** 10,000 regtest windows in which the first 100 blocks signal csv. */
const CBlockIndex* VersionBitsTip()
{
    static test::IndexTree tree;
    static const CBlockIndex* const tip = [] {
        const int nPeriod = Params("regtest").Consensus().nSignalWindow;
        return tree.Extend(nullptr, WINDOWS * nPeriod,
                            [nPeriod](int h) { return h % nPeriod < 100 ? 0x20000001 : 0x20000000; });
    }();
    return tip;
}

void VersionBitsColdOurs(benchmark::State& state)
{
    const Consensus::Params& params = Params("regtest").Consensus();
    const CBlockIndex* tip = VersionBitsTip();
    for (auto _ : state) {
        VersionBitsCache cache;
        benchmark::DoNotOptimize(VersionBitsState(tip, params, Consensus::DEPLOYMENT_CSV, cache));
        state.PauseTiming();
        cache.Clear();
        state.ResumeTiming();
    }
}

void VersionBitsColdWalk(benchmark::State& state)
{
    const uint32_t nMask = VersionBitsMask(Params("regtest").Consensus(), Consensus::DEPLOYMENT_CSV);
    const CBlockIndex* tip = VersionBitsTip();
    for (auto _ : state) {
        int nCount = 0;
        for (const CBlockIndex* p = tip; p; p = p->pprev) {
            if ((p->nVersion & VERSIONBITS_TOP_MASK) == VERSIONBITS_TOP_BITS && (p->nVersion & nMask)) nCount++;
        }
        benchmark::DoNotOptimize(nCount);
    }
}

void VersionBitsWarmOurs(benchmark::State& state)
{
    const Consensus::Params& params = Params("regtest").Consensus();
    const CBlockIndex* tip = VersionBitsTip();
    VersionBitsCache cache;
    VersionBitsState(tip, params, Consensus::DEPLOYMENT_CSV, cache);
    for (auto _ : state) benchmark::DoNotOptimize(VersionBitsState(tip, params, Consensus::DEPLOYMENT_CSV, cache));
}

} // namespace

BENCHMARK(GetAncestorOurs)->Name("GetAncestor/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(GetAncestorWalk)->Name("GetAncestor/pprev")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(VersionBitsColdOurs)->Name("VersionBitsCold/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(VersionBitsColdWalk)->Name("VersionBitsCold/pprev")->Unit(benchmark::kMillisecond);
BENCHMARK(VersionBitsWarmOurs)->Name("VersionBitsWarm/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(VersionBitsColdOurs)->Name("VersionBitsWarm/cold")->Unit(benchmark::kMillisecond);
