// The wallet's listings through tableRPC.execute, their answers written as
// JSON text, over an in-memory wallet of confirmed payments to its keys (one
// receive line each) on a 20-block regtest chain:
//   WalletListRecent/ours: listtransactions "*" 10 on 10,000 transactions.
//   WalletListRecent/small: the same on 500 transactions (goal: ours within
//     1.2x: the walk back through the history stops after ten lines).
//   WalletListAll/ours: listtransactions "*" 10000 on 10,000 transactions.
//   WalletListSinceBlock/ours: listsinceblock (every transaction) on 10,000.
//   .../plainjson: the same lines built as UniValue objects straight from
//     the transactions' fields, then written (goal: ours within 3x).
#include "ecc.h"
#include "environment.h"
#include "filler.h"
#include "walletkeys.h"

#include "rpc/server.h"
#include "script/base58.h"
#include "types/chainparams.h"
#include "types/chainparamsbase.h"
#include "util/indextree.h"
#include "validation/validation.h"
#include "wallet/rpchelpers.h"
#include "wallet/wallet.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const uint32_t N_KEYS = 100;

/** An in-memory wallet of nTxs payments, each of one output to its keys. */
std::unique_ptr<CWallet> MakeWallet(uint32_t nTxs, uint32_t nSeed)
{
    auto wallet = std::make_unique<CWallet>();
    LOCK2(cs_main, wallet->cs_wallet);
    const std::vector<CScript> vScripts = bench::AddWalletKeys(*wallet, N_KEYS);
    for (uint32_t i = 0; i < nTxs; i++) {
        CMutableTransaction mtx;
        mtx.vin.emplace_back(COutPoint(uint256(bench::Filler(32, nSeed + i)), 0));
        mtx.vout.emplace_back(100000 + i, vScripts[i % N_KEYS]);
        CWalletTx wtx(wallet.get(), MakeSharedTransaction(std::move(mtx)));
        wtx.hashBlock = chainActive[1 + i % 19]->GetBlockHash();
        wtx.nIndex = 1;
        wtx.nOrderPos = i;
        wtx.nTimeReceived = 1500000000 + i;
        wallet->LoadToWallet(std::move(wtx));
    }
    return wallet;
}

struct Setup : public bench::Environment
{
    bench::ECCContexts ecc;
    test::IndexTree tree{true};
    std::unique_ptr<CWallet> wallet;
    std::unique_ptr<CWallet> smallWallet;

    Setup()
    {
        SelectParams(CBaseChainParams::REGTEST);
        test::IndexTree::Activate(tree.Extend(nullptr, 20));
        wallet = MakeWallet(10000, 0);
        smallWallet = MakeWallet(500, 1000000);
        RegisterWalletRPCCommands(tableRPC);
        if (RPCIsInWarmup(nullptr)) SetRPCWarmupFinished();
        CheckSameLines();
    }

    /** Both forms give the same lines (in another order), so the same text length. */
    void CheckSameLines();

    ~Setup() override { pwalletMain = nullptr; }
};

Setup& GetSetup() { return bench::Exclusive<Setup>(); }

/** The written answer of one command on the wallet. */
size_t Run(CWallet* pwallet, const std::string& strMethod, const UniValue& params)
{
    pwalletMain = pwallet;
    JSONRPCRequest request;
    request.method = strMethod;
    request.params = params;
    return tableRPC.execute(request).write().size();
}

UniValue Params(const std::vector<UniValue>& vValues)
{
    UniValue params(UniValue::VARR);
    for (const UniValue& value : vValues) params.push_back(value);
    return params;
}

void Expect(bool fOk, const char* what)
{
    if (!fOk) throw std::runtime_error(what);
}

void RecentOurs(benchmark::State& state)
{
    Setup& setup = GetSetup();
    const UniValue params = Params({"*", 10});
    for (auto _ : state) benchmark::DoNotOptimize(Run(setup.wallet.get(), "listtransactions", params));
}

void RecentSmall(benchmark::State& state)
{
    Setup& setup = GetSetup();
    const UniValue params = Params({"*", 10});
    for (auto _ : state) benchmark::DoNotOptimize(Run(setup.smallWallet.get(), "listtransactions", params));
}

void AllOurs(benchmark::State& state)
{
    Setup& setup = GetSetup();
    const UniValue params = Params({"*", 10000});
    for (auto _ : state) benchmark::DoNotOptimize(Run(setup.wallet.get(), "listtransactions", params));
}

void SinceBlockOurs(benchmark::State& state)
{
    Setup& setup = GetSetup();
    const UniValue params(UniValue::VARR);
    for (auto _ : state) benchmark::DoNotOptimize(Run(setup.wallet.get(), "listsinceblock", params));
}

/** The receive lines of every transaction, built from the fields and written. */
size_t PlainJson(CWallet& wallet)
{
    LOCK2(cs_main, wallet.cs_wallet);
    UniValue lines(UniValue::VARR);
    for (const auto& item : wallet.mapWallet) {
        const CWalletTx& wtx = item.second;
        const CBlockIndex* pindex = mapBlockIndex.find(wtx.hashBlock)->second;
        for (uint32_t n = 0; n < wtx.tx->vout.size(); n++) {
            CTxDestination dest;
            Expect(ExtractDestination(wtx.tx->vout[n].scriptPubKey, dest), "destination");
            UniValue entry(UniValue::VOBJ);
            entry.pushKV("account", "");
            entry.pushKV("address", CTAVRINAddress(dest).ToString());
            entry.pushKV("category", "receive");
            entry.pushKV("amount", ValueFromAmount(wtx.tx->vout[n].nValue));
            entry.pushKV("vout", static_cast<int>(n));
            entry.pushKV("confirmations", chainActive.Height() + 1 - pindex->nHeight);
            entry.pushKV("blockhash", wtx.hashBlock.GetHex());
            entry.pushKV("blockindex", wtx.nIndex);
            entry.pushKV("blocktime", static_cast<int64_t>(pindex->nTime));
            entry.pushKV("txid", item.first.GetHex());
            entry.pushKV("walletconflicts", UniValue(UniValue::VARR));
            entry.pushKV("time", static_cast<int64_t>(wtx.nTimeReceived));
            entry.pushKV("timereceived", static_cast<int64_t>(wtx.nTimeReceived));
            entry.pushKV("bip125-replaceable", "no");
            lines.push_back(entry);
        }
    }
    return lines.write().size();
}

void PlainJsonLines(benchmark::State& state)
{
    Setup& setup = GetSetup();
    for (auto _ : state) benchmark::DoNotOptimize(PlainJson(*setup.wallet));
}

void Setup::CheckSameLines()
{
    UniValue params(UniValue::VARR);
    params.push_back("*");
    params.push_back(10000);
    Expect(Run(wallet.get(), "listtransactions", params) == PlainJson(*wallet), "listtransactions lines");
}

} // namespace

BENCHMARK(RecentOurs)->Name("WalletListRecent/ours")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(RecentSmall)->Name("WalletListRecent/small")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(AllOurs)->Name("WalletListAll/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PlainJsonLines)->Name("WalletListAll/plainjson")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(SinceBlockOurs)->Name("WalletListSinceBlock/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PlainJsonLines)->Name("WalletListSinceBlock/plainjson")->Unit(benchmark::kMillisecond)->UseRealTime();
