/*
 * Checks that memory_cleanse zeroes just the bytes it is given, and that memory wiped directly or
 * by zero_after_free_allocator is zero when freed. The free tests arm allocwatch before the
 * release and query it afterwards, since freed memory may not be read.
 */
#include "base/cleanse.h"
#include "base/zeroafterfree.h"

#include "alloc_watch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

TEST(CleanseTest, WipesExactlyTheGivenBytes)
{
    unsigned char buf[16];
    std::memset(buf, 0xa5, sizeof(buf));
    // A length of zero must leave the buffer untouched.
    memory_cleanse(buf, 0);
    for (unsigned char c : buf) EXPECT_EQ(c, 0xa5);
    memory_cleanse(buf + 4, 8);
    for (int i = 0; i < 16; i++) EXPECT_EQ(buf[i], (i >= 4 && i < 12) ? 0 : 0xa5) << i;
}

TEST(CleanseTest, WipeSurvivesAnImmediateFree)
{
    if (!allocwatch::Supported()) GTEST_SKIP() << "the free watch needs AddressSanitizer";
    ASSERT_TRUE(allocwatch::Available());
    char* p = static_cast<char*>(std::malloc(64));
    std::memset(p, 'k', 64);
    allocwatch::WatchFree(p, 64);
    // A compiler may drop plain writes to memory that is about to be freed; this wipe must
    // survive.
    memory_cleanse(p, 64);
    std::free(p);
    EXPECT_TRUE(allocwatch::WatchedFreed());
    EXPECT_TRUE(allocwatch::WatchedWasZero());
}

TEST(CleanseTest, ZeroAfterFreeAllocatorWipesOnRelease)
{
    if (!allocwatch::Supported()) GTEST_SKIP() << "the free watch needs AddressSanitizer";
    ASSERT_TRUE(allocwatch::Available());
    auto* pv = new std::vector<unsigned char, zero_after_free_allocator<unsigned char>>(300, 0x77);
    allocwatch::WatchFree(pv->data(), 300);
    delete pv;
    EXPECT_TRUE(allocwatch::WatchedFreed());
    EXPECT_TRUE(allocwatch::WatchedWasZero());
}
