// Output-script templates and destinations: what Solver makes of each form
// and near miss, the scripts built for destinations, keys and witnesses, and
// the order of destinations.
#include "script/standard.h"

#include "base/utilstrencodings.h"

#include "support/helpers.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <set>
#include <string>
#include <vector>

namespace {

using test::Bytes;
using test::Hex;

// Copies the decoded bytes in unchecked, so a test can spell encodings the << operators would not
// choose, such as 4c14 (OP_PUSHDATA1, 20) where the plain push byte 14 would do.
CScript RawScript(const std::string& hex)
{
    const Bytes bytes = ParseHex(hex);
    return CScript(bytes.begin(), bytes.end());
}

// Counts repeats, not hex digits: Repeat("11", 32) gives 64 digits, which is 32 bytes once
// decoded. With n = 0 the result is empty.
std::string Repeat(const std::string& hex, int n)
{
    std::string out;
    for (int i = 0; i < n; i++) out += hex;
    return out;
}

// A compressed key (the curve's generator) and an id-sized value.
const std::string K = "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";
// The 20 bytes all differ, so a slice taken one byte off would show. The 19-byte near miss below
// uses substr(2), which drops two digits, that is one byte.
const std::string X20 = "0102030405060708090a0b0c0d0e0f1011121314";

// Wraps the bytes without asking whether they are a point on the curve; the tests here only push,
// hash or compare keys and verify no signature.
CPubKey Key(const std::string& hex)
{
    const Bytes bytes = ParseHex(hex);
    return CPubKey(bytes.begin(), bytes.end());
}

} // namespace

TEST(Solver, FormsAndNearMisses)
{
    // Must stay outside the enum's values, which TypeNames below walks as 0 to 7. It is also why
    // Case keeps its type as an int.
    const int UNTOUCHED = -1;
    struct Case {
        std::string script;
        bool fResult;
        int type; // UNTOUCHED: the type output keeps what it held
        std::vector<std::string> solutions;
    };
    // 33 bytes, the length of a compressed key, but with a header byte no public key has. Solver
    // goes by the length and takes it; ExtractDestination further down refuses the same key.
    const std::string badKey = "05" + Repeat("11", 32);
    // Neighbouring literals join, so "51" "21" + K + "51ae" is OP_1, a 33-byte push, OP_1,
    // OP_CHECKMULTISIG. Three outcomes are easy to break: a multisig with bad counts returns false
    // but still reports its type and parts; a witness program of another version or size returns
    // false with the type unwritten; OP_PUSHDATA1 is accepted before a key or key hash but not in
    // a script-hash output.
    const std::vector<Case> cases = {
        {"", false, TXN_NONSTANDARD, {}},
        {"6a", true, TXN_NULLDATA, {}},
        {"6a4c64" + Repeat("ab", 100), true, TXN_NULLDATA, {}},
        {"6a0102" "51" "4e00000000", true, TXN_NULLDATA, {}},
        {"6a76", false, TXN_NONSTANDARD, {}},
        {"21" + badKey + "ac", true, TXN_PUBKEY, {badKey}},
        {"4c21" + K + "ac", true, TXN_PUBKEY, {K}},
        {"41" "04" + Repeat("22", 64) + "ac", true, TXN_PUBKEY, {"04" + Repeat("22", 64)}},
        {"20" + Repeat("22", 32) + "ac", false, TXN_NONSTANDARD, {}}, // a 32-byte push is no key
        {"76a914" + X20 + "88ac", true, TXN_PUBKEYHASH, {X20}},
        {"76a94c14" + X20 + "88ac", true, TXN_PUBKEYHASH, {X20}},
        {"76a913" + X20.substr(2) + "88ac", false, TXN_NONSTANDARD, {}},
        {"51" "21" + K + "51ae", true, TXN_MULTISIG, {"01", K, "01"}},
        {"51" "21" + K + "21" + K + "52ae", true, TXN_MULTISIG, {"01", K, K, "02"}},
        {"52" "21" + K + "51ae", false, TXN_MULTISIG, {"02", K, "01"}},      // m > n
        {"51" "21" + K + "21" + K + "53ae", false, TXN_MULTISIG, {"01", K, K, "03"}}, // n is not the key count
        {"00" "21" + K + "51ae", false, TXN_MULTISIG, {"00", K, "01"}},      // m = 0
        {"51" "51ae", false, TXN_MULTISIG, {"01", "01"}},                    // no keys
        {"51" "0101" "21" + K + "51ae", false, TXN_NONSTANDARD, {}},         // a one-byte push is no small integer
        {"0014" + X20, true, TXN_WITNESS_V0_KEYHASH, {X20}},
        {"0020" + Repeat("33", 32), true, TXN_WITNESS_V0_SCRIPTHASH, {Repeat("33", 32)}},
        {"5120" + Repeat("33", 32), false, UNTOUCHED, {}},
        {"0015" + X20 + "15", false, UNTOUCHED, {}},
        {"a914" + X20 + "87", true, TXN_SCRIPTHASH, {X20}},
        {"a94c14" + X20 + "87", false, TXN_NONSTANDARD, {}},
    };
    for (const Case& c : cases) {
        // A known starting value: if it is still there after the call, Solver did not write the
        // type, which is what the UNTOUCHED rows check.
        txnouttype type = TXN_SCRIPTHASH;
        // No row expects 99, so a leftover entry would fail the comparison below. The list has to
        // be cleared even where the type is left alone.
        std::vector<std::vector<unsigned char>> solutions{{0x99}};
        EXPECT_EQ(Solver(RawScript(c.script), type, solutions), c.fResult) << c.script;
        EXPECT_EQ(static_cast<int>(type), c.type == UNTOUCHED ? TXN_SCRIPTHASH : c.type) << c.script;
        std::vector<std::string> got;
        for (const auto& s : solutions) got.push_back(Hex(s));
        EXPECT_EQ(got, c.solutions) << c.script;
    }
}

