// The script machine: limits, branches, opcodes, lock-time operands and
// signature checks with real keys.
#include "script/interpreter.h"

#include "script/key.h"
#include "script/pubkey.h"
#include "support/ecc.h"
#include "support/helpers.h"
#include "types/transaction.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using test::Bytes;
typedef std::vector<Bytes> Stack;

// The bytes become the script as they stand, with no push opcode put before them. That allows
// scripts such as the lone 0x4c below, an OP_PUSHDATA1 whose length byte is absent.
CScript Raw(const Bytes& bytes)
{
    return CScript(bytes.begin(), bytes.end());
}

/** Evaluates and returns the error; the stack is left as the script leaves it. */
ScriptError Eval(Stack& stack, const CScript& script, unsigned int flags = SCRIPT_VERIFY_NONE,
                 SigVersion sigversion = SIGVERSION_LEGACY, const BaseSignatureChecker& checker = BaseSignatureChecker())
{
    // Starts at a value that is not SCRIPT_ERROR_NONE, so an evaluation that returned true without
    // setting the error would fail the comparison below.
    ScriptError err = SCRIPT_ERROR_ERROR_COUNT;
    const bool fOk = EvalScript(stack, script, flags, checker, sigversion, &err);
    // The return value and the error must agree: true goes with SCRIPT_ERROR_NONE and false with
    // anything else. Callers can therefore compare the error alone.
    EXPECT_EQ(fOk, err == SCRIPT_ERROR_NONE) << ScriptErrorString(err);
    return err;
}

// For scripts that start on an empty stack and whose final stack does not matter. It discards the
// stack and runs with the default checker.
ScriptError Eval(const CScript& script, unsigned int flags = SCRIPT_VERIFY_NONE, SigVersion sigversion = SIGVERSION_LEGACY)
{
    Stack stack;
    return Eval(stack, script, flags, sigversion);
}

// Each opcode takes one byte and counts as its own operation, which is what the operation-limit
// tests build on. A count of zero gives an empty script.
CScript Repeat(opcodetype opcode, int n)
{
    CScript s;
    for (int i = 0; i < n; i++) s << opcode;
    return s;
}

/** A script of exactly nBytes bytes: 520-byte pushes with drops, then OP_NOPs. */
CScript ScriptOfSize(size_t nBytes)
{
    // A round adds 524 bytes: OP_PUSHDATA2, two length bytes, 520 bytes of data and OP_DROP. For
    // 10000 that is 19 rounds, 9956 bytes, and then 44 OP_NOPs, so 63 counted opcodes, well under
    // the limit of 201. Other sizes can leave up to 523 OP_NOPs, which would hit the operation
    // limit instead of the size limit. The subtraction cannot wrap, because a round runs only when
    // 524 bytes are still wanted.
    CScript s;
    while (nBytes - s.size() >= 524) s << Bytes(520, 0x11) << OP_DROP;
    while (s.size() < nBytes) s << OP_NOP;
    return s;
}

/** Answers true to lock-time questions and counts them. */
class LockChecker : public BaseSignatureChecker
{
public:
    // Mutable because the overridden methods are const and the interpreter sees the checker
    // through a const reference. Both methods share the counter, which stays unambiguous while a
    // script runs a single lock-time opcode.
    mutable int nAsked = 0;
    // With the answer fixed at true, an error in a test that uses this checker must come from the
    // interpreter's own handling of the operand.
    bool CheckLockTime(const CScriptNum&) const override
    {
        ++nAsked;
        return true;
    }
    bool CheckSequence(const CScriptNum&) const override
    {
        ++nAsked;
        return true;
    }
};

} // namespace

// A value is false when all its bytes are zero, except that the last byte may be 0x80. Numbers are
// little-endian with the sign in the top bit of the last byte, so that form is negative zero.
TEST(CastToBool, NegativeZeroAndEmptyAreFalse)
{
    EXPECT_FALSE(CastToBool({}));
    EXPECT_FALSE(CastToBool({0x00, 0x00}));
    EXPECT_FALSE(CastToBool({0x80}));
    EXPECT_FALSE(CastToBool({0x00, 0x00, 0x80}));
    // Here 0x80 is not the last byte, so it is no sign: the value is 128 and therefore true.
    EXPECT_TRUE(CastToBool({0x80, 0x00}));
    EXPECT_TRUE(CastToBool({0x00, 0x01}));
    EXPECT_TRUE(CastToBool({0x81}));
    Stack empty;
    try {
        popstack(empty);
        // Reached only if nothing was thrown. Without it a popstack that returned normally would
        // let the test pass.
        ADD_FAILURE() << "popstack of an empty stack returned";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "popstack(): stack empty");
    }
}

