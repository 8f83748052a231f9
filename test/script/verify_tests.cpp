// Verification of one input: real spends of every output kind, the
// pay-to-script-hash and witness-program rules, witness signature-operation
// counts and illegal flag sets.
#include "script/interpreter.h"

#include "script/key.h"
#include "script/pubkey.h"
#include "support/ecc.h"
#include "support/helpers.h"
#include "types/crypto/sha256.h"
#include "types/hash.h"
#include "types/transaction.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Everything of this file in a namespace of its own: its helpers may share
// names with another file's compiled in the same unity batch.
namespace verify_tests {

namespace {

using test::Bytes;

// KindName uses these values as indexes into its table, so a new kind needs its name at the same
// position there, a case in Make and a decision in IsWitnessKind.
enum Kind { P2PKH, BARE_MULTISIG, P2SH_MULTISIG, P2WPKH, P2WSH, P2SH_P2WPKH, P2SH_P2WSH };

const char* KindName(Kind kind)
{
    static const char* const names[] = {"P2PKH", "bare multisig", "P2SH multisig", "P2WPKH", "P2WSH", "P2SH-P2WPKH", "P2SH-P2WSH"};
    return names[kind];
}

// True where Make puts the signatures in the witness. Those signatures commit to the amount, which
// is why the tests expect a changed amount to matter for these kinds only.
bool IsWitnessKind(Kind kind)
{
    return kind == P2WPKH || kind == P2WSH || kind == P2SH_P2WPKH || kind == P2SH_P2WSH;
}

// Streaming the returned bytes into a CScript pushes the whole script as one data element, as a
// redeem script needs, instead of appending its opcodes.
Bytes ToBytes(const CScript& script)
{
    return Bytes(script.begin(), script.end());
}

// The result is 23 bytes: OP_HASH160, a push of the 20-byte hash and OP_EQUAL. Run as a plain
// script it only compares hashes; running the redeem script is up to SCRIPT_VERIFY_P2SH.
CScript PayToScriptHash(const CScript& redeem)
{
    const uint160 id = Hash160(redeem.begin(), redeem.end());
    return CScript() << OP_HASH160 << Bytes(id.begin(), id.end()) << OP_EQUAL;
}

// Takes a single SHA-256, not the Hash160 of PayToScriptHash, so the program is 32 bytes long.
// That length is what marks a version 0 program as a script hash rather than a key hash.
CScript PayToWitnessScriptHash(const CScript& witnessScript)
{
    Bytes hash(CSHA256::OUTPUT_SIZE);
    CSHA256().Write(witnessScript.data(), witnessScript.size()).Finalize(hash.data());
    return CScript() << OP_0 << hash;
}

// Serves two purposes in Make: it is the output script of a P2PKH spend, and the script code that
// P2WPKH signatures cover.
CScript KeyHashScript(const Bytes& pub)
{
    const CKeyID id = CPubKey(pub).GetID();
    return CScript() << OP_DUP << OP_HASH160 << Bytes(id.begin(), id.end()) << OP_EQUALVERIFY << OP_CHECKSIG;
}

// 22 bytes in all: OP_0, the push byte 14 (hex) and the 20-byte hash. WitnessProgramRules relies
// on this size when it takes the wrapped program apart.
CScript PayToWitnessKeyHash(const Bytes& pub)
{
    const CKeyID id = CPubKey(pub).GetID();
    return CScript() << OP_0 << Bytes(id.begin(), id.end());
}

struct Spend
{
    CScript scriptPubKey;
    CScript scriptSig;
    CScriptWitness witness;
};

// Make builds a spend and Run verifies it. Both take the transaction and Run takes the amount, so
// a test can sign over one set of values and verify against another.
class Verify : public test::ThreeKeyTest
{
protected:
    // The value of the output being spent. The transaction does not contain it, so signing and
    // checking each have to be told.
    static constexpr CAmount AMOUNT = 12345;
    // Its public key appears in none of the scripts, so a signature by it must be refused.
    CKey stranger;
    CMutableTransaction mtx;

    void SetUp() override
    {
        stranger.MakeNewKey(true);
        mtx.nVersion = 1;
        // The outpoint is made up. Nothing looks it up, since Run hands the output script and the
        // amount to the verifier directly.
        mtx.vin.emplace_back(uint256S("abcdef"), 1, CScript(), CTxIn::SEQUENCE_MAX);
        mtx.vout.emplace_back(12000, CScript() << OP_TRUE);
    }

