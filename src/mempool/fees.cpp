// Fee-rate buckets and their decayed statistics, the estimator over the
// memory pool, and the fee-filter rounder.
#include "mempool/fees.h"

#include "base/args.h"
#include "base/logging.h"
#include "mempool/txmempool.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace {

/** The rate an entry counts at: its own fee (no delta) for 1000 virtual bytes. */
double EntryFeeRate(const CTxMemPoolEntry& entry)
{
    return static_cast<double>(CFeeRate(entry.GetBaseFee(), entry.GetTxSize()).GetFeePerKB());
}

} // namespace

// The tables are indexed by fee bucket, the two-level ones first by target or entry block. The
// block tables hold the current block until UpdateMovingAverages folds them into the averages; the
// pending tables count transactions still waiting. The bounds must be ascending and not empty,
// since FindBucket steps back from the end, and maxTargets must not be zero, since the row count
// is used as a modulus.
void TxConfirmStats::Initialize(std::vector<double>& defaultBuckets, unsigned int maxTargets, double decay)
{
    decayFactor = decay;
    bucketBounds.clear();
    boundIndex.clear();
    for (unsigned int i = 0; i < defaultBuckets.size(); i++) {
        bucketBounds.push_back(defaultBuckets[i]);
        boundIndex[defaultBuckets[i]] = i;
    }
    const size_t nBuckets = bucketBounds.size();
    confirmedAverage.assign(maxTargets, std::vector<double>(nBuckets, 0));
    blockConfirmed.assign(maxTargets, std::vector<int>(nBuckets, 0));
    // A ring with one row per entry height, taken modulo the row count; ClearCurrent empties a row
    // before its height comes round again.
    pendingByEntryBlock.assign(maxTargets, std::vector<int>(nBuckets, 0));
    pendingOld.assign(nBuckets, 0);
    blockTxCount.assign(nBuckets, 0);
    txCountAverage.assign(nBuckets, 0);
    blockFeeRateSum.assign(nBuckets, 0);
    feeRateSumAverage.assign(nBuckets, 0);
    vLiveBuckets.clear();
    vfLive.assign(nBuckets, false);
}

// ClearCurrent and UpdateMovingAverages visit live buckets only, so an average in a bucket not
// marked live would not decay.
void TxConfirmStats::MarkAllLive()
{
    vLiveBuckets.clear();
    vfLive.assign(bucketBounds.size(), true);
    for (unsigned int j = 0; j < bucketBounds.size(); j++) vLiveBuckets.push_back(j);
}

// Bounds are inclusive upper limits: with bounds 1000 and 2000, a rate of 1000 falls in the first
// bucket and 1001 in the second.
unsigned int TxConfirmStats::FindBucket(double feeRate) const
{
    auto it = boundIndex.lower_bound(feeRate);
    // Above every bound (an absurd fee, or bounds that stop low): the top bucket.
    if (it == boundIndex.end()) it = std::prev(boundIndex.end());
    return it->second;
}

void TxConfirmStats::ClearCurrent(unsigned int nBlockHeight)
{
    // With 25 rows, height 130 maps to row 5, which still holds the transactions that entered at
    // height 105. They move to pendingOld before the row takes new arrivals.
    const unsigned int row = nBlockHeight % pendingByEntryBlock.size();
    for (const unsigned int j : vLiveBuckets) {
        pendingOld[j] += pendingByEntryBlock[row][j];
        pendingByEntryBlock[row][j] = 0;
        for (auto& confirmed : blockConfirmed) confirmed[j] = 0;
        blockTxCount[j] = 0;
        blockFeeRateSum[j] = 0;
    }
}