// Each limit is tried at its last accepted value and at the first refused one: 10000 bytes of
// script, 201 counted opcodes, 520 bytes in a push, and 1000 elements on the two stacks together.
TEST(EvalScriptLimits, SizesAndCounts)
{
    // The size test runs only after an opcode.
    Stack big(1005, Bytes{1});
    // An empty script runs no opcode, so 1005 elements survive although the limit is 1000.
    EXPECT_EQ(Eval(big, CScript()), SCRIPT_ERROR_NONE);
    EXPECT_EQ(big.size(), 1005u);

    // The helper's lengths are asserted first, since the two size cases prove nothing unless they
    // lie exactly on either side of the limit.
    ASSERT_EQ(ScriptOfSize(10000).size(), 10000u);
    ASSERT_EQ(ScriptOfSize(10001).size(), 10001u);
    EXPECT_EQ(Eval(ScriptOfSize(10000)), SCRIPT_ERROR_NONE);
    EXPECT_EQ(Eval(ScriptOfSize(10001)), SCRIPT_ERROR_SCRIPT_TOO_BIG);

    EXPECT_EQ(Eval(Repeat(OP_NOP, 201)), SCRIPT_ERROR_NONE);
    EXPECT_EQ(Eval(Repeat(OP_NOP, 202)), SCRIPT_ERROR_TOO_MANY_OPS);
    // Pushes and small numbers are not counted.
    EXPECT_EQ(Eval(Repeat(OP_NOP, 201) + Repeat(OP_1, 300) + Repeat(OP_1NEGATE, 300)), SCRIPT_ERROR_NONE);
    // Unexecuted opcodes count too: OP_IF is the first, OP_ENDIF the last.
    EXPECT_EQ(Eval((CScript() << OP_0 << OP_IF) + Repeat(OP_NOP, 199) + (CScript() << OP_ENDIF)), SCRIPT_ERROR_NONE);
    // The case above counts 1 + 199 + 1 = 201. Here OP_IF and 201 OP_NOPs already make 202, so the
    // script fails inside the dead branch, before OP_ENDIF is reached.
    EXPECT_EQ(Eval((CScript() << OP_0 << OP_IF) + Repeat(OP_NOP, 201) + (CScript() << OP_ENDIF)), SCRIPT_ERROR_TOO_MANY_OPS);
    // A push beyond the element limit fails, run or not.
    EXPECT_EQ(Eval(CScript() << OP_0 << OP_IF << Bytes(521, 1) << OP_ENDIF), SCRIPT_ERROR_PUSH_TOO_BIG);

    // A multisig counts itself and its keys: 180 + 1 + 20 = 201.
    CScript multisig;
    // The first OP_0 is the extra element that OP_CHECKMULTISIG pops, the second a signature count
    // of zero. With no signature to match, the check succeeds whatever the keys are, and only the
    // operation count can decide these cases.
    multisig << OP_0 << OP_0;
    for (int i = 0; i < 20; i++) multisig << Bytes(33, 2);
    // Twenty is also the greatest key count the opcode takes; the Multisig test below shows 21
    // being refused.
    multisig << 20 << OP_CHECKMULTISIG;
    EXPECT_EQ(Eval(Repeat(OP_NOP, 180) + multisig), SCRIPT_ERROR_NONE);
    EXPECT_EQ(Eval(Repeat(OP_NOP, 181) + multisig), SCRIPT_ERROR_TOO_MANY_OPS);

    // Main and alternate stacks together.
    struct Case {
        // Elements on the main stack before the script runs. OP_TOALTSTACK only moves one across,
        // so 1000 stays 1000 in total and passes, while a following OP_1 makes 1001 and fails.
        // Starting from 1001, even OP_NOP fails, because the test follows every opcode that is
        // run.
        size_t nInitial;
        CScript script;
        ScriptError expected;
    } cases[] = {
        {999, CScript() << OP_1, SCRIPT_ERROR_NONE},
        {1000, CScript() << OP_1, SCRIPT_ERROR_STACK_TOO_BIG},
        {1000, CScript() << OP_TOALTSTACK, SCRIPT_ERROR_NONE},
        {1000, CScript() << OP_TOALTSTACK << OP_1, SCRIPT_ERROR_STACK_TOO_BIG},
        {1001, CScript() << OP_TOALTSTACK, SCRIPT_ERROR_STACK_TOO_BIG},
        {1001, CScript() << OP_NOP, SCRIPT_ERROR_STACK_TOO_BIG},
    };
    for (const Case& c : cases) {
        Stack stack(c.nInitial, Bytes{1});
        EXPECT_EQ(Eval(stack, c.script), c.expected) << c.nInitial << " " << test::Hex(c.script);
    }
}

