// Transaction ids in uint256's order (byte-wise from the first stored byte),
// compared a word at a time inline rather than through a library call: the
// pool's orderings and maps compare ids at every tree node they visit.
// Pure functions; any thread.
#ifndef TAVRIN_MEMPOOL_TXID_ORDER_H
#define TAVRIN_MEMPOOL_TXID_ORDER_H

#include "types/crypto/common.h"
#include "types/uint256.h"

#include <cstdint>

/** Below 0 when a is lower, 0 when equal, above 0 when higher. */
inline int TxidCompare(const uint256& a, const uint256& b)
{
    for (int i = 0; i < 32; i += 8) {
        const uint64_t wa = ReadBE64(a.begin() + i);
        const uint64_t wb = ReadBE64(b.begin() + i);
        if (wa != wb) return wa < wb ? -1 : 1;
    }
    return 0;
}

inline bool TxidLess(const uint256& a, const uint256& b) { return TxidCompare(a, b) < 0; }

/** TxidLess as a comparator for ordered containers keyed by id. */
struct TxidOrder
{
    bool operator()(const uint256& a, const uint256& b) const { return TxidLess(a, b); }
};

#endif
