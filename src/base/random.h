// The node's random numbers: cryptographic bytes from the OpenSSL pool, strong
// bytes for new long-lived secrets, and a fast non-cryptographic generator.
#ifndef TAVRIN_BASE_RANDOM_H
#define TAVRIN_BASE_RANDOM_H

#include "types/uint256.h"

#include <cstdint>
#include <utility>

/** Adds the high-resolution clock to the OpenSSL pool. */
void RandAddSeed();

/**
 * Fills num bytes from the OpenSSL pool. Any failure to obtain randomness
 * logs "Failed to read randomness, aborting" and aborts the process, here
 * and in every function below.
 */
void GetRandBytes(unsigned char* buf, int num);
/** Uniform in [0, nMax); 0 when nMax is 0. */
uint64_t GetRand(uint64_t nMax);
/** Uniform in [0, nMax); 0 when nMax is 0. nMax must not be negative. */
int GetRandInt(int nMax);
uint256 GetRandHash();

/**
 * Two keys salting one hash table against flooding: SipHash, under a key drawn
 * from the OpenSSL pool once per process, of a process-wide counter. Every call
 * gives another pair, which nobody who cannot read the process's memory can
 * foresee, at a fraction of the cost of drawing it. Any thread may call.
 */
std::pair<uint64_t, uint64_t> GetRandSalt();

/**
 * For the birth of long-lived secrets (keys, the wallet's master key): mixes
 * the OpenSSL pool and the operating system's source through SHA-512. At most
 * 32 bytes.
 */
void GetStrongRandBytes(unsigned char* buf, int num);

/** Fills exactly 32 bytes from the operating system (getrandom, /dev/urandom). */
void GetOSRand(unsigned char* ent32);

/** Self-test of the operating system's source: every output byte gets set. */
bool Random_SanityCheck();

/**
 * Replaces the source behind GetOSRand, which must fill 32 bytes and return
 * false on failure; null restores the system's source. Returns the previous
 * replacement. For tests only.
 */
typedef bool (*OSRandSourceFn)(unsigned char* ent32);
OSRandSourceFn SetOSRandSourceForTests(OSRandSourceFn source);

/**
 * A fast, non-cryptographic generator (multiply-with-carry) for coin flips
 * and picks where prediction does no harm. Not thread-safe: it belongs to
 * one owner.
 */
class FastRandomContext
{
public:
    /** Seeds from the OpenSSL pool; deterministic seeding is for tests. */
    explicit FastRandomContext(bool fDeterministic = false);

    uint32_t NextWord()
    {
        Rz = 36969 * (Rz & 65535) + (Rz >> 16);
        Rw = 18000 * (Rw & 65535) + (Rw >> 16);
        return (Rw << 16) + Rz;
    }

    /** First word (multiplier 36969) and second word (multiplier 18000). */
    uint32_t Rz;
    uint32_t Rw;
};

#endif // TAVRIN_BASE_RANDOM_H
