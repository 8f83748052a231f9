// The fee estimator: bucket bounds and lookups (bounds recomputed by python3),
// tracking of pool entries through blocks and removals with its error lines,
// the estimates, and the fee-filter rounder.
#include "mempool/fees.h"

#include "base/clientversion.h"
#include "base/node_env.h"
#include "base/streams.h"
#include "mempool/pool_helpers.h"
#include "support/oracle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using test::MakeEntry;
using test::MakeTx;

/** python3 prints the bounds of the repeated double multiplication by 1.1. */
std::vector<double> PythonBounds(const std::string& first)
{
    // repr prints enough digits for a double to be read back unchanged, and Python does the same
    // double multiplication step by step. That is what lets the callers compare whole vectors with
    // exact equality.
    const std::string out = test::RunPython("x = " + first + R"PY(
while x <= 10000000:
    print(repr(x))
    x *= 1.1
)PY");
    std::vector<double> bounds;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) bounds.push_back(std::stod(line));
    return bounds;
}

TEST(FeeBuckets, DefaultBoundsAndLookups)
{
    CBlockPolicyEstimator estimator;
    const TxConfirmStats& stats = estimator.GetStats();
    std::vector<double> expected = PythonBounds("1000.0");
    expected.push_back(2.5e17);
    // 97 bounds come from the multiplication, at indexes 0 to 96, and the catch-all bound takes
    // index 97. One more step from 9412343.65 would pass 10,000,000, so the loop ends there.
    ASSERT_EQ(stats.GetBucketBounds().size(), 98u);
    EXPECT_EQ(stats.GetBucketBounds(), expected); // bit for bit
    EXPECT_NEAR(expected[4], 1464.1, 1e-9);
    EXPECT_NEAR(expected[96], 9412343.65, 0.01);
    EXPECT_EQ(stats.GetMaxConfirms(), 25u);
    EXPECT_EQ(stats.GetDecay(), 0.998);

    const struct {
        double rate;
        unsigned int bucket;
    } cases[] = {{0, 0}, {1000, 0}, {1001, 1}, {1100, 1}, {1331, 3}, {10000000, 97}, {2.5e17, 97}, {1e18, 97}, {1e300, 97}};
    // A bound belongs to its own bucket: 1000 lands in bucket 0 and 1001 already in bucket 1,
    // whose bound is 1100. 10000000 lies above the last multiplied bound and falls to index 97.
    // Rates above 2.5e17 land there too instead of running past the end.
    for (const auto& c : cases) EXPECT_EQ(stats.FindBucket(c.rate), c.bucket) << c.rate;
}

TEST(FeeBuckets, RateAboveTheTopBoundCountsInTheTopBucket)
{
    TxConfirmStats stats;
    std::vector<double> bounds{1000, 2000, 5000};
    // Three targets and a decay of 0.5. The decay does not show in the expected averages, because
    // they start from zero and a single block is folded in.
    stats.Initialize(bounds, 3, 0.5);
    EXPECT_EQ(stats.FindBucket(5000), 2u);
    EXPECT_EQ(stats.FindBucket(6000), 2u);

    EXPECT_EQ(stats.NewTx(7, 6000), 2u);
    EXPECT_EQ(stats.GetPendingByEntryBlock()[7 % 3][2], 1);

    // Height 8 clears row 8 % 3 = 2, so the transaction counted in row 7 % 3 = 1 stays pending.
    // The call also zeroes the per-block counts before Record adds to them.
    stats.ClearCurrent(8);
    stats.Record(1, 6000);
    stats.UpdateMovingAverages();
    EXPECT_EQ(stats.GetTxCountAverage(), (std::vector<double>{0, 0, 1}));
    EXPECT_EQ(stats.GetFeeRateSumAverage(), (std::vector<double>{0, 0, 6000}));
    // One block to confirm satisfies targets 1, 2 and 3 alike, so the three rows are equal.
    for (const auto& row : stats.GetConfirmedAverage()) EXPECT_EQ(row, (std::vector<double>{0, 0, 1}));
}

