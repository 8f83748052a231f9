// The set of changed index entries against std::set: repeats dropped across
// the doubling thresholds, membership, size and each entry read once, with
// either end of the range asked first.
#include "validation/dirtyset.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

namespace dirtyset_tests {

struct Entry {
    int n = 0;
};

TEST(DirtySetTest, HoldsEachEntryOnceAsASetDoes)
{
    std::vector<Entry> pool(5000);
    std::mt19937 rng(7);
    // Few distinct entries with many repeats, many with few, and appends in
    // address order (the list stays sorted without a sort).
    for (const size_t nDistinct : {size_t{3}, size_t{5000}, size_t{0}}) {
        CDirtySet<Entry> set;
        std::set<Entry*> oracle;
        for (int i = 0; i < 20000; i++) {
            Entry* p = nDistinct ? &pool[rng() % nDistinct] : &pool[i / 4];
            set.insert(p);
            oracle.insert(p);
            if (i % 4999 == 0) {
                ASSERT_EQ(set.size(), oracle.size());
                ASSERT_EQ(set.count(p), 1u);
                ASSERT_EQ(set.count(&pool[4999]), oracle.count(&pool[4999]));
            }
        }
        const std::vector<Entry*> vEndFirst = [&] {
            auto end = set.end();
            auto begin = set.begin();
            return std::vector<Entry*>(begin, end);
        }();
        EXPECT_EQ(vEndFirst, std::vector<Entry*>(oracle.begin(), oracle.end()));
        EXPECT_EQ(std::vector<Entry*>(set.begin(), set.end()), vEndFirst);
        EXPECT_FALSE(set.empty());

        set.clear();
        EXPECT_TRUE(set.empty());
        EXPECT_EQ(set.size(), 0u);
        EXPECT_EQ(set.count(&pool[0]), 0u);
        set.insert(&pool[1]);
        set.insert(&pool[0]);
        set.insert(&pool[1]);
        EXPECT_EQ(std::vector<Entry*>(set.begin(), set.end()), (std::vector<Entry*>{&pool[0], &pool[1]}));
    }
}

} // namespace dirtyset_tests
