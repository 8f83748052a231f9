// Bit-sliced AES and CBC mode.
//
// A block is held as eight 16-bit slices (see AES_state), so every step works
// on all sixteen bytes at once with AND, XOR, NOT, shifts and rotations only.
//
// The S-box is computed as a circuit. Inversion in GF(2^8) is done in the
// tower field GF((2^4)^2): GF(16) is GF(2)[x]/(x^4 + x + 1) and GF(256) is
// GF(16)[Y]/(Y^2 + Y + x^3); an element a1 Y + a0 has the inverse
// (a1 e) Y + (a0 + a1) e with e = 1 / (a1^2 x^3 + a1 a0 + a0^2). The linear
// input layer maps the AES basis to the tower basis (Y x is the image of the
// AES generator 0x02); the output layer maps back and, for the forward S-box,
// applies the affine transform of FIPS 197. For the inverse S-box the inverse
// affine transform is folded into the input layer instead. The XOR networks
// of the four layers were reduced by merging common pairs.
#include "types/crypto/aes.h"

#include "base/cleanse.h"

#include <climits>
#include <cstring>

namespace aes_sliced {

void LoadBytes(AES_state* s, const unsigned char* in16)
{
    for (int b = 0; b < 8; b++) s->slice[b] = 0;
    for (int c = 0; c < 4; c++) {
        for (int r = 0; r < 4; r++) {
            const unsigned int v = in16[4 * c + r];
            for (int b = 0; b < 8; b++) {
                s->slice[b] |= static_cast<uint16_t>(((v >> b) & 1) << (4 * r + c));
            }
        }
    }
}

void SaveBytes(unsigned char* out16, const AES_state* s)
{
    for (int c = 0; c < 4; c++) {
        for (int r = 0; r < 4; r++) {
            unsigned int v = 0;
            for (int b = 0; b < 8; b++) {
                v |= ((static_cast<unsigned int>(s->slice[b]) >> (4 * r + c)) & 1) << b;
            }
            out16[4 * c + r] = static_cast<unsigned char>(v);
        }
    }
}

namespace {

/** Product in GF(16) = GF(2)[x]/(x^4 + x + 1), bit-sliced. */
inline void Mul4(uint16_t r[4], const uint16_t a[4], const uint16_t b[4])
{
    const uint16_t c0 = a[0] & b[0];
    const uint16_t c1 = (a[0] & b[1]) ^ (a[1] & b[0]);
    const uint16_t c2 = (a[0] & b[2]) ^ (a[1] & b[1]) ^ (a[2] & b[0]);
    const uint16_t c3 = (a[0] & b[3]) ^ (a[1] & b[2]) ^ (a[2] & b[1]) ^ (a[3] & b[0]);
    const uint16_t c4 = (a[1] & b[3]) ^ (a[2] & b[2]) ^ (a[3] & b[1]);
    const uint16_t c5 = (a[2] & b[3]) ^ (a[3] & b[2]);
    const uint16_t c6 = a[3] & b[3];
    // x^4 = x + 1, x^5 = x^2 + x, x^6 = x^3 + x^2.
    r[0] = c0 ^ c4;
    r[1] = c1 ^ c4 ^ c5;
    r[2] = c2 ^ c5 ^ c6;
    r[3] = c3 ^ c6;
}

/** Inverse in GF(16) (0 maps to 0), from its algebraic normal form. */
inline void Inv4(uint16_t r[4], const uint16_t d[4])
{
    const uint16_t d01 = d[0] & d[1], d02 = d[0] & d[2], d12 = d[1] & d[2];
    const uint16_t d03 = d[0] & d[3], d13 = d[1] & d[3], d23 = d[2] & d[3];
    const uint16_t d012 = d01 & d[2], d013 = d01 & d[3], d023 = d02 & d[3], d123 = d12 & d[3];
    r[0] = d[0] ^ d[1] ^ d[2] ^ d[3] ^ d02 ^ d12 ^ d012 ^ d123;
    r[1] = d01 ^ d02 ^ d12 ^ d[3] ^ d13 ^ d013;
    r[2] = d01 ^ d[2] ^ d02 ^ d[3] ^ d03 ^ d023;
    r[3] = d[1] ^ d[2] ^ d[3] ^ d03 ^ d13 ^ d23 ^ d123;
}

} // namespace

void SubBytes(AES_state* state, bool fInverse)
{
    uint16_t* s = state->slice;
    // x: the low GF(16) half a0 of the tower element, y: the high half a1.
    uint16_t x[4], y[4];
    if (!fInverse) {
        const uint16_t f0 = s[5] ^ s[7];
        const uint16_t f1 = s[4] ^ s[6];
        const uint16_t f2 = s[2] ^ s[3];
        const uint16_t f3 = f0 ^ f2;
        const uint16_t f8 = s[1] ^ s[7];
        x[0] = s[0] ^ f0;
        x[1] = s[2];
        x[2] = f1 ^ f3;
        x[3] = s[3] ^ s[4];
        y[0] = s[5] ^ f1;
        y[1] = f8 ^ f1;
        y[2] = f3;
        y[3] = f0;
    } else {
        // The constant of the inverse affine transform appears as the NOTs.
        const uint16_t g0 = s[5] ^ s[6];
        const uint16_t g1 = s[0] ^ g0;
        const uint16_t g2 = s[1] ^ s[2];
        const uint16_t g3 = s[1] ^ s[4];
        const uint16_t g4 = s[4] ^ g1;
        const uint16_t g5 = s[7] ^ g2;
        const uint16_t g8 = s[3] ^ g1;
        x[0] = ~(s[1] ^ g0);
        x[1] = ~(s[7] ^ g3);
        x[2] = ~g3;
        x[3] = g8 ^ g2;
        y[0] = g4 ^ g5;
        y[1] = s[3] ^ s[4] ^ g0;
        y[2] = ~g4;
        y[3] = s[6] ^ g5;
    }

    // d = a1^2 x^3 + a0^2 (linear) + a1 a0.
    uint16_t p[4], d[4];
    Mul4(p, y, x);
    const uint16_t m0 = x[2] ^ y[2];
    const uint16_t m7 = x[3] ^ y[0] ^ y[2];
    d[0] = p[0] ^ x[0] ^ m0;
    d[1] = p[1] ^ y[1] ^ y[3] ^ m0;
    d[2] = p[2] ^ x[1] ^ x[3] ^ y[1];
    d[3] = p[3] ^ m7 ^ y[3];

    uint16_t e[4], z[4], o[4], q[4];
    Inv4(e, d);
    for (int i = 0; i < 4; i++) z[i] = x[i] ^ y[i];
    Mul4(o, z, e); // low half of the inverse
    Mul4(q, y, e); // high half

    if (!fInverse) {
        // The constant 0x63 of the affine transform appears as the NOTs.
        const uint16_t h0 = o[0] ^ q[1];
        const uint16_t h1 = o[1] ^ o[2];
        const uint16_t h2 = o[3] ^ h0;
        const uint16_t h3 = q[0] ^ h2;
        const uint16_t h4 = q[2] ^ q[3];
        const uint16_t h12 = o[3] ^ q[1] ^ h1;
        s[0] = ~(o[0] ^ o[2] ^ q[2]);
        s[1] = ~(h1 ^ h3);
        s[2] = q[2] ^ h2;
        s[3] = o[2] ^ h0;
        s[4] = o[1] ^ h3;
        s[5] = ~(h12 ^ h4);
        s[6] = ~(q[0] ^ h4);
        s[7] = h1;
    } else {
        const uint16_t k0 = o[1] ^ q[3];
        const uint16_t k1 = o[2] ^ q[0];
        const uint16_t k2 = o[3] ^ k0;
        const uint16_t k3 = q[2] ^ k1;
        s[0] = o[0] ^ q[3];
        s[1] = q[0] ^ q[1] ^ q[3];
        s[2] = o[1];
        s[3] = q[2] ^ k0;
        s[4] = q[2] ^ k2;
        s[5] = k3;
        s[6] = o[2] ^ k2;
        s[7] = q[3] ^ k3;
    }
}

} // namespace aes_sliced

