/*
 * Computes SHA-256 digests of streamed input, with the block compression chosen at run time. The
 * inline Write in the header only copies input that leaves a block unfinished; anything that
 * completes one goes to WriteBlocks, which runs the chosen transform on the eight-word state s.
 * SelectedTransform prefers the SHA-extension version and falls back to TransformPortable, so both
 * must turn the same state and block into the same result. Finalize pads through Write, which
 * makes the last block take the same route, and then stores s as the digest.
 */
#include "types/crypto/sha256.h"

#include "types/crypto/blockbuffer.h"
#include "types/crypto/common.h"
#include "types/crypto/sha256_transform.h"

namespace {

// n must lie between 1 and 31, since a shift by 32 is undefined for a 32-bit value.
inline uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
// Bitwise choice: y where the bit of x is 1, z where it is 0.
inline uint32_t Ch(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
// The sums of rotations are nested (rotate, xor x, rotate again), so each
// needs one copy of x rather than one per rotation:
// Rotr(Rotr(Rotr(x, 9) ^ x, 11) ^ x, 2) = Rotr(x, 22) ^ Rotr(x, 13) ^ Rotr(x, 2).
inline uint32_t Sigma0(uint32_t x) { return Rotr(Rotr(Rotr(x, 9) ^ x, 11) ^ x, 2); }
// The nested amounts add up from the outside in: 6, 6 + 5 = 11 and 11 + 14 = 25, so this is
// Rotr(x, 6) ^ Rotr(x, 11) ^ Rotr(x, 25).
inline uint32_t Sigma1(uint32_t x) { return Rotr(Rotr(Rotr(x, 14) ^ x, 5) ^ x, 6); }
// Rotations by 7 and 18, then a plain shift by 3 that drops the low bits instead of wrapping them
// round.
inline uint32_t sigma0(uint32_t x) { return Rotr(Rotr(x, 11) ^ x, 7) ^ (x >> 3); }
// Rotations by 17 and 19, and a shift by 10.
inline uint32_t sigma1(uint32_t x) { return Rotr(Rotr(x, 2) ^ x, 17) ^ (x >> 10); }

/** One round; kw is the round constant plus the schedule word. The eight
 *  working variables rotate by passing them in shifted order. The majority is
 *  computed as b ^ ((a ^ b) & (b ^ c)); bc carries b ^ c in and a ^ b out,
 *  which is the next round's b ^ c. */
inline void Round(uint32_t a, uint32_t b, uint32_t& d, uint32_t e, uint32_t f, uint32_t g, uint32_t& h, uint32_t& bc, uint32_t kw)
{
    uint32_t ab = a ^ b;
    // h is read here before the last line overwrites it.
    uint32_t t1 = h + Sigma1(e) + Ch(e, f, g) + kw;
    // With a=1, b=0, c=1, both ab and bc are 1, so the majority is 0 ^ (1 & 1) = 1. c itself is
    // never needed, which is why it isn't a parameter.
    uint32_t t2 = Sigma0(a) + (b ^ (ab & bc));
    bc = ab;
    // d becomes the next round's e, and h below becomes its a; the caller's shifted argument order
    // gives them those roles.
    d += t1;
    h = t1 + t2;
}

// Sets the chaining state only; callers must reset the byte count themselves.
void Initialize(uint32_t* s)
{
    s[0] = 0x6a09e667u;
    s[1] = 0xbb67ae85u;
    s[2] = 0x3c6ef372u;
    s[3] = 0xa54ff53au;
    s[4] = 0x510e527fu;
    s[5] = 0x9b05688cu;
    s[6] = 0x1f83d9abu;
    s[7] = 0x5be0cd19u;
}

} // namespace

// Compression in plain C++, used when TransformShaNi offers nothing. It reads 64 bytes from chunk
// and updates s in place.
void sha256::TransformPortable(uint32_t* s, const unsigned char* chunk)
{
    uint32_t a = s[0], b = s[1], c = s[2], d = s[3], e = s[4], f = s[5], g = s[6], h = s[7];
    // Seeds the value that each round hands on; without it the first majority would be wrong.
    uint32_t bc = b ^ c;
    uint32_t w0, w1, w2, w3, w4, w5, w6, w7, w8, w9, w10, w11, w12, w13, w14, w15;

    // The assignment in the argument loads a schedule word and keeps it for later rounds, so the
    // first sixteen rounds use the block's own words.
    Round(a, b, d, e, f, g, h, bc, 0x428a2f98u + (w0 = ReadBE32(chunk + 0)));
    Round(h, a, c, d, e, f, g, bc, 0x71374491u + (w1 = ReadBE32(chunk + 4)));
    Round(g, h, b, c, d, e, f, bc, 0xb5c0fbcfu + (w2 = ReadBE32(chunk + 8)));
    Round(f, g, a, b, c, d, e, bc, 0xe9b5dba5u + (w3 = ReadBE32(chunk + 12)));
    Round(e, f, h, a, b, c, d, bc, 0x3956c25bu + (w4 = ReadBE32(chunk + 16)));
    Round(d, e, g, h, a, b, c, bc, 0x59f111f1u + (w5 = ReadBE32(chunk + 20)));
    Round(c, d, f, g, h, a, b, bc, 0x923f82a4u + (w6 = ReadBE32(chunk + 24)));
    Round(b, c, e, f, g, h, a, bc, 0xab1c5ed5u + (w7 = ReadBE32(chunk + 28)));
    // Eight rounds bring the variables back to their first order; 64 rounds are eight such turns,
    // so the final additions line up.
    Round(a, b, d, e, f, g, h, bc, 0xd807aa98u + (w8 = ReadBE32(chunk + 32)));
    Round(h, a, c, d, e, f, g, bc, 0x12835b01u + (w9 = ReadBE32(chunk + 36)));
    Round(g, h, b, c, d, e, f, bc, 0x243185beu + (w10 = ReadBE32(chunk + 40)));
    Round(f, g, a, b, c, d, e, bc, 0x550c7dc3u + (w11 = ReadBE32(chunk + 44)));
    Round(e, f, h, a, b, c, d, bc, 0x72be5d74u + (w12 = ReadBE32(chunk + 48)));
    Round(d, e, g, h, a, b, c, bc, 0x80deb1feu + (w13 = ReadBE32(chunk + 52)));
    Round(c, d, f, g, h, a, b, bc, 0x9bdc06a7u + (w14 = ReadBE32(chunk + 56)));
    Round(b, c, e, f, g, h, a, bc, 0xc19bf174u + (w15 = ReadBE32(chunk + 60)));
    // Each variable still holds W[t-16], so += completes W[t] = sigma1(W[t-2]) + W[t-7] +
    // sigma0(W[t-15]) + W[t-16]. For W[16] those are w14, w9, w1 and w0.
    Round(a, b, d, e, f, g, h, bc, 0xe49b69c1u + (w0 += sigma1(w14) + w9 + sigma0(w1)));
    Round(h, a, c, d, e, f, g, bc, 0xefbe4786u + (w1 += sigma1(w15) + w10 + sigma0(w2)));
    // w0 is already W[16] here, as W[18] requires; moving a round would mix old and new words.
    Round(g, h, b, c, d, e, f, bc, 0x0fc19dc6u + (w2 += sigma1(w0) + w11 + sigma0(w3)));
    Round(f, g, a, b, c, d, e, bc, 0x240ca1ccu + (w3 += sigma1(w1) + w12 + sigma0(w4)));
    Round(e, f, h, a, b, c, d, bc, 0x2de92c6fu + (w4 += sigma1(w2) + w13 + sigma0(w5)));
    Round(d, e, g, h, a, b, c, bc, 0x4a7484aau + (w5 += sigma1(w3) + w14 + sigma0(w6)));
    Round(c, d, f, g, h, a, b, bc, 0x5cb0a9dcu + (w6 += sigma1(w4) + w15 + sigma0(w7)));
    Round(b, c, e, f, g, h, a, bc, 0x76f988dau + (w7 += sigma1(w5) + w0 + sigma0(w8)));
    Round(a, b, d, e, f, g, h, bc, 0x983e5152u + (w8 += sigma1(w6) + w1 + sigma0(w9)));
    Round(h, a, c, d, e, f, g, bc, 0xa831c66du + (w9 += sigma1(w7) + w2 + sigma0(w10)));
    Round(g, h, b, c, d, e, f, bc, 0xb00327c8u + (w10 += sigma1(w8) + w3 + sigma0(w11)));
    Round(f, g, a, b, c, d, e, bc, 0xbf597fc7u + (w11 += sigma1(w9) + w4 + sigma0(w12)));
    Round(e, f, h, a, b, c, d, bc, 0xc6e00bf3u + (w12 += sigma1(w10) + w5 + sigma0(w13)));
    Round(d, e, g, h, a, b, c, bc, 0xd5a79147u + (w13 += sigma1(w11) + w6 + sigma0(w14)));
    Round(c, d, f, g, h, a, b, bc, 0x06ca6351u + (w14 += sigma1(w12) + w7 + sigma0(w15)));
    Round(b, c, e, f, g, h, a, bc, 0x14292967u + (w15 += sigma1(w13) + w8 + sigma0(w0)));
    // Rounds 32 to 47 repeat the same sixteen updates on the window, with other round constants.
    Round(a, b, d, e, f, g, h, bc, 0x27b70a85u + (w0 += sigma1(w14) + w9 + sigma0(w1)));
    Round(h, a, c, d, e, f, g, bc, 0x2e1b2138u + (w1 += sigma1(w15) + w10 + sigma0(w2)));
    Round(g, h, b, c, d, e, f, bc, 0x4d2c6dfcu + (w2 += sigma1(w0) + w11 + sigma0(w3)));
    Round(f, g, a, b, c, d, e, bc, 0x53380d13u + (w3 += sigma1(w1) + w12 + sigma0(w4)));
    Round(e, f, h, a, b, c, d, bc, 0x650a7354u + (w4 += sigma1(w2) + w13 + sigma0(w5)));
    Round(d, e, g, h, a, b, c, bc, 0x766a0abbu + (w5 += sigma1(w3) + w14 + sigma0(w6)));
    Round(c, d, f, g, h, a, b, bc, 0x81c2c92eu + (w6 += sigma1(w4) + w15 + sigma0(w7)));
    Round(b, c, e, f, g, h, a, bc, 0x92722c85u + (w7 += sigma1(w5) + w0 + sigma0(w8)));
    Round(a, b, d, e, f, g, h, bc, 0xa2bfe8a1u + (w8 += sigma1(w6) + w1 + sigma0(w9)));
    Round(h, a, c, d, e, f, g, bc, 0xa81a664bu + (w9 += sigma1(w7) + w2 + sigma0(w10)));
    Round(g, h, b, c, d, e, f, bc, 0xc24b8b70u + (w10 += sigma1(w8) + w3 + sigma0(w11)));
    Round(f, g, a, b, c, d, e, bc, 0xc76c51a3u + (w11 += sigma1(w9) + w4 + sigma0(w12)));
    Round(e, f, h, a, b, c, d, bc, 0xd192e819u + (w12 += sigma1(w10) + w5 + sigma0(w13)));
    Round(d, e, g, h, a, b, c, bc, 0xd6990624u + (w13 += sigma1(w11) + w6 + sigma0(w14)));
    Round(c, d, f, g, h, a, b, bc, 0xf40e3585u + (w14 += sigma1(w12) + w7 + sigma0(w15)));
    Round(b, c, e, f, g, h, a, bc, 0x106aa070u + (w15 += sigma1(w13) + w8 + sigma0(w0)));
    // Rounds 48 to 63, the last pass over the window.
    Round(a, b, d, e, f, g, h, bc, 0x19a4c116u + (w0 += sigma1(w14) + w9 + sigma0(w1)));
    Round(h, a, c, d, e, f, g, bc, 0x1e376c08u + (w1 += sigma1(w15) + w10 + sigma0(w2)));
    Round(g, h, b, c, d, e, f, bc, 0x2748774cu + (w2 += sigma1(w0) + w11 + sigma0(w3)));
    Round(f, g, a, b, c, d, e, bc, 0x34b0bcb5u + (w3 += sigma1(w1) + w12 + sigma0(w4)));
    Round(e, f, h, a, b, c, d, bc, 0x391c0cb3u + (w4 += sigma1(w2) + w13 + sigma0(w5)));
    Round(d, e, g, h, a, b, c, bc, 0x4ed8aa4au + (w5 += sigma1(w3) + w14 + sigma0(w6)));
    Round(c, d, f, g, h, a, b, bc, 0x5b9cca4fu + (w6 += sigma1(w4) + w15 + sigma0(w7)));
    Round(b, c, e, f, g, h, a, bc, 0x682e6ff3u + (w7 += sigma1(w5) + w0 + sigma0(w8)));
    Round(a, b, d, e, f, g, h, bc, 0x748f82eeu + (w8 += sigma1(w6) + w1 + sigma0(w9)));
    Round(h, a, c, d, e, f, g, bc, 0x78a5636fu + (w9 += sigma1(w7) + w2 + sigma0(w10)));
    Round(g, h, b, c, d, e, f, bc, 0x84c87814u + (w10 += sigma1(w8) + w3 + sigma0(w11)));
    Round(f, g, a, b, c, d, e, bc, 0x8cc70208u + (w11 += sigma1(w9) + w4 + sigma0(w12)));
    Round(e, f, h, a, b, c, d, bc, 0x90befffau + (w12 += sigma1(w10) + w5 + sigma0(w13)));
    Round(d, e, g, h, a, b, c, bc, 0xa4506cebu + (w13 += sigma1(w11) + w6 + sigma0(w14)));
    Round(c, d, f, g, h, a, b, bc, 0xbef9a3f7u + (w14 += sigma1(w12) + w7 + sigma0(w15)));
    Round(b, c, e, f, g, h, a, bc, 0xc67178f2u + (w15 += sigma1(w13) + w8 + sigma0(w0)));

    // The old state is added word by word, modulo 2^32, which chains this block to those before
    // it.
    s[0] += a;
    s[1] += b;
    s[2] += c;
    s[3] += d;
    s[4] += e;
    s[5] += f;
    s[6] += g;
    s[7] += h;
}

// The choice is made on the first call and kept in a function-local static, whose initialization
// is thread-safe in C++11 and later.
sha256::TransformFunc sha256::SelectedTransform()
{
    // TransformShaNi returns null on a processor without the needed extensions and on builds for
    // other architectures. Calling it twice is cheap, as it keeps its own answer.
    static const TransformFunc func = TransformShaNi() ? TransformShaNi() : &TransformPortable;
    return func;
}

// A zero count means that buf holds nothing yet, so it is left uninitialized.
CSHA256::CSHA256() : bytes(0)
{
    Initialize(s);
}

// Reached from Write only when len is at least the room left in the partial block, so at least one
// block gets compressed.
CSHA256& CSHA256::WriteBlocks(const unsigned char* data, size_t len)
{
    // Fetched once per call and captured by value, so the loop over blocks doesn't repeat the
    // lookup.
    const sha256::TransformFunc transform = sha256::SelectedTransform();
    WriteHashBlocks(buf, bytes, data, len, [this, transform](const unsigned char* chunk) { transform(s, chunk); });
    return *this;
}

void CSHA256::Finalize(unsigned char hash[OUTPUT_SIZE])
{
    static const unsigned char pad[64] = {0x80};
    unsigned char sizedesc[8];
    // Taken before the padding goes through Write, which would raise bytes. The shift turns bytes
    // into bits, so 32 bytes give 256.
    WriteBE64(sizedesc, bytes << 3);
    // Fills the block up to byte 56. After 32 bytes this is 1 + (87 % 64) = 24, which Write merely
    // copies. After 60 bytes it is 1 + 59 = 60: four bytes finish the block and 56 start the next.
    Write(pad, 1 + ((119 - (bytes % 64)) % 64));
    // Exactly eight bytes are missing at this point, so this call takes the WriteBlocks path and
    // compresses the final block.
    Write(sizedesc, 8);
    for (int i = 0; i < 8; i++) WriteBE32(hash + 4 * i, s[i]);
}

// Restores the state that the constructor sets up, so one object can hash several messages in
// turn.
CSHA256& CSHA256::Reset()
{
    bytes = 0;
    Initialize(s);
    return *this;
}
