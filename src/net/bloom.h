// The two probabilistic sets of the peer layer: CBloomFilter, the transaction
// filter a light client loads on its connection (BIP 37), which can grow by
// the outputs it matches, and CRollingBloomFilter, a fixed-size set of recent
// keys that forgets its oldest third at a time. Neither locks itself: the
// owner serialises every use (a peer's filter lock, cs_main, the message
// thread).
#ifndef TAVRIN_NET_BLOOM_H
#define TAVRIN_NET_BLOOM_H

#include "base/serialize.h"
#include "types/uint256.h"

#include <cstdint>
#include <vector>

class COutPoint;
class CTransaction;

/** The largest filter a peer may load, in bytes and in hash functions. */
static const unsigned int MAX_BLOOM_FILTER_SIZE = 36000;
static const unsigned int MAX_HASH_FUNCS = 50;

/** What a match in an output adds to the filter (low two bits of the flags). */
enum bloomflags
{
    BLOOM_UPDATE_NONE = 0,
    BLOOM_UPDATE_ALL = 1,
    BLOOM_UPDATE_P2PUBKEY_ONLY = 2,
    BLOOM_UPDATE_MASK = 3,
};

class CBloomFilter
{
public:
    /** A filter that matches everything: what a peer has until it loads one. */
    CBloomFilter();
    /** A filter sized for nElements keys at the false-positive rate, within
     *  the 36,000-byte and 50-function limits. */
    CBloomFilter(unsigned int nElements, double nFPRate, unsigned int nTweak, unsigned char nFlagsIn);

    ADD_SERIALIZE_METHODS;

    template <typename Stream, typename Operation>
    inline void SerializationOp(Stream& s, Operation ser_action)
    {
        READWRITE(filterBytes);
        READWRITE(hashFuncCount);
        READWRITE(tweak);
        READWRITE(updateFlags);
    }

    void insert(const std::vector<unsigned char>& vKey);
    void insert(const uint256& hash);
    void insert(const COutPoint& outpoint);

    bool contains(const std::vector<unsigned char>& vKey) const;
    bool contains(const uint256& hash) const;
    bool contains(const COutPoint& outpoint) const;

    /** All bytes zero: matches nothing. */
    void clear();
    void reset(unsigned int nNewTweak);

    bool IsWithinSizeConstraints() const;
    /** Recomputes the match-all and match-none flags from the bytes; with no
     *  bytes at all both are set. */
    void UpdateEmptyFull();

    /** Whether the transaction concerns the filter (its id, a pushed item of
     *  an output or of an input's signature script, an input's outpoint);
     *  matched outputs are added as the update flags say. */
    bool IsRelevantAndUpdate(const CTransaction& tx);

    std::vector<unsigned char> filterBytes;
    bool matchesAll;
    bool matchesNone;
    uint32_t hashFuncCount;
    uint32_t tweak;
    uint8_t updateFlags;

private:
    unsigned int Hash(unsigned int nHashNum, const std::vector<unsigned char>& vKey) const;
};

class CRollingBloomFilter
{
public:
    /** Remembers between (nElements + 1) / 2 * 2 and * 3 of the latest keys
     *  at the false-positive rate. */
    CRollingBloomFilter(unsigned int nElements, double nFPRate);

    void insert(const std::vector<unsigned char>& vKey);
    void insert(const uint256& hash);
    bool contains(const std::vector<unsigned char>& vKey) const;
    bool contains(const uint256& hash) const;

    /** Forgets every key and draws a new tweak. */
    void reset();

    int GetHashFuncCount() const { return nHashFuncs; }
    size_t GetWordCount() const { return nWords; }

private:
    void insert(const unsigned char* pKey, size_t nKeySize);
    bool contains(const unsigned char* pKey, size_t nKeySize) const;

    int nEntriesPerGeneration;
    int nEntriesThisGeneration;
    int nGeneration;
    /** The filter's words, allocated at the first insert: until then every
     *  word is zero (each peer has such filters, and a connection flood makes
     *  many peers that never send anything). */
    std::vector<uint64_t> data;
    size_t nWords;
    unsigned int nTweak;
    int nHashFuncs;
};

#endif
