/*
 * Checks AES against sources that share no code with it: an S-box computed from field arithmetic,
 * published test vectors, and OpenSSL. Single blocks come first, with one table of function
 * pointers taking the three key sizes through the same loops. The CBC classes follow, where a call
 * returns the number of bytes written and 0 for input it refuses; the tests use that length to
 * trim their buffers. Random input comes from generators with fixed seeds, so a failure repeats on
 * the next run. The last test looks at an object's raw memory after its destructor has run.
 */
#include "types/crypto/aes.h"

#include "support/helpers.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <new>
#include <random>
#include <string>
#include <vector>

namespace {

using test::Bytes;
using test::Hex;
using test::RandomBytes;

// Takes two digits per byte. A single digit left at the end is dropped, so "abc" gives the one
// byte 0xab, and an empty string gives no bytes.
Bytes FromHex(const std::string& hex)
{
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

/** Product in GF(2^8) modulo x^8 + x^4 + x^3 + x + 1. */
unsigned int GMul(unsigned int a, unsigned int b)
{
    // Shift and add: each set bit of b adds the current multiple of a by exclusive or, and a
    // doubles between bits. For 0x80 times 2, the low bit of 2 is clear, a becomes 0x100 and is
    // reduced to 0x1b, and the next bit adds that, giving 0x1b.
    unsigned int r = 0;
    for (; b; b >>= 1) {
        if (b & 1) r ^= a;
        a <<= 1;
        // Reducing after every doubling keeps a below 256, so one exclusive or is enough each
        // time. This needs an a below 256 at the start.
        if (a & 0x100) a ^= 0x11b;
    }
    return r;
}

/** The S-box by its definition: inverse in GF(2^8), then the affine transform. */
unsigned int SBox(unsigned int x)
{
    // Zero has no inverse, and the loop does not run for it, so inv stays 0 and the result is the
    // constant 0x63 alone.
    unsigned int inv = 0;
    for (unsigned int y = 1; x && y < 256; y++) {
        if (GMul(x, y) == 1) inv = y;
    }
    unsigned int r = 0;
    for (int i = 0; i < 8; i++) {
        unsigned int bit = 0;
        // Bit i of the result combines bits i, i+4, i+5, i+6 and i+7 of the inverse, counted
        // modulo 8. For x = 1 the inverse is 1, whose only set bit reaches result bits 0 to 4;
        // that is 0x1f, and with 0x63 it gives 0x7c.
        for (int k : {0, 4, 5, 6, 7}) bit ^= (inv >> ((i + k) % 8)) & 1;
        r |= bit << i;
    }
    return r ^ 0x63;
}

TEST(AesTest, SlicedSubBytesIsTheSBoxAndItsInverse)
{
    unsigned int sbox[256], inverse[256];
    for (unsigned int x = 0; x < 256; x++) sbox[x] = SBox(x);
    // Fills every entry only because the S-box maps no two inputs to the same value.
    for (unsigned int x = 0; x < 256; x++) inverse[sbox[x]] = x;
    ASSERT_EQ(sbox[0x53], 0xedu); // the example of FIPS 197 5.1.1

    // A state holds 16 bytes, so sixteen rounds take each byte value once through both directions.
    for (unsigned int base = 0; base < 256; base += 16) {
        unsigned char in[16], fwd[16], inv[16];
        for (int i = 0; i < 16; i++) in[i] = static_cast<unsigned char>(base + i);
        AES_state s;
        aes_sliced::LoadBytes(&s, in);
        aes_sliced::SubBytes(&s, false);
        aes_sliced::SaveBytes(fwd, &s);
        // Loaded afresh, because SubBytes works on the state in place and it now holds the
        // substituted bytes.
        aes_sliced::LoadBytes(&s, in);
        aes_sliced::SubBytes(&s, true);
        aes_sliced::SaveBytes(inv, &s);
        for (int i = 0; i < 16; i++) {
            EXPECT_EQ(fwd[i], sbox[base + i]) << "byte " << base + i;
            EXPECT_EQ(inv[i], inverse[base + i]) << "byte " << base + i;
        }
    }
}

/** The three key sizes through the core functions. */
struct Core {
    // Key length in bytes; the tests create keys of exactly this size for the row.
    size_t keysize;
    // Each call builds its key schedule anew from the raw key, so no state passes between calls.
    // These pointers take the input before the output, while the core functions they wrap take the
    // output first.
    void (*encrypt)(const Bytes& key, const unsigned char* in, unsigned char* out);
    void (*decrypt)(const Bytes& key, const unsigned char* in, unsigned char* out);
    // In ECB mode without padding, one block is the bare cipher, which makes OpenSSL's result
    // directly comparable.
    const EVP_CIPHER* (*ecb)();
};

// The order of the rows matters: the FIPS 197 test pairs row n with its nth expected ciphertext.
const Core CORES[] = {
    {16,
     [](const Bytes& k, const unsigned char* in, unsigned char* out) { AES128_ctx c; AES128_init(&c, k.data()); AES128_encrypt(&c, 1, out, in); },
     [](const Bytes& k, const unsigned char* in, unsigned char* out) { AES128_ctx c; AES128_init(&c, k.data()); AES128_decrypt(&c, 1, out, in); },
     EVP_aes_128_ecb},
    {24,
     [](const Bytes& k, const unsigned char* in, unsigned char* out) { AES192_ctx c; AES192_init(&c, k.data()); AES192_encrypt(&c, 1, out, in); },
     [](const Bytes& k, const unsigned char* in, unsigned char* out) { AES192_ctx c; AES192_init(&c, k.data()); AES192_decrypt(&c, 1, out, in); },
     EVP_aes_192_ecb},
    {32,
     [](const Bytes& k, const unsigned char* in, unsigned char* out) { AES256_ctx c; AES256_init(&c, k.data()); AES256_encrypt(&c, 1, out, in); },
     [](const Bytes& k, const unsigned char* in, unsigned char* out) { AES256_ctx c; AES256_init(&c, k.data()); AES256_decrypt(&c, 1, out, in); },
     EVP_aes_256_ecb},
};

TEST(AesTest, Fips197AppendixCBothWays)
{
    const Bytes plain = FromHex("00112233445566778899aabbccddeeff");
    const std::string want[] = {"69c4e0d86a7b0430d8cdb78070b4c55a", "dda97ca4864cdfe06eaf70a0ec0d7191",
                                "8ea2b7ca516745bfeafc49904b496089"};
    for (int n = 0; n < 3; n++) {
        Bytes key(CORES[n].keysize);
        // The key is 00 01 02 and so on, as long as the row's key size, so the shorter keys are
        // prefixes of the longest one.
        for (size_t i = 0; i < key.size(); i++) key[i] = static_cast<unsigned char>(i);
        unsigned char cipher[16], back[16];
        CORES[n].encrypt(key, plain.data(), cipher);
        EXPECT_EQ(Hex(Bytes(cipher, cipher + 16)), want[n]);
        CORES[n].decrypt(key, cipher, back);
        EXPECT_EQ(Bytes(back, back + 16), plain);
    }

    // The single-block classes and the multi-block core calls agree.
    Bytes key(32);
    for (size_t i = 0; i < key.size(); i++) key[i] = static_cast<unsigned char>(i);
    unsigned char cipher[16], back[16];
    AES256Encrypt(key.data()).Encrypt(cipher, plain.data());
    EXPECT_EQ(Hex(Bytes(cipher, cipher + 16)), want[2]);
    AES256Decrypt(key.data()).Decrypt(back, cipher);
    EXPECT_EQ(Bytes(back, back + 16), plain);
    // The 128-bit class reads only the first 16 of the 32 key bytes. Those are 00 to 0f, the key
    // of the first row, so the first ciphertext is expected.
    AES128Encrypt(key.data()).Encrypt(cipher, plain.data());
    EXPECT_EQ(Hex(Bytes(cipher, cipher + 16)), want[0]);
    AES128Decrypt(key.data()).Decrypt(back, cipher);
    EXPECT_EQ(Bytes(back, back + 16), plain);

    AES256_ctx ctx;
    AES256_init(&ctx, key.data());
    Bytes three(48), out(48);
    // Three equal blocks must encrypt to three equal results: the core call treats blocks
    // independently, and a mix-up between them would show here.
    for (int b = 0; b < 3; b++) std::memcpy(three.data() + 16 * b, plain.data(), 16);
    AES256_encrypt(&ctx, 3, out.data(), three.data());
    for (int b = 0; b < 3; b++) EXPECT_EQ(Hex(Bytes(out.begin() + 16 * b, out.begin() + 16 * b + 16)), want[2]);
}

// Runs a whole message through OpenSSL in one go, as the reference for the comparisons. An empty
// iv means a mode that uses none.
Bytes OpenSSLCrypt(const EVP_CIPHER* cipher, bool encrypt, const Bytes& key, const Bytes& iv, const Bytes& in, bool pad)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // Padding adds up to one full block, so 16 spare bytes hold the longest output.
    Bytes out(in.size() + 16);
    int len = 0, fin = 0;
    EXPECT_EQ(EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), iv.empty() ? nullptr : iv.data(), encrypt ? 1 : 0), 1);
    // OpenSSL pads by default. Left on, a single 16-byte block would encrypt to 32 bytes, and
    // decrypting a bare block would look for padding that is not there.
    EVP_CIPHER_CTX_set_padding(ctx, pad ? 1 : 0);
    EXPECT_EQ(EVP_CipherUpdate(ctx, out.data(), &len, in.data(), static_cast<int>(in.size())), 1);
    // Writes behind what the update produced, so the total is the sum of both lengths.
    EXPECT_EQ(EVP_CipherFinal_ex(ctx, out.data() + len, &fin), 1);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(len + fin);
    return out;
}

