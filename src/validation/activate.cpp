// Best-chain activation: finds the candidate tip with the most work,
// disconnects to the fork and connects the new branch block by block, each
// block read and connected in the layout of its own height, then tells the
// listeners about the connected transactions and the new tip.
#include "validation/validation.h"

#include "base/args.h"
#include "base/logging.h"
#include "base/utiltime.h"
#include "mempool/txmempool.h"
#include "storage/blockfileio.h"
#include "storage/blockstore.h"
#include "storage/coins.h"
#include "types/chainparams.h"
#include "validation/activation_path.h"
#include "validation/layouts.h"
#include "validation/readahead.h"
#include "validation/ui_interface.h"
#include "validation/validationinterface.h"

#include <boost/thread/thread.hpp>

#include <algorithm>
#include <cassert>

// Drives a change of the active tip in rounds. The typed ActivateBestChain overloads wrap the
// caller's block in one variant and hand it to ActivateBestChainCore, which picks a target under
// cs_main and calls ActivateBestChainStep. The step goes back to the fork with DisconnectTip and
// forward with ConnectTip until the tip has more work than before. Both work on a scratch coins
// view that is flushed into pcoinsTip before UpdateTip moves the tip. ConnectTrace carries the
// connected blocks back to the core, which announces them and starts the next round until the
// target is reached.
bool ReadBlockForHeight(SharedAnyBlock& block, const CBlockIndex* pindex, const Consensus::Params& consensus)
{
    switch (GetBlockLayout(pindex->nHeight)) {
    case BlockLayout::BLOCK: {
        auto p = std::make_shared<CBlock>();
        if (!ReadBlockFromDisk(*p, pindex, consensus)) return false;
        block = std::shared_ptr<const CBlock>(std::move(p));
        return true;
    }
    case BlockLayout::BLOCK2: {
        auto p = std::make_shared<CBlock2>();
        if (!ReadBlockFromDisk(*p, pindex, consensus)) return false;
        block = std::shared_ptr<const CBlock2>(std::move(p));
        return true;
    }
    case BlockLayout::BLOCK3: {
        auto p = std::make_shared<CBlock3>();
        if (!ReadBlockFromDisk(*p, pindex, consensus)) return false;
        block = std::shared_ptr<const CBlock3>(std::move(p));
        return true;
    }
    }
    return false;
}

