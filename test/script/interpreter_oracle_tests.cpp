// Numeric and hash opcodes against python3: a model of script numbers written
// from their definition, and hashlib.
#include "script/interpreter.h"

#include "support/helpers.h"
#include "support/oracle.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using test::Bytes;

// Each input line holds the opcode name, a flag for minimal encoding and the operands in hex. The
// "x" before an operand keeps an empty one visible, since split() would drop it. Numbers are
// little endian with the sign in the top bit, so encode(-1) is 81, and encode(255) needs an extra
// byte, ff00. Operands are limited to 4 bytes but results are not: 2147483647 + 1 gives
// 0000008000. WITHIN includes its lower bound and excludes its upper one.
const char* const PY_NUMBERS = R"(
import sys

def minimal(b):
    return not (b and (b[-1] & 0x7f) == 0 and (len(b) == 1 or (b[-2] & 0x80) == 0))

def decode(b, require_minimal):
    if len(b) > 4 or (require_minimal and not minimal(b)):
        raise ValueError
    if not b:
        return 0
    v = int.from_bytes(b, 'little')
    if b[-1] & 0x80:
        return -(v & ~(0x80 << (8 * (len(b) - 1))))
    return v

def encode(n):
    if n == 0:
        return b''
    m = abs(n)
    out = bytearray(m.to_bytes((m.bit_length() + 7) // 8, 'little'))
    if out[-1] & 0x80:
        out.append(0x80 if n < 0 else 0)
    elif n < 0:
        out[-1] |= 0x80
    return bytes(out)

UNARY = {
    '1ADD': lambda a: a + 1, '1SUB': lambda a: a - 1, 'NEGATE': lambda a: -a, 'ABS': abs,
    'NOT': lambda a: int(a == 0), '0NOTEQUAL': lambda a: int(a != 0),
}
BINARY = {
    'ADD': lambda a, b: a + b, 'SUB': lambda a, b: a - b,
    'BOOLAND': lambda a, b: int(a != 0 and b != 0), 'BOOLOR': lambda a, b: int(a != 0 or b != 0),
    'NUMEQUAL': lambda a, b: int(a == b), 'NUMEQUALVERIFY': lambda a, b: int(a == b),
    'NUMNOTEQUAL': lambda a, b: int(a != b), 'LESSTHAN': lambda a, b: int(a < b),
    'GREATERTHAN': lambda a, b: int(a > b), 'LESSTHANOREQUAL': lambda a, b: int(a <= b),
    'GREATERTHANOREQUAL': lambda a, b: int(a >= b), 'MIN': min, 'MAX': max,
}

for line in sys.stdin:
    f = line.split()
    name, req = f[0], f[1] == '1'
    ops = [bytes.fromhex(x[1:]) for x in f[2:]]
    try:
        vals = [decode(b, req) for b in ops]
    except ValueError:
        print('error')
        continue
    if name in UNARY:
        r = encode(UNARY[name](vals[0]))
    elif name in BINARY:
        r = encode(BINARY[name](vals[0], vals[1]))
    else:
        r = encode(int(vals[1] <= vals[0] < vals[2]))
    if name == 'NUMEQUALVERIFY':
        print('empty' if r else 'verify')
    else:
        print('=' + r.hex())
)";

// Takes a name and an operand with the same "x" mark, which lets the empty input through as a
// field of its own. The last branch has no name test and serves HASH256, so a new opcode needs its
// own branch before it.
const char* const PY_HASHES = R"(
import hashlib, sys
for line in sys.stdin:
    name, data = line.split()
    b = bytes.fromhex(data[1:])
    if name == 'RIPEMD160': h = hashlib.new('ripemd160', b).digest()
    elif name == 'SHA1': h = hashlib.sha1(b).digest()
    elif name == 'SHA256': h = hashlib.sha256(b).digest()
    elif name == 'HASH160': h = hashlib.new('ripemd160', hashlib.sha256(b).digest()).digest()
    else: h = hashlib.sha256(hashlib.sha256(b).digest()).digest()
    print(h.hex())
)";

/** An operand: an edge value or random bytes of 0 to 4 (rarely 5) bytes. */
Bytes Operand(std::mt19937_64& rng)
{
    // Holds zeros with a sign bit or a needless byte, which fail only under the minimal rule, the
    // extremes 2147483647 and -2147483647, and 128 and 255, whose second byte is needed to keep
    // the sign bit clear. The last entry has five bytes and is too long under either rule.
    static const std::vector<Bytes> edges = {
        {}, {0x80}, {0x00}, {0x00, 0x80}, {0x01}, {0x81}, {0xff, 0xff, 0xff, 0x7f}, {0xff, 0xff, 0xff, 0xff},
        {0x00, 0x00, 0x00, 0x80}, {0x7f}, {0x80, 0x00}, {0xff, 0x00}, {0xff, 0xff, 0xff, 0x7f, 0x00},
    };
    // Of 16 draws, on average 5 take an edge value, 1 takes five random bytes and 10 take zero to
    // four random bytes.
    const unsigned r = rng() % 16;
    if (r < 5) return edges[rng() % edges.size()];
    return test::RandomBytes(rng, r == 5 ? 5 : rng() % 5);
}

