// Merging two partial unlocking data sets of one input, with real signatures:
// which side wins for each output form, multisig signatures checked against
// the keys and placed in key order, the descent into redeem and witness
// scripts (one of each at most, however the items are shaped), and signature
// scripts that do not evaluate to their pushes.
#include "script/sign.h"

#include "script/keystore.h"
#include "script/standard.h"
#include "support/ecc.h"
#include "support/helpers.h"
#include "types/crypto/sha256.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using test::Bytes;
using Items = std::vector<Bytes>;

SignatureData Data(const Items& script, const Items& witness = {})
{
    SignatureData data(PushAll(script));
    data.scriptWitness.stack = witness;
    return data;
}

Bytes ToBytes(const CScript& script)
{
    return Bytes(script.begin(), script.end());
}

/** The version 0 witness output of a script hash, whatever the script's form. */
CScript WitnessScriptHash(const CScript& witnessScript)
{
    Bytes hash(CSHA256::OUTPUT_SIZE);
    CSHA256().Write(witnessScript.data(), witnessScript.size()).Finalize(hash.data());
    return CScript() << OP_0 << hash;
}

/** A pay-to-script-hash output script whose hash is made of a tag and a number. */
Bytes ScriptHashShaped(unsigned char tag, uint32_t n)
{
    Bytes hash(20, tag);
    for (int i = 0; i < 4; i++) hash[i] = static_cast<unsigned char>(n >> (8 * i));
    return ToBytes(CScript() << OP_HASH160 << hash << OP_EQUAL);
}

class Combine : public test::ThreeKeyTest
{
protected:
    static constexpr CAmount AMOUNT = 4200;
    CMutableTransaction mtx;
    CKey stranger;

    Combine()
    {
        stranger = test::KeyFromHex(std::string(64, '4'));
        mtx.nVersion = 1;
        mtx.vin.emplace_back(uint256S("d00d"), 2, CScript(), CTxIn::SEQUENCE_MAX);
        mtx.vout.emplace_back(4000, CScript() << OP_TRUE);
    }

    Bytes Sig(const CKey& key, const CScript& code, SigVersion sv = SIGVERSION_LEGACY, int ht = SIGHASH_ALL) const
    {
        return test::SignInput(key, code, CTransaction(mtx), 0, AMOUNT, sv, ht);
    }
};

} // namespace

