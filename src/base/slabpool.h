// Memory for many long-lived objects of one size: carved from slabs of 2 MiB
// that are taken from the system whole, their pages faulted in by one call,
// so that a million objects cost a few dozen system calls rather than tens of
// thousands of page faults, and no malloc bookkeeping.
// Freed objects are reused; slabs go back to the system only with the pool.
// Any thread may call; the pool locks itself. In builds with
// AddressSanitizer pools hand every object to the global allocator by
// default, so that misuse stays visible there.
#ifndef TAVRIN_BASE_SLABPOOL_H
#define TAVRIN_BASE_SLABPOOL_H

#include <cstddef>
#include <new>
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

/** The one pool of objects of nSize bytes, made on first use and never
 *  destroyed: objects may outlive every other static. */
template <size_t nSize>
CSlabPool& SlabPoolFor()
{
    static CSlabPool* pool = new CSlabPool(nSize);
    return *pool;
}

/** Allocator for node-based containers with many long-lived nodes: single
 *  objects come from the slab pool of their size, arrays from the heap.
 *  Stateless: all allocators of a type are equal. */
template <typename T>
class CSlabAllocator
{
public:
    typedef T value_type;

    CSlabAllocator() noexcept {}
    template <typename U>
    CSlabAllocator(const CSlabAllocator<U>&) noexcept
    {
    }

    T* allocate(size_t n)
    {
        static_assert(alignof(T) <= alignof(std::max_align_t), "over-aligned types are not pooled");
        if (n == 1) return static_cast<T*>(SlabPoolFor<sizeof(T)>().Allocate());
        return static_cast<T*>(::operator new(n * sizeof(T)));
    }
    void deallocate(T* p, size_t n) noexcept
    {
        if (n == 1) return SlabPoolFor<sizeof(T)>().Free(p);
        ::operator delete(p);
    }

    template <typename U>
    bool operator==(const CSlabAllocator<U>&) const noexcept
    {
        return true;
    }
    template <typename U>
    bool operator!=(const CSlabAllocator<U>&) const noexcept
    {
        return false;
    }
};

#endif
