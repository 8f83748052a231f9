// Fee estimation: decayed statistics of how fast transactions of each fee
// rate get confirmed (TxConfirmStats), the estimator that feeds them from the
// memory pool and connected blocks and answers fee-rate questions
// (CBlockPolicyEstimator), and the rounder of announced fee-filter rates
// (FeeFilterRounder).
// None of them locks: the estimator is used only by its memory pool, under
// the pool's lock; the rounder only by the thread that owns it.
#ifndef TAVRIN_MEMPOOL_FEES_H
#define TAVRIN_MEMPOOL_FEES_H

#include "base/random.h"
#include "mempool/txid_order.h"
#include "types/amount.h"
#include "types/uint256.h"

#include <cstdint>
#include <map>
#include <set>
#include <vector>

class CAutoFile;
class CTxMemPool;
class CTxMemPoolEntry;

/** The highest fee rate a bucket can hold: the largest valid amount, as a rate. */
static const double INF_FEERATE = 2.5e17;

/**
 * Exponentially decayed counts per fee-rate bucket: confirmed transactions by
 * the number of blocks they waited (within 1 .. T blocks), the fee rates they
 * paid, and the transactions still waiting, by entry height modulo T and, once
 * they have waited T blocks, in one old count.
 *
 * A fee rate belongs to the first bucket whose (inclusive) upper bound is at
 * least the rate; a rate above every bound counts in the bucket of the highest
 * bound.
 */
class TxConfirmStats
{
private:
    std::vector<double> bucketBounds;
    std::map<double, unsigned int> boundIndex;

    std::vector<double> txCountAverage;
    std::vector<int> blockTxCount;

    std::vector<std::vector<double>> confirmedAverage;
    std::vector<std::vector<int>> blockConfirmed;

    std::vector<double> feeRateSumAverage;
    std::vector<double> blockFeeRateSum;

    double decayFactor = 0;

    std::vector<std::vector<int>> pendingByEntryBlock;
    std::vector<int> pendingOld;

    /** The buckets that have held anything since the statistics were made
     *  (every bucket after Read), and a flag per bucket. A bucket outside the
     *  list is zero throughout, which decaying and clearing leave as it is:
     *  a block costs the buckets in use, not all of them. */
    std::vector<unsigned int> vLiveBuckets;
    std::vector<bool> vfLive;

    void MarkLive(unsigned int bucket)
    {
        if (vfLive[bucket]) return;
        vfLive[bucket] = true;
        vLiveBuckets.push_back(bucket);
    }
    void MarkAllLive();

public:
    /** Empty statistics over the given ascending bounds, for 1 .. maxTargets blocks. */
    void Initialize(std::vector<double>& defaultBuckets, unsigned int maxTargets, double decay);

    /** The bucket of a fee rate. */
    unsigned int FindBucket(double feeRate) const;

    /** Starts the counts of a new block at `nBlockHeight`: the transactions that
     *  entered T blocks ago and still wait become old. */
    void ClearCurrent(unsigned int nBlockHeight);

    /** Counts a transaction confirmed after `blocksToConfirm` blocks (nothing below 1). */
    void Record(int blocksToConfirm, double feeRate);

    /** Counts a newly tracked transaction as waiting; returns its bucket. */
    unsigned int NewTx(unsigned int nBlockHeight, double feeRate);

    /** Takes back the waiting count of a tracked transaction that leaves the pool. */
    void removeTx(unsigned int entryHeight, unsigned int nBestSeenHeight, unsigned int bucketIndex);

    /** Decays every average once and adds the counts of the current block. */
    void UpdateMovingAverages();

    /** The average fee rate of the median transaction in the cheapest range of
     *  buckets that still confirmed within `confTarget` blocks often enough;
     *  -1 when there is none. */
    double EstimateMedianVal(int confTarget, double sufficientTxVal, double successBreakPoint, bool requireGreater, unsigned int nBlockHeight) const;

    /** Writes the decay, the bounds and the three kinds of averages. */
    void Write(CAutoFile& fileout) const;
    /** Reads what Write wrote; throws, changing nothing, on a short or
     *  inconsistent file. Afterwards the buckets and targets are the file's. */
    void Read(CAutoFile& filein);

    unsigned int GetMaxConfirms() const { return static_cast<unsigned int>(confirmedAverage.size()); }
    const std::vector<double>& GetBucketBounds() const { return bucketBounds; }
    double GetDecay() const { return decayFactor; }

