// Public keys: header and length rules, the serialised form, decompression
// against a python3 oracle, the lenient DER reader and the low-S test, and the
// counted verification context.
#include "script/key.h"
#include "script/pubkey.h"

#include "base/clientversion.h"
#include "base/streams.h"
#include "base/utilstrencodings.h"
#include "base/version.h"
#include "support/ecc.h"
#include "support/helpers.h"
#include "support/oracle.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using test::Bytes;

// Follows a CPubKey from raw bytes through its stream form to decompression and signature checks.
// The first byte and the length decide whether a key counts as valid, and the curve is consulted
// only by IsFullyValid, Decompress and Verify, so tests of the first kind run without the curve
// fixture. Serialized and Stream carry keys to and from the stream format. Signatures are taken
// apart and rebuilt with deliberate oddities to show what the reader tolerates, and the last test
// manages its own verification handles.
Bytes Serialized(const CPubKey& key)
{
    CDataStream ss(STREAM_DISK, CLIENT_VERSION);
    ss << key;
    return Bytes(ss.begin(), ss.end());
}

// Uses the same stream type and version as Serialized, so bytes from one can be fed to the other.
CDataStream Stream(const Bytes& bytes)
{
    return CDataStream(bytes.begin(), bytes.end(), STREAM_DISK, CLIENT_VERSION);
}

class PubKeyTest : public test::ECCTest
{
};

} // namespace

TEST(PubKey, HeaderDecidesLengthAndValidity)
{
    // Headers without a form: size 0, serialised as a lone 00, id of nothing.
    for (unsigned char header : {0x00, 0x05, 0xFF}) {
        // 65 bytes would suit the headers 04, 06 and 07, so the first byte alone is what makes
        // these keys invalid.
        Bytes bytes(65, 0x11);
        bytes[0] = header;
        const CPubKey key(bytes);
        EXPECT_EQ(key.size(), 0u) << int(header);
        EXPECT_FALSE(key.IsValid());
        EXPECT_EQ(test::Hex(Serialized(key)), "00");
        // The id is the same for all three headers, which shows that the 0x11 filler does not
        // enter the hash.
        EXPECT_EQ(test::Hex(key.GetID()), "b472a266d0bd89c13706a4132ccfb16f7c3b9fcb");
    }
    EXPECT_FALSE(CPubKey().IsValid());

    struct Case {
        unsigned char header;
        size_t len;
        unsigned int size;
    };
    // Headers 02 and 03 need exactly 33 bytes; 04, 06 and 07 need exactly 65. Any other length
    // gives size 0, so 34 bytes under 02 are refused and not cut to 33.
    const Case cases[] = {
        {0x02, 33, 33}, {0x03, 33, 33}, {0x04, 65, 65}, {0x06, 65, 65}, {0x07, 65, 65},
        {0x04, 33, 0}, {0x02, 65, 0}, {0x03, 32, 0}, {0x06, 33, 0}, {0x02, 34, 0},
    };
    for (const Case& c : cases) {
        Bytes bytes(c.len, 0x22);
        bytes[0] = c.header;
        const CPubKey key(bytes.begin(), bytes.end());
        EXPECT_EQ(key.size(), c.size) << int(c.header) << "/" << c.len;
        EXPECT_EQ(key.IsCompressed(), c.size == 33);
    }
    EXPECT_FALSE(CPubKey(Bytes()).IsValid());
}

TEST(PubKey, SerialisedFormRoundTripsAndUnserializeConsumesTheStatedLength)
{
    Bytes raw(33, 0x5a);
    raw[0] = 0x03;
    const CPubKey key(raw);
    const Bytes form = Serialized(key);
    // One length byte in front of the 33 key bytes.
    EXPECT_EQ(form.size(), 34u);
    EXPECT_EQ(form[0], 33);

    CDataStream ss = Stream(form);
    CPubKey back;
    ss >> back;
    EXPECT_EQ(back, key);
    EXPECT_TRUE(ss.empty());

    struct Case {
        std::string name;
        Bytes stream;
        size_t left; // bytes left unread
    };
    // 70 is more than any key can hold, so the reader has to skip that many bytes. The ee after
    // them must be the one byte left, which shows that it skipped neither more nor fewer.
    Bytes seventy = {70};
    seventy.insert(seventy.end(), 70, 0x02);
    seventy.push_back(0xee);
    // All 33 bytes are read, but header 04 calls for 65, so the key ends up invalid although the
    // stream was consumed correctly.
    Bytes shortHeader = {33, 0x04};
    shortHeader.insert(shortHeader.end(), 32, 0x01);
    const Case cases[] = {
        {"length 70", seventy, 1},
        {"length 0", {0x00, 0xee}, 1},
        {"33 bytes with an uncompressed header", shortHeader, 0},
    };
    for (const Case& c : cases) {
        // A valid key beforehand: nothing of it may survive.
        CPubKey target = key;
        CDataStream s = Stream(c.stream);
        s >> target;
        EXPECT_FALSE(target.IsValid()) << c.name;
        EXPECT_EQ(s.size(), c.left) << c.name;
    }

    // A stream that ends inside the key raises its end-of-data failure.
    CDataStream truncated = Stream(Bytes(form.begin(), form.end() - 1));
    CPubKey partial;
    EXPECT_EQ(test::FailureText([&] { truncated >> partial; }), "CDataStream::read(): end of data: iostream error");
    // Keeps the length byte and 39 of the 70 bytes: skipping an oversized key needs all the
    // announced bytes too.
    CDataStream truncatedLong = Stream(Bytes(seventy.begin(), seventy.begin() + 40));
    EXPECT_EQ(test::FailureText([&] { truncatedLong >> partial; }), "CDataStream::read(): end of data: iostream error");
}