namespace {

bool IsNull(const SharedAnyBlock& block)
{
    return std::visit([](const auto& p) { return p == nullptr; }, block);
}

// Dereferences the held pointer, so the caller has to rule out null with IsNull first.
uint256 HashOf(const SharedAnyBlock& block)
{
    return std::visit([](const auto& p) { return p->GetHash(); }, block);
}

// Depends on the order of the alternatives in SharedAnyBlock: index 0 is CBlock, 1 is CBlock2 and
// the remaining one CBlock3. Reordering the variant would silently give wrong layouts here.
BlockLayout LayoutOf(const SharedAnyBlock& block)
{
    switch (block.index()) {
    case 0: return BlockLayout::BLOCK;
    case 1: return BlockLayout::BLOCK2;
    default: return BlockLayout::BLOCK3;
    }
}

/** Connects the block of pindexNew, the tip's child; pblock (may be null) is
 *  that block when the caller holds it, else it comes from pReadAhead (may be
 *  null) when read there, else from the disk. */
bool ConnectTip(CValidationState& state, const CChainParams& chainparams, CBlockIndex* pindexNew,
                const SharedAnyBlock& pblock, ConnectTrace& connectTrace, CBlockReadAhead* pReadAhead)
{
    const BlockLayout layout = GetBlockLayout(pindexNew->nHeight);
    const bool fLaterLayout = layout != BlockLayout::BLOCK;
    if (fLaterLayout) LogPrintf("%s - Before ConnectTip(%s)\n", "ActivateBestChainStep", pindexNew->GetBlockHash().ToString());
    // Blocks connect strictly one above the other; on an empty chain both sides are null and the
    // first block passes.
    assert(pindexNew->pprev == chainActive.Tip());

    const int64_t nTime1 = GetTimeMicros();
    SharedAnyBlock block = pblock;
    if (IsNull(block) || LayoutOf(block) != layout) {
        if (pReadAhead) block = pReadAhead->Take(pindexNew);
        if (IsNull(block) && !ReadBlockForHeight(block, pindexNew, chainparams.Consensus()))
            return AbortNode(state, "Failed to read block");
    }
    // Entered before the block is connected. When it turns out invalid, ActivateBestChainStep has
    // to pop this last entry, or the listeners would hear of transactions that never got into the
    // chain.
    connectTrace.blocksConnected.emplace_back(pindexNew, block);

    const int64_t nTime2 = GetTimeMicros();
    nTimeReadFromDisk += nTime2 - nTime1;
    // Times are in microseconds: 0.001 turns this block's share into milliseconds and 0.000001 the
    // running total into seconds, so 2500 microseconds print as 2.50ms.
    LogPrint("bench", "  - Load block from disk: %.2fms [%.2fs]\n", (nTime2 - nTime1) * 0.001,
             nTimeReadFromDisk * 0.000001);
    int64_t nTime3;
    {
        // Collects the block's coin changes on top of pcoinsTip. A return before Flush drops them,
        // which leaves pcoinsTip as it was after the parent block.
        CCoinsViewCache view(pcoinsTip);
        const bool rv = std::visit(
            [&](const auto& p) {
                const bool fConnected = ConnectBlock(*p, state, pindexNew, view, chainparams);
                // Reported for success and failure alike, while state still holds the outcome of
                // ConnectBlock.
                LayoutTraits<std::decay_t<decltype(*p)>>::BlockChecked(*p, state);
                return fConnected;
            },
            block);
        if (!rv) {
            // Only a verdict on the block itself marks its index entry. Another kind of failure,
            // such as a system error, says nothing about the block and must not condemn it.
            if (state.IsInvalid()) InvalidBlockFound(pindexNew, state);
            if (fLaterLayout)
                return error("ConnectTip XXX (): ConnectBlock %s failed", pindexNew->GetBlockHash().ToString());
            return error("ConnectTip(): ConnectBlock %s failed", pindexNew->GetBlockHash().ToString());
        }
        nTime3 = GetTimeMicros();
        nTimeConnectTotal += nTime3 - nTime2;
        LogPrint("bench", "  - Connect total: %.2fms [%.2fs]\n", (nTime3 - nTime2) * 0.001,
                 nTimeConnectTotal * 0.000001);
        // From here until UpdateTip the coins are one block ahead of chainActive. A false return
        // from FlushStateToDisk in between leaves them so, which is why the core refuses to go on
        // after a fatal stop.
        const bool flushed = view.Flush();
        assert(flushed);
    }
    const int64_t nTime4 = GetTimeMicros();
    nTimeFlush += nTime4 - nTime3;
    LogPrint("bench", "  - Flush: %.2fms [%.2fs]\n", (nTime4 - nTime3) * 0.001, nTimeFlush * 0.000001);
    if (!FlushStateToDisk(state, FlushStateMode::IF_NEEDED)) return false;
    const int64_t nTime5 = GetTimeMicros();
    nTimeChainState += nTime5 - nTime4;
    LogPrint("bench", "  - Writing chainstate: %.2fms [%.2fs]\n", (nTime5 - nTime4) * 0.001,
             nTimeChainState * 0.000001);
    mempool.removeForBlock(TransactionsOf(block), pindexNew->nHeight);
    UpdateTip(pindexNew, chainparams);
    const int64_t nTime6 = GetTimeMicros();
    nTimePostConnect += nTime6 - nTime5;
    nTimeTotal += nTime6 - nTime1;
    LogPrint("bench", "  - Connect postprocess: %.2fms [%.2fs]\n", (nTime6 - nTime5) * 0.001,
             nTimePostConnect * 0.000001);
    LogPrint("bench", "- Connect block: %.2fms [%.2fs]\n", (nTime6 - nTime1) * 0.001, nTimeTotal * 0.000001);
    // The later layouts write the closing figures a second time through LogPrintf, which takes no
    // category and so does not depend on "bench".
    if (fLaterLayout) {
        LogPrintf("%s - Connect postprocess: %.2fms [%.2fs]\n", "ConnectTip", (nTime6 - nTime5) * 0.001,
                  nTimePostConnect * 0.000001);
        LogPrintf("%s - Connect block: %.2fms [%.2fs]\n", "ConnectTip", (nTime6 - nTime1) * 0.001,
                  nTimeTotal * 0.000001);
    }
    return true;
}

/** The activation core behind the three typed entry points. */
bool ActivateBestChainCore(CValidationState& state, const CChainParams& chainparams, const SharedAnyBlock& pblock)
{
    // Blocks are read and undo data written one after another in the same few files.
    const CBlockFileScope blockFiles;
    CActivationPath path;
    // Declared after what it reads with: stopped first however the call ends.
    CBlockReadAhead readAhead(chainparams.Consensus());
    // Kept from round to round so that a long activation need not search the candidates again.
    // Null asks for a new search: at the start, and after a round that met an invalid block.
    CBlockIndex* pindexMostWork = nullptr;
    CBlockIndex* pindexNewTip = nullptr;
    do {
        boost::this_thread::interruption_point();
        // The failure that stopped the node may have left the coins cache
        // ahead of the tip: nothing more is connected on it.
        if (FatalStopRequested()) return state.Error(STOPPED_AFTER_FATAL_FAILURE);
        // An ordinary shutdown is not an error: the loop ends between two rounds, and the closing
        // index check and flush still run.
        if (ShutdownRequested()) break;

        const CBlockIndex* pindexFork;
        bool fInitialDownload;
        {
            LOCK(cs_main);
            ConnectTrace connectTrace;
            {
                // Lives only in this inner scope, so it is destroyed before the connected
                // transactions are announced below, but still under cs_main.
                MemPoolConflictRemovalTracker mrt(mempool);
                CBlockIndex* pindexOldTip = chainActive.Tip();
                if (pindexMostWork == nullptr) pindexMostWork = FindMostWorkChain();
                // Nothing is left to do, either at once or after a round that dropped an invalid
                // target. This return skips the signals and the closing flush.
                if (pindexMostWork == nullptr || pindexMostWork == chainActive.Tip()) return true;

                bool fInvalidFound = false;
                SharedAnyBlock nullBlock(std::shared_ptr<const CBlock>(nullptr));
                // The caller's block helps only if it is the target itself; otherwise the step
                // gets a null and blocks are read as needed. IsNull comes first because HashOf
                // dereferences the pointer.
                const bool fUseBlock = !IsNull(pblock) && HashOf(pblock) == pindexMostWork->GetBlockHash();
                if (!ActivateBestChainStep(state, chainparams, pindexMostWork, fUseBlock ? pblock : nullBlock,
                                           fInvalidFound, connectTrace, path,
                                           fBlockReadAhead ? &readAhead : nullptr))
                    return false;
                // With the target forgotten, a tip that is not null differs from it, so the loop
                // goes round again and FindMostWorkChain chooses among the candidates that are
                // left.
                if (fInvalidFound) pindexMostWork = nullptr;
                pindexNewTip = chainActive.Tip();
                // The last block the old and new chains share. If tip 100 was extended to 101 this
                // is block 100; if the chain was rewound to 98 and rebuilt, it is block 98. It is
                // null when there was no tip before.
                pindexFork = pindexOldTip ? chainActive.FindFork(pindexOldTip) : nullptr;
                fInitialDownload = IsInitialBlockDownload();
            }
            // Runs in the order of connection, lowest block first, and passes the position of a
            // transaction within its block.
            for (const auto& connected : connectTrace.blocksConnected) {
                const std::vector<SharedTransaction>& vtx = TransactionsOf(connected.second);
                for (size_t i = 0; i < vtx.size(); i++)
                    GetMainSignals().SyncTransaction(*vtx[i], connected.first, static_cast<int>(i));
            }
            // Has to follow the loop above, which still reads the transactions of these blocks.
            readAhead.Dispose(connectTrace.blocksConnected);
        }
        // Sent after the scope holding cs_main has ended, from values copied while it was held.
        GetMainSignals().UpdatedBlockTip(pindexNewTip, pindexFork, fInitialDownload);
        // When the fork is the new tip, nothing was added above the old chain and the interface is
        // not told.
        if (pindexFork != pindexNewTip) uiInterface.NotifyBlockTip(fInitialDownload, pindexNewTip);
    } while (pindexNewTip != pindexMostWork);

    CheckBlockIndex(chainparams.Consensus());
    return FlushStateToDisk(state, FlushStateMode::PERIODIC);
}

} // namespace

