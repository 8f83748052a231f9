// Test helper: watches the heap through the AddressSanitizer allocator hooks,
// to show that code does not allocate and that memory is wiped before it is
// freed. Only AddressSanitizer builds (the project's test build is one) can
// watch the heap; other builds skip the tests that need it. How much the heap
// holds, any build can tell.
#ifndef TAVRIN_TEST_BASE_ALLOC_WATCH_H
#define TAVRIN_TEST_BASE_ALLOC_WATCH_H

#include <cstddef>

// g++ announces AddressSanitizer with __SANITIZE_ADDRESS__, clang 14 only
// through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define TAVRIN_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVRIN_TEST_ASAN 1
#endif
#endif

#if defined(TAVRIN_TEST_ASAN)
#include <sanitizer/allocator_interface.h>
#else
#include <malloc.h>
#endif

namespace allocwatch {

/** Whether this build can watch the heap at all. */
constexpr bool Supported()
{
#if defined(TAVRIN_TEST_ASAN)
    return true;
#else
    return false;
#endif
}

/** The bytes of the blocks the program holds now (freed ones not counted),
 *  as the allocator counts them; header-only, for any test program. */
inline size_t HeapInUse()
{
#if defined(TAVRIN_TEST_ASAN)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

/** Whether the hooks are installed; in a build that supports them, a test
 *  must fail, not skip, when they are not. */
bool Available();

/** Counts the allocations made while it lives, and the largest of them. */
class Counter
{
public:
    Counter();
    ~Counter();
    Counter(const Counter&) = delete;
    Counter& operator=(const Counter&) = delete;
    size_t Count() const;
    size_t Largest() const;
};

/** Arms a check of the block at p: when it is freed, whether its first n
 *  bytes were all zero is recorded. */
void WatchFree(const void* p, size_t n);
/** Whether the watched block was freed, and whether it was zero then. */
bool WatchedFreed();
bool WatchedWasZero();

} // namespace allocwatch

#endif
