// Writing transactions as hex and scripts as assembly and byte-keeping text.
#include "types/core_write.h"

#include "base/utilstrencodings.h"
#include "types/core_read.h"
#include "types/transaction.h"

#include "support/helpers.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using test::Hex;

// Builds the script from raw bytes, so the cases can hold truncated pushes that no script builder
// would write.
CScript ScriptOf(const std::string& hex)
{
    const std::vector<unsigned char> bytes = ParseHex(hex);
    return CScript(bytes.begin(), bytes.end());
}

TEST(EncodeHexTx, WitnessDataOnlyWhenAsked)
{
    CMutableTransaction mtx;
    mtx.nVersion = 2;
    // The input keeps an empty script and the highest sequence, which is the 00 and ffffffff in
    // the text expected below.
    mtx.vin.emplace_back(uint256S(std::string(64, '1')), 1);
    mtx.vin[0].scriptWitness.stack = {{0x01, 0x02}, {}};
    mtx.vout.emplace_back(1000, CScript() << OP_1);
    const CTransaction tx(mtx);

    const std::string in = "01" + std::string(64, '1') + "01000000" "00" "ffffffff";
    const std::string out = "01" "e803000000000000" "01" "51";
    // The parts in and out are shared by both forms. Only the marker and flag 0001 and the witness
    // before the lock time set them apart.
    EXPECT_EQ(EncodeHexTx(tx), "02000000" "0001" + in + out + "02" "020102" "00" "00000000");
    EXPECT_EQ(EncodeHexTx(tx, SERIALIZE_WITHOUT_WITNESS), "02000000" + in + out + "00000000");

    // What is written reads back to the same transaction.
    CMutableTransaction back;
    ASSERT_TRUE(DecodeHexTx(back, EncodeHexTx(tx), false));
    EXPECT_EQ(CTransaction(back).GetWitnessHash(), tx.GetWitnessHash());
}

/** A push of a strictly encoded signature (r = s = 1) with the given hash-type byte. */
std::string SignaturePush(const std::string& hashType) { return "09" "3006020101020101" + hashType; }

TEST(ScriptToAsmStr, Elements)
{
    // Pushes of up to four bytes print as numbers with the sign in the top bit: 81 is -1, 80 is
    // negative zero and prints as 0. Five bytes or more print as hex. A hash type is named only if
    // the flag is set, the script is spendable, the signature is strict DER and the type is 01 to
    // 03, with or without 80. Otherwise the whole push stays hex.
    const struct {
        std::string script;
        bool fSighash;
        std::string asmText;
    } cases[] = {
        {"", false, ""},
        {"004f5160", false, "0 -1 1 16"},
        {"0180", false, "0"},
        {"0181", false, "-1"},
        {"04ffffff7f", false, "2147483647"},
        {"04ffffffff", false, "-2147483647"},
        {"020100", false, "1"}, // not minimal, read anyway
        {"4c00", false, "0"},
        {"4c", false, "[error]"},
        {"764c", false, "OP_DUP [error]"},
        {"760201", false, "OP_DUP [error]"},
        {"ba", false, "OP_UNKNOWN"},
        {"ff", false, "OP_INVALIDOPCODE"},
        {"50b1b9", false, "OP_RESERVED OP_CHECKLOCKTIMEVERIFY OP_NOP10"},
        {"0501020304ff", false, "01020304ff"},
        {SignaturePush("01"), true, "3006020101020101[ALL]"},
        {SignaturePush("01"), false, "300602010102010101"},
        {"6a" + SignaturePush("01"), true, "OP_RETURN 300602010102010101"},
        {SignaturePush("04"), true, "300602010102010104"},
        {SignaturePush("00"), true, "300602010102010100"},
        {SignaturePush("83"), true, "3006020101020101[SINGLE|ANYONECANPAY]"},
        {SignaturePush("81") + SignaturePush("02"), true, "3006020101020101[ALL|ANYONECANPAY] 3006020101020101[NONE]"},
        {"09" "3007020101020101" "01", true, "300702010102010101"}, // bad DER length
        {"0401020301", true, "16974337"},                            // short pushes stay numbers
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ScriptToAsmStr(ScriptOf(c.script), c.fSighash), c.asmText) << c.script;
    }

    // A script too long to evaluate is unspendable: no hash-type decoding.
    CScript longScript = ScriptOf(SignaturePush("01"));
    // The pushed data alone reaches the size limit, so with its length prefix and the signature
    // the script exceeds it.
    longScript << std::vector<unsigned char>(MAX_SCRIPT_BYTES, 0);
    const std::string text = ScriptToAsmStr(longScript, true);
    // Nine bytes make 18 digits, and the space after them shows that no [ALL] was added.
    EXPECT_EQ(text.substr(0, 19), "300602010102010101 ");
}

TEST(FormatScript, KeepsEveryByte)
{
    // Push bytes and their data become separate raw words, 02abcd giving 0x02 0xabcd, so a longer
    // push than needed keeps its form. A push cut short goes into one word with the rest of the
    // script, as in 0x03abcd. Bytes without a word of their own stay hex.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"00517602abcd", "0 1 DUP 0x02 0xabcd"},
        {"4c00", "0x4c00"},
        {"4c", "0x4c"},
        {"4f60", "-1 16"},
        {"50baff", "0x50 0xba 0xff"},
        {"61b1b2b9ac", "NOP CHECKLOCKTIMEVERIFY CHECKSEQUENCEVERIFY NOP10 CHECKSIG"},
        {"4c02abcd", "0x4c02 0xabcd"},
        {"4d0100ee", "0x4d0100 0xee"},
        {"7603abcd", "DUP 0x03abcd"},
        {"764e0100", "DUP 0x4e0100"},
    };
    for (const auto& [script, text] : cases) EXPECT_EQ(FormatScript(ScriptOf(script)), text) << script;
}

// This holds because a 0x word is parsed as raw bytes, so even scripts that make no sense survive
// the round trip.
TEST(FormatScript, ParsesBackToTheSameBytes)
{
    // The fixed seed repeats the same 500 scripts on every run. They are 0 to 39 random bytes
    // long, so many of them end inside a push.
    std::mt19937_64 rng(110);
    for (int round = 0; round < 500; round++) {
        const CScript script = [&] {
            const std::vector<unsigned char> bytes = test::RandomBytes(rng, rng() % 40);
            return CScript(bytes.begin(), bytes.end());
        }();
        EXPECT_EQ(Hex(ParseScript(FormatScript(script))), Hex(script)) << FormatScript(script);
    }
}

} // namespace
