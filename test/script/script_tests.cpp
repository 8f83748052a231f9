// Scripts as values: push building, script numbers, opcode names, shape tests,
// signature-operation counts, pattern removal and error texts.
#include "script/script.h"
#include "script/script_error.h"

#include "base/streams.h"
#include "base/version.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

typedef std::vector<unsigned char> Bytes;

// Gives plain bytes so that scripts can be compared with literal vectors. Pushing the result with
// << also selects the data push, which is how one script becomes a single stack element of
// another.
Bytes ScriptBytes(const CScript& script)
{
    return Bytes(script.begin(), script.end());
}

// Takes the bytes verbatim through the range constructor and adds no push prefix. That makes
// malformed scripts possible, such as a lone 0x4c, which the push operators would not produce.
CScript RawScript(const Bytes& bytes)
{
    return CScript(bytes.begin(), bytes.end());
}

// The first argument is taken by value, so the caller's vector stays as it was and passing the
// same vector twice is fine.
Bytes Concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

// The lengths sit on both sides of each change of prefix: 75 is the last direct push, 255 the last
// with a one-byte length and 65535 the last with two. Lengths are little-endian, so 256 is written
// 00 01 after 0x4d.
TEST(ScriptPush, ShortestPrefixForEachLength)
{
    struct Case {
        size_t nLen;
        Bytes prefix;
    };
    const std::vector<Case> cases = {
        {0, {0x00}},
        {1, {0x01}},
        {75, {0x4b}},
        {76, {0x4c, 0x4c}},
        {255, {0x4c, 0xff}},
        {256, {0x4d, 0x00, 0x01}},
        {65535, {0x4d, 0xff, 0xff}},
        {65536, {0x4e, 0x00, 0x00, 0x01, 0x00}},
    };
    for (const Case& c : cases) {
        const Bytes data(c.nLen, 0xab);
        CScript script;
        script << data;
        EXPECT_EQ(ScriptBytes(script), Concat(c.prefix, data)) << "length " << c.nLen;

        // Reading the push back yields the data and consumes the whole script.
        CScript::const_iterator pc = script.begin();
        opcodetype opcode;
        Bytes vch;
        // GetOp moves pc past the opcode, its length bytes and its data. For length 0 the opcode
        // 0x00 succeeds with an empty vector, which equals the empty data.
        ASSERT_TRUE(script.GetOp(pc, opcode, vch));
        EXPECT_EQ(vch, data);
        EXPECT_TRUE(pc == script.end());
    }

    // A single byte of value 1 stays a data push, never OP_1.
    CScript one;
    one << Bytes{0x01};
    EXPECT_EQ(ScriptBytes(one), (Bytes{0x01, 0x01}));
}

TEST(ScriptPush, IntegersAndOpcodes)
{
    CScript script;
    // Small integers become single opcodes: -1 is 0x4f, 0 is 0x00, and 1 to 16 are 0x51 to 0x60.
    // Outside that range a number is pushed as data: 17 gives 01 11, and -2 gives 01 82, the sign
    // being the top bit of the last byte.
    script << -1 << 0 << 1 << 16 << 17 << -2 << OP_CHECKSIG;
    EXPECT_EQ(ScriptBytes(script), (Bytes{0x4f, 0x00, 0x51, 0x60, 0x01, 0x11, 0x01, 0x82, 0xac}));

    // The genesis input script's pushes.
    CScript genesis;
    // 486604799 is 0x1d00ffff, stored little-endian as ff ff 00 1d behind the length 04. The top
    // byte 0x1d leaves the sign bit clear, so no padding byte follows. The 4 is wrapped in
    // CScriptNum to get 01 04; as a plain integer it would become the one byte 0x54.
    genesis << 486604799 << CScriptNum(4);
    EXPECT_EQ(ScriptBytes(genesis), (Bytes{0x04, 0xff, 0xff, 0x00, 0x1d, 0x01, 0x04}));

    // A script number is always a data push, 0 an empty one.
    CScript num;
    num << CScriptNum(0) << CScriptNum(5);
    EXPECT_EQ(ScriptBytes(num), (Bytes{0x00, 0x01, 0x05}));

    CScript bad;
    try {
        // 256 is the first value that does not fit in one opcode byte. FAIL runs only if the
        // operator returns normally, and an exception of another type would escape the catch and
        // fail the test as well.
        bad << static_cast<opcodetype>(256);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "CScript::operator<<(): invalid opcode");
    }
    EXPECT_THROW(bad << static_cast<opcodetype>(-1), std::runtime_error);
    // A refused opcode must leave the script unchanged, so the range check has to come before any
    // byte is appended.
    EXPECT_TRUE(bad.empty());
}

