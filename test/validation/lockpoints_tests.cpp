// The lock points that the memory pool keeps between reorganisations.
#include "validation/validation.h"

#include "mempool/txmempool.h"
#include "util/indextree.h"

#include <gtest/gtest.h>

namespace {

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
