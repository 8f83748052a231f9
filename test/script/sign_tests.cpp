// Signing one input: the refused legacy signature of a hash that would be the
// constant one, the placeholder creator and what it solves, the items PushAll
// writes, partial results, the transaction-bound entry points and their
// fatal preconditions.
#include "script/sign.h"

#include "base/utilstrencodings.h"
#include "script/keystore.h"
#include "script/standard.h"
#include "support/ecc.h"
#include "support/helpers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Everything of this file in a namespace of its own: its helpers may share
// names with another file's compiled in the same unity batch.
namespace sign_tests {

namespace {

using test::Bytes;
using test::Hex;

class Signing : public test::ThreeKeyTest
{
protected:
    static constexpr CAmount AMOUNT = 90000;
    CBasicKeyStore store;
    CMutableTransaction mtx; // two inputs, one output: input 1 has no output of its own

    void SetUp() override
    {
        mtx.nVersion = 2;
        mtx.vin.emplace_back(uint256S("c001"), 0, CScript(), CTxIn::SEQUENCE_MAX);
        mtx.vin.emplace_back(uint256S("c002"), 1, CScript(), CTxIn::SEQUENCE_MAX);
        mtx.vout.emplace_back(80000, CScript() << OP_TRUE);
    }

    CScript KeyHash(int i) const { return GetScriptForDestination(CPubKey(pubs[i]).GetID()); }