TEST_F(Combine, EachFormMergesAsItShould)
{
    const CTransaction tx(mtx);
    const TransactionSignatureChecker checker(&tx, 0, AMOUNT);
    const CScript ms = Multisig();
    const CScript oneOfTwo = CScript() << OP_1 << pubs[0] << pubs[1] << OP_2 << OP_CHECKMULTISIG;
    const CScript p2pkh = GetScriptForDestination(CPubKey(pubs[0]).GetID());
    const CScript p2sh = GetScriptForDestination(CScriptID(ms));
    const CScript p2wpkh = GetScriptForWitness(p2pkh);
    const CScript p2wsh = GetScriptForWitness(ms);
    const CScript v1 = CScript() << OP_1 << Bytes(32, 0x11);
    const CScript p2shPkh = GetScriptForDestination(CScriptID(p2pkh));
    const CScript p2wshPkh = WitnessScriptHash(p2pkh);
    const SigVersion W = SIGVERSION_SEGWIT_V0;

    const Bytes s1 = Sig(keys[0], ms), s2 = Sig(keys[1], ms), s3 = Sig(keys[2], ms);
    const Bytes w1 = Sig(keys[0], ms, W), w3 = Sig(keys[2], ms, W);
    const Bytes pkh = Sig(keys[0], p2pkh), pkhNone = Sig(keys[0], p2pkh, SIGVERSION_LEGACY, SIGHASH_NONE);
    const Bytes wpkh = Sig(keys[0], p2pkh, W), wpkhNone = Sig(keys[0], p2pkh, W, SIGHASH_NONE);
    const Bytes o1 = Sig(keys[0], oneOfTwo), o2 = Sig(keys[1], oneOfTwo);
    const Bytes foreign = Sig(stranger, ms);
    const Bytes redeem = ToBytes(ms), witnessScript = ToBytes(ms), pkhScript = ToBytes(p2pkh);

    // Ten thousand and one bytes of pushes: over the script size limit.
    SignatureData tooLong;
    for (int i = 0; i < 140; i++) tooLong.scriptSig << Bytes(70, 0x01);
    tooLong.scriptSig << Bytes(60, 0x02);
    ASSERT_EQ(tooLong.scriptSig.size(), 10001u);

    struct Case {
        const char* name;
        CScript scriptPubKey;
        SignatureData side1, side2;
        SignatureData expected;
        bool fVerifies;
    };
    const std::vector<Case> cases = {
        {"p2pkh, side 1 empty", p2pkh, Data({}), Data({pkh, pubs[0]}), Data({pkh, pubs[0]}), true},
        {"p2pkh, both signed", p2pkh, Data({pkhNone, pubs[0]}), Data({pkh, pubs[0]}), Data({pkhNone, pubs[0]}), true},
        {"p2pkh, side 1 signature empty", p2pkh, Data({{}, pubs[0]}), Data({pkh, pubs[0]}), Data({pkh, pubs[0]}), true},
        {"2-of-3, keys 3 and 1", ms, Data({{}, s3}), Data({{}, s1}), Data({{}, s1, s3}), true},
        {"2-of-3, key 2 twice", ms, Data({{}, s2}), Data({{}, s2}), Data({{}, s2, {}}), false},
        {"1-of-2, keys 2 and 1", oneOfTwo, Data({{}, o2}), Data({{}, o1}), Data({{}, o1}), true},
        {"2-of-3, a foreign signature", ms, Data({{}, foreign}), Data({{}, s2}), Data({{}, s2, {}}), false},
        {"2-of-3, three signatures", ms, Data({{}, s3, s2}), Data({{}, s1}), Data({{}, s1, s2}), true},
        {"p2sh multisig", p2sh, Data({{}, s3, redeem}), Data({{}, s1, redeem}), Data({{}, s1, s3, redeem}), true},
        {"p2sh, side 2 ends empty", p2sh, Data({{}, s3, redeem}), Data({{}, s1, {}}), Data({{}, s3, redeem}), false},
        {"p2sh, side 1 empty", p2sh, Data({}), Data({{}, s1, redeem}), Data({{}, s1, redeem}), false},
        {"p2wsh multisig", p2wsh, Data({}, {{}, w3, witnessScript}), Data({}, {{}, w1, witnessScript}),
         Data({}, {{}, w1, w3, witnessScript}), true},
        {"p2wsh, a legacy signature", p2wsh, Data({}, {{}, s1, witnessScript}), Data({}, {{}, w3, witnessScript}),
         Data({}, {{}, w3, {}, witnessScript}), false},
        {"p2wsh, side 1 ends empty", p2wsh, Data({}, {{}, w1, {}}), Data({}, {{}, w3, witnessScript}),
         Data({}, {{}, w3, witnessScript}), false},
        // Key hashes inside: an item left over from the descent would stay in the result.
        {"p2sh p2pkh, side 1 unsigned", p2shPkh, Data({pkhScript}), Data({pkh, pubs[0], pkhScript}),
         Data({pkh, pubs[0], pkhScript}), true},
        {"p2sh p2pkh, both signed", p2shPkh, Data({pkhNone, pubs[0], pkhScript}), Data({pkh, pubs[0], pkhScript}),
         Data({pkhNone, pubs[0], pkhScript}), true},
        {"p2wsh p2pkh, side 1 unsigned", p2wshPkh, Data({}, {{}, pubs[0], pkhScript}),
         Data({}, {wpkh, pubs[0], pkhScript}), Data({}, {wpkh, pubs[0], pkhScript}), true},
        {"p2wsh p2pkh, both signed", p2wshPkh, Data({}, {wpkhNone, pubs[0], pkhScript}),
         Data({}, {wpkh, pubs[0], pkhScript}), Data({}, {wpkhNone, pubs[0], pkhScript}), true},
        {"p2wpkh, side 2 empty", p2wpkh, Data({}, {wpkh, pubs[0]}), Data({}), Data({}, {wpkh, pubs[0]}), true},
        {"p2wpkh, side 1 empty", p2wpkh, Data({}), Data({}, {wpkh, pubs[0]}), Data({}, {wpkh, pubs[0]}), true},
        {"version 1, more items", v1, Data({{0x07}}), Data({{0x07}, {0x08}}), Data({{0x07}, {0x08}}), false},
        {"version 1, a tie", v1, Data({{0x07}}, {{0x01}}), Data({{0x08}}), Data({{0x07}}, {{0x01}}), false},
        {"nonstandard, 10,001 bytes", CScript() << OP_NOP, tooLong, Data({{0x09}}), Data({{0x09}}), true},
        {"non-push opcodes", CScript() << OP_NOP, SignatureData(CScript() << OP_2 << OP_DUP << OP_ADD), Data({}),
         Data({{0x04}}), true},
    };

    for (const Case& c : cases) {
        const SignatureData merged = CombineSignatures(c.scriptPubKey, checker, c.side1, c.side2);
        EXPECT_EQ(test::Hex(merged.scriptSig), test::Hex(c.expected.scriptSig)) << c.name;
        EXPECT_EQ(merged.scriptWitness.stack, c.expected.scriptWitness.stack) << c.name;
        ScriptError err;
        EXPECT_EQ(VerifyScript(merged.scriptSig, c.scriptPubKey, &merged.scriptWitness, STANDARD_VERIFY_FLAGS, checker, &err),
                  c.fVerifies)
            << c.name << ": " << ScriptErrorString(err);
    }
}