TEST(ScriptNum, Encoding)
{
    // The encoding is a little-endian magnitude with the sign in the top bit of the last byte. If
    // the magnitude already uses that bit, an extra byte carries the sign: 127 is 7f, but 128 is
    // 80 00 and -128 is 80 80. The smallest int64 has magnitude 2^63, which fills eight bytes and
    // needs a ninth for its sign.
    const std::vector<std::pair<int64_t, Bytes>> cases = {
        {0, {}},
        {1, {0x01}},
        {-1, {0x81}},
        {127, {0x7f}},
        {128, {0x80, 0x00}},
        {-128, {0x80, 0x80}},
        {255, {0xff, 0x00}},
        {-255, {0xff, 0x80}},
        {256, {0x00, 0x01}},
        {32767, {0xff, 0x7f}},
        {-32768, {0x00, 0x80, 0x80}},
        {2147483647, {0xff, 0xff, 0xff, 0x7f}},
        {-2147483648LL, {0x00, 0x00, 0x00, 0x80, 0x80}},
        {std::numeric_limits<int64_t>::max(), {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f}},
        {std::numeric_limits<int64_t>::min(), {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x80}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CScriptNum::ToBytes(c.first), c.second) << c.first;
        EXPECT_EQ(CScriptNum(c.first).ToBytes(), c.second) << c.first;
        // The smallest int64 is left out of the round trip, because its nine bytes exceed the
        // limit of 8 passed to the constructor.
        if (c.second.size() <= 8) {
            // Every minimal encoding decodes back to its value.
            EXPECT_EQ(CScriptNum(c.second, true, 8).m_value, c.first) << c.first;
        }
    }
}

TEST(ScriptNum, DecodingRules)
{
    // With the minimality flag off, redundant forms are read by value: 80 and 00 80 are negative
    // zeros and give 0, and 01 00 gives 1. The form ff 80 passes with the flag on, since ff
    // already uses its top bit and the sign needs a byte of its own.
    EXPECT_EQ(CScriptNum(Bytes{0x80}, false).m_value, 0);
    EXPECT_EQ(CScriptNum(Bytes{0x00, 0x80}, false).m_value, 0);
    EXPECT_EQ(CScriptNum(Bytes{0x01, 0x00}, false).m_value, 1);
    EXPECT_EQ(CScriptNum(Bytes{0xff, 0x80}, true).m_value, -255);

    // Each form has a shorter equivalent. The zeros, negative ones included, should be the empty
    // vector, 01 00 should be 01, and 7f 80 is -127, which fits in the single byte ff.
    const std::vector<Bytes> nonMinimal = {{0x00}, {0x80}, {0x00, 0x80}, {0x01, 0x00}, {0x7f, 0x80}, {0x00, 0x00, 0x00}};
    for (const Bytes& b : nonMinimal) {
        try {
            CScriptNum n(b, true);
            FAIL() << "accepted non-minimal form of size " << b.size();
        } catch (const scriptnum_error& e) {
            EXPECT_STREQ(e.what(), "non-minimally encoded script number");
        }
    }

    // The bytes read as 0x80000001, that is 2147483649. The final 00 is required because 80 has
    // its top bit set, so this form is minimal and its size alone gets it refused. The size rule
    // holds even with the minimality flag off.
    const Bytes five = {0x01, 0x00, 0x00, 0x80, 0x00};
    try {
        CScriptNum n(five, false);
        FAIL() << "five bytes accepted at the default size";
    } catch (const scriptnum_error& e) {
        EXPECT_STREQ(e.what(), "script number overflow");
    }
    // A limit of 5 lets the value in, and m_value keeps it whole. GetInt32 saturates instead of
    // wrapping: 2147483649 becomes 2147483647, and its negative becomes the smallest int32.
    const CScriptNum big(five, true, 5);
    EXPECT_EQ(big.m_value, 2147483649LL);
    EXPECT_EQ(big.GetInt32(), 2147483647);
    EXPECT_EQ(CScriptNum(Bytes{0x01, 0x00, 0x00, 0x80, 0x80}, true, 5).GetInt32(), -2147483647 - 1);
    EXPECT_EQ(CScriptNum(-5).GetInt32(), -5);
}

