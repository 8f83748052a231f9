/*
 * Exercises the pool's lookups, ordering, fee deltas and update counter on small hand-built
 * transaction graphs, comparing each result with numbers worked out by hand. Transactions are
 * linked by naming a parent's hash in an input and are entered parents before children, so the
 * package totals build up along the chain. Fee deltas go in through PrioritiseTransaction, stay in
 * mapDeltas whether or not the id is in the pool, and are read back either from an entry's totals
 * or through ApplyDelta on a caller's fee.
 */
#include "base/utilmoneystr.h"
#include "storage/coins.h"
#include "upkeep_helpers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

using namespace test;
using ::testing::HasSubstr;

namespace {

class PoolQueryTest : public PoolTest
{
};

} // namespace

TEST_F(PoolQueryTest, DepthAndScoreAndChainLimit)
{
    // A chain a -> b -> c and an independent d paying a higher rate than a.
    const SharedTransaction a = MakeTx({ConfirmedOutpoint(1)}, 2, 1, 200);
    const SharedTransaction b = MakeTx({COutPoint(a->GetHash(), 0)}, 1, 2, 200);
    const SharedTransaction c = MakeTx({COutPoint(b->GetHash(), 0)}, 1, 3, 200);
    const SharedTransaction d = MakeTx({ConfirmedOutpoint(2)}, 1, 4, 200);
    const SharedTransaction e = MakeTx({COutPoint(a->GetHash(), 1)}, 1, 5, 200);
    const SharedTransaction absent = MakeTx({ConfirmedOutpoint(3)}, 1, 6, 200);
    Add(a, 1000);
    Add(b, 50000);
    Add(c, 100);
    Add(d, 3000);
    Add(e, 20000);

    // Neither id is in the pool, so neither comes first. The next two checks show that an id in
    // the pool precedes an absent one, whichever side it is passed on.
    EXPECT_FALSE(pool.CompareDepthAndScore(absent->GetHash(), uint256()));
    EXPECT_TRUE(pool.CompareDepthAndScore(a->GetHash(), absent->GetHash()));
    EXPECT_FALSE(pool.CompareDepthAndScore(absent->GetHash(), a->GetHash()));
    EXPECT_TRUE(pool.CompareDepthAndScore(d->GetHash(), a->GetHash()));  // same depth, higher rate
    EXPECT_TRUE(pool.CompareDepthAndScore(a->GetHash(), b->GetHash()));  // parent first, whatever its rate
    EXPECT_FALSE(pool.CompareDepthAndScore(c->GetHash(), b->GetHash()));

    // The vector starts with a null hash to show that queryHashes replaces the old contents rather
    // than appending to them.
    std::vector<uint256> vtxid{uint256()};
    pool.queryHashes(vtxid);
    // Ordered by ancestor count including itself, then by rate: d and a have 1, b and e have 2, c
    // has 3. Within a count the fee decides here, 3000 before 1000 and 50000 before 20000.
    const std::vector<uint256> expected{d->GetHash(), a->GetHash(), b->GetHash(), e->GetHash(), c->GetHash()};
    EXPECT_EQ(vtxid, expected);

    // The limit is strict: even d, alone with a count of 1 in both directions, is not within a
    // limit of 1.
    for (const SharedTransaction& tx : {a, b, c, d, e}) EXPECT_FALSE(pool.TransactionWithinChainLimit(tx->GetHash(), 1));
    // An id outside the pool has no chain to measure, so it passes whatever the limit, even 0.
    EXPECT_TRUE(pool.TransactionWithinChainLimit(absent->GetHash(), 1));
    EXPECT_TRUE(pool.TransactionWithinChainLimit(absent->GetHash(), 0));
    // b has 2 ancestors with itself and 2 descendants with itself; a has 4 with its descendants.
    EXPECT_TRUE(pool.TransactionWithinChainLimit(b->GetHash(), 3));
    EXPECT_FALSE(pool.TransactionWithinChainLimit(a->GetHash(), 4));
    EXPECT_TRUE(pool.TransactionWithinChainLimit(a->GetHash(), 5));
    // c has only itself as descendant but 3 ancestors counting itself, so the ancestor side alone
    // is enough to fail a limit of 3.
    EXPECT_FALSE(pool.TransactionWithinChainLimit(c->GetHash(), 3));

    // c spends an output of b, which is in the pool, while a spends only a confirmed output.
    EXPECT_FALSE(pool.HasNoInputsOf(*c));
    EXPECT_TRUE(pool.HasNoInputsOf(*a));
}

