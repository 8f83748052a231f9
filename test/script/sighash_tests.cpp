// Signature hashes, legacy and BIP143, against a python3 oracle written from
// the preimage layouts, and against the BIP143 document's published example.
#include "script/interpreter.h"

#include "base/clientversion.h"
#include "base/streams.h"
#include "base/utilstrencodings.h"
#include "support/helpers.h"
#include "support/pyoracle.h"
#include "support/oracle.h"
#include "types/transaction.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using test::Bytes;

// Appended to test::PY_SIGHASH, which has to bring legacy and bip143 into scope. Each input line
// is one case, and take() walks a cursor over its fields, so the order here must be the one
// Describe writes. Python evaluates the range of a comprehension first, which is why each count
// comes before its items. One hash is printed per case, in input order.
const char* const PY_SIGHASH_LINES = R"PY(
def unhex(t): return b'' if t == '-' else bytes.fromhex(t)

for line in sys.stdin.read().splitlines():
    f = line.split(); p = 0
    def take():
        global p
        p += 1
        return f[p - 1]
    ver, lock = int(take()), int(take())
    ins = [(unhex(take()), int(take()), int(take())) for _ in range(int(take()))]
    outs = [(int(take()), unhex(take())) for _ in range(int(take()))]
    code, n, ht, amount, sv = unhex(take()), int(take()), int(take()), int(take()), int(take())
    h = bip143(ver, lock, ins, outs, code, n, ht, amount) if sv else legacy(ver, lock, ins, outs, code, n, ht)
    print(h.hex())
)PY";

std::string HexOrDash(const Bytes& b)
{
    // An empty string would leave no field between two blanks, and split() on the Python side
    // would then shift every later field by one; unhex turns the dash back into no bytes.
    return b.empty() ? "-" : test::Hex(b);
}

uint256 RandomHash(std::mt19937_64& rng)
{
    return uint256(test::RandomBytes(rng, 32));
}

/** Opcodes, pushes and separators, sometimes ending in a truncated push. */
CScript RandomScriptCode(std::mt19937_64& rng)
{
    // The separator is listed twice, so it makes up two in ten of the opcodes drawn: the legacy
    // hash drops it from the script code and the witness hash keeps it.
    static const opcodetype ops[] = {OP_CODESEPARATOR, OP_CODESEPARATOR, OP_DUP, OP_HASH160, OP_EQUALVERIFY,
                                     OP_CHECKSIG, OP_1, OP_0, OP_IF, OP_ENDIF};
    CScript script;
    const int nOps = static_cast<int>(rng() % 9);
    for (int i = 0; i < nOps; i++) {
        // Pushes of 0 to 89 bytes go past the 75 that a single length byte can announce, so
        // OP_PUSHDATA1 can turn up too. The random data may hold 0xab, the value of
        // OP_CODESEPARATOR, which inside a push is data and must stay in the hash.
        if (rng() % 3 == 0) {
            script << test::RandomBytes(rng, rng() % 90);
        } else {
            script << ops[rng() % (sizeof(ops) / sizeof(ops[0]))];
        }
    }
    // Each tail promises more than it holds: 05 wants five bytes and has one, 4c lacks its length
    // byte, 4d 01 has half of a two-byte length, 4d 00 01 wants 256 bytes and has one. The ab in
    // three of them is push data cut short, not a separator.
    static const std::vector<Bytes> truncated = {
        {0x05, 0xab}, {0x4c}, {0x4c, 0x10, 0xab}, {0x4d, 0x01}, {0x4d, 0x00, 0x01, 0xab}, {0x4e, 0x01, 0x02},
    };
    if (rng() % 3 == 0) {
        const Bytes& tail = truncated[rng() % truncated.size()];
        // Inserted raw, because operator<< would wrap the bytes in a well-formed push.
        script.insert(script.end(), tail.begin(), tail.end());
    }
    return script;
}

CMutableTransaction RandomTransaction(std::mt19937_64& rng)
{
    static const uint32_t sequences[] = {0, 1, 0xfffffffe, 0xffffffff, 0x00400010};
    CMutableTransaction tx;
    tx.nVersion = static_cast<int32_t>(rng() % 4 == 0 ? rng() : rng() % 3);
    tx.nLockTime = rng() % 2 ? static_cast<uint32_t>(rng()) : 0;
    // At least one input, since the test draws its index modulo vin.size().
    const int nIn = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < nIn; i++) {
        const uint32_t nSequence = rng() % 2 ? sequences[rng() % 5] : static_cast<uint32_t>(rng());
        // Describe does not pass on the OP_1 signature script, so a hash that took it in would
        // differ from the oracle's.
        tx.vin.emplace_back(RandomHash(rng), static_cast<uint32_t>(rng() % 5), CScript() << OP_1, nSequence);
    }
    // Zero to three outputs against one to four inputs, so SINGLE can meet an input without an
    // output of the same index, such as input 2 with one output.
    const int nOut = static_cast<int>(rng() % 4);
    for (int i = 0; i < nOut; i++) {
        const Bytes script = test::RandomBytes(rng, rng() % 40);
        tx.vout.emplace_back(static_cast<CAmount>(rng() % 5000000000LL), CScript(script.begin(), script.end()));
    }
    return tx;
}

