// The heap's release scopes: memory freed at the top of the heap goes back to
// the system while any scope lives, and is kept for reuse once the last has
// ended, as the C library's allocator reports of its main heap. A
// sanitizer's allocator takes no heap settings: no scope acts there, and the
// test is skipped (the optimised build runs it).
#include "base/heapsettings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#if defined(__GLIBC__)
#include <malloc.h>

namespace {

/** Whether a block of 1 MiB or more allocated and freed on this thread stays
 *  at the top of the main heap for reuse, rather than going back to the
 *  system. The block is 1 MiB larger than all the free memory earlier work
 *  left in the heap, so that no free block below the top can serve it. */
bool FreedBlockIsKept()
{
    malloc_trim(0);
    const size_t nBytes = mallinfo2().fordblks + (1 << 20);
    void* volatile pBlock = std::malloc(nBytes);
    std::memset(pBlock, 1, nBytes);
    std::free(pBlock);
    return mallinfo2().keepcost >= nBytes;
}

} // namespace

TEST(HeapSettings, FreedMemoryGoesBackUntilTheLastReleaseScopeEnds)
{
    if (!SetupHeapSettings()) GTEST_SKIP() << "The allocator takes no settings (as a sanitizer's): no scope acts";
    EXPECT_TRUE(FreedBlockIsKept());
    {
        CHeapReleaseScope outer;
        EXPECT_FALSE(FreedBlockIsKept());
        {
            CHeapReleaseScope inner;
            EXPECT_FALSE(FreedBlockIsKept());
        }
        // Another request's scope has ended; this one's memory still goes back.
        EXPECT_FALSE(FreedBlockIsKept());
    }
    EXPECT_TRUE(FreedBlockIsKept());
}
#endif
