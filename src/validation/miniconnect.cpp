// Mini-block connection and the mini-block entry point. A mini block never
// extends the full chain: its transactions are applied on top of the current
// full tip, at the tip's height, and the coins' best block stays that tip. No
// undo data is kept for it, so it is never taken back.
#include "validation/validation.h"

#include "base/args.h"
#include "base/clientversion.h"
#include "base/logging.h"
#include "base/serialize.h"
#include "base/utiltime.h"
#include "mempool/txmempool.h"
#include "storage/blockstore.h"
#include "storage/coins.h"
#include "storage/txdb.h"
#include "storage/undo.h"
#include "types/block.h"
#include "types/chainparams.h"
#include "validation/ui_interface.h"
#include "validation/validationinterface.h"

#include <algorithm>
#include <cassert>

namespace {

const char* const CONNECT_MINI = "ConnectMiniBlock";

/** A timing line of the connection: under "bench", and again for everyone with the function's name in front. */
#define LogMiniBench(fmt, ...)                                             \
    do {                                                                   \
        LogPrint("bench", fmt, __VA_ARGS__);                               \
        LogPrintf("%s - " fmt, CONNECT_MINI, __VA_ARGS__);                 \
    } while (0)

} // namespace

// Tells whether the relative locks of tx are met at the mini entry block. prevHeights holds the
// height of the coin each input spends, in input order. Both minimums are the last height or time
// at which the transaction is still locked, so the entry must lie strictly beyond them, and -1
// stands for no lock.
bool SequenceLocks(const CTransaction& tx, int flags, std::vector<int>* prevHeights, const CMiniBlockIndex& block)
{
    assert(prevHeights->size() == tx.vin.size());
    int nMinHeight = -1;
    int64_t nMinTime = -1;
    // The cast makes a negative version count as a large one: version -1 becomes 4294967295 and is
    // held to its locks, where a signed comparison would let it off.
    const bool fEnforce = static_cast<uint32_t>(tx.nVersion) >= 2 && (flags & LOCKTIME_VERIFY_SEQUENCE);
    if (fEnforce) {
        for (size_t txinIndex = 0; txinIndex < tx.vin.size(); txinIndex++) {
            const CTxIn& txin = tx.vin[txinIndex];
            if (txin.nSequence & CTxIn::SEQUENCE_LOCK_DISABLE_BIT) {
                (*prevHeights)[txinIndex] = 0;
                continue;
            }
            const int nCoinHeight = (*prevHeights)[txinIndex];
            const int64_t nValue = txin.nSequence & CTxIn::SEQUENCE_LOCK_VALUE_MASK;
            if (txin.nSequence & CTxIn::SEQUENCE_LOCK_IS_TIME_BIT) {
                // Coin times come from the full parent of the predecessor; an
                // entry without one cannot meet a time lock.
                const CMiniBlockIndex* pancestor = block.GetAncestor(std::max(nCoinHeight - 1, 0));
                if (pancestor == nullptr || pancestor->pprev == nullptr) return false;
                const int64_t nCoinTime = pancestor->pprev->GetMedianTimePast();
                nMinTime = std::max(nMinTime, nCoinTime + (nValue << CTxIn::SEQUENCE_TIME_SHIFT) - 1);
            } else {
                // A coin from height 100 with a lock of 10 gives 109, so the entry at height 110
                // is the first to pass.
                nMinHeight = std::max(nMinHeight, nCoinHeight + static_cast<int>(nValue) - 1);
            }
        }
    }
    if (nMinHeight >= block.nHeight) return false;
    // With no time lock the answer is given here, before block.pprev is needed: an entry without a
    // full parent can still pass on heights alone.
    if (nMinTime < 0) return true;
    return block.pprev != nullptr && nMinTime < block.pprev->GetMedianTimePast();
}

bool CheckMiniBlockOutputs(const CBlock3& block, CValidationState& state)
{
    for (const SharedTransaction& tx : block.vtx) {
        if (!CheckTransactionOutputs(*tx, state)) return false;
    }
    return true;
}

