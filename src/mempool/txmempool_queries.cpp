/*
 * Answers questions about the pool's content and keeps the fee deltas that operators assign to
 * transactions. The deltas live in mapDeltas, apart from the entries, so one can be set before its
 * transaction arrives; addUnchecked then applies it. For a transaction already in the pool, the
 * change is also carried into the totals of its ancestors and descendants. Spent outputs are found
 * through mapNextTx, which is ordered by transaction id and then output index.
 */
#include "mempool/txmempool.h"

#include "base/logging.h"
#include "base/utilmoneystr.h"

#include <algorithm>
#include <limits>
#include <string>

namespace {

/** A fee delta held to the valid money range either way, so that no fee or
 *  package total built from deltas can wrap. */
CAmount ClampFeeDelta(__int128 n)
{
    return static_cast<CAmount>(std::max<__int128>(-MONEY_LIMIT, std::min<__int128>(MONEY_LIMIT, n)));
}

} // namespace

unsigned long CTxMemPool::size() const
{
    LOCK(cs);
    return mapTx.size();
}

// The counter moves on additions and removals alike, so a different value tells that the pool has
// changed, not how many entries it holds.
unsigned int CTxMemPool::GetTransactionsUpdated() const
{
    LOCK(cs);
    return nUpdateCounter;
}

void CTxMemPool::queryHashes(std::vector<uint256>& vtxid) const
{
    LOCK(cs);
    const std::vector<EntryIter> iters = GetSortedDepthAndScore();
    vtxid.clear();
    vtxid.reserve(mapTx.size());
    for (EntryIter it : iters) vtxid.push_back(it->GetTransaction().GetHash());
}

bool CTxMemPool::CompareDepthAndScore(const uint256& hasha, const uint256& hashb) const
{
    LOCK(cs);
    const EntryIter i = mapTx.find(hasha);
    // An unknown first id never sorts before anything, and a known one sorts before an unknown
    // second. Two unknown ids thus compare as equal.
    if (i == mapTx.end()) return false;
    const EntryIter j = mapTx.find(hashb);
    if (j == mapTx.end()) return true;
    return DepthAndScoreComparator()(i, j);
}

bool CTxMemPool::TransactionWithinChainLimit(const uint256& txid, size_t chainLimit) const
{
    LOCK(cs);
    const EntryIter it = mapTx.find(txid);
    // An unknown transaction passes. The counts include the entry itself, so with a limit of 25 an
    // entry with 23 ancestors passes and one with 24 does not.
    return it == mapTx.end() ||
           (it->GetCountWithAncestors() < chainLimit && it->GetCountWithDescendants() < chainLimit);
}

// Looks at parent ids only, not at output indexes, and takes no lock itself. A transaction without
// inputs gives true.
bool CTxMemPool::HasNoInputsOf(const CTransaction& tx) const
{
    for (const CTxIn& txin : tx.vin) {
        if (exists(txin.prevout.hash)) return false;
    }
    return true;
}

void CTxMemPool::pruneSpent(const uint256& hashTx, CCoins& coins) const
{
    LOCK(cs);
    // Output 0 is the lowest possible key for this id. If the pool spends outputs 1 and 3, the
    // search lands on 1, moves to 3 and stops at the next id.
    const COutPoint first(hashTx, 0);
    for (auto it = mapNextTx.lower_bound(&first); it != mapNextTx.end() && it->first->hash == hashTx; ++it) {
        coins.Spend(it->first->n);
    }
}

void CTxMemPool::PrioritiseTransaction(const uint256& hash, const CAmount& nFeeDelta)
{
    {
        LOCK(cs);
        // A first request creates a delta of zero, and later requests add to it, whether or not
        // the transaction is in the pool.
        CAmount& delta = mapDeltas[hash];
        const CAmount nBefore = delta;
        // The sum is widened first so that it cannot wrap before it is clamped. With the delta 10
        // below the limit, a request for 50 stops at the limit and only 10 is passed on to the
        // related totals.
        delta = ClampFeeDelta(static_cast<__int128>(delta) + nFeeDelta);
        // What the total moved by: the request, less what the limit held back.
        const CAmount nChange = delta - nBefore;
        const EntryIter it = mapTx.find(hash);
        if (it != mapTx.end()) {
            // The entry is given the whole accumulated delta, as in addUnchecked, while its
            // relatives below get just the change.
            mapTx.modify(it, update_fee_delta(delta));
            // The packages that count this entry move by the change.
            const uint64_t nNoLimit = std::numeric_limits<uint64_t>::max();
            EntrySet setAncestors;
            std::string dummy;
            // The last argument makes the search use the stored parent links, which exist because
            // the entry is in the pool.
            CalculateMemPoolAncestors(*it, setAncestors, nNoLimit, nNoLimit, nNoLimit, nNoLimit, dummy, false);
            for (EntryIter ancestorIt : setAncestors) mapTx.modify(ancestorIt, update_descendant_state(0, nChange, 0));
            EntrySet setDescendants;
            CalculateDescendants(it, setDescendants);
            // The walk includes its starting entry, whose own totals were already handled by
            // update_fee_delta.
            setDescendants.erase(it);
            for (EntryIter descendantIt : setDescendants) mapTx.modify(descendantIt, update_ancestor_state(0, nChange, 0, 0));
        }
    }
    LogPrintf("PrioritiseTransaction: %s feerate += %s\n", hash.ToString(), FormatMoney(nFeeDelta));
}

void CTxMemPool::ApplyDelta(const uint256& hash, CAmount& nFeeDelta) const
{
    LOCK(cs);
    const auto pos = mapDeltas.find(hash);
    if (pos != mapDeltas.end()) nFeeDelta = SaturateAmount(static_cast<__int128>(nFeeDelta) + pos->second);
}

void CTxMemPool::ClearPrioritisation(const uint256& hash)
{
    LOCK(cs);
    // Only the stored delta goes; an entry still in the pool keeps the fee it was given.
    mapDeltas.erase(hash);
}

void CTxMemPool::AddTransactionsUpdated(unsigned int n)
{
    LOCK(cs);
    nUpdateCounter += n;
}
