/*
 * Takes entries out of the pool by recursive removal, by a connected block and by clearing, then
 * compares what stays with figures worked out by hand. Each test fills the fixture's pool through
 * Add, triggers a removal and reads back the state it leaves: the witness hash list, spent
 * outputs, fee deltas, or the ancestor and descendant totals of the remaining entries. Where
 * notifications matter, a RemovalRecorder is attached after the additions and before the removal,
 * so it has to exist before the call under test. Reads of the witness list take pool.cs for
 * themselves.
 */
#include "upkeep_helpers.h"

#include "base/memusage.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>

using namespace test;

namespace {

class PoolRemovalTest : public PoolTest
{
protected:
    /** Every pair's entry knows its position, and the list holds exactly the pool's entries. */
    void ExpectWitnessListConsistent()
    {
        LOCK(pool.cs);
        const auto& list = pool.GetWitnessHashes();
        // A fatal assertion leaves only this helper, so the calling test carries on; it stops the
        // loop from running over a list of the wrong length.
        ASSERT_EQ(list.size(), pool.mapTx.size());
        for (size_t i = 0; i < list.size(); i++) {
            EXPECT_EQ(list[i].second->nHashListIndex, i);
            EXPECT_EQ(list[i].first, list[i].second->GetTransaction().GetWitnessHash());
        }
    }

    // The ids are read through each pair's entry instead of its stored hash, so a test can state
    // the expected order in plain txids.
    std::vector<uint256> WitnessOrder()
    {
        LOCK(pool.cs);
        std::vector<uint256> ids;
        for (const auto& pair : pool.GetWitnessHashes()) ids.push_back(pair.second->GetTransaction().GetHash());
        return ids;
    }
};

} // namespace

TEST_F(PoolRemovalTest, WitnessHashList)
{
    const SharedTransaction a = MakeTx({ConfirmedOutpoint(1)}, 1, 1);
    const SharedTransaction b = MakeTx({ConfirmedOutpoint(2)}, 1, 2);
    const SharedTransaction c = MakeTx({ConfirmedOutpoint(3)}, 1, 3);
    Add(a, 1000);
    Add(b, 1000);
    Add(c, 1000);
    EXPECT_EQ(WitnessOrder(), (std::vector<uint256>{a->GetHash(), b->GetHash(), c->GetHash()}));

    // The last pair moves into the freed first position.
    pool.removeRecursive(*a, MemPoolRemovalReason::UNSPECIFIED);
    // Removal does not keep insertion order: with a, b, c at 0, 1, 2, taking a puts c at 0 and
    // leaves b at 1. The moved entry's nHashListIndex has to follow, which the consistency check
    // confirms.
    EXPECT_EQ(WitnessOrder(), (std::vector<uint256>{c->GetHash(), b->GetHash()}));
    ExpectWitnessListConsistent();

    // Removing the entry whose pair is last leaves the other in place.
    pool.removeRecursive(*b, MemPoolRemovalReason::UNSPECIFIED);
    EXPECT_EQ(WitnessOrder(), std::vector<uint256>{c->GetHash()});
    ExpectWitnessListConsistent();

    pool.removeRecursive(*c, MemPoolRemovalReason::UNSPECIFIED);
    EXPECT_TRUE(WitnessOrder().empty());
    EXPECT_EQ(pool.GetTotalTxSize(), 0u);
}

TEST_F(PoolRemovalTest, WitnessListGivesMemoryBackBelowAQuarter)
{
    std::vector<SharedTransaction> txs;
    for (uint32_t i = 0; i < 64; i++) {
        txs.push_back(MakeTx({ConfirmedOutpoint(i)}, 1, i));
        Add(txs.back(), 1000);
    }
    const auto capacity = [&] {
        LOCK(pool.cs);
        return pool.GetWitnessHashes().capacity();
    };
    // The figures below are worked out from 64 slots, so the test ends here if the vector grew to
    // another capacity.
    ASSERT_EQ(capacity(), 64u);

    // Down to a quarter the capacity stays; the figure counts it all along.
    for (size_t i = 0; i < 48; i++) pool.removeRecursive(*txs[i]);
    EXPECT_EQ(pool.size(), 16u);
    EXPECT_EQ(capacity(), 64u);
    ExpectWitnessListConsistent();

    // Below it, the list keeps twice its length, and the figure drops by
    // the entry's own costs and the slots given back, no more.
    const size_t nBefore = pool.DynamicMemoryUsage();
    // Read before the removal, because the entry is gone afterwards and its own usage is part of
    // the expected drop.
    const uint64_t nEntryUsage = Entry(txs[48]).GetMemoryUsage();
    pool.removeRecursive(*txs[48]);
    // 15 entries are left, 15 * 4 = 60 is below 64, and twice 15 gives 30.
    EXPECT_EQ(capacity(), 30u);
    // The list is charged at 40 bytes a slot, so its share goes from the allocation cost of 2560
    // bytes to that of 1200. MallocUsage is applied to each whole block, since rounding makes the
    // cost of the difference a different number.
    EXPECT_EQ(pool.DynamicMemoryUsage(),
              nBefore - (304 + 64 + 160 + nEntryUsage) - memusage::MallocUsage(40 * 64) + memusage::MallocUsage(40 * 30));
    ExpectWitnessListConsistent();

    // Additions up to the new capacity move nothing.
    for (uint32_t i = 64; i < 79; i++) Add(MakeTx({ConfirmedOutpoint(i)}, 1, i), 1000);
    EXPECT_EQ(pool.size(), 30u);
    EXPECT_EQ(capacity(), 30u);
    ExpectWitnessListConsistent();
}