// Applies the mini block's transactions to view, on top of the full tip pindex; pindexMini only
// supplies the place of the block on disk. The view is changed transaction by transaction while
// script checks may still be queued, so after a failure, or a run with fJustCheck, it holds
// partial or unwanted changes and the caller must discard it rather than flush it.
bool ConnectMiniBlock(const CBlock3& block, CValidationState& state, CBlockIndex* pindex, CMiniBlockIndex* pindexMini,
                      CCoinsViewCache& view, const CChainParams& chainparams, bool fJustCheck, bool)
{
    const Consensus::Params& consensus = chainparams.Consensus();
    const int64_t nTimeStart = GetTimeMicros();

    const uint256 hashPrevBlock = pindex ? pindex->GetBlockHash() : uint256();
    LogPrintf("%s view.GetBestBlock().ToString(%s) hashPrevBlock.ToString(%s) OK!\n", CONNECT_MINI,
              view.GetBestBlock().ToString(), hashPrevBlock.ToString());
    // The view must stand exactly at pindex. A null pindex over a view with a null best block
    // would pass this comparison, and is stopped by the next assertion.
    assert(hashPrevBlock == view.GetBestBlock());
    assert(pindex);

    const uint256 hashMini = block.GetHash();
    if (hashMini == consensus.hashGenesisBlock) {
        if (!fJustCheck) view.SetBestBlock(pindex->GetBlockHash());
        return true;
    }

    // No amount may leave the money range: the sums taken further on
    // (value out, pool totals, the wallet's) rely on it, coinbase included.
    if (!CheckMiniBlockOutputs(block, state))
        return error("%s: %s", CONNECT_MINI, FormatStateMessage(state));

    const bool fScriptChecks = ScriptChecksWanted(pindex, consensus);

    const int64_t nTime1 = GetTimeMicros();
    nTimeCheck += nTime1 - nTimeStart;
    LogMiniBench("    - Sanity checks: %.2fms [%.2fs]\n", MicrosToMillis(nTime1 - nTimeStart), nTimeCheck * 0.000001);

    // Runs over the whole block before any transaction is applied, so the coins found here were
    // there before this block. An identifier whose outputs are all spent may be used again.
    if (IsBIP30Enforced(pindex, consensus)) {
        for (const SharedTransaction& tx : block.vtx) {
            const CCoins* coins = view.AccessCoins(tx->GetHash());
            if (coins && !coins->IsPruned()) {
                LogPrintf("ConnectMiniBlock(): tried to overwrite block %s miniblock %s transaction %s \n",
                          pindex->GetBlockHash().ToString(), hashMini.ToString(), tx->GetHash().ToString());
                return state.DoS(100, error("ConnectMiniBlock(): tried to overwrite transaction"), REJECT_INVALID,
                                 "bad-txns-BIP30");
            }
        }
    }

    int nLockTimeFlags = 0;
    const unsigned int flags = GetBlockScriptFlags(pindex, consensus, nLockTimeFlags);

    const int64_t nTime2 = GetTimeMicros();
    nTimeForks += nTime2 - nTime1;
    LogMiniBench("    - Fork checks: %.2fms [%.2fs]\n", MicrosToMillis(nTime2 - nTime1), nTimeForks * 0.000001);

    // Without a queue, either because scripts need no checking or because there are no checking
    // threads, the control has nothing to wait for. CheckInputs gets a place to leave its checks
    // only when threads exist.
    CCheckQueueControl<CScriptCheck> control(fScriptChecks && nScriptCheckThreads ? &scriptcheckqueue : nullptr);

    std::vector<int> prevheights;
    int nInputs = 0;
    int64_t nSigOpsCost = 0;
    const unsigned int nStringsSize = GetSerializeSize(block.strCertificate, STREAM_DISK, CLIENT_VERSION) +
                                      GetSerializeSize(block.strMiniBlocks, STREAM_DISK, CLIENT_VERSION);
    // Offsets count from the two strings that precede the transactions. If the strings serialize
    // to 40 bytes and there are 300 transactions, whose count takes 3 bytes, the first transaction
    // is at offset 43.
    CDiskTxPos pos(pindexMini->GetBlockPos(), nStringsSize + GetSizeOfCompactSize(block.vtx.size()));
    std::vector<std::pair<uint256, CDiskTxPos>> vPos;
    vPos.reserve(block.vtx.size());
    CBlockUndo blockundo;
    std::vector<PrecomputedTransactionData> txdata;
    txdata.reserve(block.vtx.size()); // queued checks point into it: it must never reallocate
    for (unsigned int i = 0; i < block.vtx.size(); i++) {
        const CTransaction& tx = *(block.vtx[i]);
        nInputs += tx.vin.size();
        const bool fCoinbase = tx.IsCoinbaseTx();

        // A repeated input fails the whole block, unlike a missing one, which only leaves its
        // transaction out. This has to come before the lookup in the view, where a coin named
        // twice would be found both times.
        if (!fCoinbase && !CheckTransactionInputsDistinct(tx, state))
            return error("%s: %s", CONNECT_MINI, FormatStateMessage(state));
        // A transaction whose inputs this node does not hold (unknown or
        // already spent) is left out without blame.
        if (!fCoinbase && !view.HaveInputs(tx)) {
            // The bytes of a transaction left out are still in the stored block, so the offset
            // must pass over them or every later index entry would point to the wrong place.
            pos.nTxByteOffset += ::GetSerializeSize(tx, STREAM_DISK, CLIENT_VERSION);
            continue;
        }

        if (!fCoinbase) {
            prevheights.resize(tx.vin.size());
            // Every input was found in the view just above, which is why the result of AccessCoins
            // is used without a null test.
            for (size_t j = 0; j < tx.vin.size(); j++) prevheights[j] = view.AccessCoins(tx.vin[j].prevout.hash)->nHeight;
            // The tip may be the genesis block, which has no median time past
            // below it: a time lock cannot be met there.
            const std::pair<int, int64_t> lockPair = CalculateSequenceLocks(tx, nLockTimeFlags, &prevheights, *pindex);
            // Locks are measured against the tip's own height, not the next one. With the tip at
            // 500, a coin from 495 under a lock of 5 gives 499 and passes, while a lock of 6 gives
            // 500 and fails.
            const bool fFinal = pindex->pprev ? EvaluateSequenceLocks(*pindex, lockPair)
                                              : lockPair.first < pindex->nHeight && lockPair.second < 0;
            if (!fFinal) {
                return state.DoS(100, error("%s: contains a non-BIP68-final transaction", CONNECT_MINI), REJECT_INVALID,
                                 "bad-txns-nonfinal");
            }
        }

        // The cost adds up over the block, coinbase included, but transactions left out above add
        // nothing. It is taken before UpdateCoins, while the spent coins can still be looked up in
        // the view.
        nSigOpsCost += GetTransactionSigOpCost(tx, view, flags);
        if (nSigOpsCost > MAX_BLOCK_SIGOPS_COST)
            return state.DoS(100, error("ConnectBlock(): too many sigops"), REJECT_INVALID, "bad-blk-sigops");

        if (!fCoinbase) {
            // A coinbase has no scripts to check: its signature hashes are never needed.
            txdata.emplace_back(tx);
            std::vector<CScriptCheck> vChecks;
            if (!CheckInputs(tx, state, view, fScriptChecks, flags, fJustCheck, txdata.back(),
                             nScriptCheckThreads ? &vChecks : nullptr)) {
                return error("ConnectBlock(): CheckInputs on %s failed with %s", tx.GetHash().ToString(),
                             FormatStateMessage(state));
            }
            // Handing the checks over gives no verdict yet: a bad script in the queue shows only
            // at control.Wait(), after later transactions have been applied.
            control.Add(vChecks);
        }

        CTxUndo undoDummy;
        // The first position gets no undo record, whatever kind of transaction stands there.
        // Transactions left out add none either, so the records follow the applied transactions
        // and need not line up with block.vtx.
        if (i > 0) blockundo.vTxUndos.push_back(CTxUndo());
        // The new coins carry the full tip's height, not the mini height, so later lock
        // calculations compare them with full-chain heights. A later transaction of this block can
        // spend them at once.
        UpdateCoins(tx, view, i == 0 ? undoDummy : blockundo.vTxUndos.back(), pindex->nHeight);

        vPos.push_back(std::make_pair(tx.GetHash(), pos));
        pos.nTxByteOffset += ::GetSerializeSize(tx, STREAM_DISK, CLIENT_VERSION);
    }
    const int64_t nTime3 = GetTimeMicros();
    nTimeConnect += nTime3 - nTime2;
    LogMiniBench("      - Connect %u transactions: %.2fms (%.3fms/tx, %.3fms/txin) [%.2fs]\n",
                 static_cast<unsigned>(block.vtx.size()), MicrosToMillis(nTime3 - nTime2),
                 block.vtx.empty() ? 0 : MicrosToMillis(nTime3 - nTime2) / block.vtx.size(),
                 nInputs <= 1 ? 0 : MicrosToMillis(nTime3 - nTime2) / (nInputs - 1), nTimeConnect * 0.000001);

    // All queued checks must have succeeded before anything below is written or announced.
    if (!control.Wait()) return state.DoS(100, false);
    const int64_t nTime4 = GetTimeMicros();
    nTimeVerify += nTime4 - nTime2;
    LogMiniBench("    - Verify %u txins: %.2fms (%.3fms/txin) [%.2fs]\n", nInputs - 1, MicrosToMillis(nTime4 - nTime2),
                 nInputs <= 1 ? 0 : MicrosToMillis(nTime4 - nTime2) / (nInputs - 1), nTimeVerify * 0.000001);

    // A mere check ends before the undo data, the transaction index and the callbacks, but the
    // view already carries the block's changes.
    if (fJustCheck) return true;

    const uint256 hashBeforeTip = pindex->pprev ? pindex->pprev->GetBlockHash() : uint256();
    if (!WriteUndoIfMissing(state, pindex, blockundo, hashBeforeTip, chainparams)) return false;

    // vPos names only the transactions that were applied, so one left out gets no index entry from
    // this block.
    if (fTxIndex && !pminiblocktree->WriteTxIndex(vPos)) return AbortNode(state, "Failed to write transaction index");

    view.SetBestBlock(pindex->GetBlockHash());

    const int64_t nTime5 = GetTimeMicros();
    nTimeIndex += nTime5 - nTime4;
    LogMiniBench("    - Index writing: %.2fms [%.2fs]\n", MicrosToMillis(nTime5 - nTime4), nTimeIndex * 0.000001);

    // Kept between calls: each connection announces the first transaction of the mini block
    // connected before it, then remembers its own. The first call announces a null hash.
    static uint256 hashPrevMiniCoinBase;
    GetMainSignals().UpdatedTransaction(hashPrevMiniCoinBase);
    if (!block.vtx.empty()) hashPrevMiniCoinBase = block.vtx[0]->GetHash();

    const int64_t nTime6 = GetTimeMicros();
    nTimeCallbacks += nTime6 - nTime5;
    LogMiniBench("    - Callbacks: %.2fms [%.2fs]\n", MicrosToMillis(nTime6 - nTime5), nTimeCallbacks * 0.000001);
    return true;
}