/** The statistics' arithmetic as it was when every block went over every
 *  bucket: the oracle for the statistics that go over the buckets in use. */
struct FullScanStats {
    // Must stay the first member: members are initialised in declaration order, and the vectors
    // below are sized from this one.
    size_t nBuckets;
    double decay;
    // Row t belongs to target t + 1, and the rows are cumulative: a transaction confirmed in 3
    // blocks counts in the rows of target 3 and longer. blockConfirmed has the same layout for the
    // current block alone.
    std::vector<std::vector<double>> confirmedAverage;
    std::vector<std::vector<int>> blockConfirmed;
    std::vector<double> txCountAverage, feeRateSumAverage, blockFeeRateSum;
    std::vector<int> blockTxCount, pendingOld;
    // A ring with one row per target. A transaction entered at height h is counted in row h % rows
    // until it has waited as many blocks as there are rows; after that it is counted in
    // pendingOld.
    std::vector<std::vector<int>> pendingByEntryBlock;

    FullScanStats(size_t nBucketsIn, size_t nTargets, double decayIn)
        : nBuckets(nBucketsIn), decay(decayIn), confirmedAverage(nTargets, std::vector<double>(nBuckets)),
          blockConfirmed(nTargets, std::vector<int>(nBuckets)), txCountAverage(nBuckets), feeRateSumAverage(nBuckets),
          blockFeeRateSum(nBuckets), blockTxCount(nBuckets), pendingOld(nBuckets),
          pendingByEntryBlock(nTargets, std::vector<int>(nBuckets))
    {
    }

    // The row about to be reused still holds the transactions entered a full ring ago, so they
    // move to pendingOld first. With 25 rows, block 125 uses row 0 and moves out what entered at
    // height 100. The per-block counts are zeroed here as well, so this has to run before the
    // block's Record calls.
    void ClearCurrent(unsigned int nBlockHeight)
    {
        const size_t row = nBlockHeight % pendingByEntryBlock.size();
        for (size_t j = 0; j < nBuckets; j++) {
            pendingOld[j] += pendingByEntryBlock[row][j];
            pendingByEntryBlock[row][j] = 0;
            for (auto& confirmed : blockConfirmed) confirmed[j] = 0;
            blockTxCount[j] = 0;
            blockFeeRateSum[j] = 0;
        }
    }
    void Record(int blocksToConfirm, unsigned int bucket, double feeRate)
    {
        // Needs blocksToConfirm of at least 1, since row t - 1 is indexed. With 25 targets, 3
        // blocks raise rows 2 to 24. A value above 25 raises no row, yet the transaction still
        // enters the count and the fee sum below, which lowers the share of successes.
        for (size_t t = static_cast<size_t>(blocksToConfirm); t <= blockConfirmed.size(); t++) blockConfirmed[t - 1][bucket]++;
        blockTxCount[bucket]++;
        blockFeeRateSum[bucket] += feeRate;
    }
    void UpdateMovingAverages()
    {
        // The decay applies to empty blocks too: a count of 1 becomes 0.998 after a block without
        // transactions. A version that skips idle buckets must still do this multiplication for
        // buckets with a non-zero average.
        for (size_t j = 0; j < nBuckets; j++) {
            for (size_t t = 0; t < confirmedAverage.size(); t++) {
                confirmedAverage[t][j] = confirmedAverage[t][j] * decay + blockConfirmed[t][j];
            }
            feeRateSumAverage[j] = feeRateSumAverage[j] * decay + blockFeeRateSum[j];
            txCountAverage[j] = txCountAverage[j] * decay + blockTxCount[j];
        }
    }
};