// Runs one table through Eval. The first rows separate opcodes that fail wherever they stand from
// those that fail only when run: OP_CAT, OP_2MUL, OP_VERIF and OP_VERNOTIF end the script even in
// a dead branch, while OP_VER, OP_RESERVED and OP_RETURN are skipped there.
TEST(EvalScriptOpcodes, BranchesAndFlags)
{
    // A one-byte push of 5 should be OP_5, of 0x81 OP_1NEGATE, and an empty OP_PUSHDATA1 should be
    // OP_0. A push of the single byte 0x00 is accepted, because OP_0 gives an empty element, which
    // is not the same value.
    const unsigned int MINIMAL = SCRIPT_VERIFY_MINIMAL_PUSHES;
    // Takes effect only together with SIGVERSION_SEGWIT_V0. The argument of OP_IF or OP_NOTIF must
    // then be empty or exactly 0x01; 0x02 is refused there, but counts as plain true in a legacy
    // script or without the flag.
    const unsigned int MINIMALIF = SCRIPT_VERIFY_MINIMAL_IF_ARGUMENT;
    // Refuses OP_NOP1 and OP_NOP10 when they are run, not in a dead branch. Plain OP_NOP is
    // exempt.
    const unsigned int NOPS = SCRIPT_VERIFY_REJECT_UPGRADABLE_NOPS;
    struct Case {
        // Listed from the bottom up, so the last element is the top of the stack. The same holds
        // for the result.
        Stack initial;
        // Each OP_ELSE flips the innermost branch, and there may be several. In the row with
        // result 8, 9 the inner condition is false: the first OP_RETURN is skipped, OP_8 runs, the
        // second OP_RETURN is skipped and OP_9 runs. OP_PICK and OP_ROLL pop their index before
        // they test it, so with two elements left an index of 2 underflows, 0 means the top and 1
        // the one below.
        CScript script;
        unsigned int flags;
        SigVersion sigversion;
        ScriptError expected;
        Stack result; // checked on success
    } cases[] = {
        {{}, CScript() << OP_0 << OP_IF << OP_CAT << OP_ENDIF, 0, SIGVERSION_LEGACY, SCRIPT_ERROR_DISABLED_OPCODE, {}},
        {{}, CScript() << OP_0 << OP_IF << OP_2MUL << OP_ENDIF, 0, SIGVERSION_LEGACY, SCRIPT_ERROR_DISABLED_OPCODE, {}},
        {{}, CScript() << OP_0 << OP_IF << OP_VER << OP_ENDIF, 0, SIGVERSION_LEGACY, SCRIPT_ERROR_NONE, {}},
        {{}, CScript() << OP_0 << OP_IF << OP_RESERVED << OP_RETURN << OP_ENDIF, 0, SIGVERSION_LEGACY, SCRIPT_ERROR_NONE, {}},
        {{}, CScript() << OP_0 << OP_IF << OP_VERIF << OP_ENDIF, 0, SIGVERSION_LEGACY, SCRIPT_ERROR_OPCODE_NOT_UNDERSTOOD, {}},
        {{}, CScript() << OP_0 << OP_IF << OP_VERNOTIF << OP_ENDIF, 0, SIGVERSION_LEGACY, SCRIPT_ERROR_OPCODE_NOT_UNDERSTOOD, {}},
        {{}, CScript() << OP_VER, 0, SIGVERSION_LEGACY, SCRIPT_ERROR_OPCODE_NOT_UNDERSTOOD, {}},
        {{}, Raw({0xba}), 0, SIGVERSION_LEGACY, SCRIPT_ERROR_OPCODE_NOT_UNDERSTOOD, {}},
        {{}, Raw({0x4c}), 0, SIGVERSION_LEGACY, SCRIPT_ERROR_OPCODE_NOT_UNDERSTOOD, {}},
        {{}, CScript() << OP_RETURN, 0, SIGVERSION_LEGACY, SCRIPT_ERROR_RETURN_OPCODE, {}},

        {{}, CScript() << OP_IF << OP_ENDIF, 0, SIGVERSION_LEGACY, SCRIPT_ERROR_UNBALANCED_IF, {}},
        {{}, CScript() << OP_1 << OP_IF, 0, SIGVERSION_LEGACY, SCRIPT_ERROR_UNBALANCED_IF, {}},
        {{}, CScript() << OP_ENDIF, 0, SIGVERSION_LEGACY, SCRIPT_ERROR_UNBALANCED_IF, {}},
        {{}, CScript() << OP_ELSE, 0, SIGVERSION_LEGACY, SCRIPT_ERROR_UNBALANCED_IF, {}},
        // An inner ELSE under a dead branch stays dead; the outer ELSE revives it.
        {{}, CScript() << OP_0 << OP_IF << OP_0 << OP_IF << OP_ELSE << OP_RETURN << OP_ENDIF << OP_ELSE << OP_7 << OP_ENDIF,
         0, SIGVERSION_LEGACY, SCRIPT_ERROR_NONE, {{7}}},
        {{}, CScript() << OP_1 << OP_IF << OP_0 << OP_IF << OP_RETURN << OP_ELSE << OP_8 << OP_ELSE << OP_RETURN << OP_ELSE << OP_9 << OP_ENDIF << OP_ENDIF,
         0, SIGVERSION_LEGACY, SCRIPT_ERROR_NONE, {{8}, {9}}},
        {{}, CScript() << OP_0 << OP_NOTIF << OP_1 << OP_IF << OP_5 << OP_ENDIF << OP_ENDIF, 0, SIGVERSION_LEGACY, SCRIPT_ERROR_NONE, {{5}}},

        {{}, Raw({0x01, 0x05}), MINIMAL, SIGVERSION_LEGACY, SCRIPT_ERROR_NON_MINIMAL_PUSH, {}},
        {{}, Raw({0x01, 0x81}), MINIMAL, SIGVERSION_LEGACY, SCRIPT_ERROR_NON_MINIMAL_PUSH, {}},
        {{}, Raw({0x4c, 0x00}), MINIMAL, SIGVERSION_LEGACY, SCRIPT_ERROR_NON_MINIMAL_PUSH, {}},
        {{}, Raw({0x01, 0x00}), MINIMAL, SIGVERSION_LEGACY, SCRIPT_ERROR_NONE, {{0x00}}},
        {{}, Raw({0x01, 0x05}), 0, SIGVERSION_LEGACY, SCRIPT_ERROR_NONE, {{0x05}}},
        // Non-minimal pushes are not looked at in a dead branch.
        {{}, Raw({0x00, 0x63, 0x01, 0x05, 0x68}), MINIMAL, SIGVERSION_LEGACY, SCRIPT_ERROR_NONE, {}},
        // Number operands must be minimal under the same flag.
        {{{0x01, 0x00}}, CScript() << OP_1ADD, MINIMAL, SIGVERSION_LEGACY, SCRIPT_ERROR_UNSPECIFIED, {}},
        {{{0x01, 0x00}}, CScript() << OP_1ADD, 0, SIGVERSION_LEGACY, SCRIPT_ERROR_NONE, {{0x02}}},

        {{{0x02}}, CScript() << OP_IF << OP_1 << OP_ENDIF, MINIMALIF, SIGVERSION_SEGWIT_V0, SCRIPT_ERROR_NON_MINIMAL_IF, {}},
        {{{0x01, 0x00}}, CScript() << OP_NOTIF << OP_ENDIF, MINIMALIF, SIGVERSION_SEGWIT_V0, SCRIPT_ERROR_NON_MINIMAL_IF, {}},
        {{{0x01}}, CScript() << OP_IF << OP_1 << OP_ENDIF, MINIMALIF, SIGVERSION_SEGWIT_V0, SCRIPT_ERROR_NONE, {{1}}},
        {{{}}, CScript() << OP_IF << OP_1 << OP_ELSE << OP_2 << OP_ENDIF, MINIMALIF, SIGVERSION_SEGWIT_V0, SCRIPT_ERROR_NONE, {{2}}},
        {{{0x02}}, CScript() << OP_IF << OP_1 << OP_ENDIF, MINIMALIF, SIGVERSION_LEGACY, SCRIPT_ERROR_NONE, {{1}}},
        {{{0x02}}, CScript() << OP_IF << OP_1 << OP_ENDIF, 0, SIGVERSION_SEGWIT_V0, SCRIPT_ERROR_NONE, {{1}}},

        {{{0xaa}, {0xbb}}, CScript() << OP_2 << OP_PICK, 0, SIGVERSION_LEGACY, SCRIPT_ERROR_STACK_UNDERFLOW, {}},
        {{{0xaa}, {0xbb}}, CScript() << OP_1NEGATE << OP_PICK, 0, SIGVERSION_LEGACY, SCRIPT_ERROR_STACK_UNDERFLOW, {}},
        {{{0xaa}, {0xbb}}, CScript() << OP_0 << OP_PICK, 0, SIGVERSION_LEGACY, SCRIPT_ERROR_NONE, {{0xaa}, {0xbb}, {0xbb}}},
        {{{0xaa}, {0xbb}}, CScript() << OP_1 << OP_PICK, 0, SIGVERSION_LEGACY, SCRIPT_ERROR_NONE, {{0xaa}, {0xbb}, {0xaa}}},
        {{{0xaa}, {0xbb}, {0xcc}}, CScript() << OP_2 << OP_ROLL, 0, SIGVERSION_LEGACY, SCRIPT_ERROR_NONE, {{0xbb}, {0xcc}, {0xaa}}},

        {{}, CScript() << OP_NOP, NOPS, SIGVERSION_LEGACY, SCRIPT_ERROR_NONE, {}},
        {{}, CScript() << OP_NOP1, NOPS, SIGVERSION_LEGACY, SCRIPT_ERROR_UPGRADABLE_NOP, {}},
        {{}, CScript() << OP_NOP10, NOPS, SIGVERSION_LEGACY, SCRIPT_ERROR_UPGRADABLE_NOP, {}},
        {{}, CScript() << OP_NOP1 << OP_NOP10, 0, SIGVERSION_LEGACY, SCRIPT_ERROR_NONE, {}},
        {{}, CScript() << OP_0 << OP_IF << OP_NOP1 << OP_ENDIF, NOPS, SIGVERSION_LEGACY, SCRIPT_ERROR_NONE, {}},
    };
    for (const Case& c : cases) {
        // A copy, because the table is const and the evaluation changes the stack in place.
        Stack stack = c.initial;
        const ScriptError err = Eval(stack, c.script, c.flags, c.sigversion);
        EXPECT_EQ(err, c.expected) << test::Hex(c.script) << ": " << ScriptErrorString(err);
        // A failed script stops midway and leaves whatever it had on the stack, so the result is
        // compared for successes only.
        if (c.expected == SCRIPT_ERROR_NONE) {
            EXPECT_EQ(stack, c.result) << test::Hex(c.script);
        }
    }
}

