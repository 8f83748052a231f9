// CBC decryption of arbitrary ciphertext under a key and IV taken from the
// input, with and without padding: the result is 0 or at most the size, the
// output buffer of exactly the size is never overrun, and a successful
// decryption encrypts back to the same ciphertext.
#include "types/crypto/aes.h"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace fuzz_aes_cbc_decrypt {

namespace {

template <typename Decrypter, typename Encrypter>
void Check(const unsigned char* key, const unsigned char* iv, bool fPad, const std::vector<unsigned char>& cipher)
{
    const int size = static_cast<int>(cipher.size());
    std::vector<unsigned char> plain(cipher.size());
    const int n = Decrypter(key, iv, fPad).Decrypt(cipher.data(), size, plain.data());
    assert(n >= 0 && n <= size);
    if (n == 0) {
        // Refused: an empty input, a partial block, or (padded) bad padding.
        assert(size == 0 || size % AES_BLOCKSIZE != 0 || fPad);
        return;
    }
    assert(size % AES_BLOCKSIZE == 0);
    if (fPad) assert(n >= size - AES_BLOCKSIZE);
    std::vector<unsigned char> again(static_cast<size_t>(n) + AES_BLOCKSIZE);
    const int m = Encrypter(key, iv, fPad).Encrypt(plain.data(), n, again.data());
    assert(m == size);
    assert(std::memcmp(again.data(), cipher.data(), cipher.size()) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 + AES256_KEYSIZE + AES_BLOCKSIZE) return 0;
    const bool fPad = data[0] & 1;
    const bool f128 = data[0] & 2;
    const unsigned char* key = data + 1;
    const unsigned char* iv = key + AES256_KEYSIZE;
    const std::vector<unsigned char> cipher(iv + AES_BLOCKSIZE, data + size);
    if (f128) {
        Check<AES128CBCDecrypt, AES128CBCEncrypt>(key, iv, fPad, cipher);
    } else {
        Check<AES256CBCDecrypt, AES256CBCEncrypt>(key, iv, fPad, cipher);
    }
    return 0;
}

} // namespace fuzz_aes_cbc_decrypt