TEST_F(PoolQueryTest, DeltaRecordedBeforeEntry)
{
    const SharedTransaction tx = MakeTx({ConfirmedOutpoint(1)}, 1, 1, 200);
    const SharedTransaction other = MakeTx({ConfirmedOutpoint(2)}, 1, 2, 200);
    pool.PrioritiseTransaction(tx->GetHash(), 700);
    pool.PrioritiseTransaction(other->GetHash(), 300);
    pool.PrioritiseTransaction(other->GetHash(), -300);
    // Steps of 300 and -300 cancel, yet the record stays with a value of 0. The count has to be
    // checked first, since operator[] on the next line would itself create a missing record as 0.
    ASSERT_EQ(pool.mapDeltas.count(other->GetHash()), 1u);
    EXPECT_EQ(pool.mapDeltas[other->GetHash()], 0);

    CAmount nFee = 100;
    pool.ApplyDelta(tx->GetHash(), nFee);
    EXPECT_EQ(nFee, 800);
    pool.ApplyDelta(uint256(), nFee);
    EXPECT_EQ(nFee, 800);

    Add(tx, 1000);
    Add(other, 1000);
    // The delta recorded earlier is picked up on entry: 1000 + 700 = 1700, in the entry's own fee
    // and in both package totals.
    EXPECT_EQ(Entry(tx).GetModFee(), 1700);
    EXPECT_EQ(Entry(tx).GetModFeesWithAncestors(), 1700);
    EXPECT_EQ(Entry(tx).GetModFeesWithDescendants(), 1700);
    EXPECT_EQ(Entry(other).GetFeeAdjustment(), 0);
    EXPECT_EQ(Entry(other).GetModFee(), 1000);

    pool.ClearPrioritisation(tx->GetHash());
    EXPECT_EQ(pool.mapDeltas.count(tx->GetHash()), 0u);
    nFee = 5;
    pool.ApplyDelta(tx->GetHash(), nFee);
    EXPECT_EQ(nFee, 5);
}

