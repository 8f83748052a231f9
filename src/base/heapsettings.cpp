#include "base/heapsettings.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

bool SetupHeapSettings()
{
#if defined(__GLIBC__)
    const int MMAP_THRESHOLD = 32 << 20;
    const int TRIM_THRESHOLD = 64 << 20;
    const bool fMmap = mallopt(M_MMAP_THRESHOLD, MMAP_THRESHOLD) == 1;
    const bool fTrim = mallopt(M_TRIM_THRESHOLD, TRIM_THRESHOLD) == 1;
    return fMmap && fTrim;
#else
    return false;
#endif
}