// The doubles are compared exactly, so the statistics must do the same operations in the same
// order as the oracle; a shortcut such as a power of the decay could differ in the last bit. A
// failed ASSERT leaves this helper, not the calling test, hence the height in the messages.
void ExpectSameStats(const TxConfirmStats& stats, const FullScanStats& oracle, unsigned int nHeight)
{
    ASSERT_EQ(stats.GetConfirmedAverage(), oracle.confirmedAverage) << "height " << nHeight;
    ASSERT_EQ(stats.GetTxCountAverage(), oracle.txCountAverage) << "height " << nHeight;
    ASSERT_EQ(stats.GetFeeRateSumAverage(), oracle.feeRateSumAverage) << "height " << nHeight;
    ASSERT_EQ(stats.GetPendingByEntryBlock(), oracle.pendingByEntryBlock) << "height " << nHeight;
    ASSERT_EQ(stats.GetPendingOld(), oracle.pendingOld) << "height " << nHeight;
}

TEST(FeeBuckets, BlocksCostTheBucketsInUseWithTheFullScansResults)
{
    std::vector<double> bounds;
    for (double b = 1000; b <= 1e7; b *= 1.1) bounds.push_back(b);
    bounds.push_back(1e17);
    const size_t nTargets = 25;
    // Held by pointer so that the simulated restart can replace the whole object in the middle of
    // the run.
    auto stats = std::make_unique<TxConfirmStats>();
    stats->Initialize(bounds, nTargets, 0.998);
    FullScanStats oracle(bounds.size(), nTargets, 0.998);
    // The fixed seed gives the same sequence of rates and removals on each run, so a reported
    // height can be reproduced.
    std::mt19937 rng(7);
    struct Waiting {
        unsigned int nHeight, nBucket;
        double rate;
    };
    std::vector<Waiting> vWaiting;
    for (unsigned int h = 1; h <= 600; h++) {
        // Long runs of empty blocks between busy ones, as a node sees while it
        // catches up; half-way the statistics go through a file and back.
        const bool fBusy = (h / 50) % 3 == 1;
        stats->ClearCurrent(h);
        oracle.ClearCurrent(h);
        // Busy heights are 50 to 99, 200 to 249, 350 to 399 and 500 to 549. The quiet runs are
        // longer than the 25 rows, so what is still waiting passes through the ring into the old
        // count.
        if (fBusy) {
            // At most three leave and four enter per busy block, so a backlog builds up and some
            // removals concern old transactions.
            for (int i = 0; i < 3 && !vWaiting.empty(); i++) {
                const size_t k = rng() % vWaiting.size();
                // A copy, because the erase on the next line would invalidate a reference.
                const Waiting w = vWaiting[k];
                vWaiting.erase(vWaiting.begin() + k);
                stats->removeTx(w.nHeight, h, w.nBucket);
                const int nBlocks = static_cast<int>(h - w.nHeight);
                // ClearCurrent has already run for this height, so a transaction of exactly 25
                // blocks has moved to the old count, while one of 24 is still in its ring row.
                // Entries are added at the end of a block, so the age here is at least 1, as
                // Record requires.
                if (nBlocks < static_cast<int>(nTargets)) {
                    oracle.pendingByEntryBlock[w.nHeight % nTargets][w.nBucket]--;
                } else {
                    oracle.pendingOld[w.nBucket]--;
                }
                stats->Record(nBlocks, w.rate);
                oracle.Record(nBlocks, w.nBucket, w.rate);
            }
        }
        stats->UpdateMovingAverages();
        oracle.UpdateMovingAverages();
        if (fBusy) {
            for (int i = 0; i < 4; i++) {
                // The rates run from 1000 to about 332,000, far below the upper buckets. This is
                // why the top bucket must still be exactly zero at the end.
                const double rate = 1000 * std::pow(1.05, static_cast<double>(rng() % 120));
                const unsigned int nBucket = stats->NewTx(h, rate);
                oracle.pendingByEntryBlock[h % nTargets][nBucket]++;
                vWaiting.push_back({h, nBucket, rate});
            }
        }
        ExpectSameStats(*stats, oracle, h);
        if (h == 300) {
            // A restart: new statistics take the averages from the file, the
            // counts of waiting transactions start again from nothing.
            FILE* file = std::tmpfile();
            ASSERT_NE(file, nullptr);
            CAutoFile stream(file, STREAM_DISK, CLIENT_VERSION);
            stats->Write(stream);
            // The read has to start where the write started, and C requires a repositioning call
            // between writing and reading on the same stream.
            std::rewind(stream.GetFile());
            stats = std::make_unique<TxConfirmStats>();
            stats->Initialize(bounds, nTargets, 0.998);
            stats->Read(stream);
            // The oracle keeps its averages and loses its pending counts, like the statistics
            // after Read. The waiting list is emptied as well: removing a transaction that is no
            // longer counted would take a count below zero.
            for (auto& row : oracle.pendingByEntryBlock) std::fill(row.begin(), row.end(), 0);
            std::fill(oracle.pendingOld.begin(), oracle.pendingOld.end(), 0);
            vWaiting.clear();
        }
    }
    // Buckets never used stayed at zero; used ones hold something.
    EXPECT_EQ(stats->GetTxCountAverage().back(), 0.0);
    EXPECT_GT(stats->GetTxCountAverage()[stats->FindBucket(1000 * std::pow(1.05, 60))], 0.0);
}