TEST(Solver, TypeNames)
{
    // Listed in the enum's numeric order, since the loop uses t both as type and as index. A value
    // inserted into the enum shifts the names after it.
    const std::vector<std::string> names = {"nonstandard", "pubkey", "pubkeyhash", "scripthash", "multisig",
                                            "nulldata", "witness_v0_scripthash", "witness_v0_keyhash"};
    for (int t = 0; t < 8; t++) EXPECT_EQ(GetTxnOutputType(static_cast<txnouttype>(t)), names[t]);
    // One past the last type: the answer is a null pointer, not a string such as "unknown".
    EXPECT_EQ(GetTxnOutputType(static_cast<txnouttype>(8)), nullptr);
}

TEST(ExtractDestination, KeysHashesAndTheRest)
{
    // One variable serves all the calls, because the refusals at the end are checked against what
    // the last success left in it.
    CTxDestination dest;
    EXPECT_TRUE(ExtractDestination(RawScript("21" + K + "ac"), dest));
    // boost::get on a reference throws if the variant holds another kind, so this checks the kind
    // as well as the bytes. A pay-to-key output gives the key's id, just as a key-hash output
    // does.
    EXPECT_EQ(boost::get<CKeyID>(dest), Key(K).GetID());

    EXPECT_TRUE(ExtractDestination(RawScript("76a914" + X20 + "88ac"), dest));
    EXPECT_EQ(Hex(boost::get<CKeyID>(dest)), X20);
    // Has to stay the last success: the loop below expects this script id to survive each refusal.
    EXPECT_TRUE(ExtractDestination(RawScript("a914" + X20 + "87"), dest));
    EXPECT_EQ(Hex(boost::get<CScriptID>(dest)), X20);

    // Refused: the destination keeps what it held.
    const std::vector<std::string> refused = {"21" "05" + Repeat("11", 32) + "ac", "0014" + X20, "6a", "51" "21" + K + "51ae", ""};
    for (const std::string& script : refused) {
        EXPECT_FALSE(ExtractDestination(RawScript(script), dest)) << script;
        EXPECT_EQ(Hex(boost::get<CScriptID>(dest)), X20) << script;
    }
}

TEST(ExtractDestinations, MultisigAndSingle)
{
    // Includes the push byte 21, unlike badKey above, so it can be set straight between the counts
    // of a multisig script.
    const std::string bad = "21" "05" + Repeat("11", 32);
    txnouttype type;
    std::vector<CTxDestination> dests;
    int nRequired = -1;

    // Invalid keys are skipped; with none left the answer is false, m already set.
    EXPECT_TRUE(ExtractDestinations(RawScript("52" + bad + "21" + K + "52ae"), type, dests, nRequired));
    EXPECT_EQ(type, TXN_MULTISIG);
    EXPECT_EQ(nRequired, 2);
    // ASSERT rather than EXPECT, because dests[0] must not be read from an empty list.
    ASSERT_EQ(dests.size(), 1u);
    EXPECT_EQ(boost::get<CKeyID>(dests[0]), Key(K).GetID());

    // Reset so that the 2 expected below can only come from this call.
    nRequired = -1;
    EXPECT_FALSE(ExtractDestinations(RawScript("52" + bad + bad + "52ae"), type, dests, nRequired));
    EXPECT_EQ(nRequired, 2);
    // The list still held K's id from the call before, so this also shows that it is emptied.
    EXPECT_TRUE(dests.empty());

    EXPECT_TRUE(ExtractDestinations(RawScript("a914" + X20 + "87"), type, dests, nRequired));
    EXPECT_EQ(type, TXN_SCRIPTHASH);
    EXPECT_EQ(nRequired, 1);
    EXPECT_EQ(dests.size(), 1u);

    EXPECT_FALSE(ExtractDestinations(RawScript("6a"), type, dests, nRequired));
    EXPECT_EQ(type, TXN_NULLDATA);
    // Solver alone leaves the type unwritten for this script. Here type held TXN_NULLDATA from the
    // call before, so the result shows that ExtractDestinations does write it.
    EXPECT_FALSE(ExtractDestinations(RawScript("5120" + Repeat("33", 32)), type, dests, nRequired));
    EXPECT_EQ(type, TXN_NONSTANDARD);
    EXPECT_FALSE(ExtractDestinations(RawScript("0014" + X20), type, dests, nRequired));
    EXPECT_EQ(type, TXN_WITNESS_V0_KEYHASH);
}

