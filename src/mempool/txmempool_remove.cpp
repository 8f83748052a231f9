#include "mempool/txmempool.h"

#include "base/utiltime.h"
#include "mempool/fees.h"

#include <limits>
#include <string>

void CTxMemPool::removeUnchecked(EntryIter it, MemPoolRemovalReason reason)
{
    EntryRemovedSignal(it->GetSharedTransaction(), reason);
    const uint256 hash = it->GetTransaction().GetHash();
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
    const EntrySet children = GetMemPoolChildren(it);
    for (EntryIter child : children) UpdateParent(child, it, false);
}

void CTxMemPool::UpdateForRemoveFromMempool(const EntrySet& entriesToRemove, bool updateDescendants)
{
    const uint64_t nNoLimit = std::numeric_limits<uint64_t>::max();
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
    // Every total is brought up to date through the links before any link is cut.
    for (EntryIter removeIt : entriesToRemove) {
        EntrySet setAncestors;
        std::string dummy;
        CalculateMemPoolAncestors(*removeIt, setAncestors, nNoLimit, nNoLimit, nNoLimit, nNoLimit, dummy, false);
        UpdateAncestorsOf(false, removeIt, setAncestors);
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
    for (const SharedTransaction& tx : vtx) {
        const EntryIter it = mapTx.find(tx->GetHash());
        if (it != mapTx.end()) {
            EntrySet stage;
            stage.insert(it);
            RemoveStaged(stage, true, MemPoolRemovalReason::IN_BLOCK);
        }
        removeConflicts(*tx);
        ClearPrioritisation(tx->GetHash());
    }
    nLastFeeDecayTime = GetTime();
    fBlockSinceFeeBump = true;
}
