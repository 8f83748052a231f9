// SHA-1 (FIPS 180-4), used only by the script opcode that computes it.
// Streaming: Write any number of times, then Finalize once; Reset before reuse.
#ifndef TAVRIN_TYPES_CRYPTO_SHA1_H
#define TAVRIN_TYPES_CRYPTO_SHA1_H

#include <cstddef>
#include <cstdint>

class CSHA1
{
private:
    uint32_t s[5];
    unsigned char buf[64];
    uint64_t bytes;

public:
    static const size_t OUTPUT_SIZE = 20;
    static const size_t BLOCK_SIZE = 64;

    CSHA1();
    CSHA1& Write(const unsigned char* data, size_t len);
    /** Writes the digest. The padding goes through Write, so the object must be Reset before it hashes again. */
    void Finalize(unsigned char hash[OUTPUT_SIZE]);
    CSHA1& Reset();
};

#endif