// Takes the best candidate and walks down to the active chain. A failed block or one without data
// on the way discards that candidate and the entries in between, and the search starts over. This
// ends because a discarded candidate is always erased, and it returns null once the set is empty.
CBlockIndex* FindMostWorkChain()
{
    while (true) {
        if (setBlockIndexCandidates.empty()) return nullptr;
        CBlockIndex* pindexNew = *setBlockIndexCandidates.rbegin();
        CBlockIndex* pindexTest = pindexNew;
        bool fInvalidAncestor = false;
        while (pindexTest && !chainActive.Contains(pindexTest)) {
            assert(pindexTest->nChainTx || pindexTest->nHeight == 0);
            const bool fFailed = pindexTest->nStatus & BLOCK_FAILED_MASK;
            const bool fMissing = !(pindexTest->nStatus & BLOCK_HAVE_DATA);
            if (fFailed || fMissing) {
                // Compares the work of the whole candidate chain, not that of the failed ancestor
                // found on it.
                if (fFailed && (pindexBestInvalid == nullptr || pindexNew->nChainWork > pindexBestInvalid->nChainWork))
                    pindexBestInvalid = pindexNew;
                CBlockIndex* pindexFailed = pindexNew;
                // Handles the entries above the bad block. With candidate 105 and a failed block
                // 103, entries 105 and 104 become BLOCK_FAILED_CHILD and leave the set, and the
                // loop stops at 103.
                while (pindexTest != pindexFailed) {
                    if (fFailed) {
                        pindexFailed->nStatus |= BLOCK_FAILED_CHILD;
                        setDirtyBlockIndex.insert(pindexFailed);
                    } else {
                        // Missing data is no verdict, so the entry is not marked as failed. It is
                        // filed under its parent instead, to be found again when the data arrives.
                        mapBlocksUnlinked.insert(std::make_pair(pindexFailed->pprev, pindexFailed));
                    }
                    setBlockIndexCandidates.erase(pindexFailed);
                    pindexFailed = pindexFailed->pprev;
                }
                // The bad block goes too. If it is the candidate itself the loop above did
                // nothing, and without this erase the search would pick it for ever.
                setBlockIndexCandidates.erase(pindexTest);
                fInvalidAncestor = true;
                break;
            }
            pindexTest = pindexTest->pprev;
        }
        if (!fInvalidAncestor) return pindexNew;
    }
}

