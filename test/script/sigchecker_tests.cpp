// Signature and public-key encoding rules under the verification flags, and
// the transaction checker's signature, lock-time and sequence answers.
#include "script/interpreter.h"

#include "base/utilstrencodings.h"
#include "script/key.h"
#include "script/pubkey.h"
#include "support/ecc.h"
#include "support/helpers.h"
#include "types/transaction.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using test::Bytes;

// No rule, each of three rules alone, and the standard set. The loop over these shows that an
// empty signature passes whichever rules are on.
const unsigned int ENCODING_FLAGS[] = {
    SCRIPT_VERIFY_NONE, SCRIPT_VERIFY_STRICT_DER, SCRIPT_VERIFY_LOW_S_ONLY, SCRIPT_VERIFY_STRICT_ENCODING,
    STANDARD_VERIFY_FLAGS,
};

/** A DER signature of the given R and S contents plus a hash-type byte. */
Bytes DerSig(const Bytes& r, const Bytes& s, unsigned char hashType)
{
    Bytes out = test::DerSignature(r, s);
    out.push_back(hashType);
    return out;
}

// gtest builds a new fixture for each test, so every test has its own random key and an initially
// empty scriptCode. SignInput signs over this scriptCode, and a check succeeds only if it is given
// the same script.
class CheckerTest : public test::ECCTest
{
protected:
    CKey key;
    CPubKey pub;
    CScript scriptCode;

    void SetUp() override
    {
        key.MakeNewKey(true);
        pub = key.GetPubKey();
        // This is the pay-to-pubkey-hash script for the key. The stream operators append, so this
        // relies on scriptCode being empty beforehand.
        scriptCode << OP_DUP << OP_HASH160 << ToByteVector(pub.GetID()) << OP_EQUALVERIFY << OP_CHECKSIG;
    }

    // The key ID is turned into a byte vector so that << writes a data push of its 20 bytes.
    static std::vector<unsigned char> ToByteVector(const CKeyID& id) { return Bytes(id.begin(), id.end()); }

    /** One input, two outputs. */
    static CMutableTransaction Spend(int32_t nVersion = 2, uint32_t nLockTime = 0, uint32_t nSequence = 0)
    {
        CMutableTransaction tx;
        tx.nVersion = nVersion;
        tx.nLockTime = nLockTime;
        // The default sequence of 0 keeps the input non-final, which the lock-time cases depend
        // on. With two outputs, input 0 has an output at its own index for SIGHASH_SINGLE.
        tx.vin.emplace_back(uint256S("aa11"), 3, CScript(), nSequence);
        tx.vout.emplace_back(5000, CScript() << OP_TRUE);
        tx.vout.emplace_back(7000, CScript() << OP_2);
        return tx;
    }

    // Follows the order that a checker undoes: hash the transaction for this type, sign the hash,
    // then append the type as the last byte. The amount influences the hash under the witness
    // version but not under the legacy one.
    Bytes SignInput(const CTransaction& tx, unsigned int nIn, int nHashType, CAmount amount, SigVersion sigversion)
    {
        Bytes sig;
        // gtest's ASSERT macros need a function returning void, so a failed signing is recorded
        // here and the function continues.
        EXPECT_TRUE(key.Sign(SignatureHash(scriptCode, tx, nIn, nHashType, amount, sigversion), sig));
        sig.push_back(static_cast<unsigned char>(nHashType));
        return sig;
    }
};

} // namespace

