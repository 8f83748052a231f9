/*
 * Hands out blocks of one size, reusing the most recently freed one first and otherwise cutting
 * the next from the newest slab. Freed blocks form a list linked through their own memory. One
 * mutex guards that list, the cutting position and the slab vector; without fSlabs, allocating and
 * freeing go straight to the global allocator.
 */
#include "base/slabpool.h"

#include <new>

#include <sys/mman.h>

#if defined(__SANITIZE_ADDRESS__)
const bool CSlabPool::DEFAULT_SLABS = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
const bool CSlabPool::DEFAULT_SLABS = false;
#else
const bool CSlabPool::DEFAULT_SLABS = true;
#endif
#else
const bool CSlabPool::DEFAULT_SLABS = true;
#endif

namespace {

size_t RoundedSize(size_t nObjectSize)
{
    // A freed block must hold a FreeObject link, hence the pointer-size minimum. With 16-byte
    // alignment, 20 becomes 32.
    const size_t nAlign = alignof(std::max_align_t);
    const size_t nAtLeast = nObjectSize < sizeof(void*) ? sizeof(void*) : nObjectSize;
    return (nAtLeast + nAlign - 1) / nAlign * nAlign;
}

/** A slab whose pages are all in place: one call faults them in, where
 *  touching them one by one costs a fault each. */
void* MapSlab()
{
    void* pSlab = ::mmap(nullptr, CSlabPool::SLAB_BYTES, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (pSlab == MAP_FAILED) throw std::bad_alloc();
    return pSlab;
}

} // namespace

CSlabPool::CSlabPool(size_t nObjectSize, bool fSlabsIn) : nSize(RoundedSize(nObjectSize)), fSlabs(fSlabsIn) {}

CSlabPool::~CSlabPool()
{
    for (void* pSlab : vSlabs) ::munmap(pSlab, SLAB_BYTES);
}

void* CSlabPool::Allocate()
{
    if (!fSlabs) return ::operator new(nSize);
    std::lock_guard<std::mutex> lock(mutex);
    if (pFree) {
        FreeObject* p = pFree;
        pFree = p->pNext;
        return p;
    }
    // Both pointers start null, so the first call maps a slab. A tail shorter than nSize stays
    // unused.
    if (static_cast<size_t>(pSlabEnd - pNextFresh) < nSize) {
        // Reserving first keeps push_back from throwing, which would leak the new mapping.
        vSlabs.reserve(vSlabs.size() + 1);
        unsigned char* pSlab = static_cast<unsigned char*>(MapSlab());
        vSlabs.push_back(pSlab);
        pNextFresh = pSlab;
        pSlabEnd = pSlab + SLAB_BYTES;
    }
    void* p = pNextFresh;
    pNextFresh += nSize;
    return p;
}

void CSlabPool::Free(void* p)
{
    if (!p) return;
    if (!fSlabs) return ::operator delete(p);
    std::lock_guard<std::mutex> lock(mutex);
    FreeObject* pObject = static_cast<FreeObject*>(p);
    pObject->pNext = pFree;
    pFree = pObject;
}
