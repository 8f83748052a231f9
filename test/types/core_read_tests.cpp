// Reading transactions and blocks from hex, scripts from words, and hashes
// and bytes from hex JSON values.
#include "types/core_read.h"

#include "base/streams.h"
#include "base/version.h"
#include "types/block.h"
#include "types/transaction.h"

#include "support/helpers.h"

#include <gtest/gtest.h>
#include <univalue.h>

#include <cctype>
#include <stdexcept>
#include <string>
#include <vector>

// Everything of this file in a namespace of its own: its helpers may share
// names with another file's compiled in the same unity batch.
namespace core_read_tests {

namespace {

using test::Hex;

/** No inputs and one output of 1 pellard paying to OP_1, written without witness data. */
const std::string NO_INPUTS = "01000000"
                              "00"
                              "01"
                              "0100000000000000"
                              "01"
                              "51"
                              "00000000";

// All digits are alike, so the hash reads the same in serialized and in displayed byte order.
const std::string PREVOUT_HASH(64, '1');

/** One input with the witness stack {01 02, (empty)} and one output of 1000. */
const std::string WITNESS_TX_PLAIN = "02000000"
                                     "01" + PREVOUT_HASH + "01000000" "00" "ffffffff"
                                     "01" "e803000000000000" "01" "51"
                                     "00000000";
// The same transaction with the marker 00 and flag 01 after the version. The witness stands before
// the lock time: 02 items, then 02 0102 for the two-byte item and 00 for the empty one.
const std::string WITNESS_TX_FULL = "02000000"
                                    "0001"
                                    "01" + PREVOUT_HASH + "01000000" "00" "ffffffff"
                                    "01" "e803000000000000" "01" "51"
                                    "02" "020102" "00"
                                    "00000000";

// The cast to unsigned char is needed because toupper is undefined for negative values other than
// EOF.
std::string Upper(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Serializes with the stream's default flags, so witness data in a transaction is written too.
template <typename T>
std::string HexOf(const T& obj)
{
    CDataStream ss(STREAM_NETWORK, PROTOCOL_VERSION);
    ss << obj;
    return Hex(ss);
}

TEST(DecodeHexTx, RejectsNonHexAndLeftOverBytes)
{
    // Covers the empty text, odd digit counts, non-hex digits at the start and in the middle, one
    // byte too many and one byte too few. The g replaces a digit, so that text keeps its even
    // length and fails for the digit alone.
    const std::string rejected[] = {
        "", "0", WITNESS_TX_PLAIN.substr(1), "zz" + WITNESS_TX_PLAIN, WITNESS_TX_PLAIN.substr(0, 20) + "g" + WITNESS_TX_PLAIN.substr(21),
        NO_INPUTS + "00", WITNESS_TX_PLAIN + "00", WITNESS_TX_FULL + "00", WITNESS_TX_PLAIN.substr(0, WITNESS_TX_PLAIN.size() - 2),
    };
    for (bool fTryNoWitness : {false, true}) {
        for (const std::string& text : rejected) {
            // A fresh object for each text, so nothing from an earlier attempt can carry over.
            CMutableTransaction mtx;
            EXPECT_FALSE(DecodeHexTx(mtx, text, fTryNoWitness)) << text << " flag " << fTryNoWitness;
        }
        CMutableTransaction mtx;
        // Upper-case digits are accepted. The version bytes 02000000 are little-endian and give 2.
        EXPECT_TRUE(DecodeHexTx(mtx, Upper(WITNESS_TX_PLAIN), fTryNoWitness));
        EXPECT_EQ(mtx.nVersion, 2);
    }
}

TEST(DecodeHexTx, NoInputsReadsOnlyInTheFormWithoutWitness)
{
    CMutableTransaction mtx;
    // With the flag on, 00 is read as an empty input list and 01 as one output. The eight value
    // bytes 0100000000000000 are little-endian, hence the value 1.
    ASSERT_TRUE(DecodeHexTx(mtx, NO_INPUTS, true));
    EXPECT_EQ(mtx.nVersion, 1);
    EXPECT_TRUE(mtx.vin.empty());
    ASSERT_EQ(mtx.vout.size(), 1u);
    EXPECT_EQ(mtx.vout[0].nValue, 1);
    EXPECT_EQ(Hex(mtx.vout[0].scriptPubKey), "51");
    EXPECT_EQ(mtx.nLockTime, 0u);

    // Read with witness allowed, the empty input list is the marker and 01 the flag.
    CMutableTransaction other;
    EXPECT_FALSE(DecodeHexTx(other, NO_INPUTS, false));
}

TEST(DecodeHexTx, WitnessFormReadsWithEitherFlag)
{
    CMutableTransaction plain;
    // The form without witness also reads when the flag is off, and its hash is the reference for
    // the loop below.
    ASSERT_TRUE(DecodeHexTx(plain, WITNESS_TX_PLAIN, false));
    const CTransaction txPlain(plain);
    for (bool fTryNoWitness : {false, true}) {
        CMutableTransaction mtx;
        // With the flag on, a reading without witness would take 00 as no inputs and 01 as one
        // output: eight value bytes, a length of 11 hex or 17 script bytes, then the lock time.
        // Bytes are left over, so that reading cannot count and the witness form has to win.
        ASSERT_TRUE(DecodeHexTx(mtx, WITNESS_TX_FULL, fTryNoWitness));
        ASSERT_EQ(mtx.vin.size(), 1u);
        EXPECT_EQ(mtx.vin[0].scriptWitness.stack, (std::vector<std::vector<unsigned char>>{{0x01, 0x02}, {}}));
        const CTransaction tx(mtx);
        // The transaction hash leaves the witness out and so equals that of the plain form. The
        // witness hash covers it and must differ.
        EXPECT_EQ(tx.GetHash(), txPlain.GetHash());
        EXPECT_NE(tx.GetWitnessHash(), tx.GetHash());
    }
}

// The Merkle root is not set and the nonce is not searched for. The decoders are expected to read
// the block all the same, so they test layout and not validity.
CBlockHeader SampleHeader()
{
    CBlockHeader header;
    header.nVersion = 0x20000000;
    header.hashPrevBlock = uint256S("00000000000000000000000000000000000000000000000000000000000000ab");
    header.nTime = 1500000000;
    header.nBits = 0x1d00ffff;
    header.nNonce = 7;
    return header;
}

// Works for any block type that can be built from a header and has a vtx list. The one transaction
// carries a witness, so a lost witness shows up in its witness hash.
template <typename Block>
Block SampleBlock()
{
    Block block(SampleHeader());
    CMutableTransaction mtx;
    EXPECT_TRUE(DecodeHexTx(mtx, WITNESS_TX_FULL, false));
    block.vtx.push_back(MakeSharedTransaction(mtx));
    return block;
}

TEST(DecodeHexBlk, PlainLayoutIgnoresTrailingBytes)
{
    const CBlock block = SampleBlock<CBlock>();
    const std::string hex = HexOf(block);
    // Unlike a transaction, a block may be followed by more bytes, as long as they are valid hex.
    for (const std::string& text : {hex, hex + "00ff"}) {
        CBlock read;
        ASSERT_TRUE(DecodeHexBlk(read, text));
        EXPECT_EQ(read.GetHash(), block.GetHash());
        ASSERT_EQ(read.vtx.size(), 1u);
        EXPECT_EQ(read.vtx[0]->GetWitnessHash(), block.vtx[0]->GetWitnessHash());
    }
    CBlock read;
    // Two digits fewer cut off the last byte, whereas the extra 0 below makes the digit count odd.
    EXPECT_FALSE(DecodeHexBlk(read, hex.substr(0, hex.size() - 2)));
    EXPECT_FALSE(DecodeHexBlk(read, hex + "0"));
    EXPECT_FALSE(DecodeHexBlk(read, ""));
}

TEST(DecodeHexBlk, CertificateLayoutsReportTheReadFailure)
{
    CBlock2 block2 = SampleBlock<CBlock2>();
    block2.strCertificate = "certificate";
    const std::string hex2 = HexOf(block2);
    CBlock2 read2;
    std::string strError;
    // The extra ff is ignored in this layout too, and a successful read leaves strError empty.
    ASSERT_TRUE(DecodeHexBlk2(read2, hex2 + "ff", strError));
    EXPECT_EQ(read2.strCertificate, "certificate");
    EXPECT_EQ(read2.GetHash(), block2.GetHash());
    EXPECT_EQ(strError, "");

    // One byte short is valid hex, so the failure comes from reading the stream and its message
    // lands in strError.
    EXPECT_FALSE(DecodeHexBlk2(read2, hex2.substr(0, hex2.size() - 2), strError));
    EXPECT_NE(strError.find("end of data"), std::string::npos) << strError;

    CBlock3 block3 = SampleBlock<CBlock3>();
    block3.strCertificate = "c";
    block3.strMiniBlocks = "none";
    const std::string hex3 = HexOf(block3);
    CBlock3 read3;
    strError.clear();
    ASSERT_TRUE(DecodeHexBlk3(read3, hex3, strError));
    EXPECT_EQ(read3.strCertificate, "c");
    EXPECT_EQ(read3.strMiniBlocks, "none");
    ASSERT_EQ(read3.vtx.size(), 1u);

    // A certificate announced longer than the data.
    EXPECT_FALSE(DecodeHexBlk3(read3, HexOf(SampleHeader()) + "fd0010" + "6162", strError));
    // In fd0010 the fd announces a 16-bit little-endian length, here 0x1000 or 4096 bytes, and
    // only the two bytes 61 62 follow.
    EXPECT_NE(strError.find("end of data"), std::string::npos) << strError;

    // A marker text shows that bad hex is refused without touching strError, so a caller can't
    // count on a message for every failure.
    strError = "untouched";
    EXPECT_FALSE(DecodeHexBlk3(read3, "xyz", strError));
    EXPECT_EQ(strError, "untouched");
}

// Takes script words, not hex, and returns the compiled script's bytes as hex.
std::string ParseHex(const std::string& text)
{
    return Hex(ParseScript(text));
}

std::string ParseError(const std::string& text)
{
    return test::RuntimeErrorText([&] { ParseScript(text); });
}

TEST(ParseScript, Words)
{
    // Numbers -1 and 1 to 16 have opcodes of their own, so 16 gives 60. Others are pushed
    // little-endian with the sign in the top bit: 17 is 01 11, but 128 needs a second byte, 02
    // 8000, because 80 alone would be negative zero. Words with 0x go in raw without a push
    // opcode, while quoted text is pushed with its length, so 'abc' becomes 03616263.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {" \t\n  ", ""},
        {"1 2 OP_ADD 3 OP_EQUAL", "5152935387"},
        {"1 2 ADD 3 EQUAL", "5152935387"},
        {"\tDUP  HASH160\n", "76a9"},
        {"0", "00"},
        {"-", "00"},
        {"-0", "00"},
        {"-1", "4f"},
        {"16", "60"},
        {"17", "0111"},
        {"-17", "0191"},
        {"127", "017f"},
        {"128", "028000"},
        {"-128", "028080"},
        {"255", "02ff00"},
        {"9223372036854775807", "08ffffffffffffff7f"},
        {"0x51", "51"},
        {"0x4c02 0xABcd", "4c02abcd"},
        {"'abc'", "03616263"},
        {"''", "00"},
    };
    for (const auto& [text, hex] : cases) {
        EXPECT_EQ(ParseHex(text), hex) << "'" << text << "'";
    }
    // A quoted word ends at the first separator.
    EXPECT_EQ(ParseError("'a b'"), "script parse error");
}

// One bad word spoils the whole text, as in 1 2 X. Names and the 0x prefix are case-sensitive, hex
// needs whole bytes and at least one, and a carriage return does not separate words. Small numbers
// are written as numerals only, so OP_1 is refused.
TEST(ParseScript, UnknownWordsThrow)
{
    for (const char* text : {"dup", "0X51", "0x", "0x5", "0xzz", "'abc", "abc'", "'", "NOP2", "OP_NOP2", "1\r",
                                    "OP_1", "OP_0", "OP_UNKNOWN", "OP_PUSHDATA1", "PUSHDATA1", "INVALIDOPCODE", "1 2 X",
                                    "+1", "1-"}) {
        EXPECT_EQ(ParseError(text), "script parse error") << text;
    }
}

TEST(ParseScript, EveryNamedOpcodeWithAndWithoutPrefix)
{
    int named = 0;
    for (int op = 0; op <= 0xff; op++) {
        const std::string name = GetOpName(static_cast<opcodetype>(op));
        // Skips codes without a name and those whose name has no OP_ prefix, such as the small
        // numbers.
        if (name.compare(0, 3, "OP_") != 0 || name == "OP_UNKNOWN") continue;
        // The parser knows OP_RESERVED and the span from OP_NOP to OP_NOP10. Named opcodes outside
        // it, such as OP_PUSHDATA1, must be refused with and without the prefix.
        const bool inTable = op == OP_RESERVED || (op >= OP_NOP && op <= OP_NOP10);
        for (const std::string& word : {name, name.substr(3)}) {
            if (inTable) {
                EXPECT_EQ(ParseHex(word), Hex(std::vector<unsigned char>{static_cast<unsigned char>(op)})) << word;
            } else {
                EXPECT_EQ(ParseError(word), "script parse error") << word;
            }
        }
        named += inTable;
    }
    // OP_NOP is 0x61 and OP_NOP10 is 0xb9, which makes 89 codes, and OP_RESERVED is the 90th. The
    // count also fails if a code in the span loses its name and is skipped above.
    EXPECT_EQ(named, 90);
}

TEST(ParseHash, HexTextsAndJsonValues)
{
    const std::string hex = "00000000000000000000000000000000000000000000000000000000000000ab";
    EXPECT_EQ(ParseHashStr(hex, "txid"), uint256S(hex));
    EXPECT_EQ(ParseHashUV(UniValue(hex), "txid"), uint256S(hex));
    EXPECT_EQ(test::RuntimeErrorText([] { ParseHashStr("zz", "txid"); }), "txid must be hexadecimal string (not 'zz')");
    EXPECT_EQ(test::RuntimeErrorText([] { ParseHashStr("", "txid"); }), "txid must be hexadecimal string (not '')");
    // A JSON value that is not a string counts as empty text, so the message quotes nothing
    // instead of 5.
    EXPECT_EQ(test::RuntimeErrorText([] { ParseHashUV(UniValue(5), "blockhash"); }), "blockhash must be hexadecimal string (not '')");
    EXPECT_EQ(test::RuntimeErrorText([] { ParseHashUV(UniValue("abc"), "blockhash"); }), "blockhash must be hexadecimal string (not 'abc')");

    // Hex of either case is read, but an odd number of digits is refused.
    EXPECT_EQ(ParseHexUV(UniValue("ABcd"), "data"), (std::vector<unsigned char>{0xab, 0xcd}));
    EXPECT_EQ(test::RuntimeErrorText([] { ParseHexUV(UniValue("abc"), "data"); }), "data must be hexadecimal string (not 'abc')");
    EXPECT_EQ(test::RuntimeErrorText([] { ParseHexUV(UniValue(true), "data"); }), "data must be hexadecimal string (not '')");
}

} // namespace

} // namespace core_read_tests
