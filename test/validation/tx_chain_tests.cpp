// Transaction rules that read the chain: finality for the next block of the
// active chain, relative lock times against index chains, the lock points of the memory pool, the spend height of a view,
// and the input checks with their script verifications.
#include "validation/validation.h"

#include "base/sync.h"
#include "base/utiltime.h"
#include "net/timedata.h"
#include "storage/coins.h"
#include "types/transaction.h"
#include "util/indextree.h"
#include "validation/validationstate.h"

#include <gtest/gtest.h>

#include <string>

namespace {

CMutableTransaction SpendWithSequence(int32_t nVersion, uint32_t nSequence)
{
    CMutableTransaction mtx;
    mtx.nVersion = nVersion;
    mtx.vin.emplace_back(uint256S("a1"), 0, CScript(), nSequence);
    mtx.vout.emplace_back(1000, CScript() << OP_TRUE);
    return mtx;
}

/** The active chain is an indexed chain of 30 whose tip's median time past
 *  lies 1000 s before the (mocked) adjusted clock. */
class CheckFinalTxTest : public ::testing::Test
{
protected:
    test::IndexTree tree{true};
    int64_t nMedian = 0;
    int64_t nNow = 0;

    void SetUp() override
    {
        CBlockIndex* tip = tree.Extend(nullptr, 30);
        test::IndexTree::Activate(tip);
        nMedian = tip->GetMedianTimePast();
        nNow = nMedian + 1000;
        ResetTimeData();
        SetMockTime(nNow);
        ASSERT_EQ(GetAdjustedTime(), nNow);
    }

    void TearDown() override { SetMockTime(0); }
};

TEST_F(CheckFinalTxTest, NextBlockAgainstTheTipsMedianTimePastOrTheAdjustedClock)
{
    struct Case {
        int64_t nLockTime;
        int flags;
        bool fFinal;
    };
    const Case cases[] = {
        {30, 0, false}, // the next block's height
        {29, 0, true},
        {nMedian - 1, LOCKTIME_MEDIAN_TIME_PAST, true},
        {nMedian, LOCKTIME_MEDIAN_TIME_PAST, false},
        {nMedian, LOCKTIME_VERIFY_SEQUENCE | LOCKTIME_MEDIAN_TIME_PAST, false},
        {nMedian, 0, true},
        {nMedian, -1, true}, // negative flags count as none
        {nNow - 1, 0, true},
        {nNow - 1, LOCKTIME_MEDIAN_TIME_PAST, false},
        {nNow, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.nLockTime << " flags " << c.flags);
        CMutableTransaction mtx = SpendWithSequence(1, 0);
        mtx.nLockTime = static_cast<uint32_t>(c.nLockTime);
        LOCK(cs_main);
        EXPECT_EQ(CheckFinalTx(CTransaction(mtx), c.flags), c.fFinal);
    }
}

TEST(SequenceLocksTest, VersionAndFlagsDecideWhetherLocksApply)
{
    test::IndexTree tree;
    CBlockIndex* tip = tree.Extend(nullptr, 30);
    CBlockIndex next;
    next.pprev = tip;
    next.nHeight = tip->nHeight + 1;

    struct Case {
        int32_t nVersion;
        uint32_t nSequence;
        int flags;
        int nMinHeight;
        int nPrevHeightAfter;
    };
    const Case cases[] = {
        {1, 5, LOCKTIME_VERIFY_SEQUENCE, -1, 10},                  // version 1 ignores them
        {2, 5, 0, -1, 10},                                          // and so does a caller without the flag
        {2, 5, LOCKTIME_VERIFY_SEQUENCE, 14, 10},                   // 10 + 5 - 1
        {static_cast<int32_t>(0xffffffff), 5, LOCKTIME_VERIFY_SEQUENCE, 14, 10}, // unsigned: at least 2
        {2, CTxIn::SEQUENCE_LOCK_DISABLE_BIT | 5, LOCKTIME_VERIFY_SEQUENCE, -1, 0},
        {2, 0x003f0005, LOCKTIME_VERIFY_SEQUENCE, 14, 10},          // bits outside the layout are ignored
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nSequence);
        const CTransaction tx(SpendWithSequence(c.nVersion, c.nSequence));
        std::vector<int> prevHeights = {10};
        const std::pair<int, int64_t> locks = CalculateSequenceLocks(tx, c.flags, &prevHeights, next);
        EXPECT_EQ(locks.first, c.nMinHeight);
        EXPECT_EQ(locks.second, -1);
        EXPECT_EQ(prevHeights[0], c.nPrevHeightAfter);
    }