TEST_F(PoolRemovalTest, ReplacementsOnAShrunkPoolDoNotReallocateTheWitnessList)
{
    // A pool just past a power of two, as one that has shrunk from its peak:
    // each step removes two entries and adds one, as a replacement does. The
    // steps stay above a quarter of the list's capacity throughout.
    const uint32_t nEntries = 8193;
    std::deque<SharedTransaction> txs;
    for (uint32_t i = 0; i < nEntries; i++) {
        txs.push_back(MakeTx({ConfirmedOutpoint(i)}, 1, i));
        Add(txs.back(), 1000);
    }
    const auto capacity = [&] {
        LOCK(pool.cs);
        return pool.GetWitnessHashes().capacity();
    };
    size_t nCapacity = capacity();
    int nReallocations = 0;
    for (uint32_t step = 0; step < 4000; step++) {
        for (int k = 0; k < 2; k++) {
            pool.removeRecursive(*txs.front());
            txs.pop_front();
            // Capacity is compared after each single operation, and nCapacity then follows it, so
            // one change counts once and a shrink undone by a later growth counts as two.
            nReallocations += capacity() != nCapacity;
            nCapacity = capacity();
        }
        // Indexes from nEntries upwards were not used in the initial fill, so each addition spends
        // an outpoint of its own.
        txs.push_back(MakeTx({ConfirmedOutpoint(nEntries + step)}, 1, nEntries + step));
        Add(txs.back(), 1000);
        nReallocations += capacity() != nCapacity;
        nCapacity = capacity();
        // Stopping here keeps a list copied at every step from taking minutes.
        ASSERT_LE(nReallocations, 2) << "at step " << step;
    }
    EXPECT_EQ(pool.size(), nEntries - 4000);
    ExpectWitnessListConsistent();
}

TEST_F(PoolRemovalTest, RecursiveRemovalOfAbsentTransactionTakesItsSpenders)
{
    // Never added to the pool. Its spenders use outputs 0 and 2 with a gap at 1, so the search has
    // to go through every output instead of stopping at the first unspent one.
    const SharedTransaction funding = MakeTx({ConfirmedOutpoint(1)}, 3, 1);
    const SharedTransaction x = MakeTx({COutPoint(funding->GetHash(), 0)}, 1, 2);
    const SharedTransaction y = MakeTx({COutPoint(funding->GetHash(), 2)}, 2, 3);
    const SharedTransaction x2 = MakeTx({COutPoint(x->GetHash(), 0)}, 1, 4);
    const SharedTransaction y2 = MakeTx({COutPoint(y->GetHash(), 1), ConfirmedOutpoint(5)}, 1, 5);
    const SharedTransaction other = MakeTx({ConfirmedOutpoint(2)}, 1, 6);
    const SharedTransaction otherChild = MakeTx({COutPoint(other->GetHash(), 0)}, 1, 7);
    for (const SharedTransaction& tx : {x, y, x2, y2, other, otherChild}) Add(tx, 1000);

    RemovalRecorder recorder(pool);
    pool.removeRecursive(*funding, MemPoolRemovalReason::REORGANISATION);
    const std::map<uint256, MemPoolRemovalReason> expected{
        {x->GetHash(), MemPoolRemovalReason::REORGANISATION},
        {y->GetHash(), MemPoolRemovalReason::REORGANISATION},
        {x2->GetHash(), MemPoolRemovalReason::REORGANISATION},
        {y2->GetHash(), MemPoolRemovalReason::REORGANISATION}};
    EXPECT_EQ(recorder.ByTxid(), expected);
    EXPECT_EQ(pool.size(), 2u);
    EXPECT_TRUE(pool.exists(other->GetHash()));
    EXPECT_EQ(Entry(other).GetCountWithDescendants(), 2u);
    // One record each for the single inputs of other and otherChild; the records of the four
    // removed transactions, y2's confirmed input included, are gone.
    EXPECT_EQ(pool.mapNextTx.size(), 2u);

    // A transaction neither in the pool nor spent by it changes nothing.
    pool.removeRecursive(*MakeTx({ConfirmedOutpoint(9)}, 2, 8), MemPoolRemovalReason::REORGANISATION);
    EXPECT_EQ(pool.size(), 2u);
}

