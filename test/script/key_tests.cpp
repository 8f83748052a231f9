// Private keys: the secret range, the DER private-key form and its import,
// signing and verifying, compact signatures with recovery, the ownership
// proof and BIP32 private child derivation.
#include "script/key.h"
#include "script/pubkey.h"

#include "base/utilstrencodings.h"
#include "script/interpreter.h"
#include "support/ecc.h"
#include "support/helpers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using test::Bytes;

// Exercises CKey together with the CPubKey calls that answer it. Secrets come in through Set,
// MakeNewKey, SetPrivKey or Load, and the tests look at the secret and the compressed flag that
// result. Signatures go from Sign or SignCompact to Verify or RecoverCompact on the public side,
// and child keys are derived on both sides and compared. Failures are checked for what they leave
// behind: a refused import must leave an invalid key, whereas refused signing or recovery must
// leave its output as it was.
class KeyTest : public test::ECCTest
{
};

// Copies plain bytes into the container that SetPrivKey and Load take, so that cases can be built
// and edited as Bytes.
CPrivKey Priv(const Bytes& b)
{
    return CPrivKey(b.begin(), b.end());
}

} // namespace

TEST_F(KeyTest, SecretRange)
{
    struct Case {
        std::string hex;
        bool valid;
    };
    // Valid secrets run from 1 to the order minus one, which ends in 4140. The order itself, the
    // value one above it and all ones are refused, not reduced modulo the order.
    const Case cases[] = {
        {std::string(64, '0'), false},
        {"0000000000000000000000000000000000000000000000000000000000000001", true},
        {test::OrderHex(), false},
        {"fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140", true},
        {"fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364142", false},
        {std::string(64, 'f'), false},
    };
    for (const Case& c : cases) {
        const Bytes b = ParseHex(c.hex);
        EXPECT_EQ(CKey::Check(b.data()), c.valid) << c.hex;
        const CKey key = test::KeyFromHex(c.hex, true);
        EXPECT_EQ(key.IsValid(), c.valid) << c.hex;
        // An invalid key reports size 0, whatever bytes it was offered.
        EXPECT_EQ(key.size(), c.valid ? 32u : 0u);
    }
    // Only exactly 32 bytes are taken.
    const Bytes shortSecret(31, 0x01);
    // Starts from a valid key, so the refused Set has to clear the old state and not merely fail
    // to set a new one.
    CKey key = test::KeyFromHex("0000000000000000000000000000000000000000000000000000000000000001", true);
    key.Set(shortSecret.begin(), shortSecret.end(), true);
    EXPECT_FALSE(key.IsValid());

    // Key 1 is the generator.
    EXPECT_EQ(HexStr(test::KeyFromHex("0000000000000000000000000000000000000000000000000000000000000001", true).GetPubKey()),
              "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798");
    // Same x as above, followed by y. That y ends in b8 and is even, which is why the compressed
    // form starts with 02.
    EXPECT_EQ(HexStr(test::KeyFromHex("0000000000000000000000000000000000000000000000000000000000000001", false).GetPubKey()),
              "0479be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"
              "483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8");
}

TEST_F(KeyTest, NewKeysAreValidDistinctAndTakeTheirForm)
{
    CKey a, b;
    a.MakeNewKey(true);
    b.MakeNewKey(false);
    EXPECT_TRUE(a.IsValid());
    EXPECT_TRUE(a.IsCompressed());
    // 33 bytes are a header and x; the 65 bytes of the other form add the 32 bytes of y.
    EXPECT_EQ(a.GetPubKey().size(), 33u);
    EXPECT_FALSE(b.IsCompressed());
    EXPECT_EQ(b.GetPubKey().size(), 65u);
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(a.GetPubKey().IsFullyValid());
    EXPECT_TRUE(b.GetPubKey().IsFullyValid());
    EXPECT_TRUE(ECC_InitSanityCheck());
}