// Items shaped like pay-to-script-hash outputs, each of which could be taken
// for one more redeem script: the merge enters one redeem script and one
// witness script at most, so its depth does not grow with the items, and then
// keeps the side with more items. A descent into every such item would put
// side 1's items after side 2's first one.
TEST_F(Combine, NestedShapesStopAfterOneRedeemAndOneWitnessScript)
{
    const CTransaction tx(mtx);
    const TransactionSignatureChecker checker(&tx, 0, AMOUNT);

    const Bytes witnessScript = ScriptHashShaped(0, 0);
    const CScript p2wsh = WitnessScriptHash(CScript(witnessScript.begin(), witnessScript.end()));
    const CScript p2shP2wsh = GetScriptForDestination(CScriptID(p2wsh));
    for (uint32_t nItems : {4000u, 16000u}) {
        Items witness1, witness2;
        for (uint32_t i = 0; i + 1 < nItems; i++) witness1.push_back(ScriptHashShaped(1, i));
        for (uint32_t i = 0; i < nItems; i++) witness2.push_back(ScriptHashShaped(2, i));
        witness1.push_back(witnessScript);
        witness2.push_back(witnessScript);

        for (const CScript& scriptPubKey : {p2wsh, p2shP2wsh}) {
            const Items script = scriptPubKey == p2wsh ? Items{} : Items{ToBytes(p2wsh)};
            const SignatureData merged =
                CombineSignatures(scriptPubKey, checker, Data(script, witness1), Data(script, witness2));
            EXPECT_EQ(test::Hex(merged.scriptSig), test::Hex(PushAll(script))) << nItems;
            EXPECT_TRUE(merged.scriptWitness.stack == witness2) << nItems << " items, " << test::Hex(scriptPubKey);
        }
    }

    // The same through a redeem script, with as many items as a signature script holds.
    const Bytes redeemScript = ScriptHashShaped(0, 1);
    const CScript p2sh = GetScriptForDestination(CScriptID(CScript(redeemScript.begin(), redeemScript.end())));
    Items script1, script2;
    for (uint32_t i = 0; i < 399; i++) script1.push_back(ScriptHashShaped(1, i));
    for (uint32_t i = 0; i < 400; i++) script2.push_back(ScriptHashShaped(2, i));
    script1.push_back(redeemScript);
    script2.push_back(redeemScript);
    ASSERT_LE(PushAll(script2).size(), static_cast<size_t>(MAX_SCRIPT_BYTES));
    const SignatureData merged = CombineSignatures(p2sh, checker, Data(script1), Data(script2));
    EXPECT_EQ(test::Hex(merged.scriptSig), test::Hex(PushAll(script2)));
    EXPECT_TRUE(merged.scriptWitness.stack.empty());
}