void TxConfirmStats::Record(int blocksToConfirm, double feeRate)
{
    if (blocksToConfirm < 1) return;
    const unsigned int bucket = FindBucket(feeRate);
    MarkLive(bucket);
    // A transaction confirmed within 3 blocks also met every longer target, so rows 2 and up are
    // raised. One slower than the longest target raises no row but is still counted below, which
    // lowers the success share.
    for (size_t t = static_cast<size_t>(blocksToConfirm); t <= blockConfirmed.size(); t++) {
        blockConfirmed[t - 1][bucket]++;
    }
    blockTxCount[bucket]++;
    blockFeeRateSum[bucket] += feeRate;
}

unsigned int TxConfirmStats::NewTx(unsigned int nBlockHeight, double feeRate)
{
    const unsigned int bucket = FindBucket(feeRate);
    MarkLive(bucket);
    pendingByEntryBlock[nBlockHeight % pendingByEntryBlock.size()][bucket]++;
    // The caller keeps the bucket and hands it back to removeTx, so the same counter goes down
    // again.
    return bucket;
}

void TxConfirmStats::removeTx(unsigned int entryHeight, unsigned int nBestSeenHeight, unsigned int bucketIndex)
{
    // The unsigned difference wraps when the entry is above the best height, and the cast makes it
    // negative: 100 - 102 becomes -2.
    int blocksAgo = static_cast<int>(nBestSeenHeight - entryHeight);
    // No block has been processed yet, so the age counts as zero.
    if (nBestSeenHeight == 0) blocksAgo = 0;
    if (blocksAgo < 0) {
        LogPrint("estimatefee", "Blockpolicy error, blocks ago is negative for mempool tx\n");
        return;
    }
    // At this age ClearCurrent has already moved the count out of the ring. This relies on
    // processBlock setting the height and clearing the row before it removes transactions.
    if (static_cast<size_t>(blocksAgo) >= pendingByEntryBlock.size()) {
        if (pendingOld[bucketIndex] > 0) {
            pendingOld[bucketIndex]--;
        } else {
            LogPrint("estimatefee", "Blockpolicy error, mempool tx removed from >25 blocks,bucketIndex=%u already\n", bucketIndex);
        }
    } else {
        const unsigned int row = entryHeight % pendingByEntryBlock.size();
        if (pendingByEntryBlock[row][bucketIndex] > 0) {
            pendingByEntryBlock[row][bucketIndex]--;
        } else {
            LogPrint("estimatefee", "Blockpolicy error, mempool tx removed from blockIndex=%u,bucketIndex=%u already\n", row, bucketIndex);
        }
    }
}

void TxConfirmStats::UpdateMovingAverages()
{
    for (const unsigned int j : vLiveBuckets) {
        for (size_t t = 0; t < confirmedAverage.size(); t++) {
            // Older blocks fade by the decay factor each time: with a decay of 0.9, an average of
            // 10 and 4 new confirmations give 13. It must run once per counted block, after the
            // last Record, or the block would be weighted wrongly.
            confirmedAverage[t][j] = confirmedAverage[t][j] * decayFactor + blockConfirmed[t][j];
        }
        feeRateSumAverage[j] = feeRateSumAverage[j] * decayFactor + blockFeeRateSum[j];
        txCountAverage[j] = txCountAverage[j] * decayFactor + blockTxCount[j];
    }
}

