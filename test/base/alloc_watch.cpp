/*
 * Records heap activity in globals that the allocator hooks update. Available installs the hooks;
 * from then on OnMalloc counts while a Counter lives, and OnFree examines the one block armed by
 * WatchFree. The state is shared, so a second Counter resets the figures of the first.
 */
#include "alloc_watch.h"

#if defined(TAVRIN_TEST_ASAN)
// Provided by the AddressSanitizer run time.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));
#endif

namespace allocwatch {
namespace {

bool fCounting = false;
size_t nCount = 0;
size_t nLargest = 0;

const volatile void* pWatched = nullptr;
size_t nWatched = 0;
bool fWatchedFreed = false;
bool fWatchedZero = false;

[[maybe_unused]] void OnMalloc(const volatile void*, size_t nSize)
{
    if (!fCounting) return;
    nCount++;
    if (nSize > nLargest) nLargest = nSize;
}

[[maybe_unused]] void OnFree(const volatile void* p)
{
    if (p == nullptr || p != pWatched) return;
    const volatile unsigned char* pch = static_cast<const volatile unsigned char*>(p);
    bool fZero = true;
    for (size_t i = 0; i < nWatched; i++) fZero = fZero && pch[i] == 0;
    fWatchedZero = fZero;
    fWatchedFreed = true;
    // Disarmed after one free, since the allocator may reuse the address and a later free would
    // overwrite the result.
    pWatched = nullptr;
}

bool Install()
{
#if defined(TAVRIN_TEST_ASAN)
    return __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
#else
    return false;
#endif
}

} // namespace

bool Available()
{
    // The static runs the installation once, so repeated calls do not register the hooks again.
    static const bool fInstalled = Install();
    return fInstalled;
}

Counter::Counter()
{
    nCount = 0;
    nLargest = 0;
    fCounting = true;
}

Counter::~Counter() { fCounting = false; }
size_t Counter::Count() const { return nCount; }
size_t Counter::Largest() const { return nLargest; }

void WatchFree(const void* p, size_t n)
{
    fWatchedFreed = false;
    fWatchedZero = false;
    nWatched = n;
    // Set last, as this pointer arms OnFree.
    pWatched = p;
}

bool WatchedFreed() { return fWatchedFreed; }
bool WatchedWasZero() { return fWatchedZero; }

} // namespace allocwatch