// Drops the candidates that sort before the tip. The tip itself stays, as it does not compare less
// than itself, so the set must not be empty afterwards; call this only once a tip is set.
void PruneBlockIndexCandidates()
{
    auto it = setBlockIndexCandidates.begin();
    // The post-increment moves the iterator on before erase invalidates the old position.
    while (it != setBlockIndexCandidates.end() && setBlockIndexCandidates.value_comp()(*it, chainActive.Tip()))
        setBlockIndexCandidates.erase(it++);
    assert(!setBlockIndexCandidates.empty());
}

// Takes the tip off the chain and leaves its parent as the tip. With fBare the mempool is left
// alone; otherwise the block's transactions are offered to it again.
bool DisconnectTip(CValidationState& state, const CChainParams& chainparams, bool fBare)
{
    CBlockIndex* pindexDelete = chainActive.Tip();
    assert(pindexDelete);
    SharedAnyBlock block;
    if (!ReadBlockForHeight(block, pindexDelete, chainparams.Consensus())) return AbortNode(state, "Failed to read block");
    const int64_t nStart = GetTimeMicros();
    {
        CCoinsViewCache view(pcoinsTip);
        const bool fClean =
            std::visit([&](const auto& p) { return DisconnectBlock(*p, state, pindexDelete, view); }, block);
        // Returning before Flush throws the partly undone view away, so pcoinsTip still matches
        // the tip.
        if (!fClean) return error("DisconnectTip(): DisconnectBlock %s failed", pindexDelete->GetBlockHash().ToString());
        const bool flushed = view.Flush();
        assert(flushed);
    }
    LogPrint("bench", "- Disconnect block: %.2fms\n", (GetTimeMicros() - nStart) * 0.001);
    LogPrintf("%s- Disconnect block: %.2fms\n", "DisconnectTip", (GetTimeMicros() - nStart) * 0.001);
    if (!FlushStateToDisk(state, FlushStateMode::IF_NEEDED)) return false;

    const std::vector<SharedTransaction>& vtx = TransactionsOf(block);
    if (!fBare) {
        std::vector<uint256> vHashUpdate;
        for (const SharedTransaction& tx : vtx) {
            CValidationState stateDummy;
            // A coinbase is valid only inside its block. It and the transactions the pool refuses
            // are removed together with pool transactions that build on them.
            if (tx->IsCoinbaseTx() ||
                !AcceptToMemoryPoolWithTime(mempool, stateDummy, tx, false, nullptr, GetTime(), nullptr, true, 0)) {
                mempool.removeRecursive(*tx, MemPoolRemovalReason::REORGANISATION);
            } else if (mempool.exists(tx->GetHash())) {
                vHashUpdate.push_back(tx->GetHash());
            }
        }
        // Pool transactions may already spend the ones just put back, which were confirmed until
        // now; this links them up once the whole block has been offered.
        mempool.UpdateTransactionsFromBlock(vHashUpdate);
    }
    // The tip moves only after the pool was refilled, so those acceptance tests still saw the old
    // tip. ActivateBestChainStep makes up for it with removeForReorg.
    UpdateTip(pindexDelete->pprev, chainparams);
    // The position -1 says that the transaction is in no block now.
    for (const SharedTransaction& tx : vtx) GetMainSignals().SyncTransaction(*tx, pindexDelete->pprev, -1);
    return true;
}

