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
    /** The last walk that reached the entry. */
    size_t nWalk;
    /** Staged itself: walked through, never changed. */
    bool fStaged;
};

/**
 * Walks through the links that sum one change record per entry met, over all
 * the walks of one operation. `Change` has a member `nWalk`, starting at 0.
 */
template <typename Change>
struct ChangeWalk
{
    std::unordered_map<const CTxMemPoolEntry*, size_t> mapIndex;
    std::vector<Change> vChanges;
    std::vector<CTxMemPool::EntryIter> vStage;
    size_t nWalk = 0;

    /** Calls `apply` once on the record of every entry reachable from the
     *  entries of `start` through `next` (an entry's parent or child set),
     *  those of `start` included; `make` gives an entry's first record. */
    template <typename Next, typename Make, typename Apply>
    void Run(const CTxMemPool::EntrySet& start, Next next, Make make, Apply apply)
    {
        ++nWalk;
        vStage.assign(start.begin(), start.end());
        while (!vStage.empty()) {
            const CTxMemPool::EntryIter it = vStage.back();
            vStage.pop_back();
            const auto pos = mapIndex.emplace(&*it, vChanges.size());
            if (pos.second) vChanges.push_back(make(it));
            Change& change = vChanges[pos.first->second];
            if (change.nWalk == nWalk) continue;
            change.nWalk = nWalk;
            apply(change);
            for (CTxMemPool::EntryIter nextIt : next(it)) vStage.push_back(nextIt);
        }
    }

    /** The entry's record, or null when no walk has met it. */
    Change* Find(CTxMemPool::EntryIter it)
    {
        const auto pos = mapIndex.find(&*it);
        return pos == mapIndex.end() ? nullptr : &vChanges[pos->second];
    }
};

/** The changes a block makes to one remaining entry's ancestor totals, summed
 *  over the block transactions it descends from. */
struct AncestorChange
{
    CTxMemPool::EntryIter it;
    uint256 txid;
    int64_t nSize;
    CAmount nFee;
    int64_t nCount;
    int64_t nSigOps;
    /** The last walk that reached the entry. */
    size_t nWalk;
    /** Left as a transaction of the block. */
    bool fGone;
};

} // namespace

