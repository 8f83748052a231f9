// Extended keys: the BIP32 document's test vectors 1 and 2, random seeds and
// paths against python3 (hmac, hashlib and the curve in plain integers), and
// the encodings' edges.
#include "script/base58.h"
#include "script/key.h"
#include "script/pubkey.h"

#include "base/utilstrencodings.h"
#include "support/ecc.h"
#include "support/helpers.h"
#include "support/oracle.h"
#include "support/pyoracle.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using test::Bytes;
using test::Hex;

// Child numbers from this value up are hardened steps, which need the parent secret. Smaller ones
// are normal steps and can also be derived from the public key. The paths below write a hardened
// step as a sum, so 2 + H is 0x80000002.
const unsigned int H = 0x80000000u;

class ExtKeyTest : public test::ECCTest
{
protected:
    // Runs before each test, so the network that one test selects does not carry over into the
    // next. The expected "xprv" and "xpub" texts depend on the main network being selected.
    void SetUp() override { SelectParams("main"); }
};

// The binary form without network prefix or checksum: depth at byte 0, parent fingerprint from 1,
// child number from 5, chain code from 9, then 33 key bytes from 41. For a private key byte 41 is
// zero padding and the secret starts at 42. The tests below patch single fields by these offsets.
Bytes Encoded(const CExtKey& key)
{
    unsigned char code[BIP32_EXTKEY_SIZE];
    key.Encode(code);
    return Bytes(code, code + sizeof(code));
}

// Same layout as the private overload, but bytes 41 to 73 hold the compressed public key, so byte
// 41 is its header.
Bytes Encoded(const CExtPubKey& key)
{
    unsigned char code[BIP32_EXTKEY_SIZE];
    key.Encode(code);
    return Bytes(code, code + sizeof(code));
}

/** The 74 bytes behind the 4-byte prefix of a published text, read with a
 *  python3 decoder so that the node's own decoder is not its own witness. */
