// HMAC (RFC 2104) over SHA-256: a keyed message authentication code.
// One object per message: construct with the key, Write the message, Finalize.
#ifndef TAVRIN_TYPES_CRYPTO_HMAC_SHA256_H
#define TAVRIN_TYPES_CRYPTO_HMAC_SHA256_H

#include "types/crypto/sha256.h"

#include <cstddef>
#include <cstdint>

class CHMAC_SHA256
{
private:
    CSHA256 outer;
    CSHA256 inner;

public:
    static const size_t OUTPUT_SIZE = 32;

    /** A key of any length; keys longer than the 64-byte block are hashed first. */
    CHMAC_SHA256(const unsigned char* key, size_t keylen);
    CHMAC_SHA256& Write(const unsigned char* data, size_t len)
    {
        inner.Write(data, len);
        return *this;
    }
    void Finalize(unsigned char hash[OUTPUT_SIZE]);
};

#endif