class FeeEstimatorTest : public test::DebugLogTest
{
protected:
    CBlockPolicyEstimator estimator;
    uint32_t nonce = 0;

    /** A transaction of 1000 virtual bytes, entered at the estimator's height. */
    CTxMemPoolEntry Entry(CAmount fee, unsigned int height)
    {
        // The nonce selects a different outpoint and so a different hash. Two entries of equal fee
        // and height would otherwise look like one transaction to the estimator. At 1000 virtual
        // bytes the fee is also the rate per 1000 bytes, so a fee of 12345 tests the rate 12345.
        ++nonce;
        return MakeEntry(MakeTx({test::ConfirmedOutpoint(nonce)}, 1, nonce, 1000), fee, height);
    }

    void Block(unsigned int height, std::vector<CTxMemPoolEntry>& confirmed)
    {
        std::vector<const CTxMemPoolEntry*> ptrs;
        // The pointers refer to the caller's elements, so the vector must not change before
        // processBlock returns.
        for (const auto& e : confirmed) ptrs.push_back(&e);
        estimator.processBlock(height, ptrs);
    }
};

TEST_F(FeeEstimatorTest, TrackingEntriesAndBlocks)
{
    const unsigned int b12345 = estimator.GetStats().FindBucket(12345);
    std::vector<CTxMemPoolEntry> none;
    test::OnNewThread([&] { Block(10, none); });
    // Sets the height that new entries are compared with: below, height 10 is accepted and height
    // 9 ignored.
    ASSERT_EQ(estimator.GetLastBlockHeight(), 10u);

    // Entered at another height: neither tracked nor counted as untracked.
    const CTxMemPoolEntry stale = Entry(12345, 9);
    const CTxMemPoolEntry untracked = Entry(12345, 10);
    const CTxMemPoolEntry first = Entry(12345, 10);
    test::OnNewThread([&] {
        estimator.processTransaction(stale, true);
        // False means the transaction must not be tracked, but it still counts in the total. With
        // `first` that makes the "1 of 2 tracked" of the next block's log line; the stale entry
        // and the repeated call add nothing to it.
        estimator.processTransaction(untracked, false);
        estimator.processTransaction(first, true);
        estimator.processTransaction(first, true);
    });
    EXPECT_FALSE(estimator.IsTracked(stale.GetTransaction().GetHash()));
    EXPECT_FALSE(estimator.IsTracked(untracked.GetTransaction().GetHash()));
    EXPECT_TRUE(estimator.IsTracked(first.GetTransaction().GetHash()));
    EXPECT_EQ(estimator.GetStats().GetPendingByEntryBlock()[10][b12345], 1); // the second call kept the first record

    // Confirmed in the next block: counts for every target from 1 to 25.
    std::vector<CTxMemPoolEntry> confirmed{first};
    test::OnNewThread([&] { Block(11, confirmed); });
    EXPECT_FALSE(estimator.IsTracked(first.GetTransaction().GetHash()));
    const TxConfirmStats& stats = estimator.GetStats();
    // Entered at 10 and confirmed at 11 is one block, which meets the shortest target and
    // therefore the longer ones. The averages started at zero, so the values are exactly 1.
    for (unsigned int t = 0; t < 25; t++) EXPECT_EQ(stats.GetConfirmedAverage()[t][b12345], 1.0) << t;
    EXPECT_EQ(stats.GetTxCountAverage()[b12345], 1.0);
    EXPECT_EQ(stats.GetFeeRateSumAverage()[b12345], 12345.0);
    EXPECT_EQ(stats.GetPendingByEntryBlock()[10][b12345], 0);

    // A block at or below the last one changes nothing, decay included.
    const CTxMemPoolEntry next = Entry(12345, 11);
    estimator.processTransaction(next, true);
    std::vector<CTxMemPoolEntry> again{next};
    // Had this block been processed, `next` would no longer be tracked and the average of 1.0
    // would have become at least 0.998 times itself plus new counts. The same reference `stats`
    // shows the live state before and after.
    Block(11, again);
    Block(4, again);
    EXPECT_TRUE(estimator.IsTracked(next.GetTransaction().GetHash()));
    EXPECT_EQ(stats.GetConfirmedAverage()[0][b12345], 1.0);
    EXPECT_EQ(stats.GetTxCountAverage()[b12345], 1.0);
    EXPECT_EQ(estimator.GetLastBlockHeight(), 11u);

    const std::string log = LogText();
    EXPECT_NE(log.find("Blockpolicy error mempool tx " + first.GetTransaction().GetHash().ToString() + " already being tracked\n"), std::string::npos);
    EXPECT_NE(log.find("Blockpolicy after updating estimates for 0 of 0 txs in block, since last block 0 of 0 tracked, new mempool map size 0\n"), std::string::npos);
    EXPECT_NE(log.find("Blockpolicy after updating estimates for 1 of 1 txs in block, since last block 1 of 2 tracked, new mempool map size 0\n"), std::string::npos);
    // The comma matters: it is the form of the errors about counts, while the expected duplicate
    // message reads "Blockpolicy error mempool tx" without one.
    EXPECT_EQ(log.find("Blockpolicy error,"), std::string::npos);
}

