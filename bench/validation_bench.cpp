// Block checks and script checks: CheckBlock of a 2,000-transaction block
// beside the floor of its merkle root, stripped size and outpoint set; 4,000
// signature checks through the check queue on every core beside one thread,
// one thread beside libsecp256k1 called directly on the same triples, and a
// signature-cache hit beside a raw verification.
#include "ecc.h"
#include "script/interpreter.h"
#include "script/key.h"
#include "types/chainparams.h"
#include "types/merkle.h"
#include "util/blockbuilder.h"
#include "validation/checkqueue.h"
#include "validation/sigcache.h"
#include "validation/validation.h"
#include "validation/validationstate.h"

#include <benchmark/benchmark.h>
#include <boost/thread/thread.hpp>
#include <secp256k1.h>

#include <algorithm>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

/** Signed key-hash spends of distinct outpoints, with what a raw
 *  verification of each needs. */
struct Spends {
    CKey key;
    CScript scriptPubKey;
    CAmount amount = 100000;
    std::vector<CTransaction> vtx;
    std::vector<std::unique_ptr<PrecomputedTransactionData>> vData;
    std::vector<std::vector<unsigned char>> vDer;
    std::vector<uint256> vSighash;
    std::vector<unsigned char> vchPubKey;

    explicit Spends(size_t n)
    {
        key.MakeNewKey(true);
        scriptPubKey = test::KeyHashScript(key);
        const CPubKey pub = key.GetPubKey();
        vchPubKey.assign(pub.begin(), pub.end());
        vtx.reserve(n);
        for (size_t i = 0; i < n; i++) {
            uint256 prev;
            for (int b = 0; b < 8; b++) prev.begin()[b] = static_cast<unsigned char>((i + 1) >> (8 * b));
            vtx.emplace_back(test::SpendKeyHash(key, COutPoint(prev, 0), amount, amount - 1000, scriptPubKey));
            vData.emplace_back(new PrecomputedTransactionData(vtx.back()));
            // The signature script is <signature and hash type> <public key>.
            const CScript& scriptSig = vtx.back().vin[0].scriptSig;
            CScript::const_iterator pc = scriptSig.begin();
            opcodetype op;
            std::vector<unsigned char> sig;
            if (!scriptSig.GetOp(pc, op, sig)) throw std::runtime_error("unexpected signature script");
            vDer.emplace_back(sig.begin(), sig.end() - 1);
            vSighash.push_back(SignatureHash(scriptPubKey, vtx.back(), 0, SIGHASH_ALL, amount, SIGVERSION_LEGACY));
        }
    }

    std::vector<CScriptCheck> Checks(bool fStore) const
    {
        std::vector<CScriptCheck> vChecks;
        vChecks.reserve(vtx.size());
        for (size_t i = 0; i < vtx.size(); i++) {
            vChecks.emplace_back(scriptPubKey, amount, vtx[i], 0, STANDARD_VERIFY_FLAGS, fStore, vData[i].get());
        }
        return vChecks;
    }
};

/** The caller holds the curve contexts. */
const Spends& GetSpends()
{
    static const Spends* spends = new Spends(4000);
    return *spends;
}

/** 4,000 checks through a controller over a queue with nThreads - 1 workers. */
void RunChecks(benchmark::State& state, int nThreads)
{
    bench::ECCContexts ecc;
    const Spends& spends = GetSpends();
    // A store flag of false never fills the cache: every run is cold.
    signatureCache.Setup(ComputeSignatureCacheSizing(DEFAULT_MAX_SIG_CACHE_SIZE));
    CCheckQueue<CScriptCheck> queue(128);
    boost::thread_group workers;
    for (int i = 0; i < nThreads - 1; i++) workers.create_thread([&queue] { queue.Thread(); });
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<CScriptCheck> vChecks = spends.Checks(false);
        state.ResumeTiming();
        CCheckQueueControl<CScriptCheck> control(&queue);
        control.Add(vChecks);
        if (!control.Wait()) state.SkipWithError("rejected");
    }
    workers.interrupt_all();
    workers.join_all();
    state.SetItemsProcessed(state.iterations() * spends.vtx.size());
}

int Cores()
{
    return std::max(1u, std::thread::hardware_concurrency());
}

void ChecksAllCores(benchmark::State& state)
{
    RunChecks(state, Cores());
}

void ChecksOneThread(benchmark::State& state)
{
    RunChecks(state, 1);
}