namespace {

using aes_sliced::LoadBytes;
using aes_sliced::SaveBytes;
using aes_sliced::SubBytes;

/** Row r of every slice (bits 4r to 4r + 3) moves left by r columns: the new
 *  byte at (r, c) is the old one at (r, c + r mod 4). */
void ShiftRows(AES_state* s)
{
    for (int b = 0; b < 8; b++) {
        const uint16_t v = s->slice[b];
        s->slice[b] = static_cast<uint16_t>((v & 0x000F) | ((v & 0x00E0) >> 1) | ((v & 0x0010) << 3) |
                                            ((v & 0x0C00) >> 2) | ((v & 0x0300) << 2) | ((v & 0x8000) >> 3) |
                                            ((v & 0x7000) << 1));
    }
}

void InvShiftRows(AES_state* s)
{
    for (int b = 0; b < 8; b++) {
        const uint16_t v = s->slice[b];
        s->slice[b] = static_cast<uint16_t>((v & 0x000F) | ((v & 0x0070) << 1) | ((v & 0x0080) >> 3) |
                                            ((v & 0x0C00) >> 2) | ((v & 0x0300) << 2) | ((v & 0xE000) >> 1) |
                                            ((v & 0x1000) << 3));
    }
}

/** Rotation by k rows: the new byte at (r, c) is the old one at (r + k mod 4, c). */
inline uint16_t RotRows(uint16_t v, int k)
{
    return static_cast<uint16_t>((v >> (4 * k)) | (v << (16 - 4 * k)));
}

/** Multiplication of every byte by 0x02 in GF(2^8) (x^8 = x^4 + x^3 + x + 1). */
inline void Times2(uint16_t r[8], const uint16_t a[8])
{
    const uint16_t top = a[7];
    r[7] = a[6];
    r[6] = a[5];
    r[5] = a[4];
    r[4] = a[3] ^ top;
    r[3] = a[2] ^ top;
    r[2] = a[1];
    r[1] = a[0] ^ top;
    r[0] = top;
}

/** Column mixing: out_r = 2 a_r + 3 a_(r+1) + a_(r+2) + a_(r+3), which is
 *  2 t + a_(r+1) + t_(r+2) with t_r = a_r + a_(r+1). The inverse mixing first
 *  replaces a_r by a_r + 4 (a_r + a_(r+2)), since the inverse matrix
 *  (14 11 13 9) is (2 3 1 1) times (5 0 4 0). */
void MixColumns(AES_state* s, bool fInverse)
{
    uint16_t* a = s->slice;
    if (fInverse) {
        uint16_t u[8], u2[8], u4[8];
        for (int b = 0; b < 8; b++) u[b] = a[b] ^ RotRows(a[b], 2);
        Times2(u2, u);
        Times2(u4, u2);
        for (int b = 0; b < 8; b++) a[b] ^= u4[b];
    }
    uint16_t t[8], t2[8];
    for (int b = 0; b < 8; b++) t[b] = a[b] ^ RotRows(a[b], 1);
    Times2(t2, t);
    for (int b = 0; b < 8; b++) a[b] = t2[b] ^ RotRows(a[b], 1) ^ RotRows(t[b], 2);
}

inline void AddRoundKey(AES_state* s, const AES_state* round)
{
    for (int b = 0; b < 8; b++) s->slice[b] ^= round->slice[b];
}

/** The FIPS 197 key expansion on sliced columns. Column i of the schedule is
 *  column i mod 4 of round key i / 4. */
void AES_setup(AES_state* rounds, const unsigned char* key, int nkeywords, int nrounds)
{
    const int ncolumns = 4 * (nrounds + 1);
    for (int i = 0; i <= nrounds; i++) {
        for (int b = 0; b < 8; b++) rounds[i].slice[b] = 0;
    }
    for (int i = 0; i < nkeywords; i++) {
        for (int r = 0; r < 4; r++) {
            const unsigned int v = key[4 * i + r];
            for (int b = 0; b < 8; b++) {
                rounds[i / 4].slice[b] |= static_cast<uint16_t>(((v >> b) & 1) << (4 * r + i % 4));
            }
        }
    }

    // The previous column, kept at column position 0 of a state.
    AES_state column;
    const int last = nkeywords - 1;
    for (int b = 0; b < 8; b++) column.slice[b] = (rounds[last / 4].slice[b] >> (last % 4)) & 0x1111;

    unsigned int rcon = 1;
    for (int i = nkeywords; i < ncolumns; i++) {
        if (i % nkeywords == 0) {
            // Rotate the column's bytes by one, substitute them, add the round constant to row 0.
            for (int b = 0; b < 8; b++) column.slice[b] = RotRows(column.slice[b], 1);
            SubBytes(&column, false);
            for (int b = 0; b < 8; b++) {
                column.slice[b] = static_cast<uint16_t>((column.slice[b] & 0x1111) ^ ((rcon >> b) & 1));
            }
            rcon = (rcon << 1) ^ (((rcon >> 7) & 1) * 0x11b);
        } else if (nkeywords > 6 && i % nkeywords == 4) {
            SubBytes(&column, false);
            for (int b = 0; b < 8; b++) column.slice[b] &= 0x1111;
        }
        const int back = i - nkeywords;
        for (int b = 0; b < 8; b++) {
            column.slice[b] ^= (rounds[back / 4].slice[b] >> (back % 4)) & 0x1111;
            rounds[i / 4].slice[b] |= static_cast<uint16_t>(column.slice[b] << (i % 4));
        }
    }
    memory_cleanse(&column, sizeof(column));
}

void AES_encrypt(const AES_state* rounds, int nrounds, unsigned char* cipher16, const unsigned char* plain16)
{
    AES_state s;
    LoadBytes(&s, plain16);
    AddRoundKey(&s, &rounds[0]);
    for (int round = 1; round < nrounds; round++) {
        SubBytes(&s, false);
        ShiftRows(&s);
        MixColumns(&s, false);
        AddRoundKey(&s, &rounds[round]);
    }
    SubBytes(&s, false);
    ShiftRows(&s);
    AddRoundKey(&s, &rounds[nrounds]);
    SaveBytes(cipher16, &s);
}

/** The inverse cipher of FIPS 197 (not the equivalent one), so one schedule serves both ways. */
void AES_decrypt(const AES_state* rounds, int nrounds, unsigned char* plain16, const unsigned char* cipher16)
{
    AES_state s;
    LoadBytes(&s, cipher16);
    AddRoundKey(&s, &rounds[nrounds]);
    for (int round = nrounds - 1; round > 0; round--) {
        InvShiftRows(&s);
        SubBytes(&s, true);
        AddRoundKey(&s, &rounds[round]);
        MixColumns(&s, true);
    }
    InvShiftRows(&s);
    SubBytes(&s, true);
    AddRoundKey(&s, &rounds[0]);
    SaveBytes(plain16, &s);
}

template <typename Cipher>
int CBCEncrypt(const Cipher& enc, const unsigned char iv[AES_BLOCKSIZE], const unsigned char* data, int size,
               bool pad, unsigned char* out)
{
    if (!data || !out || size <= 0) return 0;
    if (!pad && size % AES_BLOCKSIZE != 0) return 0;
    // The padded length must fit the result.
    if (pad && size > INT_MAX - AES_BLOCKSIZE) return 0;

    unsigned char mixed[AES_BLOCKSIZE];
    std::memcpy(mixed, iv, AES_BLOCKSIZE);
    int written = 0;
    for (; written + AES_BLOCKSIZE <= size; written += AES_BLOCKSIZE) {
        for (int i = 0; i < AES_BLOCKSIZE; i++) mixed[i] ^= data[written + i];
        enc.Encrypt(out + written, mixed);
        std::memcpy(mixed, out + written, AES_BLOCKSIZE);
    }
    if (pad) {
        // PKCS#7: the rest of the input, then 16 - rest bytes of that value.
        const int rest = size - written;
        for (int i = 0; i < rest; i++) mixed[i] ^= data[written + i];
        for (int i = rest; i < AES_BLOCKSIZE; i++) mixed[i] ^= static_cast<unsigned char>(AES_BLOCKSIZE - rest);
        enc.Encrypt(out + written, mixed);
        written += AES_BLOCKSIZE;
    }
    memory_cleanse(mixed, sizeof(mixed));
    return written;
}

/** Hides a value from the optimiser, which could otherwise turn arithmetic on
 *  it into a loop bound or a branch (as it does with i - v below). */
inline unsigned int Opaque(unsigned int x)
{
    __asm__("" : "+r"(x));
    return x;
}

template <typename Cipher>
int CBCDecrypt(const Cipher& dec, const unsigned char iv[AES_BLOCKSIZE], const unsigned char* data, int size,
               bool pad, unsigned char* out)
{
    if (!data || !out || size <= 0 || size % AES_BLOCKSIZE != 0) return 0;

    const unsigned char* prev = iv;
    for (int written = 0; written < size; written += AES_BLOCKSIZE) {
        dec.Decrypt(out + written, data + written);
        for (int i = 0; i < AES_BLOCKSIZE; i++) out[written + i] ^= prev[i];
        prev = data + written;
    }
    if (!pad) return size;

    // The padding is checked without branches on the data and without an
    // early exit. All values here are small, so a borrow shows in bit 31.
    unsigned int v = out[size - 1];
    unsigned int bad = ((v - 1) >> 31) | ((static_cast<unsigned int>(AES_BLOCKSIZE) - v) >> 31);
    v &= bad - 1; // malformed: taken as 0
    for (unsigned int i = 0; i < static_cast<unsigned int>(AES_BLOCKSIZE); i++) {
        const unsigned int inPadding = (i - Opaque(v)) >> 31;
        const unsigned int differs = (0u - (out[size - 1 - i] ^ v)) >> 31;
        bad |= inPadding & differs;
    }
    return static_cast<int>((static_cast<unsigned int>(size) - v) & (bad - 1));
}

} // namespace

