// The key commands in this process, against the same work done by hand:
//   DumpWallet/ours: "dumpwallet" of an in-memory wallet of 10,000 keys over
//     the genesis block; DumpWallet/floor: the same key lines (secret and
//     address encodings, time text) through fwrite, then one fsync.
//     Goal: within 1.5x.
//   ImportPrivKey/ours: "importprivkey" into a fresh in-memory wallet, with
//     rescan, of the key one coinbase of a 5,000-block regtest chain pays
//     (every layout its heights have);
//     ImportPrivKey/floor: one pass over the same blk files decoding each
//     record in its layout and hashing the header and every transaction.
//     Goal: within 1.5x.
#include "blkfiles.h"
#include "chainenv.h"
#include "ecc.h"

#include "base/datadir.h"
#include "base/fs.h"
#include "base/utiltime.h"
#include "rpc/server.h"
#include "script/base58.h"
#include "script/key.h"
#include "validation/validation.h"
#include "wallet/rpchandlers.h"
#include "wallet/rpckeydump.h"
#include "wallet/wallet.h"
#include "util/blockbuilder.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <variant>
#include <vector>

namespace {

const int DUMP_KEYS = 10000;
const int CHAIN_BLOCKS = 5000;

/** The chain-state environment with the genesis block stored and, once
 *  asked for, 5,000 blocks on it. */
class KeysEnv : public bench::ChainStateEnvironment
{
public:
    static KeysEnv& Get() { return bench::Exclusive<KeysEnv>(); }

    bench::ECCContexts ecc;
    bool fChain = false;
    /** The key paid by one coinbase of the chain. */
    CKey payee;

    KeysEnv()
    {
        fCheckBlockIndex = false;
        nScriptCheckThreads = 0;
        CValidationState state;
        if (!LoadBlockIndex(Params()) || !InitBlockIndex(Params()) ||
            !ActivateBestChain(state, Params(), std::shared_ptr<const CBlock>()))
            throw std::runtime_error("no chain");
    }