void CTxMemPool::removeUnchecked(EntryIter it, MemPoolRemovalReason reason)
{
    // Without listeners the signal would only copy the transaction pointer.
    if (!EntryRemovedSignal.empty()) EntryRemovedSignal(it->GetSharedTransaction(), reason);
    if (reason == MemPoolRemovalReason::BLOCK_CONFLICT) {
        for (std::vector<SharedTransaction>* pvSink : vBlockConflictSinks) pvSink->push_back(it->GetSharedTransaction());
    }
    const uint256 hash = it->GetTxid();
    for (const CTxIn& txin : it->GetTransaction().vin) mapNextTx.erase(&txin.prevout);

    // The last pair moves into the freed position. Memory goes back only
    // below a quarter of the capacity, and then to twice the length, so that
    // removals and additions around one size never copy the list each time.
    if (vWitnessHashes.size() > 1) {
        const size_t nPos = it->nHashListIndex;
        vWitnessHashes[nPos] = vWitnessHashes.back();
        vWitnessHashes[nPos].second->nHashListIndex = nPos;
        vWitnessHashes.pop_back();
        if (vWitnessHashes.size() * 4 < vWitnessHashes.capacity()) {
            std::vector<std::pair<uint256, EntryIter>> vKept;
            vKept.reserve(vWitnessHashes.size() * 2);
            vKept.assign(vWitnessHashes.begin(), vWitnessHashes.end());
            vWitnessHashes.swap(vKept);
        }
    } else {
        vWitnessHashes.clear();
    }

    totalTxSize -= it->GetTxSize();
    cachedInnerUsage -= it->GetMemoryUsage();
    const TxLinks& links = LinksOf(it);
    cachedInnerUsage -= 64 * (links.parents.size() + links.children.size());
    mapLinks.erase(it);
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
    // which leave next, are not re-sorted at all.
    std::unordered_set<const CTxMemPoolEntry*> setStaged;
    if (entriesToRemove.size() > 1) {
        setStaged.reserve(entriesToRemove.size());
        for (EntryIter removeIt : entriesToRemove) setStaged.insert(&*removeIt);
    }
    ChangeWalk<DescendantChange> walk;
    for (EntryIter removeIt : entriesToRemove) {
        const EntrySet& parents = LinksOf(removeIt).parents;
        if (parents.empty()) continue;
        const int64_t nSize = static_cast<int64_t>(removeIt->GetTxSize());
        const CAmount nFee = removeIt->GetModFee();
        walk.Run(parents, [&](EntryIter ancestorIt) -> const EntrySet& { return LinksOf(ancestorIt).parents; },
                 [&](EntryIter ancestorIt) { return DescendantChange{ancestorIt, 0, 0, 0, 0, setStaged.count(&*ancestorIt) != 0}; },
                 [&](DescendantChange& change) {
                     change.nSize -= nSize;
                     change.nFee -= nFee;
                     change.nCount -= 1;
                 });
        for (EntryIter parentIt : parents) UpdateLinkSet(LinksOf(parentIt).children, removeIt, false);
    }
    for (const DescendantChange& change : walk.vChanges) {
        if (change.fStaged) continue;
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
    // leave later in the block are marked; when conflicts leave as well, the
    // survivors are told by id instead.
    ChangeWalk<AncestorChange> walk;
    bool fConflictsLeft = false;
    for (const SharedTransaction& tx : vtx) {
        const EntryIter it = mapTx.find(tx->GetHash());
        if (it != mapTx.end()) {
            if (AncestorChange* gone = walk.Find(it)) gone->fGone = true;
            const int64_t nSize = static_cast<int64_t>(it->GetTxSize());
            const CAmount nFee = it->GetModFee();
            const int nSigOps = static_cast<int>(it->GetSigOpCost());
            walk.Run(LinksOf(it).children,
                     [&](EntryIter descendantIt) -> const EntrySet& { return LinksOf(descendantIt).children; },
                     [](EntryIter descendantIt) { return AncestorChange{descendantIt, descendantIt->GetTxid(), 0, 0, 0, 0, 0, false}; },
                     [&](AncestorChange& change) {
                         change.nSize -= nSize;
                         change.nFee -= nFee;
                         change.nCount -= 1;
                         change.nSigOps -= nSigOps;
                     });
            EntrySet stage;
            stage.insert(it);
            RemoveStaged(stage, false, MemPoolRemovalReason::IN_BLOCK);
        }
        const size_t nBefore = mapTx.size();
        removeConflicts(*tx);
        if (mapTx.size() != nBefore) fConflictsLeft = true;
        ClearPrioritisation(tx->GetHash());
    }
    // The changes are made in the order the ancestor-score index will hold
    // the entries afterwards, so that each re-insertion lands beside the one
    // before it, on tree nodes still in cache.
    std::vector<std::pair<EntryIter, const AncestorChange*>> vLive;
    vLive.reserve(walk.vChanges.size());
    for (const AncestorChange& change : walk.vChanges) {
        if (!fConflictsLeft) {
            if (!change.fGone) vLive.emplace_back(change.it, &change);
            continue;
        }
        const EntryIter it = mapTx.find(change.txid);
        if (it != mapTx.end()) vLive.emplace_back(it, &change);
    }
    std::sort(vLive.begin(), vLive.end(), [](const auto& a, const auto& b) {
        const double aFee = static_cast<double>(a.first->GetModFeesWithAncestors() + a.second->nFee);
        const double aSize = static_cast<double>(static_cast<int64_t>(a.first->GetSizeWithAncestors()) + a.second->nSize);
        const double bFee = static_cast<double>(b.first->GetModFeesWithAncestors() + b.second->nFee);
        const double bSize = static_cast<double>(static_cast<int64_t>(b.first->GetSizeWithAncestors()) + b.second->nSize);
        const double f1 = aFee * bSize;
        const double f2 = aSize * bFee;
        if (f1 == f2) return TxidLess(a.first->GetTxid(), b.first->GetTxid());
        return f1 > f2;
    });
    for (const auto& live : vLive) {
        const EntryIter it = live.first;
        const AncestorChange& change = *live.second;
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
