// Distinct 256-bit keys for the hash-set tests: the i-th is i times an odd
// constant plus 7, so neighbouring numbers give keys far apart.
#ifndef TAVRIN_TEST_NET_HASHKEYS_H
#define TAVRIN_TEST_NET_HASHKEYS_H

#include "types/arith_uint256.h"
#include "types/uint256.h"

#include <cstdint>

inline uint256 SpreadKey(uint64_t i)
{
    return ArithToUint256(arith_uint256(i) * arith_uint256(0x9e3779b97f4a7c15ULL) + arith_uint256(7));
}

#endif // TAVRIN_TEST_NET_HASHKEYS_H
