/*
 * Absorbs the key block into two SHA-256 states at construction; the message then runs through
 * inner alone, and Finalize hashes the inner digest into outer.
 */
#include "types/crypto/hmac_sha256.h"

#include <cstring>

CHMAC_SHA256::CHMAC_SHA256(const unsigned char* key, size_t keylen)
{
    unsigned char rkey[64];
    if (keylen <= sizeof(rkey)) {
        if (keylen) std::memcpy(rkey, key, keylen);
        std::memset(rkey + keylen, 0, sizeof(rkey) - keylen);
    } else {
        CSHA256().Write(key, keylen).Finalize(rkey);
        std::memset(rkey + 32, 0, sizeof(rkey) - 32);
    }

    for (unsigned char& c : rkey) c ^= 0x5c;
    outer.Write(rkey, sizeof(rkey));

    // rkey already carries 0x5c, so XOR with 0x5c ^ 0x36 = 0x6a cancels it and leaves key ^ 0x36.
    for (unsigned char& c : rkey) c ^= 0x5c ^ 0x36;
    inner.Write(rkey, sizeof(rkey));
}

void CHMAC_SHA256::Finalize(unsigned char hash[OUTPUT_SIZE])
{
    unsigned char temp[32];
    inner.Finalize(temp);
    outer.Write(temp, 32).Finalize(hash);
}
