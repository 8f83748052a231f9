// Connecting a block of 2,000 signed key-hash inputs (1,000 transactions of
// two inputs each) with a cold signature cache, inline and on every core
// (workers and the caller), and with the cache warmed by accepting the
// transactions into the pool first; beside libsecp256k1 verifying the same
// 2,000 triples. Accepting 5,000 independent key-hash spends into an empty
// pool and into one of 50,000, beside the bare work of each: one raw
// verification, the ancestor search and the insertion.
#include "chainenv.h"
#include "cores.h"
#include "ecc.h"
#include "base/args.h"
#include "base/clientversion.h"
#include "base/datadir.h"
#include "base/fs.h"
#include "base/logging.h"
#include "base/utiltime.h"
#include "mempool/txmempool.h"
#include "script/interpreter.h"
#include "storage/blockstore.h"
#include "storage/coins.h"
#include "storage/txdb.h"
#include "types/arith_uint256.h"
#include "types/chainparams.h"
#include "types/chainparamsbase.h"
#include "util/blockbuilder.h"
#include "validation/sigcache.h"
#include "validation/validation.h"

#include <benchmark/benchmark.h>
#include <boost/thread/thread.hpp>
#include <secp256k1.h>

#include <algorithm>
#include <sched.h>
#include <memory>
#include <stdexcept>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const CAmount AMOUNT = 100000;

/** A legacy key-hash spend of every outpoint given, signed by `key`. */
CMutableTransaction SignedSpend(const CKey& key, const std::vector<COutPoint>& vPrevout, const CScript& scriptPubKey)
{
    CMutableTransaction mtx;
    for (const COutPoint& prevout : vPrevout) mtx.vin.emplace_back(prevout);
    mtx.vout.emplace_back(AMOUNT * static_cast<CAmount>(vPrevout.size()) - 20000, scriptPubKey);
    const CPubKey pub = key.GetPubKey();
    for (size_t i = 0; i < mtx.vin.size(); i++) {
        const uint256 hash = SignatureHash(scriptPubKey, mtx, static_cast<unsigned int>(i), SIGHASH_ALL, AMOUNT, SIGVERSION_LEGACY);
        std::vector<unsigned char> sig;
        if (!key.Sign(hash, sig)) throw std::runtime_error("signing failed");
        sig.push_back(SIGHASH_ALL);
        mtx.vin[i].scriptSig = CScript() << sig << std::vector<unsigned char>(pub.begin(), pub.end());
    }
    return mtx;
}

struct BigBlock;
struct PoolSpends;

/** The chain-state environment with the genesis block connected and a pool
 *  that checks nothing; the key and the made-up coins of the benchmarks here. */
class ChainEnv : public bench::ChainStateEnvironment
{
public:
    static ChainEnv& Get() { return bench::Exclusive<ChainEnv>(); }

    CKey key;
    CScript scriptPubKey;

    ChainEnv()
    {
        InitSignatureCache();
        key.MakeNewKey(true);
        scriptPubKey = test::KeyHashScript(key);

        LOCK(cs_main);
        CValidationState state;
        CBlockIndex* pgenesis = nullptr;
        if (!AcceptBlockHeader(Params().Genesis(), state, Params(), &pgenesis)) throw std::runtime_error("genesis");
        chainActive.SetTip(pgenesis);
        pcoinsTip->SetBestBlock(pgenesis->GetBlockHash());
    }

    /** A made-up confirmed transaction with n key-hash outputs in the coins tip. */
    std::vector<COutPoint> AddCoins(int n)
    {
        LOCK(cs_main);
        const uint256 hash = ArithToUint256(arith_uint256(++nCoinSeed));
        CCoinsModifier coins = pcoinsTip->ModifyNewCoins(hash, false);
        coins->vout.assign(n, CTxOut(AMOUNT, scriptPubKey));
        coins->nHeight = 1;
        coins->nVersion = 1;
        std::vector<COutPoint> v;
        for (int i = 0; i < n; i++) v.emplace_back(hash, i);
        return v;
    }

    /** What the benchmarks build on this chain, made on first use and gone with it. */
    std::unique_ptr<BigBlock> pbig;
    std::unique_ptr<PoolSpends> pspends;

    ~ChainEnv() override;

private:
    uint64_t nCoinSeed = 0xb000;
};

/** The 2,000-input block, stored on the genesis block, and its triples. */
struct BigBlock {
    CBlock block;
    CBlockIndex* pindex = nullptr;
    std::vector<std::vector<unsigned char>> vDer;
    std::vector<uint256> vSighash;
    std::vector<unsigned char> vchPubKey;

