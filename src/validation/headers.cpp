// Header acceptance: entries made from headers and from stored hashes, the
// header checks in order, lists of headers from peers with the header-tip
// notice, and the queries other layers put to the chain state.
#include "validation/validation.h"

#include "base/logging.h"
#include "base/utiltime.h"
#include "net/timedata.h"
#include "types/chainparams.h"
#include "validation/checkpoints.h"
#include "validation/ui_interface.h"

#include <atomic>

namespace {

/** Set once IsInitialBlockDownload has answered false. */
std::atomic<bool> g_ibd_done{false};

} // namespace

// Finds the entry for a hash or makes a blank one, so index loading can link to a block whose own
// record has not been read yet. A null hash adds nothing and gives null.
CBlockIndex* InsertBlockIndex(const uint256& hash)
{
    if (hash.IsNull()) return nullptr;
    // One look-up: the slot is made empty and filled only when the hash is new.
    const auto inserted = mapBlockIndex.try_emplace(hash, nullptr);
    if (inserted.second) {
        // If the allocation throws, the slot is taken out again; a null left in the map would be
        // dereferenced by the walks over the index.
        try {
            inserted.first->second = new CBlockIndex();
        } catch (...) {
            mapBlockIndex.erase(inserted.first);
            throw;
        }
        // The entry borrows the map's own key as its hash, so the pointer holds only while that
        // element stays in the map.
        inserted.first->second->phashBlock = &inserted.first->first;
    }
    return inserted.first->second;
}

/** AddToBlockIndex with the header's hash already computed. */
static CBlockIndex* AddToBlockIndex(const CBlockHeader& header, const uint256& hash)
{
    const auto found = mapBlockIndex.find(hash);
    if (found != mapBlockIndex.end()) return found->second;

    CBlockIndex* pindexNew = new CBlockIndex(header);
    const auto inserted = mapBlockIndex.emplace(hash, pindexNew).first;
    pindexNew->phashBlock = &inserted->first;
    // Without a known parent, as for the genesis block, the link and height keep the values the
    // constructor gave them.
    const auto parent = mapBlockIndex.find(header.hashPrevBlock);
    if (parent != mapBlockIndex.end()) {
        pindexNew->pprev = parent->second;
        pindexNew->nHeight = pindexNew->pprev->nHeight + 1;
        // Skip pointers are built from the parent link and the height, so both must be set first.
        pindexNew->BuildSkip();
    }
    // A running maximum, so it never falls along a chain: with a parent maximum of 1000 and an own
    // time of 990 it stays 1000.
    pindexNew->nTimeMax = pindexNew->pprev ? std::max(pindexNew->pprev->nTimeMax, pindexNew->nTime) : pindexNew->nTime;
    pindexNew->nChainWork = (pindexNew->pprev ? pindexNew->pprev->nChainWork : arith_uint256(0)) + GetBlockProof(*pindexNew);
    pindexNew->RaiseValidity(BLOCK_VALID_TREE);
    // The comparison is strict: among headers of equal work the first one seen stays best.
    if (pindexBestHeader == nullptr || pindexBestHeader->nChainWork < pindexNew->nChainWork) pindexBestHeader = pindexNew;
    setDirtyBlockIndex.insert(pindexNew);
    return pindexNew;
}

CBlockIndex* AddToBlockIndex(const CBlockHeader& header)
{
    return AddToBlockIndex(header, header.GetHash());
}

// Refuses a new header that would sit below the last checkpoint. With that checkpoint at height
// 1000, a parent at 998 gives 999 and is refused, while a parent at 999 gives 1000 and passes.
// Children of the genesis block are exempt, and without a checkpoint everything passes.
bool CheckIndexAgainstCheckpoint(const CBlockIndex* pindexPrev, CValidationState& state,
                                 const CChainParams& chainparams, const uint256&)
{
    if (*pindexPrev->phashBlock == chainparams.Consensus().hashGenesisBlock) return true;
    const int nHeight = pindexPrev->nHeight + 1;
    const CBlockIndex* pcheckpoint = Checkpoints::GetLastCheckpoint(chainparams.CheckpointData());
    if (pcheckpoint && nHeight < pcheckpoint->nHeight) {
        return state.DoS(100, error("%s: forked chain older than last checkpoint (height %d)",
                                    "CheckIndexAgainstCheckpoint", nHeight));
    }
    return true;
}

