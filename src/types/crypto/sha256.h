// SHA-256 (FIPS 180-4), the base of the double hashes, Hash160, HMAC-SHA256 and the merkle tree.
// Streaming: Write any number of times, then Finalize once; Reset before reuse.
#ifndef TAVRIN_TYPES_CRYPTO_SHA256_H
#define TAVRIN_TYPES_CRYPTO_SHA256_H

#include <cstddef>
#include <cstdint>
#include <cstring>

class CSHA256
{
private:
    uint32_t s[8];
    unsigned char buf[64];
    uint64_t bytes;

    /** Write's path for input that completes a block: whole blocks are compressed. */
    CSHA256& WriteBlocks(const unsigned char* data, size_t len);

public:
    static const size_t OUTPUT_SIZE = 32;
    static const size_t BLOCK_SIZE = 64;

    CSHA256();
    /** Input that leaves the partial block unfinished (most serialized
     *  fields) is only copied to it, inline. */
    CSHA256& Write(const unsigned char* data, size_t len)
    {
        const size_t nBuffered = bytes % BLOCK_SIZE;
        if (len >= BLOCK_SIZE - nBuffered) return WriteBlocks(data, len);
        if (len != 0) std::memcpy(buf + nBuffered, data, len);
        bytes += len;
        return *this;
    }
    /** Writes the digest. The padding goes through Write, so the object must be Reset before it hashes again. */
    void Finalize(unsigned char hash[OUTPUT_SIZE]);
    CSHA256& Reset();
};

#endif
