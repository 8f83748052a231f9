#include "mempool/txmempool.h"

#include "base/utiltime.h"
#include "mempool/fees.h"

#include <algorithm>
#include <cassert>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

/** The change a staged removal makes to the descendant totals of one
 *  ancestor that stays, summed over the staged entries below it. */
struct DescendantChange
{
    CTxMemPool::EntryIter it;
    int64_t nSize;
    CAmount nFee;
    int64_t nCount;
};

/** The links records met during one operation, by entry, each looked up once. */
typedef std::unordered_map<const CTxMemPoolEntry*, CTxMemPool::TxLinks*> LinksCache;

/** The entry's links record from the pool's map (which must hold it), through the cache. */
template <typename LinksMap>
CTxMemPool::TxLinks& CachedLinks(LinksMap& mapLinks, LinksCache& cache, CTxMemPool::EntryIter entry)
{
    const auto inserted = cache.emplace(&*entry, nullptr);
    if (inserted.second) {
        const auto it = mapLinks.find(entry);
        assert(it != mapLinks.end());
        inserted.first->second = &it->second;
    }
    return *inserted.first->second;
}

/** Reusable buffers of a walk through the links. */
struct LinkWalk
{
    std::unordered_set<const CTxMemPoolEntry*> setVisited;
    std::vector<CTxMemPool::EntryIter> vStage;

    /** Calls `visit` once for every entry reachable from the entries of
     *  `start` through `next` (an entry's parent or child set), those of
     *  `start` included. */
    template <typename Next, typename Visit>
    void Run(const CTxMemPool::EntrySet& start, Next next, Visit visit)
    {
        setVisited.clear();
        vStage.assign(start.begin(), start.end());
        while (!vStage.empty()) {
            const CTxMemPool::EntryIter it = vStage.back();
            vStage.pop_back();
            if (!setVisited.insert(&*it).second) continue;
            for (CTxMemPool::EntryIter nextIt : next(it)) {
                if (!setVisited.count(&*nextIt)) vStage.push_back(nextIt);
            }
            visit(it);
        }
    }
};

/** The changes a block makes to one remaining entry's ancestor totals, summed
 *  over the block transactions it descends from. */
struct AncestorChange
{
    uint256 txid;
    int64_t nSize;
    CAmount nFee;
    int64_t nCount;
    int64_t nSigOps;
};

} // namespace

void CTxMemPool::removeUnchecked(EntryIter it, MemPoolRemovalReason reason)
{
    // Without listeners the signal would only copy the transaction pointer.
    if (!EntryRemovedSignal.empty()) EntryRemovedSignal(it->GetSharedTransaction(), reason);
    const uint256 hash = it->GetTxid();
    for (const CTxIn& txin : it->GetTransaction().vin) mapNextTx.erase(&txin.prevout);

    // The last pair moves into the freed position.
    if (vWitnessHashes.size() > 1) {
        const size_t nPos = it->nHashListIndex;
        vWitnessHashes[nPos] = vWitnessHashes.back();
        vWitnessHashes[nPos].second->nHashListIndex = nPos;
        vWitnessHashes.pop_back();
        if (vWitnessHashes.size() * 2 < vWitnessHashes.capacity()) vWitnessHashes.shrink_to_fit();
    } else {
        vWitnessHashes.clear();
    }

    totalTxSize -= it->GetTxSize();
    cachedInnerUsage -= it->GetMemoryUsage();
    const auto links = mapLinks.find(it);
    assert(links != mapLinks.end());
    cachedInnerUsage -= 64 * (links->second.parents.size() + links->second.children.size());
    mapLinks.erase(links);
    mapTx.erase(it);
    nUpdateCounter++;
    pFeeEstimator->removeTx(hash);
}

void CTxMemPool::UpdateChildrenForRemoval(EntryIter it)
{
    // Only the children's parent sets change, never the set walked here.
    for (EntryIter child : GetMemPoolChildren(it)) UpdateParent(child, it, false);
}

