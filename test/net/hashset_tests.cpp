// The flat set of hashes against std::set under random inserts, erases and
// look-ups, its size under churn, and the table a full asked-for set needs,
// under turnover and once emptied.
#include "net/hashset.h"

#include "base/random.h"
#include "hashkeys.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

TEST(SaltedHashSetTest, AgreesWithAnOrderedSet)
{
    // Key universes of a few dozen to some thousands: the small ones keep the
    // table small, so that runs wrap around its end and erased slots pile up
    // until the table is rebuilt at its size; the large ones make it grow.
    // The zero hash is a key like any other.
    FastRandomContext rng(true);
    for (const uint64_t nUniverse : {5, 40, 300, 5000}) {
        CSaltedHashSet set;
        std::set<uint256> model;
        for (int nStep = 0; nStep < 200000; nStep++) {
            const uint256 key = rng.NextWord() % 8 == 0 ? uint256() : SpreadKey(rng.NextWord() % nUniverse);
            switch (rng.NextWord() % 3) {
            case 0:
                ASSERT_EQ(set.insert(key), model.insert(key).second) << nUniverse << " step " << nStep;
                break;
            case 1:
                ASSERT_EQ(set.erase(key), model.erase(key)) << nUniverse << " step " << nStep;
                break;
            default:
                ASSERT_EQ(set.count(key), model.count(key)) << nUniverse << " step " << nStep;
            }
            ASSERT_EQ(set.size(), model.size());
        }
        for (uint64_t i = 0; i < nUniverse; i++) ASSERT_EQ(set.count(SpreadKey(i)), model.count(SpreadKey(i))) << i;

        const size_t nSlots = set.GetSlotCount();
        set.clear();
        EXPECT_TRUE(set.empty());
        EXPECT_EQ(set.GetSlotCount(), nSlots);
        for (uint64_t i = 0; i < nUniverse; i++) ASSERT_EQ(set.count(SpreadKey(i)), 0u) << i;
        EXPECT_TRUE(set.insert(SpreadKey(1)));
        EXPECT_FALSE(set.insert(SpreadKey(1)));
    }
}

TEST(SaltedHashSetTest, ChurnDoesNotGrowTheTable)
{
    // A peer's set sees every hash once and loses it again, not always in the
    // order it came. Two million distinct keys through a set of 890 in 2,048
    // slots, each erase taking a random key: the erased slots fill the table,
    // and it is rebuilt at its size, not doubled.
    FastRandomContext rng(true);
    CSaltedHashSet set;
    std::vector<uint64_t> vLive;
    for (uint64_t i = 0; i < 2000000; i++) {
        ASSERT_TRUE(set.insert(SpreadKey(i)));
        vLive.push_back(i);
        if (vLive.size() > 890) {
            const size_t nPick = rng.NextWord() % vLive.size();
            ASSERT_EQ(set.erase(SpreadKey(vLive[nPick])), 1u) << i;
            vLive[nPick] = vLive.back();
            vLive.pop_back();
        }
    }
    EXPECT_EQ(set.size(), 890u);
    EXPECT_EQ(set.GetSlotCount(), 2048u);
    for (const uint64_t n : vLive) ASSERT_EQ(set.count(SpreadKey(n)), 1u) << n;
}

TEST(SaltedHashSetTest, AFullAskedForSetFitsItsTable)
{
    // The asked-for set stops growing past 100,001 hashes: 131,072 slots of
    // 33 bytes hold them, about 4.3 MB.
    const uint64_t nFull = 100001;
    CSaltedHashSet set;
    EXPECT_EQ(set.GetSlotCount(), 0u);
    for (uint64_t i = 0; i < nFull; i++) ASSERT_TRUE(set.insert(SpreadKey(i)));
    EXPECT_EQ(set.size(), nFull);
    EXPECT_EQ(set.GetSlotCount(), 131072u);
    for (uint64_t i = 0; i < nFull; i++) ASSERT_EQ(set.count(SpreadKey(i)), 1u) << i;
    EXPECT_EQ(set.count(SpreadKey(nFull)), 0u);

    // A peer that sends the transactions it announced while it announces new
    // ones keeps the set full as every hash in it changes, several times
    // over: the oldest hash goes, a new one comes. The table stays as it is.
    const uint64_t nTurnovers = 400000;
    for (uint64_t i = 0; i < nTurnovers; i++) {
        ASSERT_EQ(set.erase(SpreadKey(i)), 1u) << i;
        ASSERT_TRUE(set.insert(SpreadKey(nFull + i))) << i;
    }
    EXPECT_EQ(set.size(), nFull);
    EXPECT_EQ(set.GetSlotCount(), 131072u);
    for (uint64_t i = nTurnovers; i < nTurnovers + nFull; i++) ASSERT_EQ(set.count(SpreadKey(i)), 1u) << i;
    EXPECT_EQ(set.count(SpreadKey(nTurnovers - 1)), 0u);

    // Emptied, it gives its table back; filled again, it takes as much as before.
    for (uint64_t i = nTurnovers; i < nTurnovers + nFull; i++) ASSERT_EQ(set.erase(SpreadKey(i)), 1u) << i;
    EXPECT_TRUE(set.empty());
    EXPECT_LE(set.GetSlotCount(), 64u);
    for (uint64_t i = 0; i < nFull; i++) ASSERT_TRUE(set.insert(SpreadKey(i)));
    EXPECT_EQ(set.GetSlotCount(), 131072u);
}

} // namespace