// Tells whether a known block lies at or below the last checkpoint; an unknown hash or a missing
// checkpoint gives false.
bool CheckIndexAgainstCheckpoint(const CChainParams& chainparams, const uint256& hash)
{
    const auto found = mapBlockIndex.find(hash);
    if (found == mapBlockIndex.end()) return false;
    const CBlockIndex* pcheckpoint = Checkpoints::GetLastCheckpoint(chainparams.CheckpointData());
    if (pcheckpoint == nullptr) return false;
    return found->second->nHeight <= pcheckpoint->nHeight;
}

bool AcceptBlockHeader(const CBlockHeader& header, CValidationState& state, const CChainParams& chainparams,
                       CBlockIndex** ppindex)
{
    return AcceptBlockHeader(header, header.GetHash(), state, chainparams, ppindex);
}

// The hash must be the header's own, since it becomes the index key. No lock is taken here, so the
// caller holds cs_main, as ProcessNewBlockHeaders does.
bool AcceptBlockHeader(const CBlockHeader& header, const uint256& hash, CValidationState& state,
                       const CChainParams& chainparams, CBlockIndex** ppindex)
{
    const char* const func = "AcceptBlockHeader";
    // The genesis block has no parent and would fail the predecessor look-up below, so it is
    // entered directly.
    if (hash == chainparams.Consensus().hashGenesisBlock) {
        CBlockIndex* pindex = AddToBlockIndex(header, hash);
        if (ppindex) *ppindex = pindex;
        CheckBlockIndex(chainparams.Consensus());
        return true;
    }

    const auto known = mapBlockIndex.find(hash);
    if (known != mapBlockIndex.end()) {
        CBlockIndex* pindex = known->second;
        // Set before the failure test, so the caller gets the entry even when the block is marked
        // invalid.
        if (ppindex) *ppindex = pindex;
        if (pindex->nStatus & BLOCK_FAILED_MASK)
            return state.Invalid(error("%s: block %s is marked invalid", func, hash.ToString()), 0, "duplicate");
        return true;
    }

    if (!CheckBlockHeader(header, hash, state, chainparams.Consensus(), true))
        return error("%s: Consensus::CheckBlockHeader: %s, %s", func, hash.ToString(), FormatStateMessage(state));

    const auto parent = mapBlockIndex.find(header.hashPrevBlock);
    if (parent == mapBlockIndex.end())
        return state.DoS(10, error("%s: prev block not found", func), 0, "bad-prevblk");
    CBlockIndex* pindexPrev = parent->second;
    if (pindexPrev->nStatus & BLOCK_FAILED_MASK)
        return state.DoS(100, error("%s: prev block invalid", func), REJECT_INVALID, "bad-prevblk");

    if (fCheckpointsEnabled && !CheckIndexAgainstCheckpoint(pindexPrev, state, chainparams, hash))
        return error("%s: CheckIndexAgainstCheckpoint(): %s", func, state.GetRejectReason());

    if (!ContextualCheckBlockHeader(header, state, chainparams.Consensus(), pindexPrev, GetAdjustedTime()))
        return error("%s: Consensus::ContextualCheckBlockHeader: %s, %s", func, hash.ToString(),
                     FormatStateMessage(state));

    // The entry is made only after every check has passed; a refused header leaves nothing in the
    // index.
    CBlockIndex* pindex = AddToBlockIndex(header, hash);
    if (ppindex) *ppindex = pindex;
    CheckBlockIndex(chainparams.Consensus());
    return true;
}