TEST(ScriptNum, Arithmetic)
{
    const CScriptNum a(10), b(-3);
    EXPECT_EQ((a + b).m_value, 7);
    EXPECT_EQ((a - b).m_value, 13);
    EXPECT_EQ((-a).m_value, -10);
    // In binary 10 is 1010 and 6 is 0110, so the common bit gives 2.
    EXPECT_EQ((a & 6).m_value, 2);
    EXPECT_TRUE(b < a && a > b && a >= 10 && a <= 10 && a != b && a == 10);
    CScriptNum c(1);
    c += 4;
    c -= CScriptNum(2);
    EXPECT_EQ(c, 3);
}

TEST(ScriptOpName, EveryValue)
{
    // Entry i names opcode 0x61 + i, so the order matters as much as the spelling. For example,
    // 0xac is found at index 75.
    static const char* const names[] = {
        "OP_NOP", "OP_VER", "OP_IF", "OP_NOTIF", "OP_VERIF", "OP_VERNOTIF", "OP_ELSE", "OP_ENDIF", "OP_VERIFY",
        "OP_RETURN", "OP_TOALTSTACK", "OP_FROMALTSTACK", "OP_2DROP", "OP_2DUP", "OP_3DUP", "OP_2OVER", "OP_2ROT",
        "OP_2SWAP", "OP_IFDUP", "OP_DEPTH", "OP_DROP", "OP_DUP", "OP_NIP", "OP_OVER", "OP_PICK", "OP_ROLL",
        "OP_ROT", "OP_SWAP", "OP_TUCK", "OP_CAT", "OP_SUBSTR", "OP_LEFT", "OP_RIGHT", "OP_SIZE", "OP_INVERT",
        "OP_AND", "OP_OR", "OP_XOR", "OP_EQUAL", "OP_EQUALVERIFY", "OP_RESERVED1", "OP_RESERVED2", "OP_1ADD",
        "OP_1SUB", "OP_2MUL", "OP_2DIV", "OP_NEGATE", "OP_ABS", "OP_NOT", "OP_0NOTEQUAL", "OP_ADD", "OP_SUB",
        "OP_MUL", "OP_DIV", "OP_MOD", "OP_LSHIFT", "OP_RSHIFT", "OP_BOOLAND", "OP_BOOLOR", "OP_NUMEQUAL",
        "OP_NUMEQUALVERIFY", "OP_NUMNOTEQUAL", "OP_LESSTHAN", "OP_GREATERTHAN", "OP_LESSTHANOREQUAL",
        "OP_GREATERTHANOREQUAL", "OP_MIN", "OP_MAX", "OP_WITHIN", "OP_RIPEMD160", "OP_SHA1", "OP_SHA256",
        "OP_HASH160", "OP_HASH256", "OP_CODESEPARATOR", "OP_CHECKSIG", "OP_CHECKSIGVERIFY", "OP_CHECKMULTISIG",
        "OP_CHECKMULTISIGVERIFY", "OP_NOP1", "OP_CHECKLOCKTIMEVERIFY", "OP_CHECKSEQUENCEVERIFY", "OP_NOP4",
        "OP_NOP5", "OP_NOP6", "OP_NOP7", "OP_NOP8", "OP_NOP9", "OP_NOP10"};
    // A missing or extra name stops the build, and that also keeps the lookup below inside the
    // array. Two swapped names pass here and show up only in the loop.
    static_assert(sizeof(names) / sizeof(names[0]) == 0xb9 - 0x61 + 1, "one name per operation");

    // The branches run in ascending order, and each relies on the earlier ones having taken the
    // smaller values. The numbers come from op - 0x50, so 0x51 is named "1" and 0x60 is named
    // "16".
    for (int op = 0; op <= 0xff; ++op) {
        std::string expected;
        if (op == 0x00) expected = "0";
        else if (op <= 0x4b) expected = "OP_UNKNOWN";
        else if (op == 0x4c) expected = "OP_PUSHDATA1";
        else if (op == 0x4d) expected = "OP_PUSHDATA2";
        else if (op == 0x4e) expected = "OP_PUSHDATA4";
        else if (op == 0x4f) expected = "-1";
        else if (op == 0x50) expected = "OP_RESERVED";
        else if (op <= 0x60) expected = std::to_string(op - 0x50);
        else if (op <= 0xb9) expected = names[op - 0x61];
        else if (op < 0xff) expected = "OP_UNKNOWN";
        else expected = "OP_INVALIDOPCODE";
        EXPECT_EQ(GetOpName(static_cast<opcodetype>(op)), expected) << "opcode " << op;
    }
    // A value beyond one byte gets the fallback name and not the name of its low byte, which would
    // be "0".
    EXPECT_STREQ(GetOpName(static_cast<opcodetype>(0x100)), "OP_UNKNOWN");
}

