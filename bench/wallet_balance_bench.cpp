// The wallet balance over 10,000 confirmed transactions of two outputs to
// the wallet's keys each, a third of all outputs spent by later ones:
//   WalletBalanceCold/ours: CWallet::GetBalance after MarkDirty (trust,
//     ownership and spent-ness of every output computed again).
//   WalletBalanceWarm/ours: CWallet::GetBalance with every cache filled.
//   .../plainloop: a walk of the same transactions summing their outputs,
//     with one lookup per output in a std::set<COutPoint> of the spent ones.
//   Goals: cold within 3x, warm within 0.5x of the plain loop.
#include "ecc.h"
#include "environment.h"
#include "filler.h"
#include "walletkeys.h"

#include "util/indextree.h"
#include "validation/validation.h"
#include "wallet/wallet.h"

#include <benchmark/benchmark.h>

#include <set>
#include <stdexcept>
#include <vector>

namespace {

const uint32_t N_TXS = 10000;
const uint32_t N_KEYS = 100;

struct Setup : public bench::Environment
{
    bench::ECCContexts ecc;
    test::IndexTree tree{true};
    CWallet wallet;
    std::set<COutPoint> setSpent;
    CAmount nExpected = 0;

    Setup()
    {
        CBlockIndex* pindexTip = tree.Extend(nullptr, 20);
        test::IndexTree::Activate(pindexTip);

        LOCK2(cs_main, wallet.cs_wallet);
        const std::vector<CScript> vScripts = bench::AddWalletKeys(wallet, N_KEYS);
        uint256 hashPrev;
        for (uint32_t i = 0; i < N_TXS; i++) {
            CMutableTransaction mtx;
            if (i % 3 == 0) {
                mtx.vin.emplace_back(COutPoint(uint256(bench::Filler(32, i)), 0));
            } else {
                mtx.vin.emplace_back(COutPoint(hashPrev, i % 2));
                setSpent.insert(mtx.vin[0].prevout);
            }
            mtx.vout.emplace_back(100000 + i, vScripts[(2 * i) % N_KEYS]);
            mtx.vout.emplace_back(5000 + i, vScripts[(2 * i + 1) % N_KEYS]);
            CWalletTx wtx(&wallet, MakeSharedTransaction(std::move(mtx)));
            wtx.hashBlock = chainActive[1 + i % 19]->GetBlockHash();
            wtx.nIndex = 1;
            wtx.nOrderPos = i;
            hashPrev = wtx.GetHash();
            wallet.LoadToWallet(std::move(wtx));
        }
        for (const auto& item : wallet.mapWallet) {
            for (uint32_t n = 0; n < item.second.tx->vout.size(); n++) {
                if (!setSpent.count(COutPoint(item.first, n))) nExpected += item.second.tx->vout[n].nValue;
            }
        }
        if (wallet.GetBalance() != nExpected) throw std::runtime_error("balance");
    }
};

Setup& GetSetup() { return bench::Exclusive<Setup>(); }

void WalletBalanceColdOurs(benchmark::State& state)
{
    Setup& setup = GetSetup();
    for (auto _ : state) {
        state.PauseTiming();
        setup.wallet.MarkDirty();
        state.ResumeTiming();
        if (setup.wallet.GetBalance() != setup.nExpected) throw std::runtime_error("balance");
    }
}

void WalletBalanceWarmOurs(benchmark::State& state)
{
    Setup& setup = GetSetup();
    setup.wallet.GetBalance();
    for (auto _ : state) {
        if (setup.wallet.GetBalance() != setup.nExpected) throw std::runtime_error("balance");
    }
}

void WalletBalancePlainLoop(benchmark::State& state)
{
    Setup& setup = GetSetup();
    for (auto _ : state) {
        CAmount nTotal = 0;
        for (const auto& item : setup.wallet.mapWallet) {
            const CTransaction& tx = *item.second.tx;
            for (uint32_t n = 0; n < tx.vout.size(); n++) {
                if (!setup.setSpent.count(COutPoint(item.first, n))) nTotal += tx.vout[n].nValue;
            }
        }
        if (nTotal != setup.nExpected) throw std::runtime_error("balance");
    }
}

} // namespace

BENCHMARK(WalletBalanceColdOurs)->Name("WalletBalanceCold/ours")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(WalletBalancePlainLoop)->Name("WalletBalanceCold/plainloop")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(WalletBalanceWarmOurs)->Name("WalletBalanceWarm/ours")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(WalletBalancePlainLoop)->Name("WalletBalanceWarm/plainloop")->Unit(benchmark::kMicrosecond)->UseRealTime();
