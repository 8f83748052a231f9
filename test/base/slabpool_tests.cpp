// Slab pool: objects are distinct, aligned and do not overlap across slabs,
// freed room is reused, and threads may share a pool; with and without slabs.
#include "base/slabpool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <unordered_map>
#include <thread>
#include <vector>

namespace slabpool_tests {

// The parameter is handed to the pool's constructor and chooses between slabs and the plain heap.
class SlabPoolTest : public ::testing::TestWithParam<bool>
{
};

TEST_P(SlabPoolTest, ObjectsAreDistinctAlignedAndKeepTheirBytes)
{
    const size_t nSize = 152;
    CSlabPool pool(nSize, GetParam());
    // More than two slabs' worth.
    const size_t nCount = 2 * CSlabPool::SLAB_BYTES / nSize + 100;
    std::vector<unsigned char*> vObjects;
    for (size_t i = 0; i < nCount; ++i) {
        unsigned char* p = static_cast<unsigned char*>(pool.Allocate());
        ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % alignof(std::max_align_t), 0u);
        // Fills the whole object with the low byte of its index. Neighbours in the sequence
        // differ, so an overlap between them would show up as a wrong byte.
        std::memset(p, static_cast<int>(i & 0xff), nSize);
        vObjects.push_back(p);
    }
    EXPECT_EQ(std::set<unsigned char*>(vObjects.begin(), vObjects.end()).size(), nCount);
    // Checked only after the last allocation, since a later object could overwrite an earlier one.
    for (size_t i = 0; i < nCount; ++i) {
        for (size_t j = 0; j < nSize; ++j) ASSERT_EQ(vObjects[i][j], static_cast<unsigned char>(i & 0xff)) << i;
    }
    for (unsigned char* p : vObjects) pool.Free(p);
    // Freeing null is accepted and does nothing that the test has to undo.
    pool.Free(nullptr);
}

TEST_P(SlabPoolTest, ThreadsShareAPool)
{
    CSlabPool pool(40, GetParam());
    std::vector<std::thread> vThreads;
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value because the loop goes on changing t. The pool is
        // captured by reference and must outlive the threads, which the joins ensure.
        vThreads.emplace_back([&pool, t]() {
            std::vector<uint64_t*> vMine;
            for (int round = 0; round < 3; ++round) {
                for (int i = 0; i < 20000; ++i) {
                    uint64_t* p = static_cast<uint64_t*>(pool.Allocate());
                    *p = (uint64_t{static_cast<unsigned>(t)} << 32) | static_cast<unsigned>(i);
                    vMine.push_back(p);
                }
                // Index i is also the low half of the stored value, as vMine starts each round
                // empty. Thread 2 stores 0x0000000200000005 in its object 5, so room given to two
                // threads at once would show a foreign number.
                for (size_t i = 0; i < vMine.size(); ++i) {
                    ASSERT_EQ(*vMine[i], (uint64_t{static_cast<unsigned>(t)} << 32) | i);
                }
                // Puts the room back so that later rounds mix reused objects with new ones.
                for (uint64_t* p : vMine) pool.Free(p);
                vMine.clear();
            }
        });
    }
    for (std::thread& thread : vThreads) thread.join();
}

// Runs each parameterized test twice, with false and with true.
INSTANTIATE_TEST_SUITE_P(SlabsAndHeap, SlabPoolTest, ::testing::Bool());

TEST(SlabPool, FreedRoomIsReusedFirst)
{
    CSlabPool pool(64, true);
    void* pFirst = pool.Allocate();
    void* pSecond = pool.Allocate();
    pool.Free(pFirst);
    EXPECT_EQ(pool.Allocate(), pFirst);
    // The second object is still in use, so its room must not be handed out.
    EXPECT_NE(pool.Allocate(), pSecond);
}

TEST(SlabAllocator, HashMapMatchesAPlainMapThroughGrowthAndErasure)
{
    std::unordered_map<uint64_t, uint64_t, std::hash<uint64_t>, std::equal_to<uint64_t>,
                       CSlabAllocator<std::pair<const uint64_t, uint64_t>>>
        pooled;
    std::map<uint64_t, uint64_t> model;
    // The fixed seed makes every run perform the same operations.
    std::mt19937_64 rng(5);
    for (int i = 0; i < 50000; ++i) {
        // 50,000 rounds over 20,000 keys make keys repeat, so erasures hit both present and absent
        // entries and freed nodes can be reused.
        const uint64_t key = rng() % 20000;
        if (rng() % 3 == 0) {
            EXPECT_EQ(pooled.erase(key), model.erase(key));
        } else {
            pooled[key] = static_cast<uint64_t>(i);
            model[key] = static_cast<uint64_t>(i);
        }
    }
    ASSERT_EQ(pooled.size(), model.size());
    for (const auto& entry : model) EXPECT_EQ(pooled.at(entry.first), entry.second);
    // Clearing gives back the nodes, and rehash(0) lets the map shrink its bucket array, an
    // allocation of another size than a node.
    pooled.clear();
    pooled.rehash(0);
}

} // namespace slabpool_tests
