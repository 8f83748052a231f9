// Relative lock times for the next block of the active chain, with inputs
// from the chain state and from the memory pool, and the lock points that
// the pool keeps between reorganisations.
#include "validation/validation.h"

#include "mempool/txmempool.h"
#include "storage/coins.h"
#include "types/transaction.h"
#include "util/coinstip.h"
#include "util/indextree.h"

#include <gtest/gtest.h>

namespace {

const uint256 CONFIRMED = uint256S("c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1");
const uint256 IN_POOL = uint256S("d2d2d2d2d2d2d2d2d2d2d2d2d2d2d2d2d2d2d2d2d2d2d2d2d2d2d2d2d2d2d2d2");

/** An active chain up to height 20 and a chain state holding a coin
 *  confirmed at 15 and one reported at the pool's placeholder height. */
class CheckSequenceLocksTest : public ::testing::Test
{
protected:
    test::IndexTree tree{true};
    CBlockIndex* tip = nullptr;
    CCoinsView base;
    CCoinsViewCache coins{&base};
    test::ScopedCoinsTip coinsTip{coins};

    void AddCoin(const uint256& txid, int nHeight)
    {
        CCoinsModifier record = coins.ModifyNewCoins(txid, false);
        record->nHeight = nHeight;
        record->nVersion = 2;
        record->vout.emplace_back(1000, CScript() << OP_TRUE);
    }

    void SetUp() override
    {
        tip = tree.Extend(nullptr, 21);
        test::IndexTree::Activate(tip);
        AddCoin(CONFIRMED, 15);
        AddCoin(IN_POOL, POOL_COINS_HEIGHT);
    }

    static CTransaction Spend(const uint256& prev, uint32_t nSequence)
    {
        CMutableTransaction mtx;
        mtx.nVersion = 2;
        mtx.vin.emplace_back(prev, 0, CScript(), nSequence);
        mtx.vout.emplace_back(500, CScript() << OP_TRUE);
        return CTransaction(mtx);
    }
};

TEST_F(CheckSequenceLocksTest, PoolCoinsCountAsConfirmedInTheNextBlock)
{
    LOCK2(cs_main, mempool.cs);
    const int flags = LOCKTIME_VERIFY_SEQUENCE | LOCKTIME_MEDIAN_TIME_PAST;
    // Block 21 may spend a coin from 15 with a lock of up to 6 blocks.
    LockPoints lp;
    EXPECT_TRUE(CheckSequenceLocks(Spend(CONFIRMED, 5), flags, &lp));
    EXPECT_EQ(lp.nSeqLockHeight, 19);
    EXPECT_EQ(lp.nSeqLockTime, -1);
    EXPECT_EQ(lp.pMaxInputBlock, tip->GetAncestor(15));
    EXPECT_TRUE(CheckSequenceLocks(Spend(CONFIRMED, 6), flags));
    EXPECT_FALSE(CheckSequenceLocks(Spend(CONFIRMED, 7), flags));

    // A pool coin counts from block 21 itself: any non-zero lock fails.
    EXPECT_TRUE(CheckSequenceLocks(Spend(IN_POOL, 0), flags, &lp));
    EXPECT_FALSE(CheckSequenceLocks(Spend(IN_POOL, 1), flags, &lp));
    EXPECT_EQ(lp.nSeqLockHeight, 21);
    EXPECT_EQ(lp.pMaxInputBlock, tip->GetAncestor(0)); // no confirmed input
    EXPECT_FALSE(CheckSequenceLocks(Spend(IN_POOL, CTxIn::SEQUENCE_LOCK_IS_TIME_BIT | 1), flags));

    // Lock points kept from earlier are used as they are.
    lp.nSeqLockHeight = 20;
    lp.nSeqLockTime = -1;
    EXPECT_TRUE(CheckSequenceLocks(Spend(IN_POOL, 1), flags, &lp, true));
    lp.nSeqLockHeight = 21;
    EXPECT_FALSE(CheckSequenceLocks(Spend(IN_POOL, 0), flags, &lp, true));

    // A missing input fails.
    EXPECT_FALSE(CheckSequenceLocks(Spend(uint256S("e3"), 0), flags));
}

TEST(LockPointsTest, ValidWhileTheHighestInputBlockIsActive)
{
    test::IndexTree tree(true);
    CBlockIndex* fork = tree.Extend(nullptr, 10);
    CBlockIndex* tipA = tree.Extend(fork, 3);
    CBlockIndex* tipB = tree.Extend(fork, 4, 0x20000000, 1700000000);
    test::IndexTree::Activate(tipA);
    LOCK(cs_main);
    LockPoints lp;
    EXPECT_TRUE(TestLockPointValidity(&lp)); // no input block
    lp.pMaxInputBlock = tipA->GetAncestor(12);
    EXPECT_TRUE(TestLockPointValidity(&lp));
    lp.pMaxInputBlock = fork;
    EXPECT_TRUE(TestLockPointValidity(&lp));
    test::IndexTree::Activate(tipB);
    EXPECT_TRUE(TestLockPointValidity(&lp));
    lp.pMaxInputBlock = tipA->GetAncestor(12);
    EXPECT_FALSE(TestLockPointValidity(&lp));
}

} // namespace