std::string Describe(const CTransaction& tx, const CScript& code, unsigned int nIn, int nHashType, CAmount amount, SigVersion sv)
{
    std::ostringstream line;
    line << tx.nVersion << " " << tx.nLockTime << " " << tx.vin.size();
    for (const CTxIn& in : tx.vin) line << " " << test::Hex(in.prevout.hash) << " " << in.prevout.n << " " << in.nSequence;
    line << " " << tx.vout.size();
    for (const CTxOut& out : tx.vout) line << " " << out.nValue << " " << HexOrDash(Bytes(out.scriptPubKey.begin(), out.scriptPubKey.end()));
    // The signature version prints as a number, and the Python side takes zero for legacy and
    // anything else for BIP143.
    line << " " << HexOrDash(Bytes(code.begin(), code.end())) << " " << nIn << " " << nHashType << " " << amount << " " << sv << "\n";
    return line.str();
}

CMutableTransaction FromHex(const std::string& hex)
{
    const Bytes bytes = ParseHex(hex);
    CDataStream ss(bytes.begin(), bytes.end(), STREAM_NETWORK, PROTOCOL_VERSION);
    CMutableTransaction tx;
    ss >> tx;
    return tx;
}

} // namespace

// Our hashes and the case lines for Python grow in step and are compared only after the loop, so
// one Python run serves all 60 * 9 * 2 = 1080 hashes.
TEST(SignatureHash, MatchesAPython3OracleOnRandomTransactions)
{
    std::mt19937_64 rng(20261213);
    const int hashTypes[] = {0x01, 0x02, 0x03, 0x81, 0x82, 0x83, 0x00, 0x04};
    std::string input;
    std::vector<uint256> ours;
    for (int t = 0; t < 60; t++) {
        const CTransaction tx(RandomTransaction(rng));
        const PrecomputedTransactionData txdata(tx);
        const CScript code = RandomScriptCode(rng);
        const CAmount amount = static_cast<CAmount>(rng() % 2100000000000000LL);
        std::vector<int> types(std::begin(hashTypes), std::end(hashTypes));
        types.push_back(static_cast<int>(rng() % 256));
        for (int nHashType : types) {
            // In range for the witness hash, which aborts on a missing input; only the legacy call
            // may get the index vin.size().
            const unsigned int nIn = static_cast<unsigned int>(rng() % tx.vin.size());
            // Legacy, including an index past the inputs now and then.
            const unsigned int nInLegacy = rng() % 8 == 0 ? static_cast<unsigned int>(tx.vin.size()) : nIn;
            ours.push_back(SignatureHash(code, tx, nInLegacy, nHashType, amount, SIGVERSION_LEGACY));
            input += Describe(tx, code, nInLegacy, nHashType, amount, SIGVERSION_LEGACY);

            const uint256 witness = SignatureHash(code, tx, nIn, nHashType, amount, SIGVERSION_SEGWIT_V0);
            // The cached hashes in txdata are a shortcut and must not change the result, whichever
            // parts the hash type leaves out.
            EXPECT_EQ(SignatureHash(code, tx, nIn, nHashType, amount, SIGVERSION_SEGWIT_V0, &txdata), witness);
            ours.push_back(witness);
            input += Describe(tx, code, nIn, nHashType, amount, SIGVERSION_SEGWIT_V0);
        }
    }
    std::istringstream lines(test::RunPython(std::string(test::PY_SIGHASH) + PY_SIGHASH_LINES, input));
    std::istringstream cases(input);
    // If Python prints too few lines, expected stays empty and the comparison fails. The case line
    // read alongside names the failing case.
    for (const uint256& hash : ours) {
        std::string expected, description;
        lines >> expected;
        std::getline(cases, description);
        EXPECT_EQ(test::Hex(hash), expected) << description;
    }
}