// Runs single opcodes on stacks written from the bottom up, then runs each again with too few
// elements.
TEST(EvalScriptOpcodes, StackShuffles)
{
    // Distinct one-byte values, so a wrong order in a result cannot go unnoticed.
    const Bytes a{0xa}, b{0xb}, c{0xc}, d{0xd}, e{0xe}, f{0xf};
    struct Case {
        // Apart from the opcodes singled out in the loop, the initial stack must hold exactly as
        // many elements as the opcode needs. Otherwise removing one would not cause the underflow
        // that the loop expects.
        Stack initial;
        opcodetype opcode;
        // OP_SIZE leaves its operand and pushes the length as a number: 300 is 0x012c, so 0x2c,
        // 0x01 in little-endian order. False is the empty element, never a zero byte. In the last
        // row negative zero and the empty element are equal as numbers, though their bytes differ.
        Stack result;
    } cases[] = {
        {{a, b, c, d, e, f}, OP_2ROT, {c, d, e, f, a, b}},
        {{a, b, c, d}, OP_2SWAP, {c, d, a, b}},
        {{a, b, c, d}, OP_2OVER, {a, b, c, d, a, b}},
        {{a, b, c}, OP_3DUP, {a, b, c, a, b, c}},
        {{a, b}, OP_2DUP, {a, b, a, b}},
        {{a, b}, OP_2DROP, {}},
        {{a, b, c}, OP_ROT, {b, c, a}},
        {{a, b}, OP_SWAP, {b, a}},
        {{a, b}, OP_TUCK, {b, a, b}},
        {{a, b}, OP_NIP, {b}},
        {{a, b}, OP_OVER, {a, b, a}},
        {{a}, OP_DUP, {a, a}},
        {{a, {}}, OP_IFDUP, {a, {}}},
        {{a, b}, OP_IFDUP, {a, b, b}},
        {{a, b}, OP_DEPTH, {a, b, {2}}},
        {{Bytes(300, 1)}, OP_SIZE, {Bytes(300, 1), {0x2c, 0x01}}},
        {{{}}, OP_SIZE, {{}, {}}},
        {{a, a}, OP_EQUAL, {{1}}},
        {{a, b}, OP_EQUAL, {{}}},
        {{{0x80}, {}}, OP_NUMEQUAL, {{1}}},
    };
    for (const Case& cs : cases) {
        Stack stack = cs.initial;
        EXPECT_EQ(Eval(stack, CScript() << cs.opcode), SCRIPT_ERROR_NONE) << GetOpName(cs.opcode);
        EXPECT_EQ(stack, cs.result) << GetOpName(cs.opcode);
        // One element fewer than needed underflows.
        if (!cs.initial.empty() && cs.opcode != OP_DEPTH) {
            // Takes away the bottom element. OP_DEPTH is exempt because it needs no operand.
            Stack shorter(cs.initial.begin() + 1, cs.initial.end());
            // These three need only one element, so a row that starts with two, as one for
            // OP_IFDUP does, would still succeed after losing one.
            if (cs.opcode == OP_IFDUP || cs.opcode == OP_DUP || cs.opcode == OP_SIZE) shorter.clear();
            EXPECT_EQ(Eval(shorter, CScript() << cs.opcode), SCRIPT_ERROR_STACK_UNDERFLOW) << GetOpName(cs.opcode);
        }
    }

    Stack stack{a};
    // The first OP_FROMALTSTACK takes back the only element that was moved, so the second finds
    // the alternate stack empty.
    EXPECT_EQ(Eval(stack, CScript() << OP_TOALTSTACK << OP_FROMALTSTACK << OP_FROMALTSTACK), SCRIPT_ERROR_ALTSTACK_UNDERFLOW);
    stack = {a, b};
    EXPECT_EQ(Eval(stack, CScript() << OP_EQUALVERIFY), SCRIPT_ERROR_EQUALVERIFY_FAILED);
    // This is a stack of one empty element, not an empty stack; the latter would give an underflow
    // instead.
    stack = {{}};
    EXPECT_EQ(Eval(stack, CScript() << OP_VERIFY), SCRIPT_ERROR_VERIFY_FAILED);
    stack = {{1}, {2}};
    // The joined form reports its own error and not the one of OP_VERIFY.
    EXPECT_EQ(Eval(stack, CScript() << OP_NUMEQUALVERIFY), SCRIPT_ERROR_NUMEQUALVERIFY_FAILED);
    // Exceptions from number decoding end the evaluation quietly.
    stack = {Bytes(5, 1)};
    // Arithmetic opcodes read operands of at most four bytes, and this one has five.
    EXPECT_EQ(Eval(stack, CScript() << OP_NEGATE), SCRIPT_ERROR_UNSPECIFIED);
}

