// Runs every AES path with the key, IV and data marked undefined for valgrind's
// memcheck: a branch or a memory address that depends on them is reported as
// an error. With the argument "--control" it also branches on a key byte on
// purpose, to show that such a dependency is caught.
#include "types/crypto/aes.h"

#include <valgrind/memcheck.h>

#include <cstring>
#include <initializer_list>

namespace {

volatile int g_sink;

void Consume(const unsigned char* p, size_t len)
{
    // XOR the bytes together without branching on them.
    unsigned char acc = 0;
    for (size_t i = 0; i < len; i++) acc ^= p[i];
    g_sink = g_sink + acc;
}

} // namespace

int main(int argc, char** argv)
{
    unsigned char key[32], iv[16], data[64], out[80], back[80];
    for (int i = 0; i < 32; i++) key[i] = static_cast<unsigned char>(3 * i + 1);
    for (int i = 0; i < 16; i++) iv[i] = static_cast<unsigned char>(5 * i + 2);
    for (int i = 0; i < 64; i++) data[i] = static_cast<unsigned char>(7 * i + 3);
    VALGRIND_MAKE_MEM_UNDEFINED(key, sizeof(key));
    VALGRIND_MAKE_MEM_UNDEFINED(iv, sizeof(iv));
    VALGRIND_MAKE_MEM_UNDEFINED(data, sizeof(data));

    if (argc > 1 && std::strcmp(argv[1], "--control") == 0) {
        if (key[0] == 0x42) g_sink = 1;
    }

    AES128_ctx c128;
    AES192_ctx c192;
    AES256_ctx c256;
    AES128_init(&c128, key);
    AES192_init(&c192, key);
    AES256_init(&c256, key);
    AES128_encrypt(&c128, 4, out, data);
    AES128_decrypt(&c128, 4, back, out);
    Consume(back, 64);
    AES192_encrypt(&c192, 4, out, data);
    AES192_decrypt(&c192, 4, back, out);
    Consume(back, 64);
    AES256_encrypt(&c256, 4, out, data);
    AES256_decrypt(&c256, 4, back, out);
    Consume(back, 64);

    // CBC both ways, with and without padding; the padded decryption checks
    // the (secret) padding bytes, and its result length is itself secret.
    for (int size : {1, 15, 16, 33, 64}) {
        const int n = AES256CBCEncrypt(key, iv, true).Encrypt(data, size, out);
        g_sink = g_sink + AES256CBCDecrypt(key, iv, true).Decrypt(out, n, back);
        g_sink = g_sink + AES256CBCDecrypt(key, iv, true).Decrypt(data, 48, back);
        const int m = AES128CBCEncrypt(key, iv, true).Encrypt(data, size, out);
        g_sink = g_sink + AES128CBCDecrypt(key, iv, true).Decrypt(out, m, back);
        Consume(back, 16);
    }
    g_sink = g_sink + AES256CBCEncrypt(key, iv, false).Encrypt(data, 64, out);
    g_sink = g_sink + AES256CBCDecrypt(key, iv, false).Decrypt(out, 64, back);
    Consume(back, 64);
    return 0;
}