void CTxMemPool::UpdateForRemoveFromMempool(const EntrySet& entriesToRemove, bool updateDescendants)
{
    if (updateDescendants) {
        // The remaining descendants of a removed entry no longer count it as an ancestor.
        for (EntryIter removeIt : entriesToRemove) {
            EntrySet setDescendants;
            CalculateDescendants(removeIt, setDescendants);
            setDescendants.erase(removeIt);
            const int64_t modifySize = -static_cast<int64_t>(removeIt->GetTxSize());
            const CAmount modifyFee = -removeIt->GetModFee();
            const int modifySigOps = -static_cast<int>(removeIt->GetSigOpCost());
            for (EntryIter dit : setDescendants) mapTx.modify(dit, update_ancestor_state(modifySize, modifyFee, -1, modifySigOps));
        }
    }

    // Every total is brought up to date through the links before any link is
    // cut. Each staged entry leaves the descendant totals of all its
    // ancestors; the changes are summed per ancestor, so that an ancestor
    // below several staged entries is re-sorted once, and staged ancestors,
    // which leave next, are not re-sorted at all. The walks up share one
    // table of links records, so an entry's record is looked up once per call.
    std::unordered_set<const CTxMemPoolEntry*> setStaged;
    if (entriesToRemove.size() > 1) {
        setStaged.reserve(entriesToRemove.size());
        for (EntryIter removeIt : entriesToRemove) setStaged.insert(&*removeIt);
    }
    LinksCache cache;
    std::unordered_map<const CTxMemPoolEntry*, size_t> mapChangeIndex;
    std::vector<DescendantChange> vChanges;
    LinkWalk walk;
    const auto linksOf = [this, &cache](EntryIter entry) -> TxLinks& { return CachedLinks(mapLinks, cache, entry); };
    for (EntryIter removeIt : entriesToRemove) {
        const EntrySet& parents = linksOf(removeIt).parents;
        if (parents.empty()) continue;
        const int64_t nSize = static_cast<int64_t>(removeIt->GetTxSize());
        const CAmount nFee = removeIt->GetModFee();
        walk.Run(parents, [&](EntryIter ancestorIt) -> const EntrySet& { return linksOf(ancestorIt).parents; },
                 [&](EntryIter ancestorIt) {
                     if (setStaged.count(&*ancestorIt)) return;
                     const auto pos = mapChangeIndex.emplace(&*ancestorIt, vChanges.size());
                     if (pos.second) vChanges.push_back(DescendantChange{ancestorIt, 0, 0, 0});
                     DescendantChange& change = vChanges[pos.first->second];
                     change.nSize -= nSize;
                     change.nFee -= nFee;
                     change.nCount -= 1;
                 });
        for (EntryIter parentIt : parents) UpdateLinkSet(linksOf(parentIt).children, removeIt, false);
    }
    for (const DescendantChange& change : vChanges) {
        mapTx.modify(change.it, update_descendant_state(change.nSize, change.nFee, change.nCount));
    }
    for (EntryIter removeIt : entriesToRemove) UpdateChildrenForRemoval(removeIt);
}

void CTxMemPool::RemoveStaged(const EntrySet& stage, bool updateDescendants, MemPoolRemovalReason reason)
{
    UpdateForRemoveFromMempool(stage, updateDescendants);
    for (EntryIter it : stage) removeUnchecked(it, reason);
}

void CTxMemPool::removeRecursive(const CTransaction& origTx, MemPoolRemovalReason reason)
{
    LOCK(cs);
    EntrySet txToRemove;
    const EntryIter origit = mapTx.find(origTx.GetHash());
    if (origit != mapTx.end()) {
        txToRemove.insert(origit);
    } else {
        // Not in the pool (it left with a disconnected block): remove what spends it.
        for (unsigned int i = 0; i < origTx.vout.size(); i++) {
            const COutPoint outpoint(origTx.GetHash(), i);
            const auto it = mapNextTx.find(&outpoint);
            if (it == mapNextTx.end()) continue;
            const EntryIter nextit = mapTx.find(it->second->GetHash());
            assert(nextit != mapTx.end());
            txToRemove.insert(nextit);
        }
    }
    EntrySet setAllRemoves;
    for (EntryIter it : txToRemove) CalculateDescendants(it, setAllRemoves);
    RemoveStaged(setAllRemoves, false, reason);
}