TEST(ScriptRead, TruncatedPushes)
{
    struct Case {
        Bytes script;
        ptrdiff_t nStop; // where the position stays after the failed read
    };
    // The stop position shows how far the read got. If the length bytes are incomplete, it stays
    // just after the opcode; if the length is complete but the data is short, it stays after the
    // length. The last case announces 4294967295 bytes with one left and still stops at 5, inside
    // the script.
    const std::vector<Case> cases = {
        {{0x4c}, 1},                   // PUSHDATA1 without its length
        {{0x4d, 0x01}, 1},             // PUSHDATA2 with one length byte
        {{0x4e, 0x01, 0x00, 0x00}, 1}, // PUSHDATA4 with three length bytes
        {{0x4c, 0x03, 0xaa}, 2},       // length present, data short
        {{0x05, 0xaa, 0xbb}, 1},       // direct push, data short
        {{0x4e, 0xff, 0xff, 0xff, 0xff, 0x00}, 5},
    };
    for (const Case& c : cases) {
        const CScript script = RawScript(c.script);
        CScript::const_iterator pc = script.begin();
        opcodetype opcode;
        // The vector starts with three bytes so that finding it empty proves that a failed read
        // clears the output.
        Bytes vch{1, 2, 3};
        EXPECT_FALSE(script.GetOp(pc, opcode, vch));
        EXPECT_TRUE(vch.empty());
        EXPECT_EQ(pc - script.begin(), c.nStop);
    }

    const CScript empty;
    CScript::const_iterator pc = empty.begin();
    opcodetype opcode;
    EXPECT_FALSE(empty.GetOp(pc, opcode));
}