// Headers must come parent first, since each is looked up against those already entered. The first
// refusal ends the run: earlier headers stay indexed, and ppindex keeps the last one accepted. An
// empty list succeeds and leaves ppindex untouched.
bool ProcessNewBlockHeaders(const std::vector<CBlockHeader>& headers, CValidationState& state,
                            const CChainParams& chainparams, const CBlockIndex** ppindex)
{
    {
        LOCK(cs_main);
        for (const CBlockHeader& header : headers) {
            CBlockIndex* pindex = nullptr;
            if (!AcceptBlockHeader(header, state, chainparams, &pindex)) return false;
            if (ppindex) *ppindex = pindex;
        }
    }
    NotifyHeaderTip();
    return true;
}

bool ProcessNewBlockHeaders(const std::vector<CBlockHeader>& headers, CValidationState& state,
                            const CChainParams& chainparams, std::nullptr_t)
{
    // The cast selects the pointer overload; a bare nullptr would call this function again without
    // end.
    return ProcessNewBlockHeaders(headers, state, chainparams, static_cast<const CBlockIndex**>(nullptr));
}

void NotifyHeaderTip()
{
    // Remembers the last announced header across calls; it is read and written only under cs_main.
    static const CBlockIndex* pindexHeaderOld = nullptr;
    bool fNotify = false;
    bool fInitialBlockDownload = false;
    const CBlockIndex* pindexHeader = nullptr;
    {
        LOCK(cs_main);
        pindexHeader = pindexBestHeader;
        if (pindexHeader != pindexHeaderOld) {
            fNotify = true;
            fInitialBlockDownload = IsInitialBlockDownload();
            pindexHeaderOld = pindexHeader;
        }
    }
    // Called after the lock scope ends, so this function does not hold cs_main while listeners
    // run.
    if (fNotify) uiInterface.NotifyHeaderTip(fInitialBlockDownload, pindexHeader);
}

CBlockIndex* FindForkInGlobalIndex(const CChain& chain, const CBlockLocator& locator)
{
    for (const uint256& hash : locator.vBlockHashes) {
        const auto found = mapBlockIndex.find(hash);
        if (found == mapBlockIndex.end()) continue;
        CBlockIndex* pindex = found->second;
        if (chain.Contains(pindex)) return pindex;
        // The entry may lie beyond this chain's tip. With the tip at height 500 and an entry at
        // 510 whose ancestor at 500 is that tip, the tip is the fork point.
        if (pindex->GetAncestor(chain.Height()) == chain.Tip()) return chain.Tip();
    }
    return chain.Genesis();
}

// Once the answer has been false it stays false, even if the tip later grows old, until the latch
// is reset.
bool IsInitialBlockDownload()
{
    if (g_ibd_done.load(std::memory_order_relaxed)) return false;
    LOCK(cs_main);
    // Another thread may have set the latch while this one waited for the lock.
    if (g_ibd_done.load(std::memory_order_relaxed)) return false;
    if (fImporting || fReindex) return true;
    const CBlockIndex* tip = chainActive.Tip();
    if (tip == nullptr) return true;
    if (tip->nChainWork < UintToArith256(Params().Consensus().minChainWork)) return true;
    if (tip->GetBlockTime() < GetTime() - nMaxTipAge) return true;
    g_ibd_done.store(true);
    return false;
}

void ResetInitialBlockDownloadLatchForTest()
{
    g_ibd_done.store(false);
}

// Estimates the verified share of all transactions, extrapolating the total at a fixed rate. With
// a known total of 1000, 100 seconds since then and 2 per second, a block with 600 gives 600 /
// 1200 = 0.5.
double GuessVerificationProgress(const ChainTxData& data, CBlockIndex* pindex)
{
    if (pindex == nullptr) return 0.0;
    const int64_t nNow = GetTime();
    double fTxTotal;
    if (pindex->nChainTx <= data.nTxTotal) {
        fTxTotal = data.nTxTotal + (nNow - data.nLastTxTime) * data.dTxPerSecond;
    } else {
        // Past the known total, the block's own count and time are the base: 1500 transactions, 50
        // seconds old, at 2 per second give 1500 / 1600, about 0.94.
        fTxTotal = pindex->nChainTx + (nNow - pindex->GetBlockTime()) * data.dTxPerSecond;
    }
    return pindex->nChainTx / fTxTotal;
}
