// Entries entering the pool: the ancestor search with its package limits, the
// addition, the descendant walk, the re-linking of transactions that return
// from a disconnected block.
#include "mempool/txmempool.h"

#include "base/strformat.h"
#include "mempool/fees.h"

#include <algorithm>
#include <limits>
#include <set>
#include <vector>

namespace {

/** Accounted bytes of one element of a parent or child set. */
const uint64_t LINK_SET_ELEMENT_USAGE = 64;

} // namespace

bool CTxMemPool::CalculateMemPoolAncestors(const CTxMemPoolEntry& entry, EntrySet& setAncestors, uint64_t limitAncestorCount,
                                           uint64_t limitAncestorSize, uint64_t limitDescendantCount, uint64_t limitDescendantSize,
                                           std::string& errString, bool fSearchForParents) const
{
    LOCK(cs);

    // The staged parents, highest id first, so that the lowest (the one a
    // set would give first) is taken from the back; one allocation per call
    // rather than one per staged entry.
    std::vector<EntryIter> parentHashes;
    const auto stage = [&parentHashes](EntryIter piter) {
        const auto pos = std::lower_bound(parentHashes.begin(), parentHashes.end(), piter,
                                          [](const EntryIter& a, const EntryIter& b) { return TxidLess(b->GetTxid(), a->GetTxid()); });
        if (pos == parentHashes.end() || *pos != piter) parentHashes.insert(pos, piter);
    };
    if (fSearchForParents) {
        for (const CTxIn& txin : entry.GetTransaction().vin) {
            const EntryIter piter = mapTx.find(txin.prevout.hash);
            if (piter == mapTx.end()) continue;
            stage(piter);
            if (parentHashes.size() + 1 > limitAncestorCount) {
                errString = strprintf("too many unconfirmed parents [limit: %u]", limitAncestorCount);
                return false;
            }
        }
    } else {
        const EntryIter it = mapTx.find(entry.GetTransaction().GetHash());
        const EntrySet& parents = GetMemPoolParents(it);
        parentHashes.assign(parents.rbegin(), parents.rend());
    }

    const uint64_t entrySize = entry.GetTxSize();
    uint64_t totalSizeWithAncestors = entrySize;
    while (!parentHashes.empty()) {
        const EntryIter stageit = parentHashes.back();
        setAncestors.insert(stageit);
        parentHashes.pop_back();
        totalSizeWithAncestors += stageit->GetTxSize();

        if (stageit->GetSizeWithDescendants() + entrySize > limitDescendantSize) {
            errString = strprintf("exceeds descendant size limit for tx %s [limit: %u]", stageit->GetTransaction().GetHash().ToString(), limitDescendantSize);
            return false;
        }
        if (stageit->GetCountWithDescendants() + 1 > limitDescendantCount) {
            errString = strprintf("too many descendants for tx %s [limit: %u]", stageit->GetTransaction().GetHash().ToString(), limitDescendantCount);
            return false;
        }
        if (totalSizeWithAncestors > limitAncestorSize) {
            errString = strprintf("exceeds ancestor size limit [limit: %u]", limitAncestorSize);
            return false;
        }

        for (const EntryIter& phash : GetMemPoolParents(stageit)) {
            if (setAncestors.count(phash) == 0) stage(phash);
            if (parentHashes.size() + setAncestors.size() + 1 > limitAncestorCount) {
                errString = strprintf("too many unconfirmed ancestors [limit: %u]", limitAncestorCount);
                return false;
            }
        }
    }
    return true;
}

