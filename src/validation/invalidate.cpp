// The operator's and start-up's overrides of the best chain: marking a block
// invalid and taking it off the active chain, clearing such marks again,
// preferring a block among those of equal work, and rewinding blocks that
// were connected without the witness checks their height needs.
#include "validation/validation.h"

#include "base/args.h"
#include "base/logging.h"
#include "mempool/txmempool.h"
#include "storage/coins.h"
#include "types/chainparams.h"
#include "validation/ui_interface.h"

#include <algorithm>
#include <limits>

namespace {

void RefreshMempoolAfterDisconnect()
{
    mempool.removeForReorg(pcoinsTip, chainActive.Tip()->nHeight + 1, STANDARD_LOCKTIME_VERIFY_FLAGS);
}

/** Whether pindex is fully received, never failed, and not below the tip. */
bool CanBeCandidate(const CBlockIndex* pindex)
{
    return pindex->IsValid(BLOCK_VALID_TRANSACTIONS) && pindex->nChainTx &&
           !setBlockIndexCandidates.value_comp()(pindex, chainActive.Tip());
}

/** Reduces an entry off the active chain to its header: no data, no undo,
 *  no position or counts, out of the candidates and the unlinked map. */
void ReduceToHeader(CBlockIndex* pindex)
{
    const unsigned int nValidity = std::min<unsigned int>(pindex->nStatus & BLOCK_VALID_MASK, BLOCK_VALID_TREE);
    pindex->nStatus = (pindex->nStatus & ~BLOCK_VALID_MASK) | nValidity;
    pindex->nStatus &= ~(BLOCK_HAVE_DATA | BLOCK_HAVE_UNDO);
    pindex->nFile = 0;
    pindex->nDataPos = 0;
    pindex->nUndoPos = 0;
    pindex->nTx = 0;
    pindex->nChainTx = 0;
    pindex->nSequenceId = 0;
    setDirtyBlockIndex.insert(pindex);
    setBlockIndexCandidates.erase(pindex);
    auto range = mapBlocksUnlinked.equal_range(pindex->pprev);
    while (range.first != range.second) {
        if (range.first->second == pindex)
            range.first = mapBlocksUnlinked.erase(range.first);
        else
            ++range.first;
    }
}

} // namespace

bool InvalidateBlock(CValidationState& state, const CChainParams& chainparams, CBlockIndex* pindex)
{
    // The genesis block has no undo data to be taken back with, and marked
    // failed it would leave no candidate tip at the next start.
    if (pindex->pprev == nullptr) return state.Error("the genesis block cannot be invalidated");

    pindex->nStatus |= BLOCK_FAILED_VALID;
    setDirtyBlockIndex.insert(pindex);
    setBlockIndexCandidates.erase(pindex);

    while (chainActive.Contains(pindex)) {
        CBlockIndex* pindexWalk = chainActive.Tip();
        pindexWalk->nStatus |= BLOCK_FAILED_CHILD;
        setDirtyBlockIndex.insert(pindexWalk);
        setBlockIndexCandidates.erase(pindexWalk);
        if (!DisconnectTip(state, chainparams, false)) {
            RefreshMempoolAfterDisconnect();
            return false;
        }
    }

    LimitMempoolSize(mempool, GetMaxMempoolBytes(),
                     GetArg("-mempoolexpiry", DEFAULT_MEMPOOL_EXPIRY) * 60 * 60);

    for (const auto& item : mapBlockIndex) {
        if (CanBeCandidate(item.second)) setBlockIndexCandidates.insert(item.second);
    }

    InvalidChainFound(pindex);
    RefreshMempoolAfterDisconnect();
    uiInterface.NotifyBlockTip(IsInitialBlockDownload(), pindex->pprev);
    // The mark reaches the disk with the next index write, up to a day
    // before the chain state's next one: a crash in between would restart
    // on the marked block with no candidate to go on from. Both are written
    // now, so the chain state on disk is already below the mark.
    return FlushStateToDisk(state, FlushStateMode::ALWAYS);
}

