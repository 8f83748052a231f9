/*
 * Computes the 20-byte RIPEMD-160 digest of a byte stream that may arrive in pieces. Write passes
 * the input to WriteHashBlocks, which calls Transform for each full 64-byte block and keeps a
 * remainder in buf. The five words in s carry the result from block to block, while bytes gives
 * both the fill level of buf and the length that Finalize appends. Finalize pads through Write
 * itself and so alters this state, which is why Reset must come before the object takes another
 * message.
 */
#include "types/crypto/ripemd160.h"

#include "types/crypto/blockbuffer.h"
#include "types/crypto/common.h"

// The round functions, in a namespace of their own: the other hash functions
// of this folder, compiled in the same unity batch, have their own of these names.
namespace ripemd160_rounds {
namespace {

// n must stay within 1 to 31, since shifting a 32-bit value by 32 is undefined. The calls here
// pass 10 or a value from 5 to 15.
inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
inline uint32_t f1(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
// Bitwise choice by x: a result bit comes from y where x has a 1 and from z where it has a 0. With
// x = 1100, y = 1010 and z = 0101 the low four bits are 1001.
inline uint32_t f2(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
inline uint32_t f3(uint32_t x, uint32_t y, uint32_t z) { return (x | ~y) ^ z; }
// The same kind of choice with z as the selector: x where z has a 1, y where it has a 0.
inline uint32_t f4(uint32_t x, uint32_t y, uint32_t z) { return (x & z) | (y & ~z); }
inline uint32_t f5(uint32_t x, uint32_t y, uint32_t z) { return x ^ (y | ~z); }

/** One step of either line; fxk is the round function plus the message word
 *  and the line's constant. The variables rotate by passing them in shifted order. */
inline void Round(uint32_t& a, uint32_t b, uint32_t& c, uint32_t d, uint32_t e, uint32_t fxk, int r)
{
    // The caller computed fxk from the old b, c and d, so the change to c below cannot affect it.
    // Sums wrap modulo 2^32. With a + fxk = 1, r = 11 and e = 2, a becomes 2048 + 2 = 2050.
    a = Rotl(a + fxk, r) + e;
    // This rotation has to reach the caller's variable, because the later steps read it again in
    // another role.
    c = Rotl(c, 10);
}

void Initialize(uint32_t* s)
{
    // These starting words are fixed by the algorithm; changing one would change the digests and
    // break agreement with other implementations.
    s[0] = 0x67452301u;
    s[1] = 0xEFCDAB89u;
    s[2] = 0x98BADCFEu;
    s[3] = 0x10325476u;
    s[4] = 0xC3D2E1F0u;
}

/** The compression function: one 64-byte block through the left and right lines. */
void Transform(uint32_t* s, const unsigned char* chunk)
{
    // Both lines start from the same five words and work on copies, because s must still hold the
    // old values when the results are added in at the end.
    uint32_t a1 = s[0], b1 = s[1], c1 = s[2], d1 = s[3], e1 = s[4];
    uint32_t a2 = a1, b2 = b1, c2 = c1, d2 = d1, e2 = e1;
    // The algorithm defines its words as little-endian, whatever the host: a block that begins
    // with bytes 80 00 00 00 gives w0 = 0x80. The chunk needs no alignment but must have 64
    // readable bytes.
    uint32_t w0 = ReadLE32(chunk + 0);
    uint32_t w1 = ReadLE32(chunk + 4);
    uint32_t w2 = ReadLE32(chunk + 8);
    uint32_t w3 = ReadLE32(chunk + 12);
    uint32_t w4 = ReadLE32(chunk + 16);
    uint32_t w5 = ReadLE32(chunk + 20);
    uint32_t w6 = ReadLE32(chunk + 24);
    uint32_t w7 = ReadLE32(chunk + 28);
    uint32_t w8 = ReadLE32(chunk + 32);
    uint32_t w9 = ReadLE32(chunk + 36);
    uint32_t w10 = ReadLE32(chunk + 40);
    uint32_t w11 = ReadLE32(chunk + 44);
    uint32_t w12 = ReadLE32(chunk + 48);
    uint32_t w13 = ReadLE32(chunk + 52);
    uint32_t w14 = ReadLE32(chunk + 56);
    uint32_t w15 = ReadLE32(chunk + 60);

    // Steps 1 to 16 of each line, left and right in turn. The lines share no working variables, so
    // only the order within one line matters. The left line takes the words in their natural
    // order, with f1 and no added constant.
    Round(a1, b1, c1, d1, e1, f1(b1, c1, d1) + w0, 11);
    // The right line runs through the round functions the other way, from f5 down to f1. Its word
    // index starts at 5 and grows by 9 modulo 16, giving 5, 14, 7, 0 and so on, which uses each
    // word once in the group.
    Round(a2, b2, c2, d2, e2, f5(b2, c2, d2) + w5 + 0x50A28BE6u, 8);
    // The names move one place to the right: a1, just computed, now plays the part of b, and the
    // old b1 that of c. A line returns to its first arrangement after five steps, so a step can't
    // be moved or dropped without breaking those after it.
    Round(e1, a1, b1, c1, d1, f1(a1, b1, c1) + w1, 14);
    Round(e2, a2, b2, c2, d2, f5(a2, b2, c2) + w14 + 0x50A28BE6u, 9);
    Round(d1, e1, a1, b1, c1, f1(e1, a1, b1) + w2, 15);
    Round(d2, e2, a2, b2, c2, f5(e2, a2, b2) + w7 + 0x50A28BE6u, 9);
    Round(c1, d1, e1, a1, b1, f1(d1, e1, a1) + w3, 12);
    Round(c2, d2, e2, a2, b2, f5(d2, e2, a2) + w0 + 0x50A28BE6u, 11);
    Round(b1, c1, d1, e1, a1, f1(c1, d1, e1) + w4, 5);
    Round(b2, c2, d2, e2, a2, f5(c2, d2, e2) + w9 + 0x50A28BE6u, 13);
    Round(a1, b1, c1, d1, e1, f1(b1, c1, d1) + w5, 8);
    Round(a2, b2, c2, d2, e2, f5(b2, c2, d2) + w2 + 0x50A28BE6u, 15);
    Round(e1, a1, b1, c1, d1, f1(a1, b1, c1) + w6, 7);
    Round(e2, a2, b2, c2, d2, f5(a2, b2, c2) + w11 + 0x50A28BE6u, 15);
    Round(d1, e1, a1, b1, c1, f1(e1, a1, b1) + w7, 9);
    Round(d2, e2, a2, b2, c2, f5(e2, a2, b2) + w4 + 0x50A28BE6u, 5);
    Round(c1, d1, e1, a1, b1, f1(d1, e1, a1) + w8, 11);
    Round(c2, d2, e2, a2, b2, f5(d2, e2, a2) + w13 + 0x50A28BE6u, 7);
    Round(b1, c1, d1, e1, a1, f1(c1, d1, e1) + w9, 13);
    Round(b2, c2, d2, e2, a2, f5(c2, d2, e2) + w6 + 0x50A28BE6u, 7);
    Round(a1, b1, c1, d1, e1, f1(b1, c1, d1) + w10, 14);
    Round(a2, b2, c2, d2, e2, f5(b2, c2, d2) + w15 + 0x50A28BE6u, 8);
    Round(e1, a1, b1, c1, d1, f1(a1, b1, c1) + w11, 15);
    Round(e2, a2, b2, c2, d2, f5(a2, b2, c2) + w8 + 0x50A28BE6u, 11);
    Round(d1, e1, a1, b1, c1, f1(e1, a1, b1) + w12, 6);
    Round(d2, e2, a2, b2, c2, f5(e2, a2, b2) + w1 + 0x50A28BE6u, 14);
    Round(c1, d1, e1, a1, b1, f1(d1, e1, a1) + w13, 7);
    Round(c2, d2, e2, a2, b2, f5(d2, e2, a2) + w10 + 0x50A28BE6u, 14);
    Round(b1, c1, d1, e1, a1, f1(c1, d1, e1) + w14, 9);
    Round(b2, c2, d2, e2, a2, f5(c2, d2, e2) + w3 + 0x50A28BE6u, 12);
    Round(a1, b1, c1, d1, e1, f1(b1, c1, d1) + w15, 8);
    Round(a2, b2, c2, d2, e2, f5(b2, c2, d2) + w12 + 0x50A28BE6u, 6);
    // Steps 17 to 32. From here on, each group takes its word order from the group before it
    // through one fixed permutation, the one visible in the left line here: 0 goes to 7, 1 to 4, 2
    // to 13. The right line follows it too: its first group began with w5 and w14, and the
    // permutation sends 5 to 6 and 14 to 11.
    Round(e1, a1, b1, c1, d1, f2(a1, b1, c1) + w7 + 0x5A827999u, 7);
    Round(e2, a2, b2, c2, d2, f4(a2, b2, c2) + w6 + 0x5C4DD124u, 9);
    Round(d1, e1, a1, b1, c1, f2(e1, a1, b1) + w4 + 0x5A827999u, 6);
    Round(d2, e2, a2, b2, c2, f4(e2, a2, b2) + w11 + 0x5C4DD124u, 13);
    Round(c1, d1, e1, a1, b1, f2(d1, e1, a1) + w13 + 0x5A827999u, 8);
    Round(c2, d2, e2, a2, b2, f4(d2, e2, a2) + w3 + 0x5C4DD124u, 15);
    Round(b1, c1, d1, e1, a1, f2(c1, d1, e1) + w1 + 0x5A827999u, 13);
    Round(b2, c2, d2, e2, a2, f4(c2, d2, e2) + w7 + 0x5C4DD124u, 7);
    Round(a1, b1, c1, d1, e1, f2(b1, c1, d1) + w10 + 0x5A827999u, 11);
    Round(a2, b2, c2, d2, e2, f4(b2, c2, d2) + w0 + 0x5C4DD124u, 12);
    Round(e1, a1, b1, c1, d1, f2(a1, b1, c1) + w6 + 0x5A827999u, 9);
    Round(e2, a2, b2, c2, d2, f4(a2, b2, c2) + w13 + 0x5C4DD124u, 8);
    Round(d1, e1, a1, b1, c1, f2(e1, a1, b1) + w15 + 0x5A827999u, 7);
    Round(d2, e2, a2, b2, c2, f4(e2, a2, b2) + w5 + 0x5C4DD124u, 9);
    Round(c1, d1, e1, a1, b1, f2(d1, e1, a1) + w3 + 0x5A827999u, 15);
    Round(c2, d2, e2, a2, b2, f4(d2, e2, a2) + w10 + 0x5C4DD124u, 11);
    Round(b1, c1, d1, e1, a1, f2(c1, d1, e1) + w12 + 0x5A827999u, 7);
    Round(b2, c2, d2, e2, a2, f4(c2, d2, e2) + w14 + 0x5C4DD124u, 7);
    Round(a1, b1, c1, d1, e1, f2(b1, c1, d1) + w0 + 0x5A827999u, 12);
    Round(a2, b2, c2, d2, e2, f4(b2, c2, d2) + w15 + 0x5C4DD124u, 7);
    Round(e1, a1, b1, c1, d1, f2(a1, b1, c1) + w9 + 0x5A827999u, 15);
    Round(e2, a2, b2, c2, d2, f4(a2, b2, c2) + w8 + 0x5C4DD124u, 12);
    Round(d1, e1, a1, b1, c1, f2(e1, a1, b1) + w5 + 0x5A827999u, 9);
    Round(d2, e2, a2, b2, c2, f4(e2, a2, b2) + w12 + 0x5C4DD124u, 7);
    Round(c1, d1, e1, a1, b1, f2(d1, e1, a1) + w2 + 0x5A827999u, 11);
    Round(c2, d2, e2, a2, b2, f4(d2, e2, a2) + w4 + 0x5C4DD124u, 6);
    Round(b1, c1, d1, e1, a1, f2(c1, d1, e1) + w14 + 0x5A827999u, 7);
    Round(b2, c2, d2, e2, a2, f4(c2, d2, e2) + w9 + 0x5C4DD124u, 15);
    Round(a1, b1, c1, d1, e1, f2(b1, c1, d1) + w11 + 0x5A827999u, 13);
    Round(a2, b2, c2, d2, e2, f4(b2, c2, d2) + w1 + 0x5C4DD124u, 13);
    Round(e1, a1, b1, c1, d1, f2(a1, b1, c1) + w8 + 0x5A827999u, 12);
    Round(e2, a2, b2, c2, d2, f4(a2, b2, c2) + w2 + 0x5C4DD124u, 11);
    // Steps 33 to 48. Both lines use f3, the midpoint of their opposite sequences, so here they
    // differ only in constants, word order and rotation counts.
    Round(d1, e1, a1, b1, c1, f3(e1, a1, b1) + w3 + 0x6ED9EBA1u, 11);
    Round(d2, e2, a2, b2, c2, f3(e2, a2, b2) + w15 + 0x6D703EF3u, 9);
    Round(c1, d1, e1, a1, b1, f3(d1, e1, a1) + w10 + 0x6ED9EBA1u, 13);
    Round(c2, d2, e2, a2, b2, f3(d2, e2, a2) + w5 + 0x6D703EF3u, 7);
    Round(b1, c1, d1, e1, a1, f3(c1, d1, e1) + w14 + 0x6ED9EBA1u, 6);
    Round(b2, c2, d2, e2, a2, f3(c2, d2, e2) + w1 + 0x6D703EF3u, 15);
    Round(a1, b1, c1, d1, e1, f3(b1, c1, d1) + w4 + 0x6ED9EBA1u, 7);
    Round(a2, b2, c2, d2, e2, f3(b2, c2, d2) + w3 + 0x6D703EF3u, 11);
    Round(e1, a1, b1, c1, d1, f3(a1, b1, c1) + w9 + 0x6ED9EBA1u, 14);
    Round(e2, a2, b2, c2, d2, f3(a2, b2, c2) + w7 + 0x6D703EF3u, 8);
    Round(d1, e1, a1, b1, c1, f3(e1, a1, b1) + w15 + 0x6ED9EBA1u, 9);
    Round(d2, e2, a2, b2, c2, f3(e2, a2, b2) + w14 + 0x6D703EF3u, 6);
    Round(c1, d1, e1, a1, b1, f3(d1, e1, a1) + w8 + 0x6ED9EBA1u, 13);
    Round(c2, d2, e2, a2, b2, f3(d2, e2, a2) + w6 + 0x6D703EF3u, 6);
    Round(b1, c1, d1, e1, a1, f3(c1, d1, e1) + w1 + 0x6ED9EBA1u, 15);
    Round(b2, c2, d2, e2, a2, f3(c2, d2, e2) + w9 + 0x6D703EF3u, 14);
    Round(a1, b1, c1, d1, e1, f3(b1, c1, d1) + w2 + 0x6ED9EBA1u, 14);
    Round(a2, b2, c2, d2, e2, f3(b2, c2, d2) + w11 + 0x6D703EF3u, 12);
    Round(e1, a1, b1, c1, d1, f3(a1, b1, c1) + w7 + 0x6ED9EBA1u, 8);
    Round(e2, a2, b2, c2, d2, f3(a2, b2, c2) + w8 + 0x6D703EF3u, 13);
    Round(d1, e1, a1, b1, c1, f3(e1, a1, b1) + w0 + 0x6ED9EBA1u, 13);
    Round(d2, e2, a2, b2, c2, f3(e2, a2, b2) + w12 + 0x6D703EF3u, 5);
    Round(c1, d1, e1, a1, b1, f3(d1, e1, a1) + w6 + 0x6ED9EBA1u, 6);
    Round(c2, d2, e2, a2, b2, f3(d2, e2, a2) + w2 + 0x6D703EF3u, 14);
    Round(b1, c1, d1, e1, a1, f3(c1, d1, e1) + w13 + 0x6ED9EBA1u, 5);
    Round(b2, c2, d2, e2, a2, f3(c2, d2, e2) + w10 + 0x6D703EF3u, 13);
    Round(a1, b1, c1, d1, e1, f3(b1, c1, d1) + w11 + 0x6ED9EBA1u, 12);
    Round(a2, b2, c2, d2, e2, f3(b2, c2, d2) + w0 + 0x6D703EF3u, 13);
    Round(e1, a1, b1, c1, d1, f3(a1, b1, c1) + w5 + 0x6ED9EBA1u, 7);
    Round(e2, a2, b2, c2, d2, f3(a2, b2, c2) + w4 + 0x6D703EF3u, 7);
    Round(d1, e1, a1, b1, c1, f3(e1, a1, b1) + w12 + 0x6ED9EBA1u, 5);
    Round(d2, e2, a2, b2, c2, f3(e2, a2, b2) + w13 + 0x6D703EF3u, 5);
    // Steps 49 to 64. The lines have traded the functions of the second group: f4 is now on the
    // left and f2 on the right. The constants are not traded; each group of each line has its own.
    Round(c1, d1, e1, a1, b1, f4(d1, e1, a1) + w1 + 0x8F1BBCDCu, 11);
    Round(c2, d2, e2, a2, b2, f2(d2, e2, a2) + w8 + 0x7A6D76E9u, 15);
    Round(b1, c1, d1, e1, a1, f4(c1, d1, e1) + w9 + 0x8F1BBCDCu, 12);
    Round(b2, c2, d2, e2, a2, f2(c2, d2, e2) + w6 + 0x7A6D76E9u, 5);
    Round(a1, b1, c1, d1, e1, f4(b1, c1, d1) + w11 + 0x8F1BBCDCu, 14);
    Round(a2, b2, c2, d2, e2, f2(b2, c2, d2) + w4 + 0x7A6D76E9u, 8);
    Round(e1, a1, b1, c1, d1, f4(a1, b1, c1) + w10 + 0x8F1BBCDCu, 15);
    Round(e2, a2, b2, c2, d2, f2(a2, b2, c2) + w1 + 0x7A6D76E9u, 11);
    Round(d1, e1, a1, b1, c1, f4(e1, a1, b1) + w0 + 0x8F1BBCDCu, 14);
    Round(d2, e2, a2, b2, c2, f2(e2, a2, b2) + w3 + 0x7A6D76E9u, 14);
    Round(c1, d1, e1, a1, b1, f4(d1, e1, a1) + w8 + 0x8F1BBCDCu, 15);
    Round(c2, d2, e2, a2, b2, f2(d2, e2, a2) + w11 + 0x7A6D76E9u, 14);
    Round(b1, c1, d1, e1, a1, f4(c1, d1, e1) + w12 + 0x8F1BBCDCu, 9);
    Round(b2, c2, d2, e2, a2, f2(c2, d2, e2) + w15 + 0x7A6D76E9u, 6);
    Round(a1, b1, c1, d1, e1, f4(b1, c1, d1) + w4 + 0x8F1BBCDCu, 8);
    Round(a2, b2, c2, d2, e2, f2(b2, c2, d2) + w0 + 0x7A6D76E9u, 14);
    Round(e1, a1, b1, c1, d1, f4(a1, b1, c1) + w13 + 0x8F1BBCDCu, 9);
    Round(e2, a2, b2, c2, d2, f2(a2, b2, c2) + w5 + 0x7A6D76E9u, 6);
    Round(d1, e1, a1, b1, c1, f4(e1, a1, b1) + w3 + 0x8F1BBCDCu, 14);
    Round(d2, e2, a2, b2, c2, f2(e2, a2, b2) + w12 + 0x7A6D76E9u, 9);
    Round(c1, d1, e1, a1, b1, f4(d1, e1, a1) + w7 + 0x8F1BBCDCu, 5);
    Round(c2, d2, e2, a2, b2, f2(d2, e2, a2) + w2 + 0x7A6D76E9u, 12);
    Round(b1, c1, d1, e1, a1, f4(c1, d1, e1) + w15 + 0x8F1BBCDCu, 6);
    Round(b2, c2, d2, e2, a2, f2(c2, d2, e2) + w13 + 0x7A6D76E9u, 9);
    Round(a1, b1, c1, d1, e1, f4(b1, c1, d1) + w14 + 0x8F1BBCDCu, 8);
    Round(a2, b2, c2, d2, e2, f2(b2, c2, d2) + w9 + 0x7A6D76E9u, 12);
    Round(e1, a1, b1, c1, d1, f4(a1, b1, c1) + w5 + 0x8F1BBCDCu, 6);
    Round(e2, a2, b2, c2, d2, f2(a2, b2, c2) + w7 + 0x7A6D76E9u, 5);
    Round(d1, e1, a1, b1, c1, f4(e1, a1, b1) + w6 + 0x8F1BBCDCu, 5);
    Round(d2, e2, a2, b2, c2, f2(e2, a2, b2) + w10 + 0x7A6D76E9u, 15);
    Round(c1, d1, e1, a1, b1, f4(d1, e1, a1) + w2 + 0x8F1BBCDCu, 12);
    Round(c2, d2, e2, a2, b2, f2(d2, e2, a2) + w14 + 0x7A6D76E9u, 8);
    // Steps 65 to 80. The functions of the first group are traded as well, and now it is the right
    // line, with f1, that adds no constant.
    Round(b1, c1, d1, e1, a1, f5(c1, d1, e1) + w4 + 0xA953FD4Eu, 9);
    Round(b2, c2, d2, e2, a2, f1(c2, d2, e2) + w12, 8);
    Round(a1, b1, c1, d1, e1, f5(b1, c1, d1) + w0 + 0xA953FD4Eu, 15);
    Round(a2, b2, c2, d2, e2, f1(b2, c2, d2) + w15, 5);
    Round(e1, a1, b1, c1, d1, f5(a1, b1, c1) + w5 + 0xA953FD4Eu, 5);
    Round(e2, a2, b2, c2, d2, f1(a2, b2, c2) + w10, 12);
    Round(d1, e1, a1, b1, c1, f5(e1, a1, b1) + w9 + 0xA953FD4Eu, 11);
    Round(d2, e2, a2, b2, c2, f1(e2, a2, b2) + w4, 9);
    Round(c1, d1, e1, a1, b1, f5(d1, e1, a1) + w7 + 0xA953FD4Eu, 6);
    Round(c2, d2, e2, a2, b2, f1(d2, e2, a2) + w1, 12);
    Round(b1, c1, d1, e1, a1, f5(c1, d1, e1) + w12 + 0xA953FD4Eu, 8);
    Round(b2, c2, d2, e2, a2, f1(c2, d2, e2) + w5, 5);
    Round(a1, b1, c1, d1, e1, f5(b1, c1, d1) + w2 + 0xA953FD4Eu, 13);
    Round(a2, b2, c2, d2, e2, f1(b2, c2, d2) + w8, 14);
    Round(e1, a1, b1, c1, d1, f5(a1, b1, c1) + w10 + 0xA953FD4Eu, 12);
    Round(e2, a2, b2, c2, d2, f1(a2, b2, c2) + w7, 6);
    Round(d1, e1, a1, b1, c1, f5(e1, a1, b1) + w14 + 0xA953FD4Eu, 5);
    Round(d2, e2, a2, b2, c2, f1(e2, a2, b2) + w6, 8);
    Round(c1, d1, e1, a1, b1, f5(d1, e1, a1) + w1 + 0xA953FD4Eu, 12);
    Round(c2, d2, e2, a2, b2, f1(d2, e2, a2) + w2, 13);
    Round(b1, c1, d1, e1, a1, f5(c1, d1, e1) + w3 + 0xA953FD4Eu, 13);
    Round(b2, c2, d2, e2, a2, f1(c2, d2, e2) + w13, 6);
    Round(a1, b1, c1, d1, e1, f5(b1, c1, d1) + w8 + 0xA953FD4Eu, 14);
    Round(a2, b2, c2, d2, e2, f1(b2, c2, d2) + w14, 5);
    Round(e1, a1, b1, c1, d1, f5(a1, b1, c1) + w11 + 0xA953FD4Eu, 11);
    Round(e2, a2, b2, c2, d2, f1(a2, b2, c2) + w0, 15);
    Round(d1, e1, a1, b1, c1, f5(e1, a1, b1) + w6 + 0xA953FD4Eu, 8);
    Round(d2, e2, a2, b2, c2, f1(e2, a2, b2) + w3, 13);
    Round(c1, d1, e1, a1, b1, f5(d1, e1, a1) + w15 + 0xA953FD4Eu, 5);
    Round(c2, d2, e2, a2, b2, f1(d2, e2, a2) + w9, 11);
    Round(b1, c1, d1, e1, a1, f5(c1, d1, e1) + w13 + 0xA953FD4Eu, 6);
    Round(b2, c2, d2, e2, a2, f1(c2, d2, e2) + w11, 11);

    // s[0] is overwritten first but is still needed for s[4], so its old value is kept here.
    uint32_t t = s[0];
    // Each new word adds an old word, a left result and a right result, every one taken from a
    // different position: s[0] gets old word 1, the third left variable and the fourth right one.
    // The names can be used directly because 80 steps are a multiple of five, so each variable is
    // back in its first role.
    s[0] = s[1] + c1 + d2;
    s[1] = s[2] + d1 + e2;
    s[2] = s[3] + e1 + a2;
    s[3] = s[4] + a1 + b2;
    s[4] = t + b1 + c2;
}

} // namespace
} // namespace ripemd160_rounds

// buf needs no initial value: with bytes at 0 it counts as empty, and its contents are not read
// until Write has put input there.
CRIPEMD160::CRIPEMD160() : bytes(0)
{
    ripemd160_rounds::Initialize(s);
}

CRIPEMD160& CRIPEMD160::Write(const unsigned char* data, size_t len)
{
    // WriteHashBlocks takes buf and bytes by reference and updates them, while s changes only
    // through the lambda. Input that doesn't complete a block therefore leaves s as it was.
    WriteHashBlocks(buf, bytes, data, len, [this](const unsigned char* chunk) { ripemd160_rounds::Transform(s, chunk); });
    return *this;
}

void CRIPEMD160::Finalize(unsigned char hash[OUTPUT_SIZE])
{
    // The first byte is the marker 0x80 and the others are zero. The 64 bytes are just enough for
    // the longest padding written below.
    static const unsigned char pad[64] = {0x80};
    unsigned char sizedesc[8];
    // The length in bits has to be taken before the padding is written, because Write adds the
    // padding to bytes as well. The shift keeps it modulo 2^64.
    WriteLE64(sizedesc, bytes << 3);
    // Pads until 56 bytes of a block are filled, leaving 8 for the length. After 3 bytes this
    // writes 1 + 116 % 64 = 53, and 3 + 53 = 56. After 55 bytes it writes only the marker; after
    // 56 it writes 64 and so runs into a further block.
    Write(pad, 1 + ((119 - (bytes % 64)) % 64));
    // These 8 bytes complete the block, so this call runs the last Transform and s is final when
    // it returns.
    Write(sizedesc, 8);
    // The words go out little-endian, as they came in; hash must have room for 5 * 4 = 20 bytes.
    for (int i = 0; i < 5; i++) WriteLE32(hash + 4 * i, s[i]);
}

CRIPEMD160& CRIPEMD160::Reset()
{
    // Zeroing the count is enough to discard a partial block, since the old bytes in buf are
    // overwritten before they could be read.
    bytes = 0;
    ripemd160_rounds::Initialize(s);
    return *this;
}
