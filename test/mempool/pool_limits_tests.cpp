#include "base/utiltime.h"
#include "mempool/policy.h"
#include "upkeep_helpers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

// Everything of this file in a namespace of its own: its helpers may share
// names with another file's compiled in the same unity batch.
namespace pool_limits_tests {

using namespace test;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

const int64_t T0 = 1700000000;

size_t Count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) n++;
    return n;
}

class PoolLimitTest : public PoolTest
{
protected:
    void SetUp() override
    {
        PoolTest::SetUp();
        SetMockTime(T0);
    }

    CAmount MinFee(size_t sizeLimit) { return pool.GetMinFee(sizeLimit).GetFeePerKB(); }

    /** Raises the rolling fee to `rate`, then connects an empty block at the current time. */
    void RaiseThenBlock(CAmount rate)
    {
        {
            LOCK(pool.cs);
            pool.trackPackageRemoved(CFeeRate(rate));
        }
        pool.removeForBlock({}, 1);
    }
};

} // namespace

TEST_F(PoolLimitTest, TrimEvictsCheapestPackageAndRaisesRollingFee)
{
    const SharedTransaction cheap = MakeTx({ConfirmedOutpoint(1)}, 1, 1, 250);
    const SharedTransaction dear = MakeTx({ConfirmedOutpoint(2)}, 1, 2, 250);
    Add(cheap, 1000);
    Add(dear, 10000);
    const size_t nUsage = pool.DynamicMemoryUsage();

    // At or above the usage nothing happens.
    std::vector<uint256> released;
    OnNewThread([&] {
        pool.TrimToSize(nUsage, &released);
        pool.TrimToSize(nUsage + 1000, &released);
    });
    EXPECT_EQ(pool.size(), 2u);
    EXPECT_TRUE(released.empty());
    EXPECT_EQ(MinFee(nUsage), 0);
    EXPECT_THAT(LogText(), Not(HasSubstr("rolling minimum fee")));

    RemovalRecorder recorder(pool);
    OnNewThread([&] { pool.TrimToSize(nUsage - 1, &released); });
    EXPECT_EQ(recorder.ByTxid(), (std::map<uint256, MemPoolRemovalReason>{{cheap->GetHash(), MemPoolRemovalReason::SIZE_LIMIT}}));
    EXPECT_EQ(released, std::vector<uint256>{ConfirmedOutpoint(1).hash});
    EXPECT_EQ(Count(LogText(), "Removed 1 txn, rolling minimum fee bumped to 0.00005000 TVN/kB\n"), 1u);
    EXPECT_EQ(Count(LogText(), "rolling minimum fee"), 1u);

    // No decay and no floor until a block arrives.
    EXPECT_EQ(MinFee(nUsage), 5000);
    SetMockTime(T0 + 7 * 86400);
    EXPECT_EQ(MinFee(nUsage), 5000);
}

TEST_F(PoolLimitTest, TrimReportsInputsNoLongerSpent)
{
    const SharedTransaction parent = MakeTx({ConfirmedOutpoint(1)}, 2, 1, 250);
    const SharedTransaction sibling = MakeTx({ConfirmedOutpoint(3, 1)}, 1, 2, 250);
    // The evicted one spends two outputs of one confirmed transaction, one of
    // a transaction the sibling still spends, and one of its in-pool parent.
    const SharedTransaction cheap = MakeTx({ConfirmedOutpoint(2, 0), ConfirmedOutpoint(2, 1), ConfirmedOutpoint(3, 0), COutPoint(parent->GetHash(), 0)}, 1, 3, 400);
    Add(parent, 100000);
    Add(sibling, 100000);
    Add(cheap, 100);

    std::vector<uint256> released;
    pool.TrimToSize(pool.DynamicMemoryUsage() - 1, &released);
    EXPECT_FALSE(pool.exists(cheap->GetHash()));
    EXPECT_EQ(pool.size(), 2u);
    EXPECT_EQ(released, (std::vector<uint256>{ConfirmedOutpoint(2).hash, ConfirmedOutpoint(2).hash}));

    // A trim to nothing empties the pool and needs no list.
    pool.TrimToSize(0, nullptr);
    EXPECT_EQ(pool.size(), 0u);
}

