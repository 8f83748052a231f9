// Decryption of a 48-byte wallet secret under AES-256-CBC with padding, key
// expansion included, beside OpenSSL's EVP of the same. scripts/bench runs the
// OpenSSL case a second time with AES-NI and SSSE3 masked ("openssl-portable"),
// which is the fair comparison for a table-free, instruction-free cipher.
#include "types/crypto/aes.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <stdexcept>

namespace {

const unsigned char KEY[AES256_KEYSIZE] = {0x60, 0x3d, 0xeb, 0x10, 0x15, 0xca, 0x71, 0xbe, 0x2b, 0x73, 0xae,
                                           0xf0, 0x85, 0x7d, 0x77, 0x81, 0x1f, 0x35, 0x2c, 0x07, 0x3b, 0x61,
                                           0x08, 0xd7, 0x2d, 0x98, 0x10, 0xa3, 0x09, 0x14, 0xdf, 0xf4};
const unsigned char IV[AES_BLOCKSIZE] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

/** A 32-byte secret, padded to 48 bytes, as the wallet stores a private key. */
struct Secret {
    unsigned char cipher[48];
    int size;
    Secret()
    {
        unsigned char plain[32];
        for (int i = 0; i < 32; i++) plain[i] = static_cast<unsigned char>(i * 13 + 5);
        size = AES256CBCEncrypt(KEY, IV, true).Encrypt(plain, sizeof(plain), cipher);
        if (size != 48) throw std::runtime_error("unexpected ciphertext size");
    }
};

void Ours(benchmark::State& state)
{
    const Secret secret;
    unsigned char plain[48];
    for (auto _ : state) {
        const AES256CBCDecrypt dec(KEY, IV, true);
        benchmark::DoNotOptimize(dec.Decrypt(secret.cipher, secret.size, plain));
        benchmark::DoNotOptimize(plain);
    }
}

void OpenSSL(benchmark::State& state)
{
    const Secret secret;
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!cipher || !ctx) throw std::runtime_error("OpenSSL cipher unavailable");
    unsigned char plain[48];
    for (auto _ : state) {
        int len = 0, fin = 0;
        EVP_DecryptInit_ex(ctx, cipher, nullptr, KEY, IV);
        EVP_DecryptUpdate(ctx, plain, &len, secret.cipher, secret.size);
        EVP_DecryptFinal_ex(ctx, plain + len, &fin);
        benchmark::DoNotOptimize(len + fin);
        benchmark::DoNotOptimize(plain);
    }
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
}

} // namespace

BENCHMARK(Ours)->Name("AES256CBCDecrypt_48B/ours");
BENCHMARK(OpenSSL)->Name("AES256CBCDecrypt_48B/openssl");
