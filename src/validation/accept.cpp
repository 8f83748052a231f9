// Block acceptance and the block entry point: a received full block of any
// layout is checked, stored in the block files and indexed, and then the best
// chain is activated.
#include "validation/validation.h"

#include "base/clientversion.h"
#include "base/logging.h"
#include "storage/blockstore.h"
#include "types/chainparams.h"
#include "validation/layouts.h"
#include "validation/ui_interface.h"

#include <deque>
#include <stdexcept>

namespace {

// Records where a block's transactions lie and tries to join the block to a chain whose
// transactions are complete back to the root. If the parent is not joined yet, the block is parked
// in mapBlocksUnlinked. If it is, the block and all parked descendants that now connect are
// completed in one pass.
bool ReceivedBlockTransactionsCore(size_t nTx, CBlockIndex* pindexNew, const CDiskBlockPos& pos)
{
    pindexNew->nTx = static_cast<unsigned int>(nTx);
    // Zero means that some transactions on the way back to the root are still awaited. The queue
    // below replaces it once the parent's own total is known.
    pindexNew->nChainTx = 0;
    pindexNew->nFile = pos.nFile;
    pindexNew->nDataPos = pos.nPos;
    pindexNew->nUndoPos = 0;
    pindexNew->nStatus |= BLOCK_HAVE_DATA;
    if (IsWitnessEnabled(pindexNew->pprev, Params().Consensus())) pindexNew->nStatus |= BLOCK_OPT_WITNESS;
    pindexNew->RaiseValidity(BLOCK_VALID_TRANSACTIONS);
    setDirtyBlockIndex.insert(pindexNew);

    if (pindexNew->pprev == nullptr || pindexNew->pprev->nChainTx) {
        // A queue rather than recursion, so a long run of parked blocks does not deepen the call
        // stack.
        std::deque<CBlockIndex*> queue;
        queue.push_back(pindexNew);
        while (!queue.empty()) {
            CBlockIndex* pindex = queue.front();
            queue.pop_front();
            // A child is queued only after its parent has its total, so the sum is always
            // complete. With a parent total of 100 and 5 transactions here the result is 105, and
            // a parked child with 3 then gets 108.
            pindex->nChainTx = (pindex->pprev ? pindex->pprev->nChainTx : 0) + pindex->nTx;
            {
                LOCK(cs_nBlockSequenceId);
                // Numbers follow the order in which blocks became connected, which for parked
                // blocks differs from the order of arrival.
                pindex->nSequenceId = nBlockSequenceId++;
            }
            // A new block usually has the most work of all: the hint makes its place found at once.
            if (chainActive.Tip() == nullptr || !setBlockIndexCandidates.value_comp()(pindex, chainActive.Tip()))
                setBlockIndexCandidates.insert(setBlockIndexCandidates.end(), pindex);
            // The map is keyed by parent, so this range holds the children that arrived before
            // this block was connected.
            auto range = mapBlocksUnlinked.equal_range(pindex);
            while (range.first != range.second) {
                queue.push_back(range.first->second);
                // erase returns the next iterator, which keeps the walk valid, and removing the
                // entry means a child is queued only once.
                range.first = mapBlocksUnlinked.erase(range.first);
            }
        }
    } else if (pindexNew->pprev->IsValid(BLOCK_VALID_TREE)) {
        // Parked under its parent until the loop above reaches that parent and takes it out again.
        mapBlocksUnlinked.insert(std::make_pair(pindexNew->pprev, pindexNew));
    }
    return true;
}

/** hash is the block's hash, worked out once by the caller. */
template <typename Block>
bool AcceptBlockCore(const std::shared_ptr<const Block>& pblock, const uint256& hash, CValidationState& state,
                     const CChainParams& chainparams, CBlockIndex** ppindex, bool fRequested,
                     const CDiskBlockPos* dbp, bool* fNewBlock)
{
    const Block& block = *pblock;
    // Cleared before anything can return, so the early exits below report that nothing new was
    // seen.
    if (fNewBlock) *fNewBlock = false;
    CBlockIndex* pindexDummy = nullptr;
    // One name for both cases: with ppindex given, the entry found goes straight to the caller,
    // and it stays set there even if a later step fails.
    CBlockIndex*& pindex = ppindex ? *ppindex : pindexDummy;

    // Must come first, because it supplies the index entry that every later step reads.
    if (!AcceptBlockHeader(block, hash, state, chainparams, &pindex)) return false;

    const bool fAlreadyHave = pindex->nStatus & BLOCK_HAVE_DATA;
    // Strictly more work: a block that only equals the tip does not count. Without a tip, any
    // block does.
    const bool fHasMoreWork = chainActive.Tip() == nullptr || pindex->nChainWork > chainActive.Tip()->nChainWork;
    // A block exactly MIN_BLOCKS_TO_KEEP above the tip still passes; the next height is too far.
    const bool fTooFarAhead = pindex->nHeight > chainActive.Height() + MIN_BLOCKS_TO_KEEP;

    // Success without storing anything. The caller can tell it from a new block because fNewBlock
    // is still false.
    if (fAlreadyHave) return true;
    if (!fRequested) {
        // The count is filled in when transactions are received, so a nonzero count without the
        // data flag means the block was processed before and its data is no longer marked as
        // present.
        if (pindex->nTx != 0) return true;
        if (!fHasMoreWork) return true;
        if (fTooFarAhead) return true;
    }

    // The hash covers the header only: a block sent in the wrong layout for
    // its height says nothing about the block of that hash, so it is refused
    // without marking the entry or blaming the sender, like an empty string.
    if (GetBlockLayout(pindex->nHeight) != LayoutTraits<Block>::layout) {
        LogPrintf("AcceptBlock(): wrong layout for height %d\n", pindex->nHeight);
        return error("AcceptBlock(): wrong layout for height %d", pindex->nHeight);
    }

    // Set before the checks, so true means the block was new enough to be examined, not that it
    // was valid or stored.
    if (fNewBlock) *fNewBlock = true;

    if (!CheckBlock(block, hash, state, chainparams.Consensus(), true, true) ||
        !ContextualCheckBlock(block, state, chainparams.Consensus(), pindex->pprev)) {
        // The entry is condemned for good only if the fault cannot come from a damaged body.
        // Otherwise a spoilt copy would rule out the genuine block with the same header hash.
        if (state.IsInvalid() && !state.CorruptionPossible()) {
            pindex->nStatus |= BLOCK_FAILED_VALID;
            setDirtyBlockIndex.insert(pindex);
        }
        return error("%s: %s", "AcceptBlock", FormatStateMessage(state));
    }

    // Tested before any space is reserved, so that a peer resending such a
    // block does not grow the block files, and before the early announcement,
    // which would hand peers a block this node refuses and keep the complete
    // block of that hash from being announced.
    if (dbp == nullptr && HasEmptyStrings(block)) {
        LogPrintf("AcceptBlock(): Certificate EMPTY\n");
        return error("AcceptBlock(): Certificate EMPTY");
    }

    // Announced before the disk write, and only for a direct child of the current tip, since the
    // checks above have already passed.
    if (!IsInitialBlockDownload() && chainActive.Tip() == pindex->pprev)
        LayoutTraits<Block>::NewPoWValidBlock(pindex, pblock);

    try {
        const unsigned int nBlockSize = ::GetSerializeSize(block, STREAM_DISK, CLIENT_VERSION);
        CDiskBlockPos blockPos;
        // A given position means the block already lies in a block file, so the position is passed
        // on and the write below is skipped.
        if (dbp != nullptr) blockPos = *dbp;
        if (!FindBlockPos(state, blockPos, nBlockSize + 8, pindex->nHeight, block.GetBlockTime(), dbp != nullptr))
            return error("AcceptBlock(): FindBlockPos failed");
        if (dbp == nullptr) {
            if (!WriteBlockToDisk(block, blockPos, chainparams.MessageStart()))
                return AbortNode(state, "Failed to write block");
        }
        // Comes after the write, so the index does not claim data at a position where writing
        // failed.
        if (!ReceivedBlockTransactions(block, state, pindex, blockPos))
            return error("AcceptBlock(): ReceivedBlockTransactions failed");
    } catch (const std::runtime_error& e) {
        // A runtime error in the storage steps stops the node instead of being reported as a fault
        // of the block.
        return AbortNode(state, std::string("System error: ") + e.what());
    }

    if (fCheckForPruning) FlushStateToDisk(state, FlushStateMode::NONE);
    return true;
}

// Works in three stages: a check without cs_main, acceptance under it, then activation of the best
// chain after this scope's lock is released.
template <typename Block>
bool ProcessNewBlockCore(const CChainParams& chainparams, const std::shared_ptr<const Block>& pblock,
                         bool fForceProcessing, bool* fNewBlock)
{
    if (fNewBlock) *fNewBlock = false;
    {
        CValidationState state;
        const uint256 hash = pblock->GetHash();
        // Done before taking the lock, so a block that fails on its own contents costs other
        // threads no waiting.
        const bool fChecked = CheckBlock(*pblock, hash, state, chainparams.Consensus(), true, true);
        LOCK(cs_main);
        // Stays false if the first check failed, so both kinds of failure share the report below,
        // with the reason held in state.
        bool fAccepted = false;
        if (fChecked) {
            CBlockIndex* pindex = nullptr;
            fAccepted = AcceptBlockCore(pblock, hash, state, chainparams, &pindex, fForceProcessing, nullptr, fNewBlock);
        }
        // Runs after success and failure alike, while cs_main is still held.
        CheckBlockIndex(chainparams.Consensus());
        if (!fAccepted) {
            LayoutTraits<Block>::BlockChecked(*pblock, state);
            return error("%s: AcceptBlock FAILED", "ProcessNewBlock");
        }
    }

    NotifyHeaderTip();

    // A fresh state, as the one above described this block alone. This point is also reached for a
    // block that was already held or passed over, so activation is attempted then too.
    CValidationState state;
    if (!ActivateBestChain(state, chainparams, pblock)) return error("%s: ActivateBestChain failed", "ProcessNewBlock");
    return true;
}

} // namespace

