#include "base/heapsettings.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <atomic>
#include <mutex>

namespace {

std::atomic<bool> fSettingsFixed{false};

#if defined(__GLIBC__)
const int MMAP_THRESHOLD = 32 << 20;
const int TRIM_THRESHOLD = 64 << 20;

std::mutex csReleaseScopes;
//! The release scopes alive (csReleaseScopes).
int nReleaseScopes = 0;
#endif

} // namespace

bool SetupHeapSettings()
{
#if defined(__GLIBC__)
    const bool fMmap = mallopt(M_MMAP_THRESHOLD, MMAP_THRESHOLD) == 1;
    const bool fTrim = mallopt(M_TRIM_THRESHOLD, TRIM_THRESHOLD) == 1;
    fSettingsFixed = fMmap && fTrim;
    return fSettingsFixed;
#else
    return false;
#endif
}

CHeapReleaseScope::CHeapReleaseScope() : fActive(fSettingsFixed)
{
#if defined(__GLIBC__)
    if (!fActive) return;
    std::lock_guard<std::mutex> lock(csReleaseScopes);
    // Every free that leaves free memory at a heap's top now trims it, on
    // whichever thread's heap the block came from.
    if (nReleaseScopes++ == 0) mallopt(M_TRIM_THRESHOLD, 0);
#endif
}

CHeapReleaseScope::~CHeapReleaseScope()
{
#if defined(__GLIBC__)
    if (!fActive) return;
    std::lock_guard<std::mutex> lock(csReleaseScopes);
    if (--nReleaseScopes == 0) {
        mallopt(M_TRIM_THRESHOLD, TRIM_THRESHOLD);
        // The blocks freed below other blocks, which no trim of a top reaches.
        malloc_trim(0);
    }
#endif
}
