/*
 * Computes SHA-1 digests from input that arrives in pieces. Write hands the bytes to
 * WriteHashBlocks together with a callback that runs Transform on a 64-byte block, and Transform
 * folds that block into the five-word state s. Finalize sends the padding and the message length
 * through the same Write path, then stores s as the digest. The byte count in bytes links these
 * steps: it gives both the padding length and the length field, so it must match the input
 * exactly. The constructor and Reset both start s from Initialize.
 */
#include "types/crypto/sha1.h"

#include "types/crypto/blockbuffer.h"
#include "types/crypto/common.h"

// The round functions, in a namespace of their own: the other hash functions
// of this folder, compiled in the same unity batch, have their own of these names.
namespace sha1_rounds {
namespace {

// n must lie between 1 and 31, since a shift by 32 is undefined for a 32-bit value; the calls here
// use 1, 5 and 30.
inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
// A bitwise choice: where a bit of b is 1 the result takes c, because d ^ (c ^ d) is c; where it
// is 0 the result takes d.
inline uint32_t f1(uint32_t b, uint32_t c, uint32_t d) { return d ^ (b & (c ^ d)); }
// Parity of the three bits. Two of the four round groups use it, and only k2 or k4 tells them
// apart.
inline uint32_t f2(uint32_t b, uint32_t c, uint32_t d) { return b ^ c ^ d; }
// Bitwise majority: b=1, c=0, d=1 gives 0 | (1 & 1) = 1.
inline uint32_t f3(uint32_t b, uint32_t c, uint32_t d) { return (b & c) | (d & (b | c)); }

// Each constant serves twenty consecutive rounds of Transform.
const uint32_t k1 = 0x5A827999u;
const uint32_t k2 = 0x6ED9EBA1u;
const uint32_t k3 = 0x8F1BBCDCu;
const uint32_t k4 = 0xCA62C1D6u;

/** One round; the five working variables rotate by passing them in shifted order. */
inline void Round(uint32_t a, uint32_t& b, uint32_t c, uint32_t d, uint32_t& e, uint32_t f, uint32_t k, uint32_t w)
{
    // The sum wraps modulo 2^32, as the algorithm requires. The value left in e is the next
    // round's a, which is why the next call passes e first.
    e += Rotl(a, 5) + f + k + w;
    // f was passed by value, so it was computed from b before this rotation.
    b = Rotl(b, 30);
}

void Initialize(uint32_t* s)
{
    s[0] = 0x67452301u;
    s[1] = 0xEFCDAB89u;
    s[2] = 0x98BADCFEu;
    s[3] = 0x10325476u;
    s[4] = 0xC3D2E1F0u;
}

/** The compression function: one 64-byte block into the chaining state. */
void Transform(uint32_t* s, const unsigned char* chunk)
{
    // The rounds work on copies, because the old state is still needed for the additions at the
    // end.
    uint32_t a = s[0], b = s[1], c = s[2], d = s[3], e = s[4];
    // A sliding window over the eighty schedule words: each new word overwrites the one sixteen
    // rounds older, so sixteen variables suffice.
    uint32_t w0, w1, w2, w3, w4, w5, w6, w7, w8, w9, w10, w11, w12, w13, w14, w15;

    // The assignment inside the argument both feeds this round and keeps the word for the
    // schedule. Rounds 0 to 15 take their words straight from the block.
    Round(a, b, c, d, e, f1(b, c, d), k1, (w0 = ReadBE32(chunk + 0)));
    Round(e, a, b, c, d, f1(a, b, c), k1, (w1 = ReadBE32(chunk + 4)));
    Round(d, e, a, b, c, f1(e, a, b), k1, (w2 = ReadBE32(chunk + 8)));
    Round(c, d, e, a, b, f1(d, e, a), k1, (w3 = ReadBE32(chunk + 12)));
    Round(b, c, d, e, a, f1(c, d, e), k1, (w4 = ReadBE32(chunk + 16)));
    // After five rounds the variables are back in their first order. Eighty is a multiple of five,
    // so they also end in that order.
    Round(a, b, c, d, e, f1(b, c, d), k1, (w5 = ReadBE32(chunk + 20)));
    Round(e, a, b, c, d, f1(a, b, c), k1, (w6 = ReadBE32(chunk + 24)));
    Round(d, e, a, b, c, f1(e, a, b), k1, (w7 = ReadBE32(chunk + 28)));
    Round(c, d, e, a, b, f1(d, e, a), k1, (w8 = ReadBE32(chunk + 32)));
    Round(b, c, d, e, a, f1(c, d, e), k1, (w9 = ReadBE32(chunk + 36)));
    Round(a, b, c, d, e, f1(b, c, d), k1, (w10 = ReadBE32(chunk + 40)));
    Round(e, a, b, c, d, f1(a, b, c), k1, (w11 = ReadBE32(chunk + 44)));
    Round(d, e, a, b, c, f1(e, a, b), k1, (w12 = ReadBE32(chunk + 48)));
    Round(c, d, e, a, b, f1(d, e, a), k1, (w13 = ReadBE32(chunk + 52)));
    Round(b, c, d, e, a, f1(c, d, e), k1, (w14 = ReadBE32(chunk + 56)));
    Round(a, b, c, d, e, f1(b, c, d), k1, (w15 = ReadBE32(chunk + 60)));
    // From round 16 on, the word is W[t] = Rotl(W[t-3] ^ W[t-8] ^ W[t-14] ^ W[t-16], 1). Here w0
    // still holds W[0] and becomes W[16].
    Round(e, a, b, c, d, f1(a, b, c), k1, (w0 = Rotl(w13 ^ w8 ^ w2 ^ w0, 1)));
    Round(d, e, a, b, c, f1(e, a, b), k1, (w1 = Rotl(w14 ^ w9 ^ w3 ^ w1, 1)));
    Round(c, d, e, a, b, f1(d, e, a), k1, (w2 = Rotl(w15 ^ w10 ^ w4 ^ w2, 1)));
    // w0 already holds W[16] here, which W[19] needs as its W[t-3]. The rounds therefore can't be
    // reordered.
    Round(b, c, d, e, a, f1(c, d, e), k1, (w3 = Rotl(w0 ^ w11 ^ w5 ^ w3, 1)));
    // Round 20: parity and k2 take over, while the schedule recurrence carries on unchanged.
    Round(a, b, c, d, e, f2(b, c, d), k2, (w4 = Rotl(w1 ^ w12 ^ w6 ^ w4, 1)));
    Round(e, a, b, c, d, f2(a, b, c), k2, (w5 = Rotl(w2 ^ w13 ^ w7 ^ w5, 1)));
    Round(d, e, a, b, c, f2(e, a, b), k2, (w6 = Rotl(w3 ^ w14 ^ w8 ^ w6, 1)));
    Round(c, d, e, a, b, f2(d, e, a), k2, (w7 = Rotl(w4 ^ w15 ^ w9 ^ w7, 1)));
    Round(b, c, d, e, a, f2(c, d, e), k2, (w8 = Rotl(w5 ^ w0 ^ w10 ^ w8, 1)));
    Round(a, b, c, d, e, f2(b, c, d), k2, (w9 = Rotl(w6 ^ w1 ^ w11 ^ w9, 1)));
    Round(e, a, b, c, d, f2(a, b, c), k2, (w10 = Rotl(w7 ^ w2 ^ w12 ^ w10, 1)));
    Round(d, e, a, b, c, f2(e, a, b), k2, (w11 = Rotl(w8 ^ w3 ^ w13 ^ w11, 1)));
    Round(c, d, e, a, b, f2(d, e, a), k2, (w12 = Rotl(w9 ^ w4 ^ w14 ^ w12, 1)));
    Round(b, c, d, e, a, f2(c, d, e), k2, (w13 = Rotl(w10 ^ w5 ^ w15 ^ w13, 1)));
    Round(a, b, c, d, e, f2(b, c, d), k2, (w14 = Rotl(w11 ^ w6 ^ w0 ^ w14, 1)));
    Round(e, a, b, c, d, f2(a, b, c), k2, (w15 = Rotl(w12 ^ w7 ^ w1 ^ w15, 1)));
    Round(d, e, a, b, c, f2(e, a, b), k2, (w0 = Rotl(w13 ^ w8 ^ w2 ^ w0, 1)));
    Round(c, d, e, a, b, f2(d, e, a), k2, (w1 = Rotl(w14 ^ w9 ^ w3 ^ w1, 1)));
    Round(b, c, d, e, a, f2(c, d, e), k2, (w2 = Rotl(w15 ^ w10 ^ w4 ^ w2, 1)));
    Round(a, b, c, d, e, f2(b, c, d), k2, (w3 = Rotl(w0 ^ w11 ^ w5 ^ w3, 1)));
    Round(e, a, b, c, d, f2(a, b, c), k2, (w4 = Rotl(w1 ^ w12 ^ w6 ^ w4, 1)));
    Round(d, e, a, b, c, f2(e, a, b), k2, (w5 = Rotl(w2 ^ w13 ^ w7 ^ w5, 1)));
    Round(c, d, e, a, b, f2(d, e, a), k2, (w6 = Rotl(w3 ^ w14 ^ w8 ^ w6, 1)));
    Round(b, c, d, e, a, f2(c, d, e), k2, (w7 = Rotl(w4 ^ w15 ^ w9 ^ w7, 1)));
    // Round 40: majority and k3 for the next twenty rounds.
    Round(a, b, c, d, e, f3(b, c, d), k3, (w8 = Rotl(w5 ^ w0 ^ w10 ^ w8, 1)));
    Round(e, a, b, c, d, f3(a, b, c), k3, (w9 = Rotl(w6 ^ w1 ^ w11 ^ w9, 1)));
    Round(d, e, a, b, c, f3(e, a, b), k3, (w10 = Rotl(w7 ^ w2 ^ w12 ^ w10, 1)));
    Round(c, d, e, a, b, f3(d, e, a), k3, (w11 = Rotl(w8 ^ w3 ^ w13 ^ w11, 1)));
    Round(b, c, d, e, a, f3(c, d, e), k3, (w12 = Rotl(w9 ^ w4 ^ w14 ^ w12, 1)));
    Round(a, b, c, d, e, f3(b, c, d), k3, (w13 = Rotl(w10 ^ w5 ^ w15 ^ w13, 1)));
    Round(e, a, b, c, d, f3(a, b, c), k3, (w14 = Rotl(w11 ^ w6 ^ w0 ^ w14, 1)));
    Round(d, e, a, b, c, f3(e, a, b), k3, (w15 = Rotl(w12 ^ w7 ^ w1 ^ w15, 1)));
    Round(c, d, e, a, b, f3(d, e, a), k3, (w0 = Rotl(w13 ^ w8 ^ w2 ^ w0, 1)));
    Round(b, c, d, e, a, f3(c, d, e), k3, (w1 = Rotl(w14 ^ w9 ^ w3 ^ w1, 1)));
    Round(a, b, c, d, e, f3(b, c, d), k3, (w2 = Rotl(w15 ^ w10 ^ w4 ^ w2, 1)));
    Round(e, a, b, c, d, f3(a, b, c), k3, (w3 = Rotl(w0 ^ w11 ^ w5 ^ w3, 1)));
    Round(d, e, a, b, c, f3(e, a, b), k3, (w4 = Rotl(w1 ^ w12 ^ w6 ^ w4, 1)));
    Round(c, d, e, a, b, f3(d, e, a), k3, (w5 = Rotl(w2 ^ w13 ^ w7 ^ w5, 1)));
    Round(b, c, d, e, a, f3(c, d, e), k3, (w6 = Rotl(w3 ^ w14 ^ w8 ^ w6, 1)));
    Round(a, b, c, d, e, f3(b, c, d), k3, (w7 = Rotl(w4 ^ w15 ^ w9 ^ w7, 1)));
    Round(e, a, b, c, d, f3(a, b, c), k3, (w8 = Rotl(w5 ^ w0 ^ w10 ^ w8, 1)));
    Round(d, e, a, b, c, f3(e, a, b), k3, (w9 = Rotl(w6 ^ w1 ^ w11 ^ w9, 1)));
    Round(c, d, e, a, b, f3(d, e, a), k3, (w10 = Rotl(w7 ^ w2 ^ w12 ^ w10, 1)));
    Round(b, c, d, e, a, f3(c, d, e), k3, (w11 = Rotl(w8 ^ w3 ^ w13 ^ w11, 1)));
    // Round 60: parity again, now with k4.
    Round(a, b, c, d, e, f2(b, c, d), k4, (w12 = Rotl(w9 ^ w4 ^ w14 ^ w12, 1)));
    Round(e, a, b, c, d, f2(a, b, c), k4, (w13 = Rotl(w10 ^ w5 ^ w15 ^ w13, 1)));
    Round(d, e, a, b, c, f2(e, a, b), k4, (w14 = Rotl(w11 ^ w6 ^ w0 ^ w14, 1)));
    Round(c, d, e, a, b, f2(d, e, a), k4, (w15 = Rotl(w12 ^ w7 ^ w1 ^ w15, 1)));
    Round(b, c, d, e, a, f2(c, d, e), k4, (w0 = Rotl(w13 ^ w8 ^ w2 ^ w0, 1)));
    Round(a, b, c, d, e, f2(b, c, d), k4, (w1 = Rotl(w14 ^ w9 ^ w3 ^ w1, 1)));
    Round(e, a, b, c, d, f2(a, b, c), k4, (w2 = Rotl(w15 ^ w10 ^ w4 ^ w2, 1)));
    Round(d, e, a, b, c, f2(e, a, b), k4, (w3 = Rotl(w0 ^ w11 ^ w5 ^ w3, 1)));
    Round(c, d, e, a, b, f2(d, e, a), k4, (w4 = Rotl(w1 ^ w12 ^ w6 ^ w4, 1)));
    Round(b, c, d, e, a, f2(c, d, e), k4, (w5 = Rotl(w2 ^ w13 ^ w7 ^ w5, 1)));
    Round(a, b, c, d, e, f2(b, c, d), k4, (w6 = Rotl(w3 ^ w14 ^ w8 ^ w6, 1)));
    Round(e, a, b, c, d, f2(a, b, c), k4, (w7 = Rotl(w4 ^ w15 ^ w9 ^ w7, 1)));
    Round(d, e, a, b, c, f2(e, a, b), k4, (w8 = Rotl(w5 ^ w0 ^ w10 ^ w8, 1)));
    Round(c, d, e, a, b, f2(d, e, a), k4, (w9 = Rotl(w6 ^ w1 ^ w11 ^ w9, 1)));
    Round(b, c, d, e, a, f2(c, d, e), k4, (w10 = Rotl(w7 ^ w2 ^ w12 ^ w10, 1)));
    Round(a, b, c, d, e, f2(b, c, d), k4, (w11 = Rotl(w8 ^ w3 ^ w13 ^ w11, 1)));
    Round(e, a, b, c, d, f2(a, b, c), k4, (w12 = Rotl(w9 ^ w4 ^ w14 ^ w12, 1)));
    // The last three words aren't stored, since no later round reads them.
    Round(d, e, a, b, c, f2(e, a, b), k4, Rotl(w10 ^ w5 ^ w15 ^ w13, 1));
    Round(c, d, e, a, b, f2(d, e, a), k4, Rotl(w11 ^ w6 ^ w0 ^ w14, 1));
    Round(b, c, d, e, a, f2(c, d, e), k4, Rotl(w12 ^ w7 ^ w1 ^ w15, 1));

    // Adding the old state makes the block's result depend on everything hashed before it, and
    // keeps the step from being undone by running the rounds backwards.
    s[0] += a;
    s[1] += b;
    s[2] += c;
    s[3] += d;
    s[4] += e;
}

} // namespace
} // namespace sha1_rounds