// The three overloads differ only in block type. The shared code needs just the transaction count,
// and the state argument is unused.
bool ReceivedBlockTransactions(const CBlock& block, CValidationState&, CBlockIndex* pindexNew, const CDiskBlockPos& pos)
{
    return ReceivedBlockTransactionsCore(block.vtx.size(), pindexNew, pos);
}

bool ReceivedBlockTransactions(const CBlock2& block, CValidationState&, CBlockIndex* pindexNew, const CDiskBlockPos& pos)
{
    return ReceivedBlockTransactionsCore(block.vtx.size(), pindexNew, pos);
}

bool ReceivedBlockTransactions(const CBlock3& block, CValidationState&, CBlockIndex* pindexNew, const CDiskBlockPos& pos)
{
    return ReceivedBlockTransactionsCore(block.vtx.size(), pindexNew, pos);
}

// For callers that have no hash at hand: it is computed here once and handed down.
bool AcceptBlock(const std::shared_ptr<const CBlock>& pblock, CValidationState& state, const CChainParams& chainparams,
                 CBlockIndex** ppindex, bool fRequested, const CDiskBlockPos* dbp, bool* fNewBlock)
{
    return AcceptBlockCore(pblock, pblock->GetHash(), state, chainparams, ppindex, fRequested, dbp, fNewBlock);
}

