// Deterministic filler bytes and scripts for the synthetic blocks of the
// benchmarks, the same from run to run.
#ifndef TAVRIN_BENCH_FILLER_H
#define TAVRIN_BENCH_FILLER_H

#include "script/script.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bench {

/** n bytes from a linear congruential sequence started at seed. */
inline std::vector<unsigned char> Filler(size_t n, uint32_t seed)
{
    std::vector<unsigned char> v(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245 + 12345;
        v[i] = static_cast<unsigned char>(seed >> 16);
    }
    return v;
}

/** A 64-bit linear congruential sequence; Next() gives its top 53 bits. */
class Sequence
{
public:
    explicit Sequence(uint64_t seedIn) : seed(seedIn) {}

    uint64_t Next()
    {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return seed >> 11;
    }

private:
    uint64_t seed;
};

/** A pay-to-key-hash output script with a filler key hash. */
inline CScript KeyHashScript(uint32_t seed)
{
    CScript script;
    script << OP_DUP << OP_HASH160 << Filler(20, seed) << OP_EQUALVERIFY << OP_CHECKSIG;
    return script;
}

} // namespace bench

#endif