TEST(SignatureEncoding, StrictDerShapes)
{
    const Bytes one = {0x01};
    // A 33-byte integer is the longest that a 256-bit value needs: the leading 00 is required
    // because the next byte, 80, would otherwise make it negative.
    Bytes big33(33, 0x7f);
    big33[0] = 0x00;
    big33[1] = 0x80;
    struct Case {
        std::string name;
        Bytes sig;
        bool strict;
    };
    // A signature has six bytes of DER framing, R, S and the hash type, so one-byte integers give
    // 9 bytes and two of 33 give 73. The empty-integer cases use a two-byte partner to stay at 9,
    // so that size is not what rejects them. In the shortest form, 30 06 02 01 01 02 01 01 01, the
    // edits hit the sequence tag at 0, the total length at 1, the R tag at 2, the R length at 3
    // and the S tag at 5.
    const Case cases[] = {
        {"shortest, 9 bytes", DerSig(one, one, 0x01), true},
        {"R of 32, S of 32", DerSig(Bytes(32, 0x11), Bytes(32, 0x22), 0x01), true},
        {"73 bytes", DerSig(big33, big33, 0x01), true},
        {"74 bytes", DerSig(Bytes(34, 0x7f), big33, 0x01), false},
        {"R 00 7f", DerSig({0x00, 0x7f}, one, 0x01), false},
        {"R 00 80", DerSig({0x00, 0x80}, one, 0x01), true},
        {"S 00 7f", DerSig(one, {0x00, 0x7f}, 0x01), false},
        {"S 00 80", DerSig(one, {0x00, 0x80}, 0x01), true},
        {"negative R", DerSig({0x80}, one, 0x01), false},
        {"negative S", DerSig(one, {0x80}, 0x01), false},
        {"empty R", DerSig({}, {0x01, 0x01}, 0x01), false},
        {"empty S", DerSig({0x01, 0x01}, {}, 0x01), false},
        {"wrong sequence tag", [&] { Bytes b = DerSig(one, one, 0x01); b[0] = 0x31; return b; }(), false},
        {"wrong total length", [&] { Bytes b = DerSig(one, one, 0x01); b[1] = 0x07; return b; }(), false},
        {"wrong R tag", [&] { Bytes b = DerSig(one, one, 0x01); b[2] = 0x03; return b; }(), false},
        {"wrong S tag", [&] { Bytes b = DerSig(one, one, 0x01); b[5] = 0x03; return b; }(), false},
        {"R length past the end", [&] { Bytes b = DerSig(one, one, 0x01); b[3] = 0x05; return b; }(), false},
        {"S length wrong", [&] { Bytes b = DerSig(one, {0x01, 0x02}, 0x01); b[6] = 0x01; return b; }(), false},
        {"8 bytes", [&] { Bytes b = DerSig(one, one, 0x01); b.pop_back(); b[1]--; return b; }(), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsValidSignatureEncoding(c.sig), c.strict) << c.name;
        // The error starts with a value that the check is not expected to set, so a rejection that
        // forgets to report is noticed.
        ScriptError err = SCRIPT_ERROR_UNSPECIFIED;
        EXPECT_EQ(CheckSignatureEncoding(c.sig, SCRIPT_VERIFY_STRICT_DER, &err), c.strict) << c.name;
        if (!c.strict) {
            EXPECT_EQ(err, SCRIPT_ERROR_NOT_DER) << c.name;
        }
        // Without a strictness flag any bytes pass.
        EXPECT_TRUE(CheckSignatureEncoding(c.sig, SCRIPT_VERIFY_NONE, nullptr)) << c.name;
    }
}

