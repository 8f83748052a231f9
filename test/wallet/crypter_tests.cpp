// The passphrase derivation against python3's hashlib, the key and IV
// setters' refusals, and the cipher against OpenSSL: sizes, round trips and
// what another key or a damaged length gives.
#include "wallet/crypter.h"

#include "base/lockedpool.h"
#include "base/strformat.h"
#include "base/streams.h"
#include "crypto_oracle.h"
#include "support/helpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using test::Bytes;
using test::Hex;

// Keys and secrets go into the crypter as CKeyingMaterial, while OpenSSL and the random helper
// work on plain Bytes, so the tests copy between the two here and in Plain.
CKeyingMaterial Material(const Bytes& b)
{
    return CKeyingMaterial(b.begin(), b.end());
}

Bytes Plain(const CKeyingMaterial& m)
{
    return Bytes(m.begin(), m.end());
}

// Eight bytes is the one salt length SetKeyFromPassphrase takes below; 0, 7 and 9 are refused. The
// zero byte inside would expose code that treats the salt as a C string.
const Bytes SALT = {0x5e, 0x11, 0xa0, 0x03, 0xfe, 0x27, 0x00, 0x9c};

// Three passphrases, two salts and five counts give 30 cases. They are gathered into one input so
// that python starts once, and both sides are compared in the same order.
TEST(Crypter, DerivationMatchesHashlib)
{
    // At 200 bytes the passphrase is longer than SHA-512's 128-byte block, so the first hash runs
    // over more than one block.
    const std::string longPass(200, 'p');
    const std::vector<std::string> passphrases = {"", "correct horse", longPass};
    const std::vector<Bytes> salts = {SALT, {}};
    const std::vector<unsigned int> counts = {1, 2, 3, 1000, 25000};

    std::ostringstream input;
    std::vector<std::string> ours;
    const CCrypter crypter;
    for (const std::string& pass : passphrases) {
        for (const Bytes& salt : salts) {
            for (unsigned int count : counts) {
                // The count takes eight hex digits because python decodes each word as bytes: 1000
                // becomes 000003e8 and is read back big-endian. Empty values need the dash, since
                // split() would drop them and shift the words after.
                input << (pass.empty() ? "-" : Hex(pass)) << ' ' << (salt.empty() ? "-" : Hex(salt)) << ' ' << strprintf("%08x", count) << '\n';
                unsigned char key[32], iv[16];
                // The result is the key length. An empty salt is accepted at this level, though
                // SetKeyFromPassphrase refuses one.
                EXPECT_EQ(crypter.BytesToKeySHA512AES(salt, SecureString(pass.begin(), pass.end()), count, key, iv), 32);
                ours.push_back(Hex(Bytes(key, key + 32)) + " " + Hex(Bytes(iv, iv + 16)));
            }
        }
    }
    // The first digest already counts as a round, so the loop runs n - 1 times and a count of 1
    // hashes once. Of the 64 digest bytes, 0 to 31 are the key and 32 to 47 the IV.
    const std::string out = test::PyHashlibLines(
        "    n = int.from_bytes(w[2], 'big')\n"
        "    d = hashlib.sha512(w[0] + w[1]).digest()\n"
        "    for _ in range(n - 1): d = hashlib.sha512(d).digest()\n"
        "    print(d[:32].hex(), d[32:48].hex())\n",
        input.str());
    EXPECT_EQ(test::Lines(out), ours);
}

TEST(Crypter, DerivationWithoutRoundsWritesNothing)
{
    const CCrypter crypter;
    unsigned char key[32], iv[16];
    // Known fill patterns make a stray write to either buffer visible after the refused calls.
    std::memset(key, 0xAB, sizeof(key));
    std::memset(iv, 0xCD, sizeof(iv));
    EXPECT_EQ(crypter.BytesToKeySHA512AES(SALT, "pass", 0, key, iv), 0);
    EXPECT_EQ(Bytes(key, key + 32), Bytes(32, 0xAB));
    EXPECT_EQ(Bytes(iv, iv + 16), Bytes(16, 0xCD));
    EXPECT_EQ(crypter.BytesToKeySHA512AES(SALT, "pass", 1, nullptr, iv), 0);
    EXPECT_EQ(crypter.BytesToKeySHA512AES(SALT, "pass", 1, key, nullptr), 0);
    EXPECT_EQ(Bytes(key, key + 32), Bytes(32, 0xAB));
}