TEST(ScriptShape, PayToScriptHashAndWitnessPrograms)
{
    const Bytes h20(20, 0x11), h32(32, 0x22);

    // The shape is 23 exact bytes: 0xa9, a direct push of 20, and 0x87. The variant below pushes
    // the same 20 bytes through PUSHDATA1, which would leave the same element on the stack, but
    // its 24 bytes do not match the template.
    const CScript p2sh = RawScript(Concat(Concat({0xa9, 0x14}, h20), {0x87}));
    EXPECT_TRUE(p2sh.IsPayToScriptHash());
    const CScript p2shLong = RawScript(Concat(Concat({0xa9, 0x4c, 0x14}, h20), {0x87}));
    EXPECT_EQ(p2shLong.size(), 24u);
    EXPECT_FALSE(p2shLong.IsPayToScriptHash());

    EXPECT_TRUE(RawScript(Concat({0x00, 0x20}, h32)).IsPayToWitnessScriptHash());
    EXPECT_FALSE(RawScript(Concat({0x51, 0x20}, h32)).IsPayToWitnessScriptHash());

    struct Case {
        Bytes script;
        bool fWitness;
        int nVersion;
        size_t nProgram;
    };
    // A witness program is a version opcode followed by one direct push that fills the rest of the
    // script. Version 0 is 0x00 and versions 1 to 16 are 0x51 to 0x60, so 0x60 reads as 16. The
    // accepted sizes here run from 2 to 40 program bytes, and the 3-byte and 43-byte scripts fall
    // just outside. In rejected cases the last two fields are not read.
    const std::vector<Case> cases = {
        {Concat({0x00, 0x14}, h20), true, 0, 20},
        {Concat({0x00, 0x20}, h32), true, 0, 32},
        {{0x51, 0x02, 0xaa, 0xbb}, true, 1, 2},
        {Concat({0x60, 0x28}, Bytes(40, 0x33)), true, 16, 40},
        {{0x00, 0x01, 0xaa}, false, 0, 0},                  // 3 bytes
        {Concat({0x00, 0x29}, Bytes(41, 0x33)), false, 0, 0}, // 43 bytes
        {Concat({0x4f, 0x14}, h20), false, 0, 0},            // OP_1NEGATE is no version
        {Concat({0x00, 0x15}, h20), false, 0, 0},            // push longer than the rest
        {Concat({0x00, 0x4c, 0x14}, h20), false, 0, 0},      // not a direct push
    };
    for (const Case& c : cases) {
        // Both outputs start with values that no case expects, so a write made before a rejection
        // would be noticed.
        int version = -7;
        Bytes program{9};
        EXPECT_EQ(RawScript(c.script).IsWitnessProgram(version, program), c.fWitness) << c.script.size();
        if (c.fWitness) {
            EXPECT_EQ(version, c.nVersion);
            // The program is what follows the version opcode and the length byte.
            EXPECT_EQ(program, Bytes(c.script.begin() + 2, c.script.end()));
            EXPECT_EQ(program.size(), c.nProgram);
        } else {
            EXPECT_EQ(version, -7); // outputs untouched
            EXPECT_EQ(program, Bytes{9});
        }
    }
}

TEST(ScriptShape, PushOnly)
{
    // The test goes by opcode value: everything up to 0x60 counts as a push, including the
    // reserved 0x50, and 0x61 is the first that does not. An empty script passes, while a push cut
    // short, such as a lone 0x4c, fails.
    EXPECT_TRUE(RawScript({0x50}).IsPushOnly());
    EXPECT_TRUE(RawScript({0x4f}).IsPushOnly());
    EXPECT_TRUE(RawScript({0x00, 0x02, 0xaa, 0xbb, 0x60}).IsPushOnly());
    EXPECT_TRUE(CScript().IsPushOnly());
    EXPECT_FALSE(RawScript({0x61}).IsPushOnly());
    EXPECT_FALSE(RawScript({0x4c}).IsPushOnly());
    EXPECT_FALSE(RawScript({0x01, 0xaa, 0x76}).IsPushOnly());

    const CScript mixed = RawScript({0x76, 0x01, 0xaa});
    EXPECT_FALSE(mixed.IsPushOnly());
    // Starting one byte in skips the leading 0x76. The start must be an opcode boundary, since
    // parsing begins there without looking back.
    EXPECT_TRUE(mixed.IsPushOnly(mixed.begin() + 1));
}

TEST(ScriptShape, Unspendable)
{
    EXPECT_TRUE(RawScript({0x6a}).IsUnspendable());
    // The size limit is inclusive: a script of exactly MAX_SCRIPT_BYTES is still spendable, and
    // one byte more is not.
    EXPECT_TRUE(RawScript(Bytes(MAX_SCRIPT_BYTES + 1, 0x51)).IsUnspendable());
    EXPECT_FALSE(RawScript(Bytes(MAX_SCRIPT_BYTES, 0x51)).IsUnspendable());
    EXPECT_FALSE(CScript().IsUnspendable());
}

