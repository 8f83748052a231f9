/*
 * Answers whether a transaction is replaceable in order of cost: its own sequence numbers, then
 * its presence in the pool, and last a walk over its pool ancestors.
 */
#include "mempool/rbf.h"

#include "mempool/txmempool.h"
#include "types/transaction.h"

#include <limits>
#include <string>

bool SignalsOptInRBF(const CTransaction& tx)
{
    for (const CTxIn& txin : tx.vin) {
        if (txin.nSequence <= MAX_BIP125_RBF_SEQUENCE) return true;
    }
    return false;
}

ReplaceabilityState IsRBFOptIn(const CTransaction& tx, CTxMemPool& pool)
{
    if (SignalsOptInRBF(tx)) return ReplaceabilityState::REPLACEABLE;

    // Without a signal of its own, an unconfirmed ancestor's signal counts.
    if (!pool.exists(tx.GetHash())) return ReplaceabilityState::UNDETERMINED;

    const CTxMemPoolEntry entry = *pool.mapTx.find(tx.GetHash());
    CTxMemPool::EntrySet setAncestors;
    const uint64_t nNoLimit = std::numeric_limits<uint64_t>::max();
    std::string dummy;
    // No limit may cut the walk short: an ancestor missing from the set could be the one that
    // signals, making FINAL wrong.
    pool.CalculateMemPoolAncestors(entry, setAncestors, nNoLimit, nNoLimit, nNoLimit, nNoLimit, dummy, false);
    for (CTxMemPool::EntryIter it : setAncestors) {
        if (SignalsOptInRBF(it->GetTransaction())) return ReplaceabilityState::REPLACEABLE;
    }
    return ReplaceabilityState::FINAL;
}