TEST(Crypter, RefusalsOfTheSetters)
{
    const CKeyingMaterial secret = Material(Bytes(32, 0x42));
    const CKeyingMaterial key = Material(Bytes(32, 0x07));
    const Bytes iv(16, 0x09);

    // Before a key: nothing is encrypted or decrypted.
    {
        CCrypter crypter;
        std::vector<unsigned char> cipher;
        CKeyingMaterial plain;
        EXPECT_FALSE(crypter.Encrypt(secret, cipher));
        // 48 bytes is a whole number of blocks, so the length gives no ground for this refusal.
        EXPECT_FALSE(crypter.Decrypt(Bytes(48, 1), plain));
        // A key must be 32 bytes and an IV 16. Each is wrong alone first, then both together.
        EXPECT_FALSE(crypter.SetKey(Material(Bytes(31, 0x07)), iv));
        EXPECT_FALSE(crypter.SetKey(key, Bytes(15, 0x09)));
        EXPECT_FALSE(crypter.SetKey(Material(Bytes(33, 0x07)), Bytes(17, 0x09)));
        EXPECT_FALSE(crypter.Encrypt(secret, cipher)) << "a refused SetKey sets no key";
    }

    // Bad salts and counts change nothing: the earlier key stays in use.
    CCrypter reference;
    // The same passphrase, salt and rounds derive the same key and IV, so equal ciphertexts below
    // prove that the key in use did not change.
    ASSERT_TRUE(reference.SetKeyFromPassphrase("pass", SALT, 5, 0));
    std::vector<unsigned char> expected;
    ASSERT_TRUE(reference.Encrypt(secret, expected));
    struct Bad {
        Bytes salt;
        unsigned int rounds;
    };
    for (const Bad& bad : {Bad{Bytes(7, 1), 5}, Bad{Bytes(9, 1), 5}, Bad{{}, 5}, Bad{SALT, 0}}) {
        CCrypter crypter;
        ASSERT_TRUE(crypter.SetKeyFromPassphrase("pass", SALT, 5, 0));
        // A different passphrase is offered, so a refused call that still replaced the key would
        // change the ciphertext.
        EXPECT_FALSE(crypter.SetKeyFromPassphrase("other", bad.salt, bad.rounds, 0)) << bad.salt.size() << " " << bad.rounds;
        std::vector<unsigned char> cipher;
        ASSERT_TRUE(crypter.Encrypt(secret, cipher));
        EXPECT_EQ(cipher, expected);
    }

    // An unknown method wipes the key: the crypter has no key afterwards.
    CCrypter crypter;
    ASSERT_TRUE(crypter.SetKeyFromPassphrase("pass", SALT, 5, 0));
    EXPECT_FALSE(crypter.SetKeyFromPassphrase("pass", SALT, 5, 1));
    std::vector<unsigned char> cipher;
    EXPECT_FALSE(crypter.Encrypt(secret, cipher));
    CKeyingMaterial plain;
    EXPECT_FALSE(crypter.Decrypt(expected, plain));
}

TEST(Crypter, CipherMatchesOpenSSL)
{
    std::mt19937_64 rng(46);
    const Bytes key = test::RandomBytes(rng, 32);
    const Bytes iv = test::RandomBytes(rng, 16);
    CCrypter crypter;
    ASSERT_TRUE(crypter.SetKey(Material(key), iv));

    // Lengths 1 to 64 meet each remainder modulo 16 four times, including the exact multiples.
    for (size_t len = 1; len <= 64; len++) {
        const Bytes plain = test::RandomBytes(rng, len);
        std::vector<unsigned char> cipher;
        ASSERT_TRUE(crypter.Encrypt(Material(plain), cipher));
        // PKCS#7 adds 1 to 16 bytes, even to full blocks: 15 bytes encrypt to 16, but 16 encrypt
        // to 32.
        EXPECT_EQ(cipher.size(), (len / 16 + 1) * 16) << len;
        bool ok = false;
        EXPECT_EQ(test::OpenSSLCbc(false, key, iv, cipher, ok), plain) << len;
        EXPECT_TRUE(ok);
        // And OpenSSL's ciphertext decrypts here.
        CKeyingMaterial back;
        ASSERT_TRUE(crypter.Decrypt(test::OpenSSLCbc(true, key, iv, plain, ok), back)) << len;
        EXPECT_EQ(Plain(back), plain);
    }
}