bool CTxMemPool::addUnchecked(const uint256& hash, const CTxMemPoolEntry& entry, EntrySet& setAncestors, bool validFeeEstimate)
{
    EntryAddedSignal(entry.GetSharedTransaction());
    LOCK(cs);

    // A second entry for one id would count every total twice; callers ask
    // exists() first, so this is a caller's error.
    const auto inserted = mapTx.insert(entry);
    assert(inserted.second && "addUnchecked: the transaction is already in the pool");
    const EntryIter newit = inserted.first;
    newit->pLinks = &mapLinks.emplace(newit, TxLinks()).first->second;

    const auto pos = mapDeltas.find(hash);
    if (pos != mapDeltas.end() && pos->second != 0) mapTx.modify(newit, update_fee_delta(pos->second));

    cachedInnerUsage += newit->GetMemoryUsage();

    const CTransaction& tx = newit->GetTransaction();
    for (const CTxIn& txin : tx.vin) mapNextTx.insert(std::make_pair(&txin.prevout, &tx));
    // Children are not looked for: a new transaction has none in the pool,
    // except after a block disconnection, which UpdateTransactionsFromBlock mends.
    // A parent spent by several inputs is linked once (the set ignores repeats).
    for (const CTxIn& txin : tx.vin) {
        const EntryIter pit = mapTx.find(txin.prevout.hash);
        if (pit != mapTx.end()) UpdateParent(newit, pit, true);
    }
    UpdateAncestorsOf(true, newit, setAncestors);
    UpdateEntryForAncestors(newit, setAncestors);

    nUpdateCounter++;
    totalTxSize += newit->GetTxSize();
    pFeeEstimator->processTransaction(entry, validFeeEstimate);

    vWitnessHashes.emplace_back(tx.GetWitnessHash(), newit);
    newit->nHashListIndex = vWitnessHashes.size() - 1;
    return true;
}

bool CTxMemPool::addUnchecked(const uint256& hash, const CTxMemPoolEntry& entry, bool validFeeEstimate)
{
    LOCK(cs);
    EntrySet setAncestors;
    const uint64_t nNoLimit = std::numeric_limits<uint64_t>::max();
    std::string dummy;
    CalculateMemPoolAncestors(entry, setAncestors, nNoLimit, nNoLimit, nNoLimit, nNoLimit, dummy);
    return addUnchecked(hash, entry, setAncestors, validFeeEstimate);
}

void CTxMemPool::UpdateParent(EntryIter entry, EntryIter parent, bool add)
{
    UpdateLinkSet(LinksOf(entry).parents, parent, add);
}

void CTxMemPool::UpdateChild(EntryIter entry, EntryIter child, bool add)
{
    UpdateLinkSet(LinksOf(entry).children, child, add);
}

void CTxMemPool::UpdateLinkSet(EntrySet& links, EntryIter other, bool add)
{
    if (add) {
        if (links.insert(other).second) cachedInnerUsage += LINK_SET_ELEMENT_USAGE;
    } else {
        if (links.erase(other)) cachedInnerUsage -= LINK_SET_ELEMENT_USAGE;
    }
}

void CTxMemPool::UpdateAncestorsOf(bool add, EntryIter it, EntrySet& setAncestors)
{
    // Only the parents' child sets change, never the set walked here.
    for (const EntryIter& piter : GetMemPoolParents(it)) UpdateChild(piter, it, add);

    const int64_t updateCount = add ? 1 : -1;
    const int64_t updateSize = updateCount * static_cast<int64_t>(it->GetTxSize());
    const CAmount updateFee = updateCount * it->GetModFee();
    for (const EntryIter& ancestorIt : setAncestors) {
        mapTx.modify(ancestorIt, update_descendant_state(updateSize, updateFee, updateCount));
    }
}

void CTxMemPool::UpdateEntryForAncestors(EntryIter it, const EntrySet& setAncestors)
{
    // Nothing to add; a modification would still re-check every index.
    if (setAncestors.empty()) return;
    const int64_t updateCount = static_cast<int64_t>(setAncestors.size());
    int64_t updateSize = 0;
    CAmount updateFee = 0;
    int64_t updateSigOpsCost = 0;
    for (const EntryIter& ancestorIt : setAncestors) {
        updateSize += static_cast<int64_t>(ancestorIt->GetTxSize());
        updateFee += ancestorIt->GetModFee();
        updateSigOpsCost += ancestorIt->GetSigOpCost();
    }
    // The signature-operation total is kept as a signed 32-bit amount.
    mapTx.modify(it, update_ancestor_state(updateSize, updateFee, updateCount, static_cast<int>(updateSigOpsCost)));
}

