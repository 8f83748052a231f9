// The memory-pool fixture of the fuzz targets: regtest with a data folder of
// the target's own, in-memory block-tree and coins databases, a short active
// chain of headers, and confirmed coins paying to the script hash of OP_TRUE
// in the coins tip. Every pool check runs. One thread; set up once per process.
#ifndef TAVRIN_FUZZ_SUPPORT_MEMPOOL_FIXTURE_H
#define TAVRIN_FUZZ_SUPPORT_MEMPOOL_FIXTURE_H

#include "base/args.h"
#include "base/datadir.h"
#include "base/logging.h"
#include "base/utiltime.h"
#include "mempool/txmempool.h"
#include "storage/coins.h"
#include "storage/txdb.h"
#include "support/scratch_dir.h"
#include "types/arith_uint256.h"
#include "types/chainparams.h"
#include "types/chainparamsbase.h"
#include "util/blockbuilder.h"
#include "validation/pow.h"
#include "validation/validation.h"

#include <cassert>
#include <string>
#include <vector>

/** The fixed "now" of the fixture, in seconds. */
static const int64_t FUZZ_MEMPOOL_NOW = 1700000000;

inline int64_t FuzzMempoolFlushClock() { return FUZZ_MEMPOOL_NOW * 1000000; }

/** Sets the fixture up on the first call; the confirmed coins (50 coins each). */
inline const std::vector<COutPoint>& SetupMempoolFixture(const std::string& strTarget)
{
    static std::vector<COutPoint> vCoins;
    static bool fDone = false;
    if (fDone) return vCoins;
    fDone = true;
    UseFuzzDataDir(strTarget, CBaseChainParams::REGTEST);
    SetMockTime(FUZZ_MEMPOOL_NOW);
    SetFlushClockForTest(FuzzMempoolFlushClock);
    mempool.SetCheckRatio(1);

    LOCK(cs_main);
    pblocktree = new CBlockTreeDB(1 << 16, true, true, "index");
    pminiblocktree = new CBlockTreeDB(1 << 16, true, true, "miniindex");
    static CCoinsViewDB coinsdb(1 << 16, true, true);
    pcoinsTip = new CCoinsViewCache(&coinsdb);

    CValidationState state;
    CBlockIndex* pindex = nullptr;
    assert(AcceptBlockHeader(Params().Genesis(), state, Params(), &pindex));
    for (int i = 0; i < 5; i++) {
        CBlockHeader header;
        test::BlockContents contents;
        contents.nTime = static_cast<uint32_t>(FUZZ_MEMPOOL_NOW - 100 + i);
        test::FillHeader(header, test::BlockParent::Of(pindex), contents);
        while (!CheckProofOfWork(header.GetHash(), header.nBits, Params().Consensus())) ++header.nNonce;
        assert(AcceptBlockHeader(header, state, Params(), &pindex));
    }
    chainActive.SetTip(pindex);
    pcoinsTip->SetBestBlock(pindex->GetBlockHash());
    for (int i = 0; i < 8; i++) {
        const uint256 hash = ArithToUint256(arith_uint256(static_cast<uint64_t>(0xc01000 + i)));
        CCoinsModifier coins = pcoinsTip->ModifyNewCoins(hash, false);
        coins->vout.assign(2, CTxOut(50 * PELLARDS_PER_COIN, test::TrueScriptHash()));
        coins->nHeight = 1;
        coins->nVersion = 1;
        vCoins.emplace_back(hash, 0);
        vCoins.emplace_back(hash, 1);
    }
    assert(pcoinsTip->Flush());
    return vCoins;
}

/** Empties the pool and its fee deltas and drops what the coins cache fetched. */
inline void ResetMempoolFixture()
{
    mempool.clear();
    LOCK2(cs_main, mempool.cs);
    mempool.mapDeltas.clear();
    pcoinsTip->Flush();
}

#endif