TEST(ScriptBuilders, DestinationsKeysAndMultisig)
{
    const CKeyID keyID(uint160(ParseHex(X20)));
    const CScriptID scriptID(uint160(ParseHex(X20)));
    EXPECT_EQ(Hex(GetScriptForDestination(keyID)), "76a914" + X20 + "88ac");
    EXPECT_EQ(Hex(GetScriptForDestination(scriptID)), "a914" + X20 + "87");
    EXPECT_EQ(Hex(GetScriptForDestination(CTxDestination())), "");

    EXPECT_EQ(Hex(GetScriptForRawPubKey(Key(K))), "21" + K + "ac");
    // The key is not tested: an empty one becomes an empty push, 00, before OP_CHECKSIG.
    EXPECT_EQ(Hex(GetScriptForRawPubKey(CPubKey())), "00ac");

    const CPubKey k2 = Key("03" + Repeat("44", 32));
    // Only m is passed; n is the length of the key list, here 2, written as 52.
    EXPECT_EQ(Hex(GetScriptForMultisig(1, {Key(K), k2})), "51" "21" + K + "21" + Hex(k2) + "52ae");
    EXPECT_EQ(Hex(GetScriptForMultisig(0, {CPubKey()})), "00" "00" "51ae");

    EXPECT_EQ(Hex(CScriptID(CScript())), "b472a266d0bd89c13706a4132ccfb16f7c3b9fcb");
    const CScript redeem = GetScriptForMultisig(1, {Key(K)});
    const Bytes redeemBytes(redeem.begin(), redeem.end());
    // The expected id comes from OpenSSL, so the program's hashes are not checked against
    // themselves. SHA-256 is the inner hash, RIPEMD-160 the outer.
    EXPECT_EQ(Hex(CScriptID(redeem)),
              Hex(test::OpenSSLDigest(EVP_ripemd160(), test::OpenSSLDigest(EVP_sha256(), redeemBytes))));
}

TEST(ScriptBuilders, WitnessPrograms)
{
    // 2-of-3 multisig: the SHA-256 of the whole script.
    const CScript multisig = GetScriptForMultisig(2, {Key(K), Key("03" + Repeat("44", 32)), Key("02" + Repeat("55", 32))});
    const Bytes multisigBytes(multisig.begin(), multisig.end());
    EXPECT_EQ(Hex(GetScriptForWitness(multisig)), "0020" + Hex(test::OpenSSLDigest(EVP_sha256(), multisigBytes)));

    // Pay-to-key: the key hash of the key as pushed.
    const Bytes key = ParseHex(K);
    const std::string keyHash = Hex(test::OpenSSLDigest(EVP_ripemd160(), test::OpenSSLDigest(EVP_sha256(), key)));
    EXPECT_EQ(Hex(GetScriptForWitness(RawScript("21" + K + "ac"))), "0014" + keyHash);
    // Key hash: the same program.
    EXPECT_EQ(Hex(GetScriptForWitness(RawScript("76a914" + keyHash + "88ac"))), "0014" + keyHash);
    // A script Solver refuses is hashed whole too.
    EXPECT_EQ(Hex(GetScriptForWitness(RawScript("5120" + Repeat("33", 32)))),
              "0020" + Hex(test::OpenSSLDigest(EVP_sha256(), ParseHex("5120" + Repeat("33", 32)))));
}

TEST(Destinations, OrderedByKindThenBytes)
{
    const CKeyID keyLow(uint160(ParseHex(Repeat("01", 20))));
    // The first byte decides: 02 00... comes after 01 01.... Compared as little-endian numbers,
    // where the last byte weighs most, the two keys would change places.
    const CKeyID keyHigh(uint160(ParseHex("02" + Repeat("00", 19))));
    // All zero, so lower than both keys by its bytes, yet expected after them: the kind is
    // compared first.
    const CScriptID scriptLow(uint160(ParseHex(Repeat("00", 20))));
    const CScriptID scriptHigh(uint160(ParseHex(Repeat("ff", 20))));
    // Six go in and five are expected, because two empty destinations count as equal.
    const std::set<CTxDestination> set = {scriptHigh, keyHigh, CNoDestination(), scriptLow, keyLow, CNoDestination()};
    const std::vector<CTxDestination> want = {CNoDestination(), keyLow, keyHigh, scriptLow, scriptHigh};
    EXPECT_TRUE(std::vector<CTxDestination>(set.begin(), set.end()) == want);

    // The same 20 bytes as a key id and as a script id are different destinations.
    EXPECT_FALSE(CTxDestination(CKeyID(uint160(ParseHex(X20)))) == CTxDestination(CScriptID(uint160(ParseHex(X20)))));
}