TEST(ScriptSigOps, Counting)
{
    CScript multi3;
    // In accurate mode the number opcode just before a multisig gives its key count, here 3.
    // Otherwise the maximum of 20 is charged.
    multi3 << OP_3 << OP_CHECKMULTISIG;
    EXPECT_EQ(multi3.GetSigOpCount(true), 3u);
    EXPECT_EQ(multi3.GetSigOpCount(false), 20u);

    CScript multi0;
    // OP_0 does not count as a key count, so even accurate mode falls back to 20.
    multi0 << OP_0 << OP_CHECKMULTISIGVERIFY;
    EXPECT_EQ(multi0.GetSigOpCount(true), 20u);
    EXPECT_EQ(multi0.GetSigOpCount(false), 20u);

    // Nothing before the first opcode counts as a key count.
    EXPECT_EQ(RawScript({0xae}).GetSigOpCount(true), 20u);

    CScript sigs;
    // Two single checks count 1 each and the multisig takes 16 from OP_16, which gives 18.
    sigs << OP_CHECKSIG << OP_CHECKSIGVERIFY << OP_16 << OP_CHECKMULTISIG;
    EXPECT_EQ(sigs.GetSigOpCount(true), 18u);

    // A truncated push ends the count.
    const CScript truncated = RawScript({0xac, 0xac, 0x4c, 0x10, 0xac});
    EXPECT_EQ(truncated.GetSigOpCount(true), 2u);
}

TEST(ScriptSigOps, PayToScriptHashRedeemScript)
{
    CScript redeem;
    redeem << OP_2 << Bytes(33, 0x02) << Bytes(33, 0x03) << OP_2 << OP_CHECKMULTISIG;
    // The 20 hash bytes are arbitrary and not the hash of the redeem script. Counting looks at the
    // shape of the output script and the last push, not at whether the hash matches.
    const CScript p2sh = RawScript(Concat(Concat({0xa9, 0x14}, Bytes(20, 0x44)), {0x87}));

    CScript scriptSig;
    // The redeem script goes in as one data element, which is then parsed as a script of its own.
    // Its OP_2 before the multisig gives 2.
    scriptSig << OP_0 << Bytes(72, 0x30) << ScriptBytes(redeem);
    EXPECT_EQ(p2sh.GetSigOpCount(scriptSig), 2u);

    // Anything but pushes in the signature script gives 0.
    CScript notPush = scriptSig;
    notPush << OP_NOP;
    EXPECT_EQ(p2sh.GetSigOpCount(notPush), 0u);
    EXPECT_EQ(p2sh.GetSigOpCount(RawScript({0x4c})), 0u);
    // A final small-integer opcode leaves no redeem script.
    CScript endsInNumber = scriptSig;
    // OP_1 carries no data bytes, so the element taken as the redeem script is empty and counts 0.
    endsInNumber << OP_1;
    EXPECT_EQ(p2sh.GetSigOpCount(endsInNumber), 0u);

    // Other output scripts count themselves accurately.
    EXPECT_EQ(redeem.GetSigOpCount(scriptSig), 2u);
}

