// Decoding a block of the third layout (about 1 MB, about 2,000 transactions,
// mixed key-hash and witness spends) from the bytes in memory into shared
// transactions, with its merkle root and weight; against a floor of copying
// the bytes and hashing each transaction and the tree with OpenSSL. The goal:
// at most 1.2 times the floor on OpenSSL's portable path ("floor-generic").
#include "base/streams.h"
#include "base/version.h"
#include "types/block.h"
#include "types/merkle.h"

#include "filler.h"
#include "openssl_hash.h"

#include <benchmark/benchmark.h>


#include <cassert>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace {

// Builds one synthetic block in memory and times two ways of processing its bytes. The block is
// made and serialised once, on first use, and both cases then share the same read-only bytes and
// table of transaction positions. The first case deserialises the block into objects and computes
// its merkle root and weight. The second never parses: it copies the bytes, hashes each recorded
// span and folds the digests pairwise into one. Both report the same byte and item counts per
// iteration, so their rates compare directly.
typedef std::vector<unsigned char> Bytes;

struct SyntheticBlock
{
    std::vector<char> vchBytes;
    /** Offset and length of each transaction's bytes inside vchBytes. */
    std::vector<std::pair<size_t, size_t>> vTxSpans;
};

using bench::Filler;
using bench::KeyHashScript;

const SyntheticBlock& GetSyntheticBlock()
{
    // The static local runs the lambda on the first call only. Both benchmarks call this before
    // their timed loops, so building the block is not measured.
    static const SyntheticBlock synthetic = [] {
        CBlock3 block;
        block.nVersion = 4;
        block.nTime = 1600000000;
        block.nBits = 0x1d00ffff;
        block.strCertificate = std::string(180, 'c');
        block.strMiniBlocks = "none";

        const int nTx = 2000;
        for (int t = 0; t < nTx; ++t) {
            CMutableTransaction tx;
            tx.nVersion = 2;
            const bool fWitness = t % 2 == 1;
            const int nIn = 1 + t % 5;
            for (int i = 0; i < nIn; ++i) {
                uint256 prev;
                // With at most five inputs, i stays below 8, so each input in the block gets its
                // own seed: t = 1 uses 8 and 9, t = 2 starts at 16.
                const Bytes seed = Filler(32, t * 8 + i);
                std::memcpy(prev.begin(), seed.data(), 32);
                CTxIn in(prev, i);
                if (fWitness) {
                    in.scriptWitness.stack = {Filler(72, t + i), Filler(33, t - i)};
                } else {
                    in.scriptSig << Filler(72, t + i) << Filler(33, t - i);
                }
                tx.vin.push_back(in);
            }
            tx.vout.emplace_back(100000 + t, KeyHashScript(t));
            if (fWitness) {
                tx.vout.emplace_back(5000, CScript() << OP_0 << Filler(20, t * 3));
            } else {
                tx.vout.emplace_back(5000, KeyHashScript(t * 3));
            }
            block.vtx.push_back(MakeSharedTransaction(std::move(tx)));
        }
        // The root must be set before the block is serialised below, because the header bytes
        // include it.
        block.hashMerkleRoot = BlockMerkleRoot(block);

        CDataStream ss(STREAM_NETWORK, PROTOCOL_VERSION);
        ss << block;
        SyntheticBlock result;
        result.vchBytes.assign(ss.begin(), ss.end());

        // Locate each transaction: the header, the two strings and the count come first.
        CSizeComputer prefix(STREAM_NETWORK, PROTOCOL_VERSION);
        // The cast makes the stream write the header alone; without it the whole block would be
        // counted. Each string counts with its length prefix, 181 and 5 bytes here.
        prefix << static_cast<const CBlockHeader&>(block) << block.strCertificate << block.strMiniBlocks;
        size_t nPos = prefix.size() + GetSizeOfCompactSize(block.vtx.size());
        for (const SharedTransaction& tx : block.vtx) {
            CSizeComputer size(STREAM_NETWORK, PROTOCOL_VERSION);
            size << *tx;
            result.vTxSpans.emplace_back(nPos, size.size());
            nPos += size.size();
        }
        // Catches any drift between this hand-built prefix and the real block layout, which would
        // shift every span.
        assert(nPos == result.vchBytes.size());
        return result;
    }();
    return synthetic;
}

void DecodeBlockOurs(benchmark::State& state)
{
    const SyntheticBlock& synthetic = GetSyntheticBlock();
    for (auto _ : state) {
        CSpanReader reader(STREAM_NETWORK, PROTOCOL_VERSION, synthetic.vchBytes.data(), synthetic.vchBytes.size());
        // Declared inside the loop, so each iteration decodes into an empty block and its
        // destruction is timed too.
        CBlock3 block;
        reader >> block;
        uint256 root = BlockMerkleRoot(block);
        int64_t nWeight = GetBlockWeight(block);
        benchmark::DoNotOptimize(root);
        benchmark::DoNotOptimize(nWeight);
    }
    state.SetBytesProcessed(state.iterations() * synthetic.vchBytes.size());
    state.SetItemsProcessed(state.iterations() * synthetic.vTxSpans.size());
}

using bench::OpenSSLHash256;

void DecodeBlockFloor(benchmark::State& state)
{
    const SyntheticBlock& synthetic = GetSyntheticBlock();
    std::vector<char> copy(synthetic.vchBytes.size());
    std::vector<uint256> level, next;
    OpenSSLHash256 hasher;
    for (auto _ : state) {
        std::memcpy(copy.data(), synthetic.vchBytes.data(), copy.size());
        const unsigned char* base = reinterpret_cast<const unsigned char*>(copy.data());
        // Clearing keeps the capacity, so later iterations reuse the storage of both vectors.
        level.clear();
        for (const auto& span : synthetic.vTxSpans) {
            level.emplace_back();
            hasher.Hash(base + span.first, span.second, level.back().begin());
        }
        // Each round halves the level, rounding up: 2000, 1000, 500, 250, 125, 63 and so on down
        // to 1.
        while (level.size() > 1) {
            next.clear();
            for (size_t i = 0; i < level.size(); i += 2) {
                unsigned char pair[64];
                std::memcpy(pair, level[i].begin(), 32);
                // An odd level pairs its last digest with itself: with 125 entries, i = 124 has no
                // neighbour and is copied twice.
                std::memcpy(pair + 32, level[i + 1 < level.size() ? i + 1 : i].begin(), 32);
                next.emplace_back();
                hasher.Hash(pair, 64, next.back().begin());
            }
            level.swap(next);
        }
        benchmark::DoNotOptimize(level[0]);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * synthetic.vchBytes.size());
    state.SetItemsProcessed(state.iterations() * synthetic.vTxSpans.size());
}

} // namespace

BENCHMARK(DecodeBlockOurs)->Name("DecodeBlock/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(DecodeBlockFloor)->Name("DecodeBlock/floor")->Unit(benchmark::kMicrosecond);