TEST_F(PoolRemovalTest, BlockTakesParentAndLeavesChild)
{
    const SharedTransaction parent = MakeTx({ConfirmedOutpoint(1)}, 2, 1, 200);
    const SharedTransaction child = MakeTx({COutPoint(parent->GetHash(), 0)}, 1, 2, 300);
    // Spends both child and parent, so it starts with two pool parents and ancestor totals of 200
    // + 300 + 400 = 900 in size and 9000 in fees.
    const SharedTransaction grandchild = MakeTx({COutPoint(child->GetHash(), 0), COutPoint(parent->GetHash(), 1)}, 1, 3, 400);
    Add(parent, 1000, 0, 0, false, 8);
    Add(child, 3000, 0, 0, false, 4);
    Add(grandchild, 5000, 0, 0, false, 2);
    // Stays out of the pool, to show that a block transaction without an entry is passed over and
    // not reported.
    const SharedTransaction outsider = MakeTx({ConfirmedOutpoint(7)}, 1, 4);

    RemovalRecorder recorder(pool);
    pool.removeForBlock({outsider, parent}, 1);
    EXPECT_EQ(recorder.ByTxid(), (std::map<uint256, MemPoolRemovalReason>{{parent->GetHash(), MemPoolRemovalReason::IN_BLOCK}}));

    const CTxMemPoolEntry& c = Entry(child);
    EXPECT_EQ(c.GetCountWithAncestors(), 1u);
    EXPECT_EQ(c.GetSizeWithAncestors(), 300u);
    EXPECT_EQ(c.GetModFeesWithAncestors(), 3000);
    EXPECT_EQ(c.GetSigOpCostWithAncestors(), 4);
    EXPECT_EQ(c.GetCountWithDescendants(), 2u);
    const CTxMemPoolEntry& g = Entry(grandchild);
    // Only the parent's share is subtracted: size 900 - 200 = 700, fees 9000 - 1000 = 8000,
    // signature operations 14 - 8 = 6.
    EXPECT_EQ(g.GetCountWithAncestors(), 2u);
    EXPECT_EQ(g.GetSizeWithAncestors(), 700u);
    EXPECT_EQ(g.GetModFeesWithAncestors(), 8000);
    EXPECT_EQ(g.GetSigOpCostWithAncestors(), 6);
    LOCK(pool.cs);
    EXPECT_TRUE(pool.GetMemPoolParents(pool.mapTx.find(child->GetHash())).empty());
    EXPECT_EQ(pool.GetMemPoolParents(pool.mapTx.find(grandchild->GetHash())).size(), 1u);
}

TEST_F(PoolRemovalTest, BlockOfAChainCountsEachLeaverOnceInWhatStays)
{
    // P and C in the block; G descends from both (through two inputs) and
    // stays; X, below C, leaves as a conflict of the block's third transaction.
    const COutPoint contested = ConfirmedOutpoint(9);
    const SharedTransaction p = MakeTx({ConfirmedOutpoint(1)}, 2, 1, 200);
    const SharedTransaction c = MakeTx({COutPoint(p->GetHash(), 0)}, 2, 2, 300);
    const SharedTransaction g = MakeTx({COutPoint(c->GetHash(), 0), COutPoint(p->GetHash(), 1)}, 1, 3, 400);
    const SharedTransaction x = MakeTx({COutPoint(c->GetHash(), 1), contested}, 1, 4, 500);
    const SharedTransaction gChild = MakeTx({COutPoint(g->GetHash(), 0)}, 1, 5, 600);
    Add(p, 1000, 0, 0, false, 8);
    Add(c, 3000, 0, 0, false, 4);
    Add(g, 5000, 0, 0, false, 2);
    Add(x, 7000, 0, 0, false, 1);
    Add(gChild, 9000, 0, 0, false, 1);
    const SharedTransaction spender = MakeTx({contested}, 1, 6);

    RemovalRecorder recorder(pool);
    pool.removeForBlock({p, c, spender}, 1);
    // Compares the vector, not the map, so the order counts too: block transactions in block
    // order, then the conflict.
    EXPECT_EQ(recorder.removed, (std::vector<std::pair<uint256, MemPoolRemovalReason>>{
                                    {p->GetHash(), MemPoolRemovalReason::IN_BLOCK},
                                    {c->GetHash(), MemPoolRemovalReason::IN_BLOCK},
                                    {x->GetHash(), MemPoolRemovalReason::BLOCK_CONFLICT}}));

    const CTxMemPoolEntry& eg = Entry(g);
    // Before the block g counted p, c and itself, 900 in size. Taking off 200 and 300 once each
    // leaves 400; subtracting p again through its second path would leave 200.
    EXPECT_EQ(eg.GetCountWithAncestors(), 1u);
    EXPECT_EQ(eg.GetSizeWithAncestors(), 400u);
    EXPECT_EQ(eg.GetModFeesWithAncestors(), 5000);
    EXPECT_EQ(eg.GetSigOpCostWithAncestors(), 2);
    EXPECT_EQ(eg.GetCountWithDescendants(), 2u);
    EXPECT_EQ(eg.GetModFeesWithDescendants(), 14000);
    const CTxMemPoolEntry& eChild = Entry(gChild);
    // The change has to reach past direct children: gChild drops from four to two, and its size
    // from 1500 to 1000.
    EXPECT_EQ(eChild.GetCountWithAncestors(), 2u);
    EXPECT_EQ(eChild.GetSizeWithAncestors(), 1000u);
    EXPECT_EQ(eChild.GetModFeesWithAncestors(), 14000);
    EXPECT_EQ(eChild.GetSigOpCostWithAncestors(), 3);
    EXPECT_EQ(pool.size(), 2u);
}