void AES128_init(AES128_ctx* ctx, const unsigned char* key16) { AES_setup(ctx->rk, key16, 4, 10); }
void AES192_init(AES192_ctx* ctx, const unsigned char* key24) { AES_setup(ctx->rk, key24, 6, 12); }
void AES256_init(AES256_ctx* ctx, const unsigned char* key32) { AES_setup(ctx->rk, key32, 8, 14); }

void AES128_encrypt(const AES128_ctx* ctx, size_t blocks, unsigned char* cipher16, const unsigned char* plain16)
{
    for (size_t i = 0; i < blocks; i++) AES_encrypt(ctx->rk, 10, cipher16 + 16 * i, plain16 + 16 * i);
}

void AES128_decrypt(const AES128_ctx* ctx, size_t blocks, unsigned char* plain16, const unsigned char* cipher16)
{
    for (size_t i = 0; i < blocks; i++) AES_decrypt(ctx->rk, 10, plain16 + 16 * i, cipher16 + 16 * i);
}

void AES192_encrypt(const AES192_ctx* ctx, size_t blocks, unsigned char* cipher16, const unsigned char* plain16)
{
    for (size_t i = 0; i < blocks; i++) AES_encrypt(ctx->rk, 12, cipher16 + 16 * i, plain16 + 16 * i);
}