TEST_F(PoolQueryTest, PrioritiseMovesEveryPackageTotal)
{
    const SharedTransaction parent = MakeTx({ConfirmedOutpoint(1)}, 1, 1, 200);
    const SharedTransaction tx = MakeTx({COutPoint(parent->GetHash(), 0)}, 1, 2, 300);
    const SharedTransaction child = MakeTx({COutPoint(tx->GetHash(), 0)}, 1, 3, 400);
    const SharedTransaction bystander = MakeTx({ConfirmedOutpoint(2)}, 1, 4, 250);
    Add(parent, 1000);
    Add(tx, 2000);
    Add(child, 4000);
    Add(bystander, 8000);

    struct Totals {
        CAmount nAnc, nDesc, nMod;
        bool operator==(const Totals& o) const { return nAnc == o.nAnc && nDesc == o.nDesc && nMod == o.nMod; }
    };
    const auto totals = [&](const SharedTransaction& t) {
        const CTxMemPoolEntry& e = Entry(t);
        return Totals{e.GetModFeesWithAncestors(), e.GetModFeesWithDescendants(), e.GetModFee()};
    };
    // Totals holds plain copies, so these values stay as they were while the entries change below.
    const Totals before[4] = {totals(parent), totals(tx), totals(child), totals(bystander)};

    OnNewThread([&] { pool.PrioritiseTransaction(tx->GetHash(), 10000); });

    // A fee change on tx reaches its ancestors' descendant totals and its descendants' ancestor
    // totals, but not their own fees. Here the parent's descendant total goes from 7000 to 17000.
    // The extra parentheses keep the preprocessor from splitting the braced list at its commas.
    EXPECT_TRUE((totals(parent) == Totals{before[0].nAnc, before[0].nDesc + 10000, before[0].nMod}));
    EXPECT_TRUE((totals(tx) == Totals{before[1].nAnc + 10000, before[1].nDesc + 10000, before[1].nMod + 10000}));
    EXPECT_TRUE((totals(child) == Totals{before[2].nAnc + 10000, before[2].nDesc, before[2].nMod}));
    EXPECT_TRUE(totals(bystander) == before[3]);
    EXPECT_EQ(Entry(tx).GetFeeAdjustment(), 10000);
    // The log says feerate, but the number is the absolute amount passed in: 10000 units print as
    // 0.0001 of a coin.
    EXPECT_THAT(LogText(), HasSubstr("PrioritiseTransaction: " + tx->GetHash().ToString() + " feerate += 0.0001\n"));

    // A second step adds to the recorded total.
    pool.PrioritiseTransaction(tx->GetHash(), -4000);
    EXPECT_EQ(Entry(tx).GetFeeAdjustment(), 6000);
    EXPECT_EQ(Entry(parent).GetModFeesWithDescendants(), before[0].nDesc + 6000);
    EXPECT_EQ(Entry(child).GetModFeesWithAncestors(), before[2].nAnc + 6000);
}

TEST_F(PoolQueryTest, DeltasStopAtTheMoneyLimit)
{
    const SharedTransaction parent = MakeTx({ConfirmedOutpoint(1)}, 1, 1, 200);
    const SharedTransaction tx = MakeTx({COutPoint(parent->GetHash(), 0)}, 1, 2, 300);
    const SharedTransaction child = MakeTx({COutPoint(tx->GetHash(), 0)}, 1, 3, 400);
    Add(parent, 1000);
    Add(tx, 2000);
    Add(child, 4000);
    // The fee and the two package totals of each entry, delta included.
    const auto expectFees = [&](CAmount nDelta) {
        EXPECT_EQ(pool.mapDeltas[tx->GetHash()], nDelta);
        EXPECT_EQ(Entry(tx).GetModFee(), 2000 + nDelta);
        EXPECT_EQ(Entry(tx).GetModFeesWithAncestors(), 3000 + nDelta);
        EXPECT_EQ(Entry(tx).GetModFeesWithDescendants(), 6000 + nDelta);
        EXPECT_EQ(Entry(parent).GetModFeesWithDescendants(), 7000 + nDelta);
        EXPECT_EQ(Entry(child).GetModFeesWithAncestors(), 7000 + nDelta);
        // The parent's ancestor total and the child's descendant total do not include tx, so no
        // delta may move them.
        EXPECT_EQ(Entry(parent).GetModFeesWithAncestors(), 1000);
        EXPECT_EQ(Entry(child).GetModFeesWithDescendants(), 4000);
    };

    // Two steps of 2^62 would pass the 64-bit range; the total stops at the limit.
    const CAmount nHuge = CAmount{1} << 62;
    pool.PrioritiseTransaction(tx->GetHash(), nHuge);
    pool.PrioritiseTransaction(tx->GetHash(), nHuge);
    expectFees(MONEY_LIMIT);
    // From the limit a step moves the total by what it asks, and the other way
    // the total stops at the negative limit.
    pool.PrioritiseTransaction(tx->GetHash(), -1000);
    // What was cut off at the limit is not remembered; otherwise a step of -1000 would vanish into
    // the excess and leave the total at the limit.
    expectFees(MONEY_LIMIT - 1000);
    for (int i = 0; i < 3; i++) pool.PrioritiseTransaction(tx->GetHash(), -nHuge);
    expectFees(-MONEY_LIMIT);
    pool.PrioritiseTransaction(tx->GetHash(), 500);
    expectFees(-MONEY_LIMIT + 500);
    // The log shows the step as requested, not the smaller change left after the limit.
    EXPECT_THAT(LogText(), HasSubstr("PrioritiseTransaction: " + tx->GetHash().ToString() + " feerate += " + FormatMoney(nHuge) + "\n"));

    // The same for an id outside the pool, from the ends of the 64-bit range;
    // the delta applied to a fee stops at the range's ends.
    const uint256 absent = ConfirmedOutpoint(9).hash;
    pool.PrioritiseTransaction(absent, std::numeric_limits<CAmount>::max());
    pool.PrioritiseTransaction(absent, std::numeric_limits<CAmount>::max());
    EXPECT_EQ(pool.mapDeltas[absent], MONEY_LIMIT);
    // Only 5 below the top of the range, so adding the delta would overflow; the result stays at
    // the maximum.
    CAmount nFee = std::numeric_limits<CAmount>::max() - 5;
    pool.ApplyDelta(absent, nFee);
    EXPECT_EQ(nFee, std::numeric_limits<CAmount>::max());
    pool.PrioritiseTransaction(absent, std::numeric_limits<CAmount>::min());
    EXPECT_EQ(pool.mapDeltas[absent], -MONEY_LIMIT);
    nFee = std::numeric_limits<CAmount>::min() + 5;
    pool.ApplyDelta(absent, nFee);
    EXPECT_EQ(nFee, std::numeric_limits<CAmount>::min());
    // Away from the ends of the range the delta is added in full.
    nFee = 1000;
    pool.ApplyDelta(absent, nFee);
    EXPECT_EQ(nFee, 1000 - MONEY_LIMIT);
}