    // Signs input 0, the same index Run gives its checker. scriptCode has to be the script the
    // interpreter will execute, not the output script that holds its hash.
    static Bytes Sign(const CKey& key, const CScript& scriptCode, const CTransaction& tx, CAmount amount, SigVersion sigversion)
    {
        return test::SignInput(key, scriptCode, tx, 0, amount, sigversion);
    }

    /** A spend of the given kind signed over tx by signer1 (and signer2 for
     *  the 2-of-3 kinds), which stand in for keys 0 and 2. */
    Spend Make(Kind kind, const CTransaction& tx, const CKey& signer1, const CKey& signer2) const
    {
        Spend s;
        const CScript multisig = Multisig();
        switch (kind) {
        case P2PKH:
            s.scriptPubKey = KeyHashScript(pubs[0]);
            // Pushes pubs[0] whoever signs. With a foreign signer the key still matches the hash,
            // so it is the signature check that has to fail.
            s.scriptSig << Sign(signer1, s.scriptPubKey, tx, AMOUNT, SIGVERSION_LEGACY) << pubs[0];
            break;
        case BARE_MULTISIG:
            s.scriptPubKey = multisig;
            // OP_0 comes first because OP_CHECKMULTISIG pops one element more than it uses. The
            // signatures must follow in the order of their keys, here 0 before 2.
            s.scriptSig << OP_0 << Sign(signer1, multisig, tx, AMOUNT, SIGVERSION_LEGACY)
                        << Sign(signer2, multisig, tx, AMOUNT, SIGVERSION_LEGACY);
            break;
        case P2SH_MULTISIG:
            s.scriptPubKey = PayToScriptHash(multisig);
            // The signatures cover the redeem script, which is pushed last so that it is on top of
            // the stack when the output script hashes it.
            s.scriptSig << OP_0 << Sign(signer1, multisig, tx, AMOUNT, SIGVERSION_LEGACY)
                        << Sign(signer2, multisig, tx, AMOUNT, SIGVERSION_LEGACY) << ToBytes(multisig);
            break;
        case P2WPKH:
        case P2SH_P2WPKH:
            s.scriptPubKey = PayToWitnessKeyHash(pubs[0]);
            // The signature covers the key-hash script, not the 22-byte program in the output. The
            // witness is exactly two items: signature, then key.
            s.witness.stack = {Sign(signer1, KeyHashScript(pubs[0]), tx, AMOUNT, SIGVERSION_SEGWIT_V0), pubs[0]};
            break;
        case P2WSH:
        case P2SH_P2WSH:
            s.scriptPubKey = PayToWitnessScriptHash(multisig);
            // The empty first item does what OP_0 does in the signature scripts above, and the
            // last item is the script whose hash the program holds.
            s.witness.stack = {{}, Sign(signer1, multisig, tx, AMOUNT, SIGVERSION_SEGWIT_V0),
                               Sign(signer2, multisig, tx, AMOUNT, SIGVERSION_SEGWIT_V0), ToBytes(multisig)};
            break;
        }
        // Wraps the native form built above: its output script becomes the redeem script and the
        // only push of the signature script. The witness stays as it is, since its signatures do
        // not cover the outer script.
        if (kind == P2SH_P2WPKH || kind == P2SH_P2WSH) {
            const CScript redeem = s.scriptPubKey;
            s.scriptPubKey = PayToScriptHash(redeem);
            s.scriptSig = CScript() << ToBytes(redeem);
        }
        return s;
    }