TEST_F(FeeEstimatorTest, WaitingTransactionsBecomeOldAndLeaveCleanly)
{
    const unsigned int b = estimator.GetStats().FindBucket(5000);
    std::vector<CTxMemPoolEntry> none;
    Block(100, none);
    const CTxMemPoolEntry waiting = Entry(5000, 100);
    const CTxMemPoolEntry leaving = Entry(5000, 100);
    estimator.processTransaction(waiting, true);
    estimator.processTransaction(leaving, true);
    EXPECT_EQ(estimator.GetStats().GetPendingByEntryBlock()[100 % 25][b], 2);

    // Removed after 24 blocks: taken back from the ring.
    for (unsigned int h = 101; h <= 124; h++) Block(h, none);
    // 124 - 100 = 24 blocks, one short of the ring's 25 rows, so the count comes out of row 0 and
    // the old count is untouched.
    EXPECT_TRUE(estimator.removeTx(leaving.GetTransaction().GetHash()));
    EXPECT_EQ(estimator.GetStats().GetPendingByEntryBlock()[100 % 25][b], 1);

    // Block 125 reuses row 125 % 25 = 0 and moves the remaining transaction to the old count.
    Block(125, none);
    EXPECT_EQ(estimator.GetStats().GetPendingOld()[b], 1);
    EXPECT_EQ(estimator.GetStats().GetPendingByEntryBlock()[100 % 25][b], 0);

    test::OnNewThread([&] {
        EXPECT_TRUE(estimator.removeTx(waiting.GetTransaction().GetHash()));
        // A second removal finds nothing tracked: it returns false, leaves the counts alone and
        // logs no error.
        EXPECT_FALSE(estimator.removeTx(waiting.GetTransaction().GetHash()));
    });
    EXPECT_EQ(estimator.GetStats().GetPendingOld()[b], 0);
    EXPECT_EQ(estimator.GetTrackedCount(), 0u);
    EXPECT_EQ(LogText().find("Blockpolicy error"), std::string::npos);
}