std::vector<std::string> PublishedEncodings(const std::vector<std::string>& texts)
{
    // One text per line. The script prints one line for each, in the same order: prefix, the 74
    // bytes, and whether the checksum holds. A decoded text is 82 bytes, that is 4 of prefix, 74
    // of key data and 4 of checksum.
    std::string input;
    for (const std::string& t : texts) input += t + "\n";
    const std::vector<std::string> out = test::Lines(test::RunPython(R"PY(
import hashlib, sys
A = '123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz'
for line in sys.stdin.read().split():
    n = 0
    for ch in line:
        n = n * 58 + A.index(ch)
    b = n.to_bytes(82, 'big')
    ok = hashlib.sha256(hashlib.sha256(b[:78]).digest()).digest()[:4] == b[78:]
    print(b[:4].hex(), b[4:78].hex(), 'ok' if ok else 'bad-checksum')
)PY", input));
    // ASSERT_EQ needs a function returning void, so this only records the mismatch. CheckVector
    // asserts the size again before it indexes the result.
    EXPECT_EQ(out.size(), texts.size());
    return out;
}

// One row of a test vector. The path is the whole way from the master key, not the step from the
// row before, and an empty path means the master itself.
struct VectorStep {
    std::vector<unsigned int> path;
    const char* xpub;
    const char* xprv;
};

// Checks each row in three ways: the binary encoding against the Python decoder's, the text
// against the published one, and the text read back against the key it came from. The binary
// comparison can tell a wrong derivation from a wrong Base58 encoding.
void CheckVector(const std::string& seedHex, const std::vector<VectorStep>& steps)
{
    const Bytes seed = ParseHex(seedHex);
    CExtKey master;
    master.SetMaster(seed.data(), static_cast<unsigned int>(seed.size()));
    ASSERT_TRUE(master.key.IsValid());

    std::vector<std::string> texts;
    // The private text goes in before the public one, so row s has its results at 2 * s and 2 * s
    // + 1. The comparisons below rely on this order.
    for (const VectorStep& step : steps) {
        texts.push_back(step.xprv);
        texts.push_back(step.xpub);
    }
    const std::vector<std::string> published = PublishedEncodings(texts);
    ASSERT_EQ(published.size(), texts.size());

    for (size_t s = 0; s < steps.size(); s++) {
        SCOPED_TRACE(steps[s].xprv);
        // Starts again from the master for each row, so an error in one row does not spread to the
        // next.
        CExtKey key = master;
        for (unsigned int nChild : steps[s].path) {
            CExtKey child;
            ASSERT_TRUE(key.Derive(child, nChild));
            key = child;
        }
        const CExtPubKey pub = key.Neuter();
        // The prefix is spelled out here because Encoded leaves it out. The trailing "ok" also
        // makes a mistyped text in the tables fail, since its checksum would not hold.
        EXPECT_EQ(published[2 * s], "0488ade4 " + Hex(Encoded(key)) + " ok");
        EXPECT_EQ(published[2 * s + 1], "0488b21e " + Hex(Encoded(pub)) + " ok");

        const std::string xprv = CTAVRINExtKey(key).ToString();
        const std::string xpub = CTAVRINExtPubKey(pub).ToString();
        EXPECT_EQ(xprv, steps[s].xprv);
        EXPECT_EQ(xpub, steps[s].xpub);
        EXPECT_EQ(xprv.size(), 111u);

        // The texts read back.
        const CTAVRINExtKey prvText(xprv);
        EXPECT_TRUE(prvText.IsValid());
        EXPECT_TRUE(prvText.GetKey() == key);
        const CTAVRINExtPubKey pubText(xpub);
        EXPECT_TRUE(pubText.IsValid());
        EXPECT_TRUE(pubText.GetKey() == pub);
        // A private text must not pass as a public key: the two kinds differ in their 4-byte
        // prefix.
        EXPECT_FALSE(CTAVRINExtPubKey(xprv).IsValid());
    }
}

TEST_F(ExtKeyTest, Bip32TestVector1)
{
    // A 16-byte seed. The path mixes hardened and normal steps, and its last number, 1000000000,
    // is still below H and therefore normal.
    CheckVector("000102030405060708090a0b0c0d0e0f", {
        {{},
         "xpub661MyMwAqRbcFtXgS5sYJABqqG9YLmC4Q1Rdap9gSE8NqtwybGhePY2gZ29ESFjqJoCu1Rupje8YtGqsefD265TMg7usUDFdp6W1EGMcet8",
         "xprv9s21ZrQH143K3QTDL4LXw2F7HEK3wJUD2nW2nRk4stbPy6cq3jPPqjiChkVvvNKmPGJxWUtg6LnF5kejMRNNU3TGtRBeJgk33yuGBxrMPHi"},
        {{0 + H},
         "xpub68Gmy5EdvgibQVfPdqkBBCHxA5htiqg55crXYuXoQRKfDBFA1WEjWgP6LHhwBZeNK1VTsfTFUHCdrfp1bgwQ9xv5ski8PX9rL2dZXvgGDnw",
         "xprv9uHRZZhk6KAJC1avXpDAp4MDc3sQKNxDiPvvkX8Br5ngLNv1TxvUxt4cV1rGL5hj6KCesnDYUhd7oWgT11eZG7XnxHrnYeSvkzY7d2bhkJ7"},
        {{0 + H, 1},
         "xpub6ASuArnXKPbfEwhqN6e3mwBcDTgzisQN1wXN9BJcM47sSikHjJf3UFHKkNAWbWMiGj7Wf5uMash7SyYq527Hqck2AxYysAA7xmALppuCkwQ",
         "xprv9wTYmMFdV23N2TdNG573QoEsfRrWKQgWeibmLntzniatZvR9BmLnvSxqu53Kw1UmYPxLgboyZQaXwTCg8MSY3H2EU4pWcQDnRnrVA1xe8fs"},
        {{0 + H, 1, 2 + H},
         "xpub6D4BDPcP2GT577Vvch3R8wDkScZWzQzMMUm3PWbmWvVJrZwQY4VUNgqFJPMM3No2dFDFGTsxxpG5uJh7n7epu4trkrX7x7DogT5Uv6fcLW5",
         "xprv9z4pot5VBttmtdRTWfWQmoH1taj2axGVzFqSb8C9xaxKymcFzXBDptWmT7FwuEzG3ryjH4ktypQSAewRiNMjANTtpgP4mLTj34bhnZX7UiM"},
        {{0 + H, 1, 2 + H, 2},
         "xpub6FHa3pjLCk84BayeJxFW2SP4XRrFd1JYnxeLeU8EqN3vDfZmbqBqaGJAyiLjTAwm6ZLRQUMv1ZACTj37sR62cfN7fe5JnJ7dh8zL4fiyLHV",
         "xprvA2JDeKCSNNZky6uBCviVfJSKyQ1mDYahRjijr5idH2WwLsEd4Hsb2Tyh8RfQMuPh7f7RtyzTtdrbdqqsunu5Mm3wDvUAKRHSC34sJ7in334"},
        {{0 + H, 1, 2 + H, 2, 1000000000},
         "xpub6H1LXWLaKsWFhvm6RVpEL9P4KfRZSW7abD2ttkWP3SSQvnyA8FSVqNTEcYFgJS2UaFcxupHiYkro49S8yGasTvXEYBVPamhGW6cFJodrTHy",
         "xprvA41z7zogVVwxVSgdKUHDy1SKmdb533PjDz7J6N6mV6uS3ze1ai8FHa8kmHScGpWmj4WggLyQjgPie1rFSruoUihUZREPSL39UNdE3BBDu76"},
    });
}

TEST_F(ExtKeyTest, Bip32TestVector2)
{
    // A 64-byte seed and the ends of the child number range: 2147483647 + H is 0xffffffff, the
    // largest number an unsigned 32-bit value holds, so the sum does not wrap.
    CheckVector("fffcf9f6f3f0edeae7e4e1dedbd8d5d2cfccc9c6c3c0bdbab7b4b1aeaba8a5a29f9c999693908d8a8784817e7b7875726f6c696663605d5a5754514e4b484542", {
        {{},
         "xpub661MyMwAqRbcFW31YEwpkMuc5THy2PSt5bDMsktWQcFF8syAmRUapSCGu8ED9W6oDMSgv6Zz8idoc4a6mr8BDzTJY47LJhkJ8UB7WEGuduB",
         "xprv9s21ZrQH143K31xYSDQpPDxsXRTUcvj2iNHm5NUtrGiGG5e2DtALGdso3pGz6ssrdK4PFmM8NSpSBHNqPqm55Qn3LqFtT2emdEXVYsCzC2U"},
        {{0},
         "xpub69H7F5d8KSRgmmdJg2KhpAK8SR3DjMwAdkxj3ZuxV27CprR9LgpeyGmXUbC6wb7ERfvrnKZjXoUmmDznezpbZb7ap6r1D3tgFxHmwMkQTPH",
         "xprv9vHkqa6EV4sPZHYqZznhT2NPtPCjKuDKGY38FBWLvgaDx45zo9WQRUT3dKYnjwih2yJD9mkrocEZXo1ex8G81dwSM1fwqWpWkeS3v86pgKt"},
        {{0, 2147483647 + H},
         "xpub6ASAVgeehLbnwdqV6UKMHVzgqAG8Gr6riv3Fxxpj8ksbH9ebxaEyBLZ85ySDhKiLDBrQSARLq1uNRts8RuJiHjaDMBU4Zn9h8LZNnBC5y4a",
         "xprv9wSp6B7kry3Vj9m1zSnLvN3xH8RdsPP1Mh7fAaR7aRLcQMKTR2vidYEeEg2mUCTAwCd6vnxVrcjfy2kRgVsFawNzmjuHc2YmYRmagcEPdU9"},
        {{0, 2147483647 + H, 1},
         "xpub6DF8uhdarytz3FWdA8TvFSvvAh8dP3283MY7p2V4SeE2wyWmG5mg5EwVvmdMVCQcoNJxGoWaU9DCWh89LojfZ537wTfunKau47EL2dhHKon",
         "xprv9zFnWC6h2cLgpmSA46vutJzBcfJ8yaJGg8cX1e5StJh45BBciYTRXSd25UEPVuesF9yog62tGAQtHjXajPPdbRCHuWS6T8XA2ECKADdw4Ef"},
        {{0, 2147483647 + H, 1, 2147483646 + H},
         "xpub6ERApfZwUNrhLCkDtcHTcxd75RbzS1ed54G1LkBUHQVHQKqhMkhgbmJbZRkrgZw4koxb5JaHWkY4ALHY2grBGRjaDMzQLcgJvLJuZZvRcEL",
         "xprvA1RpRA33e1JQ7ifknakTFpgNXPmW2YvmhqLQYMmrj4xJXXWYpDPS3xz7iAxn8L39njGVyuoseXzU6rcxFLJ8HFsTjSyQbLYnMpCqE2VbFWc"},
        {{0, 2147483647 + H, 1, 2147483646 + H, 2},
         "xpub6FnCn6nSzZAw5Tw7cgR9bi15UV96gLZhjDstkXXxvCLsUXBGXPdSnLFbdpq8p9HmGsApME5hQTZ3emM2rnY5agb9rXpVGyy3bdW6EEgAtqt",
         "xprvA2nrNbFZABcdryreWet9Ea4LvTJcGsqrMzxHx98MMrotbir7yrKCEXw7nadnHM8Dq38EGfSh6dqA9QWTyefMLEcBYJUuekgW4BYPJcr9E7j"},
    });
}

TEST_F(ExtKeyTest, RandomSeedsAndPathsMatchPython)
{
    // A fixed seed gives the same cases on each run, so a failing index can be reproduced.
    std::mt19937_64 rng(32);
    struct Case {
        Bytes seed;
        std::vector<unsigned int> path;
        CExtKey key;
    };
    std::vector<Case> cases;
    std::string input;
    for (int i = 0; i < 24; i++) {
        Case c;
        // Seed lengths run from 16 to 64 bytes, as rng() % 49 gives 0 to 48.
        c.seed = test::RandomBytes(rng, 16 + rng() % 49);
        const size_t len = 1 + rng() % 4;
        for (size_t d = 0; d < len; d++) {
            const unsigned int n = static_cast<unsigned int>(rng());
            // In every third case the first step is forced to be hardened. Elsewhere the top bit
            // is left to chance, so normal and hardened steps mix, and some paths start with
            // normal steps that the public side can follow.
            c.path.push_back(d == 0 && i % 3 == 0 ? (n | H) : n);
        }
        c.key.SetMaster(c.seed.data(), static_cast<unsigned int>(c.seed.size()));
        ASSERT_TRUE(c.key.key.IsValid());
        CExtPubKey pub = c.key.Neuter();
        // Turns false at the first hardened step and stays false for the rest of the path, because
        // the flag is combined with its old value. The public derivation is thus compared only on
        // the leading run of normal steps.
        bool fPublicPath = true;
        for (unsigned int nChild : c.path) {
            CExtKey child;
            ASSERT_TRUE(c.key.Derive(child, nChild));
            c.key = child;
            // Along normal steps the public side follows without the secret.
            fPublicPath = fPublicPath && nChild < H;
            if (fPublicPath) {
                CExtPubKey pubChild;
                ASSERT_TRUE(pub.Derive(pubChild, nChild));
                EXPECT_TRUE(pubChild == child.Neuter());
                pub = pubChild;
            } else {
                pub = child.Neuter();
            }
        }
        // One line per case: the seed in hex, then the child numbers in decimal. The hardened bit
        // is part of the number, and the model tests it with i >= 2**31.
        input += Hex(c.seed);
        for (unsigned int n : c.path) input += " " + std::to_string(n);
        input += "\n";
        cases.push_back(c);
    }
    // The curve helpers come first because the script calls mul and ser and uses N without
    // defining them. The model splits each HMAC-SHA512 result in two: the left half is added to
    // the secret modulo N, the right half becomes the new chain code. It prints the private and
    // the public encoding of the last key on one line.
    const std::vector<std::string> out = test::Lines(test::RunPython(std::string(test::PY_CURVE) + R"PY(
def h160(b):
    return hashlib.new('ripemd160', hashlib.sha256(b).digest()).digest()
for line in sys.stdin.read().splitlines():
    parts = line.split()
    I = hmac.new(b'Bitcoin seed', bytes.fromhex(parts[0]), hashlib.sha512).digest()
    k, c = int.from_bytes(I[:32], 'big'), I[32:]
    depth, fp, num = 0, bytes(4), 0
    for i in map(int, parts[1:]):
        pub = ser(mul(k))
        data = b'\0' + k.to_bytes(32, 'big') if i >= 2**31 else pub
        I = hmac.new(c, data + i.to_bytes(4, 'big'), hashlib.sha512).digest()
        k, c = (int.from_bytes(I[:32], 'big') + k) % N, I[32:]
        depth, fp, num = depth + 1, h160(pub)[:4], i
    head = bytes([depth]) + fp + num.to_bytes(4, 'big') + c
    print((head + b'\0' + k.to_bytes(32, 'big')).hex(), (head + ser(mul(k))).hex())
)PY", input));
    ASSERT_EQ(out.size(), cases.size());
    for (size_t i = 0; i < cases.size(); i++) {
        EXPECT_EQ(Hex(Encoded(cases[i].key)) + " " + Hex(Encoded(cases[i].key.Neuter())), out[i]) << i;
    }
}

TEST_F(ExtKeyTest, ChildrenAndDepth)
{
    const Bytes seed(32, 0x5a);
    CExtKey master;
    master.SetMaster(seed.data(), static_cast<unsigned int>(seed.size()));

    CExtKey hardened, normal;
    // Same parent and same low 31 bits, so the two children differ only through the hardened bit.
    // Key and chain code must both change with it.
    ASSERT_TRUE(master.Derive(hardened, H));
    ASSERT_TRUE(master.Derive(normal, 0));
    EXPECT_FALSE(hardened.key == normal.key);
    EXPECT_NE(hardened.chainCode, normal.chainCode);
    EXPECT_EQ(hardened.childNumber, H);
    EXPECT_EQ(normal.depth, 1);
    // The fingerprint is the first 4 bytes of the parent's public key hash, so it is taken from
    // the master here and not from the child.
    const CKeyID masterID = master.key.GetPubKey().GetID();
    EXPECT_EQ(Hex(Bytes(normal.parentFingerprint, normal.parentFingerprint + 4)), Hex(Bytes(masterID.begin(), masterID.begin() + 4)));

    // A parent of depth 255 has no child: its depth would wrap to a master's.
    CExtKey deep = master;
    // Set by hand, which saves deriving 254 generations. The first step to 255 must still work,
    // and the one after it must fail.
    deep.depth = 254;
    CExtKey child;
    ASSERT_TRUE(deep.Derive(child, 1));
    EXPECT_EQ(child.depth, 255);
    // A copy from before the refused calls. It shows that a refusal for depth leaves the output
    // key as it was, for both normal and hardened steps.
    const CExtKey before = normal;
    EXPECT_FALSE(child.Derive(normal, 1));
    EXPECT_FALSE(child.Derive(normal, H));
    EXPECT_TRUE(normal == before);

    // Depth 255 again, now on the public side, which has to keep the same limit and also leave its
    // output alone.
    CExtPubKey deepPub = child.Neuter();
    CExtPubKey pubOut = master.Neuter();
    const CExtPubKey pubBefore = pubOut;
    EXPECT_FALSE(deepPub.Derive(pubOut, 1));
    EXPECT_TRUE(pubOut == pubBefore);
    // The same key with a lower depth does derive, so the refusal above came from the depth and
    // not from the key.
    deepPub.depth = 254;
    ASSERT_TRUE(deepPub.Derive(pubOut, 1));
    EXPECT_EQ(pubOut.depth, 255);
}

TEST_F(ExtKeyTest, EncodingEdges)
{
    const Bytes seed(16, 0x01);
    CExtKey master;
    master.SetMaster(seed.data(), static_cast<unsigned int>(seed.size()));
    CExtKey key;
    // Four different bytes make the byte order visible: the child number is stored most
    // significant byte first, as 01 02 03 04 at bytes 5 to 8. The top bit is clear, so this is a
    // normal step.
    ASSERT_TRUE(master.Derive(key, 0x01020304u));
    const Bytes code = Encoded(key);
    EXPECT_EQ(code[0], 1);
    EXPECT_EQ(Hex(Bytes(code.begin() + 5, code.begin() + 9)), "01020304");
    EXPECT_EQ(code[41], 0);

    CExtKey back;
    back.Decode(code.data());
    EXPECT_TRUE(back == key);
    const CExtPubKey pub = key.Neuter();
    CExtPubKey pubBack;
    // The temporary vector lives until the end of this statement, so the pointer stays valid while
    // Decode reads it.
    pubBack.Decode(Encoded(pub).data());
    EXPECT_TRUE(pubBack == pub);

    // Byte 41 of a private encoding is not read.
    Bytes marked = code;
    marked[41] = 0x01;
    CExtKey fromMarked;
    fromMarked.Decode(marked.data());
    EXPECT_TRUE(fromMarked == key);

    // A private encoding whose secret is zero or the order gives an invalid key.
    for (const std::string& secret : {std::string(64, '0'), std::string(test::OrderHex())}) {
        // Replaces bytes 42 to 73, the secret, and leaves the other fields intact. Valid secrets
        // run from 1 to the order minus 1, so the two values tried lie just outside either end.
        Bytes bad = code;
        const Bytes s = ParseHex(secret);
        std::copy(s.begin(), s.end(), bad.begin() + 42);
        CExtKey k;
        k.Decode(bad.data());
        EXPECT_FALSE(k.key.IsValid()) << secret;
        // The other fields are still read when the secret is refused, so a caller has to test the
        // key itself for validity.
        EXPECT_EQ(k.childNumber, 0x01020304u);
    }

    // A public encoding needs a compressed header.
    for (unsigned char header : {0x00, 0x04, 0x06, 0xff}) {
        Bytes bad = Encoded(pub);
        // Byte 41 is the header of the public key. A compressed key has 0x02 or 0x03 there, and
        // none of the values tried is one of these.
        bad[41] = header;
        CExtPubKey p;
        p.Decode(bad.data());
        EXPECT_FALSE(p.pubkey.IsValid()) << int(header);
    }

    // A compressed header over an x with no point is read, and a child of it
    // is refused with an invalid key.
    Bytes offCurve = Encoded(pub);
    std::fill(offCurve.begin() + 42, offCurve.end(), 0x00);
    CExtPubKey p;
    p.Decode(offCurve.data());
    // IsValid accepts the key by its form alone, while IsFullyValid also needs a point on the
    // curve. Decode therefore lets this key through, and Derive is where it gets refused.
    ASSERT_TRUE(p.pubkey.IsValid());
    ASSERT_FALSE(p.pubkey.IsFullyValid());
    // Starts as a valid key, so the last check proves that the failed call overwrote it. This
    // differs from a refusal for depth, which leaves the output untouched.
    CExtPubKey pChild = pub;
    EXPECT_FALSE(p.Derive(pChild, 0));
    EXPECT_FALSE(pChild.pubkey.IsValid());
}

TEST_F(ExtKeyTest, TextsUnderOtherNetworksAndLengths)
{
    const Bytes seed(20, 0x33);
    CExtKey master;
    master.SetMaster(seed.data(), static_cast<unsigned int>(seed.size()));
    // The selected network decides the prefix both when a text is written and when it is read. The
    // same text is therefore accepted here and refused after the switch back to main.
    SelectParams("test");
    const std::string testText = CTAVRINExtKey(master).ToString();
    EXPECT_EQ(testText.substr(0, 4), "tprv");
    EXPECT_TRUE(CTAVRINExtKey(testText).IsValid());
    SelectParams("main");
    EXPECT_FALSE(CTAVRINExtKey(testText).IsValid());

    // A shorter payload under the right prefix is no key.
    const Bytes version = Params().Base58Version(CChainParams::VER_EXT_SECRET);
    CTAVRINExtKey shortText;
    Bytes shortPayload = version;
    // Keeps the 4 version bytes and fills up with 0x01 to 73 bytes of key data, one fewer than an
    // extended key has.
    shortPayload.resize(4 + 73, 0x01);
    // The checksum is computed over the short payload, so the text itself decodes. What fails
    // afterwards is the length, and GetKey must then return a key that is not valid.
    ASSERT_TRUE(shortText.SetString(EncodeBase58Check(shortPayload)));
    EXPECT_FALSE(shortText.IsValid());
    EXPECT_FALSE(shortText.GetKey().key.IsValid());
}

} // namespace