    static ScriptError Run(const Spend& s, const CTransaction& tx, CAmount amount, unsigned int flags)
    {
        const PrecomputedTransactionData txdata(tx);
        const TransactionSignatureChecker checker(&tx, 0, amount, txdata);
        // Starts at a value that is no real result, so a VerifyScript that forgot to set the error
        // would not pass for success or for an expected failure.
        ScriptError err = SCRIPT_ERROR_ERROR_COUNT;
        const bool fOk = VerifyScript(s.scriptSig, s.scriptPubKey, &s.witness, flags, checker, &err);
        // Checked on every run: the return value and the error code have to agree.
        EXPECT_EQ(fOk, err == SCRIPT_ERROR_NONE) << ScriptErrorString(err);
        return err;
    }
};

} // namespace

TEST_F(Verify, RealSpendsOfEveryKind)
{
    const CTransaction tx(mtx);
    CMutableTransaction mtxOther(mtx);
    // Signatures cover the lock time, so this copy has another signature hash while its scripts
    // stay the same.
    mtxOther.nLockTime = 1;
    const CTransaction txOther(mtxOther);

    for (Kind kind : {P2PKH, BARE_MULTISIG, P2SH_MULTISIG, P2WPKH, P2WSH, P2SH_P2WPKH, P2SH_P2WSH}) {
        SCOPED_TRACE(KindName(kind));
        const Spend good = Make(kind, tx, keys[0], keys[2]);
        EXPECT_EQ(Run(good, tx, AMOUNT, STANDARD_VERIFY_FLAGS), SCRIPT_ERROR_NONE);
        EXPECT_EQ(Run(good, tx, AMOUNT, STANDARD_VERIFY_FLAGS | SCRIPT_VERIFY_PUSH_ONLY_SCRIPTSIG), SCRIPT_ERROR_NONE);

        // Another signed hash, another key, another amount.
        EXPECT_NE(Run(good, txOther, AMOUNT, STANDARD_VERIFY_FLAGS), SCRIPT_ERROR_NONE);
        // EXPECT_NE leaves open which error comes back; what counts is that a foreign signature
        // does not pass.
        EXPECT_NE(Run(Make(kind, tx, stranger, keys[2]), tx, AMOUNT, STANDARD_VERIFY_FLAGS), SCRIPT_ERROR_NONE);
        // Only these kinds use signer2. For the others Make ignores it, so the spend below would
        // be valid and the check would fail.
        const bool fMultisig = kind == BARE_MULTISIG || kind == P2SH_MULTISIG || kind == P2WSH || kind == P2SH_P2WSH;
        if (fMultisig) {
            EXPECT_NE(Run(Make(kind, tx, keys[0], stranger), tx, AMOUNT, STANDARD_VERIFY_FLAGS), SCRIPT_ERROR_NONE);
        }
        if (IsWitnessKind(kind)) {
            // Signed for 12345 but checked with 12346, so the signature does not match. It is not
            // empty either, and this error names that case.
            EXPECT_EQ(Run(good, tx, AMOUNT + 1, STANDARD_VERIFY_FLAGS), SCRIPT_ERROR_FAILED_SIGNATURE_NOT_EMPTY);
            // Without the witness rules a witness output is anyone's.
            EXPECT_EQ(Run(good, tx, AMOUNT + 1, SCRIPT_VERIFY_P2SH), SCRIPT_ERROR_NONE);
        } else {
            // Legacy signatures do not sign the amount.
            EXPECT_EQ(Run(good, tx, AMOUNT + 1, STANDARD_VERIFY_FLAGS), SCRIPT_ERROR_NONE);
        }
    }
}

TEST_F(Verify, PayToScriptHashRules)
{
    const CTransaction tx(mtx);
    // The redeem script OP_0 would fail if it ran.
    const CScript redeem = CScript() << OP_0;
    Spend s;
    s.scriptPubKey = PayToScriptHash(redeem);
    // OP_NOP leaves the stack alone, so the hash still matches and only the push-only rule can
    // object. That rule comes with P2SH or with its own flag, as the three runs show.
    s.scriptSig = CScript() << OP_NOP << ToBytes(redeem);
    EXPECT_EQ(Run(s, tx, AMOUNT, SCRIPT_VERIFY_P2SH), SCRIPT_ERROR_SCRIPTSIG_NOT_PUSH_ONLY);
    EXPECT_EQ(Run(s, tx, AMOUNT, SCRIPT_VERIFY_NONE), SCRIPT_ERROR_NONE);
    EXPECT_EQ(Run(s, tx, AMOUNT, SCRIPT_VERIFY_PUSH_ONLY_SCRIPTSIG), SCRIPT_ERROR_SCRIPTSIG_NOT_PUSH_ONLY);
    s.scriptSig = CScript() << ToBytes(redeem);
    // Now the redeem script does run and leaves an empty element, which counts as false. Without
    // the flag, below, the matching hash is enough.
    EXPECT_EQ(Run(s, tx, AMOUNT, SCRIPT_VERIFY_P2SH), SCRIPT_ERROR_FALSE_RESULT);
    EXPECT_EQ(Run(s, tx, AMOUNT, SCRIPT_VERIFY_NONE), SCRIPT_ERROR_NONE);
    // A redeem script that fails on its own says why.
    s.scriptPubKey = PayToScriptHash(CScript() << OP_RETURN);
    s.scriptSig = CScript() << ToBytes(CScript() << OP_RETURN);
    // The error of the failing opcode comes through, not the general SCRIPT_ERROR_FALSE_RESULT.
    EXPECT_EQ(Run(s, tx, AMOUNT, SCRIPT_VERIFY_P2SH), SCRIPT_ERROR_RETURN_OPCODE);
    // The hash comparison itself.
    s.scriptSig = CScript() << ToBytes(CScript() << OP_1);
    // The output still holds the hash of OP_RETURN, so pushing the script OP_1 makes OP_EQUAL
    // leave false, even with no flags set.
    EXPECT_EQ(Run(s, tx, AMOUNT, SCRIPT_VERIFY_NONE), SCRIPT_ERROR_FALSE_RESULT);
    // An empty stack after the output script.
    s.scriptPubKey = CScript() << OP_1 << OP_DROP;
    s.scriptSig = CScript();
    EXPECT_EQ(Run(s, tx, AMOUNT, SCRIPT_VERIFY_NONE), SCRIPT_ERROR_FALSE_RESULT);
}

TEST_F(Verify, WitnessProgramRules)
{
    const CTransaction tx(mtx);
    // The witness flag may not be set without P2SH; the death tests at the end pin that. This
    // smaller set keeps the other standard rules out of the way.
    const unsigned int WITNESS = SCRIPT_VERIFY_P2SH | SCRIPT_VERIFY_WITNESS;

    // A byte in a native key-hash spend's signature script.
    Spend s = Make(P2WPKH, tx, keys[0], keys[2]);
    s.scriptSig = CScript() << OP_0;
    EXPECT_EQ(Run(s, tx, AMOUNT, STANDARD_VERIFY_FLAGS), SCRIPT_ERROR_WITNESS_SCRIPTSIG_NOT_EMPTY);

    // Three witness items for a key-hash program.
    s = Make(P2WPKH, tx, keys[0], keys[2]);
    // Makes three items, where a key-hash program takes exactly two: the signature and the key.
    s.witness.stack.push_back({1});
    EXPECT_EQ(Run(s, tx, AMOUNT, STANDARD_VERIFY_FLAGS), SCRIPT_ERROR_WITNESS_MISMATCH);

    // The wrapped key-hash program pushed with OP_PUSHDATA1.
    s = Make(P2SH_P2WPKH, tx, keys[0], keys[2]);
    // Skips the push byte 16 (hex), which is 22 in decimal and the length checked on the next
    // line.
    const Bytes redeem = Bytes(s.scriptSig.begin() + 1, s.scriptSig.end());
    ASSERT_EQ(redeem.size(), 22u);
    Bytes longPush = {0x4c, 22}; // OP_PUSHDATA1
    longPush.insert(longPush.end(), redeem.begin(), redeem.end());
    s.scriptSig = CScript(longPush.begin(), longPush.end());
    // The same 22 bytes are pushed, so the hash matches, but the signature script begins 4c 16
    // instead of 16. The witness rules want the exact shortest push, not just equal data.
    EXPECT_EQ(Run(s, tx, AMOUNT, WITNESS), SCRIPT_ERROR_WITNESS_SCRIPTSIG_NOT_REDEEM_PUSH);
    // Without the witness flag the program runs as an ordinary redeem script and leaves its hash
    // on top, which counts as true.
    EXPECT_EQ(Run(s, tx, AMOUNT, SCRIPT_VERIFY_P2SH), SCRIPT_ERROR_NONE);

    // A witness on a plain key-hash spend.
    s = Make(P2PKH, tx, keys[0], keys[2]);
    s.witness.stack = {{1}};
    EXPECT_EQ(Run(s, tx, AMOUNT, STANDARD_VERIFY_FLAGS), SCRIPT_ERROR_WITNESS_UNEXPECTED);
    EXPECT_EQ(Run(s, tx, AMOUNT, SCRIPT_VERIFY_P2SH), SCRIPT_ERROR_NONE);
    // An empty item is still an item.
    s.witness.stack = {{}};
    EXPECT_EQ(Run(s, tx, AMOUNT, STANDARD_VERIFY_FLAGS), SCRIPT_ERROR_WITNESS_UNEXPECTED);

    // A 21-byte version 0 program; version 1 passes unless refused.
    s = Spend();
    // Version 0 knows only programs of 20 and 32 bytes, so 21 is an error and not something kept
    // for later versions.
    s.scriptPubKey = CScript() << OP_0 << Bytes(21, 7);
    s.witness.stack = {{1}};
    EXPECT_EQ(Run(s, tx, AMOUNT, WITNESS), SCRIPT_ERROR_WITNESS_PROGRAM_LENGTH);
    s.scriptPubKey = CScript() << OP_1 << Bytes(32, 7);
    EXPECT_EQ(Run(s, tx, AMOUNT, STANDARD_VERIFY_FLAGS & ~SCRIPT_VERIFY_REJECT_UPGRADABLE_WITNESS), SCRIPT_ERROR_NONE);
    EXPECT_EQ(Run(s, tx, AMOUNT, STANDARD_VERIFY_FLAGS), SCRIPT_ERROR_UPGRADABLE_WITNESS_VERSION);
    // The far end of the range: 16 is the highest version and 2 bytes the shortest program. It
    // passes even with no witness at all.
    s.scriptPubKey = CScript() << OP_16 << Bytes(2, 7);
    s.witness.stack.clear();
    EXPECT_EQ(Run(s, tx, AMOUNT, WITNESS), SCRIPT_ERROR_NONE);

    // Script-hash programs: an empty witness, a wrong script, two true elements left.
    const CScript twoTrue = CScript() << OP_1 << OP_1;
    s.scriptPubKey = PayToWitnessScriptHash(twoTrue);
    s.witness.stack.clear();
    // The witness script should be the last item, so an empty stack leaves nothing to hash.
    EXPECT_EQ(Run(s, tx, AMOUNT, WITNESS), SCRIPT_ERROR_WITNESS_EMPTY);
    s.witness.stack = {ToBytes(CScript() << OP_1)};
    EXPECT_EQ(Run(s, tx, AMOUNT, WITNESS), SCRIPT_ERROR_WITNESS_MISMATCH);
    s.witness.stack = {ToBytes(twoTrue)};
    // The clean-stack flag is not set here: a witness script must leave exactly one element
    // anyway, and two true ones are a failure.
    EXPECT_EQ(Run(s, tx, AMOUNT, WITNESS), SCRIPT_ERROR_FALSE_RESULT);
    const CScript oneFalse = CScript() << OP_0;
    s.scriptPubKey = PayToWitnessScriptHash(oneFalse);
    s.witness.stack = {ToBytes(oneFalse)};
    EXPECT_EQ(Run(s, tx, AMOUNT, WITNESS), SCRIPT_ERROR_FALSE_RESULT);

    // Items are limited to 520 bytes; the witness script is not an item.
    const CScript dropTrue = CScript() << OP_DROP << OP_1;
    s.scriptPubKey = PayToWitnessScriptHash(dropTrue);
    s.witness.stack = {Bytes(521, 1), ToBytes(dropTrue)};
    EXPECT_EQ(Run(s, tx, AMOUNT, WITNESS), SCRIPT_ERROR_PUSH_TOO_BIG);
    s.witness.stack = {Bytes(520, 1), ToBytes(dropTrue)};
    EXPECT_EQ(Run(s, tx, AMOUNT, WITNESS), SCRIPT_ERROR_NONE);
    // Adds up to 600: 3 + 520 for the first push, 1 for the drop, 1 + 73 for the second push, 1
    // for its drop and 1 for OP_1. The script exceeds 520 bytes while each of its pushes stays
    // within the limit.
    const CScript long600 = CScript() << Bytes(520, 1) << OP_DROP << Bytes(73, 2) << OP_DROP << OP_1;
    ASSERT_EQ(long600.size(), 600u);
    s.scriptPubKey = PayToWitnessScriptHash(long600);
    s.witness.stack = {ToBytes(long600)};
    EXPECT_EQ(Run(s, tx, AMOUNT, WITNESS), SCRIPT_ERROR_NONE);
}

TEST_F(Verify, CleanStack)
{
    const CTransaction tx(mtx);
    Spend s = Make(P2PKH, tx, keys[0], keys[2]);
    // Put in front, the extra element lies under the signature and key. The output script never
    // touches it, and it is still there below the true result.
    s.scriptSig = (CScript() << OP_1) + s.scriptSig;
    EXPECT_EQ(Run(s, tx, AMOUNT, STANDARD_VERIFY_FLAGS & ~SCRIPT_VERIFY_CLEAN_STACK), SCRIPT_ERROR_NONE);
    EXPECT_EQ(Run(s, tx, AMOUNT, STANDARD_VERIFY_FLAGS), SCRIPT_ERROR_STACK_NOT_CLEAN);
    // This error has no text of its own, so messages show the general one.
    EXPECT_EQ(std::string(ScriptErrorString(SCRIPT_ERROR_STACK_NOT_CLEAN)), "unknown error");

    // The rule looks at the stack the redeem script leaves.
    s = Make(P2SH_MULTISIG, tx, keys[0], keys[2]);
    s.scriptSig = (CScript() << OP_1) + s.scriptSig;
    EXPECT_EQ(Run(s, tx, AMOUNT, STANDARD_VERIFY_FLAGS), SCRIPT_ERROR_STACK_NOT_CLEAN);
}

TEST_F(Verify, WitnessSigOpCounts)
{
    const CTransaction tx(mtx);
    const unsigned int WITNESS = SCRIPT_VERIFY_P2SH | SCRIPT_VERIFY_WITNESS;
    struct Case {
        Kind kind;
        // Expected count with the witness flag on. The 2-of-3 script counts 3, its number of keys
        // and not of signatures; legacy kinds count 0 because this function covers witness
        // operations only.
        size_t nCount;
    } cases[] = {{P2WPKH, 1}, {P2SH_P2WPKH, 1}, {P2WSH, 3}, {P2SH_P2WSH, 3}, {P2PKH, 0}, {P2SH_MULTISIG, 0}, {BARE_MULTISIG, 0}};
    for (const Case& c : cases) {
        const Spend s = Make(c.kind, tx, keys[0], keys[2]);
        EXPECT_EQ(CountWitnessSigOps(s.scriptSig, s.scriptPubKey, &s.witness, WITNESS), c.nCount) << KindName(c.kind);
        EXPECT_EQ(CountWitnessSigOps(s.scriptSig, s.scriptPubKey, &s.witness, SCRIPT_VERIFY_P2SH), 0u) << KindName(c.kind);
    }
    // A script-hash program without a witness, and a later version, count nothing.
    const Spend s = Make(P2WSH, tx, keys[0], keys[2]);
    // A null witness is allowed and acts as an empty one: without the script there is nothing to
    // count.
    EXPECT_EQ(CountWitnessSigOps(CScript(), s.scriptPubKey, nullptr, WITNESS), 0u);
    EXPECT_EQ(CountWitnessSigOps(CScript(), CScript() << OP_1 << Bytes(20, 1), &s.witness, WITNESS), 0u);
    // A wrapped program behind a signature script that is not push-only.
    const Spend w = Make(P2SH_P2WPKH, tx, keys[0], keys[2]);
    // Pushes the same redeem script again, leaving out its old length byte, so the OP_NOP in front
    // is the only thing that turns the count of 1 into 0.
    EXPECT_EQ(CountWitnessSigOps(CScript() << OP_NOP << Bytes(w.scriptSig.begin() + 1, w.scriptSig.end()), w.scriptPubKey,
                                 &w.witness, WITNESS),
              0u);
}

TEST(VerifyScriptDeathTest, IllegalFlagSetsStop)
{
    // The base checker will do, since no script here checks a signature.
    const BaseSignatureChecker checker;
    // This script would succeed by itself, so the flag set is the only reason to stop.
    const CScript one = CScript() << OP_1;
    // The pattern is a regular expression matched against the message of the failed condition,
    // hence the escaped parentheses.
    EXPECT_DEATH(VerifyScript(CScript(), one, nullptr, SCRIPT_VERIFY_WITNESS, checker), "\\(flags & SCRIPT_VERIFY_P2SH\\) != 0");
    EXPECT_DEATH(VerifyScript(CScript(), one, nullptr, SCRIPT_VERIFY_CLEAN_STACK, checker), "\\(flags & SCRIPT_VERIFY_P2SH\\) != 0");
    // The clean-stack flag needs both others. With P2SH given, the complaint moves on to the
    // missing witness flag.
    EXPECT_DEATH(VerifyScript(CScript(), one, nullptr, SCRIPT_VERIFY_CLEAN_STACK | SCRIPT_VERIFY_P2SH, checker),
                 "\\(flags & SCRIPT_VERIFY_WITNESS\\) != 0");
    EXPECT_DEATH(CountWitnessSigOps(CScript(), one, nullptr, SCRIPT_VERIFY_WITNESS), "\\(flags & SCRIPT_VERIFY_P2SH\\) != 0");
}

} // namespace verify_tests
