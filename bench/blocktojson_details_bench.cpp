// The JSON of a third-layout block of 10,000 transactions with each
// transaction's object (REST's detailed block): blockToJSON with details plus
// write() of the object, beside write() alone of the same object built once.
// Goal: at most 2.5 times.
#include "rpc/blockchain.h"

#include "base/sync.h"
#include "types/chainparams.h"
#include "types/chainparamsbase.h"
#include "types/block.h"
#include "types/transaction.h"
#include "validation/validation.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

const int DETAIL_TRANSACTIONS = 10000;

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
        for (int i = 0; i < DETAIL_TRANSACTIONS; i++) {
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

const DetailBlock& Details()
{
    static const DetailBlock detailBlock;
    return detailBlock;
}

void BlockToJSONDetailsOurs(benchmark::State& state)
{
    const DetailBlock& b = Details();
    LOCK(cs_main);
    for (auto _ : state) {
        const std::string strJson = blockToJSON(b.block, &b.index, true).write();
        benchmark::DoNotOptimize(strJson.data());
    }
}

void BlockToJSONDetailsWriteOnly(benchmark::State& state)
{
    const DetailBlock& b = Details();
    UniValue obj;
    {
        LOCK(cs_main);
        obj = blockToJSON(b.block, &b.index, true);
    }
    for (auto _ : state) {
        const std::string strJson = obj.write();
        benchmark::DoNotOptimize(strJson.data());
    }
}

} // namespace

BENCHMARK(BlockToJSONDetailsOurs)->Name("BlockToJSONDetails/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BlockToJSONDetailsWriteOnly)->Name("BlockToJSONDetails/write")->Unit(benchmark::kMillisecond);
