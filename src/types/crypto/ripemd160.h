// RIPEMD-160, the outer hash of Hash160 and of the script opcode that computes it.
// Streaming: Write any number of times, then Finalize once; Reset before reuse.
#ifndef TAVRIN_TYPES_CRYPTO_RIPEMD160_H
#define TAVRIN_TYPES_CRYPTO_RIPEMD160_H

#include <cstddef>
#include <cstdint>

class CRIPEMD160
{
private:
    uint32_t s[5];
    unsigned char buf[64];
    uint64_t bytes;

public:
    static const size_t OUTPUT_SIZE = 20;
    static const size_t BLOCK_SIZE = 64;

    CRIPEMD160();
    CRIPEMD160& Write(const unsigned char* data, size_t len);
    /** Writes the digest. The padding goes through Write, so the object must be Reset before it hashes again. */
    void Finalize(unsigned char hash[OUTPUT_SIZE]);
    CRIPEMD160& Reset();
};

#endif