TEST(ScriptFindAndDelete, Patterns)
{
    CScript pattern;
    // As bytes the pattern is 02 de ad: the push prefix belongs to it, not just the data.
    pattern << Bytes{0xde, 0xad};

    CScript twice = pattern + pattern;
    EXPECT_EQ(twice.FindAndDelete(pattern), 2);
    EXPECT_TRUE(twice.empty());

    // A copy inside a larger push's data stays.
    CScript inside;
    // The script is 04 02 de ad 01, so the pattern's bytes do occur at offset 1. Matches are tried
    // at opcode boundaries, and that offset lies inside the data of the push.
    inside << Bytes{0x02, 0xde, 0xad, 0x01};
    const CScript insideBefore = inside;
    EXPECT_EQ(inside.FindAndDelete(pattern), 0);
    EXPECT_EQ(inside, insideBefore);

    CScript mixed;
    mixed << OP_DUP;
    // Adding a script with += joins its bytes as they are, without wrapping them in a push, so the
    // pattern stays a run of opcodes that can be matched.
    mixed += pattern;
    mixed << OP_CHECKSIG;
    mixed += pattern;
    EXPECT_EQ(mixed.FindAndDelete(pattern), 2);
    EXPECT_EQ(ScriptBytes(mixed), (Bytes{0x76, 0xac}));

    CScript any = RawScript({0x01, 0x02});
    // An empty pattern would match at every position without moving forward, so it has to be
    // answered with 0 and no change.
    EXPECT_EQ(any.FindAndDelete(CScript()), 0);
    EXPECT_EQ(ScriptBytes(any), (Bytes{0x01, 0x02}));

    // A truncated push ends the search; the rest stays as it was.
    CScript truncated = RawScript({0x02, 0xde, 0xad, 0x4c, 0x05, 0x02, 0xde, 0xad});
    EXPECT_EQ(truncated.FindAndDelete(pattern), 1);
    EXPECT_EQ(ScriptBytes(truncated), (Bytes{0x4c, 0x05, 0x02, 0xde, 0xad}));

    // A single opcode byte as the pattern.
    CScript seps = RawScript({0xab, 0x76, 0xab, 0xab, 0x01, 0xab});
    EXPECT_EQ(seps.FindAndDelete(RawScript({0xab})), 3);
    EXPECT_EQ(ScriptBytes(seps), (Bytes{0x76, 0x01, 0xab}));
}

TEST(ScriptValue, SerializationStorageAndClear)
{
    const CScript p2pkh = RawScript(Concat(Concat({0x76, 0xa9, 0x14}, Bytes(20, 0x55)), {0x88, 0xac}));
    CDataStream ss(STREAM_NETWORK, PROTOCOL_VERSION);
    ss << p2pkh;
    // The script has 3 + 20 + 2 = 25 bytes, and its one-byte length prefix makes 26. The assertion
    // ends the test early, so the stream is not indexed if its size is wrong.
    ASSERT_EQ(ss.size(), 26u);
    EXPECT_EQ(static_cast<unsigned char>(ss[0]), 25);
    CScript back;
    ss >> back;
    EXPECT_EQ(back, p2pkh);
    EXPECT_EQ(back.capacity(), 28u); // inline

    CScript big = RawScript(Bytes(300, 0x61));
    EXPECT_GT(big.capacity(), 28u);
    // Clearing gives up the heap buffer and returns to the 28 inline bytes, unlike std::vector,
    // whose clear keeps its capacity.
    big.clear();
    EXPECT_TRUE(big.empty());
    EXPECT_EQ(big.capacity(), 28u);

    // Scripts compare byte by byte: a prefix sorts before its extension, and the first differing
    // byte decides before length does, so 01 ff comes before 02.
    EXPECT_TRUE(RawScript({0x01}) < RawScript({0x01, 0x00}));
    EXPECT_TRUE(RawScript({0x01, 0xff}) < RawScript({0x02}));
}

TEST(ScriptValue, AppendsItself)
{
    // 20 bytes live inline and 40 on the heap; both double without losing a byte.
    for (size_t n : {20u, 40u}) {
        Bytes bytes(n);
        // The bytes are all different, so a wrong offset or a read from moved storage changes the
        // result.
        for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>(0x40 + i);
        CScript script = RawScript(bytes);
        // The source range lies in the storage that has to grow. With 20 bytes the result of 40
        // also moves from inline to heap, so the old contents must still be readable after the
        // move.
        script += script;
        EXPECT_EQ(ScriptBytes(script), Concat(bytes, bytes)) << n;
        EXPECT_EQ(script + script, RawScript(Concat(Concat(bytes, bytes), Concat(bytes, bytes)))) << n;
    }
}