TEST_F(KeyTest, PrivateKeyFormLayoutAndLoad)
{
    for (bool fCompressed : {true, false}) {
        CKey key;
        key.MakeNewKey(fCompressed);
        const CPrivKey der = key.GetPrivKey();
        // Three header bytes, 30 81 d3, and the 211 bytes (0xd3) they announce.
        ASSERT_EQ(der.size(), 214u);
        // After the sequence header come the version, 02 01 01, and the header 04 20 of a 32-byte
        // octet string, which puts the secret at offsets 8 to 39.
        EXPECT_EQ(test::Hex(Bytes(der.begin(), der.begin() + 8)), "3081d30201010420");
        EXPECT_EQ(Bytes(der.begin() + 8, der.begin() + 40), Bytes(key.begin(), key.end()));
        // a0 81 85 announces 133 bytes of curve parameters, so they end at 40 + 3 + 133 = 176,
        // where the public key part begins.
        EXPECT_EQ(test::Hex(Bytes(der.begin() + 40, der.begin() + 46)), "a08185308182");
        // a1 24 holds 36 bytes: the bit string header 03 22, a 00 for no unused bits, and the 33
        // bytes of the key. 181 + 33 gives the total of 214.
        EXPECT_EQ(test::Hex(Bytes(der.begin() + 176, der.begin() + 181)), "a124032200");
        // The compressed public key, whatever the key's own form.
        CKey compressed;
        compressed.Set(key.begin(), key.end(), true);
        const CPubKey compressedPub = compressed.GetPubKey();
        EXPECT_EQ(Bytes(der.begin() + 181, der.end()), Bytes(compressedPub.begin(), compressedPub.end()));

        // Load takes the form from the stored public key.
        CKey loaded;
        ASSERT_TRUE(loaded.Load(der, key.GetPubKey()));
        EXPECT_TRUE(loaded == key);
        EXPECT_EQ(loaded.IsCompressed(), fCompressed);
        // The ownership proof refuses a public key of another key.
        CKey other;
        other.MakeNewKey(fCompressed);
        CKey wrong;
        EXPECT_FALSE(wrong.Load(der, other.GetPubKey()));
        // With true as the last argument the proof is skipped, so the very pair refused above now
        // loads.
        EXPECT_TRUE(wrong.Load(der, other.GetPubKey(), true));

        CKey imported;
        // SetPrivKey takes the form from its argument, unlike Load. Passing the opposite form
        // shows that the input has no say in it.
        ASSERT_TRUE(imported.SetPrivKey(der, !fCompressed));
        EXPECT_EQ(imported.IsCompressed(), !fCompressed);
        EXPECT_EQ(Bytes(imported.begin(), imported.end()), Bytes(key.begin(), key.end()));
    }
}

TEST_F(KeyTest, PrivateKeyImportBoundaries)
{
    CKey key;
    key.MakeNewKey(true);
    const CPrivKey der = key.GetPrivKey();
    const Bytes full(der.begin(), der.end());

    // Two length bytes 00 d3.
    Bytes twoByteLength = {0x30, 0x82, 0x00, 0xd3};
    // Offset 3 drops the original 30 81 d3, so the unchanged body follows the new header.
    twoByteLength.insert(twoByteLength.end(), full.begin() + 3, full.end());
    // Short-form sequence length.
    Bytes shortForm = {0x30, 0x7f};
    // 0x7f has its top bit clear, so it is itself a length of 127 and not a count of length bytes.
    shortForm.insert(shortForm.end(), full.begin() + 3, full.end());
    // An octet string of 33 bytes (a leading zero before the secret).
    Bytes octet33 = {0x30, 0x81, 0xd4, 0x02, 0x01, 0x01, 0x04, 0x21, 0x00};
    // The body is taken from the secret at offset 8. The added zero raises the sequence length
    // from d3 to d4 and the string length from 0x20 to 0x21; the number is unchanged, but the
    // string is too long.
    octet33.insert(octet33.end(), full.begin() + 8, full.end());
    // Sequence claims one byte more than there is.
    Bytes overlong = full;
    // Claims 212 bytes where 211 follow.
    overlong[2] = 0xd4;
    Bytes wrongVersion = full;
    // Offset 5 is the value byte of the version, after 30 81 d3 02 01.
    wrongVersion[5] = 0x02;
    Bytes zeroSecret = full;
    // The structure still parses here; the import has to fail on the range of the secret.
    std::fill(zeroSecret.begin() + 8, zeroSecret.begin() + 40, 0);
    Bytes threeLengthBytes = {0x30, 0x83, 0x00, 0x00, 0xd3};
    // The length is still 211, but it is spread over three bytes, and the import accepts no more
    // than two.
    threeLengthBytes.insert(threeLengthBytes.end(), full.begin() + 3, full.end());

    struct Case {
        std::string name;
        Bytes der;
        bool ok;
    };
    // Bytes after the sequence are ignored, but the sequence may not claim more than the input
    // holds: cut at 40 bytes, 37 remain of the 211 announced.
    const Case cases[] = {
        {"as written", full, true},
        {"two length bytes", twoByteLength, true},
        {"trailing bytes", [&] { Bytes b = full; b.push_back(0); return b; }(), true},
        {"just the secret, rest cut off", Bytes(full.begin(), full.begin() + 40), false},
        {"short-form sequence length", shortForm, false},
        {"three length bytes", threeLengthBytes, false},
        {"octet string of 33 bytes", octet33, false},
        {"sequence beyond the input", overlong, false},
        {"version 2", wrongVersion, false},
        {"secret zero", zeroSecret, false},
        {"empty", {}, false},
        {"30 alone", {0x30}, false},
    };
    for (const Case& c : cases) {
        CKey k;
        EXPECT_EQ(k.SetPrivKey(Priv(c.der), true), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(Bytes(k.begin(), k.end()), Bytes(key.begin(), key.end())) << c.name;
        }
    }

    // A short octet string: the secret is right-aligned behind implied zeros.
    const CKey small = test::KeyFromHex("0000000000000000000000000000000000000000000000000000000000000abc", true);
    // The sequence length 8 counts the version (3 bytes), the string 04 02 0a bc (4) and one final
    // byte. 0a bc has to land in the last two of the 32 secret bytes, with 30 zeros before it.
    const Bytes shortOctet = {0x30, 0x81, 0x08, 0x02, 0x01, 0x01, 0x04, 0x02, 0x0a, 0xbc, 0x00};
    CKey fromShort;
    ASSERT_TRUE(fromShort.SetPrivKey(Priv(shortOctet), true));
    EXPECT_TRUE(fromShort == small);

    // A failed import never leaves a key marked valid over a zeroed secret.
    CKey reused = key;
    EXPECT_FALSE(reused.SetPrivKey(Priv(octet33), true));
    EXPECT_FALSE(reused.IsValid());
    std::vector<unsigned char> sig;
    // Signing has to refuse as well, since it must not work with what the failed import left.
    EXPECT_FALSE(reused.Sign(uint256S("01"), sig));
    CKey reloaded = key;
    // The public key is the right one, so it is the parsing that fails here and not the ownership
    // proof.
    EXPECT_FALSE(reloaded.Load(Priv(shortForm), key.GetPubKey()));
    EXPECT_FALSE(reloaded.IsValid());
}