    // A height lock of 5 on a coin at 10 is met from block 15 on.
    const CTransaction tx(SpendWithSequence(2, 5));
    std::vector<int> prevHeights = {10};
    CBlockIndex at14;
    at14.pprev = tip->GetAncestor(13);
    at14.nHeight = 14;
    EXPECT_FALSE(SequenceLocks(tx, LOCKTIME_VERIFY_SEQUENCE, &prevHeights, at14));
    CBlockIndex at15;
    at15.pprev = tip->GetAncestor(14);
    at15.nHeight = 15;
    EXPECT_TRUE(SequenceLocks(tx, LOCKTIME_VERIFY_SEQUENCE, &prevHeights, at15));
}

TEST(SequenceLocksTest, TimeLockCountsFromTheBlockBeforeTheCoin)
{
    // Heights 0..9 at T+0..T+9: the median time past at 9 is T+5. Two
    // branches from 10 on keep every time at T+516 and at T+517.
    const uint32_t T = 1600000000;
    test::IndexTree tree;
    CBlockIndex* base = nullptr;
    for (int i = 0; i < 10; i++) base = tree.Add(base, 0x20000000, T + i);
    ASSERT_EQ(base->GetMedianTimePast(), T + 5);
    CBlockIndex* tipA = base;
    CBlockIndex* tipB = base;
    for (int i = 0; i < 11; i++) {
        tipA = tree.Add(tipA, 0x20000000, T + 516);
        tipB = tree.Add(tipB, 0x20000000, T + 517);
    }
    // One unit of 512 seconds: the median time past of the block before the
    // coin's, plus 511, must be passed. For a coin confirmed at 10 that is
    // MTP(9); for one at 11 it is MTP(10), which differs from the coin block's own.
    ASSERT_EQ(tipA->GetAncestor(10)->GetMedianTimePast(), T + 5);
    ASSERT_EQ(tipA->GetAncestor(11)->GetMedianTimePast(), T + 6);
    const CTransaction tx(SpendWithSequence(2, CTxIn::SEQUENCE_LOCK_IS_TIME_BIT | 1));
    for (int nCoinHeight : {10, 11}) {
        for (CBlockIndex* tip : {tipA, tipB}) {
            SCOPED_TRACE(nCoinHeight);
            CBlockIndex next;
            next.pprev = tip;
            next.nHeight = tip->nHeight + 1;
            std::vector<int> prevHeights = {nCoinHeight};
            const std::pair<int, int64_t> locks =
                CalculateSequenceLocks(tx, LOCKTIME_VERIFY_SEQUENCE, &prevHeights, next);
            EXPECT_EQ(locks.first, -1);
            EXPECT_EQ(locks.second, T + 5 + 511);
            EXPECT_EQ(SequenceLocks(tx, LOCKTIME_VERIFY_SEQUENCE, &prevHeights, next), tip == tipB);
        }
    }
}

/** A view whose best block is the tip of an indexed chain of 20, holding two
 *  outputs of 1 TVN: one to `OP_NOP10 OP_1`, one to `OP_0`. */
class CheckInputsTest : public ::testing::Test
{
protected:
    test::IndexTree tree{true};
    CCoinsView base;
    CCoinsViewCache view{&base};
    const uint256 prev = uint256S("c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3");

    void SetUp() override
    {
        const CBlockIndex* tip = tree.Extend(nullptr, 20);
        view.SetBestBlock(tip->GetBlockHash());
        CCoinsModifier coins = view.ModifyNewCoins(prev, false);
        coins->nHeight = 19;
        coins->nVersion = 1;
        coins->vout.emplace_back(100000000, CScript() << OP_NOP10 << OP_1);
        coins->vout.emplace_back(100000000, CScript() << OP_0);
    }

