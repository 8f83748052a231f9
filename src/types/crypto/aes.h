// AES (FIPS 197) for 128-, 192- and 256-bit keys, bit-sliced so that it runs in
// constant time: no table is indexed and no branch is taken by key or data.
// On top of the core: single-block ciphers and CBC with optional PKCS#7 padding.
// Contexts and objects never change after construction, so any number of
// threads may use one at once. CBC input and output must not overlap.
#ifndef TAVRIN_TYPES_CRYPTO_AES_H
#define TAVRIN_TYPES_CRYPTO_AES_H

#include <cstddef>
#include <cstdint>

static const int AES_BLOCKSIZE = 16;
static const int AES128_KEYSIZE = 16;
static const int AES192_KEYSIZE = 24;
static const int AES256_KEYSIZE = 32;

/** One 16-byte block in sliced form: slice i holds bit i of every byte. Byte
 *  4c + r of the block (row r, column c) sits at bit 4r + c of each slice. */
struct AES_state
{
    uint16_t slice[8];
};

/** Expanded keys: one sliced round key per round plus one. The same schedule
 *  serves encryption and decryption. */
struct AES128_ctx
{
    AES_state rk[11];
};
struct AES192_ctx
{
    AES_state rk[13];
};
struct AES256_ctx
{
    AES_state rk[15];
};

/** Core functions. The block functions treat each 16-byte block on its own (no chaining). */
void AES128_init(AES128_ctx* ctx, const unsigned char* key16);
void AES128_encrypt(const AES128_ctx* ctx, size_t blocks, unsigned char* cipher16, const unsigned char* plain16);
void AES128_decrypt(const AES128_ctx* ctx, size_t blocks, unsigned char* plain16, const unsigned char* cipher16);

void AES192_init(AES192_ctx* ctx, const unsigned char* key24);
void AES192_encrypt(const AES192_ctx* ctx, size_t blocks, unsigned char* cipher16, const unsigned char* plain16);
void AES192_decrypt(const AES192_ctx* ctx, size_t blocks, unsigned char* plain16, const unsigned char* cipher16);

void AES256_init(AES256_ctx* ctx, const unsigned char* key32);
void AES256_encrypt(const AES256_ctx* ctx, size_t blocks, unsigned char* cipher16, const unsigned char* plain16);
void AES256_decrypt(const AES256_ctx* ctx, size_t blocks, unsigned char* plain16, const unsigned char* cipher16);

/** The sliced building blocks, open to tests. */
namespace aes_sliced {
void LoadBytes(AES_state* s, const unsigned char* in16);
void SaveBytes(unsigned char* out16, const AES_state* s);
/** The S-box of every byte, or with fInverse the inverse S-box, as one Boolean circuit. */
void SubBytes(AES_state* s, bool fInverse);
} // namespace aes_sliced

/** Single-block ciphers. The destructors wipe the key schedule. */
class AES128Encrypt
{
private:
    AES128_ctx ctx;

public:
    explicit AES128Encrypt(const unsigned char key[AES128_KEYSIZE]);
    ~AES128Encrypt();
    void Encrypt(unsigned char ciphertext[AES_BLOCKSIZE], const unsigned char plaintext[AES_BLOCKSIZE]) const;
};

class AES128Decrypt
{
private:
    AES128_ctx ctx;

public:
    explicit AES128Decrypt(const unsigned char key[AES128_KEYSIZE]);
    ~AES128Decrypt();
    void Decrypt(unsigned char plaintext[AES_BLOCKSIZE], const unsigned char ciphertext[AES_BLOCKSIZE]) const;
};

class AES256Encrypt
{
private:
    AES256_ctx ctx;

public:
    explicit AES256Encrypt(const unsigned char key[AES256_KEYSIZE]);
    ~AES256Encrypt();
    void Encrypt(unsigned char ciphertext[AES_BLOCKSIZE], const unsigned char plaintext[AES_BLOCKSIZE]) const;
};

class AES256Decrypt
{
private:
    AES256_ctx ctx;

public:
    explicit AES256Decrypt(const unsigned char key[AES256_KEYSIZE]);
    ~AES256Decrypt();
    void Decrypt(unsigned char plaintext[AES_BLOCKSIZE], const unsigned char ciphertext[AES_BLOCKSIZE]) const;
};

/** CBC mode. Every call starts from the IV given at construction, so each call
 *  is a message of its own. Encrypt returns the bytes written (size without
 *  padding, 16 * (size / 16 + 1) with it; out must hold that many) and 0 for
 *  null buffers, size 0, or an unpadded size that is not a multiple of 16.
 *  Decrypt returns the plaintext length (out must hold size bytes) and 0 for
 *  null buffers, a size that is 0 or not a multiple of 16, or malformed
 *  padding; the padding is checked in constant time. The destructors wipe the
 *  key schedule and the IV. */
class AES256CBCEncrypt
{
public:
    AES256CBCEncrypt(const unsigned char key[AES256_KEYSIZE], const unsigned char ivIn[AES_BLOCKSIZE], bool padIn);
    ~AES256CBCEncrypt();
    int Encrypt(const unsigned char* data, int size, unsigned char* out) const;

private:
    const AES256Encrypt enc;
    const bool pad;
    unsigned char iv[AES_BLOCKSIZE];
};

class AES256CBCDecrypt
{
public:
    AES256CBCDecrypt(const unsigned char key[AES256_KEYSIZE], const unsigned char ivIn[AES_BLOCKSIZE], bool padIn);
    ~AES256CBCDecrypt();
    int Decrypt(const unsigned char* data, int size, unsigned char* out) const;

private:
    const AES256Decrypt dec;
    const bool pad;
    unsigned char iv[AES_BLOCKSIZE];
};

class AES128CBCEncrypt
{
public:
    AES128CBCEncrypt(const unsigned char key[AES128_KEYSIZE], const unsigned char ivIn[AES_BLOCKSIZE], bool padIn);
    ~AES128CBCEncrypt();
    int Encrypt(const unsigned char* data, int size, unsigned char* out) const;

private:
    const AES128Encrypt enc;
    const bool pad;
    unsigned char iv[AES_BLOCKSIZE];
};

class AES128CBCDecrypt
{
public:
    AES128CBCDecrypt(const unsigned char key[AES128_KEYSIZE], const unsigned char ivIn[AES_BLOCKSIZE], bool padIn);
    ~AES128CBCDecrypt();
    int Decrypt(const unsigned char* data, int size, unsigned char* out) const;

private:
    const AES128Decrypt dec;
    const bool pad;
    unsigned char iv[AES_BLOCKSIZE];
};

#endif