TEST_F(FeeEstimatorTest, CountsThatWouldGoBelowZeroAreLoggedAndKept)
{
    TxConfirmStats stats;
    std::vector<double> bounds{1000, 2000, 5000, 1e17};
    stats.Initialize(bounds, 25, 0.998);
    test::OnNewThread([&] {
        // Nothing was ever counted here, so each removal meets a zero. The first call has age 6 -
        // 5 = 1 and uses row 5; the second has age 35 and uses the old count; the third would have
        // age -5. The fourth names row 30 % 25 = 5 and so logs the same text as the first.
        stats.removeTx(5, 6, 3);   // in the ring
        stats.removeTx(5, 40, 3);  // old
        stats.removeTx(10, 5, 3);  // entered after the best block
        stats.removeTx(30, 0, 3);  // no block seen: age 0, the ring
    });
    for (const auto& row : stats.GetPendingByEntryBlock()) EXPECT_EQ(row, (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(stats.GetPendingOld(), (std::vector<int>{0, 0, 0, 0}));
    const std::string log = LogText();
    EXPECT_NE(log.find("Blockpolicy error, mempool tx removed from blockIndex=5,bucketIndex=3 already\n"), std::string::npos);
    EXPECT_NE(log.find("Blockpolicy error, mempool tx removed from >25 blocks,bucketIndex=3 already\n"), std::string::npos);
    EXPECT_NE(log.find("Blockpolicy error, blocks ago is negative for mempool tx\n"), std::string::npos);
    // The first and last occurrence differ only if the line was logged at least twice, once for
    // removeTx(5, 6, 3) and once for removeTx(30, 0, 3).
    EXPECT_NE(log.find("Blockpolicy error, mempool tx removed from blockIndex=5,bucketIndex=3 already\n"), log.rfind("Blockpolicy error, mempool tx removed from blockIndex=5,bucketIndex=3 already\n"));
}

TEST_F(FeeEstimatorTest, EstimatesWithoutData)
{
    CTxMemPool pool;
    // Three ways to get no estimate: target 1 is not answered, 26 is beyond the longest target,
    // and 2 is in range but has no data.
    EXPECT_EQ(estimator.estimateFee(1), CFeeRate(0));
    EXPECT_EQ(estimator.estimateFee(26), CFeeRate(0));
    EXPECT_EQ(estimator.estimateFee(2), CFeeRate(0));

    int found = -1;
    EXPECT_EQ(estimator.estimateSmartFee(0, &found, pool), CFeeRate(0));
    // A target out of range is handed back as it came, 0 here and 26 below. A valid one without an
    // answer ends at 25, the last target tried.
    EXPECT_EQ(found, 0);
    EXPECT_EQ(estimator.estimateSmartFee(26, &found, pool), CFeeRate(0));
    EXPECT_EQ(found, 26);
    EXPECT_EQ(estimator.estimateSmartFee(1, &found, pool), CFeeRate(0));
    EXPECT_EQ(found, 25);
    EXPECT_EQ(estimator.estimateSmartFee(3, nullptr, pool), CFeeRate(0));

    {
        LOCK(pool.cs);
        pool.trackPackageRemoved(CFeeRate(5000));
    }
    // The removed package raised the pool's minimum fee, and the smart estimate does not go below
    // that. The reported target stays 25, since the floor supplies the rate and not a better
    // target.
    EXPECT_EQ(estimator.estimateSmartFee(2, &found, pool), CFeeRate(5000));
    EXPECT_EQ(found, 25);
}

/** Per block, `fast` transactions at 12,345 confirm in the next block and
 *  `slow` ones at 2,000 after five blocks; 40 blocks. */
TEST_F(FeeEstimatorTest, EstimatesFromConfirmedTransactions)
{
    std::vector<std::vector<CTxMemPoolEntry>> slowByHeight(50);
    std::vector<CTxMemPoolEntry> fast;
    for (unsigned int h = 1; h <= 40; h++) {
        fast.clear();
        for (int i = 0; i < 20; i++) {
            // The entry height is that of the block processed last, h - 1, otherwise the estimator
            // would ignore the entry.
            fast.push_back(Entry(12345, h - 1));
            slowByHeight[h - 1].push_back(Entry(2000, h - 1));
        }
        for (const auto& e : fast) estimator.processTransaction(e, true);
        for (const auto& e : slowByHeight[h - 1]) estimator.processTransaction(e, true);
        std::vector<CTxMemPoolEntry> block = fast;
        // The slow group entered at height h - 5 confirms now, after exactly five blocks; at h = 5
        // that is the group of height 0. Such transactions count for targets 5 to 25 and fail 2 to
        // 4.
        if (h >= 5) block.insert(block.end(), slowByHeight[h - 5].begin(), slowByHeight[h - 5].end());
        Block(h, block);
    }

    const double fastRate = estimator.estimateFee(2).GetFeePerKB();
    // The result is the rate the transactions paid, not the bound of their bucket, which would be
    // about 13,110. The tolerance of 1 covers rounding in the averages.
    EXPECT_NEAR(fastRate, 12345, 1);
    EXPECT_NEAR(estimator.estimateFee(4).GetFeePerKB(), 12345, 1);
    // From five blocks on the slow transactions pass too, and the median of
    // the passing range is theirs.
    EXPECT_NEAR(estimator.estimateFee(5).GetFeePerKB(), 2000, 1);
    EXPECT_NEAR(estimator.estimateFee(25).GetFeePerKB(), 2000, 1);

    CTxMemPool pool;
    int found = 0;
    EXPECT_NEAR(estimator.estimateSmartFee(1, &found, pool).GetFeePerKB(), 12345, 1);
    // Target 1 is never answered, so the search reports 2, the first target with an estimate.
    EXPECT_EQ(found, 2);
    {
        LOCK(pool.cs);
        pool.trackPackageRemoved(CFeeRate(20000));
    }
    EXPECT_EQ(estimator.estimateSmartFee(1, &found, pool), CFeeRate(20000));
    EXPECT_EQ(found, 2);
    // Target 5 alone would give 2000; the pool's minimum of 20000 replaces the rate but not the
    // target found.
    EXPECT_EQ(estimator.estimateSmartFee(5, &found, pool), CFeeRate(20000));
    EXPECT_EQ(found, 5);
}

/** Per block, 20 transactions at 12,345 confirm in the next block and 20 at
 *  the same rate are still waiting: the rate fails every target. */
TEST_F(FeeEstimatorTest, TransactionsStillWaitingHoldTheEstimateBack)
{
    // Kept over the runs, because the transactions have to be taken out by hash later.
    std::vector<CTxMemPoolEntry> waiting;
    // Processes blocks nFrom to nTo. The transactions enter at height h - 1 and the fast ones
    // confirm at h; successive runs must continue the heights without a gap, or the new entries
    // would not match the estimator's height.
    const auto run = [&](unsigned int nFrom, unsigned int nTo, bool fAddWaiting) {
        for (unsigned int h = nFrom; h <= nTo; h++) {
            std::vector<CTxMemPoolEntry> fast;
            for (int i = 0; i < 20; i++) {
                fast.push_back(Entry(12345, h - 1));
                estimator.processTransaction(fast.back(), true);
                if (!fAddWaiting) continue;
                waiting.push_back(Entry(12345, h - 1));
                estimator.processTransaction(waiting.back(), true);
            }
            Block(h, fast);
        }
    };
    run(1, 40, true);
    // The last block is 40 and entries began at height 0, so the waiting ones are 1 to 40 blocks
    // old. Even target 25 has 320 of the 800 against it, those entered at heights 0 to 15.
    for (int t = 2; t <= 25; t++) EXPECT_EQ(estimator.estimateFee(t), CFeeRate(0)) << t;

    // Once they leave, the same confirmations answer every target.
    for (const CTxMemPoolEntry& e : waiting) EXPECT_TRUE(estimator.removeTx(e.GetTransaction().GetHash()));
    waiting.clear();
    for (int t = 2; t <= 25; t++) EXPECT_NEAR(estimator.estimateFee(t).GetFeePerKB(), 12345, 1) << t;

    // Waiting for one to five blocks, they count against the targets they
    // have already waited for, and not against longer ones.
    run(41, 45, true);
    // After block 45 the new waiting transactions are one to five blocks old, 20 of each age.
    // Target 2 has 80 against it and target 3 has 60, while from 6 on there are none.
    EXPECT_EQ(estimator.estimateFee(2), CFeeRate(0));
    EXPECT_EQ(estimator.estimateFee(3), CFeeRate(0));
    for (int t = 6; t <= 25; t++) EXPECT_NEAR(estimator.estimateFee(t).GetFeePerKB(), 12345, 1) << t;
}

TEST(FeeFilterRounder, BoundsAndRounding)
{
    FeeFilterRounder rounder(CFeeRate(1000));
    std::vector<double> expected = PythonBounds("500.0");
    expected.insert(expected.begin(), 0.0);
    // Steps start at half the given rate, 500, and 104 of them fit up to 10,000,000; the zero in
    // front makes 105.
    ASSERT_EQ(rounder.GetBounds().size(), 105u);
    EXPECT_EQ(std::vector<double>(rounder.GetBounds().begin(), rounder.GetBounds().end()), expected);
    EXPECT_NEAR(expected.back(), 9170997.51, 0.01);

    EXPECT_EQ(rounder.round(0), 0);
    for (int i = 0; i < 50; i++) {
        const CAmount r = rounder.round(665); // the bound above is 665.5, truncated
        ASSERT_TRUE(r == 605 || r == 665) << r;
    }
    // Above the top bound there is nothing to round up to, so the result is that bound, 9170997.51
    // cut to a whole amount, whatever the draw.
    EXPECT_EQ(rounder.round(10000000), 9170997);
    EXPECT_EQ(rounder.round(5000000000), 9170997);

    // 500 is a bound: down to 0 two times in three, else 500 itself. A
    // binomial count of 3,000 draws stays within six deviations of 2,000.
    int zeros = 0;
    for (int i = 0; i < 3000; i++) {
        const CAmount r = rounder.round(500);
        ASSERT_TRUE(r == 0 || r == 500) << r;
        zeros += r == 0;
    }
    // Starting with 3000.0 keeps the expression in floating point. Sigma is about 25.8, which
    // allows roughly 1,846 to 2,154 zeros.
    const double sigma = std::sqrt(3000.0 * 2 / 3 * 1 / 3);
    EXPECT_GT(zeros, 2000 - 6 * sigma);
    EXPECT_LT(zeros, 2000 + 6 * sigma);

    // 600 lies between the bounds 550 and 605. If the upper one is taken one time in three, the
    // chance that 200 draws miss it is about 6e-36, so the final check does not fail by bad luck.
    bool seen550 = false, seen605 = false;
    for (int i = 0; i < 200; i++) {
        const CAmount r = rounder.round(600);
        ASSERT_TRUE(r == 550 || r == 605) << r;
        seen550 |= r == 550;
        seen605 |= r == 605;
    }
    EXPECT_TRUE(seen550 && seen605);

    // A tiny rate still starts the steps at 1.
    EXPECT_EQ(*std::next(FeeFilterRounder(CFeeRate(1)).GetBounds().begin()), 1.0);
}

} // namespace