TEST_F(PoolRemovalTest, BlockConflictForgetsDeltaAndTakesDescendants)
{
    const COutPoint contested = ConfirmedOutpoint(1);
    const SharedTransaction loser = MakeTx({contested, ConfirmedOutpoint(2)}, 1, 1);
    const SharedTransaction loserChild = MakeTx({COutPoint(loser->GetHash(), 0)}, 1, 2);
    const SharedTransaction keeper = MakeTx({ConfirmedOutpoint(3)}, 1, 3);
    Add(loser, 1000);
    Add(loserChild, 1000);
    Add(keeper, 1000);
    pool.PrioritiseTransaction(loser->GetHash(), 5000);
    pool.PrioritiseTransaction(loserChild->GetHash(), 7000);

    const SharedTransaction blockTx = MakeTx({contested}, 1, 4);
    // A delta may exist for a transaction that is not in the pool; the block clears it all the
    // same.
    pool.PrioritiseTransaction(blockTx->GetHash(), 100);
    RemovalRecorder recorder(pool);
    pool.removeForBlock({blockTx}, 1);
    EXPECT_EQ(recorder.ByTxid(), (std::map<uint256, MemPoolRemovalReason>{
                                     {loser->GetHash(), MemPoolRemovalReason::BLOCK_CONFLICT},
                                     {loserChild->GetHash(), MemPoolRemovalReason::BLOCK_CONFLICT}}));
    EXPECT_EQ(pool.mapDeltas.count(loser->GetHash()), 0u);
    EXPECT_EQ(pool.mapDeltas.count(blockTx->GetHash()), 0u);
    EXPECT_EQ(pool.mapDeltas.count(loserChild->GetHash()), 1u); // only the direct conflict's delta goes
    EXPECT_TRUE(pool.exists(keeper->GetHash()));
    // Only keeper's input is left. Both of loser's records must go, including that of the input
    // the block did not contest.
    EXPECT_EQ(pool.mapNextTx.size(), 1u);
}

TEST_F(PoolRemovalTest, ClearKeepsDeltasSilently)
{
    const SharedTransaction a = MakeTx({ConfirmedOutpoint(1)}, 1, 1, 200);
    const SharedTransaction b = MakeTx({COutPoint(a->GetHash(), 0)}, 1, 2, 200);
    Add(a, 1000);
    Add(b, 1000);
    pool.PrioritiseTransaction(b->GetHash(), 2500);
    // Taken after the additions and the prioritisation, so the difference below is due to clear
    // alone.
    const unsigned int nUpdates = pool.GetTransactionsUpdated();

    RemovalRecorder recorder(pool);
    pool.clear();
    EXPECT_TRUE(recorder.removed.empty());
    EXPECT_EQ(pool.size(), 0u);
    EXPECT_EQ(pool.GetTotalTxSize(), 0u);
    EXPECT_TRUE(pool.mapNextTx.empty());
    EXPECT_EQ(pool.GetTransactionsUpdated(), nUpdates + 1);
    EXPECT_EQ(pool.mapDeltas.size(), 1u);

    Add(b, 1000);
    // The surviving delta is applied on entry, 1000 + 2500 = 3500. With a no longer in the pool, b
    // counts only itself as an ancestor.
    EXPECT_EQ(Entry(b).GetModFee(), 3500);
    EXPECT_EQ(Entry(b).GetCountWithAncestors(), 1u);
}
