// CRollingHashSet: a fixed-size set of the latest 32-byte hashes that forgets
// its oldest third at a time, as CRollingBloomFilter does, at the cost of one
// keyed hash and two cache lines per key; it holds a peer's known inventory.
// It has no lock: the owner serialises every use.
#ifndef TAVRIN_NET_ROLLINGHASHSET_H
#define TAVRIN_NET_ROLLINGHASHSET_H

#include "types/uint256.h"

#include <cstddef>
#include <cstdint>
#include <vector>

/**
 * Each key has two candidate buckets of 16 slots and a 30-bit tag, all taken
 * from one SipHash of the key under keys drawn at every reset. A slot holds a
 * tag and the generation (1 to 3) that last inserted it, or 0 when free; the
 * key goes to the less filled of its buckets. Keys are counted into
 * generations of (nElements + 1) / 2 like the rolling bloom filter, and
 * starting a generation frees every slot of the one it reuses, so the set
 * remembers between (nElements + 1) / 2 * 2 and * 3 of the latest keys. A key
 * it does not hold tests present only when a tag in its two buckets matches:
 * at most 32 chances of 2^-30, below 1 in 30 million.
 */
class CRollingHashSet
{
public:
    static const unsigned int SLOTS_PER_BUCKET = 16;
    static const unsigned int MAX_BUCKETS = 1 << 17;

    /** Buckets for three generations at a load of about 0.6, where both
     *  buckets of a key are practically never full. */
    explicit CRollingHashSet(unsigned int nElements);
    /** The same with nBuckets buckets: a power of two up to MAX_BUCKETS. */
    CRollingHashSet(unsigned int nElements, unsigned int nBuckets);

    /** Adds the key, or moves it to the current generation. When both its
     *  buckets are full it takes the slot of the oldest generation there. */
    void insert(const uint256& hash);
    /** The same for nCount keys in their order; the buckets of a few keys
     *  ahead are fetched while the current one is placed. */
    void insert(const uint256* pHash, size_t nCount);
    bool contains(const uint256& hash) const;

    /** Forgets every key and draws new hash keys. */
    void reset();

    size_t GetBucketCount() const { return nBucketMask + 1; }

private:
    struct Position
    {
        uint32_t nBucket1;
        uint32_t nBucket2;
        uint32_t nTag;
    };
    Position Locate(const uint256& hash) const;
    /** Inserts the key that has this position. */
    void Place(const Position& pos);

    uint32_t nEntriesPerGeneration;
    uint32_t nEntriesThisGeneration;
    uint32_t nGeneration;
    uint32_t nBucketMask;
    uint64_t k0;
    uint64_t k1;
    /** The slots, bucket after bucket, allocated at the first insert: every
     *  peer has a set and a connection flood makes many peers that never
     *  announce anything. */
    std::vector<uint32_t> vSlots;
};

#endif // TAVRIN_NET_ROLLINGHASHSET_H