// Joins neighbouring buckets into ranges until each holds enough transactions, then tests the
// share confirmed within the target. The result is the median rate of the last range that passed,
// or -1 if none did. The target must lie between 1 and GetMaxConfirms, because it picks a row of
// confirmedAverage.
double TxConfirmStats::EstimateMedianVal(int confTarget, double sufficientTxVal, double successBreakPoint, bool requireGreater, unsigned int nBlockHeight) const
{
    const int maxBucket = static_cast<int>(bucketBounds.size()) - 1;
    const unsigned int nTargets = static_cast<unsigned int>(confirmedAverage.size());
    const unsigned int nRing = static_cast<unsigned int>(pendingByEntryBlock.size());

    // Scanning down, the answer is the cheapest rate at which every range of
    // buckets at or above it still confirms often enough.
    const int start = requireGreater ? maxBucket : 0;
    const int step = requireGreater ? -1 : 1;

    int rangeStart = start;
    int bestStart = start;
    int bestEnd = start;
    double confirmedSum = 0;
    double totalSum = 0;
    int waitingCount = 0;
    bool found = false;

    for (int bucket = start; bucket >= 0 && bucket <= maxBucket; bucket += step) {
        confirmedSum += confirmedAverage[confTarget - 1][bucket];
        totalSum += txCountAverage[bucket];
        // Transactions that have waited at least the target and still wait.
        for (unsigned int c = static_cast<unsigned int>(confTarget); c < nTargets; c++) {
            // For target 3 at height 100 with 25 rows, this adds the entries of heights 97 down to
            // 76; pendingOld covers the older ones.
            waitingCount += pendingByEntryBlock[(nBlockHeight - c) % nRing][bucket];
        }
        waitingCount += pendingOld[bucket];
        // A steady n transactions per block settles at n / (1 - decay) in the average: 2 per block
        // at a decay of 0.9 gives 20. A smaller range keeps growing into the next bucket.
        if (totalSum >= sufficientTxVal / (1 - decayFactor)) {
            // Those still waiting past the target count as failures: 90 confirmed, with an average
            // of 95 and 5 waiting, gives 0.9.
            const double share = confirmedSum / (totalSum + waitingCount);
            // The first failing range ends the scan, even if a range further on would pass; the
            // last passing range stands.
            if (requireGreater && share < successBreakPoint) break;
            if (!requireGreater && share > successBreakPoint) break;
            found = true;
            // The range passed, so the sums restart and the next range begins at the following
            // bucket.
            confirmedSum = 0;
            totalSum = 0;
            waitingCount = 0;
            bestStart = rangeStart;
            bestEnd = bucket;
            rangeStart = bucket + step;
        }
    }

    double median = -1;
    // A downward scan leaves bestStart above bestEnd, so the two are put in order first.
    const unsigned int lo = static_cast<unsigned int>(std::min(bestStart, bestEnd));
    const unsigned int hi = static_cast<unsigned int>(std::max(bestStart, bestEnd));
    double sum = 0;
    for (unsigned int j = lo; j <= hi; j++) sum += txCountAverage[j];
    if (found && sum != 0) {
        // Walks up to the bucket holding the middle transaction. For counts 10, 30 and 20, half is
        // 30; the first bucket leaves 20, which the second covers.
        double half = sum / 2;
        for (unsigned int j = lo; j <= hi; j++) {
            if (txCountAverage[j] < half) {
                half -= txCountAverage[j];
            } else {
                // The exact rates are not kept, so the bucket's average rate stands for the
                // median. For a positive sum, half stays above zero, so the divisor is not zero
                // either.
                median = feeRateSumAverage[j] / txCountAverage[j];
                break;
            }
        }
    }

    // Averages read from a damaged file can give a rate no transaction could pay,
    // or no number at all: that is no answer, not an amount to convert.
    if (!(median >= 0 && median < std::ldexp(1.0, 63))) median = -1;

    LogPrint("estimatefee", "%3d: For conf success %s %4.2f need feerate %s: %12.5g from buckets %8g - %8g  Cur Bucket stats %6.2f%%  %8.1f/(%.1f+%d mempool)\n",
             confTarget, requireGreater ? ">" : "<", successBreakPoint, requireGreater ? ">" : "<", median,
             bucketBounds[lo], bucketBounds[hi], 100 * confirmedSum / (totalSum + waitingCount), confirmedSum, totalSum, waitingCount);

    return median;
}