    bool Verifies(const CMutableTransaction& tx, unsigned int nIn, const CScript& scriptPubKey) const
    {
        const CTransaction txConst(tx);
        return VerifyScript(tx.vin[nIn].scriptSig, scriptPubKey, &tx.vin[nIn].scriptWitness, STANDARD_VERIFY_FLAGS,
                            TransactionSignatureChecker(&txConst, nIn, AMOUNT));
    }
};

Bytes ToBytes(const CScript& script)
{
    return Bytes(script.begin(), script.end());
}

Bytes Placeholder()
{
    return ParseHex("3045022101" + std::string(64, '0') + "022001" + std::string(62, '0') + "01");
}

} // namespace

TEST_F(Signing, NoLegacySignatureOfTheConstantOne)
{
    store.AddKey(keys[0]);
    const CScript p2pkh = KeyHash(0);

    for (int nHashType : {0x03, 0x83}) {
        CMutableTransaction tx = mtx;
        EXPECT_FALSE(SignSignature(store, p2pkh, tx, 1, AMOUNT, nHashType)) << nHashType;
        EXPECT_TRUE(tx.vin[1].scriptSig.empty()) << nHashType;
        EXPECT_TRUE(tx.vin[1].scriptWitness.IsNull()) << nHashType;
    }
    // The hash itself is unchanged: still one.
    EXPECT_EQ(SignatureHash(p2pkh, CTransaction(mtx), 1, SIGHASH_SINGLE, AMOUNT, SIGVERSION_LEGACY), uint256S("01"));

    CMutableTransaction tx = mtx;
    EXPECT_TRUE(SignSignature(store, p2pkh, tx, 1, AMOUNT, SIGHASH_ALL));
    EXPECT_TRUE(Verifies(tx, 1, p2pkh));

    // A witness signature commits to the input and its amount: it is made.
    const CScript p2wpkh = GetScriptForWitness(p2pkh);
    tx = mtx;
    EXPECT_TRUE(SignSignature(store, p2wpkh, tx, 1, AMOUNT, SIGHASH_SINGLE));
    EXPECT_EQ(tx.vin[1].scriptWitness.stack.size(), 2u);
    EXPECT_EQ(tx.vin[1].scriptWitness.stack[0].back(), SIGHASH_SINGLE);
    EXPECT_TRUE(Verifies(tx, 1, p2wpkh));

    // Nor for an input the transaction does not have.
    const CTransaction txConst(mtx);
    const TransactionSignatureCreator creator(&store, &txConst, 2, AMOUNT, SIGHASH_ALL);
    Bytes sig;
    EXPECT_FALSE(creator.CreateSig(sig, CPubKey(pubs[0]).GetID(), p2pkh, SIGVERSION_LEGACY));
    EXPECT_TRUE(sig.empty());
}

TEST_F(Signing, PlaceholderSolvesWithPublicKeysOnly)
{
    const DummySignatureCreator dummy(&store);
    Bytes sig;
    EXPECT_TRUE(dummy.CreateSig(sig, CKeyID(), CScript(), SIGVERSION_SEGWIT_V0));
    EXPECT_EQ(Hex(sig), Hex(Placeholder()));
    ScriptError err;
    EXPECT_TRUE(CheckSignatureEncoding(sig, 0xffdf, &err)) << ScriptErrorString(err);

    // The key is known only from a watched pay-to-key script.
    store.AddWatchOnly(GetScriptForRawPubKey(CPubKey(pubs[0])));
    SignatureData data;
    EXPECT_TRUE(ProduceSignature(dummy, KeyHash(0), data));
    EXPECT_EQ(data.scriptSig, CScript() << Placeholder() << pubs[0]);

    // Unknown key: an empty push in its place, and no verification.
    EXPECT_FALSE(ProduceSignature(dummy, KeyHash(1), data));
    EXPECT_EQ(data.scriptSig, CScript() << Placeholder() << OP_0);

    // Multisig and witness forms need only the keys and scripts.
    const CScript p2wsh = GetScriptForWitness(Multisig());
    EXPECT_FALSE(ProduceSignature(dummy, p2wsh, data));
    store.AddCScript(Multisig());
    EXPECT_TRUE(ProduceSignature(dummy, p2wsh, data));
    EXPECT_EQ(data.scriptWitness.stack,
              (std::vector<Bytes>{{}, Placeholder(), Placeholder(), ToBytes(Multisig())}));
}

TEST_F(Signing, PushAllGivesBackItsValues)
{
    const Bytes eighty(80, 0xab);
    const std::vector<Bytes> values = {{}, {0x05}, {0x00}, {0x81}, eighty};
    const CScript script = PushAll(values);
    EXPECT_EQ(Hex(script), "0055010001814c50" + Hex(eighty));

    std::vector<Bytes> stack;
    EXPECT_TRUE(EvalScript(stack, script, 0, BaseSignatureChecker(), SIGVERSION_LEGACY));
    EXPECT_EQ(stack, values);
}

TEST_F(Signing, PartialResultsStay)
{
    const CScript multisig = Multisig();
    const CScript p2sh = GetScriptForDestination(CScriptID(multisig));
    const CScript p2shKeyHash = GetScriptForDestination(CScriptID(KeyHash(0)));
    store.AddCScript(multisig);
    store.AddCScript(KeyHash(0));

    struct Case {
        const char* name;
        CScript scriptPubKey;
        CScript scriptSig;
    };
    const Case cases[] = {
        {"p2pkh without the key", KeyHash(0), CScript()},
        {"p2sh of p2pkh without the key", p2shKeyHash, CScript() << ToBytes(KeyHash(0))},
        {"p2sh multisig without keys", p2sh, CScript() << OP_0 << ToBytes(multisig)},
        // Never solved: the inner redeem script is pushed, then the outer one.
        {"p2sh inside p2sh", GetScriptForDestination(CScriptID(p2sh)),
         CScript() << ToBytes(multisig) << ToBytes(p2sh)},
    };
    store.AddCScript(p2sh);
    for (const Case& c : cases) {
        CMutableTransaction tx = mtx;
        EXPECT_FALSE(SignSignature(store, c.scriptPubKey, tx, 0, AMOUNT, SIGHASH_ALL)) << c.name;
        EXPECT_EQ(Hex(tx.vin[0].scriptSig), Hex(c.scriptSig)) << c.name;
    }
}

TEST_F(Signing, TransactionBoundEntryPoints)
{
    store.AddKey(keys[0]);
    const CScript p2wpkh = GetScriptForWitness(KeyHash(0));

    // The output spent: index 1 of txFrom, whose value is the amount signed.
    CMutableTransaction from;
    from.vout.emplace_back(1, CScript() << OP_TRUE);
    from.vout.emplace_back(AMOUNT, p2wpkh);
    const CTransaction txFrom(from);
    CMutableTransaction tx = mtx;
    tx.vin[0].prevout = COutPoint(txFrom.GetHash(), 1);
    EXPECT_TRUE(SignSignature(store, txFrom, tx, 0, SIGHASH_ALL));
    EXPECT_TRUE(Verifies(tx, 0, p2wpkh));

    // The creator over a copy makes the same bytes; the data moves in and out whole.
    CMutableTransaction again = tx;
    const MutableTransactionSignatureCreator creator(&store, &again, 0, AMOUNT, SIGHASH_ALL);
    SignatureData data;
    EXPECT_TRUE(ProduceSignature(creator, p2wpkh, data));
    EXPECT_EQ(data.scriptWitness.stack, DataFromTransaction(tx, 0).scriptWitness.stack);
    data.scriptSig = CScript() << OP_7;
    UpdateTransaction(again, 1, data);
    const SignatureData back = DataFromTransaction(again, 1);
    EXPECT_EQ(back.scriptSig, data.scriptSig);
    EXPECT_EQ(back.scriptWitness.stack, data.scriptWitness.stack);
}

TEST_F(Signing, PreconditionsAreFatal)
{
    CMutableTransaction tx = mtx;
    const CTransaction txFrom(mtx);
    tx.vin[0].prevout.n = 1;
    EXPECT_DEATH(DataFromTransaction(tx, 2), "script/sign.cpp.*tx.vin.size\\(\\) > nIn");
    EXPECT_DEATH(UpdateTransaction(tx, 2, SignatureData()), "script/sign.cpp.*tx.vin.size\\(\\) > nIn");
    EXPECT_DEATH(SignSignature(store, CScript(), tx, 2, AMOUNT, SIGHASH_ALL), "script/sign.cpp.*nIn < txTo.vin.size\\(\\)");
    EXPECT_DEATH(SignSignature(store, txFrom, tx, 0, SIGHASH_ALL), "script/sign.cpp.*txin.prevout.n < txFrom.vout.size\\(\\)");
}

} // namespace sign_tests
