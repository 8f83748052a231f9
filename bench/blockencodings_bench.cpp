// Compact blocks and merkle proofs.
// InitData of a compact block of 5,000 transactions (besides the prefilled
// coinbase) against a pool of 50,000 that holds them all, beside the work no
// reconstruction can avoid, coded directly: SipHash-2-4 of the pool's 50,000
// witness hashes, 5,000 inserts and 50,000 lookups in an unordered map from
// short id to position. Goal: at most 2 times.
// FillBlock of that block (nothing missing) beside CheckBlock of the same
// block alone. Goal: at most 1.2 times.
// Reading plus ExtractMatches of a hostile 1 MB proof (4,166,666 transactions
// claimed, one hash, every flag set) beside reading it alone. Goal: at most
// 1.5 times.
#include "base/streams.h"
#include "base/version.h"
#include "mempool/txmempool.h"
#include "net/blockencodings.h"
#include "net/merkleblock.h"
#include "types/chainparams.h"
#include "types/chainparamsbase.h"
#include "types/hash.h"
#include "util/blockbuilder.h"
#include "validation/validation.h"
#include "validation/validationstate.h"

#include "filler.h"

#include <benchmark/benchmark.h>

#include <cassert>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

namespace {

const size_t POOL_SIZE = 50000;
/** Every tenth pool transaction, the last one the pool's last, so that the
 *  pool is scanned to its end before every id has been matched. */
const size_t BLOCK_STRIDE = 10;

using bench::Filler;

struct CompactFixture
{
    CTxMemPool pool;
    CBlock block;
    CBlockHeaderAndShortTxIDs cmpctblock;
    /** The pool's witness hashes, in the pool's own order. */
    std::vector<uint256> vWitnessHashes;
    /** InitData done: copied fresh for every FillBlock. */
    std::unique_ptr<PartiallyDownloadedBlock> partial;
    const std::vector<std::pair<uint256, SharedTransaction>> vExtra{};
};

/** One-input transactions spending made-up confirmed outputs into a key-hash
 *  output and change; every other one spends with witness data, so witness
 *  hashes and ids differ. */
SharedTransaction PoolTransaction(uint32_t n)
{
    CMutableTransaction tx;
    tx.nVersion = 2;
    uint256 prev;
    const std::vector<unsigned char> seed = Filler(32, n);
    std::memcpy(prev.begin(), seed.data(), 32);
    CTxIn in(prev, n % 3);
    if (n % 2 == 1) {
        in.scriptWitness.stack = {Filler(72, n), Filler(33, ~n)};
    } else {
        in.scriptSig << Filler(72, n) << Filler(33, ~n);
    }
    tx.vin.push_back(in);
    tx.vout.emplace_back(100000 + n, bench::KeyHashScript(n));
    tx.vout.emplace_back(5000, bench::KeyHashScript(n * 3 + 1));
    return MakeSharedTransaction(std::move(tx));
}

CompactFixture& GetCompactFixture()
{
    static CompactFixture* const fixture = [] {
        SelectParams(CBaseChainParams::REGTEST);
        auto* f = new CompactFixture();
        test::BlockContents contents;
        for (uint32_t n = 0; n < POOL_SIZE; n++) {
            const SharedTransaction tx = PoolTransaction(n);
            f->pool.addUnchecked(tx->GetHash(), CTxMemPoolEntry(tx, 1000, 1600000000, 1, false, 8, LockPoints()));
            if (n % BLOCK_STRIDE == BLOCK_STRIDE - 1) contents.vtx.emplace_back(*tx);
        }
        f->block = test::BuildBlock<CBlock>(test::BlockParent(), contents);
        // The block's transactions must be the pool's own objects, as a
        // reconstruction would give them.
        for (size_t i = 1; i < f->block.vtx.size(); i++) {
            f->block.vtx[i] = f->pool.get(f->block.vtx[i]->GetHash());
            assert(f->block.vtx[i]);
        }
        CValidationState state;
        assert(CheckBlock(f->block, state, Params().Consensus()));
        f->block.fBlockChecked = false;

        f->cmpctblock = CBlockHeaderAndShortTxIDs(f->block, true);
        assert(f->cmpctblock.short_ids.size() == POOL_SIZE / BLOCK_STRIDE);
        LOCK(f->pool.cs);
        for (const auto& pair : f->pool.GetWitnessHashes()) f->vWitnessHashes.push_back(pair.first);
        f->partial.reset(new PartiallyDownloadedBlock(&f->pool));
        const ReconstructionStatus status = f->partial->InitData(f->cmpctblock, f->vExtra);
        assert(status == RECONSTRUCT_OK);
        for (size_t i = 0; i < f->block.vtx.size(); i++) assert(f->partial->IsTxAvailable(i));
        return f;
    }();
    return *fixture;
}

void InitDataOurs(benchmark::State& state)
{
    CompactFixture& f = GetCompactFixture();
    for (auto _ : state) {
        PartiallyDownloadedBlock partial(&f.pool);
        const ReconstructionStatus status = partial.InitData(f.cmpctblock, f.vExtra);
        assert(status == RECONSTRUCT_OK);
        benchmark::DoNotOptimize(partial);
    }
    state.SetItemsProcessed(state.iterations() * POOL_SIZE);
}

void InitDataFloor(benchmark::State& state)
{
    CompactFixture& f = GetCompactFixture();
    const uint64_t k0 = f.cmpctblock.sip_key0, k1 = f.cmpctblock.sip_key1;
    for (auto _ : state) {
        std::unordered_map<uint64_t, uint16_t> shorttxids;
        shorttxids.max_load_factor(1.0);
        shorttxids.reserve(f.cmpctblock.short_ids.size());
        for (size_t i = 0; i < f.cmpctblock.short_ids.size(); i++) shorttxids[f.cmpctblock.short_ids[i]] = static_cast<uint16_t>(i + 1);
        size_t nFound = 0;
        for (const uint256& hash : f.vWitnessHashes) {
            nFound += shorttxids.count(SipHashUint256(k0, k1, hash) & 0xffffffffffffULL);
        }
        assert(nFound == f.cmpctblock.short_ids.size());
        benchmark::DoNotOptimize(nFound);
    }
    state.SetItemsProcessed(state.iterations() * POOL_SIZE);
}

void FillBlockOurs(benchmark::State& state)
{
    CompactFixture& f = GetCompactFixture();
    const std::vector<SharedTransaction> vMissing;
    for (auto _ : state) {
        state.PauseTiming();
        PartiallyDownloadedBlock partial(*f.partial);
        CBlock block;
        state.ResumeTiming();
        const ReconstructionStatus status = partial.FillBlock(block, vMissing);
        assert(status == RECONSTRUCT_OK);
        benchmark::DoNotOptimize(block);
        state.PauseTiming();
        block = CBlock();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * f.block.vtx.size());
}

void FillBlockCheckBlock(benchmark::State& state)
{
    CompactFixture& f = GetCompactFixture();
    for (auto _ : state) {
        state.PauseTiming();
        f.block.fBlockChecked = false;
        state.ResumeTiming();
        CValidationState validation;
        const bool fValid = CheckBlock(f.block, validation, Params().Consensus());
        assert(fValid);
        benchmark::DoNotOptimize(fValid);
        // The same pauses as the measured case, so that both carry their cost.
        state.PauseTiming();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * f.block.vtx.size());
}

/** A 1 MB proof claiming 4,166,666 transactions, one hash and every flag set. */
const std::vector<unsigned char>& HostileProof()
{
    static const std::vector<unsigned char> proof = [] {
        CDataStream s(STREAM_NETWORK, PROTOCOL_VERSION);
        CBlockHeader header;
        header.nBits = 0x207fffff;
        s << header << uint32_t{MAX_MERKLE_PROOF_TX_COUNT} << std::vector<uint256>(1) << std::vector<unsigned char>(1000000, 0xff);
        return std::vector<unsigned char>(s.begin(), s.end());
    }();
    return proof;
}

void HostileProofOurs(benchmark::State& state)
{
    const std::vector<unsigned char>& proof = HostileProof();
    std::vector<uint256> vMatch;
    std::vector<unsigned int> vnIndex;
    for (auto _ : state) {
        CSpanReader reader(STREAM_NETWORK, PROTOCOL_VERSION, proof.data(), proof.size());
        CMerkleBlock merkleBlock;
        reader >> merkleBlock;
        vnIndex.clear();
        const uint256 root = merkleBlock.txTree.ExtractMatches(vMatch, vnIndex);
        assert(root.IsNull());
        benchmark::DoNotOptimize(root);
    }
    state.SetBytesProcessed(state.iterations() * proof.size());
}

void HostileProofRead(benchmark::State& state)
{
    const std::vector<unsigned char>& proof = HostileProof();
    for (auto _ : state) {
        CSpanReader reader(STREAM_NETWORK, PROTOCOL_VERSION, proof.data(), proof.size());
        CMerkleBlock merkleBlock;
        reader >> merkleBlock;
        benchmark::DoNotOptimize(merkleBlock);
    }
    state.SetBytesProcessed(state.iterations() * proof.size());
}

} // namespace

BENCHMARK(InitDataOurs)->Name("CompactInitData/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(InitDataFloor)->Name("CompactInitData/floor")->Unit(benchmark::kMicrosecond);
BENCHMARK(FillBlockOurs)->Name("CompactFillBlock/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(FillBlockCheckBlock)->Name("CompactFillBlock/checkblock")->Unit(benchmark::kMicrosecond);
BENCHMARK(HostileProofOurs)->Name("HostileMerkleProof/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(HostileProofRead)->Name("HostileMerkleProof/read")->Unit(benchmark::kMicrosecond);