TEST(SignatureHash, SeparatorsLeaveOnlyTheLegacyHashAndTheAmountOnlyTheWitnessHash)
{
    CMutableTransaction mtx;
    mtx.vin.emplace_back(uint256S("01"), 0);
    mtx.vin.emplace_back(uint256S("02"), 1);
    mtx.vout.emplace_back(1000, CScript() << OP_TRUE);
    mtx.vout.emplace_back(2000, CScript() << OP_2);
    const CTransaction tx(mtx);
    const CScript plain = CScript() << OP_DUP << OP_CHECKSIG;
    const CScript separated = CScript() << OP_DUP << OP_CODESEPARATOR << OP_CHECKSIG << OP_CODESEPARATOR;

    EXPECT_EQ(SignatureHash(plain, tx, 0, SIGHASH_ALL, 0, SIGVERSION_LEGACY),
              SignatureHash(separated, tx, 0, SIGHASH_ALL, 0, SIGVERSION_LEGACY));
    EXPECT_NE(SignatureHash(plain, tx, 0, SIGHASH_ALL, 0, SIGVERSION_SEGWIT_V0),
              SignatureHash(separated, tx, 0, SIGHASH_ALL, 0, SIGVERSION_SEGWIT_V0));
    // The amount has no place in the legacy preimage, so 1 and 2 give one hash; BIP143 signs it,
    // so there they must differ.
    EXPECT_EQ(SignatureHash(plain, tx, 0, SIGHASH_ALL, 1, SIGVERSION_LEGACY),
              SignatureHash(plain, tx, 0, SIGHASH_ALL, 2, SIGVERSION_LEGACY));
    EXPECT_NE(SignatureHash(plain, tx, 0, SIGHASH_ALL, 1, SIGVERSION_SEGWIT_V0),
              SignatureHash(plain, tx, 0, SIGHASH_ALL, 2, SIGVERSION_SEGWIT_V0));
    // Without the strict rules an undefined type 04 is hashed like ALL, but
    // the type itself is part of what is signed.
    EXPECT_NE(SignatureHash(plain, tx, 0, 0x04, 0, SIGVERSION_LEGACY),
              SignatureHash(plain, tx, 0, SIGHASH_ALL, 0, SIGVERSION_LEGACY));
    // Legacy SINGLE for input 2 with 2 outputs, and input 2 of 2: the number 1.
    mtx.vin.emplace_back(uint256S("03"), 2);
    // The third input is not in tx, which was built earlier and keeps two, so index 2 lacks an
    // output in three and an input in tx.
    const CTransaction three(mtx);
    EXPECT_EQ(SignatureHash(plain, three, 2, SIGHASH_SINGLE, 0, SIGVERSION_LEGACY), uint256S("01"));
    EXPECT_EQ(SignatureHash(plain, tx, 2, SIGHASH_ALL, 0, SIGVERSION_LEGACY), uint256S("01"));
    // The witness hash of SINGLE without its output commits to no output.
    EXPECT_NE(SignatureHash(plain, three, 2, SIGHASH_SINGLE, 0, SIGVERSION_SEGWIT_V0), uint256S("01"));
}

TEST(SignatureHash, Bip143NativeWitnessExample)
{
    const CTransaction tx(FromHex(
        "0100000002fff7f7881a8099afa6940d42d1e7f6362bec38171ea3edf433541db4e4ad969f0000000000eeffffffef51e1b804cc89d1"
        "82d279655c3aa89e815b1b309fe287d9b2b55d57b90ec68a0100000000ffffffff02202cb206000000001976a9148280b37df378db99"
        "f66f85c95a783a76ac7a6d5988ac9093510d000000001976a9143bde42dbee7e4dbe6a21b2d50ce2f0167faa815988ac11000000"));
    const PrecomputedTransactionData txdata(tx);
    EXPECT_EQ(test::Hex(txdata.hashPrevouts), "96b827c8483d4e9b96712b6713a7b68d6e8003a781feba36c31143470b4efd37");
    EXPECT_EQ(test::Hex(txdata.hashSequence), "52b0a642eea2fb7ae638c36f6252b6750293dbe574a806984b8e4d8548339a3b");
    EXPECT_EQ(test::Hex(txdata.hashOutputs), "863ef3e1a92afbfdb97f31ad0fc7683ee943e9abcf2501590ff8f6551f47e5e5");
    const Bytes code = ParseHex("76a9141d0f172a0ecb48aee1be1f2687d2963ae33f71a188ac");
    const CScript scriptCode(code.begin(), code.end());
    // The amount of the spent output, 6 coins in units of 1/100000000, does not appear in tx and
    // has to be handed in.
    const uint256 hash = SignatureHash(scriptCode, tx, 1, SIGHASH_ALL, 600000000, SIGVERSION_SEGWIT_V0, &txdata);
    EXPECT_EQ(test::Hex(hash), "c37af31116d1b27caf68aae9e3ac82f1477929014d5b917657d0eb49478cb670");
}

TEST(SignatureHashDeath, WitnessHashOfAMissingInputIsACallerError)
{
    CMutableTransaction mtx;
    mtx.vin.emplace_back(uint256S("01"), 0);
    const CTransaction tx(mtx);
    // Index 1 is one past the only input. The legacy hash would be the number 1 here, while the
    // witness hash ends the process; the empty pattern accepts any message.
    EXPECT_DEATH(SignatureHash(CScript(), tx, 1, SIGHASH_ALL, 0, SIGVERSION_SEGWIT_V0), "");
}
