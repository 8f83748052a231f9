/*
 * Keys two SHA-512 states, one for the message and one for the digest of the first, so that
 * Finalize only has to chain them.
 */
#include "types/crypto/hmac_sha512.h"

#include <cstring>

CHMAC_SHA512::CHMAC_SHA512(const unsigned char* key, size_t keylen)
{
    unsigned char rkey[128];
    if (keylen <= sizeof(rkey)) {
        if (keylen) std::memcpy(rkey, key, keylen);
        std::memset(rkey + keylen, 0, sizeof(rkey) - keylen);
    } else {
        CSHA512().Write(key, keylen).Finalize(rkey);
        // The digest fills 64 of the 128 bytes; the rest must be zero, as for a short key.
        std::memset(rkey + 64, 0, sizeof(rkey) - 64);
    }

    for (unsigned char& c : rkey) c ^= 0x5c;
    outer.Write(rkey, sizeof(rkey));

    for (unsigned char& c : rkey) c ^= 0x5c ^ 0x36;
    inner.Write(rkey, sizeof(rkey));
}

void CHMAC_SHA512::Finalize(unsigned char hash[OUTPUT_SIZE])
{
    unsigned char temp[64];
    inner.Finalize(temp);
    outer.Write(temp, 64).Finalize(hash);
}