void CTxMemPool::CalculateDescendants(EntryIter entryit, EntrySet& setDescendants) const
{
    // The entries still to walk, in any order: one reached through two
    // parents is staged twice but walked once.
    std::vector<EntryIter> stage;
    if (setDescendants.count(entryit) == 0) stage.push_back(entryit);
    while (!stage.empty()) {
        const EntryIter it = stage.back();
        stage.pop_back();
        if (!setDescendants.insert(it).second) continue;
        for (const EntryIter& childiter : GetMemPoolChildren(it)) {
            if (setDescendants.count(childiter) == 0) stage.push_back(childiter);
        }
    }
}

void CTxMemPool::UpdateForDescendants(EntryIter updateIt, DescendantCache& cachedDescendants, const std::set<uint256>& setExclude)
{
    EntrySet stageEntries = GetMemPoolChildren(updateIt);
    EntrySet setAllDescendants;
    while (!stageEntries.empty()) {
        const EntryIter cit = *stageEntries.begin();
        setAllDescendants.insert(cit);
        stageEntries.erase(stageEntries.begin());
        for (const EntryIter& childEntry : GetMemPoolChildren(cit)) {
            const auto cacheIt = cachedDescendants.find(childEntry);
            if (cacheIt != cachedDescendants.end()) {
                // Already walked from a later transaction of the block.
                setAllDescendants.insert(cacheIt->second.begin(), cacheIt->second.end());
            } else if (setAllDescendants.count(childEntry) == 0) {
                stageEntries.insert(childEntry);
            }
        }
    }

    // Descendants that came from the same block entered after updateIt and
    // already count it; only the ones that stayed in the pool are new.
    int64_t modifySize = 0;
    CAmount modifyFee = 0;
    int64_t modifyCount = 0;
    const int64_t updateSize = static_cast<int64_t>(updateIt->GetTxSize());
    const CAmount updateFee = updateIt->GetModFee();
    const int updateSigOps = static_cast<int>(updateIt->GetSigOpCost());
    for (const EntryIter& cit : setAllDescendants) {
        if (setExclude.count(cit->GetTransaction().GetHash())) continue;
        modifySize += static_cast<int64_t>(cit->GetTxSize());
        modifyFee += cit->GetModFee();
        modifyCount++;
        cachedDescendants[updateIt].insert(cit);
        mapTx.modify(cit, update_ancestor_state(updateSize, updateFee, 1, updateSigOps));
    }
    if (modifyCount != 0) mapTx.modify(updateIt, update_descendant_state(modifySize, modifyFee, modifyCount));
}

void CTxMemPool::UpdateTransactionsFromBlock(const std::vector<uint256>& vHashesToUpdate)
{
    LOCK(cs);
    DescendantCache mapMemPoolDescendantsToUpdate;
    const std::set<uint256> setAlreadyIncluded(vHashesToUpdate.begin(), vHashesToUpdate.end());

    // Backwards, so that every descendant from the block is walked, and
    // cached, before the transactions it descends from.
    for (auto hashIt = vHashesToUpdate.rbegin(); hashIt != vHashesToUpdate.rend(); ++hashIt) {
        const uint256& hash = *hashIt;
        const EntryIter it = mapTx.find(hash);
        if (it == mapTx.end()) continue;

        EntrySet setChildren;
        const COutPoint first(hash, 0);
        for (auto iter = mapNextTx.lower_bound(&first); iter != mapNextTx.end() && iter->first->hash == hash; ++iter) {
            const uint256& childHash = iter->second->GetHash();
            const EntryIter childIter = mapTx.find(childHash);
            assert(childIter != mapTx.end());
            if (setChildren.insert(childIter).second && !setAlreadyIncluded.count(childHash)) {
                UpdateChild(it, childIter, true);
                UpdateParent(childIter, it, true);
            }
        }
        UpdateForDescendants(it, mapMemPoolDescendantsToUpdate, setAlreadyIncluded);
    }
}