TEST_F(CheckerTest, EncodingFlagsAndErrors)
{
    Bytes sig;
    ASSERT_TRUE(key.Sign(uint256S("77"), sig));
    // The library signs with low S; n - S is the high form of the same signature.
    Bytes r, s;
    // The signature is taken apart so that the cases can rebuild it with either S and with
    // different hash types.
    test::SplitDerSignature(sig, r, s);
    const Bytes high = test::OrderMinus(s);

    struct Case {
        std::string name;
        Bytes sig;
        unsigned int flags;
        ScriptError expected; // SCRIPT_ERROR_NONE: passes
    };
    // The low-S and strict-encoding flags each bring the DER check with them, so the three bytes
    // 30 00 01 fail as not DER even when the strict DER flag is off. A high S is still correct DER
    // and fails only under its own rule.
    std::vector<Case> cases = {
        {"high S, low-S rule", DerSig(r, high, 0x01), SCRIPT_VERIFY_LOW_S_ONLY, SCRIPT_ERROR_HIGH_S},
        {"high S, strict DER only", DerSig(r, high, 0x01), SCRIPT_VERIFY_STRICT_DER, SCRIPT_ERROR_NONE},
        {"low S, low-S rule", DerSig(r, s, 0x01), SCRIPT_VERIFY_LOW_S_ONLY, SCRIPT_ERROR_NONE},
        {"not DER under the low-S rule", {0x30, 0x00, 0x01}, SCRIPT_VERIFY_LOW_S_ONLY, SCRIPT_ERROR_NOT_DER},
        {"not DER under strict encoding", {0x30, 0x00, 0x01}, SCRIPT_VERIFY_STRICT_ENCODING, SCRIPT_ERROR_NOT_DER},
        // DER is tested before the hash type.
        {"not DER and type 00", {0x30, 0x00, 0x00}, SCRIPT_VERIFY_STRICT_ENCODING, SCRIPT_ERROR_NOT_DER},
        // Low S is tested before the hash type.
        {"high S and type 00", DerSig(r, high, 0x00), SCRIPT_VERIFY_LOW_S_ONLY | SCRIPT_VERIFY_STRICT_ENCODING, SCRIPT_ERROR_HIGH_S},
    };
    for (unsigned int type = 0; type < 256; type++) {
        // Clearing 0x80 removes the anyone-can-pay bit, which may accompany a base type. Defined
        // are 0x01 to 0x03 and 0x81 to 0x83; 0x84, for example, has base 4 and is refused.
        const unsigned int base = type & 0x7f;
        const bool defined = base >= 1 && base <= 3;
        cases.push_back({"hash type " + std::to_string(type), DerSig(r, s, static_cast<unsigned char>(type)),
                         SCRIPT_VERIFY_STRICT_ENCODING, defined ? SCRIPT_ERROR_NONE : SCRIPT_ERROR_HASH_TYPE});
        // The hash-type rule belongs to strict encoding alone, so DER and low S together accept
        // each of the 256 values.
        cases.push_back({"hash type without the flag " + std::to_string(type), DerSig(r, s, static_cast<unsigned char>(type)),
                         SCRIPT_VERIFY_STRICT_DER | SCRIPT_VERIFY_LOW_S_ONLY, SCRIPT_ERROR_NONE});
    }
    for (const Case& c : cases) {
        ScriptError err = SCRIPT_ERROR_UNSPECIFIED;
        const bool ok = CheckSignatureEncoding(c.sig, c.flags, &err);
        EXPECT_EQ(ok, c.expected == SCRIPT_ERROR_NONE) << c.name;
        if (!ok) {
            EXPECT_EQ(err, c.expected) << c.name;
        }
        // An absent error pointer changes nothing but the report.
        EXPECT_EQ(CheckSignatureEncoding(c.sig, c.flags, nullptr), ok) << c.name;
    }

    // An empty signature passes every flag.
    for (unsigned int flags : ENCODING_FLAGS) {
        EXPECT_TRUE(CheckSignatureEncoding({}, flags, nullptr)) << flags;
    }
}