TEST(ScriptWitnessStack, ToString)
{
    CScriptWitness witness;
    EXPECT_TRUE(witness.IsNull());
    EXPECT_EQ(witness.ToString(), "CScriptWitness()");
    // An empty item still counts as an item and prints as nothing between its separators.
    witness.stack = {{0x00, 0xff}, {}, {0xab}};
    EXPECT_FALSE(witness.IsNull());
    EXPECT_EQ(witness.ToString(), "CScriptWitness(00ff, , ab)");
}

TEST(ScriptErrors, EveryCodeHasItsText)
{
    // The position in this list is the error code, so a new code needs its text inserted at the
    // same place as in the enumeration.
    const std::vector<const char*> texts = {
        "No error",
        "unknown error",
        "Script evaluated without error but finished with a false/empty top stack element",
        "OP_RETURN was encountered",
        "Script is too big",
        "Push value size limit exceeded",
        "Operation limit exceeded",
        "Stack size limit exceeded",
        "Signature count negative or greater than pubkey count",
        "Pubkey count negative or limit exceeded",
        "Script failed an OP_VERIFY operation",
        "Script failed an OP_EQUALVERIFY operation",
        "Script failed an OP_CHECKMULTISIGVERIFY operation",
        "Script failed an OP_CHECKSIGVERIFY operation",
        "Script failed an OP_NUMEQUALVERIFY operation",
        "Opcode missing or not understood",
        "Attempted to use a disabled opcode",
        "Operation not valid with the current stack size",
        "Operation not valid with the current altstack size",
        "Invalid OP_IF construction",
        "Negative locktime",
        "Locktime requirement not satisfied",
        "Signature hash type missing or not understood",
        "Non-canonical DER signature",
        "Data push larger than necessary",
        "Only non-push operators allowed in signatures",
        "Non-canonical signature: S value is unnecessarily high",
        "Dummy CHECKMULTISIG argument must be zero",
        "Public key is neither compressed or uncompressed",
        "unknown error", // 29: the clean-stack rule has no text of its own
        "OP_IF/NOTIF argument must be minimal",
        "Signature must be zero for failed CHECK(MULTI)SIG operation",
        "NOPx reserved for soft-fork upgrades",
        "Witness version reserved for soft-fork upgrades",
        "Witness program has incorrect length",
        "Witness program was passed an empty witness",
        "Witness program hash mismatch",
        "Witness requires empty scriptSig",
        "Witness requires only-redeemscript scriptSig",
        "Witness provided for non-witness script",
        "Using non-compressed keys in segwit",
    };
    // The sizes must agree before the loop compares entry by entry; a code added without a text
    // stops the test here.
    ASSERT_EQ(texts.size(), static_cast<size_t>(SCRIPT_ERROR_ERROR_COUNT));
    for (size_t i = 0; i < texts.size(); ++i) {
        EXPECT_STREQ(ScriptErrorString(static_cast<ScriptError_t>(i)), texts[i]) << "code " << i;
    }
    // The numeric values are fixed too, so inserting a code in the middle fails here even if the
    // texts were moved along with it.
    EXPECT_EQ(SCRIPT_ERROR_STACK_NOT_CLEAN, 29);
    EXPECT_EQ(SCRIPT_ERROR_WITNESS_UNCOMPRESSED_KEY, 40);
    // 41 is the count itself, one past the last code. It and any value far outside the range share
    // the fallback text.
    EXPECT_STREQ(ScriptErrorString(static_cast<ScriptError_t>(41)), "unknown error");
    EXPECT_STREQ(ScriptErrorString(static_cast<ScriptError_t>(1000)), "unknown error");
}

TEST(ScriptFlags, StandardSet)
{
    // The standard set is the low 16 flag bits with the push-only rule taken out, so moving a flag
    // or adding one to the set shows up here.
    EXPECT_EQ(STANDARD_VERIFY_FLAGS, 0xffffu & ~static_cast<unsigned int>(SCRIPT_VERIFY_PUSH_ONLY_SCRIPTSIG));
    EXPECT_EQ(SCRIPT_VERIFY_COMPRESSED_WITNESS_KEYS, 0x8000u);
    EXPECT_EQ(SCRIPT_VERIFY_LOCKTIME_OPCODE, 0x200u);
}
