// The rolling set of recent hashes against an exact model of its generations,
// its false-positive rate when full, the choice of the slot that gives way
// in full buckets, and resets.
#include "net/rollinghashset.h"

#include "hashkeys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

namespace {

TEST(RollingHashSetTest, RemembersTheLatestGenerationsLikeTheModel)
{
    // 50,000 elements: generations of 25,000 inserts. The model records the
    // generation of each key's latest insert; the keys of the current and the
    // two previous generations must all be held, older ones at most by chance.
    const uint64_t nPerGeneration = 25000;
    CRollingHashSet set(50000);
    std::map<uint64_t, uint64_t> mapLatest;
    uint64_t nInserts = 0, nNext = 0;
    auto check = [&](uint64_t nCurrent) {
        size_t nHeld = 0, nOldSeen = 0;
        for (const auto& [nKey, nGeneration] : mapLatest) {
            if (nGeneration + 2 >= nCurrent) {
                ASSERT_TRUE(set.contains(SpreadKey(nKey))) << nKey << " after " << nInserts;
                nHeld++;
            } else {
                nOldSeen += set.contains(SpreadKey(nKey));
            }
        }
        EXPECT_GE(nHeld, std::min<uint64_t>(nInserts, 2 * nPerGeneration) - nInserts / 7);
        EXPECT_LE(nOldSeen, 1u);
    };
    while (nInserts < 8 * nPerGeneration + 123) {
        // Every seventh insert repeats a key from about 60,000 inserts back:
        // forgotten at times, still held at others, moved to the current
        // generation in both cases.
        const uint64_t nKey = (nInserts % 7 == 6 && nNext > 60000) ? nNext - 60000 : nNext++;
        set.insert(SpreadKey(nKey));
        mapLatest[nKey] = nInserts / nPerGeneration;
        nInserts++;
        if (nInserts % nPerGeneration == 0 || nInserts % nPerGeneration == 1 || nInserts % 49999 == 0) {
            check((nInserts - 1) / nPerGeneration);
        }
    }
    check((nInserts - 1) / nPerGeneration);
}

TEST(RollingHashSetTest, BatchInsertsHoldWhatSingleInsertsHold)
{
    // Batches of every size around the group of keys fetched together, across
    // generation changes: the latest 50,000 keys (two generations) are all
    // held, and keys four generations back show at most by chance.
    for (const size_t nBatch : {1, 15, 16, 17, 64, 1000}) {
        CRollingHashSet set(50000);
        std::vector<uint256> vKeys;
        for (uint64_t i = 0; i < 200000; i++) vKeys.push_back(SpreadKey(i));
        for (size_t nStart = 0; nStart < vKeys.size(); nStart += nBatch) {
            set.insert(vKeys.data() + nStart, std::min(nBatch, vKeys.size() - nStart));
        }
        for (size_t i = vKeys.size() - 50000; i < vKeys.size(); i++) ASSERT_TRUE(set.contains(vKeys[i])) << nBatch << " " << i;
        size_t nOldSeen = 0;
        for (size_t i = 0; i < vKeys.size() - 100000; i++) nOldSeen += set.contains(vKeys[i]);
        EXPECT_LE(nOldSeen, 1u) << nBatch;
    }
}

TEST(RollingHashSetTest, FalsePositivesOfAFullSetStayFarBelowTheBloomFiltersRate)
{
    // Three full generations (75,000 keys): 2,000,000 keys never inserted may
    // show at most 2 hits at the rate of 0.000001 the known-inventory bloom
    // filter had; a 30-bit tag in two buckets expects about 0.04.
    CRollingHashSet set(50000);
    for (uint64_t i = 0; i < 75000; i++) set.insert(SpreadKey(i));
    for (uint64_t i = 0; i < 75000; i++) ASSERT_TRUE(set.contains(SpreadKey(i))) << i;
    int nFalse = 0;
    for (uint64_t i = 1000000; i < 3000000; i++) nFalse += set.contains(SpreadKey(i));
    EXPECT_LE(nFalse, 2);

    // Within the memory of the bloom filter it replaces (67,396 words).
    EXPECT_EQ(set.GetBucketCount(), 8192u);
    EXPECT_LE(set.GetBucketCount() * CRollingHashSet::SLOTS_PER_BUCKET * sizeof(uint32_t), 67396 * sizeof(uint64_t));
}

TEST(RollingHashSetTest, FullBucketsGiveUpTheOldestGeneration)
{
    // One bucket of 16 slots, generations of 10: keys 1-10 are the first
    // generation, 11-16 fill the bucket in the second, and 17-20 each take
    // the place of a first-generation key.
    CRollingHashSet set(20, 1);
    for (uint64_t i = 1; i <= 20; i++) set.insert(SpreadKey(i));
    for (uint64_t i = 11; i <= 20; i++) EXPECT_TRUE(set.contains(SpreadKey(i))) << i;
    int nFirstHeld = 0;
    for (uint64_t i = 1; i <= 10; i++) nFirstHeld += set.contains(SpreadKey(i));
    EXPECT_EQ(nFirstHeld, 6);

    // Re-inserting a held key (the first insert of the third generation)
    // takes no slot: nothing gives way.
    set.insert(SpreadKey(15));
    for (uint64_t i = 11; i <= 20; i++) EXPECT_TRUE(set.contains(SpreadKey(i))) << i;
    nFirstHeld = 0;
    for (uint64_t i = 1; i <= 10; i++) nFirstHeld += set.contains(SpreadKey(i));
    EXPECT_EQ(nFirstHeld, 6);
}

TEST(RollingHashSetTest, ResetForgetsEverything)
{
    CRollingHashSet set(1000);
    set.reset(); // before the slots exist
    EXPECT_FALSE(set.contains(SpreadKey(1)));
    for (int nRound = 0; nRound < 2; nRound++) {
        for (uint64_t i = 0; i < 1000; i++) set.insert(SpreadKey(i));
        set.reset();
        int nSeen = 0;
        for (uint64_t i = 0; i < 1000; i++) nSeen += set.contains(SpreadKey(i));
        EXPECT_EQ(nSeen, 0) << nRound;
    }
    set.insert(SpreadKey(5));
    EXPECT_TRUE(set.contains(SpreadKey(5)));
}

} // namespace