CBlockPolicyEstimator::CBlockPolicyEstimator()
    : trackedMinFeeRate(1000), lastBlockHeight(0), fHeightFromFile(false), blockTrackedCount(0), blockUntrackedCount(0)
{
    std::vector<double> vfeelist;
    // Each bound is the previous one times FEE_SPACING, so buckets widen in proportion to the
    // rate.
    for (double bucketBoundary = static_cast<double>(trackedMinFeeRate.GetFeePerKB()); bucketBoundary <= MAX_FEERATE; bucketBoundary *= FEE_SPACING) {
        vfeelist.push_back(bucketBoundary);
    }
    // The last bucket takes the rates above the highest spaced bound.
    vfeelist.push_back(INF_FEERATE);
    confirmStats.Initialize(vfeelist, MAX_BLOCK_CONFIRMS, DEFAULT_DECAY);
}

void CBlockPolicyEstimator::processTransaction(const CTxMemPoolEntry& entry, bool validFeeEstimate)
{
    const uint256& txid = entry.GetTransaction().GetHash();
    // One search serves both the duplicate check and the insertion.
    const auto pos = pendingTxs.lower_bound(txid);
    if (pos != pendingTxs.end() && pos->first == txid) {
        LogPrint("estimatefee", "Blockpolicy error mempool tx %s already being tracked\n", txid.ToString());
        return;
    }
    // Only entries that arrived at the tip we know: others would count
    // their waiting from the wrong block.
    if (entry.GetEntryHeight() != lastBlockHeight) return;
    if (!validFeeEstimate) {
        // Counted for the log line only. As it never enters pendingTxs, processBlockTx will later
        // pass over it.
        blockUntrackedCount++;
        return;
    }
    blockTrackedCount++;
    TxStatsInfo& info = pendingTxs.emplace_hint(pos, txid, TxStatsInfo())->second;
    info.entryHeight = lastBlockHeight;
    // The height and bucket are kept because removal needs both to find the counter raised here.
    info.feeBucket = confirmStats.NewTx(lastBlockHeight, EntryFeeRate(entry));
}

bool CBlockPolicyEstimator::processBlockTx(unsigned int nBlockHeight, const CTxMemPoolEntry* entry)
{
    // Leaves the waiting counts before being recorded as confirmed, so it is not counted twice. An
    // untracked transaction stops here.
    if (!removeTx(entry->GetTransaction().GetHash())) return false;
    // An entry that arrived at height 100 and is mined in block 101 took 1 block.
    const int blocksToConfirm = static_cast<int>(nBlockHeight - entry->GetEntryHeight());
    if (blocksToConfirm <= 0) {
        LogPrint("estimatefee", "Blockpolicy error Transaction had negative blocksToConfirm\n");
        return false;
    }
    confirmStats.Record(blocksToConfirm, EntryFeeRate(*entry));
    return true;
}

void CBlockPolicyEstimator::processBlock(unsigned int nBlockHeight, std::vector<const CTxMemPoolEntry*>& entries)
{
    // A file written on a longer chain (before a reindex, or on another
    // chain) would hold every block back until the chain passed its height:
    // the first block after it was read gives the height instead, and the
    // averages stay.
    const bool fBelowFile = fHeightFromFile && nBlockHeight < lastBlockHeight;
    fHeightFromFile = false;
    // A block at or below the known height, as after a reorganization, is ignored together with
    // its transactions.
    if (nBlockHeight <= lastBlockHeight && !fBelowFile) return;
    // Must come before the loop: removeTx measures the age of each transaction against this
    // height.
    lastBlockHeight = nBlockHeight;
    confirmStats.ClearCurrent(nBlockHeight);

    unsigned int countedTxs = 0;
    for (const CTxMemPoolEntry* entry : entries) {
        if (processBlockTx(nBlockHeight, entry)) countedTxs++;
    }
    // Runs after every transaction is recorded, so that the averages take in the whole block.
    confirmStats.UpdateMovingAverages();

    LogPrint("estimatefee", "Blockpolicy after updating estimates for %u of %u txs in block, since last block %u of %u tracked, new mempool map size %u\n",
             countedTxs, entries.size(), blockTrackedCount, blockTrackedCount + blockUntrackedCount, pendingTxs.size());

    blockTrackedCount = 0;
    blockUntrackedCount = 0;
}