// Results may outgrow the range of operands: they can be pushed, but no longer be used for
// arithmetic.
TEST(EvalScriptOpcodes, AdditionOverflowsIntoFiveBytes)
{
    Stack stack;
    // 2147483647 is the greatest number that fits into four bytes with a sign bit.
    const CScript add = CScript() << CScriptNum(2147483647) << CScriptNum(2147483647) << OP_ADD;
    EXPECT_EQ(Eval(stack, add), SCRIPT_ERROR_NONE);
    // The sum is 4294967294, or 0xfffffffe. Its top bit is set, so a fifth byte 0x00 is needed to
    // keep the number from reading as negative.
    EXPECT_EQ(stack, Stack({{0xfe, 0xff, 0xff, 0xff, 0x00}}));
    // Works on the stack left by the addition, whose five-byte sum is now too long as an operand.
    EXPECT_EQ(Eval(stack, CScript() << OP_1ADD), SCRIPT_ERROR_UNSPECIFIED);
}

TEST(EvalScriptLockTime, OperandsAndFlags)
{
    // Lock-time operands may have five bytes instead of four, so that 0xffffffff can be written
    // with its sign byte 0x00. Six bytes are refused. A lone 0x81 is minus one and refused as
    // negative, and 0x05, 0x00 is a non-minimal 5.
    const unsigned int CLTV = SCRIPT_VERIFY_LOCKTIME_OPCODE;
    // If bit 31 of the operand is set, as in 0x80000000, the opcode succeeds without asking the
    // checker. 0x7fffffff leaves the bit clear, and so the checker is asked.
    const unsigned int CSV = SCRIPT_VERIFY_SEQUENCE_OPCODE;
    // Without its own flag a lock-time opcode is a plain no-op: this flag refuses it, and with no
    // flags it passes. The negative operand in these rows shows that the value is not even read.
    const unsigned int NOPS = SCRIPT_VERIFY_REJECT_UPGRADABLE_NOPS;
    struct Case {
        Bytes operand;
        opcodetype opcode;
        unsigned int flags;
        ScriptError expected;
        // Tells a success granted by the checker, 1, from one that the interpreter reached by
        // itself, 0. Errors found in the operand must also leave it at 0.
        int nAsked;
    } cases[] = {
        {{0xff, 0xff, 0xff, 0xff, 0x00}, OP_CHECKLOCKTIMEVERIFY, CLTV, SCRIPT_ERROR_NONE, 1},
        {{0xff, 0xff, 0xff, 0xff, 0xff, 0x00}, OP_CHECKLOCKTIMEVERIFY, CLTV, SCRIPT_ERROR_UNSPECIFIED, 0},
        {{0x81}, OP_CHECKLOCKTIMEVERIFY, CLTV, SCRIPT_ERROR_NEGATIVE_LOCKTIME, 0},
        {{0x05, 0x00}, OP_CHECKLOCKTIMEVERIFY, CLTV | SCRIPT_VERIFY_MINIMAL_PUSHES, SCRIPT_ERROR_UNSPECIFIED, 0},
        {{0x81}, OP_CHECKLOCKTIMEVERIFY, NOPS, SCRIPT_ERROR_UPGRADABLE_NOP, 0},
        {{0x81}, OP_CHECKLOCKTIMEVERIFY, 0, SCRIPT_ERROR_NONE, 0},
        {{0x00, 0x00, 0x00, 0x80, 0x00}, OP_CHECKSEQUENCEVERIFY, CSV, SCRIPT_ERROR_NONE, 0},
        {{0xff, 0xff, 0xff, 0x7f}, OP_CHECKSEQUENCEVERIFY, CSV, SCRIPT_ERROR_NONE, 1},
        {{0x81}, OP_CHECKSEQUENCEVERIFY, CSV, SCRIPT_ERROR_NEGATIVE_LOCKTIME, 0},
        {{0x00, 0x00, 0x00, 0x00, 0x00, 0x01}, OP_CHECKSEQUENCEVERIFY, CSV, SCRIPT_ERROR_UNSPECIFIED, 0},
        {{0x81}, OP_CHECKSEQUENCEVERIFY, NOPS, SCRIPT_ERROR_UPGRADABLE_NOP, 0},
    };
    for (const Case& c : cases) {
        // A new checker for each row, so the count starts from zero.
        LockChecker checker;
        Stack stack{c.operand};
        EXPECT_EQ(Eval(stack, CScript() << c.opcode, c.flags, SIGVERSION_LEGACY, checker), c.expected)
            << GetOpName(c.opcode) << " " << test::Hex(c.operand);
        EXPECT_EQ(checker.nAsked, c.nAsked) << test::Hex(c.operand);
        // The operand stays on the stack.
        if (c.expected == SCRIPT_ERROR_NONE) {
            EXPECT_EQ(stack, Stack{c.operand});
        }
    }
    // The checker's refusal and an empty stack.
    Stack stack{{0x01}};
    // No checker is passed, so the default one is used, and it answers false to lock-time
    // questions.
    EXPECT_EQ(Eval(stack, CScript() << OP_CHECKLOCKTIMEVERIFY, CLTV), SCRIPT_ERROR_LOCKTIME_UNSATISFIED);
    stack = {{0x01}};
    EXPECT_EQ(Eval(stack, CScript() << OP_CHECKSEQUENCEVERIFY, CSV), SCRIPT_ERROR_LOCKTIME_UNSATISFIED);
    stack.clear();
    EXPECT_EQ(Eval(stack, CScript() << OP_CHECKLOCKTIMEVERIFY, CLTV), SCRIPT_ERROR_STACK_UNDERFLOW);
}