TEST(AesTest, RandomKeysAndBlocksMatchOpenSSL)
{
    std::mt19937_64 rng(197);
    for (const Core& core : CORES) {
        for (int round = 0; round < 50; round++) {
            const Bytes key = RandomBytes(rng, core.keysize);
            const Bytes block = RandomBytes(rng, 16);
            unsigned char out[16];
            core.encrypt(key, block.data(), out);
            EXPECT_EQ(Bytes(out, out + 16), OpenSSLCrypt(core.ecb(), true, key, {}, block, false));
            // Decrypts the random block itself and not the ciphertext from above, so decryption is
            // compared on its own and cannot pass merely by undoing a wrong encryption.
            core.decrypt(key, block.data(), out);
            EXPECT_EQ(Bytes(out, out + 16), OpenSSLCrypt(core.ecb(), false, key, {}, block, false));
        }
    }
}

const Bytes IV = FromHex("000102030405060708090a0b0c0d0e0f");
const Bytes SP800_PLAIN = FromHex(
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");

TEST(AesCbcTest, Sp800_38aVectorsWithoutPadding)
{
    struct Case {
        std::string key, cipher;
    };
    const Case cases[] = {
        // F.2.5 / F.2.6 (AES-256)
        {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
         "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
         "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
        // F.2.1 / F.2.2 (AES-128)
        {"2b7e151628aed2a6abf7158809cf4f3c",
         "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
         "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
    };
    for (const Case& c : cases) {
        const Bytes key = FromHex(c.key);
        Bytes out(64), back(64);
        int n, m;
        // The key's length picks the class. Without padding, the 64 bytes in must come out as 64
        // bytes in both directions.
        if (key.size() == 32) {
            n = AES256CBCEncrypt(key.data(), IV.data(), false).Encrypt(SP800_PLAIN.data(), 64, out.data());
            m = AES256CBCDecrypt(key.data(), IV.data(), false).Decrypt(out.data(), 64, back.data());
        } else {
            n = AES128CBCEncrypt(key.data(), IV.data(), false).Encrypt(SP800_PLAIN.data(), 64, out.data());
            m = AES128CBCDecrypt(key.data(), IV.data(), false).Decrypt(out.data(), 64, back.data());
        }
        EXPECT_EQ(n, 64);
        EXPECT_EQ(m, 64);
        EXPECT_EQ(Hex(out), c.cipher);
        EXPECT_EQ(back, SP800_PLAIN);
    }
}

TEST(AesCbcTest, EncryptedSizes)
{
    const Bytes key(32, 0x42);
    const Bytes in(40, 0x07);
    Bytes out(64);
    const AES256CBCEncrypt padded(key.data(), IV.data(), true);
    const AES256CBCEncrypt plain(key.data(), IV.data(), false);
    // Padding fills up to the next multiple of 16 and always adds something: 15 bytes become 16,
    // but 16 become 32 and 32 become 48. Empty input is the exception: it yields 0 and not a block
    // of padding.
    const std::pair<int, int> paddedSizes[] = {{0, 0}, {1, 16}, {15, 16}, {16, 32}, {32, 48}};
    for (const auto& [size, want] : paddedSizes) EXPECT_EQ(padded.Encrypt(in.data(), size, out.data()), want) << size;
    // Without padding, a length that is not a multiple of 16 is refused, and 0 is returned.
    EXPECT_EQ(plain.Encrypt(in.data(), 17, out.data()), 0);
    EXPECT_EQ(plain.Encrypt(in.data(), 32, out.data()), 32);
    EXPECT_EQ(padded.Encrypt(nullptr, 16, out.data()), 0);
    EXPECT_EQ(padded.Encrypt(in.data(), 16, nullptr), 0);

    // A whole block gains a full block of sixteen 0x10.
    ASSERT_EQ(padded.Encrypt(in.data(), 16, out.data()), 32);
    Bytes back(32);
    // Decrypts with padding off, so that the padding bytes stay in the output and can be compared.
    ASSERT_EQ(AES256CBCDecrypt(key.data(), IV.data(), false).Decrypt(out.data(), 32, back.data()), 32);
    EXPECT_EQ(Bytes(back.begin(), back.begin() + 16), Bytes(in.begin(), in.begin() + 16));
    EXPECT_EQ(Bytes(back.begin() + 16, back.end()), Bytes(16, 0x10));
}

TEST(AesCbcTest, AllSizesMatchOpenSSLAndRoundTrip)
{
    std::mt19937_64 rng(3800);
    for (size_t keysize : {16, 32}) {
        const EVP_CIPHER* cipher = keysize == 32 ? EVP_aes_256_cbc() : EVP_aes_128_cbc();
        // Covers each remainder modulo 16 as well as whole blocks. Size 0 is left out because the
        // class returns 0 there, while OpenSSL would write a block of padding.
        for (int size = 1; size <= 100; size++) {
            const Bytes key = RandomBytes(rng, keysize);
            const Bytes iv = RandomBytes(rng, 16);
            const Bytes msg = RandomBytes(rng, size);
            Bytes enc(size + 16), dec(size + 16);
            int n, m;
            if (keysize == 32) {
                n = AES256CBCEncrypt(key.data(), iv.data(), true).Encrypt(msg.data(), size, enc.data());
                // Takes n, the padded length, and not the message size; the result m must be the
                // message size again.
                m = AES256CBCDecrypt(key.data(), iv.data(), true).Decrypt(enc.data(), n, dec.data());
            } else {
                n = AES128CBCEncrypt(key.data(), iv.data(), true).Encrypt(msg.data(), size, enc.data());
                m = AES128CBCDecrypt(key.data(), iv.data(), true).Decrypt(enc.data(), n, dec.data());
            }
            // The buffer was made for the longest case, so it is cut to the length written before
            // whole vectors are compared.
            enc.resize(n);
            ASSERT_EQ(enc, OpenSSLCrypt(cipher, true, key, iv, msg, true)) << "size " << size;
            ASSERT_EQ(m, size);
            dec.resize(m);
            EXPECT_EQ(dec, msg);
            // OpenSSL also has to accept this ciphertext and strip its padding, not only produce
            // the same bytes.
            EXPECT_EQ(dec, OpenSSLCrypt(cipher, false, key, iv, enc, true));
        }
    }
}

/** Decrypts, with padding, the ciphertext of `plain` made without padding. */
int DecryptPadded(const Bytes& plain)
{
    // The size of plain has to be a multiple of 16, or the encryption without padding refuses it
    // and the check below fails. Because no padding is added, the last bytes of plain are exactly
    // what the decryption judges as padding.
    const Bytes key(32, 0x5a);
    Bytes cipher(plain.size()), out(plain.size() + 16);
    EXPECT_EQ(AES256CBCEncrypt(key.data(), IV.data(), false).Encrypt(plain.data(), plain.size(), cipher.data()),
              static_cast<int>(plain.size()));
    return AES256CBCDecrypt(key.data(), IV.data(), true).Decrypt(cipher.data(), cipher.size(), out.data());
}

// Fills with 0x33, which is 51 and so too large for a padding length, and then overwrites the end
// with tail. The tail must not be longer than size.
Bytes EndingIn(size_t size, const Bytes& tail)
{
    Bytes v(size, 0x33);
    std::copy(tail.begin(), tail.end(), v.end() - tail.size());
    return v;
}

TEST(AesCbcTest, DecryptionChecksThePadding)
{
    // A padding length runs from 1 to 16, so 0x00 and 0x11, which is 17, are both refused.
    EXPECT_EQ(DecryptPadded(EndingIn(32, {0x00})), 0);
    EXPECT_EQ(DecryptPadded(EndingIn(32, {0x11})), 0);
    // The last byte claims two bytes of padding, but the one before it is 0x01. In the next case
    // it claims three, but the two before it are 0x02.
    EXPECT_EQ(DecryptPadded(EndingIn(32, {0x01, 0x02})), 0);
    EXPECT_EQ(DecryptPadded(EndingIn(32, {0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02,
                                          0x02, 0x02, 0x02, 0x03})), 0);
    // The result is the length without padding: 32 less 1 is 31, less 2 is 30, and a full block of
    // padding leaves 16.
    EXPECT_EQ(DecryptPadded(EndingIn(32, {0x01})), 31);
    EXPECT_EQ(DecryptPadded(EndingIn(32, {0x02, 0x02})), 30);
    EXPECT_EQ(DecryptPadded(EndingIn(32, Bytes(16, 0x10))), 16);
    // Sixteen 0x10 with one byte off inside the padding.
    Bytes almost(16, 0x10);
    // The wrong byte is the farthest from the end, while the last byte still claims sixteen, so a
    // check that stops short of the full claimed length would miss it.
    almost[0] = 0x11;
    EXPECT_EQ(DecryptPadded(EndingIn(32, almost)), 0);

    const Bytes key(32, 0x5a);
    const Bytes in(48, 0x01);
    Bytes out(48);
    const AES256CBCDecrypt dec(key.data(), IV.data(), true);
    EXPECT_EQ(dec.Decrypt(in.data(), 0, out.data()), 0);
    // Ciphertext comes in whole blocks, so 17 bytes are refused, as are empty input and null
    // pointers on either side.
    EXPECT_EQ(dec.Decrypt(in.data(), 17, out.data()), 0);
    EXPECT_EQ(dec.Decrypt(nullptr, 16, out.data()), 0);
    EXPECT_EQ(dec.Decrypt(in.data(), 16, nullptr), 0);
}

TEST(AesCbcTest, EveryCallStartsFromTheIv)
{
    const Bytes key(32, 0x11);
    const Bytes msg(33, 0x22);
    // One object is used twice on purpose. If it carried the last ciphertext block over as the
    // next chaining value, the second output would differ from the first.
    const AES256CBCEncrypt enc(key.data(), IV.data(), true);
    Bytes first(48), second(48);
    ASSERT_EQ(enc.Encrypt(msg.data(), 33, first.data()), 48);
    ASSERT_EQ(enc.Encrypt(msg.data(), 33, second.data()), 48);
    EXPECT_EQ(first, second);

    const AES256CBCDecrypt dec(key.data(), IV.data(), true);
    Bytes a(48), b(48);
    EXPECT_EQ(dec.Decrypt(first.data(), 48, a.data()), 33);
    EXPECT_EQ(dec.Decrypt(first.data(), 48, b.data()), 33);
    EXPECT_EQ(a, b);
}

template <typename T>
void ExpectWipedOnDestruction()
{
    const Bytes key(32, 0xa5), iv(16, 0x5a);
    // The test owns the memory, so it can still read the bytes after the object's lifetime has
    // ended.
    alignas(T) unsigned char storage[sizeof(T)];
    // Cleared beforehand, so that alignment gaps the constructor leaves alone do not count as
    // leftover key bytes.
    std::memset(storage, 0, sizeof(storage));
    T* obj = new (storage) T(key.data(), iv.data(), true);
    const auto nonzero = [&] { return std::count_if(storage, storage + sizeof(storage), [](unsigned char c) { return c != 0; }); };
    // Shows that the key material really lies inside the object; without this, the check after
    // destruction could pass while proving nothing.
    EXPECT_GT(nonzero(), 32);
    // Called by hand because the object was built by placement new in memory that must not be
    // deleted. The pad flag is true here, which accounts for the one nonzero byte allowed below.
    obj->~T();
    // Only the pad flag may remain.
    EXPECT_LE(nonzero(), 1);
}

TEST(AesCbcTest, DestructorsWipeTheKeyScheduleAndIv)
{
    ExpectWipedOnDestruction<AES256CBCEncrypt>();
    ExpectWipedOnDestruction<AES256CBCDecrypt>();
    ExpectWipedOnDestruction<AES128CBCEncrypt>();
    ExpectWipedOnDestruction<AES128CBCDecrypt>();
}

} // namespace