TEST_F(PubKeyTest, DecompressMatchesAPython3Oracle)
{
    std::vector<CPubKey> keys;
    std::string input;
    for (int i = 0; i < 4; i++) {
        CKey k;
        k.MakeNewKey(true);
        keys.push_back(k.GetPubKey());
        input += HexStr(keys.back()) + "\n";
    }
    // The prime leaves remainder 3 when divided by 4, so raising to (p + 1) / 4 gives a square
    // root where one exists. Of the two roots, y and p - y, the header picks one by parity: 02 the
    // even, 03 the odd.
    const std::string out = test::RunPython(R"PY(
import sys
p = 2**256 - 2**32 - 977
for line in sys.stdin.read().split():
    b = bytes.fromhex(line)
    x = int.from_bytes(b[1:], 'big')
    y = pow((x**3 + 7) % p, (p + 1) // 4, p)
    if y % 2 != b[0] % 2:
        y = p - y
    print('04' + x.to_bytes(32, 'big').hex() + y.to_bytes(32, 'big').hex())
)PY", input);
    std::istringstream lines(out);
    // Taken by value, since Decompress changes the key in place.
    for (CPubKey key : keys) {
        const CKeyID compressedId = key.GetID();
        std::string expected;
        lines >> expected;
        ASSERT_TRUE(key.Decompress());
        EXPECT_EQ(HexStr(key), expected);
        EXPECT_TRUE(key.IsFullyValid());
        // The id is a hash of the serialised bytes, so the same point has a different id in each
        // form.
        EXPECT_NE(key.GetID(), compressedId);

        // The hybrid form of the same point decompresses to the 04 form.
        Bytes hybrid(key.begin(), key.end());
        // Byte 64 is the last byte of y. A hybrid header is 06 for an even y and 07 for an odd
        // one, and a header that disagreed with y would not parse.
        hybrid[0] = 0x06 | (hybrid[64] & 1);
        CPubKey hybridKey(hybrid);
        EXPECT_TRUE(hybridKey.IsFullyValid());
        ASSERT_TRUE(hybridKey.Decompress());
        EXPECT_EQ(hybridKey, key);
    }

    // x = 5 is not on the curve (5^3 + 7 = 132 is no square mod p): no change, no success.
    Bytes offCurve(33, 0);
    offCurve[0] = 0x02;
    offCurve[32] = 5;
    CPubKey bad(offCurve);
    // IsValid looks at header and length only, so it accepts this key; the missing point shows up
    // only in the curve checks.
    EXPECT_TRUE(bad.IsValid());
    EXPECT_FALSE(bad.IsFullyValid());
    EXPECT_FALSE(bad.Decompress());
    EXPECT_EQ(HexStr(bad), HexStr(offCurve));
    EXPECT_FALSE(CPubKey().Decompress());
}

TEST_F(PubKeyTest, LenientDerReaderAndLowS)
{
    CKey key;
    key.MakeNewKey(true);
    const CPubKey pub = key.GetPubKey();
    const uint256 hash = uint256S("7d1c0a2b3c4d5e6f708192a3b4c5d6e7f8091a2b3c4d5e6f708192a3b4c5d6e7");
    Bytes sig;
    ASSERT_TRUE(key.Sign(hash, sig));
    Bytes r, s;
    // With R and S separate, the cases below can wrap the same numbers in other encodings.
    test::SplitDerSignature(sig, r, s);

    const Bytes zero32(32, 0);
    Bytes rPadded = {0x00};
    rPadded.insert(rPadded.end(), r.begin(), r.end());
    Bytes trailing = sig;
    trailing.insert(trailing.end(), {0xde, 0xad});
    Bytes wrongSeqLen = sig;
    // The reader passes over the sequence length without using it, so a false value here must not
    // matter.
    wrongSeqLen[1] = 0x05;
    // R's length in long form: 81 <len>.
    Bytes longForm = {0x30, 0x00, 0x02, 0x81, static_cast<unsigned char>(r.size())};
    longForm.insert(longForm.end(), r.begin(), r.end());
    longForm.insert(longForm.end(), {0x02, static_cast<unsigned char>(s.size())});
    longForm.insert(longForm.end(), s.begin(), s.end());
    // A long-form sequence length whose length bytes are skipped unread.
    Bytes longSeq = {0x30, 0x82, 0xff, 0xff};
    longSeq.insert(longSeq.end(), sig.begin() + 2, sig.end());
    // 33 bytes without a leading zero do not fit a 256-bit number. The structure still parses, but
    // the signature then counts as zero R and S: it cannot verify, yet zero is not a high S.
    Bytes r33(33, 0x01);
    Bytes rOnly = test::DerSignature(r, {});
    // Removes the final 02 00, so that S is missing altogether and not merely empty, which is a
    // separate case with a different result.
    rOnly.resize(rOnly.size() - 2);
    // The order minus S solves the same equation as S. Verify therefore accepts it, while the
    // low-S test is there to refuse it.
    const Bytes highS = test::DerSignature(r, test::OrderMinus(s));

    struct Case {
        std::string name;
        Bytes sig;
        bool verifies;
        bool lowS; // also: the structure parses
    };
    // In a long-form length the low seven bits count the length bytes. 88 followed by seven zeros
    // and 01 means eight length bytes with the value 1, so R is the single byte 05. 87 with a last
    // length byte of 20 asks for 32 bytes where one is left. 80 has no length bytes at all and
    // gives an empty integer.
    const Case cases[] = {
        {"as signed", sig, true, true},
        {"empty", {}, false, false},
        {"30 00", {0x30, 0x00}, false, false},
        {"30 alone", {0x30}, false, false},
        {"wrong tag", Bytes{0x31, 0x00, 0x02, 0x00, 0x02, 0x00}, false, false},
        {"R of 33 bytes with a leading 00", test::DerSignature(rPadded, s), true, true},
        {"R of 33 significant bytes", test::DerSignature(r33, s), false, true},
        {"R at the order", test::DerSignature(ParseHex(test::OrderHex()), s), false, true},
        {"trailing bytes", trailing, true, true},
        {"wrong sequence length", wrongSeqLen, true, true},
        {"long-form length 81", longForm, true, true},
        {"skipped long-form sequence length", longSeq, true, true},
        {"eight significant length bytes", Bytes{0x30, 0x00, 0x02, 0x88, 1, 1, 1, 1, 1, 1, 1, 1, 0x01}, false, false},
        {"seven length bytes beyond the input", Bytes{0x30, 0x00, 0x02, 0x87, 0, 0, 0, 0, 0, 0, 0x20, 0x01}, false, false},
        {"eight length bytes, leading zeros skipped",
         Bytes{0x30, 0x00, 0x02, 0x88, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x05, 0x02, 0x01, 0x07}, false, true},
        {"long-form 80: empty integers", Bytes{0x30, 0x00, 0x02, 0x80, 0x02, 0x80}, false, true},
        {"sequence length bytes beyond the input", Bytes{0x30, 0x85, 0x01}, false, false},
        {"R runs past the end", Bytes{0x30, 0x00, 0x02, 0x05, 0x01}, false, false},
        {"S missing", rOnly, false, false},
        {"S empty", test::DerSignature(r, {}), false, true},
        {"zero R and S", test::DerSignature(zero32, zero32), false, true},
        {"high S", highS, true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pub.Verify(hash, c.sig), c.verifies) << c.name;
        // The two answers are independent: a high S verifies but is not low, while zero R and S
        // are low but do not verify.
        EXPECT_EQ(CPubKey::CheckLowS(c.sig), c.lowS) << c.name;
    }

    // Not this key, not this hash, not a parseable key.
    CKey other;
    other.MakeNewKey(true);
    EXPECT_FALSE(other.GetPubKey().Verify(hash, sig));
    EXPECT_FALSE(pub.Verify(uint256S("01"), sig));
    Bytes offCurve(33, 0);
    offCurve[0] = 0x02;
    offCurve[32] = 5;
    // The header and length are in order, so the refusal has to come from parsing the point.
    EXPECT_FALSE(CPubKey(offCurve).Verify(hash, sig));
    EXPECT_FALSE(CPubKey().Verify(hash, sig));
}

TEST(PubKey, OnlyTheLastHandleRemovesTheVerificationContext)
{
    // A constant key, because this test has no curve fixture and makes no private key.
    Bytes generator = ParseHex("0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798");
    const CPubKey g(generator);
    auto first = std::make_unique<ECCVerifyHandle>();
    auto second = std::make_unique<ECCVerifyHandle>();
    // The handle made first goes first, which shows that the context belongs to the count and not
    // to the handle that created it.
    first.reset();
    EXPECT_TRUE(g.IsFullyValid());
    second.reset();
    // The death check runs the call in a child process, so the test itself goes on. It relies on
    // no other handle being alive at this point.
    EXPECT_DEATH(g.IsFullyValid(), "");
    // A new first handle brings it back.
    ECCVerifyHandle again;
    EXPECT_TRUE(g.IsFullyValid());
}