TEST_F(CheckerTest, PublicKeyEncodingRules)
{
    const Bytes compressed(pub.begin(), pub.end());
    // Decompress changes the object it is called on, so a copy is used and pub stays compressed.
    CPubKey full = pub;
    ASSERT_TRUE(full.Decompress());
    const Bytes uncompressed(full.begin(), full.end());
    Bytes hybrid = uncompressed;
    // A hybrid key holds both coordinates, but its first byte also states the parity of Y: 06 for
    // even and 07 for odd. Byte 64 is the last byte of Y, so its low bit is that parity.
    hybrid[0] = 0x06 | (uncompressed[64] & 1);

    struct Case {
        std::string name;
        Bytes key;
        unsigned int flags;
        SigVersion sigversion;
        ScriptError expected;
    };
    // Strict encoding ties the first byte to the length, so 33 bytes starting with 04 fail, and so
    // does an empty key. The compressed-key rule applies to the witness version and leaves legacy
    // scripts alone. When both rules would refuse a key, the strict one reports its error.
    const Case cases[] = {
        {"compressed, strict", compressed, SCRIPT_VERIFY_STRICT_ENCODING, SIGVERSION_LEGACY, SCRIPT_ERROR_NONE},
        {"uncompressed, strict", uncompressed, SCRIPT_VERIFY_STRICT_ENCODING, SIGVERSION_LEGACY, SCRIPT_ERROR_NONE},
        {"hybrid, strict", hybrid, SCRIPT_VERIFY_STRICT_ENCODING, SIGVERSION_LEGACY, SCRIPT_ERROR_KEY_ENCODING},
        {"hybrid, no flags", hybrid, SCRIPT_VERIFY_NONE, SIGVERSION_LEGACY, SCRIPT_ERROR_NONE},
        {"empty, strict", {}, SCRIPT_VERIFY_STRICT_ENCODING, SIGVERSION_LEGACY, SCRIPT_ERROR_KEY_ENCODING},
        {"33 bytes 04, strict", Bytes(33, 0x04), SCRIPT_VERIFY_STRICT_ENCODING, SIGVERSION_LEGACY, SCRIPT_ERROR_KEY_ENCODING},
        {"uncompressed, witness v0", uncompressed, SCRIPT_VERIFY_COMPRESSED_WITNESS_KEYS, SIGVERSION_SEGWIT_V0,
         SCRIPT_ERROR_WITNESS_UNCOMPRESSED_KEY},
        {"uncompressed, legacy", uncompressed, SCRIPT_VERIFY_COMPRESSED_WITNESS_KEYS, SIGVERSION_LEGACY, SCRIPT_ERROR_NONE},
        {"compressed, witness v0", compressed, SCRIPT_VERIFY_COMPRESSED_WITNESS_KEYS, SIGVERSION_SEGWIT_V0, SCRIPT_ERROR_NONE},
        {"hybrid, both rules: strict first", hybrid, SCRIPT_VERIFY_STRICT_ENCODING | SCRIPT_VERIFY_COMPRESSED_WITNESS_KEYS,
         SIGVERSION_SEGWIT_V0, SCRIPT_ERROR_KEY_ENCODING},
    };
    for (const Case& c : cases) {
        ScriptError err = SCRIPT_ERROR_UNSPECIFIED;
        const bool ok = CheckPubKeyEncoding(c.key, c.flags, c.sigversion, &err);
        EXPECT_EQ(ok, c.expected == SCRIPT_ERROR_NONE) << c.name;
        if (!ok) {
            EXPECT_EQ(err, c.expected) << c.name;
        }
    }

    // The checker's own parse takes the hybrid key: a signature by it verifies.
    const CTransaction tx(Spend());
    const TransactionSignatureChecker checker(&tx, 0, 5000);
    // One signature serves both checks below, because the hybrid and uncompressed forms are the
    // same point as the signing key. CheckSig does not compare the key with the hash inside
    // scriptCode, which was made from the compressed form.
    const Bytes sig = SignInput(tx, 0, SIGHASH_ALL, 5000, SIGVERSION_LEGACY);
    EXPECT_TRUE(checker.CheckSig(sig, hybrid, scriptCode, SIGVERSION_LEGACY));
    EXPECT_TRUE(checker.CheckSig(sig, uncompressed, scriptCode, SIGVERSION_LEGACY));
}