bool ResetBlockFailureFlags(CBlockIndex* pindex)
{
    const int nHeight = pindex->nHeight;
    for (const auto& item : mapBlockIndex) {
        CBlockIndex* pindexIter = item.second;
        if (pindexIter->IsValid(BLOCK_VALID_TRANSACTIONS) || pindexIter->GetAncestor(nHeight) != pindex) continue;
        pindexIter->nStatus &= ~BLOCK_FAILED_MASK;
        setDirtyBlockIndex.insert(pindexIter);
        if (pindexIter->IsValid(BLOCK_VALID_TRANSACTIONS) && pindexIter->nChainTx &&
            (chainActive.Tip() == nullptr || setBlockIndexCandidates.value_comp()(chainActive.Tip(), pindexIter)))
            setBlockIndexCandidates.insert(pindexIter);
        if (pindexIter == pindexBestInvalid) pindexBestInvalid = nullptr;
    }

    for (CBlockIndex* pindexWalk = pindex; pindexWalk != nullptr; pindexWalk = pindexWalk->pprev) {
        if (pindexWalk->nStatus & BLOCK_FAILED_MASK) {
            pindexWalk->nStatus &= ~BLOCK_FAILED_MASK;
            setDirtyBlockIndex.insert(pindexWalk);
        }
    }
    return true;
}

bool PreciousBlock(CValidationState& state, const CChainParams& chainparams, CBlockIndex* pindex)
{
    int nTipHeight;
    {
        LOCK(cs_main);
        const CBlockIndex* pindexTip = chainActive.Tip();
        if (pindex->nChainWork < pindexTip->nChainWork) return true;
        if (pindexTip->nChainWork > nLastPreciousChainwork) nBlockReverseSequenceId = -1;
        nLastPreciousChainwork = pindexTip->nChainWork;
        setBlockIndexCandidates.erase(pindex);
        pindex->nSequenceId = nBlockReverseSequenceId;
        if (nBlockReverseSequenceId > std::numeric_limits<int32_t>::min()) nBlockReverseSequenceId--;
        if (pindex->IsValid(BLOCK_VALID_TRANSACTIONS) && pindex->nChainTx) {
            setBlockIndexCandidates.insert(pindex);
            PruneBlockIndexCandidates();
        }
        nTipHeight = pindexTip->nHeight;
    }

    // The overload follows the tip's layout; every block is still read and
    // connected in the layout of its own height.
    switch (GetBlockLayout(nTipHeight)) {
    case BlockLayout::BLOCK: return ActivateBestChain(state, chainparams, std::shared_ptr<const CBlock>());
    case BlockLayout::BLOCK2: return ActivateBestChain(state, chainparams, std::shared_ptr<const CBlock2>());
    case BlockLayout::BLOCK3: break;
    }
    return ActivateBestChain(state, chainparams, std::shared_ptr<const CBlock3>());
}

bool RewindBlockIndex(const CChainParams& chainparams)
{
    LOCK(cs_main);
    const Consensus::Params& consensus = chainparams.Consensus();

    int nHeight = 1;
    while (nHeight <= chainActive.Height()) {
        if (IsWitnessEnabled(chainActive[nHeight - 1], consensus) &&
            !(chainActive[nHeight]->nStatus & BLOCK_OPT_WITNESS))
            break;
        nHeight++;
    }

    CValidationState state;
    const CBlockIndex* pindexOldTip = chainActive.Tip();
    while (chainActive.Height() >= nHeight) {
        if (fPruneMode && !(chainActive.Tip()->nStatus & BLOCK_HAVE_DATA)) break;
        if (!DisconnectTip(state, chainparams, true))
            return error("RewindBlockIndex: unable to disconnect block at height %i", pindexOldTip->nHeight);
        if (!FlushStateToDisk(state, FlushStateMode::PERIODIC)) return false;
    }

    // Validity is reduced only once every disconnection is done. Entries that
    // sort below the tip are not candidates (PruneBlockIndexCandidates would
    // drop them at once), so they are not inserted at all: on a long chain
    // that saves a set insertion per block at every start.
    const CBlockIndex* pindexTip = chainActive.Tip();
    for (const auto& item : mapBlockIndex) {
        CBlockIndex* pindexIter = item.second;
        if (IsWitnessEnabled(pindexIter->pprev, consensus) && !(pindexIter->nStatus & BLOCK_OPT_WITNESS) &&
            !chainActive.Contains(pindexIter)) {
            ReduceToHeader(pindexIter);
        } else if (pindexIter->IsValid(BLOCK_VALID_TRANSACTIONS) && pindexIter->nChainTx &&
                   !(pindexTip && setBlockIndexCandidates.value_comp()(pindexIter, pindexTip))) {
            setBlockIndexCandidates.insert(pindexIter);
        }
    }

    PruneBlockIndexCandidates();
    CheckBlockIndex(consensus);
    return FlushStateToDisk(state, FlushStateMode::ALWAYS);
}