void AES192_decrypt(const AES192_ctx* ctx, size_t blocks, unsigned char* plain16, const unsigned char* cipher16)
{
    for (size_t i = 0; i < blocks; i++) AES_decrypt(ctx->rk, 12, plain16 + 16 * i, cipher16 + 16 * i);
}

void AES256_encrypt(const AES256_ctx* ctx, size_t blocks, unsigned char* cipher16, const unsigned char* plain16)
{
    for (size_t i = 0; i < blocks; i++) AES_encrypt(ctx->rk, 14, cipher16 + 16 * i, plain16 + 16 * i);
}

void AES256_decrypt(const AES256_ctx* ctx, size_t blocks, unsigned char* plain16, const unsigned char* cipher16)
{
    for (size_t i = 0; i < blocks; i++) AES_decrypt(ctx->rk, 14, plain16 + 16 * i, cipher16 + 16 * i);
}

AES128Encrypt::AES128Encrypt(const unsigned char key[AES128_KEYSIZE]) { AES128_init(&ctx, key); }
AES128Encrypt::~AES128Encrypt() { memory_cleanse(&ctx, sizeof(ctx)); }
void AES128Encrypt::Encrypt(unsigned char ciphertext[AES_BLOCKSIZE], const unsigned char plaintext[AES_BLOCKSIZE]) const
{
    AES128_encrypt(&ctx, 1, ciphertext, plaintext);
}

