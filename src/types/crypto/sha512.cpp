/*
 * Computes SHA-512 over data that arrives in pieces. Write hands the bytes to WriteHashBlocks with
 * a callback that runs Transform on a 128-byte block, folding it into the chaining state s.
 * Finalize sends padding and the message length through that same Write path, then reads the
 * digest out of s. Since this changes s and bytes, Reset must come before the next message. The
 * round helpers hold no state of their own; all additions wrap modulo 2^64, as the algorithm
 * requires.
 */
#include "types/crypto/sha512.h"

#include "types/crypto/blockbuffer.h"
#include "types/crypto/common.h"

namespace {

// n must lie between 1 and 63, because at 0 the left shift would be by 64 bits, which is
// undefined. The callers pass constants from 1 to 61.
inline uint64_t Rotr(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }
// Selects bit by bit: where x has a 1 the result takes y's bit, elsewhere z's. With bits x=1, y=0,
// z=1 it gives 1 ^ (1 & 1) = 0, which is y.
inline uint64_t Ch(uint64_t x, uint64_t y, uint64_t z) { return z ^ (x & (y ^ z)); }
// Each result bit is the value that at least two of the three inputs share.
inline uint64_t Maj(uint64_t x, uint64_t y, uint64_t z) { return (x & y) | (z & (x | y)); }
inline uint64_t Sigma0(uint64_t x) { return Rotr(x, 28) ^ Rotr(x, 34) ^ Rotr(x, 39); }
inline uint64_t Sigma1(uint64_t x) { return Rotr(x, 14) ^ Rotr(x, 18) ^ Rotr(x, 41); }
// The last term here and in sigma1 is a plain shift, not a rotation. These two feed the message
// schedule, while the capitalised pair feeds Round, so mixing up the case still compiles but
// changes the digest.
inline uint64_t sigma0(uint64_t x) { return Rotr(x, 1) ^ Rotr(x, 8) ^ (x >> 7); }
inline uint64_t sigma1(uint64_t x) { return Rotr(x, 19) ^ Rotr(x, 61) ^ (x >> 6); }

/** One round; kw is the round constant plus the schedule word. The eight
 *  working variables rotate by passing them in shifted order. */
inline void Round(uint64_t a, uint64_t b, uint64_t c, uint64_t& d, uint64_t e, uint64_t f, uint64_t g, uint64_t& h, uint64_t kw)
{
    // Must read h before it is overwritten below. Only d and h are references, as they are the
    // only two variables a round changes.
    uint64_t t1 = h + Sigma1(e) + Ch(e, f, g) + kw;
    uint64_t t2 = Sigma0(a) + Maj(a, b, c);
    d += t1;
    h = t1 + t2;
}

// Sets the chaining state alone; the constructor and Reset clear the byte count themselves.
void Initialize(uint64_t* s)
{
    s[0] = 0x6a09e667f3bcc908ull;
    s[1] = 0xbb67ae8584caa73bull;
    s[2] = 0x3c6ef372fe94f82bull;
    s[3] = 0xa54ff53a5f1d36f1ull;
    s[4] = 0x510e527fade682d1ull;
    s[5] = 0x9b05688c2b3e6c1full;
    s[6] = 0x1f83d9abfb41bd6bull;
    s[7] = 0x5be0cd19137e2179ull;
}

/** The compression function: one 128-byte block into the chaining state. */
void Transform(uint64_t* s, const unsigned char* chunk)
{
    // The rounds work on copies because s must keep its old value until it is added back at the
    // end.
    uint64_t a = s[0], b = s[1], c = s[2], d = s[3], e = s[4], f = s[5], g = s[6], h = s[7];
    // Sixteen words are enough for all 80 rounds, since a schedule word depends on none more than
    // 16 places back. Each is overwritten in place once its old value has been used.
    uint64_t w0, w1, w2, w3, w4, w5, w6, w7, w8, w9, w10, w11, w12, w13, w14, w15;

    // The first sixteen rounds take the block's words as big-endian integers. The assignment
    // inside the argument also keeps the word for the schedule, so it can't be dropped as
    // redundant.
    Round(a, b, c, d, e, f, g, h, 0x428a2f98d728ae22ull + (w0 = ReadBE64(chunk + 0)));
    // The arguments move one place: the h just computed comes in as a, and the d just increased
    // comes in as e. After eight calls the names are back in their first order.
    Round(h, a, b, c, d, e, f, g, 0x7137449123ef65cdull + (w1 = ReadBE64(chunk + 8)));
    Round(g, h, a, b, c, d, e, f, 0xb5c0fbcfec4d3b2full + (w2 = ReadBE64(chunk + 16)));
    Round(f, g, h, a, b, c, d, e, 0xe9b5dba58189dbbcull + (w3 = ReadBE64(chunk + 24)));
    Round(e, f, g, h, a, b, c, d, 0x3956c25bf348b538ull + (w4 = ReadBE64(chunk + 32)));
    Round(d, e, f, g, h, a, b, c, 0x59f111f1b605d019ull + (w5 = ReadBE64(chunk + 40)));
    Round(c, d, e, f, g, h, a, b, 0x923f82a4af194f9bull + (w6 = ReadBE64(chunk + 48)));
    Round(b, c, d, e, f, g, h, a, 0xab1c5ed5da6d8118ull + (w7 = ReadBE64(chunk + 56)));
    Round(a, b, c, d, e, f, g, h, 0xd807aa98a3030242ull + (w8 = ReadBE64(chunk + 64)));
    Round(h, a, b, c, d, e, f, g, 0x12835b0145706fbeull + (w9 = ReadBE64(chunk + 72)));
    Round(g, h, a, b, c, d, e, f, 0x243185be4ee4b28cull + (w10 = ReadBE64(chunk + 80)));
    Round(f, g, h, a, b, c, d, e, 0x550c7dc3d5ffb4e2ull + (w11 = ReadBE64(chunk + 88)));
    Round(e, f, g, h, a, b, c, d, 0x72be5d74f27b896full + (w12 = ReadBE64(chunk + 96)));
    Round(d, e, f, g, h, a, b, c, 0x80deb1fe3b1696b1ull + (w13 = ReadBE64(chunk + 104)));
    Round(c, d, e, f, g, h, a, b, 0x9bdc06a725c71235ull + (w14 = ReadBE64(chunk + 112)));
    Round(b, c, d, e, f, g, h, a, 0xc19bf174cf692694ull + (w15 = ReadBE64(chunk + 120)));
    // From here the words are expanded: W[t] = sigma1(W[t-2]) + W[t-7] + sigma0(W[t-15]) +
    // W[t-16]. For t = 16 these are w14, w9, w1 and the old w0, which += supplies.
    Round(a, b, c, d, e, f, g, h, 0xe49b69c19ef14ad2ull + (w0 += sigma1(w14) + w9 + sigma0(w1)));
    Round(h, a, b, c, d, e, f, g, 0xefbe4786384f25e3ull + (w1 += sigma1(w15) + w10 + sigma0(w2)));
    // Reads the w0 updated two rounds ago: for t = 18, W[t-2] is W[16]. The statements therefore
    // can't be reordered.
    Round(g, h, a, b, c, d, e, f, 0x0fc19dc68b8cd5b5ull + (w2 += sigma1(w0) + w11 + sigma0(w3)));
    Round(f, g, h, a, b, c, d, e, 0x240ca1cc77ac9c65ull + (w3 += sigma1(w1) + w12 + sigma0(w4)));
    Round(e, f, g, h, a, b, c, d, 0x2de92c6f592b0275ull + (w4 += sigma1(w2) + w13 + sigma0(w5)));
    Round(d, e, f, g, h, a, b, c, 0x4a7484aa6ea6e483ull + (w5 += sigma1(w3) + w14 + sigma0(w6)));
    Round(c, d, e, f, g, h, a, b, 0x5cb0a9dcbd41fbd4ull + (w6 += sigma1(w4) + w15 + sigma0(w7)));
    Round(b, c, d, e, f, g, h, a, 0x76f988da831153b5ull + (w7 += sigma1(w5) + w0 + sigma0(w8)));
    Round(a, b, c, d, e, f, g, h, 0x983e5152ee66dfabull + (w8 += sigma1(w6) + w1 + sigma0(w9)));
    Round(h, a, b, c, d, e, f, g, 0xa831c66d2db43210ull + (w9 += sigma1(w7) + w2 + sigma0(w10)));
    Round(g, h, a, b, c, d, e, f, 0xb00327c898fb213full + (w10 += sigma1(w8) + w3 + sigma0(w11)));
    Round(f, g, h, a, b, c, d, e, 0xbf597fc7beef0ee4ull + (w11 += sigma1(w9) + w4 + sigma0(w12)));
    Round(e, f, g, h, a, b, c, d, 0xc6e00bf33da88fc2ull + (w12 += sigma1(w10) + w5 + sigma0(w13)));
    Round(d, e, f, g, h, a, b, c, 0xd5a79147930aa725ull + (w13 += sigma1(w11) + w6 + sigma0(w14)));
    Round(c, d, e, f, g, h, a, b, 0x06ca6351e003826full + (w14 += sigma1(w12) + w7 + sigma0(w15)));
    // At t = 31 even the sigma0 term, W[16], comes from this pass, so w0 must already hold its new
    // value.
    Round(b, c, d, e, f, g, h, a, 0x142929670a0e6e70ull + (w15 += sigma1(w13) + w8 + sigma0(w0)));
    // The same sixteen updates repeat for rounds 32 to 47, and twice more after that; only the
    // round constants differ.
    Round(a, b, c, d, e, f, g, h, 0x27b70a8546d22ffcull + (w0 += sigma1(w14) + w9 + sigma0(w1)));
    Round(h, a, b, c, d, e, f, g, 0x2e1b21385c26c926ull + (w1 += sigma1(w15) + w10 + sigma0(w2)));
    Round(g, h, a, b, c, d, e, f, 0x4d2c6dfc5ac42aedull + (w2 += sigma1(w0) + w11 + sigma0(w3)));
    Round(f, g, h, a, b, c, d, e, 0x53380d139d95b3dfull + (w3 += sigma1(w1) + w12 + sigma0(w4)));
    Round(e, f, g, h, a, b, c, d, 0x650a73548baf63deull + (w4 += sigma1(w2) + w13 + sigma0(w5)));
    Round(d, e, f, g, h, a, b, c, 0x766a0abb3c77b2a8ull + (w5 += sigma1(w3) + w14 + sigma0(w6)));
    Round(c, d, e, f, g, h, a, b, 0x81c2c92e47edaee6ull + (w6 += sigma1(w4) + w15 + sigma0(w7)));
    Round(b, c, d, e, f, g, h, a, 0x92722c851482353bull + (w7 += sigma1(w5) + w0 + sigma0(w8)));
    Round(a, b, c, d, e, f, g, h, 0xa2bfe8a14cf10364ull + (w8 += sigma1(w6) + w1 + sigma0(w9)));
    Round(h, a, b, c, d, e, f, g, 0xa81a664bbc423001ull + (w9 += sigma1(w7) + w2 + sigma0(w10)));
    Round(g, h, a, b, c, d, e, f, 0xc24b8b70d0f89791ull + (w10 += sigma1(w8) + w3 + sigma0(w11)));
    Round(f, g, h, a, b, c, d, e, 0xc76c51a30654be30ull + (w11 += sigma1(w9) + w4 + sigma0(w12)));
    Round(e, f, g, h, a, b, c, d, 0xd192e819d6ef5218ull + (w12 += sigma1(w10) + w5 + sigma0(w13)));
    Round(d, e, f, g, h, a, b, c, 0xd69906245565a910ull + (w13 += sigma1(w11) + w6 + sigma0(w14)));
    Round(c, d, e, f, g, h, a, b, 0xf40e35855771202aull + (w14 += sigma1(w12) + w7 + sigma0(w15)));
    Round(b, c, d, e, f, g, h, a, 0x106aa07032bbd1b8ull + (w15 += sigma1(w13) + w8 + sigma0(w0)));
    Round(a, b, c, d, e, f, g, h, 0x19a4c116b8d2d0c8ull + (w0 += sigma1(w14) + w9 + sigma0(w1)));
    Round(h, a, b, c, d, e, f, g, 0x1e376c085141ab53ull + (w1 += sigma1(w15) + w10 + sigma0(w2)));
    Round(g, h, a, b, c, d, e, f, 0x2748774cdf8eeb99ull + (w2 += sigma1(w0) + w11 + sigma0(w3)));
    Round(f, g, h, a, b, c, d, e, 0x34b0bcb5e19b48a8ull + (w3 += sigma1(w1) + w12 + sigma0(w4)));
    Round(e, f, g, h, a, b, c, d, 0x391c0cb3c5c95a63ull + (w4 += sigma1(w2) + w13 + sigma0(w5)));
    Round(d, e, f, g, h, a, b, c, 0x4ed8aa4ae3418acbull + (w5 += sigma1(w3) + w14 + sigma0(w6)));
    Round(c, d, e, f, g, h, a, b, 0x5b9cca4f7763e373ull + (w6 += sigma1(w4) + w15 + sigma0(w7)));
    Round(b, c, d, e, f, g, h, a, 0x682e6ff3d6b2b8a3ull + (w7 += sigma1(w5) + w0 + sigma0(w8)));
    Round(a, b, c, d, e, f, g, h, 0x748f82ee5defb2fcull + (w8 += sigma1(w6) + w1 + sigma0(w9)));
    Round(h, a, b, c, d, e, f, g, 0x78a5636f43172f60ull + (w9 += sigma1(w7) + w2 + sigma0(w10)));
    Round(g, h, a, b, c, d, e, f, 0x84c87814a1f0ab72ull + (w10 += sigma1(w8) + w3 + sigma0(w11)));
    Round(f, g, h, a, b, c, d, e, 0x8cc702081a6439ecull + (w11 += sigma1(w9) + w4 + sigma0(w12)));
    Round(e, f, g, h, a, b, c, d, 0x90befffa23631e28ull + (w12 += sigma1(w10) + w5 + sigma0(w13)));
    Round(d, e, f, g, h, a, b, c, 0xa4506cebde82bde9ull + (w13 += sigma1(w11) + w6 + sigma0(w14)));
    Round(c, d, e, f, g, h, a, b, 0xbef9a3f7b2c67915ull + (w14 += sigma1(w12) + w7 + sigma0(w15)));
    Round(b, c, d, e, f, g, h, a, 0xc67178f2e372532bull + (w15 += sigma1(w13) + w8 + sigma0(w0)));
    // Last pass, rounds 64 to 79.
    Round(a, b, c, d, e, f, g, h, 0xca273eceea26619cull + (w0 += sigma1(w14) + w9 + sigma0(w1)));
    Round(h, a, b, c, d, e, f, g, 0xd186b8c721c0c207ull + (w1 += sigma1(w15) + w10 + sigma0(w2)));
    Round(g, h, a, b, c, d, e, f, 0xeada7dd6cde0eb1eull + (w2 += sigma1(w0) + w11 + sigma0(w3)));
    Round(f, g, h, a, b, c, d, e, 0xf57d4f7fee6ed178ull + (w3 += sigma1(w1) + w12 + sigma0(w4)));
    Round(e, f, g, h, a, b, c, d, 0x06f067aa72176fbaull + (w4 += sigma1(w2) + w13 + sigma0(w5)));
    Round(d, e, f, g, h, a, b, c, 0x0a637dc5a2c898a6ull + (w5 += sigma1(w3) + w14 + sigma0(w6)));
    Round(c, d, e, f, g, h, a, b, 0x113f9804bef90daeull + (w6 += sigma1(w4) + w15 + sigma0(w7)));
    Round(b, c, d, e, f, g, h, a, 0x1b710b35131c471bull + (w7 += sigma1(w5) + w0 + sigma0(w8)));
    Round(a, b, c, d, e, f, g, h, 0x28db77f523047d84ull + (w8 += sigma1(w6) + w1 + sigma0(w9)));
    Round(h, a, b, c, d, e, f, g, 0x32caab7b40c72493ull + (w9 += sigma1(w7) + w2 + sigma0(w10)));
    Round(g, h, a, b, c, d, e, f, 0x3c9ebe0a15c9bebcull + (w10 += sigma1(w8) + w3 + sigma0(w11)));
    Round(f, g, h, a, b, c, d, e, 0x431d67c49c100d4cull + (w11 += sigma1(w9) + w4 + sigma0(w12)));
    Round(e, f, g, h, a, b, c, d, 0x4cc5d4becb3e42b6ull + (w12 += sigma1(w10) + w5 + sigma0(w13)));
    Round(d, e, f, g, h, a, b, c, 0x597f299cfc657e2aull + (w13 += sigma1(w11) + w6 + sigma0(w14)));
    Round(c, d, e, f, g, h, a, b, 0x5fcb6fab3ad6faecull + (w14 += sigma1(w12) + w7 + sigma0(w15)));
    Round(b, c, d, e, f, g, h, a, 0x6c44198c4a475817ull + (w15 += sigma1(w13) + w8 + sigma0(w0)));

    // Eighty rounds are ten full rotations of the names, so a to h line up with s[0] to s[7]
    // again. Adding the old state, not replacing it, keeps the compression from being undone by
    // running the rounds backwards.
    s[0] += a;
    s[1] += b;
    s[2] += c;
    s[3] += d;
    s[4] += e;
    s[5] += f;
    s[6] += g;
    s[7] += h;
}

} // namespace