// Puts the interpreter's result into the words the model prints. "empty" means no element is left,
// while a bare "=" is an element of zero length, the number 0. An error other than the two
// expected ones gives a text the model never prints, so the comparison fails and shows its name.
std::string Outcome(const Bytes* pTop, ScriptError err)
{
    if (err == SCRIPT_ERROR_UNSPECIFIED) return "error";
    if (err == SCRIPT_ERROR_NUMEQUALVERIFY_FAILED) return "verify";
    if (err != SCRIPT_ERROR_NONE) return std::string("unexpected ") + ScriptErrorString(err);
    if (pTop == nullptr) return "empty";
    return "=" + test::Hex(*pTop);
}

} // namespace

TEST(InterpreterOracle, NumericOpcodesMatchPythonModel)
{
    struct Op {
        opcodetype opcode;
        const char* name;
        // Has to match the number of operands that the model reads for this name.
        int nArgs;
    };
    const Op ops[] = {
        {OP_1ADD, "1ADD", 1}, {OP_1SUB, "1SUB", 1}, {OP_NEGATE, "NEGATE", 1}, {OP_ABS, "ABS", 1},
        {OP_NOT, "NOT", 1}, {OP_0NOTEQUAL, "0NOTEQUAL", 1}, {OP_ADD, "ADD", 2}, {OP_SUB, "SUB", 2},
        {OP_BOOLAND, "BOOLAND", 2}, {OP_BOOLOR, "BOOLOR", 2}, {OP_NUMEQUAL, "NUMEQUAL", 2},
        {OP_NUMEQUALVERIFY, "NUMEQUALVERIFY", 2}, {OP_NUMNOTEQUAL, "NUMNOTEQUAL", 2}, {OP_LESSTHAN, "LESSTHAN", 2},
        {OP_GREATERTHAN, "GREATERTHAN", 2}, {OP_LESSTHANOREQUAL, "LESSTHANOREQUAL", 2},
        {OP_GREATERTHANOREQUAL, "GREATERTHANOREQUAL", 2}, {OP_MIN, "MIN", 2}, {OP_MAX, "MAX", 2},
        {OP_WITHIN, "WITHIN", 3},
    };

    std::mt19937_64 rng(0x5c217);
    std::ostringstream in;
    std::vector<std::string> got;
    for (int round = 0; round < 150; round++) {
        for (const Op& op : ops) {
            // Even rounds accept padded numbers and odd rounds refuse them. The flag sent to the
            // model and the flag given to EvalScript both come from this one value, so the two
            // sides apply the same rule.
            const bool fMinimal = round % 2 == 1;
            std::vector<Bytes> stack;
            in << op.name << (fMinimal ? " 1" : " 0");
            for (int i = 0; i < op.nArgs; i++) {
                // The operands are written in the order they are pushed, so the model's first
                // value is the deepest on the stack: for SUB the result is first minus second.
                stack.push_back(Operand(rng));
                in << " x" << test::Hex(stack.back());
            }
            in << "\n";
            ScriptError err;
            // The return value is not needed, as err tells the kinds of failure apart. None of
            // these opcodes checks a signature, so the base checker is enough.
            EvalScript(stack, CScript() << op.opcode, fMinimal ? SCRIPT_VERIFY_MINIMAL_PUSHES : 0, BaseSignatureChecker(),
                       SIGVERSION_LEGACY, &err);
            // A failed operand leaves the stack untouched; a success leaves one result.
            got.push_back(Outcome(err == SCRIPT_ERROR_NONE && !stack.empty() ? &stack.back() : nullptr, err));
            if (err == SCRIPT_ERROR_NONE) {
                // NUMEQUALVERIFY consumes its own result when it succeeds. The other opcodes
                // replace their operands with one number.
                EXPECT_EQ(stack.size(), op.opcode == OP_NUMEQUALVERIFY ? 0u : 1u);
            }
        }
    }

    const std::vector<std::string> inputs = test::Lines(in.str());
    const std::vector<std::string> expected = test::Lines(test::RunPython(PY_NUMBERS, in.str()));
    // Must hold before the loop, which indexes both lists by the same number. There is one output
    // line per input line, 20 opcodes times 150 rounds, and inputs[i] names the failing case.
    ASSERT_EQ(expected.size(), got.size());
    for (size_t i = 0; i < got.size(); i++) EXPECT_EQ(got[i], expected[i]) << inputs[i];
}

TEST(InterpreterOracle, HashOpcodesMatchHashlib)
{
    const std::pair<opcodetype, const char*> ops[] = {
        {OP_RIPEMD160, "RIPEMD160"}, {OP_SHA1, "SHA1"}, {OP_SHA256, "SHA256"}, {OP_HASH160, "HASH160"}, {OP_HASH256, "HASH256"},
    };
    std::mt19937_64 rng(0x4a54);
    std::ostringstream in;
    std::vector<std::string> got;
    for (int round = 0; round < 20; round++) {
        for (const auto& op : ops) {
            // The first round hashes the empty string and the second the longest element allowed,
            // for each opcode. Later rounds use 0 to 199 random bytes.
            const size_t len = round == 0 ? 0 : round == 1 ? MAX_SCRIPT_ELEMENT_SIZE : rng() % 200;
            std::vector<Bytes> stack{test::RandomBytes(rng, len)};
            in << op.second << " x" << test::Hex(stack[0]) << "\n";
            ScriptError err;
            ASSERT_TRUE(EvalScript(stack, CScript() << op.first, 0, BaseSignatureChecker(), SIGVERSION_LEGACY, &err));
            ASSERT_EQ(stack.size(), 1u);
            got.push_back(test::Hex(stack[0]));
        }
    }
    const std::vector<std::string> expected = test::Lines(test::RunPython(PY_HASHES, in.str()));
    // Comparing whole vectors also catches a missing or extra line of output.
    ASSERT_EQ(expected, got);
}