TEST_F(CheckerTest, CheckSigJudgesRealSignatures)
{
    const CTransaction tx(Spend());
    const PrecomputedTransactionData txdata(tx);
    const Bytes keyBytes(pub.begin(), pub.end());
    const CAmount amount = 12345;

    for (SigVersion sigversion : {SIGVERSION_LEGACY, SIGVERSION_SEGWIT_V0}) {
        const TransactionSignatureChecker checker(&tx, 0, amount);
        // This checker is given precomputed transaction data. It has to agree with the plain
        // checker for each hash type and both signature versions.
        const TransactionSignatureChecker cached(&tx, 0, amount, txdata);
        // The list includes 0x81, with the anyone-can-pay bit, and the undefined 0x04. CheckSig
        // accepts 0x04 because the rule on hash types sits in the encoding check and not here.
        for (int nHashType : {0x01, 0x02, 0x03, 0x81, 0x04}) {
            const Bytes sig = SignInput(tx, 0, nHashType, amount, sigversion);
            EXPECT_TRUE(checker.CheckSig(sig, keyBytes, scriptCode, sigversion)) << nHashType;
            EXPECT_TRUE(cached.CheckSig(sig, keyBytes, scriptCode, sigversion)) << nHashType;

            // Another hash-type byte changes what was signed.
            Bytes otherType = sig;
            // The replacement must differ from the type that was signed: 0x01 becomes SIGHASH_NONE
            // and the others become SIGHASH_ALL. The type is hashed along with the transaction, so
            // the signature no longer fits.
            otherType.back() = static_cast<unsigned char>(nHashType == SIGHASH_ALL ? SIGHASH_NONE : SIGHASH_ALL);
            EXPECT_FALSE(checker.CheckSig(otherType, keyBytes, scriptCode, sigversion)) << nHashType;
        }
        const Bytes sig = SignInput(tx, 0, SIGHASH_ALL, amount, sigversion);
        // Only the witness hash commits to the amount.
        const TransactionSignatureChecker otherAmount(&tx, 0, amount + 1);
        // A changed amount leaves the legacy signature valid and breaks the witness one.
        EXPECT_EQ(otherAmount.CheckSig(sig, keyBytes, scriptCode, sigversion), sigversion == SIGVERSION_LEGACY);
        // Another script code, another key, a broken key, no signature.
        EXPECT_FALSE(checker.CheckSig(sig, keyBytes, CScript() << OP_TRUE, sigversion));
        CKey other;
        other.MakeNewKey(true);
        const CPubKey otherPub = other.GetPubKey();
        EXPECT_FALSE(checker.CheckSig(sig, Bytes(otherPub.begin(), otherPub.end()), scriptCode, sigversion));
        // Dropping the last byte leaves 32 bytes behind a compressed-key prefix, which cannot be
        // parsed as a key.
        EXPECT_FALSE(checker.CheckSig(sig, Bytes(keyBytes.begin(), keyBytes.end() - 1), scriptCode, sigversion));
        EXPECT_FALSE(checker.CheckSig({}, keyBytes, scriptCode, sigversion));
        // The base checker answers false to everything.
        EXPECT_FALSE(BaseSignatureChecker().CheckSig(sig, keyBytes, scriptCode, sigversion));
    }
    EXPECT_FALSE(BaseSignatureChecker().CheckLockTime(CScriptNum(0)));
    EXPECT_FALSE(BaseSignatureChecker().CheckSequence(CScriptNum(0)));
}

TEST_F(CheckerTest, SingleWithoutMatchingOutputSignsTheNumberOne)
{
    // Input 1 of a transaction with one output: SIGHASH_SINGLE has nothing to
    // sign, so the hash is 1 and such a signature is valid for every input of
    // the key in the same position, whatever the transaction.
    CMutableTransaction a = Spend();
    a.vin.emplace_back(uint256S("bb22"), 0, CScript(), 0);
    // This leaves two inputs and one output, so input 1 has no output at its index while input 0
    // still has one.
    a.vout.resize(1);
    CMutableTransaction b = a;
    // The second transaction spends a different output at index 1 and pays a different value, so
    // an ordinary signature could not be valid in both.
    b.vin[1].prevout = COutPoint(uint256S("cc33"), 9);
    b.vout[0].nValue = 1;
    const CTransaction txA(a), txB(b);

    const uint256 one = uint256S("01");
    EXPECT_EQ(SignatureHash(scriptCode, txA, 1, SIGHASH_SINGLE, 0, SIGVERSION_LEGACY), one);
    // The transaction has inputs 0 and 1, so index 2 is out of range and yields the number one
    // whatever the hash type.
    EXPECT_EQ(SignatureHash(scriptCode, txA, 2, SIGHASH_ALL, 0, SIGVERSION_LEGACY), one) << "no such input";
    // Input 0 has a matching output, so SIGHASH_SINGLE gives a real hash there.
    EXPECT_NE(SignatureHash(scriptCode, txA, 0, SIGHASH_SINGLE, 0, SIGVERSION_LEGACY), one);

    const Bytes sig = SignInput(txA, 1, SIGHASH_SINGLE, 0, SIGVERSION_LEGACY);
    const Bytes keyBytes(pub.begin(), pub.end());
    EXPECT_TRUE(TransactionSignatureChecker(&txA, 1, 0).CheckSig(sig, keyBytes, scriptCode, SIGVERSION_LEGACY));
    // The signature was made for the first transaction and verifies here as well, because both
    // hashes are the number one.
    EXPECT_TRUE(TransactionSignatureChecker(&txB, 1, 0).CheckSig(sig, keyBytes, scriptCode, SIGVERSION_LEGACY));
}