TEST_F(PoolQueryTest, PruneSpentMarksExactlyThePoolSpends)
{
    const SharedTransaction funding = MakeTx({ConfirmedOutpoint(1)}, 5, 1);
    // Spends of outputs 1 and 3, and of outputs of the ids just below and above it.
    Add(MakeTx({COutPoint(funding->GetHash(), 1), COutPoint(funding->GetHash(), 3)}, 1, 2), 1000);
    uint256 below = funding->GetHash(), above = funding->GetHash();
    // The neighbours differ from the funding id only in the last byte. Their spends use outputs 2
    // and 0, which nobody spends on funding itself, so a lookup straying past its own id would
    // show up as a wrongly missing output.
    below.begin()[31] -= 1;
    above.begin()[31] += 1;
    Add(MakeTx({COutPoint(below, 2), COutPoint(above, 0)}, 1, 3), 1000);

    CCoins coins(*funding, 10);
    pool.pruneSpent(funding->GetHash(), coins);
    // Outputs 0, 2 and 4 must remain available.
    for (unsigned int n = 0; n < 5; n++) EXPECT_EQ(coins.IsAvailable(n), n != 1 && n != 3) << n;

    CCoins untouched(*funding, 10);
    pool.pruneSpent(ConfirmedOutpoint(8).hash, untouched); // an id nobody spends
    for (unsigned int n = 0; n < 5; n++) EXPECT_TRUE(untouched.IsAvailable(n));
}

TEST_F(PoolQueryTest, UpdateCounter)
{
    // Later checks are relative to this reading, so the test does not depend on where the counter
    // starts.
    const unsigned int nStart = pool.GetTransactionsUpdated();
    pool.AddTransactionsUpdated(3);
    EXPECT_EQ(pool.GetTransactionsUpdated(), nStart + 3);
    Add(MakeTx({ConfirmedOutpoint(1)}, 1, 1), 1000);
    // Adding one transaction to the pool raises the counter by one.
    EXPECT_EQ(pool.GetTransactionsUpdated(), nStart + 4);
    // In 32-bit unsigned arithmetic adding 0xffffffff is the same as subtracting 1, so the counter
    // wraps from nStart + 4 to nStart + 3.
    pool.AddTransactionsUpdated(0xffffffffu);
    EXPECT_EQ(pool.GetTransactionsUpdated(), nStart + 3);
}