    BigBlock()
    {
        ChainEnv& env = ChainEnv::Get();
        test::BlockContents contents;
        for (int i = 0; i < 1000; i++) contents.vtx.push_back(SignedSpend(env.key, env.AddCoins(2), env.scriptPubKey));
        LOCK(cs_main);
        block = test::BuildBlock<CBlock>(test::BlockParent::Of(chainActive.Tip()), contents);
        CValidationState state;
        if (!AcceptBlockHeader(block, state, Params(), &pindex)) throw std::runtime_error("header refused");
        const unsigned int nSize = ::GetSerializeSize(block, STREAM_DISK, CLIENT_VERSION);
        CDiskBlockPos pos;
        if (!FindBlockPos(state, pos, nSize + 8, pindex->nHeight, block.GetBlockTime()) ||
            !WriteBlockToDisk(block, pos, Params().MessageStart()))
            throw std::runtime_error("block not stored");
        pindex->nFile = pos.nFile;
        pindex->nDataPos = pos.nPos;
        pindex->nStatus |= BLOCK_HAVE_DATA;

        const CPubKey pub = env.key.GetPubKey();
        vchPubKey.assign(pub.begin(), pub.end());
        for (size_t t = 1; t < block.vtx.size(); t++) {
            const CTransaction& tx = *block.vtx[t];
            for (size_t i = 0; i < tx.vin.size(); i++) {
                CScript::const_iterator pc = tx.vin[i].scriptSig.begin();
                opcodetype op;
                std::vector<unsigned char> sig;
                tx.vin[i].scriptSig.GetOp(pc, op, sig);
                vDer.emplace_back(sig.begin(), sig.end() - 1);
                vSighash.push_back(SignatureHash(env.scriptPubKey, tx, static_cast<unsigned int>(i), SIGHASH_ALL, AMOUNT,
                                                 SIGVERSION_LEGACY));
            }
        }
    }

    /** Connects the block on a view over the coins tip that is dropped afterwards. */
    bool Connect() const
    {
        LOCK(cs_main);
        CCoinsViewCache view(pcoinsTip);
        CValidationState state;
        return ConnectBlock(block, state, pindex, view, Params());
    }
};

const BigBlock& GetBigBlock()
{
    ChainEnv& env = ChainEnv::Get();
    if (!env.pbig) env.pbig.reset(new BigBlock);
    return *env.pbig;
}

/** The cores this process may run on (taskset narrows them), at least 1. */
using bench::Cores;

void RunConnect(benchmark::State& state, int nThreads, bool fWarm)
{
    bench::ECCContexts ecc;
    const BigBlock& big = GetBigBlock();
    // A fresh cache: connecting never stores, so it stays cold unless warmed.
    signatureCache.Setup(ComputeSignatureCacheSizing(DEFAULT_MAX_SIG_CACHE_SIZE));
    if (fWarm) {
        LOCK(cs_main);
        for (size_t t = 1; t < big.block.vtx.size(); t++) {
            CValidationState s;
            if (!AcceptToMemoryPool(mempool, s, big.block.vtx[t], false, nullptr)) {
                state.SkipWithError(("not accepted: " + FormatStateMessage(s)).c_str());
                return;
            }
        }
        mempool.clear();
    }
    nScriptCheckThreads = nThreads - 1;
    boost::thread_group workers;
    for (int i = 0; i < nThreads - 1; i++) workers.create_thread(&ThreadScriptCheck);
    for (auto _ : state) {
        if (!big.Connect()) state.SkipWithError("refused");
    }
    workers.interrupt_all();
    workers.join_all();
    nScriptCheckThreads = 0;
    state.SetItemsProcessed(state.iterations() * big.vDer.size());
}

void ConnectInline(benchmark::State& state) { RunConnect(state, 1, false); }
void ConnectAllCores(benchmark::State& state) { RunConnect(state, Cores(), false); }
void ConnectWarm(benchmark::State& state) { RunConnect(state, 1, true); }

/** The same 2,000 triples through libsecp256k1 alone. */
void VerifyRawBlock(benchmark::State& state)
{
    bench::ECCContexts ecc;
    const BigBlock& big = GetBigBlock();
    secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_VERIFY);
    for (auto _ : state) {
        for (size_t i = 0; i < big.vDer.size(); i++) {
            secp256k1_pubkey pubkey;
            secp256k1_ecdsa_signature sig;
            if (!secp256k1_ec_pubkey_parse(ctx, &pubkey, big.vchPubKey.data(), big.vchPubKey.size()) ||
                !secp256k1_ecdsa_signature_parse_der(ctx, &sig, big.vDer[i].data(), big.vDer[i].size())) {
                state.SkipWithError("parse failed");
                break;
            }
            secp256k1_ecdsa_signature_normalize(ctx, &sig, &sig);
            if (!secp256k1_ecdsa_verify(ctx, &sig, big.vSighash[i].begin(), &pubkey)) state.SkipWithError("rejected");
        }
    }
    secp256k1_context_destroy(ctx);
    state.SetItemsProcessed(state.iterations() * big.vDer.size());
}

/** Independent one-input spends: the 5,000 measured and 50,000 to fill the pool with. */
struct PoolSpends {
    std::vector<SharedTransaction> vMeasured;
    std::vector<SharedTransaction> vFill;

