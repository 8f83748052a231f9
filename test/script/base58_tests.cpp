// Base58, Base58Check, addresses and secret-key texts, against a python3
// encoder written from plain integers and hashlib.
#include "script/base58.h"

#include "base/utilstrencodings.h"
#include "support/ecc.h"
#include "support/helpers.h"
#include "support/oracle.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using test::Bytes;
using test::Hex;

/** Reads lines "p:<hex>" (Base58) or "c:<hex>" (Base58Check) and prints one text per line. */
const char* const PY_BASE58 = R"PY(
import hashlib, sys
A = '123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz'
def b58(b):
    n = int.from_bytes(b, 'big')
    s = ''
    while n:
        n, r = divmod(n, 58)
        s = A[r] + s
    return '1' * (len(b) - len(b.lstrip(b'\0'))) + s
def check(b):
    return b58(b + hashlib.sha256(hashlib.sha256(b).digest()).digest()[:4])
for line in sys.stdin.read().splitlines():
    kind, h = line.split(':')
    b = bytes.fromhex(h)
    print(b58(b) if kind == 'p' else check(b))
)PY";

/** The texts python3 gives for the requests, in order. */
std::vector<std::string> PythonTexts(const std::vector<std::pair<char, Bytes>>& requests)
{
    std::string input;
    // One line per request, such as "p:000001", lets a single python3 run answer them all, with
    // the answers matched by position.
    for (const auto& r : requests) input += std::string(1, r.first) + ":" + Hex(r.second) + "\n";
    std::vector<std::string> texts = test::Lines(test::RunPython(PY_BASE58, input));
    EXPECT_EQ(texts.size(), requests.size());
    // A failed EXPECT does not stop the test, so missing lines are filled with empty texts and
    // callers can still index one text per request.
    texts.resize(requests.size());
    return texts;
}

