// Memory for many long-lived objects of one size: carved from slabs of 2 MiB
// that are taken from the system whole (as huge pages where it offers them,
// faulted in by one call where it can), so that a million objects cost a few
// dozen page faults rather than tens of thousands, and no malloc bookkeeping.
// Freed objects are reused; slabs go back to the system only with the pool.
// Any thread may call; the pool locks itself. In builds with
// AddressSanitizer pools hand every object to the global allocator by
// default, so that misuse stays visible there.
#ifndef TAVRIN_BASE_SLABPOOL_H
#define TAVRIN_BASE_SLABPOOL_H

#include <cstddef>
#include <mutex>
#include <vector>

class CSlabPool
{
public:
    /** Objects of nObjectSize bytes, aligned as malloc aligns; without
     *  fSlabs each comes from the global allocator. */
    explicit CSlabPool(size_t nObjectSize, bool fSlabs = DEFAULT_SLABS);
    ~CSlabPool();
    CSlabPool(const CSlabPool&) = delete;
    CSlabPool& operator=(const CSlabPool&) = delete;

    /** Room for one object; throws std::bad_alloc when the system has none. */
    void* Allocate();
    /** Takes back what Allocate gave. p may be null. */
    void Free(void* p);

    static const size_t SLAB_BYTES = size_t{2} << 20;
    static const bool DEFAULT_SLABS;

private:
    struct FreeObject {
        FreeObject* pNext;
    };

    const size_t nSize;
    const bool fSlabs;
    std::mutex mutex;
    FreeObject* pFree = nullptr;
    unsigned char* pNextFresh = nullptr; //!< next never-used object of the newest slab
    unsigned char* pSlabEnd = nullptr;
    std::vector<void*> vSlabs;
};

#endif