void CTxMemPool::removeConflicts(const CTransaction& tx)
{
    LOCK(cs);
    for (const CTxIn& txin : tx.vin) {
        const auto it = mapNextTx.find(&txin.prevout);
        if (it == mapNextTx.end()) continue;
        const CTransaction& txConflict = *it->second;
        if (txConflict.GetHash() != tx.GetHash()) {
            ClearPrioritisation(txConflict.GetHash());
            removeRecursive(txConflict, MemPoolRemovalReason::BLOCK_CONFLICT);
        }
    }
}

void CTxMemPool::removeForBlock(const std::vector<SharedTransaction>& vtx, unsigned int nBlockHeight)
{
    LOCK(cs);
    std::vector<const CTxMemPoolEntry*> entries;
    for (const SharedTransaction& tx : vtx) {
        const EntryIter it = mapTx.find(tx->GetHash());
        if (it != mapTx.end()) entries.push_back(&*it);
    }
    // The estimator sees the block before its transactions leave.
    pFeeEstimator->processBlock(nBlockHeight, entries);

    // Each block transaction leaves the ancestor totals of its descendants
    // that stay, as RemoveStaged does when asked to update descendants. Here
    // the changes are summed per descendant over the whole block and made once
    // at the end, so that a descendant of several block transactions is
    // re-sorted once; nothing in between reads those totals. Descendants that
    // leave later in the block (in it, or with a conflict) are skipped then.
    LinksCache cache;
    std::unordered_map<const CTxMemPoolEntry*, size_t> mapChangeIndex;
    std::vector<AncestorChange> vChanges;
    LinkWalk walk;
    for (const SharedTransaction& tx : vtx) {
        const EntryIter it = mapTx.find(tx->GetHash());
        if (it != mapTx.end()) {
            const int64_t nSize = static_cast<int64_t>(it->GetTxSize());
            const CAmount nFee = it->GetModFee();
            const int nSigOps = static_cast<int>(it->GetSigOpCost());
            walk.Run(CachedLinks(mapLinks, cache, it).children,
                     [&](EntryIter descendantIt) -> const EntrySet& { return CachedLinks(mapLinks, cache, descendantIt).children; },
                     [&](EntryIter descendantIt) {
                         const auto pos = mapChangeIndex.emplace(&*descendantIt, vChanges.size());
                         if (pos.second) vChanges.push_back(AncestorChange{descendantIt->GetTxid(), 0, 0, 0, 0});
                         AncestorChange& change = vChanges[pos.first->second];
                         change.nSize -= nSize;
                         change.nFee -= nFee;
                         change.nCount -= 1;
                         change.nSigOps -= nSigOps;
                     });
            EntrySet stage;
            stage.insert(it);
            RemoveStaged(stage, false, MemPoolRemovalReason::IN_BLOCK);
        }
        removeConflicts(*tx);
        ClearPrioritisation(tx->GetHash());
    }
    for (const AncestorChange& change : vChanges) {
        const EntryIter it = mapTx.find(change.txid);
        if (it == mapTx.end()) continue;
        // The signature-operation change is made in 32-bit parts, as each
        // transaction's would have been.
        int64_t nSigOps = change.nSigOps;
        int64_t nSize = change.nSize;
        CAmount nFee = change.nFee;
        int64_t nCount = change.nCount;
        do {
            const int nPart = static_cast<int>(std::max<int64_t>(nSigOps, std::numeric_limits<int>::min()));
            mapTx.modify(it, update_ancestor_state(nSize, nFee, nCount, nPart));
            nSigOps -= nPart;
            nSize = 0;
            nFee = 0;
            nCount = 0;
        } while (nSigOps != 0);
    }
    nLastFeeDecayTime = GetTime();
    fBlockSinceFeeBump = true;
}