    PoolSpends()
    {
        ChainEnv& env = ChainEnv::Get();
        // One coins record each: a record of many outputs is copied whole on every lookup.
        for (size_t i = 0; i < 55000; i++) {
            SharedTransaction ptx = MakeSharedTransaction(SignedSpend(env.key, env.AddCoins(1), env.scriptPubKey));
            (i < 5000 ? vMeasured : vFill).push_back(ptx);
        }
    }
};

ChainEnv::~ChainEnv() = default;

const PoolSpends& GetPoolSpends()
{
    ChainEnv& env = ChainEnv::Get();
    if (!env.pspends) env.pspends.reset(new PoolSpends);
    return *env.pspends;
}

/** Accepts the 5,000 into a pool holding nFill entries (added unchecked). */
void RunAccept(benchmark::State& state, size_t nFill)
{
    bench::ECCContexts ecc;
    const PoolSpends& spends = GetPoolSpends();
    for (auto _ : state) {
        state.PauseTiming();
        mempool.clear();
        for (size_t i = 0; i < nFill; i++) {
            mempool.addUnchecked(spends.vFill[i]->GetHash(),
                                 CTxMemPoolEntry(spends.vFill[i], 20000, GetTime(), 1, false, 4, LockPoints()));
        }
        // Each run verifies from scratch.
        signatureCache.Setup(ComputeSignatureCacheSizing(DEFAULT_MAX_SIG_CACHE_SIZE));
        state.ResumeTiming();
        LOCK(cs_main);
        for (const SharedTransaction& ptx : spends.vMeasured) {
            CValidationState s;
            if (!AcceptToMemoryPool(mempool, s, ptx, false, nullptr)) {
                state.SkipWithError(("not accepted: " + FormatStateMessage(s)).c_str());
                break;
            }
        }
    }
    mempool.clear();
    state.SetItemsProcessed(state.iterations() * spends.vMeasured.size());
}

void AcceptEmpty(benchmark::State& state) { RunAccept(state, 0); }
void AcceptFull(benchmark::State& state) { RunAccept(state, 50000); }

/** The bare work of the same acceptances: one raw verification, the ancestor
 *  search and the insertion per transaction. */
void AcceptFloor(benchmark::State& state)
{
    bench::ECCContexts ecc;
    const PoolSpends& spends = GetPoolSpends();
    const ChainEnv& env = ChainEnv::Get();
    const CPubKey pub = env.key.GetPubKey();
    std::vector<std::vector<unsigned char>> vDer;
    std::vector<uint256> vSighash;
    for (const SharedTransaction& ptx : spends.vMeasured) {
        CScript::const_iterator pc = ptx->vin[0].scriptSig.begin();
        opcodetype op;
        std::vector<unsigned char> sig;
        ptx->vin[0].scriptSig.GetOp(pc, op, sig);
        vDer.emplace_back(sig.begin(), sig.end() - 1);
        vSighash.push_back(SignatureHash(env.scriptPubKey, *ptx, 0, SIGHASH_ALL, AMOUNT, SIGVERSION_LEGACY));
    }
    secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_VERIFY);
    CTxMemPool pool;
    for (auto _ : state) {
        state.PauseTiming();
        pool.clear();
        state.ResumeTiming();
        for (size_t i = 0; i < spends.vMeasured.size(); i++) {
            secp256k1_pubkey pubkey;
            secp256k1_ecdsa_signature sig;
            if (!secp256k1_ec_pubkey_parse(ctx, &pubkey, pub.begin(), pub.size()) ||
                !secp256k1_ecdsa_signature_parse_der(ctx, &sig, vDer[i].data(), vDer[i].size())) {
                state.SkipWithError("parse failed");
                break;
            }
            secp256k1_ecdsa_signature_normalize(ctx, &sig, &sig);
            if (!secp256k1_ecdsa_verify(ctx, &sig, vSighash[i].begin(), &pubkey)) state.SkipWithError("rejected");
            const CTxMemPoolEntry entry(spends.vMeasured[i], 20000, GetTime(), 1, false, 4, LockPoints());
            CTxMemPool::EntrySet setAncestors;
            std::string strErr;
            pool.CalculateMemPoolAncestors(entry, setAncestors, 25, 101000, 25, 101000, strErr);
            pool.addUnchecked(spends.vMeasured[i]->GetHash(), entry, setAncestors);
        }
    }
    secp256k1_context_destroy(ctx);
    state.SetItemsProcessed(state.iterations() * spends.vMeasured.size());
}

} // namespace

BENCHMARK(ConnectInline)->Name("ConnectBlock2000/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(VerifyRawBlock)->Name("ConnectBlock2000/libsecp256k1")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ConnectAllCores)->Name("ConnectBlock2000AllCores/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ConnectInline)->Name("ConnectBlock2000AllCores/inline")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ConnectWarm)->Name("ConnectBlock2000Warm/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ConnectInline)->Name("ConnectBlock2000Warm/cold")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(AcceptEmpty)->Name("Accept5000/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(AcceptFloor)->Name("Accept5000/floor")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(AcceptFull)->Name("Accept5000Into50000/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(AcceptEmpty)->Name("Accept5000Into50000/empty")->Unit(benchmark::kMillisecond)->UseRealTime();