bool AcceptBlock(const std::shared_ptr<const CBlock2>& pblock, CValidationState& state, const CChainParams& chainparams,
                 CBlockIndex** ppindex, bool fRequested, const CDiskBlockPos* dbp, bool* fNewBlock)
{
    return AcceptBlockCore(pblock, pblock->GetHash(), state, chainparams, ppindex, fRequested, dbp, fNewBlock);
}

bool AcceptBlock(const std::shared_ptr<const CBlock3>& pblock, CValidationState& state, const CChainParams& chainparams,
                 CBlockIndex** ppindex, bool fRequested, const CDiskBlockPos* dbp, bool* fNewBlock)
{
    return AcceptBlockCore(pblock, pblock->GetHash(), state, chainparams, ppindex, fRequested, dbp, fNewBlock);
}

// The hash is taken as given and not compared with the block, so the caller must pass the hash of
// this very block.
bool AcceptBlock(const std::shared_ptr<const CBlock>& pblock, const uint256& hash, CValidationState& state,
                 const CChainParams& chainparams, CBlockIndex** ppindex, bool fRequested, const CDiskBlockPos* dbp,
                 bool* fNewBlock)
{
    return AcceptBlockCore(pblock, hash, state, chainparams, ppindex, fRequested, dbp, fNewBlock);
}

bool AcceptBlock(const std::shared_ptr<const CBlock2>& pblock, const uint256& hash, CValidationState& state,
                 const CChainParams& chainparams, CBlockIndex** ppindex, bool fRequested, const CDiskBlockPos* dbp,
                 bool* fNewBlock)
{
    return AcceptBlockCore(pblock, hash, state, chainparams, ppindex, fRequested, dbp, fNewBlock);
}

bool AcceptBlock(const std::shared_ptr<const CBlock3>& pblock, const uint256& hash, CValidationState& state,
                 const CChainParams& chainparams, CBlockIndex** ppindex, bool fRequested, const CDiskBlockPos* dbp,
                 bool* fNewBlock)
{
    return AcceptBlockCore(pblock, hash, state, chainparams, ppindex, fRequested, dbp, fNewBlock);
}

// The block type picks the overload, and with it the LayoutTraits used throughout the shared code.
bool ProcessNewBlock(const CChainParams& chainparams, std::shared_ptr<const CBlock> pblock, bool fForceProcessing,
                     bool* fNewBlock)
{
    return ProcessNewBlockCore(chainparams, pblock, fForceProcessing, fNewBlock);
}

bool ProcessNewBlock(const CChainParams& chainparams, std::shared_ptr<const CBlock2> pblock, bool fForceProcessing,
                     bool* fNewBlock)
{
    return ProcessNewBlockCore(chainparams, pblock, fForceProcessing, fNewBlock);
}

// The unnamed last flag is ignored; this layout takes the same path as the others.
bool ProcessNewBlock(const CChainParams& chainparams, std::shared_ptr<const CBlock3> pblock, bool fForceProcessing,
                     bool* fNewBlock, bool)
{
    return ProcessNewBlockCore(chainparams, pblock, fForceProcessing, fNewBlock);
}