namespace {

/** The three keys and a transaction whose only input they sign. */
class SignatureOps : public test::ThreeKeyTest
{
protected:
    CMutableTransaction mtx;

    void SetUp() override
    {
        mtx.nVersion = 2;
        // The output being spent is made up. Nothing looks it up, because the script code and the
        // amount are handed to the signer and the checker directly.
        mtx.vin.emplace_back(uint256S("1234"), 0, CScript(), CTxIn::SEQUENCE_MAX);
        mtx.vout.emplace_back(1000, CScript() << OP_TRUE);
    }

    // Signs input 0 for an amount of 500. Both must equal what the tests give
    // TransactionSignatureChecker, because a version 0 witness signature commits to the amount and
    // would fail with another one.
    Bytes Sign(const CKey& key, const CScript& scriptCode, SigVersion sigversion, const CTransaction& tx)
    {
        return test::SignInput(key, scriptCode, tx, 0, 500, sigversion);
    }
};

} // namespace

TEST_F(SignatureOps, Multisig)
{
    const CTransaction tx(mtx);
    const TransactionSignatureChecker checker(&tx, 0, 500);
    // With this flag a check that fails with a non-empty signature is an error of its own. Without
    // it the opcode merely pushes false.
    const unsigned int NULLFAIL = SCRIPT_VERIFY_EMPTY_FAILED_SIGNATURES;

    Stack stack;
    // From the bottom up the zeros are the extra element, the signature count and the key count.
    // Zero of zero succeeds.
    EXPECT_EQ(Eval(stack, CScript() << OP_0 << OP_0 << OP_0 << OP_CHECKMULTISIG, STANDARD_VERIFY_FLAGS, SIGVERSION_LEGACY, checker),
              SCRIPT_ERROR_NONE);
    EXPECT_EQ(stack, Stack{{1}});

    // 1-of-1 whose signature is by another key.
    const CScript oneOfOne = CScript() << OP_1 << pubs[0] << OP_1 << OP_CHECKMULTISIG;
    // The signature is well formed and covers the right script code, so only the key can make it
    // fail.
    const Bytes wrong = Sign(keys[1], oneOfOne, SIGVERSION_LEGACY, tx);
    stack = {{}, wrong};
    EXPECT_EQ(Eval(stack, oneOfOne, NULLFAIL, SIGVERSION_LEGACY, checker), SCRIPT_ERROR_FAILED_SIGNATURE_NOT_EMPTY);
    // The lower element is the extra one that the opcode pops, the upper an empty signature. An
    // empty signature may fail even under the flag, and false is pushed.
    stack = {{}, {}};
    EXPECT_EQ(Eval(stack, oneOfOne, NULLFAIL, SIGVERSION_LEGACY, checker), SCRIPT_ERROR_NONE);
    EXPECT_EQ(stack, Stack{{}});
    stack = {{}, wrong};
    EXPECT_EQ(Eval(stack, oneOfOne, 0, SIGVERSION_LEGACY, checker), SCRIPT_ERROR_NONE);
    EXPECT_EQ(stack, Stack{{}});

    // 2-of-3 by the first and third keys: in key order only.
    const CScript multisig = Multisig();
    const Bytes sig1 = Sign(keys[0], multisig, SIGVERSION_LEGACY, tx);
    const Bytes sig3 = Sign(keys[2], multisig, SIGVERSION_LEGACY, tx);
    stack = {{}, sig1, sig3};
    EXPECT_EQ(Eval(stack, multisig, STANDARD_VERIFY_FLAGS, SIGVERSION_LEGACY, checker), SCRIPT_ERROR_NONE);
    EXPECT_EQ(stack, Stack{{1}});
    // Signatures are matched along the keys in one direction, and a key once passed is not tried
    // again. Swapped signatures can therefore not both find their key. The flags are 0 so that the
    // failure shows as false and not as an error.
    stack = {{}, sig3, sig1};
    EXPECT_EQ(Eval(stack, multisig, 0, SIGVERSION_LEGACY, checker), SCRIPT_ERROR_NONE);
    EXPECT_EQ(stack, Stack{{}});
    stack = {{}, sig3, sig1};
    EXPECT_EQ(Eval(stack, multisig + (CScript() << OP_VERIFY), 0, SIGVERSION_LEGACY, checker), SCRIPT_ERROR_VERIFY_FAILED);
    stack = {{}, sig1, sig3};
    EXPECT_EQ(Eval(stack, CScript() << OP_2 << pubs[0] << pubs[1] << pubs[2] << OP_3 << OP_CHECKMULTISIGVERIFY, 0,
                   SIGVERSION_LEGACY, checker),
              SCRIPT_ERROR_CHECKMULTISIGVERIFY_FAILED); // a different script code: the signatures fail

    // A legacy 1-of-1 whose script holds the signature's own push: the push is
    // removed from the script code before hashing. A witness script keeps it,
    // so the same bytes fail there, while the signature verifies under the 1-of-1.
    const auto holding = [&](const Bytes& sig) { return (CScript() << sig) + oneOfOne; };
    // Only the extra element is supplied, since the script pushes the signature itself. That
    // signature was made over the plain 1-of-1, which is what remains once the push has been
    // removed.
    stack = {{}};
    EXPECT_EQ(Eval(stack, holding(Sign(keys[0], oneOfOne, SIGVERSION_LEGACY, tx)), STANDARD_VERIFY_FLAGS,
                   SIGVERSION_LEGACY, checker),
              SCRIPT_ERROR_NONE);
    EXPECT_EQ(stack, Stack{{1}});
    const Bytes witnessOne = Sign(keys[0], oneOfOne, SIGVERSION_SEGWIT_V0, tx);
    stack = {{}};
    // The flags are 0 because the standard ones would turn this failure into an error for a
    // non-empty signature.
    EXPECT_EQ(Eval(stack, holding(witnessOne), 0, SIGVERSION_SEGWIT_V0, checker), SCRIPT_ERROR_NONE);
    EXPECT_EQ(stack, Stack{{}});
    // The same signature now comes from the stack, so the script code is exactly what it was made
    // for. This shows that the failure before came from the script code and not from the
    // signature.
    stack = {{}, witnessOne};
    EXPECT_EQ(Eval(stack, oneOfOne, STANDARD_VERIFY_FLAGS, SIGVERSION_SEGWIT_V0, checker), SCRIPT_ERROR_NONE);
    EXPECT_EQ(stack, Stack{{1}});

    // The dummy.
    stack = {{0x01}, sig1, sig3};
    EXPECT_EQ(Eval(stack, multisig, SCRIPT_VERIFY_ZERO_DUMMY, SIGVERSION_LEGACY, checker), SCRIPT_ERROR_DUMMY_NOT_EMPTY);
    // Without the flag the extra element is popped whatever it holds.
    stack = {{0x01}, sig1, sig3};
    EXPECT_EQ(Eval(stack, multisig, 0, SIGVERSION_LEGACY, checker), SCRIPT_ERROR_NONE);

    // Counts and stack sizes.
    struct Case {
        Stack stack;
        CScript script;
        // The rows follow the order of the checks. The key count must lie in 0 to 20, the
        // signature count between 0 and the key count, and only then must the stack hold the
        // signatures and the extra element; the row that pushes sig1 lacks just that element.
        ScriptError expected;
    } cases[] = {
        {{}, CScript() << OP_CHECKMULTISIG, SCRIPT_ERROR_STACK_UNDERFLOW},
        {{}, CScript() << 21 << OP_CHECKMULTISIG, SCRIPT_ERROR_KEY_COUNT},
        {{}, CScript() << OP_1NEGATE << OP_CHECKMULTISIG, SCRIPT_ERROR_KEY_COUNT},
        {{}, CScript() << pubs[0] << OP_1 << OP_CHECKMULTISIG, SCRIPT_ERROR_STACK_UNDERFLOW},
        {{}, CScript() << OP_2 << pubs[0] << OP_1 << OP_CHECKMULTISIG, SCRIPT_ERROR_SIGNATURE_COUNT},
        {{}, CScript() << OP_1NEGATE << pubs[0] << OP_1 << OP_CHECKMULTISIG, SCRIPT_ERROR_SIGNATURE_COUNT},
        {{}, CScript() << sig1 << OP_1 << pubs[0] << OP_1 << OP_CHECKMULTISIG, SCRIPT_ERROR_STACK_UNDERFLOW},
        // An encoding refusal fails the whole check.
        {{{}, {0x30}}, CScript() << OP_1 << pubs[0] << OP_1 << OP_CHECKMULTISIG, SCRIPT_ERROR_NOT_DER},
    };
    // Not const, because the evaluation works directly on the stack of the row. Each row is used
    // once.
    for (Case& c : cases) {
        EXPECT_EQ(Eval(c.stack, c.script, STANDARD_VERIFY_FLAGS, SIGVERSION_LEGACY, checker), c.expected) << test::Hex(c.script);
    }
}

