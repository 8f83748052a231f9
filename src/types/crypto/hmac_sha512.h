// HMAC (RFC 2104) over SHA-512: a keyed message authentication code.
// One object per message: construct with the key, Write the message, Finalize.
#ifndef TAVRIN_TYPES_CRYPTO_HMAC_SHA512_H
#define TAVRIN_TYPES_CRYPTO_HMAC_SHA512_H

#include "types/crypto/sha512.h"

#include <cstddef>
#include <cstdint>

class CHMAC_SHA512
{
private:
    CSHA512 outer;
    CSHA512 inner;

public:
    static const size_t OUTPUT_SIZE = 64;

    /** A key of any length; keys longer than the 128-byte block are hashed first. */
    CHMAC_SHA512(const unsigned char* key, size_t keylen);
    CHMAC_SHA512& Write(const unsigned char* data, size_t len)
    {
        inner.Write(data, len);
        return *this;
    }
    void Finalize(unsigned char hash[OUTPUT_SIZE]);
};

#endif
