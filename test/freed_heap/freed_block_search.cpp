/*
 * Searches heap blocks for given 32-byte secrets just before they are freed. The constructor fills
 * the global needles and counters and arms the search; from then until Stop each freed block
 * passes through Search, by the sanitizer's free hook or by the replaced free. The operators new
 * and delete below go through malloc and free, so C++ blocks take the same path as C ones.
 */
#include "freed_block_search.h"

#include <malloc.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FREED_HEAP_ASAN 1
#endif
#elif defined(__SANITIZE_ADDRESS__)
#define FREED_HEAP_ASAN 1
#endif

#ifdef FREED_HEAP_ASAN
#include <sanitizer/allocator_interface.h>
#endif

#include <cassert>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

bool fArmed = false;
// Static storage, so the copies of the secrets never lie in a heap block that the search itself
// would find.
unsigned char needles[FreedBlockSearch::MAX_NEEDLES][32];
size_t nNeedles = 0;
size_t nSearched = 0;
size_t nFound = 0;

// Runs inside free, so it must not allocate or free anything itself.
void Search(void* p)
{
    if (!fArmed || p == nullptr) return;
    // The usable size can be larger than the size asked for, so the tail of the block is searched
    // too.
    const size_t size = malloc_usable_size(p);
    nSearched++;
    for (size_t i = 0; i < nNeedles; i++) {
        // Counts once for each needle present: a block with two different secrets adds 2, one with
        // the same secret twice adds 1.
        if (memmem(p, size, needles[i], 32) != nullptr) nFound++;
    }
}

void* Allocate(size_t n)
{
    // malloc(0) may return null, which operator new would take for a failure, so at least one byte
    // is requested.
    return std::malloc(n == 0 ? 1 : n);
}

#ifdef FREED_HEAP_ASAN
// The sanitizer's allocator replaces free: its free hook sees every block
// before it goes, whoever frees it (the libraries through free, operator
// delete below, realloc moving a block).
void IgnoreMalloc(const volatile void*, size_t) {}
void SearchBeforeFree(const volatile void* p) { Search(const_cast<void*>(p)); }
// Installed during static initialization; the constructor asserts that the result is not 0, the
// value for failure.
const int nHooksInstalled = __sanitizer_install_malloc_and_free_hooks(IgnoreMalloc, SearchBeforeFree);
#endif

} // namespace

#ifndef FREED_HEAP_ASAN
extern "C" void __libc_free(void* p);

// Without the sanitizer the C library's free is replaced: the libraries
// (Berkeley DB, stdio) free through it as operator delete below does.
extern "C" void free(void* p)
{
    // Has to come first: once the block is released its contents may be overwritten or reused.
    Search(p);
    __libc_free(p);
}
#endif

FreedBlockSearch::FreedBlockSearch(const std::vector<const unsigned char*>& secrets)
{
    assert(secrets.size() <= MAX_NEEDLES);
    nNeedles = secrets.size();
    // Copied, so the pointers need to be valid only during construction, each with 32 readable
    // bytes.
    for (size_t i = 0; i < nNeedles; i++) std::memcpy(needles[i], secrets[i], 32);
    nSearched = 0;
    nFound = 0;
#ifdef FREED_HEAP_ASAN
    assert(nHooksInstalled != 0);
#endif
    // Set last, when the needles and counters are ready.
    fArmed = true;
}

// Only disarms: the counts stay readable until the next search resets them.
void FreedBlockSearch::Stop() { fArmed = false; }
size_t FreedBlockSearch::Searched() const { return nSearched; }
size_t FreedBlockSearch::Found() const { return nFound; }

void* operator new(size_t n)
{
    void* p = Allocate(n);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void operator delete(void* p) noexcept
{
    // Search is reached through free, so calling it here as well would count the block twice.
    std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, size_t) noexcept { operator delete(p); }
void operator delete[](void* p, size_t) noexcept { operator delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { operator delete(p); }