// Sets only the count and the state; the contents of buf stay indeterminate.
CSHA1::CSHA1() : bytes(0)
{
    sha1_rounds::Initialize(s);
}

// Returns the object so that calls can be chained. Finalize relies on bytes having grown by len
// for every call.
CSHA1& CSHA1::Write(const unsigned char* data, size_t len)
{
    WriteHashBlocks(buf, bytes, data, len, [this](const unsigned char* chunk) { sha1_rounds::Transform(s, chunk); });
    return *this;
}

void CSHA1::Finalize(unsigned char hash[OUTPUT_SIZE])
{
    // One 0x80 byte followed by 63 zeros, enough for the longest padding of 64 bytes.
    static const unsigned char pad[64] = {0x80};
    unsigned char sizedesc[8];
    // The length in bits must be taken before the padding, because Write also counts the padding
    // bytes. Three bytes of input give 24.
    WriteBE64(sizedesc, bytes << 3);
    // Pads until 56 bytes of a block are filled. With 3 bytes: 1 + (116 % 64) = 53, and 3 + 53 =
    // 56. With 56 bytes there is no room left for the length, so 1 + 63 = 64 bytes run on into
    // another block.
    Write(pad, 1 + ((119 - (bytes % 64)) % 64));
    // These eight bytes fill positions 56 to 63 and so complete the last block, which must be
    // compressed before s is read.
    Write(sizedesc, 8);
    for (int i = 0; i < 5; i++) WriteBE32(hash + 4 * i, s[i]);
}

CSHA1& CSHA1::Reset()
{
    // A zero count drops any partial block; buf itself needn't be cleared.
    bytes = 0;
    sha1_rounds::Initialize(s);
    return *this;
}