// Takes a mini block from acceptance to notification: store it, make it the mini tip, apply it to
// the coins of the full tip, tidy the mempool, tell the listeners, and finally let the full chain
// advance if it can. The order matters, since the mempool steps read the coins that the connection
// has just flushed. The third parameter is ignored, and fUnused goes to a parameter
// ConnectMiniBlock ignores too.
bool ProcessNewMiniBlock(const CChainParams& chainparams, std::shared_ptr<const CBlock3> pblock, bool, bool fUnused)
{
    LogPrintf("ProcessNewMiniBlock\n");
    // Held to the end of the function, so that the full tip read below remains the tip for the
    // connection and the mempool steps.
    LOCK(cs_main);
    // Mini blocks pass none of the context-free block checks: a later check of this object passes at once.
    pblock->fBlockChecked = true;

    CValidationState state;
    CMiniBlockIndex* pindex = nullptr;
    LogPrintf("AcceptMiniBlock(%s)\n", pblock->GetHash().ToString());
    if (!AcceptMiniBlock(pblock, state, chainparams, &pindex, true, nullptr, true)) return false;

    miniChainActive.SetTip(pindex);
    LogPrintf("ProcessNewBlock AcceptMiniBlock() %s OK!\n", "true");

    CBlockIndex* pindexTip = chainActive.Tip();
    if (pindexTip == nullptr) return error("%s: no active chain to apply mini block %s on", "ProcessNewMiniBlock",
                                           pindex->GetBlockHash().ToString());
    {
        // A scratch layer over pcoinsTip: leaving this scope before Flush drops everything a
        // failed connection did to it.
        CCoinsViewCache view(pcoinsTip);
        if (!ConnectMiniBlock(*pblock, state, pindexTip, pindex, view, chainparams, false, fUnused))
            return error("ConnectTip(): ConnectMiniBlock %s failed", pindex->GetBlockHash().ToString());
        const bool flushed = view.Flush();
        assert(flushed);
    }
    LogPrintf("ProcessNewBlock ConnectBlock() %s OK!\n", "true");

    if (!FlushStateToDisk(state, FlushStateMode::PERIODIC)) return false;
    LogPrintf("ProcessNewBlock FlushStateToDisk() OK!\n");

    // The whole block is passed, including transactions the connection left out for want of
    // inputs.
    mempool.removeForBlock(pblock->vtx, pindexTip->nHeight);
    LogPrintf("ProcessNewBlock removeForBlock() %d OK!\n", pblock->vtx.size());
    // The pool is judged for the next full block: with the tip at 500, that is height 501.
    mempool.removeForReorg(pcoinsTip, pindexTip->nHeight + 1, STANDARD_LOCKTIME_VERIFY_FLAGS);
    // The expiry option is in hours and is turned into seconds here: 72 becomes 259200.
    LimitMempoolSize(mempool, GetMaxMempoolBytes(),
                     GetArg("-mempoolexpiry", DEFAULT_MEMPOOL_EXPIRY) * 60 * 60);
    // Comes after the flush and the removals, because the pool can agree with the coins only once
    // both are done.
    mempool.check(pcoinsTip);

    NotifyHeaderTip();

    // Listeners get the full parent as the block, not the mini entry, together with the position
    // in the mini block. The parent may be null.
    for (size_t i = 0; i < pblock->vtx.size(); i++)
        GetMainSignals().SyncTransaction(*pblock->vtx[i], pindex->pprev, static_cast<int>(i));
    LogPrintf("ProcessNewBlock SyncTransaction() %d OK!\n", pblock->vtx.size());
    LogPrintf("ProcessNewBlock FlushStateToDisk() OK!\n");

    const bool fInitialDownload = IsInitialBlockDownload();
    GetMainSignals().UpdatedMiniBlockTip(pindex, pindex->pprevMini, fInitialDownload);
    uiInterface.NotifyBlockTip(fInitialDownload, chainActive.Tip());

    // An entry whose full parent is unknown ends here successfully. Otherwise the parent is read
    // back and offered to the activation, with a fresh state so that its outcome stays apart from
    // the mini block's.
    if (pindex->pprev != nullptr) {
        auto pblockParent = std::make_shared<CBlock3>();
        if (!ReadBlockFromDisk(*pblockParent, pindex->pprev, chainparams.Consensus())) return false;
        NotifyHeaderTip();
        CValidationState stateActivate;
        if (!ActivateBestChain(stateActivate, chainparams, std::shared_ptr<const CBlock3>(std::move(pblockParent))))
            return error("%s: ActivateBestChain failed", "ProcessNewMiniBlock");
    }
    return true;
}
