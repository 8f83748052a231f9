// SHA-256 (FIPS 180-4), the base of the double hashes, Hash160, HMAC-SHA256 and the merkle tree.
// Streaming: Write any number of times, then Finalize once; Reset before reuse.
#ifndef TAVRIN_TYPES_CRYPTO_SHA256_H
#define TAVRIN_TYPES_CRYPTO_SHA256_H

#include <cstddef>
#include <cstdint>

class CSHA256
{
private:
    uint32_t s[8];
    unsigned char buf[64];
    uint64_t bytes;

public:
    static const size_t OUTPUT_SIZE = 32;
    static const size_t BLOCK_SIZE = 64;

    CSHA256();
    CSHA256& Write(const unsigned char* data, size_t len);
    /** Writes the digest. The padding goes through Write, so the object must be Reset before it hashes again. */
    void Finalize(unsigned char hash[OUTPUT_SIZE]);
    CSHA256& Reset();
};

#endif