TEST_F(PoolLimitTest, RollingFeeDecaysAfterBlock)
{
    Add(MakeTx({ConfirmedOutpoint(1)}, 1, 1, 250), 1000);
    const size_t nUsage = pool.DynamicMemoryUsage();
    EXPECT_EQ(MinFee(nUsage), 0); // nothing evicted yet: no floor either

    RaiseThenBlock(5000);
    // Within 10 seconds of the last decay nothing moves.
    SetMockTime(T0 + 10);
    EXPECT_EQ(MinFee(nUsage), 5000);

    struct Step {
        int64_t nTime;
        size_t nLimit;
        CAmount nExpected;
    };
    // Usage at least half the limit: a 12-hour half-life, the incremental fee
    // as the floor, and 0 once below half of it.
    const Step steps[] = {
        {T0 + 43200, nUsage, 2500},
        {T0 + 43205, nUsage, 2500},
        {T0 + 2 * 43200, 2 * nUsage, 1250},
        {T0 + 3 * 43200, nUsage, 1000},
        {T0 + 4 * 43200, nUsage, 0},
        {T0 + 5 * 43200, nUsage, 0},
    };
    for (const Step& step : steps) {
        SetMockTime(step.nTime);
        EXPECT_EQ(MinFee(step.nLimit), step.nExpected) << step.nTime - T0;
    }
    // A block does not bring it back; an eviction does.
    pool.removeForBlock({}, 2);
    SetMockTime(T0 + 6 * 43200);
    EXPECT_EQ(MinFee(nUsage), 0);
    RaiseThenBlock(3000);
    EXPECT_EQ(MinFee(nUsage), 3000);
}

TEST_F(PoolLimitTest, HalfLifeFollowsUsage)
{
    const SharedTransaction tx = MakeTx({ConfirmedOutpoint(1)}, 1, 1, 250);
    Add(tx, 1000);
    const size_t nUsage = pool.DynamicMemoryUsage();
    struct Case {
        size_t nLimit;
        CAmount nExpected;
    };
    // 12 hours: one half-life at half the limit or more, two below half, four below a quarter.
    const Case cases[] = {{2 * nUsage, 32000}, {2 * nUsage + 2, 16000}, {4 * nUsage, 16000}, {4 * nUsage + 4, 4000}};
    for (const Case& c : cases) {
        CTxMemPool fresh;
        fresh.addUnchecked(tx->GetHash(), MakeEntry(tx, 1000));
        ASSERT_EQ(fresh.DynamicMemoryUsage(), nUsage);
        SetMockTime(T0);
        {
            LOCK(fresh.cs);
            fresh.trackPackageRemoved(CFeeRate(64000));
        }
        fresh.removeForBlock({}, 1);
        SetMockTime(T0 + 43200);
        EXPECT_EQ(fresh.GetMinFee(c.nLimit).GetFeePerKB(), c.nExpected) << c.nLimit - nUsage;
    }
}

TEST_F(PoolLimitTest, ExpireTakesDescendantsOfOldEntries)
{
    const SharedTransaction old = MakeTx({ConfirmedOutpoint(1)}, 1, 1);
    const SharedTransaction youngChild = MakeTx({COutPoint(old->GetHash(), 0)}, 1, 2);
    const SharedTransaction youngGrandchild = MakeTx({COutPoint(youngChild->GetHash(), 0)}, 1, 3);
    const SharedTransaction older = MakeTx({ConfirmedOutpoint(2)}, 1, 4);
    const SharedTransaction young = MakeTx({ConfirmedOutpoint(3)}, 1, 5);
    const SharedTransaction boundary = MakeTx({ConfirmedOutpoint(4)}, 1, 6);
    Add(old, 1000, 150);
    Add(youngChild, 1000, 900);
    Add(youngGrandchild, 1000, 950);
    Add(older, 1000, 100);
    Add(young, 1000, 900);
    Add(boundary, 1000, 200);

    RemovalRecorder recorder(pool);
    EXPECT_EQ(pool.Expire(200), 4);
    const auto removed = recorder.ByTxid();
    EXPECT_EQ(removed.size(), 4u);
    for (const SharedTransaction& tx : {old, youngChild, youngGrandchild, older}) {
        EXPECT_EQ(removed.count(tx->GetHash()) ? removed.at(tx->GetHash()) : MemPoolRemovalReason::UNSPECIFIED, MemPoolRemovalReason::EXPIRED);
    }
    EXPECT_TRUE(pool.exists(boundary->GetHash()));
    EXPECT_TRUE(pool.exists(young->GetHash()));
    EXPECT_EQ(pool.Expire(200), 0);
}

TEST_F(PoolLimitTest, CheckRatio)
{
    EXPECT_EQ(pool.GetCheckThreshold(), 0u);
    struct Case {
        int64_t nRatio;
        uint32_t nExpected;
    };
    const Case cases[] = {{1, 4294967295u}, {0, 4294967295u}, {-5, 4294967295u}, {2, 2147483647u}, {1000000, 4294u}, {50000000, 4294u}};
    for (const Case& c : cases) {
        pool.SetCheckRatio(c.nRatio);
        EXPECT_EQ(pool.GetCheckThreshold(), c.nExpected) << c.nRatio;
    }
}

} // namespace pool_limits_tests
