// The one-call text forms of transactions and blocks written for logs.
#include "types/block.h"
#include "types/transaction.h"

#include "support/helpers.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

// Everything of this file in a namespace of its own: its helpers may share
// names with another file's compiled in the same unity batch.
namespace debug_text_tests {

namespace {

using test::Lines;

// The printed form runs in the same order as this literal, so the ten-digit short form expected
// below is its first ten digits, 8899aabbcc.
const uint256 HASH = uint256S("8899aabbccddeeff00112233445566778899aabbccddeeff0011223344556677");

// Builds a script from raw bytes through the range constructor, since operator<< would add opcodes
// or push prefixes. The result need not parse as a script; the tests only look at its hex.
CScript Bytes(size_t n, unsigned char c)
{
    const std::vector<unsigned char> v(n, c);
    return CScript(v.begin(), v.end());
}

// Gives the expected hex of a run of equal bytes: Repeat("ab", 100) is the 200 digits of a script
// of 100 bytes of 0xab.
std::string Repeat(const std::string& s, size_t n)
{
    std::string out;
    for (size_t i = 0; i < n; i++) out += s;
    return out;
}

TEST(DebugText, OutPointsAndInputs)
{
    // A default outpoint has a zero hash and the largest 32-bit index, 0xffffffff, printed as
    // unsigned decimal. The hash is cut to ten digits.
    EXPECT_EQ(COutPoint().ToString(), "COutPoint(0000000000, 4294967295)");
    EXPECT_EQ(COutPoint(HASH, 3).ToString(), "COutPoint(8899aabbcc, 3)");

    // A coinbase input shows its whole script, any other the first 24 digits.
    const CScript script100 = Bytes(100, 0xab);
    // The default outpoint is what makes this input a coinbase. Its sequence is left at the
    // default, and a default sequence is not printed.
    CTxIn coinbase(COutPoint(), script100);
    EXPECT_EQ(coinbase.ToString(), "CTxIn(COutPoint(0000000000, 4294967295), coinbase " + Repeat("ab", 100) + ")");
    // The same script on an ordinary input is cut to 24 digits, that is 12 of its 100 bytes.
    // Sequence 0 is not the default, so it does appear.
    CTxIn spend(COutPoint(HASH, 0), script100, 0);
    EXPECT_EQ(spend.ToString(), "CTxIn(COutPoint(8899aabbcc, 0), scriptSig=abababababababababababab, nSequence=0)");
    // A script shorter than the cut is printed whole, without padding: OP_DUP is the single byte
    // 0x76.
    CTxIn shortScript(COutPoint(HASH, 1), CScript() << OP_DUP, 7);
    EXPECT_EQ(shortScript.ToString(), "CTxIn(COutPoint(8899aabbcc, 1), scriptSig=76, nSequence=7)");
    EXPECT_EQ(CTxIn(COutPoint(HASH, 1)).ToString(), "CTxIn(COutPoint(8899aabbcc, 1), scriptSig=)");
}

TEST(DebugText, OutputValuesWithSignAndMagnitude)
{
    // Amounts are in units of one hundred-millionth and always show eight decimals. For -50000000
    // the whole part is 0, so the minus sign can't come from dividing the value and must be
    // handled separately. The smallest 64-bit value has no positive counterpart in its own type,
    // so a plain negation would overflow.
    const struct {
        CAmount nValue;
        std::string strValue;
    } cases[] = {
        {150000000, "1.50000000"},
        {5, "0.00000005"},
        {0, "0.00000000"},
        {-50000000, "-0.50000000"},
        {-1, "-0.00000001"}, // a null output
        {-250000000, "-2.50000000"},
        {2500000000LL * 100000000, "2500000000.00000000"},
        {std::numeric_limits<CAmount>::min(), "-92233720368.54775808"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CTxOut(c.nValue, CScript() << OP_TRUE).ToString(), "CTxOut(nValue=" + c.strValue + ", scriptPubKey=51)");
    }
    // A default output has the value -1 and an empty script, which prints nothing after the equals
    // sign.
    EXPECT_EQ(CTxOut().ToString(), "CTxOut(nValue=-0.00000001, scriptPubKey=)");
    // At most 30 hex digits of the script.
    EXPECT_EQ(CTxOut(1, Bytes(40, 0xcd)).ToString(), "CTxOut(nValue=0.00000001, scriptPubKey=" + Repeat("cd", 15) + ")");
}

TEST(DebugText, TransactionLines)
{
    CMutableTransaction mtx;
    mtx.nVersion = 2;
    mtx.nLockTime = 99;
    // The sequence is one below the default 0xffffffff, so the text has to show it, as 4294967294.
    mtx.vin.emplace_back(COutPoint(HASH, 0), CScript() << OP_1, 0xfffffffe);
    mtx.vin.emplace_back(COutPoint(HASH, 1));
    // Only the second input gets a witness, and its second item is empty. An empty item prints as
    // nothing after the separator, hence "(0102, )", while the input without a witness still gets
    // its own line.
    mtx.vin[1].scriptWitness.stack = {{0x01, 0x02}, {}};
    mtx.vout.emplace_back(5, CScript() << OP_2);
    const CTransaction tx(mtx);

    const std::string text = tx.ToString();
    const std::vector<std::string> lines = Lines(text);
    // One header line, two inputs, two witnesses and one output. The witnesses follow as a group
    // after all inputs, not each beside its own input.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(lines[0], "CTransaction(hash=" + tx.GetHash().ToString().substr(0, 10) +
                            ", ver=2, vin.size=2, vout.size=1, nLockTime=99)");
    EXPECT_EQ(lines[1], "    CTxIn(COutPoint(8899aabbcc, 0), scriptSig=51, nSequence=4294967294)");
    EXPECT_EQ(lines[2], "    CTxIn(COutPoint(8899aabbcc, 1), scriptSig=)");
    EXPECT_EQ(lines[3], "    CScriptWitness()");
    EXPECT_EQ(lines[4], "    CScriptWitness(0102, )");
    EXPECT_EQ(lines[5], "    CTxOut(nValue=0.00000005, scriptPubKey=52)");

