#include "base/slabpool.h"

#include <cstdint>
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

#ifndef MADV_POPULATE_WRITE
const int MADV_POPULATE_WRITE = 23;
#endif

size_t RoundedSize(size_t nObjectSize)
{
    const size_t nAlign = alignof(std::max_align_t);
    const size_t nAtLeast = nObjectSize < sizeof(void*) ? sizeof(void*) : nObjectSize;
    return (nAtLeast + nAlign - 1) / nAlign * nAlign;
}

/** A slab aligned to its size, so that the system may back it with one huge page. */
void* MapSlab()
{
    const size_t nSlab = CSlabPool::SLAB_BYTES;
    void* pMap = ::mmap(nullptr, 2 * nSlab, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pMap == MAP_FAILED) throw std::bad_alloc();
    const uintptr_t nStart = reinterpret_cast<uintptr_t>(pMap);
    const uintptr_t nAligned = (nStart + nSlab - 1) / nSlab * nSlab;
    if (nAligned > nStart) ::munmap(pMap, nAligned - nStart);
    const uintptr_t nEnd = nStart + 2 * nSlab;
    if (nEnd > nAligned + nSlab) ::munmap(reinterpret_cast<void*>(nAligned + nSlab), nEnd - (nAligned + nSlab));
    void* pSlab = reinterpret_cast<void*>(nAligned);
    // Both are hints: without them the pages fault in one by one as before.
    ::madvise(pSlab, nSlab, MADV_HUGEPAGE);
    ::madvise(pSlab, nSlab, MADV_POPULATE_WRITE);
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
    if (static_cast<size_t>(pSlabEnd - pNextFresh) < nSize) {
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
