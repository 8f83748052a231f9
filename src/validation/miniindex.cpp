// The mini-block index: the map of every known mini block, the active mini
// chain and the mini best header, and the operations that create, find and
// measure mini entries. All under cs_main, except the two notices.
#include "validation/validation.h"

#include "base/logging.h"
#include "types/chainparams.h"
#include "validation/ui_interface.h"

// Holds bare pointers to entries made with new. Each entry created in this file points through
// phashBlock at its own key here, so erasing a key leaves that pointer dangling.
MiniBlockMap mapMiniBlockIndex;
CMiniChain miniChainActive;
CMiniBlockIndex* pindexMiniBestHeader = nullptr;
CDirtySet<CMiniBlockIndex> setDirtyMiniBlockIndex;

// Returns the entry for hash, creating a blank one that has only its hash set; the caller fills in
// the rest. A null hash stands for no block and creates nothing.
CMiniBlockIndex* InsertMiniBlockIndex(const uint256& hash)
{
    if (hash.IsNull()) return nullptr;
    const auto found = mapMiniBlockIndex.find(hash);
    if (found != mapMiniBlockIndex.end()) return found->second;
    CMiniBlockIndex* pindexNew = new CMiniBlockIndex();
    const auto inserted = mapMiniBlockIndex.emplace(hash, pindexNew).first;
    pindexNew->phashBlock = &inserted->first;
    return pindexNew;
}

// Falls back on a search through the active mini chain, slot by slot, and records a hit in the map
// so that the next lookup is direct.
CMiniBlockIndex* FindMiniBlockIndex(const uint256& hash)
{
    const auto found = mapMiniBlockIndex.find(hash);
    if (found != mapMiniBlockIndex.end()) return found->second;
    CMiniBlockIndex* pindex = miniChainActive.FindHash(hash);
    if (pindex) mapMiniBlockIndex.emplace(hash, pindex);
    return pindex;
}

CMiniBlockIndex* FindHighestMiniBlockIndex()
{
    CMiniBlockIndex* pindexHighest = nullptr;
    for (const auto& entry : mapMiniBlockIndex) {
        // The strict comparison keeps the first entry met among equals, so which of several at the
        // top height is returned depends on the map's order.
        if (pindexHighest == nullptr || entry.second->nHeight > pindexHighest->nHeight) pindexHighest = entry.second;
    }
    return pindexHighest;
}