AES128Decrypt::AES128Decrypt(const unsigned char key[AES128_KEYSIZE]) { AES128_init(&ctx, key); }
AES128Decrypt::~AES128Decrypt() { memory_cleanse(&ctx, sizeof(ctx)); }
void AES128Decrypt::Decrypt(unsigned char plaintext[AES_BLOCKSIZE], const unsigned char ciphertext[AES_BLOCKSIZE]) const
{
    AES128_decrypt(&ctx, 1, plaintext, ciphertext);
}

AES256Encrypt::AES256Encrypt(const unsigned char key[AES256_KEYSIZE]) { AES256_init(&ctx, key); }
AES256Encrypt::~AES256Encrypt() { memory_cleanse(&ctx, sizeof(ctx)); }
void AES256Encrypt::Encrypt(unsigned char ciphertext[AES_BLOCKSIZE], const unsigned char plaintext[AES_BLOCKSIZE]) const
{
    AES256_encrypt(&ctx, 1, ciphertext, plaintext);
}

AES256Decrypt::AES256Decrypt(const unsigned char key[AES256_KEYSIZE]) { AES256_init(&ctx, key); }
AES256Decrypt::~AES256Decrypt() { memory_cleanse(&ctx, sizeof(ctx)); }
void AES256Decrypt::Decrypt(unsigned char plaintext[AES_BLOCKSIZE], const unsigned char ciphertext[AES_BLOCKSIZE]) const
{
    AES256_decrypt(&ctx, 1, plaintext, ciphertext);
}

