/*
 * Computes keyed SipHash-2-4, 32-bit MurmurHash3 and the HMAC-SHA512 child-key hash. CSipHasher
 * gathers bytes into 64-bit words in tmp, compresses each full word into v, and finishes on copies
 * of that state. SipHashUint256 runs the same steps on local variables, so a change to one must be
 * matched in the other.
 */
#include "types/hash.h"

#include "types/crypto/common.h"
#include "types/crypto/hmac_sha512.h"

#include <cassert>

namespace {

inline uint32_t Rotl32(uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }
inline uint64_t Rotl64(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

inline void SipRound(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3)
{
    v0 += v1;
    v1 = Rotl64(v1, 13);
    v1 ^= v0;
    // The statement order matters: v1 has to be mixed with v0 before v0 is rotated.
    v0 = Rotl64(v0, 32);
    v2 += v3;
    v3 = Rotl64(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = Rotl64(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = Rotl64(v1, 17);
    v1 ^= v2;
    v2 = Rotl64(v2, 32);
}

/** Two compression rounds over one message word. */
inline void SipCompress(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3, uint64_t m)
{
    // The word enters v3 before the rounds and v0 after them; both halves are needed.
    v3 ^= m;
    SipRound(v0, v1, v2, v3);
    SipRound(v0, v1, v2, v3);
    v0 ^= m;
}

/** The last word (tail bytes with the length byte on top) and four finishing rounds. */
inline uint64_t SipFinish(uint64_t v0, uint64_t v1, uint64_t v2, uint64_t v3, uint64_t last)
{
    SipCompress(v0, v1, v2, v3, last);
    // Separates finishing from the compression of an ordinary word.
    v2 ^= 0xFF;
    SipRound(v0, v1, v2, v3);
    SipRound(v0, v1, v2, v3);
    SipRound(v0, v1, v2, v3);
    SipRound(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
}

const uint64_t SIP_C0 = 0x736f6d6570736575ull;
const uint64_t SIP_C1 = 0x646f72616e646f6dull;
const uint64_t SIP_C2 = 0x6c7967656e657261ull;
const uint64_t SIP_C3 = 0x7465646279746573ull;

} // namespace

CSipHasher::CSipHasher(uint64_t k0, uint64_t k1) : tmp(0), count(0)
{
    v[0] = SIP_C0 ^ k0;
    v[1] = SIP_C1 ^ k1;
    v[2] = SIP_C2 ^ k0;
    v[3] = SIP_C3 ^ k1;
}

CSipHasher& CSipHasher::Write(uint64_t data)
{
    // A whole word bypasses tmp, so with bytes still pending there it would be hashed ahead of
    // them.
    assert(count % 8 == 0);
    SipCompress(v[0], v[1], v[2], v[3], data);
    count += 8;
    return *this;
}

CSipHasher& CSipHasher::Write(const unsigned char* data, size_t size)
{
    uint64_t t = tmp;
    uint32_t c = count;
    for (size_t i = 0; i < size; i++) {
        // Bytes fill the word from the low end: with c = 2 the byte is shifted left by 16.
        t |= static_cast<uint64_t>(data[i]) << (8 * (c % 8));
        c++;
        if (c % 8 == 0) {
            SipCompress(v[0], v[1], v[2], v[3], t);
            // Keeps tmp zero whenever count is a multiple of 8, which the |= above and Finalize
            // rely on.
            t = 0;
        }
    }
    tmp = t;
    count = c;
    return *this;
}

uint64_t CSipHasher::Finalize() const
{
    // At most 7 bytes are pending, filling the low 56 bits, so the length byte never overlaps
    // them.
    return SipFinish(v[0], v[1], v[2], v[3], tmp | (static_cast<uint64_t>(count & 0xFF) << 56));
}

uint64_t SipHashUint256(uint64_t k0, uint64_t k1, const uint256& val)
{
    uint64_t v0 = SIP_C0 ^ k0, v1 = SIP_C1 ^ k1, v2 = SIP_C2 ^ k0, v3 = SIP_C3 ^ k1;
    SipCompress(v0, v1, v2, v3, val.GetWord64(0));
    SipCompress(v0, v1, v2, v3, val.GetWord64(1));
    SipCompress(v0, v1, v2, v3, val.GetWord64(2));
    SipCompress(v0, v1, v2, v3, val.GetWord64(3));
    // Four whole words leave no tail, so the last word holds only the length, 32.
    return SipFinish(v0, v1, v2, v3, static_cast<uint64_t>(32) << 56);
}

unsigned int MurmurHash3(unsigned int nHashSeed, const unsigned char* pData, size_t nSize)
{
    const uint32_t c1 = 0xcc9e2d51u;
    const uint32_t c2 = 0x1b873593u;
    uint32_t h1 = nHashSeed;
    // For 11 bytes this gives 2 blocks and a 3-byte tail.
    const size_t nBlocks = nSize / 4;
    const unsigned char* blocks = pData;

    for (size_t i = 0; i < nBlocks; ++i) {
        uint32_t k1 = ReadLE32(blocks + 4 * i);
        k1 *= c1;
        k1 = Rotl32(k1, 15);
        k1 *= c2;
        h1 ^= k1;
        h1 = Rotl32(h1, 13);
        h1 = h1 * 5 + 0xe6546b64u;
    }

    const unsigned char* tail = blocks + nBlocks * 4;
    uint32_t k1 = 0;
    // The cases fall through to gather the tail little-endian; with no tail, h1 is left as it is.
    switch (nSize & 3) {
    case 3:
        k1 ^= static_cast<uint32_t>(tail[2]) << 16;
        [[fallthrough]];
    case 2:
        k1 ^= static_cast<uint32_t>(tail[1]) << 8;
        [[fallthrough]];
    case 1:
        k1 ^= tail[0];
        k1 *= c1;
        k1 = Rotl32(k1, 15);
        k1 *= c2;
        h1 ^= k1;
    }

    // Mixing in the length tells apart inputs whose tails differ only in trailing zero bytes.
    h1 ^= static_cast<uint32_t>(nSize);
    h1 ^= h1 >> 16;
    h1 *= 0x85ebca6bu;
    h1 ^= h1 >> 13;
    h1 *= 0xc2b2ae35u;
    h1 ^= h1 >> 16;
    return h1;
}

unsigned int MurmurHash3(unsigned int nHashSeed, const std::vector<unsigned char>& vDataToHash)
{
    return MurmurHash3(nHashSeed, vDataToHash.data(), vDataToHash.size());
}

void BIP32Hash(const uint256& chainCode, unsigned int nChild, unsigned char header, const unsigned char data[32], unsigned char output[64])
{
    unsigned char num[4];
    WriteBE32(num, nChild);
    // The message is 1 + 32 + 4 = 37 bytes, and the order of the writes is part of the result.
    CHMAC_SHA512(chainCode.begin(), chainCode.size()).Write(&header, 1).Write(data, 32).Write(num, 4).Finalize(output);
}
