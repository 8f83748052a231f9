// Coin selection over 10,000 confirmed candidates of a wallet:
//   SelectCoinsExact/ours: CWallet::SelectCoins for a target above every
//     coin that the subset search hits exactly within a few iterations.
//   SelectCoinsExact/sort: one std::sort of the 10,000 (value, coin) pairs.
//     Goal: within 5x.
//   SelectCoinsNoHit/ours: even values and an odd target, so that no subset
//     hits it and both searches run all 1,000 iterations.
//   SelectCoinsNoHit/bound: a plain loop of the search's bound, 2,000 passes
//     summing the list with one fast draw per entry in half of them.
//     Goal: within 1.5x.
#include "environment.h"

#include "base/random.h"
#include "validation/validation.h"
#include "wallet/wallet.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

const int N_COINS = 10000;

struct Setup : public bench::Environment
{
    CWallet walletExact;
    CWallet walletNoHit;
    std::vector<COutput> vExact, vNoHit;
    std::vector<std::pair<CAmount, CInputCoin>> vPairs;

    Setup()
    {
        Fill(walletExact, vExact, 1001);
        Fill(walletNoHit, vNoHit, 1000);
        for (const COutput& out : vExact) {
            vPairs.emplace_back(out.pwtx->tx->vout[out.nOutIndex].nValue,
                                CInputCoin(out.pwtx, static_cast<unsigned int>(out.nOutIndex)));
        }
    }

    /** N_COINS coins of i * nStep pellards, i = 1..N_COINS, at depth 6. */
    static void Fill(CWallet& wallet, std::vector<COutput>& vCoins, CAmount nStep)
    {
        LOCK(wallet.cs_wallet);
        for (int i = 1; i <= N_COINS; i++) {
            CMutableTransaction mtx;
            mtx.vin.emplace_back(COutPoint(uint256(), static_cast<uint32_t>(i)));
            mtx.vout.emplace_back(i * nStep, CScript() << OP_TRUE);
            CWalletTx wtx(&wallet, MakeSharedTransaction(std::move(mtx)));
            const uint256 hash = wtx.GetHash();
            wallet.LoadToWallet(std::move(wtx));
            vCoins.emplace_back(&wallet.mapWallet.at(hash), 0, 6, true, true);
        }
    }
};

Setup& GetSetup() { return bench::Exclusive<Setup>(); }

void Select(const CWallet& wallet, const std::vector<COutput>& vCoins, CAmount nTarget, bool fExact)
{
    LOCK2(cs_main, wallet.cs_wallet);
    CoinSet setCoins;
    CAmount nValue = 0;
    if (!wallet.SelectCoins(vCoins, nTarget, setCoins, nValue)) throw std::runtime_error("SelectCoins");
    if (fExact && nValue != nTarget) throw std::runtime_error("no exact subset");
    if (!fExact && nValue <= nTarget) throw std::runtime_error("value");
}

// Above every coin, so that all are lower coins and no single one is taken.
const CAmount TARGET_EXACT = 20000 * 1001;
const CAmount TARGET_NOHIT = 20000001;

void SelectCoinsExactOurs(benchmark::State& state)
{
    Setup& setup = GetSetup();
    for (auto _ : state) Select(setup.walletExact, setup.vExact, TARGET_EXACT, true);
}

void SelectCoinsExactSort(benchmark::State& state)
{
    Setup& setup = GetSetup();
    for (auto _ : state) {
        std::vector<std::pair<CAmount, CInputCoin>> v(setup.vPairs);
        std::sort(v.begin(), v.end());
        benchmark::DoNotOptimize(v.data());
    }
}

void SelectCoinsNoHitOurs(benchmark::State& state)
{
    Setup& setup = GetSetup();
    for (auto _ : state) Select(setup.walletNoHit, setup.vNoHit, TARGET_NOHIT, false);
}

void SelectCoinsNoHitBound(benchmark::State& state)
{
    Setup& setup = GetSetup();
    std::vector<CAmount> vValues;
    for (const COutput& out : setup.vNoHit) vValues.push_back(out.pwtx->tx->vout[out.nOutIndex].nValue);
    for (auto _ : state) {
        FastRandomContext rand;
        CAmount nSum = 0;
        for (int nPass = 0; nPass < 2000; nPass++) {
            if (nPass % 2 == 0) {
                for (CAmount v : vValues) nSum += (rand.NextWord() & 1) ? v : 0;
            } else {
                for (CAmount v : vValues) nSum += v;
            }
        }
        benchmark::DoNotOptimize(nSum);
    }
}

} // namespace

BENCHMARK(SelectCoinsExactOurs)->Name("SelectCoinsExact/ours")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(SelectCoinsExactSort)->Name("SelectCoinsExact/sort")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(SelectCoinsNoHitOurs)->Name("SelectCoinsNoHit/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(SelectCoinsNoHitBound)->Name("SelectCoinsNoHit/bound")->Unit(benchmark::kMillisecond)->UseRealTime();
