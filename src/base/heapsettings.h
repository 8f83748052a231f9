// The C allocator's settings for large blocks of memory, which the node fixes
// at start-up. Call before other threads start.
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

#endif