// Leaves buf unset, since with a byte count of zero no buffered data is pending.
CSHA512::CSHA512() : bytes(0)
{
    Initialize(s);
}

CSHA512& CSHA512::Write(const unsigned char* data, size_t len)
{
    // The lambda captures this so that blocks are compressed into this object's s.
    WriteHashBlocks(buf, bytes, data, len, [this](const unsigned char* chunk) { Transform(s, chunk); });
    return *this;
}

void CSHA512::Finalize(unsigned char hash[OUTPUT_SIZE])
{
    // The 0x80 marker followed by 127 zero bytes, enough for the longest padding.
    static const unsigned char pad[128] = {0x80};
    unsigned char sizedesc[16] = {0};
    // The length must be stored before the padding is written, because it counts message bits
    // only. It fills the low 8 bytes of the 16-byte big-endian field; the high 8 stay zero.
    WriteBE64(sizedesc + 8, bytes << 3);
    // Pads to 112 bytes modulo 128, leaving room for the length. For 3 bytes: 236 % 128 = 108,
    // plus 1 is 109, and 3 + 109 = 112. For 111 bytes the marker alone is enough; for 112 it takes
    // the full 128 bytes, reaching 240.
    Write(pad, 1 + ((239 - (bytes % 128)) % 128));
    // Completes the final block, so s now covers the whole message and nothing remains buffered.
    Write(sizedesc, 16);
    for (int i = 0; i < 8; i++) WriteBE64(hash + 8 * i, s[i]);
}

CSHA512& CSHA512::Reset()
{
    // A zero count is enough to discard any partial block; the bytes in buf need no clearing.
    bytes = 0;
    Initialize(s);
    return *this;
}