Bytes Join(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

/** A Base58Check text of any bytes, through the encoder checked above. */
std::string CheckText(const Bytes& b) { return EncodeBase58Check(b); }

TEST(Base58, EncodesAndDecodesLikePython)
{
    // The fixed seed gives the same inputs in every run, so a failure can be repeated.
    std::mt19937_64 rng(58);
    std::vector<std::pair<char, Bytes>> requests;
    for (int i = 0; i < 60; i++) {
        // Leading zero bytes are encoded apart from the number, one '1' each, so the loop covers 0
        // to 3 of them before up to 39 random bytes.
        Bytes b(i % 4, 0x00);
        const Bytes rest = test::RandomBytes(rng, rng() % 40);
        b.insert(b.end(), rest.begin(), rest.end());
        requests.emplace_back('p', b);
    }
    // The number here is zero and yields no digits, so the text is just "111".
    requests.emplace_back('p', Bytes{0, 0, 0});
    requests.emplace_back('p', Bytes(33, 0xff));
    const std::vector<std::string> texts = PythonTexts(requests);
    for (size_t i = 0; i < requests.size(); i++) {
        const Bytes& b = requests[i].second;
        EXPECT_EQ(EncodeBase58(b), texts[i]) << Hex(b);
        std::vector<unsigned char> back;
        EXPECT_TRUE(DecodeBase58(texts[i], back)) << texts[i];
        EXPECT_EQ(Hex(back), Hex(b)) << texts[i];
    }

    // Two zero bytes give "11", and the value 1 is the second character of the alphabet, '2'.
    EXPECT_EQ(EncodeBase58(Bytes{0, 0, 1}), "112");
    EXPECT_EQ(EncodeBase58(Bytes{}), "");
    std::vector<unsigned char> out{0xaa};
    EXPECT_TRUE(DecodeBase58("112", out));
    EXPECT_EQ(Hex(out), "000001");
}

TEST(Base58, DecodingTable)
{
    struct Case {
        std::string text;
        bool ok;
        std::string hex;
    };
    const Case cases[] = {
        {"  1A  ", true, "0009"},
        {"\t\n\v\f\r1A\r\n", true, "0009"},
        {"1A B", false, ""},
        {"0", false, ""},
        {"O", false, ""},
        {"I", false, ""},
        {"l", false, ""},
        {"1A\x80", false, ""},
        {"\xa0" "1A", false, ""},
        {"", true, ""},
        {" \t\n\v\f\r", true, ""},
        {std::string("1A\0zz", 5), true, "0009"},
        {std::string("\0" "0", 2), true, ""},
        {"111", true, "000000"},
        {"z", true, "39"},
        {"5R", true, "0100"},
    };
    for (const Case& c : cases) {
        // A failure leaves the output untouched; success replaces it.
        std::vector<unsigned char> viaString{0xde, 0xad}, viaChars{0xde, 0xad};
        EXPECT_EQ(DecodeBase58(c.text, viaString), c.ok) << c.text;
        // The pointer form can only see the text up to its first NUL, so equal results show that
        // the string form stops there too.
        EXPECT_EQ(DecodeBase58(c.text.c_str(), viaChars), c.ok) << c.text;
        const std::string expected = c.ok ? c.hex : "dead";
        EXPECT_EQ(Hex(viaString), expected) << c.text;
        EXPECT_EQ(Hex(viaChars), expected) << c.text;
    }
}

class Base58CheckTest : public test::ECCTest
{
protected:
    // The selected network is global and the tests below switch it; restoring "main" keeps them
    // from affecting each other.
    void TearDown() override { SelectParams("main"); }
};

TEST_F(Base58CheckTest, AddressesOnEachNetworkMatchPython)
{
    struct Net {
        const char* name;
        unsigned char keyHash;
        unsigned char scriptHash;
    };
    // The test and regtest networks share their version bytes, so an address text cannot tell them
    // apart.
    const Net nets[] = {{"main", 0, 5}, {"test", 111, 196}, {"regtest", 111, 196}};
    // One python3 run for every network: the requests first, then the checks.
    std::mt19937_64 rng(20);
    std::vector<std::pair<char, Bytes>> requests;
    std::vector<CTxDestination> dests;
    for (const Net& net : nets) {
        for (int i = 0; i < 6; i++) {
            const Bytes id = test::RandomBytes(rng, 20);
            const bool fScript = i % 2 == 1;
            // The version byte is part of the request, so python3 needs to know nothing of
            // networks and one run serves all three.
            requests.emplace_back('c', Join(Bytes{fScript ? net.scriptHash : net.keyHash}, id));
            if (fScript) {
                dests.push_back(CScriptID(uint160(std::vector<unsigned char>(id))));
            } else {
                dests.push_back(CKeyID(uint160(std::vector<unsigned char>(id))));
            }
        }
    }
    const std::vector<std::string> texts = PythonTexts(requests);
    for (size_t i = 0; i < dests.size(); i++) {
        // Each network added six requests in a row, so the index divided by six finds it again:
        // request 13 belongs to nets[2], "regtest".
        const Net& net = nets[i / 6];
        // Must come before any address is built or checked, since both use the version bytes of
        // the selected network.
        SelectParams(net.name);
        SCOPED_TRACE(std::string(net.name) + " " + texts[i]);
        EXPECT_EQ(CTAVRINAddress(dests[i]).ToString(), texts[i]);

        CTAVRINAddress addr;
        ASSERT_TRUE(addr.SetString(texts[i]));
        EXPECT_TRUE(addr.IsValid());
        EXPECT_TRUE(addr.Get() == dests[i]);
        // Alternative 2 of the variant is the script ID; key IDs give false here, and only they
        // may be read back with GetKeyID.
        const bool fScript = dests[i].which() == 2;
        EXPECT_EQ(addr.IsScript(), fScript);
        CKeyID keyID;
        EXPECT_EQ(addr.GetKeyID(keyID), !fScript);
        if (!fScript) EXPECT_TRUE(CTxDestination(keyID) == dests[i]);
        EXPECT_EQ(CTAVRINAddress(texts[i]), addr);
    }
}

TEST_F(Base58CheckTest, AddressErrors)
{
    SelectParams("main");
    const Bytes id(20, 0x42);
    const std::string good = CheckText(Join(Bytes{0}, id));
    CTAVRINAddress addr;
    ASSERT_TRUE(addr.SetString(good));

    // One changed character breaks the checksum and empties the address.
    std::string changed = good;
    // If the character is already 'x', 'y' is used, so the text really changes. Both letters are
    // in the alphabet, which leaves the checksum as the only thing that can refuse the text.
    changed[10] = changed[10] == 'x' ? 'y' : 'x';
    EXPECT_FALSE(addr.SetString(changed));
    // The address held a good value before, so this shows that a failed SetString clears it,
    // unlike DecodeBase58, which leaves its output alone.
    EXPECT_EQ(addr, CBase58Data());
    EXPECT_FALSE(addr.IsValid());
    EXPECT_TRUE(addr.Get() == CTxDestination(CNoDestination()));

    CBase58Data data;
    // The second argument is the number of version bytes to split off after the four checksum
    // bytes are removed. An empty payload therefore passes with 0, but fails with the default,
    // which needs at least one byte.
    EXPECT_FALSE(data.SetString(EncodeBase58(Bytes{1, 2, 3}).c_str(), 0)) << "fewer than 4 bytes";
    EXPECT_TRUE(data.SetString(CheckText(Bytes{}).c_str(), 0)) << "only a checksum";
    EXPECT_FALSE(data.SetString(CheckText(Bytes{}))) << "no version byte";
    EXPECT_FALSE(data.SetString(CheckText(Bytes{1, 2, 3}).c_str(), 4)) << "fewer bytes than the version";

    const struct {
        Bytes payload;
        const char* why;
    } notAddresses[] = {
        {Join(Bytes{1}, id), "another version byte"},
        {Join(Bytes{128}, id), "the secret-key version byte"},
        {Join(Bytes{0}, Join(id, Bytes{0})), "21 bytes"},
        {Join(Bytes{5}, Bytes(19, 0x42)), "19 bytes"},
        {Bytes{0}, "no payload"},
    };
    // These texts carry correct checksums, so SetString accepts them. Whether the data is an
    // address is a separate question of version byte and a payload of exactly 20 bytes, which the
    // other methods must each ask.
    for (const auto& c : notAddresses) {
        CTAVRINAddress a;
        EXPECT_TRUE(a.SetString(CheckText(c.payload))) << c.why;
        EXPECT_FALSE(a.IsValid()) << c.why;
        EXPECT_FALSE(a.IsScript()) << c.why;
        CKeyID keyID;
        EXPECT_FALSE(a.GetKeyID(keyID)) << c.why;
        EXPECT_TRUE(a.Get() == CTxDestination(CNoDestination())) << c.why;
    }

    // No destination makes no address.
    CTAVRINAddress fromNothing(good);
    // A refused Set keeps the old address, whereas a failed SetString clears it.
    EXPECT_FALSE(fromNothing.Set(CTxDestination(CNoDestination())));
    EXPECT_EQ(fromNothing.ToString(), good);
    EXPECT_EQ(CTAVRINAddress(CTxDestination(CNoDestination())), CBase58Data());
}

TEST_F(Base58CheckTest, AddressNetworksAndOrder)
{
    const Bytes id(20, 0x07);
    const std::string testText = CheckText(Join(Bytes{111}, id));
    SelectParams("main");
    CTAVRINAddress testAddr(testText);
    EXPECT_FALSE(testAddr.IsValid());
    EXPECT_TRUE(testAddr.IsValid(Params("test")));
    // Accepted although the text was made for the test network, because both use version byte 111.
    EXPECT_TRUE(testAddr.IsValid(Params("regtest")));
    EXPECT_FALSE(testAddr.IsValid(Params("main")));
    EXPECT_TRUE(testAddr.Get() == CTxDestination(CNoDestination()));

    // Prefix first, then payload.
    const CKeyID bigKey(uint160(Bytes(20, 0xff)));
    const CScriptID smallScript(uint160(Bytes(20, 0x00)));
    // Braces are needed: with parentheses this line would declare a function taking a parameter
    // named bigKey.
    const CTAVRINAddress keyAddr{CTxDestination(bigKey)};
    const CTAVRINAddress scriptAddr{CTxDestination(smallScript)};
    EXPECT_EQ(keyAddr.CompareTo(scriptAddr), -1);
    EXPECT_EQ(scriptAddr.CompareTo(keyAddr), 1);
    EXPECT_TRUE(keyAddr < scriptAddr);
    const CTAVRINAddress smallKey{CTxDestination(CKeyID(uint160(Bytes(20, 0x00))))};
    EXPECT_EQ(smallKey.CompareTo(keyAddr), -1);
    EXPECT_EQ(keyAddr.CompareTo(CTAVRINAddress(keyAddr.ToString())), 0);
    // Payload bytes compare unsigned, and a shorter common prefix sorts first.
    CBase58Data a, b, c;
    // As signed chars 0x80 would be -128 and sort before 0x7f, which a < b rules out. The payload
    // of a is the start of that of c, so a comes first, and c still sorts before b because the
    // first byte decides before the length does.
    a.SetData(Bytes{0}, Bytes{0x7f}.data(), 1);
    b.SetData(Bytes{0}, Bytes{0x80}.data(), 1);
    c.SetData(Bytes{0}, Bytes{0x7f, 0x00}.data(), 2);
    EXPECT_TRUE(a < b);
    EXPECT_TRUE(a < c);
    EXPECT_TRUE(c < b);
    CBase58Data shortVersion;
    shortVersion.SetData(Bytes{}, Bytes{0x00}.data(), 1);
    EXPECT_TRUE(shortVersion < a);
}

TEST_F(Base58CheckTest, SecretTextsMatchPython)
{
    const struct {
        const char* name;
        unsigned char prefix;
    } nets[] = {{"main", 128}, {"test", 239}, {"regtest", 239}};
    std::vector<CKey> keys;
    std::vector<std::pair<char, Bytes>> requests;
    for (const auto& net : nets) {
        for (int i = 0; i < 4; i++) {
            CKey key;
            // Even indices make compressed keys and odd ones uncompressed, so every network is
            // tested with both.
            key.MakeNewKey(i % 2 == 0);
            keys.push_back(key);
            Bytes payload = Join(Bytes{net.prefix}, Bytes(key.begin(), key.end()));
            // The extra 0x01 marks a compressed key: its payload has 34 bytes with the version
            // byte, the uncompressed one 33.
            if (key.IsCompressed()) payload.push_back(0x01);
            requests.emplace_back('c', payload);
        }
    }
    const std::vector<std::string> texts = PythonTexts(requests);
    for (size_t i = 0; i < keys.size(); i++) {
        // Four keys were added per network, so index 5 belongs to nets[1], "test".
        const auto& net = nets[i / 4];
        SelectParams(net.name);
        SCOPED_TRACE(net.name);
        CTAVRINSecret secret;
        secret.SetKey(keys[i]);
        EXPECT_EQ(secret.ToString(), texts[i]);
        EXPECT_TRUE(secret.IsValid());

        CTAVRINSecret back;
        ASSERT_TRUE(back.SetString(texts[i]));
        const CKey key = back.GetKey();
        EXPECT_TRUE(key.IsValid());
        EXPECT_EQ(key.IsCompressed(), keys[i].IsCompressed());
        EXPECT_TRUE(key == keys[i]);

        // A secret of another network is not valid here.
        const unsigned char other = net.prefix == 128 ? 239 : 128;
        // The 32 bytes of 0x01 form a usable key, as the next test shows, so the version byte is
        // the only reason for the refusal.
        EXPECT_FALSE(CTAVRINSecret().SetString(CheckText(Join(Bytes{other}, Bytes(32, 0x01)))));
    }
}

TEST_F(Base58CheckTest, SecretPayloads)
{
    SelectParams("main");
    const Bytes one(32, 0x01);
    const Bytes order = ParseHex(test::OrderHex());
    // Checking happens in two steps. SetString looks only at the shape: 32 bytes, or 33 with 0x01
    // at the end. GetKey then looks at the number, which must lie from 1 to the group order minus
    // 1, so zero and the order itself give a readable text but an invalid key.
    const struct {
        Bytes payload;
        bool fValidText;
        bool fValidKey;
        bool fCompressed;
    } cases[] = {
        {one, true, true, false},
        {Join(one, {0x01}), true, true, true},
        {Join(one, {0x02}), false, false, false},
        {Join(one, {0x01, 0x00}), false, false, false},
        {Bytes(31, 0x01), false, false, false},
        {Bytes(32, 0x00), true, false, false},
        {Join(order, {0x01}), true, false, false},
    };
    for (const auto& c : cases) {
        const std::string text = CheckText(Join(Bytes{128}, c.payload));
        SCOPED_TRACE(Hex(c.payload));
        CTAVRINSecret secret;
        EXPECT_EQ(secret.SetString(text), c.fValidText);
        if (!c.fValidText) continue;
        const CKey key = secret.GetKey();
        EXPECT_EQ(key.IsValid(), c.fValidKey);
        if (c.fValidKey) EXPECT_EQ(key.IsCompressed(), c.fCompressed);
    }
}

TEST_F(Base58CheckTest, LongTextsAreRefusedBeforeDecoding)
{
    SelectParams("main");
    const std::string good = CTAVRINAddress(CTxDestination(CKeyID(uint160(Bytes(20, 0x11))))).ToString();
    // Puts half of the blanks in front and the rest behind, so odd amounts also reach the total.
    // The total must not be below the length of the good text, or the unsigned subtraction wraps
    // around.
    const auto Padded = [&](size_t total) {
        const size_t pad = total - good.size();
        return std::string(pad / 2, ' ') + good + std::string(pad - pad / 2, ' ');
    };
    CTAVRINAddress addr;
    // Blanks would be skipped in decoding, yet they count towards the limit: 200 characters pass
    // and 201 fail with the same address inside.
    EXPECT_TRUE(addr.SetString(Padded(200)));
    EXPECT_TRUE(addr.IsValid());
    EXPECT_FALSE(addr.SetString(Padded(201)));
    EXPECT_EQ(addr, CBase58Data());
    EXPECT_FALSE(addr.SetString(Padded(5000)));
    EXPECT_FALSE(CTAVRINAddress(std::string(201, '1')).IsValid());
    // Only the text up to its first NUL counts.
    EXPECT_TRUE(addr.SetString(good + std::string(1, '\0') + std::string(5000, 'z')));

    // The bound does not touch the plain decoder.
    std::vector<unsigned char> out;
    // Each '1' stands for one zero byte, so 300 characters decode to 300 bytes; the limit belongs
    // to the address and secret texts only.
    EXPECT_TRUE(DecodeBase58(std::string(300, '1'), out));
    EXPECT_EQ(out.size(), 300u);
}

} // namespace