TEST_F(KeyTest, SignAndVerify)
{
    const uint256 hash = uint256S("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    const uint256 otherHash = uint256S("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b856");
    for (bool fCompressed : {true, false}) {
        CKey key, other;
        key.MakeNewKey(fCompressed);
        other.MakeNewKey(fCompressed);
        const CPubKey pub = key.GetPubKey();

        std::vector<unsigned char> sig, again, tweaked;
        ASSERT_TRUE(key.Sign(hash, sig));
        ASSERT_TRUE(key.Sign(hash, again));
        EXPECT_EQ(sig, again) << "deterministic nonce";
        EXPECT_TRUE(pub.Verify(hash, sig));
        EXPECT_TRUE(CPubKey::CheckLowS(sig));
        std::vector<unsigned char> withType = sig;
        // The encoding check expects a hash type byte at the end, which Sign does not append.
        withType.push_back(SIGHASH_ALL);
        EXPECT_TRUE(IsValidSignatureEncoding(withType));

        EXPECT_FALSE(pub.Verify(otherHash, sig));
        EXPECT_FALSE(other.GetPubKey().Verify(hash, sig));

        ASSERT_TRUE(key.Sign(hash, tweaked, 1));
        EXPECT_NE(tweaked, sig);
        EXPECT_TRUE(pub.Verify(hash, tweaked));

        // The proof of ownership needs the same point in the same form.
        EXPECT_TRUE(key.VerifyPubKey(pub));
        EXPECT_FALSE(key.VerifyPubKey(other.GetPubKey()));
        CPubKey otherForm;
        CKey flipped;
        flipped.Set(key.begin(), key.end(), !fCompressed);
        otherForm = flipped.GetPubKey();
        EXPECT_FALSE(key.VerifyPubKey(otherForm));
    }

    const CKey invalid;
    // Both failing calls get the same vector, so the single comparison after them shows that
    // neither wrote to it.
    std::vector<unsigned char> untouched = {1, 2, 3};
    EXPECT_FALSE(invalid.Sign(hash, untouched));
    EXPECT_FALSE(invalid.SignCompact(hash, untouched));
    EXPECT_EQ(untouched, (std::vector<unsigned char>{1, 2, 3}));
}

TEST_F(KeyTest, CompactSignaturesRecoverTheSigner)
{
    const uint256 hash = uint256S("5a1b");
    for (bool fCompressed : {true, false}) {
        CKey key;
        key.MakeNewKey(fCompressed);
        const CPubKey pub = key.GetPubKey();
        std::vector<unsigned char> sig;
        ASSERT_TRUE(key.SignCompact(hash, sig));
        ASSERT_EQ(sig.size(), 65u);
        // The header is 27 plus a recovery index from 0 to 3, plus 4 for a compressed key: 31 to
        // 34 or 27 to 30.
        const int low = fCompressed ? 31 : 27;
        EXPECT_GE(sig[0], low);
        EXPECT_LE(sig[0], low + 3);

        CPubKey recovered;
        ASSERT_TRUE(recovered.RecoverCompact(hash, sig));
        EXPECT_EQ(recovered, pub);

        // The header is not range-tested: h + 8 acts as h.
        std::vector<unsigned char> shifted = sig;
        // Only the low three bits of the header less 27 count: 31 gives 4 and 39 gives 12, and
        // both end in binary 100.
        shifted[0] = static_cast<unsigned char>(sig[0] + 8);
        CPubKey fromShifted;
        ASSERT_TRUE(fromShifted.RecoverCompact(hash, shifted));
        EXPECT_EQ(fromShifted, pub);

        // The other form of header gives the other form of the same point.
        std::vector<unsigned char> otherForm = sig;
        // A step of 4 flips the compressed bit and keeps the recovery index: 31 becomes 27, and 27
        // becomes 31.
        otherForm[0] = static_cast<unsigned char>(fCompressed ? sig[0] - 4 : sig[0] + 4);
        CPubKey other;
        ASSERT_TRUE(other.RecoverCompact(hash, otherForm));
        EXPECT_EQ(other.IsCompressed(), !fCompressed);

        // A different hash recovers a different key; wrong lengths recover none.
        CPubKey stranger;
        // Recovery over another hash may also fail, so success is not required; only a recovered
        // key has to differ.
        if (stranger.RecoverCompact(uint256S("5a1c"), sig)) {
            EXPECT_NE(stranger, pub);
        }
        // Starts as a valid key, so that a failed recovery which cleared or overwrote it would
        // show.
        CPubKey kept = pub;
        for (size_t len : {64, 66}) {
            std::vector<unsigned char> wrong = sig;
            // 64 cuts off the last byte of S, 66 appends a zero.
            wrong.resize(len);
            EXPECT_FALSE(kept.RecoverCompact(hash, wrong)) << len;
            EXPECT_EQ(kept, pub);
        }
        // r at the order does not parse.
        std::vector<unsigned char> bad = sig;
        const Bytes n = ParseHex(test::OrderHex());
        // r fills bytes 1 to 32, after the header, and has to be below the order.
        std::copy(n.begin(), n.end(), bad.begin() + 1);
        EXPECT_FALSE(kept.RecoverCompact(hash, bad));
        EXPECT_EQ(kept, pub);
    }
}

TEST_F(KeyTest, DerivationAgreesBetweenPrivateAndPublicChildren)
{
    CKey parent;
    parent.MakeNewKey(true);
    const uint256 cc = uint256S("873dff81c02f525623fd1fe5167eac3a55a049de3d314bb42ee227ffed37d508");
    // The public side can follow only numbers below 0x80000000, so the loop stops at the last of
    // them.
    for (unsigned int nChild : {0u, 1u, 0x7fffffffu}) {
        CKey child;
        uint256 ccPriv, ccPub;
        ASSERT_TRUE(parent.Derive(child, ccPriv, nChild, cc));
        EXPECT_TRUE(child.IsCompressed());
        CPubKey pubChild;
        ASSERT_TRUE(parent.GetPubKey().Derive(pubChild, ccPub, nChild, cc));
        EXPECT_EQ(child.GetPubKey(), pubChild) << nChild;
        EXPECT_EQ(ccPriv, ccPub);
    }
    // Hardened children differ from their unhardened neighbours and from each other.
    CKey h1, h2, n1;
    uint256 c1, c2, c3;
    ASSERT_TRUE(parent.Derive(h1, c1, 0x80000000u, cc));
    ASSERT_TRUE(parent.Derive(h2, c2, 0xffffffffu, cc));
    // Child 0 differs from 0x80000000 in the top bit alone, so comparing it with h1 shows that
    // this bit changes the result.
    ASSERT_TRUE(parent.Derive(n1, c3, 0, cc));
    EXPECT_FALSE(h1 == h2);
    EXPECT_FALSE(h1 == n1);
    EXPECT_TRUE(h1.IsCompressed());
}
