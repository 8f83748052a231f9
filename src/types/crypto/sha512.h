// SHA-512 (FIPS 180-4), the base of HMAC-SHA512 and the wallet's passphrase key derivation.
// Streaming: Write any number of times, then Finalize once; Reset before reuse.
#ifndef TAVRIN_TYPES_CRYPTO_SHA512_H
#define TAVRIN_TYPES_CRYPTO_SHA512_H

#include <cstddef>
#include <cstdint>

class CSHA512
{
private:
    uint64_t s[8];
    unsigned char buf[128];
    uint64_t bytes;

public:
    static const size_t OUTPUT_SIZE = 64;
    static const size_t BLOCK_SIZE = 128;

    CSHA512();
    CSHA512& Write(const unsigned char* data, size_t len);
    /** Writes the digest. The padding goes through Write, so the object must be Reset before it hashes again. */
    void Finalize(unsigned char hash[OUTPUT_SIZE]);
    CSHA512& Reset();
};

#endif
