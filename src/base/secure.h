// Allocator for containers that hold secrets: blocks come from the locked
// pool and are wiped before they are given back.
#ifndef TAVRIN_BASE_SECURE_H
#define TAVRIN_BASE_SECURE_H

#include "base/cleanse.h"
#include "base/lockedpool.h"
#include "base/serialize.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <string>

/**
 * Stateless: every instance is interchangeable. One block holds at most
 * LockedPool::ARENA_SIZE bytes; a request the pool cannot serve throws
 * std::bad_alloc rather than handing out a null block.
 */
template <typename T>
struct secure_allocator {
    typedef T value_type;

    secure_allocator() noexcept {}
    template <typename U>
    secure_allocator(const secure_allocator<U>&) noexcept {}

    template <typename U>
    struct rebind {
        typedef secure_allocator<U> other;
    };

    T* allocate(std::size_t n)
    {
        if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_alloc();
        void* p = LockedPoolManager::GetInstance().alloc(sizeof(T) * n);
        if (p == nullptr) throw std::bad_alloc();
        return static_cast<T*>(p);
    }

    void deallocate(T* p, std::size_t n)
    {
        if (p != nullptr) {
            memory_cleanse(p, sizeof(T) * n);
        }
        LockedPoolManager::GetInstance().free(p);
    }
};

template <typename T, typename U>
bool operator==(const secure_allocator<T>&, const secure_allocator<U>&) noexcept
{
    return true;
}

template <typename T, typename U>
bool operator!=(const secure_allocator<T>&, const secure_allocator<U>&) noexcept
{
    return false;
}

/** A string whose buffer lives in locked, wiped-on-release memory (passphrases). */
typedef std::basic_string<char, std::char_traits<char>, secure_allocator<char>> SecureString;

/**
 * Reads a byte vector of secrets (a private key, keying material). The
 * announced length is believed only as its bytes arrive: the vector grows by
 * at most what it holds (4 KiB at first), and a length no locked block can
 * hold is a stream failure, not a failed allocation.
 */
template <typename Stream>
void Unserialize(Stream& is, std::vector<unsigned char, secure_allocator<unsigned char>>& v)
{
    v.clear();
    const uint64_t nSize = ReadCompactSize(is);
    if (nSize > LockedPool::ARENA_SIZE) ThrowSerializeFailure("secret longer than a locked block");
    size_t nHeld = 0;
    while (nHeld < nSize) {
        const size_t nStep = std::min<uint64_t>(nSize - nHeld, std::max<size_t>(4096, nHeld));
        v.resize(nHeld + nStep);
        is.read(reinterpret_cast<char*>(&v[nHeld]), nStep);
        nHeld += nStep;
    }
}

#endif // TAVRIN_BASE_SECURE_H
