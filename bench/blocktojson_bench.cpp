// The JSON of a third-layout block of 10,000 transactions (list "none"):
// blockToJSON plus write() of the object, beside write() alone of the same
// object built once. Goal: at most 2 times.
#include "rpc/blockchain.h"

#include "base/sync.h"
#include "types/block.h"
#include "types/transaction.h"
#include "validation/validation.h"

#include <benchmark/benchmark.h>

#include <string>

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

const JsonBlock& Block()
{
    static const JsonBlock jsonBlock;
    return jsonBlock;
}

void BlockToJSONOurs(benchmark::State& state)
{
    const JsonBlock& b = Block();
    LOCK(cs_main);
    for (auto _ : state) {
        const std::string strJson = blockToJSON(b.block, &b.index).write();
        benchmark::DoNotOptimize(strJson.data());
    }
}

void BlockToJSONWriteOnly(benchmark::State& state)
{
    const JsonBlock& b = Block();
    UniValue obj;
    {
        LOCK(cs_main);
        obj = blockToJSON(b.block, &b.index);
    }
    for (auto _ : state) {
        const std::string strJson = obj.write();
        benchmark::DoNotOptimize(strJson.data());
    }
}

} // namespace

BENCHMARK(BlockToJSONOurs)->Name("BlockToJSON/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(BlockToJSONWriteOnly)->Name("BlockToJSON/write")->Unit(benchmark::kMicrosecond);