// Creates the entry for a new header and gives it two links: pprev to the full block the header
// names, and pprevMini to the mini block it follows. The mini height comes from the second link,
// time and work from the first. A known header returns its entry unchanged.
CMiniBlockIndex* AddToMiniBlockIndex(const CBlockHeader& header)
{
    const char* const func = "AddToMiniBlockIndex";
    const uint256 hash = header.GetHash();
    LogPrintf("AddToMiniBlockIndex (hash 1): %s\n", hash.ToString());
    const auto known = mapMiniBlockIndex.find(hash);
    if (known != mapMiniBlockIndex.end()) return known->second;

    // Owned here until it enters the map, so that the early return below frees it.
    std::unique_ptr<CMiniBlockIndex> pindexNew(new CMiniBlockIndex(header));
    LogPrintf("AddToMiniBlockIndex (nVersion): %d\n", pindexNew->nVersion);

    const auto parent = mapBlockIndex.find(header.hashPrevBlock);
    if (parent != mapBlockIndex.end()) pindexNew->pprev = parent->second;
    LogPrintf("AddToMiniBlockIndex (hashPrevBlock): %s\n", header.hashPrevBlock.ToString());

    CMiniBlockIndex* pindexTip = miniChainActive.Tip();
    const int nTipHeight = pindexTip ? pindexTip->nHeight : 0;
    const std::string strTip = pindexTip ? pindexTip->GetBlockHash().ToString() : "EMPTY";
    LogPrintf("%s miniChainActive.Tip(%s)(%d)\n", func, strTip, nTipHeight);

    if (pindexTip) {
        LogPrintf("AddToMiniBlockIndex pindexMiniNew NOT NULL \n");
        pindexNew->pprevMini = pindexTip;
        // Mini heights start at 1, so nothing is built on a tip below that. The caller gets null
        // and the map is left as it was.
        if (pindexTip->nHeight < 1) return nullptr;
        pindexNew->nHeight = pindexTip->nHeight + 1;
    } else {
        LogPrintf("AddToMiniBlockIndex pindexMiniNew NULL (mapMiniBlockIndex.size): %d\n", mapMiniBlockIndex.size());
        // Without an active tip the numbering goes on from the highest known entry: after entries
        // up to 7 the new one gets 8, and in an empty map it gets 1.
        CMiniBlockIndex* pindexHighest = FindHighestMiniBlockIndex();
        if (pindexHighest) {
            pindexNew->pprevMini = pindexHighest;
            pindexNew->nHeight = pindexHighest->nHeight + 1;
        } else {
            pindexNew->nHeight = 1;
        }
    }

    LogPrintf("AddToMiniBlockIndex (nHeight): %d\n", pindexNew->nHeight);
    LogPrintf("AddToMiniBlockIndex (hashPrevMiniBlock): %s\n",
              pindexNew->nHeight == 1 || pindexNew->pprevMini == nullptr ? std::string("NULL")
                                                                       : pindexNew->pprevMini->GetBlockHash().ToString());
    LogPrintf("AddToMiniBlockIndex (hashMerkleRoot): %s\n", pindexNew->hashMerkleRoot.ToString());

    CMiniBlockIndex* pindex = pindexNew.release();
    const auto inserted = mapMiniBlockIndex.emplace(hash, pindex).first;
    pindex->phashBlock = &inserted->first;
    pindex->nTimeMax = pindex->pprev ? std::max(pindex->nTime, pindex->pprev->nTimeMax) : pindex->nTime;
    // Work counts from the full parent, not the mini predecessor. Over a parent with work 500, two
    // mini blocks of proof 20 each have 520; the second does not reach 540.
    pindex->nChainWork = (pindex->pprev ? pindex->pprev->nChainWork : arith_uint256(0)) + GetBlockProof(*pindex);
    pindex->RaiseValidity(BLOCK_VALID_TREE);
    // On equal work the earlier entry stays the best header.
    if (pindexMiniBestHeader == nullptr || pindexMiniBestHeader->nChainWork < pindex->nChainWork)
        pindexMiniBestHeader = pindex;
    setDirtyMiniBlockIndex.insert(pindex);

    LogPrintf("AddToMiniBlockIndex (nTime): %d\n", pindex->nTime);
    LogPrintf("AddToMiniBlockIndex (nBits): %d\n", pindex->nBits);
    LogPrintf("AddToMiniBlockIndex (nNonce): %d\n", pindex->nNonce);
    LogPrintf("AddToMiniBlockIndex (nTx): %d\n", pindex->nTx);
    LogPrintf("AddToMiniBlockIndex (nChainTx): %d\n", pindex->nChainTx);
    return pindex;
}

// Returns the first locator entry that lies on the chain, so the locator must list its hashes from
// the newest down. Unknown hashes are passed over.
CMiniBlockIndex* FindForkInGlobalIndex(const CMiniChain& chain, const CBlockLocator& locator)
{
    for (const uint256& hash : locator.vBlockHashes) {
        const auto found = mapMiniBlockIndex.find(hash);
        if (found == mapMiniBlockIndex.end()) continue;
        CMiniBlockIndex* pindex = found->second;
        if (chain.Contains(pindex)) return pindex;
        // An entry that builds on the tip forks from the tip itself: with the chain at height 10,
        // an entry at 12 whose ancestor at 10 is the tip gives the tip.
        if (pindex->GetAncestor(chain.Height()) == chain.Tip()) return chain.Tip();
    }
    return chain.Genesis();
}

// A plain ratio of heights, with the transaction data ignored: 50 of 200 gives 0.25. It is not
// capped, so an entry above nHeight gives more than 1.
double GuessVerificationProgress(const ChainTxData&, CMiniBlockIndex* pindex, int nHeight)
{
    if (pindex == nullptr) return 0.0;
    const double dResult = nHeight > 0 ? static_cast<double>(pindex->nHeight) / nHeight : 0.0;
    LogPrintf("GuessVerificationProgress nHeight(%d), pindex->nHeight(%d) resukt(%f) \n", nHeight, pindex->nHeight,
              dResult);
    return dResult;
}

namespace {

template <typename Signal>
void NotifyMini(Signal& signal, int n)
{
    bool fInitialDownload = false;
    const CBlockIndex* pindexHeader = nullptr;
    {
        LOCK(cs_main);
        pindexHeader = pindexBestHeader;
        fInitialDownload = IsInitialBlockDownload();
    }
    // Sent after the lock taken above is released, using the values copied under it, so that this
    // function does not make listeners run under cs_main.
    signal(fInitialDownload, pindexHeader, n);
}

} // namespace

void NotifyHeaderMiniBlockSyncing(int n)
{
    NotifyMini(uiInterface.NotifyHeaderMiniBlockSyncing, n);
}

void NotifyHeaderMiniTip(int n)
{
    NotifyMini(uiInterface.NotifyHeaderMiniTip, n);
}