    void BuildChain()
    {
        if (fChain) return;
        fChain = true;
        test::BlockParent parent;
        {
            LOCK(cs_main);
            parent = test::BlockParent::Of(chainActive.Tip());
        }
        payee.MakeNewKey(true);
        for (int nHeight = 1; nHeight <= CHAIN_BLOCKS; nHeight++) {
            test::BlockContents contents;
            // One coinbase in the middle pays the key the import brings.
            if (nHeight == CHAIN_BLOCKS / 2) {
                contents.vCoinbaseOut = {CTxOut(50 * PELLARDS_PER_COIN, test::KeyHashScript(payee))};
            }
            const test::AnyBlock block = test::BuildBlockForHeight(parent, contents);
            const bool fAccepted = std::visit(
                [](const auto& b) {
                    using Block = std::decay_t<decltype(b)>;
                    auto pblock = std::make_shared<const Block>(b);
                    if constexpr (std::is_same<Block, CBlock3>::value) {
                        return ProcessNewBlock(Params(), pblock, true, nullptr, false);
                    } else {
                        return ProcessNewBlock(Params(), pblock, true, nullptr);
                    }
                },
                block);
            if (!fAccepted) throw std::runtime_error("block refused");
            parent = test::BlockParent::Of(test::HeaderOf(block), nHeight);
        }
        FlushStateToDisk();
        LOCK(cs_main);
        if (chainActive.Height() != CHAIN_BLOCKS) throw std::runtime_error("chain not connected");
    }
};

JSONRPCRequest Request(const std::string& strMethod, const UniValue& params)
{
    JSONRPCRequest request;
    request.method = strMethod;
    request.params = params;
    return request;
}

void DumpWalletOurs(benchmark::State& state)
{
    KeysEnv::Get();
    CWallet wallet;
    {
        LOCK(wallet.cs_wallet);
        for (int i = 0; i < DUMP_KEYS; i++) {
            CKey key;
            key.MakeNewKey(true);
            wallet.mapKeyMetadata[key.GetPubKey().GetID()].nCreateTime = 1500000000 + i;
            if (!wallet.AddKeyPubKey(key, key.GetPubKey())) throw std::runtime_error("key refused");
        }
    }
    pwalletMain = &wallet;
    const std::string strPath = (GetDataDir() / "dump.txt").string();
    UniValue params(UniValue::VARR);
    params.push_back(strPath);
    for (auto _ : state) dumpwallet(Request("dumpwallet", params));
    pwalletMain = nullptr;
    std::ifstream file(strPath);
    int nLines = 0;
    for (std::string strLine; std::getline(file, strLine);) nLines++;
    // Five header lines, two footer lines and the key lines.
    if (nLines != DUMP_KEYS + 7) state.SkipWithError("the dump does not hold every key");
    state.counters["keys"] = DUMP_KEYS;
}

void DumpWalletFloor(benchmark::State& state)
{
    KeysEnv::Get();
    std::vector<CKey> vKeys(DUMP_KEYS);
    std::vector<CKeyID> vIds;
    for (CKey& key : vKeys) {
        key.MakeNewKey(true);
        vIds.push_back(key.GetPubKey().GetID());
    }
    const std::string strPath = (GetDataDir() / "floor.txt").string();
    for (auto _ : state) {
        FILE* file = std::fopen(strPath.c_str(), "w");
        if (!file) throw std::runtime_error("cannot open");
        int64_t nTime = 1500000000;
        for (size_t i = 0; i < vKeys.size(); i++) {
            const std::string strLine = CTAVRINSecret(vKeys[i]).ToString() + " " + EncodeDumpTime(nTime++) +
                                        " change=1 # addr=" + CTAVRINAddress(vIds[i]).ToString() + "\n";
            std::fwrite(strLine.data(), 1, strLine.size(), file);
        }
        std::fflush(file);
        ::fsync(fileno(file));
        std::fclose(file);
    }
    state.counters["keys"] = DUMP_KEYS;
}

void ImportPrivKeyOurs(benchmark::State& state)
{
    KeysEnv& env = KeysEnv::Get();
    env.BuildChain();
    UniValue params(UniValue::VARR);
    params.push_back(CTAVRINSecret(env.payee).ToString());
    params.push_back("");
    params.push_back(true);
    for (auto _ : state) {
        state.PauseTiming();
        auto wallet = std::make_unique<CWallet>();
        pwalletMain = wallet.get();
        state.ResumeTiming();
        importprivkey(Request("importprivkey", params));
        state.PauseTiming();
        pwalletMain = nullptr;
        const bool fFound = wallet->mapWallet.size() == 1;
        wallet.reset();
        state.ResumeTiming();
        if (!fFound) {
            state.SkipWithError("the rescan missed the key's coinbase");
            break;
        }
    }
    state.counters["blocks"] = CHAIN_BLOCKS + 1;
}

void ImportPrivKeyFloor(benchmark::State& state)
{
    KeysEnv& env = KeysEnv::Get();
    env.BuildChain();
    bench::BlkFilesPass pass(GetDataDir() / "blocks");
    for (auto _ : state) {
        pass.Run();
        if (pass.nRecords != CHAIN_BLOCKS + 1) {
            state.SkipWithError("the blk files do not hold the whole chain");
            break;
        }
    }
    state.counters["blocks"] = static_cast<double>(pass.nRecords);
}

} // namespace

BENCHMARK(DumpWalletOurs)->Name("DumpWallet/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(DumpWalletFloor)->Name("DumpWallet/floor")->Unit(benchmark::kMillisecond);
BENCHMARK(ImportPrivKeyOurs)->Name("ImportPrivKey/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(ImportPrivKeyFloor)->Name("ImportPrivKey/floor")->Unit(benchmark::kMillisecond);
