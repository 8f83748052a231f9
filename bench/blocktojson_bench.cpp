// The JSON of a third-layout block of 10,000 transactions: blockToJSON plus
// write() of the object, beside write() alone of the same object built once.
//   BlockToJSON: ids only, on one-input blocks (list "none"). Goal: at most 2x.
//   BlockToJSONDetails: each transaction's object (REST's detailed block), on
//     spends of two inputs to a key hash and a script hash. Goal: at most 2.5x.
// Both run with the heap settings the node applies at start-up.
#include "rpc/blockchain.h"

#include "base/heapsettings.h"
#include "base/sync.h"
#include "types/block.h"
#include "types/chainparams.h"
#include "types/chainparamsbase.h"
#include "types/transaction.h"
#include "validation/validation.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

const int TRANSACTIONS = 10000;

struct JsonBlock {
    CBlock3 block;
    uint256 hash;
    CBlockIndex index;

    JsonBlock()
    {
        block.nVersion = 0x20000000;
        block.nTime = 1600000000;
        block.nBits = 0x207fffff;
        block.strCertificate = "regtest-certificate";
        block.strMiniBlocks = "none";
        for (int i = 0; i < TRANSACTIONS; i++) {
            CMutableTransaction tx;
            tx.vin.resize(1);
            tx.vin[0].prevout.n = static_cast<uint32_t>(i);
            tx.vin[0].scriptSig = CScript() << OP_TRUE;
            tx.vout.push_back(CTxOut(1000 + i, CScript() << OP_TRUE));
            block.vtx.push_back(MakeSharedTransaction(tx));
        }
        hash = block.GetHash();
        index.phashBlock = &hash;
        index.nHeight = 305522;
        index.nVersion = block.nVersion;
        index.nTime = block.nTime;
        index.nBits = block.nBits;
    }
};

/** A block of spends of two inputs each (a signature and a key pushed) to a
 *  key hash and a script hash, as most transactions look. */
struct DetailBlock {
    CBlock3 block;
    uint256 hash;
    CBlockIndex index;

    DetailBlock()
    {
        // The addresses of the output scripts take the network's prefixes.
        SelectParams(CBaseChainParams::REGTEST);
        block.nVersion = 0x20000000;
        block.nTime = 1600000000;
        block.nBits = 0x207fffff;
        block.strCertificate = "regtest-certificate";
        block.strMiniBlocks = "none";
        const std::vector<unsigned char> vSig(72, 0x30), vKey(33, 0x02);
        for (int i = 0; i < TRANSACTIONS; i++) {
            CMutableTransaction tx;
            tx.vin.resize(2);
            for (uint32_t n = 0; n < 2; n++) {
                tx.vin[n].prevout = COutPoint(ArithHash(i), n);
                tx.vin[n].scriptSig = CScript() << vSig << vKey;
            }
            tx.vout.push_back(CTxOut(1000 + i, CScript() << OP_DUP << OP_HASH160 << std::vector<unsigned char>(20, 1)
                                                         << OP_EQUALVERIFY << OP_CHECKSIG));
            tx.vout.push_back(CTxOut(2000 + i, CScript() << OP_HASH160 << std::vector<unsigned char>(20, 2) << OP_EQUAL));
            block.vtx.push_back(MakeSharedTransaction(tx));
        }
        hash = block.GetHash();
        index.phashBlock = &hash;
        index.nHeight = 305522;
        index.nVersion = block.nVersion;
        index.nTime = block.nTime;
        index.nBits = block.nBits;
    }

    static uint256 ArithHash(int i)
    {
        uint256 h;
        *h.begin() = static_cast<unsigned char>(i);
        *(h.begin() + 1) = static_cast<unsigned char>(i >> 8);
        return h;
    }
};

template <typename TestBlock, bool fDetails>
void Ours(benchmark::State& state)
{
    SetupHeapSettings();
    static const TestBlock b;
    LOCK(cs_main);
    for (auto _ : state) {
        const std::string strJson = blockToJSON(b.block, &b.index, fDetails).write();
        benchmark::DoNotOptimize(strJson.data());
    }
}

template <typename TestBlock, bool fDetails>
void WriteOnly(benchmark::State& state)
{
    SetupHeapSettings();
    static const TestBlock b;
    UniValue obj;
    {
        LOCK(cs_main);
        obj = blockToJSON(b.block, &b.index, fDetails);
    }
    for (auto _ : state) {
        const std::string strJson = obj.write();
        benchmark::DoNotOptimize(strJson.data());
    }
}

} // namespace

BENCHMARK(Ours<JsonBlock, false>)->Name("BlockToJSON/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(WriteOnly<JsonBlock, false>)->Name("BlockToJSON/write")->Unit(benchmark::kMicrosecond);
BENCHMARK(Ours<DetailBlock, true>)->Name("BlockToJSONDetails/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(WriteOnly<DetailBlock, true>)->Name("BlockToJSONDetails/write")->Unit(benchmark::kMillisecond);