AES256CBCEncrypt::AES256CBCEncrypt(const unsigned char key[AES256_KEYSIZE], const unsigned char ivIn[AES_BLOCKSIZE], bool padIn)
    : enc(key), pad(padIn)
{
    std::memcpy(iv, ivIn, AES_BLOCKSIZE);
}
AES256CBCEncrypt::~AES256CBCEncrypt() { memory_cleanse(iv, sizeof(iv)); }
int AES256CBCEncrypt::Encrypt(const unsigned char* data, int size, unsigned char* out) const
{
    return CBCEncrypt(enc, iv, data, size, pad, out);
}

AES256CBCDecrypt::AES256CBCDecrypt(const unsigned char key[AES256_KEYSIZE], const unsigned char ivIn[AES_BLOCKSIZE], bool padIn)
    : dec(key), pad(padIn)
{
    std::memcpy(iv, ivIn, AES_BLOCKSIZE);
}
AES256CBCDecrypt::~AES256CBCDecrypt() { memory_cleanse(iv, sizeof(iv)); }
int AES256CBCDecrypt::Decrypt(const unsigned char* data, int size, unsigned char* out) const
{
    return CBCDecrypt(dec, iv, data, size, pad, out);
}

AES128CBCEncrypt::AES128CBCEncrypt(const unsigned char key[AES128_KEYSIZE], const unsigned char ivIn[AES_BLOCKSIZE], bool padIn)
    : enc(key), pad(padIn)
{
    std::memcpy(iv, ivIn, AES_BLOCKSIZE);
}
AES128CBCEncrypt::~AES128CBCEncrypt() { memory_cleanse(iv, sizeof(iv)); }
int AES128CBCEncrypt::Encrypt(const unsigned char* data, int size, unsigned char* out) const
{
    return CBCEncrypt(enc, iv, data, size, pad, out);
}

AES128CBCDecrypt::AES128CBCDecrypt(const unsigned char key[AES128_KEYSIZE], const unsigned char ivIn[AES_BLOCKSIZE], bool padIn)
    : dec(key), pad(padIn)
{
    std::memcpy(iv, ivIn, AES_BLOCKSIZE);
}
AES128CBCDecrypt::~AES128CBCDecrypt() { memory_cleanse(iv, sizeof(iv)); }
int AES128CBCDecrypt::Decrypt(const unsigned char* data, int size, unsigned char* out) const
{
    return CBCDecrypt(dec, iv, data, size, pad, out);
}