    CTransaction Spend(std::vector<uint32_t> outputs) const
    {
        CMutableTransaction mtx;
        for (uint32_t n : outputs) mtx.vin.emplace_back(prev, n);
        mtx.vout.emplace_back(1000, CScript() << OP_TRUE);
        return CTransaction(mtx);
    }
};

TEST_F(CheckInputsTest, SpendHeightIsTheBestBlockPlusOne)
{
    EXPECT_EQ(GetSpendHeight(view), 20);
}

TEST_F(CheckInputsTest, PolicyAndConsensusFailuresAreToldApart)
{
    struct Case {
        uint32_t nOut;
        const char* reason;
        unsigned int nCode;
        int nDoS;
    };
    const Case cases[] = {
        {0, "non-mandatory-script-verify-flag (NOPx reserved for soft-fork upgrades)", REJECT_NONSTANDARD, 0},
        {1, "mandatory-script-verify-flag-failed (Script evaluated without error but finished with a false/empty top stack element)",
         REJECT_INVALID, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nOut);
        const CTransaction tx = Spend({c.nOut});
        PrecomputedTransactionData txdata(tx);
        CValidationState state;
        EXPECT_FALSE(CheckInputs(tx, state, view, true, STANDARD_VERIFY_FLAGS, false, txdata));
        EXPECT_EQ(state.GetRejectReason(), c.reason);
        EXPECT_EQ(state.GetRejectCode(), c.nCode);
        int nDoS = -1;
        EXPECT_TRUE(state.IsInvalid(nDoS));
        EXPECT_EQ(nDoS, c.nDoS);
    }
    // Under the mandatory flags alone the upgradable opcode passes.
    const CTransaction tx = Spend({0});
    PrecomputedTransactionData txdata(tx);
    CValidationState state;
    EXPECT_TRUE(CheckInputs(tx, state, view, true, SCRIPT_VERIFY_P2SH, false, txdata));
    // Without script checks only the amounts count.
    const CTransaction both = Spend({0, 1});
    PrecomputedTransactionData bothdata(both);
    EXPECT_TRUE(CheckInputs(both, state, view, false, STANDARD_VERIFY_FLAGS, false, bothdata));
}

TEST_F(CheckInputsTest, CollectedChecksAreNotRun)
{
    const CTransaction tx = Spend({0, 1});
    PrecomputedTransactionData txdata(tx);
    CValidationState state;
    std::vector<CScriptCheck> vChecks;
    EXPECT_TRUE(CheckInputs(tx, state, view, true, STANDARD_VERIFY_FLAGS, false, txdata, &vChecks));
    EXPECT_TRUE(state.IsValid());
    ASSERT_EQ(vChecks.size(), 2u);
    // A check not yet run holds the unknown-error code.
    EXPECT_EQ(vChecks[1].GetScriptError(), SCRIPT_ERROR_UNSPECIFIED);
    EXPECT_FALSE(vChecks[0]());
    EXPECT_EQ(vChecks[0].GetScriptError(), SCRIPT_ERROR_UPGRADABLE_NOP);
    EXPECT_FALSE(vChecks[1]());
    EXPECT_EQ(vChecks[1].GetScriptError(), SCRIPT_ERROR_FALSE_RESULT);
}

TEST_F(CheckInputsTest, CoinbaseAndMissingInputs)
{
    CMutableTransaction cb;
    cb.vin.emplace_back(COutPoint(), CScript() << OP_1 << OP_1);
    cb.vout.emplace_back(1, CScript() << OP_TRUE);
    const CTransaction coinbase(cb);
    PrecomputedTransactionData cbdata(coinbase);
    CValidationState state;
    EXPECT_TRUE(CheckInputs(coinbase, state, view, true, STANDARD_VERIFY_FLAGS, false, cbdata));

    const CTransaction missing = Spend({2});
    PrecomputedTransactionData txdata(missing);
    std::vector<CScriptCheck> vChecks;
    EXPECT_FALSE(CheckInputs(missing, state, view, true, STANDARD_VERIFY_FLAGS, false, txdata, &vChecks));
    EXPECT_EQ(state.GetDebugMessage(), "Inputs unavailable");
    EXPECT_TRUE(vChecks.empty());
}

} // namespace