// Returns false only for failures that end the activation. An invalid block gives true with
// fInvalidFound set, and the caller then looks for another target.
bool ActivateBestChainStep(CValidationState& state, const CChainParams& chainparams, CBlockIndex* pindexMostWork,
                           const SharedAnyBlock& pblock, bool& fInvalidFound, ConnectTrace& connectTrace,
                           CActivationPath& path, CBlockReadAhead* pReadAhead)
{
    const CBlockIndex* pindexOldTip = chainActive.Tip();
    // The entries from the tip's height as far as reading ahead reaches, when
    // the tip is on the way to the target.
    CBlockIndex* const* ppathFromTip = nullptr;
    if (pindexOldTip && pindexMostWork->nHeight > pindexOldTip->nHeight) {
        CBlockIndex* const* ppath = path.Entries(pindexMostWork, pindexOldTip->nHeight,
                                                 std::min(pindexMostWork->nHeight, pindexOldTip->nHeight + READ_AHEAD_BLOCKS));
        // Element 0 is the target's ancestor at the tip's height. If that is the tip, the target
        // simply extends the chain and no search for the fork is needed.
        if (ppath[0] == pindexOldTip) ppathFromTip = ppath;
    }
    const CBlockIndex* pindexFork = ppathFromTip ? pindexOldTip : chainActive.FindFork(pindexMostWork);

    bool fBlocksDisconnected = false;
    while (chainActive.Tip() && chainActive.Tip() != pindexFork) {
        if (!DisconnectTip(state, chainparams, false)) return false;
        fBlocksDisconnected = true;
    }

    std::vector<CBlockIndex*> vpindexToConnect;
    bool fContinue = true;
    // Without a fork the start is -1, so the first block to connect is the one at height 0.
    int nHeight = pindexFork ? pindexFork->nHeight : -1;
    while (fContinue && nHeight != pindexMostWork->nHeight) {
        // Works in batches of at most 32 blocks: from fork 100 to target 150 the batches end at
        // 132 and 150.
        const int nTargetHeight = std::min(nHeight + 32, pindexMostWork->nHeight);
        // The entries above nHeight; above a tip (the batch's base), as far as
        // reading ahead reaches. The first batch above an unmoved tip has them at hand.
        CBlockIndex* const* ppathBatch;
        if (nHeight < 0) {
            ppathBatch = path.Entries(pindexMostWork, 0, nTargetHeight);
        } else {
            const int nReach = std::min(pindexMostWork->nHeight, nHeight + READ_AHEAD_BLOCKS);
            CBlockIndex* const* ppathBase = ppathFromTip && nHeight == pindexOldTip->nHeight
                                                ? ppathFromTip
                                                : path.Entries(pindexMostWork, nHeight, nReach);
            if (pReadAhead) pReadAhead->Follow(pindexMostWork, ppathBase, nHeight, nReach);
            // Skips the base, so that in both branches element 0 is the block at nHeight + 1.
            ppathBatch = ppathBase + 1;
        }
        vpindexToConnect.clear();
        vpindexToConnect.reserve(nTargetHeight - nHeight);
        // Stored highest first. For nHeight 100 and nTargetHeight 132, h = 132 reads element 31
        // and h = 101 element 0; back() is therefore the lowest block, and the reverse loop below
        // connects upwards.
        for (int h = nTargetHeight; h > nHeight; --h) vpindexToConnect.push_back(ppathBatch[h - nHeight - 1]);
        nHeight = nTargetHeight;

        for (auto it = vpindexToConnect.rbegin(); it != vpindexToConnect.rend(); ++it) {
            CBlockIndex* pindexConnect = *it;
            SharedAnyBlock nullBlock(std::shared_ptr<const CBlock>(nullptr));
            if (!ConnectTip(state, chainparams, pindexConnect, pindexConnect == pindexMostWork ? pblock : nullBlock,
                            connectTrace, pReadAhead)) {
                if (state.IsInvalid()) {
                    // Contents that may have been corrupted on the way do not prove the chain
                    // invalid, so it is not reported as such.
                    if (!state.CorruptionPossible()) InvalidChainFound(vpindexToConnect.back());
                    // The invalid block is dealt with here; a state left invalid would make the
                    // whole activation look failed.
                    state = CValidationState();
                    fInvalidFound = true;
                    connectTrace.blocksConnected.pop_back();
                    fContinue = false;
                    break;
                }
                return false;
            }
            PruneBlockIndexCandidates();
            // A plain extension stops after one block, which lets the caller announce it and
            // release the lock. After a rewind from 100 to 98, with equal work per block, 99 and
            // 100 are not enough and the step ends at 101.
            if (!pindexOldTip || chainActive.Tip()->nChainWork > pindexOldTip->nChainWork) {
                fContinue = false;
                break;
            }
        }
    }

    if (fBlocksDisconnected) {
        // Transactions put back by DisconnectTip are tested again for the next block, hence the
        // tip's height plus one.
        mempool.removeForReorg(pcoinsTip, chainActive.Tip()->nHeight + 1, STANDARD_LOCKTIME_VERIFY_FLAGS);
        LimitMempoolSize(mempool, GetMaxMempoolBytes(),
                         GetArg("-mempoolexpiry", DEFAULT_MEMPOOL_EXPIRY) * 60 * 60);
    }
    mempool.check(pcoinsTip);

    if (fInvalidFound)
        CheckForkWarningConditionsOnNewFork(vpindexToConnect.back());
    else
        CheckForkWarningConditions();
    return true;
}

// A null pblock is allowed: it stays a typed null in the variant, and the core then finds the
// blocks itself.
bool ActivateBestChain(CValidationState& state, const CChainParams& chainparams, std::shared_ptr<const CBlock> pblock)
{
    return ActivateBestChainCore(state, chainparams, SharedAnyBlock(std::move(pblock)));
}

bool ActivateBestChain(CValidationState& state, const CChainParams& chainparams, std::shared_ptr<const CBlock2> pblock)
{
    return ActivateBestChainCore(state, chainparams, SharedAnyBlock(std::move(pblock)));
}

bool ActivateBestChain(CValidationState& state, const CChainParams& chainparams, std::shared_ptr<const CBlock3> pblock)
{
    return ActivateBestChainCore(state, chainparams, SharedAnyBlock(std::move(pblock)));
}