TEST_F(CheckerTest, LockTime)
{
    struct Case {
        uint32_t nTxLockTime;
        int64_t n;
        uint32_t nSequence;
        bool ok;
    };
    // Values below 500000000 are block heights and the rest are times, and the script's number
    // must be of the same kind as the transaction's lock time. It must also not exceed it: 100
    // satisfies 0 and 100 but not 101. An input sequence of 0xffffffff makes the check fail even
    // when the numbers agree, while 0xfffffffe is enough to pass.
    const Case cases[] = {
        {499999999, 500000000, 0, false},  // height against time
        {500000000, 499999999, 0, false},  // time against height
        {499999999, 499999999, 0, true},
        {499999999, 499999999, 0xffffffff, false}, // final input
        {499999999, 499999999, 0xfffffffe, true},
        {100, 101, 0, false},
        {100, 0, 0, true},
        {500000000, 500000000, 0, true},
        {1700000000, 1600000000, 0, true},
        {1700000000, 1700000001, 0, false},
    };
    for (const Case& c : cases) {
        const CTransaction tx(Spend(2, c.nTxLockTime, c.nSequence));
        EXPECT_EQ(TransactionSignatureChecker(&tx, 0, 0).CheckLockTime(CScriptNum(c.n)), c.ok)
            << c.nTxLockTime << " " << c.n << " " << c.nSequence;
    }
}

TEST_F(CheckerTest, Sequence)
{
    // This bit selects the unit: set, the low 16 bits count time; clear, they count blocks.
    const uint32_t TYPE = CTxIn::SEQUENCE_LOCK_IS_TIME_BIT;
    struct Case {
        int32_t nVersion;
        uint32_t nSequence;
        int64_t n;
        bool ok;
    };
    // The input's sequence must use the same unit as the script's number and be at least as large,
    // so 16 satisfies 15 and 16 but not 17. Versions below 2 fail, yet -1 read unsigned is
    // 4294967295 and passes. In the last two cases masking reduces 0x7f000010 to 16, which passes,
    // and 0x00010011 to 17, which is more than the input's 16.
    const Case cases[] = {
        {2, TYPE | 16, TYPE | 16, true},
        {2, TYPE | 16, TYPE | 17, false},
        {2, TYPE | 16, 16, false}, // blocks against time
        {2, 16, TYPE | 16, false},
        {2, 16, 16, true},
        {2, 16, 15, true},
        {2, 16, 17, false},
        {1, 16, 16, false},
        {0, 16, 16, false},
        {-1, 16, 16, true}, // the version is read unsigned
        {2, CTxIn::SEQUENCE_LOCK_DISABLE_BIT | 16, 16, false},
        // Bits outside the type and the value are masked off both.
        {2, 0x00010010, 0x7f000010, true},
        {2, 0x00000010, 0x00010011, false},
    };
    for (const Case& c : cases) {
        const CTransaction tx(Spend(c.nVersion, 0, c.nSequence));
        EXPECT_EQ(TransactionSignatureChecker(&tx, 0, 0).CheckSequence(CScriptNum(c.n)), c.ok)
            << c.nVersion << " " << c.nSequence << " " << c.n;
    }
}