    /** Read-only views of the counts, for inspection. */
    const std::vector<std::vector<int>>& GetPendingByEntryBlock() const { return pendingByEntryBlock; }
    const std::vector<int>& GetPendingOld() const { return pendingOld; }
    const std::vector<std::vector<double>>& GetConfirmedAverage() const { return confirmedAverage; }
    const std::vector<double>& GetTxCountAverage() const { return txCountAverage; }
    const std::vector<double>& GetFeeRateSumAverage() const { return feeRateSumAverage; }
};

/**
 * The fee estimator of the memory pool. It tracks the pool entries that
 * entered at the current tip and may serve estimation, records how many blocks
 * each waited when a block includes it, and answers the fee rate that gets a
 * transaction confirmed within a number of blocks.
 */
class CBlockPolicyEstimator
{
public:
    /** Bucket bounds grow by this factor from the first one. */
    static constexpr double FEE_SPACING = 1.1;
    /** Regular bounds stop at the last one not above this rate. */
    static constexpr double MAX_FEERATE = 1e7;
    /** Confirmation targets tracked: within 1 .. 25 blocks. */
    static const unsigned int MAX_BLOCK_CONFIRMS = 25;
    /** Every average decays by this factor once per block. */
    static constexpr double DEFAULT_DECAY = 0.998;
    /** The share of a range's transactions that must confirm within the target. */
    static constexpr double MIN_SUCCESS_PCT = 0.95;
    /** Transactions per block a range needs on average before it counts. */
    static constexpr double SUFFICIENT_FEETXS = 1;

    struct TxStatsInfo
    {
        unsigned int entryHeight = 0;
        unsigned int feeBucket = 0;
    };

private:
    CFeeRate trackedMinFeeRate;
    unsigned int lastBlockHeight;
    /** The last height came from a file and no block has been processed since. */
    bool fHeightFromFile;
    std::map<uint256, TxStatsInfo, TxidOrder> pendingTxs;
    TxConfirmStats confirmStats;
    unsigned int blockTrackedCount;
    unsigned int blockUntrackedCount;

    /** Records one block transaction as confirmed; false when it was not tracked. */
    bool processBlockTx(unsigned int nBlockHeight, const CTxMemPoolEntry* entry);

public:
    CBlockPolicyEstimator();

    /** Called by the pool for every entry it adds. */
    void processTransaction(const CTxMemPoolEntry& entry, bool validFeeEstimate);

    /** Called by the pool for a connected block, with the pool entries of its
     *  transactions, before they leave the pool. Blocks at or below the last
     *  height are ignored, except the first after a file was read: a file
     *  from a longer chain gives way to the height of that block. */
    void processBlock(unsigned int nBlockHeight, std::vector<const CTxMemPoolEntry*>& entries);

    /** Stops tracking a transaction that left the pool; false when it was not tracked. */
    bool removeTx(const uint256& hash);

    /** The fee rate for confirmation within `confTarget` blocks (2 .. T), or 0. */
    CFeeRate estimateFee(int confTarget) const;

    /** The fee rate for the nearest answerable target from `confTarget` up, not
     *  below the pool's minimum fee; the target answered is stored in
     *  `answerFoundAtTarget` when given. */
    CFeeRate estimateSmartFee(int confTarget, int* answerFoundAtTarget, const CTxMemPool& pool) const;

    /** Writes the height of the last block and the statistics. */
    void Write(CAutoFile& fileout) const;
    /** Reads what Write wrote (`nFileVersion`, the writer's version, is not
     *  used); throws, changing nothing, on a short or inconsistent file, and
     *  when transactions are already tracked, whose buckets are those of the
     *  statistics in use. */
    void Read(CAutoFile& filein, int nFileVersion);

    unsigned int GetLastBlockHeight() const { return lastBlockHeight; }
    bool IsTracked(const uint256& hash) const { return pendingTxs.count(hash) != 0; }
    size_t GetTrackedCount() const { return pendingTxs.size(); }
    const TxConfirmStats& GetStats() const { return confirmStats; }
};

/**
 * Rounds the fee rate a node announces in fee-filter messages to coarse steps
 * (half the given rate, then growing by 10%), choosing at random between the
 * two nearest steps so that the announced value reveals little.
 */
class FeeFilterRounder
{
private:
    static constexpr double MAX_FILTER_FEERATE = 1e7;
    static constexpr double FEE_FILTER_SPACING = 1.1;

    std::set<double> boundSet;
    FastRandomContext randomContext;

public:
    explicit FeeFilterRounder(const CFeeRate& minIncrementalFee);

    /** The step below `currentMinFee` two times in three, the one at or above it
     *  otherwise; 0 for 0, the last step for anything above it. */
    CAmount round(CAmount currentMinFee);

    const std::set<double>& GetBounds() const { return boundSet; }
};

#endif