bool CBlockPolicyEstimator::removeTx(const uint256& hash)
{
    auto pos = pendingTxs.find(hash);
    // Returning false for an unknown hash makes a second removal harmless.
    if (pos == pendingTxs.end()) return false;
    confirmStats.removeTx(pos->second.entryHeight, lastBlockHeight, pos->second.feeBucket);
    pendingTxs.erase(pos);
    return true;
}

CFeeRate CBlockPolicyEstimator::estimateFee(int confTarget) const
{
    // A zero rate means no estimate. The check also keeps the row index in EstimateMedianVal
    // within the table.
    if (confTarget <= 1 || static_cast<unsigned int>(confTarget) > confirmStats.GetMaxConfirms()) return CFeeRate(0);
    const double median = confirmStats.EstimateMedianVal(confTarget, SUFFICIENT_FEETXS, MIN_SUCCESS_PCT, true, lastBlockHeight);
    if (median < 0) return CFeeRate(0);
    return CFeeRate(static_cast<CAmount>(median));
}

CFeeRate CBlockPolicyEstimator::estimateSmartFee(int confTarget, int* answerFoundAtTarget, const CTxMemPool& pool) const
{
    if (answerFoundAtTarget) *answerFoundAtTarget = confTarget;
    const unsigned int maxTarget = confirmStats.GetMaxConfirms();
    if (confTarget <= 0 || static_cast<unsigned int>(confTarget) > maxTarget) return CFeeRate(0);

    // Target 1 is never answered: a block holding a transaction can be found
    // the moment after it was sent.
    if (confTarget == 1) confTarget = 2;

    double median = -1;
    while (median < 0 && static_cast<unsigned int>(confTarget) <= maxTarget) {
        // Tries ever longer targets until one has an answer. The target is advanced even on
        // success, hence the minus one below: an answer at 4 leaves 5 and reports 4. If none
        // answers, the longest target is reported.
        median = confirmStats.EstimateMedianVal(confTarget++, SUFFICIENT_FEETXS, MIN_SUCCESS_PCT, true, lastBlockHeight);
    }
    if (answerFoundAtTarget) *answerFoundAtTarget = confTarget - 1;

    const CAmount minPoolFee = pool.GetMinFee(GetMaxMempoolBytes()).GetFeePerKB();
    // The pool's minimum is a floor and also replaces a missing estimate, since -1 is below it.
    // The reported target is left as it was.
    if (minPoolFee > 0 && minPoolFee > median) return CFeeRate(minPoolFee);
    if (median < 0) return CFeeRate(0);
    return CFeeRate(static_cast<CAmount>(median));
}

FeeFilterRounder::FeeFilterRounder(const CFeeRate& minIncrementalFee)
{
    CAmount minFeeLimit = minIncrementalFee.GetFeePerKB() / 2;
    // The loop below multiplies its way up, so a start of zero would never grow and the loop would
    // not end.
    if (minFeeLimit < 1) minFeeLimit = 1;
    boundSet.insert(0);
    for (double bucketBoundary = static_cast<double>(minFeeLimit); bucketBoundary <= MAX_FILTER_FEERATE; bucketBoundary *= FEE_FILTER_SPACING) {
        boundSet.insert(bucketBoundary);
    }
}

CAmount FeeFilterRounder::round(CAmount currentMinFee)
{
    auto it = boundSet.lower_bound(static_cast<double>(currentMinFee));
    // Takes the bound at or above the fee about one time in three, and the next lower one
    // otherwise: between bounds 1000 and 1100, a fee of 1050 mostly gives 1000. A fee of zero
    // stays zero.
    if (it != boundSet.begin() && randomContext.NextWord() % 3 != 0) --it;
    // Above the top bound, lower_bound gives the end; whether or not the draw stepped back, the
    // top bound is used.
    if (it == boundSet.end()) --it;
    return static_cast<CAmount>(*it);
}
