// Heap-usage estimates of the node's containers, by one rule for every caller
// (the coins cache, the memory pool): a request of n bytes costs the block the
// allocator hands out for it. Pure functions; any thread may call them.
#ifndef TAVRIN_BASE_MEMUSAGE_H
#define TAVRIN_BASE_MEMUSAGE_H

#include "base/prevector.h"

#include <boost/unordered_map.hpp>

#include <cstddef>
#include <utility>
#include <vector>

namespace memusage {

/** The heap-block cost of a request of n bytes: 0 for 0, otherwise n plus a
 *  16-byte header, rounded up to a multiple of 16 (n + 31 rounded down). */
inline size_t MallocUsage(size_t alloc)
{
    if (alloc == 0) return 0;
    return ((alloc + 31) >> 4) << 4;
}

/** The heap block of a vector's reserved slots (not of what its elements own). */
template <typename X, typename A>
inline size_t DynamicUsage(const std::vector<X, A>& v)
{
    return MallocUsage(v.capacity() * sizeof(X));
}

/** The heap block of a prevector: none while its elements are held inline. */
template <unsigned int N, typename X, typename S, typename D>
inline size_t DynamicUsage(const prevector<N, X, S, D>& v)
{
    if (v.capacity() <= N) return 0;
    return MallocUsage(v.capacity() * sizeof(X));
}

/** One node of a hash map: its key and value and one link. */
template <typename X>
struct unordered_node : private X
{
private:
    void* ptr;
};

/** The nodes and the bucket array of a hash map (not what its values own). */
template <typename K, typename V, typename H, typename P, typename A>
inline size_t DynamicUsage(const boost::unordered_map<K, V, H, P, A>& m)
{
    return MallocUsage(sizeof(unordered_node<std::pair<const K, V>>)) * m.size() +
           MallocUsage(sizeof(void*) * m.bucket_count());
}

} // namespace memusage

#endif