/** The same triples through libsecp256k1 alone: parse, normalise, verify. */
void VerifyRaw(benchmark::State& state, size_t nCount)
{
    bench::ECCContexts ecc;
    const Spends& spends = GetSpends();
    secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_VERIFY);
    for (auto _ : state) {
        for (size_t i = 0; i < nCount; i++) {
            secp256k1_pubkey pubkey;
            secp256k1_ecdsa_signature sig;
            if (!secp256k1_ec_pubkey_parse(ctx, &pubkey, spends.vchPubKey.data(), spends.vchPubKey.size()) ||
                !secp256k1_ecdsa_signature_parse_der(ctx, &sig, spends.vDer[i].data(), spends.vDer[i].size())) {
                state.SkipWithError("parse failed");
                break;
            }
            secp256k1_ecdsa_signature_normalize(ctx, &sig, &sig);
            if (!secp256k1_ecdsa_verify(ctx, &sig, spends.vSighash[i].begin(), &pubkey)) state.SkipWithError("rejected");
        }
    }
    secp256k1_context_destroy(ctx);
    state.SetItemsProcessed(state.iterations() * nCount);
}

void VerifyRawAll(benchmark::State& state)
{
    VerifyRaw(state, GetSpends().vtx.size());
}

void VerifyRawOne(benchmark::State& state)
{
    VerifyRaw(state, 1);
}

/** One signature found in the cache by a checker that stores. */
void CacheHit(benchmark::State& state)
{
    bench::ECCContexts ecc;
    const Spends& spends = GetSpends();
    signatureCache.Setup(ComputeSignatureCacheSizing(DEFAULT_MAX_SIG_CACHE_SIZE));
    const CPubKey pubkey(spends.vchPubKey);
    const CachingTransactionSignatureChecker checker(&spends.vtx[0], 0, spends.amount, true, *spends.vData[0]);
    if (!checker.VerifySignature(spends.vDer[0], pubkey, spends.vSighash[0])) state.SkipWithError("rejected");
    for (auto _ : state) {
        if (!checker.VerifySignature(spends.vDer[0], pubkey, spends.vSighash[0])) state.SkipWithError("rejected");
    }
}

/** A block of 2,000 key-hash spends. */
const CBlock& GetBlock()
{
    static const CBlock* block = [] {
        bench::ECCContexts ecc;
        const Spends spends(2000);
        test::BlockContents contents;
        for (const CTransaction& tx : spends.vtx) contents.vtx.emplace_back(tx);
        test::BlockParent parent;
        parent.nHeight = 100;
        parent.nTime = 1600000000;
        return new CBlock(test::BuildBlock<CBlock>(parent, contents));
    }();
    return *block;
}

void CheckBlockOurs(benchmark::State& state)
{
    const CBlock& block = GetBlock();
    const Consensus::Params& params = Params("regtest").Consensus();
    for (auto _ : state) {
        block.fBlockChecked = false;
        CValidationState validation;
        if (!CheckBlock(block, validation, params)) state.SkipWithError("rejected");
    }
    state.SetItemsProcessed(state.iterations() * block.vtx.size());
}

/** What any block check must do: the merkle root, the stripped size and a
 *  set of every outpoint. */
void CheckBlockFloor(benchmark::State& state)
{
    const CBlock& block = GetBlock();
    for (auto _ : state) {
        benchmark::DoNotOptimize(BlockMerkleRoot(block));
        benchmark::DoNotOptimize(GetSerializeSize(block, STREAM_NETWORK, PROTOCOL_VERSION | SERIALIZE_WITHOUT_WITNESS));
        std::set<COutPoint> outpoints;
        for (const SharedTransaction& tx : block.vtx) {
            for (const CTxIn& txin : tx->vin) outpoints.insert(txin.prevout);
        }
        benchmark::DoNotOptimize(outpoints.size());
    }
    state.SetItemsProcessed(state.iterations() * block.vtx.size());
}

} // namespace

BENCHMARK(CheckBlockOurs)->Name("CheckBlock2000/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(CheckBlockFloor)->Name("CheckBlock2000/floor")->Unit(benchmark::kMicrosecond);
BENCHMARK(ChecksAllCores)->Name("ScriptChecks4000/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(ChecksOneThread)->Name("ScriptChecks4000/one_thread")->Unit(benchmark::kMillisecond);
BENCHMARK(ChecksOneThread)->Name("ScriptChecksOneThread/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(VerifyRawAll)->Name("ScriptChecksOneThread/libsecp256k1")->Unit(benchmark::kMillisecond);
BENCHMARK(CacheHit)->Name("SigCacheHit/ours");
BENCHMARK(VerifyRawOne)->Name("SigCacheHit/libsecp256k1");
