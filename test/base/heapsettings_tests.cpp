// The heap's scope of release: memory freed at the heap's top goes back to
// the system while any scope lives, and is kept for reuse again once the
// last one has ended. Seen in what the C library's allocator keeps at the
// top of the main heap, which a sanitizer's allocator does not report.
#include "base/heapsettings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#if defined(__GLIBC__)
#include <malloc.h>

namespace {

/** Whether a block of 1 MiB or more allocated and freed on this thread stays
 *  at the top of the main heap for reuse, rather than going back to the
 *  system. The block is 1 MiB larger than all free memory the heap holds
 *  below its top, which earlier work left there, so that only the top can
 *  serve it. */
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