TEST(Crypter, DamagedLengthsAndOtherKeys)
{
    std::mt19937_64 rng(4646);
    const Bytes key = test::RandomBytes(rng, 32);
    const Bytes iv = test::RandomBytes(rng, 16);
    const Bytes secret = test::RandomBytes(rng, 32);
    CCrypter crypter;
    ASSERT_TRUE(crypter.SetKey(Material(key), iv));
    std::vector<unsigned char> cipher;
    ASSERT_TRUE(crypter.Encrypt(Material(secret), cipher));
    ASSERT_EQ(cipher.size(), 48u);

    // Except for 0, none of these lengths is a multiple of the 16-byte block; 47 and 49 sit on
    // either side of the real 48.
    for (size_t len : {size_t(0), size_t(1), size_t(15), size_t(17), size_t(47), size_t(49)}) {
        Bytes damaged = cipher;
        damaged.resize(len, 0x10);
        // The output starts with five bytes, so finding it empty shows that a failed Decrypt
        // clears what was there.
        CKeyingMaterial out = Material(Bytes(5, 0xEE));
        EXPECT_FALSE(crypter.Decrypt(damaged, out)) << len;
        EXPECT_TRUE(out.empty()) << len;
    }

    // Another key either fails the padding or gives bytes that are not the
    // 32-byte secret, which the key decryption then refuses by length.
    for (int i = 0; i < 200; i++) {
        CCrypter other;
        ASSERT_TRUE(other.SetKey(Material(test::RandomBytes(rng, 32)), iv));
        CKeyingMaterial out;
        // A wrong key passes the padding check about once in 256 tries, mostly through a final
        // 0x01, which leaves 47 bytes. A 32-byte result would need a last block of sixteen 0x10
        // bytes.
        if (other.Decrypt(cipher, out)) {
            EXPECT_NE(out.size(), 32u);
        }
    }

    // Nor is an empty plaintext encrypted into bytes no decryption takes.
    std::vector<unsigned char> empty;
    EXPECT_FALSE(crypter.Encrypt(CKeyingMaterial(), empty));
}

TEST(Crypter, CiphertextLargerThanALockedBlockFailsWithoutThrowing)
{
    CCrypter crypter;
    ASSERT_TRUE(crypter.SetKey(Material(Bytes(32, 3)), Bytes(16, 4)));
    CKeyingMaterial out;
    // Starting from true, the flag becomes false only if Decrypt returns and reports the failure
    // itself.
    bool fResult = true;
    EXPECT_NO_THROW(fResult = crypter.Decrypt(Bytes(LockedPool::ARENA_SIZE + 16, 0x55), out));
    EXPECT_FALSE(fResult);
}

TEST(Crypter, MasterKeyRecordLayout)
{
    CMasterKey master;
    EXPECT_EQ(master.nDerivationMethod, 0u);
    EXPECT_EQ(master.nDeriveIterations, 25000u);
    master.vchCryptedKey = Bytes(48, 0xC1);
    master.vchSalt = SALT;
    // Four different bytes make the byte order visible in the serialized record.
    master.nDeriveIterations = 0x01020304;
    master.vchOtherDerivationParameters = {0xAA};
    CDataStream ss(STREAM_DISK, 0);
    ss << master;
    // Vectors carry a length prefix, 0x30 for the 48 key bytes and 08 for the salt. The method and
    // the iterations follow as four little-endian bytes each, so 0x01020304 appears as 04030201,
    // and one parameter byte closes the record.
    EXPECT_EQ(Hex(ss), "30" + Hex(Bytes(48, 0xC1)) + "08" + Hex(SALT) + "00000000" + "04030201" + "01aa");
    CMasterKey back;
    ss >> back;
    EXPECT_EQ(back.vchCryptedKey, master.vchCryptedKey);
    EXPECT_EQ(back.vchSalt, SALT);
    EXPECT_EQ(back.nDeriveIterations, master.nDeriveIterations);
    EXPECT_EQ(back.vchOtherDerivationParameters, Bytes{0xAA});
}

} // namespace
