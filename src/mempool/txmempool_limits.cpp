/*
 * Keeps the pool within its memory and age limits, sets how often the consistency check runs, and
 * passes fee questions to the estimator. Trimming and expiry work alike: an index picks the
 * entries to start from, CalculateDescendants completes the set, and RemoveStaged takes it out, so
 * no child outlives its parent. Trimming also reports the rate of each evicted package through
 * trackPackageRemoved.
 */
#include "mempool/txmempool.h"

#include "base/logging.h"
#include "mempool/fees.h"
#include "mempool/policy.h"

#include <algorithm>

namespace {

/** The highest "-checkmempool" ratio: a check in a million calls. */
const int64_t MAX_CHECK_RATIO = 1000000;

} // namespace

void CTxMemPool::SetCheckRatio(int64_t nRatio)
{
    // Zero or a negative ratio leaves the stored threshold as it was.
    if (nRatio <= 0) return;
    nRatio = std::min<int64_t>(nRatio, MAX_CHECK_RATIO);
    LOCK(cs);
    // A ratio of 2 gives 2147483647, about half of the 32-bit range. The cap on the ratio keeps
    // the result at 4294 or more; a huge ratio would otherwise round down to 0, which check()
    // takes as switched off.
    nCheckThreshold = static_cast<uint32_t>(1.0 / static_cast<double>(nRatio) * 4294967295.0);
}

uint32_t CTxMemPool::GetCheckThreshold() const
{
    LOCK(cs);
    return nCheckThreshold;
}

void CTxMemPool::TrimToSize(size_t sizelimit, std::vector<uint256>* pvNoSpendsRemaining)
{
    LOCK(cs);
    unsigned int nTxnRemoved = 0;
    CFeeRate maxFeeRateRemoved(0);
    while (!mapTx.empty() && DynamicMemoryUsage() > sizelimit) {
        // Looked up again in each round, because the removal below erases the entry it pointed to.
        const auto it = mapTx.get<descendant_score>().begin();

        // The package's own rate, even when the entry was ranked by its higher own rate.
        CFeeRate removed(it->GetModFeesWithDescendants(), it->GetSizeWithDescendants());
        // The recorded rate lies one relay increment above the package's own: with an increment of
        // 1000, a package at 5000 is recorded as 6000.
        removed += incrementalRelayFee;
        trackPackageRemoved(removed);
        maxFeeRateRemoved = std::max(maxFeeRateRemoved, removed);

        EntrySet stage;
        CalculateDescendants(mapTx.project<0>(it), stage);
        nTxnRemoved += stage.size();

        std::vector<SharedTransaction> txn;
        if (pvNoSpendsRemaining) {
            txn.reserve(stage.size());
            // The shared pointers are taken before the removal, since the iterators in the set are
            // dead after it.
            for (EntryIter iter : stage) txn.push_back(iter->GetSharedTransaction());
        }
        RemoveStaged(stage, false, MemPoolRemovalReason::SIZE_LIMIT);
        if (pvNoSpendsRemaining) {
            for (const SharedTransaction& tx : txn) {
                for (const CTxIn& txin : tx->vin) {
                    if (exists(txin.prevout.hash)) continue;
                    const COutPoint first(txin.prevout.hash, 0);
                    const auto iter = mapNextTx.lower_bound(&first);
                    if (iter == mapNextTx.end() || iter->first->hash != txin.prevout.hash) {
                        // Reported are transactions that are neither in the pool nor spent by what
                        // remains in it, including parents evicted in the same round. An id can be
                        // listed more than once, for example when two inputs spend the same
                        // transaction.
                        pvNoSpendsRemaining->push_back(txin.prevout.hash);
                    }
                }
            }
        }
    }

    if (maxFeeRateRemoved > CFeeRate(0)) {
        LogPrint("mempool", "Removed %u txn, rolling minimum fee bumped to %s\n", nTxnRemoved, maxFeeRateRemoved.ToString());
    }
}

int CTxMemPool::Expire(int64_t time)
{
    LOCK(cs);
    EntrySet toremove;
    const auto& byTime = mapTx.get<entry_time>();
    // The index runs from oldest to newest, so the walk ends at the first entry that is young
    // enough. With a time of 1000, an entry from 999 goes and one from 1000 stays.
    for (auto it = byTime.begin(); it != byTime.end() && it->GetEntryTime() < time; ++it) {
        toremove.insert(mapTx.project<0>(it));
    }
    EntrySet stage;
    for (EntryIter removeit : toremove) CalculateDescendants(removeit, stage);
    RemoveStaged(stage, false, MemPoolRemovalReason::EXPIRED);
    // The count includes younger descendants that left with an expired entry. Only the set's size
    // may be used now, as its iterators refer to erased entries.
    return static_cast<int>(stage.size());
}

CFeeRate CTxMemPool::estimateSmartFee(int nBlocks, int* answerFoundAtBlocks) const
{
    LOCK(cs);
    return pFeeEstimator->estimateSmartFee(nBlocks, answerFoundAtBlocks, *this);
}

CFeeRate CTxMemPool::estimateFee(int nBlocks) const
{
    LOCK(cs);
    return pFeeEstimator->estimateFee(nBlocks);
}
