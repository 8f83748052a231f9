// The C allocator's settings for large blocks of memory, which the node fixes
// at start-up, and the scope in which the heap hands freed memory back to the
// system at once. SetupHeapSettings: call before other threads start; a
// CHeapReleaseScope: any thread, any number at once.
#ifndef TAVRIN_BASE_HEAPSETTINGS_H
#define TAVRIN_BASE_HEAPSETTINGS_H

/**
 * Serves blocks of memory up to 32 MiB from the heap and keeps up to 64 MiB of
 * freed memory at its top, in place of handing every large block back to the
 * kernel on release. The node builds and frees replies of several MiB (a large
 * block as JSON, a block read for a peer) again and again; by default each
 * time costs a page fault for every 4 KiB of them. These are the values the C
 * library's own adjustment ends at after releasing its largest blocks; fixed
 * from the start they no longer depend on which requests came first.
 * False when the allocator does not take them (as under a sanitizer's
 * allocator); its defaults then stay.
 */
bool SetupHeapSettings();

/**
 * While one lives, memory freed at the top of a heap goes back to the system
 * at once instead of being kept for reuse; when the last one ends, the free
 * pages within the heaps go back too. For the work on a large input from
 * outside (a request's body): the heap of each thread would otherwise keep up
 * to 64 MiB of what that work copied, and the threads that serve requests are
 * several. Does nothing where SetupHeapSettings did not fix the settings.
 */
class CHeapReleaseScope
{
public:
    CHeapReleaseScope();
    ~CHeapReleaseScope();
    CHeapReleaseScope(const CHeapReleaseScope&) = delete;
    CHeapReleaseScope& operator=(const CHeapReleaseScope&) = delete;

private:
    bool fActive;
};

#endif