    // A default transaction shows a zero hash rather than the hash of its empty content.
    EXPECT_EQ(CTransaction().ToString(), "CTransaction(hash=0000000000, ver=1, vin.size=0, vout.size=0, nLockTime=0)\n");
}

// Fills the header fields that HeaderLine spells out as literals, so the two must be changed
// together. The merkle root stays zero, and the same transaction goes in twice to give the
// expected vtx=2.
template <typename Block>
Block SampleBlock()
{
    Block block;
    block.nVersion = 0x20000000;
    block.hashPrevBlock = HASH;
    block.nTime = 1500000000;
    block.nBits = 0x1d00ffff;
    block.nNonce = 42;
    CMutableTransaction mtx;
    mtx.vout.emplace_back(1, CScript());
    block.vtx.push_back(MakeSharedTransaction(mtx));
    block.vtx.push_back(MakeSharedTransaction(mtx));
    return block;
}

// Builds the expected first line with full-length hashes, the version as prefixed hex and nBits as
// bare hex. The tail goes before the closing bracket, where the layouts with a certificate add
// their message. Taking the base header lets one helper serve all three block types.
std::string HeaderLine(const std::string& name, const CBlockHeader& header, const std::string& tail)
{
    return name + "(hash=" + header.GetHash().ToString() + ", ver=0x20000000, hashPrevBlock=" + HASH.ToString() +
           ", hashMerkleRoot=" + uint256().ToString() + ", nTime=1500000000, nBits=1d00ffff, nNonce=42, vtx=2" + tail + ")";
}

TEST(DebugText, BlocksOfEachLayout)
{
    const CBlock block = SampleBlock<CBlock>();
    const std::string txText = block.vtx[0]->ToString();
    EXPECT_EQ(block.ToString(), HeaderLine("CBlock", block, "") + "\n  " + txText + "\n  " + txText + "\n");

    // An empty line follows each transaction (of two lines each here).
    const std::vector<std::string> lines = Lines(block.ToString());
    // One header line, then three lines per transaction: its own header, its single output and the
    // empty line. The empty lines are therefore at 3 and 6.
    ASSERT_EQ(lines.size(), 1u + 2 * 3);
    EXPECT_EQ(lines[1], "  " + Lines(txText)[0]);
    EXPECT_EQ(lines[3], "");
    EXPECT_EQ(lines[6], "");

    CBlock2 block2 = SampleBlock<CBlock2>();
    // An empty certificate is shown as the word "empty", not as a blank.
    EXPECT_EQ(Lines(block2.ToString())[0], HeaderLine("CBlock2", block2, ", message=empty"));
    block2.strCertificate = "cert|part";
    EXPECT_EQ(Lines(block2.ToString())[0], HeaderLine("CBlock2", block2, ", message=cert|part"));

    CBlock3 block3 = SampleBlock<CBlock3>();
    block3.strCertificate = "c";
    // The mini blocks must not reach the text at all. This digit run does not occur in HASH as
    // printed, so the search can't match the previous-block hash by accident.
    block3.strMiniBlocks = "ffeeddccbbaa";
    const std::string text3 = block3.ToString();
    EXPECT_EQ(Lines(text3)[0], HeaderLine("CBlock3", block3, ", message=c"));
    EXPECT_EQ(text3.find("ffeeddccbbaa"), std::string::npos);
    EXPECT_EQ(Lines(text3).size(), lines.size());

    CBlock negative;
    negative.nVersion = -1;
    // The version prints as its 32-bit pattern. The comma in the searched text fixes the length at
    // eight digits, so a value widened to 64 bits would not match.
    EXPECT_NE(negative.ToString().find("ver=0xffffffff,"), std::string::npos);
}

} // namespace

} // namespace debug_text_tests