TEST_F(SignatureOps, SingleSignatureAndScriptCode)
{
    const CTransaction tx(mtx);
    const TransactionSignatureChecker checker(&tx, 0, 500);
    // The signatures in this test are all made over this script, so each case depends on whether
    // the script code that the interpreter hashes comes out equal to it.
    const CScript p2pk = CScript() << pubs[0] << OP_CHECKSIG;

    const Bytes sig = Sign(keys[0], p2pk, SIGVERSION_LEGACY, tx);
    Stack stack{sig};
    EXPECT_EQ(Eval(stack, p2pk, STANDARD_VERIFY_FLAGS, SIGVERSION_LEGACY, checker), SCRIPT_ERROR_NONE);
    EXPECT_EQ(stack, Stack{{1}});
    stack = {Sign(keys[1], p2pk, SIGVERSION_LEGACY, tx)};
    // The standard flags include the rule on non-empty failed signatures. The next case repeats
    // the check with no flags and gets a plain false.
    EXPECT_EQ(Eval(stack, p2pk, STANDARD_VERIFY_FLAGS, SIGVERSION_LEGACY, checker), SCRIPT_ERROR_FAILED_SIGNATURE_NOT_EMPTY);
    stack = {Sign(keys[1], p2pk, SIGVERSION_LEGACY, tx)};
    EXPECT_EQ(Eval(stack, p2pk, 0, SIGVERSION_LEGACY, checker), SCRIPT_ERROR_NONE);
    EXPECT_EQ(stack, Stack{{}});
    stack = {Sign(keys[1], p2pk, SIGVERSION_LEGACY, tx)};
    EXPECT_EQ(Eval(stack, CScript() << pubs[0] << OP_CHECKSIGVERIFY, 0, SIGVERSION_LEGACY, checker),
              SCRIPT_ERROR_CHECKSIGVERIFY_FAILED);
    // An empty signature is the permitted way to fail, so even the standard flags give false and
    // no error.
    stack = {{}};
    EXPECT_EQ(Eval(stack, p2pk, STANDARD_VERIFY_FLAGS, SIGVERSION_LEGACY, checker), SCRIPT_ERROR_NONE);
    EXPECT_EQ(stack, Stack{{}});

    // The code start moves past OP_CODESEPARATOR.
    const CScript separated = CScript() << OP_NOP << OP_CODESEPARATOR << pubs[0] << OP_CHECKSIG;
    // What follows the separator is the key and OP_CHECKSIG, byte for byte p2pk, so a signature
    // over p2pk verifies. If the whole script were hashed, it would fail.
    stack = {Sign(keys[0], p2pk, SIGVERSION_LEGACY, tx)};
    EXPECT_EQ(Eval(stack, separated, STANDARD_VERIFY_FLAGS, SIGVERSION_LEGACY, checker), SCRIPT_ERROR_NONE);
    EXPECT_EQ(stack, Stack{{1}});

    // A legacy script code that holds the signature's own push: the push is
    // removed before hashing. A witness script keeps it, so the same bytes fail.
    const Bytes legacySig = Sign(keys[0], p2pk, SIGVERSION_LEGACY, tx);
    // The script pushes the signature itself, so it starts on an empty stack.
    stack.clear();
    EXPECT_EQ(Eval(stack, CScript() << legacySig << pubs[0] << OP_CHECKSIG, STANDARD_VERIFY_FLAGS, SIGVERSION_LEGACY, checker),
              SCRIPT_ERROR_NONE);
    EXPECT_EQ(stack, Stack{{1}});
    const Bytes witnessSig = Sign(keys[0], p2pk, SIGVERSION_SEGWIT_V0, tx);
    stack.clear();
    EXPECT_EQ(Eval(stack, CScript() << witnessSig << pubs[0] << OP_CHECKSIG, 0, SIGVERSION_SEGWIT_V0, checker),
              SCRIPT_ERROR_NONE);
    EXPECT_EQ(stack, Stack{{}});
    // ...while the witness signature verifies where the script code is p2pk.
    stack = {witnessSig};
    EXPECT_EQ(Eval(stack, p2pk, STANDARD_VERIFY_FLAGS, SIGVERSION_SEGWIT_V0, checker), SCRIPT_ERROR_NONE);
    EXPECT_EQ(stack, Stack{{1}});

    // Encoding refusals come before the checker and name the rule.
    stack = {sig, Bytes(pubs[0].begin(), pubs[0].end() - 1)};
    // The key is one byte short, so its length no longer fits its first byte. The signature beside
    // it is well formed, which leaves the key as the only cause.
    EXPECT_EQ(Eval(stack, CScript() << OP_CHECKSIG, STANDARD_VERIFY_FLAGS, SIGVERSION_LEGACY, checker),
              SCRIPT_ERROR_KEY_ENCODING);
    Bytes badHashType = sig;
    // The last byte of a signature is its hash type, and 0x04 is not a defined one. The DER part
    // before it is untouched, so the error must name the hash type.
    badHashType.back() = 0x04;
    stack = {badHashType};
    EXPECT_EQ(Eval(stack, p2pk, STANDARD_VERIFY_FLAGS, SIGVERSION_LEGACY, checker), SCRIPT_ERROR_HASH_TYPE);
}
