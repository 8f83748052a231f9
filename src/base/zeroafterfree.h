// An allocator that wipes every block before releasing it, so no message or
// record bytes stay behind in freed memory.
#ifndef TAVRIN_BASE_ZEROAFTERFREE_H
#define TAVRIN_BASE_ZEROAFTERFREE_H

#include "base/cleanse.h"

#include <cstddef>
#include <memory>
#include <vector>

template <typename T>
struct zero_after_free_allocator
{
    using value_type = T;

    zero_after_free_allocator() noexcept = default;
    template <typename U>
    zero_after_free_allocator(const zero_after_free_allocator<U>&) noexcept {}

    T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }

    void deallocate(T* p, std::size_t n) noexcept
    {
        if (p != nullptr) memory_cleanse(p, sizeof(T) * n);
        std::allocator<T>().deallocate(p, n);
    }

    template <typename U>
    bool operator==(const zero_after_free_allocator<U>&) const noexcept { return true; }
    template <typename U>
    bool operator!=(const zero_after_free_allocator<U>&) const noexcept { return false; }
};

/** The storage of in-memory serialization streams. */
typedef std::vector<char, zero_after_free_allocator<char>> CSerializeData;

#endif
