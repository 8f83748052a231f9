/*
 * Checks the 256-bit unsigned integer type in three ways: tables of fixed values, edge cases
 * picked by hand, and a comparison with Python's unbounded integers. The fixed tests pin down the
 * compact encoding, division, shifts, wrap-around, conversion to double and to the byte blob, and
 * operators whose right operand is the object itself. The last test builds pseudo-random cases,
 * sends them as text lines to one Python run, and compares its answers line by line with the
 * results computed here. The expected values take all arithmetic modulo 2^256.
 */
#include "types/arith_uint256.h"

#include "types/uint256.h"

#include "support/oracle.h"

#include "support/helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using test::Lines;

// Gives the number with bit n alone set. n must be below 256; from 256 on the shift yields 0, as
// the shift test requires.
arith_uint256 Pow2(unsigned int n) { return arith_uint256(1) << n; }

TEST(ArithUint256, CompactTable)
{
    // One compact word with the number and flags that decoding must give, and the word that
    // encoding that number again must give. The last may differ from the first, because decoding
    // can drop mantissa bytes.
    struct Row {
        uint32_t compact;
        arith_uint256 value;
        bool fNegative, fOverflow;
        uint32_t reencoded; // 0xffffffff: not meaningful
    };
    // The top byte is a length in bytes, bit 0x00800000 the sign and the low 23 bits the mantissa.
    // For 0x04923456 the length is 4, the sign is set and the mantissa is 0x123456, moved left by
    // 8 * (4 - 3) bits to give 0x12345600. For 0x01fedcba the mantissa 0x7edcba moves right by 16
    // bits, so only 0x7e is left. A length of 0x22 still fits if the mantissa is at most 0xff:
    // 0x22000001 is 2^248, while 0x22010000 overflows.
    const Row rows[] = {
        {0x00123456, 0, false, false, 0},
        {0x01003456, 0, false, false, 0},
        {0x01123456, 0x12, false, false, 0x01120000},
        {0x01fedcba, 0x7e, true, false, 0x01fe0000},
        {0x02123456, 0x1234, false, false, 0x02123400},
        {0x03123456, 0x123456, false, false, 0x03123456},
        {0x04123456, 0x12345600, false, false, 0x04123456},
        {0x04923456, 0x12345600, true, false, 0x04923456},
        {0x05009234, 0x92340000, false, false, 0x05009234},
        {0x1d00ffff, arith_uint256(0xffff) << 208, false, false, 0x1d00ffff},
        {0x20123456, arith_uint256(0x123456) << 232, false, false, 0x20123456},
        {0x22000001, Pow2(248), false, false, 0x20010000},
        {0x22010000, 0, false, true, 0xffffffff},
        {0x23000001, 0, false, true, 0xffffffff},
        {0xff123456, 0, false, true, 0xffffffff},
    };
    for (const Row& row : rows) {
        // Both flags start as the opposite of what is expected, so a flag that SetCompact left
        // unwritten would fail the checks below.
        bool fNegative = !row.fNegative, fOverflow = !row.fOverflow;
        arith_uint256 n;
        n.SetCompact(row.compact, &fNegative, &fOverflow);
        EXPECT_EQ(n, row.value) << std::hex << row.compact;
        EXPECT_EQ(fNegative, row.fNegative) << std::hex << row.compact;
        EXPECT_EQ(fOverflow, row.fOverflow) << std::hex << row.compact;
        // Rows that overflow have no number worth encoding again, so they skip this step; their
        // decoded value is still compared with 0 above.
        if (row.reencoded != 0xffffffff) {
            EXPECT_EQ(n.GetCompact(fNegative), row.reencoded) << std::hex << row.compact;
        }
        // The flags are optional.
        EXPECT_EQ(arith_uint256().SetCompact(row.compact), row.value);
    }
    // 0x80 alone would put its top bit on the sign bit. The mantissa therefore moves down one byte
    // and the length goes from 1 to 2, giving 0x02008000.
    EXPECT_EQ(arith_uint256(0x80).GetCompact(), 0x02008000u);
    EXPECT_EQ(arith_uint256(0).GetCompact(), 0u);
    // Zero carries no sign: asking for a negative zero gives the same word as plain zero.
    EXPECT_EQ(arith_uint256(0).GetCompact(true), 0u);
    // The same adjustment at the upper end: 32 bytes of 0xff would give the mantissa 0xffffff, so
    // it becomes 0x00ffff with length 33, which is 0x21.
    EXPECT_EQ(arith_uint256(~arith_uint256(0)).GetCompact(), 0x2100ffffu);
    // The lower bytes are truncated, not rounded.
    EXPECT_EQ(arith_uint256(0x12345678).GetCompact(), 0x04123456u);
}

TEST(ArithUint256, DivisionByZeroThrowsAndLeavesZero)
{
    // Starts from a non-zero number so that the zero expected after the exception must come from
    // the failed division itself.
    arith_uint256 n = Pow2(200) + 12345;
    try {
        n /= arith_uint256(0);
        FAIL() << "no exception";
    } catch (const uint_error& e) {
        EXPECT_STREQ(e.what(), "Division by zero");
    }
    EXPECT_EQ(n, 0);
    EXPECT_THROW(arith_uint256(5) / arith_uint256(0), uint_error);
    // A zero dividend throws as well, and the error can be caught as std::runtime_error, which
    // callers may rely on.
    EXPECT_THROW(arith_uint256(0) / arith_uint256(0), std::runtime_error);
    EXPECT_EQ(arith_uint256(5) / arith_uint256(7), 0);
    EXPECT_EQ(Pow2(255) / arith_uint256(1), Pow2(255));
    EXPECT_EQ(~arith_uint256(0) / ~arith_uint256(0), 1);
}

TEST(ArithUint256, ShiftsBitsAndWords)
{
    const arith_uint256 max = ~arith_uint256(0);
    // Counts at or above the width must give 0. C++ leaves such shifts undefined for built-in
    // words, so the class has to handle them itself.
    for (unsigned int s : {256u, 257u, 300u, 1000u, 0xffffffffu}) {
        EXPECT_EQ(max << s, 0) << s;
        EXPECT_EQ(max >> s, 0) << s;
    }
    EXPECT_EQ(max << 0, max);
    EXPECT_EQ(Pow2(255).GetHex(), "8" + std::string(63, '0'));
    EXPECT_EQ((Pow2(255) >> 255), 1);
    EXPECT_EQ(arith_uint256(0).bits(), 0u);
    // bits() is the position of the highest set bit plus one, so 2^32 needs 33 bits and 0 needs
    // none.
    EXPECT_EQ(arith_uint256(1).bits(), 1u);
    EXPECT_EQ(arith_uint256(2).bits(), 2u);
    EXPECT_EQ(Pow2(32).bits(), 33u);
    EXPECT_EQ(Pow2(255).bits(), 256u);
    // The low 64 bits of 2^64 are all zero, so a comparison with a 64-bit value that ignored the
    // higher words would wrongly report equality.
    EXPECT_FALSE(Pow2(64) == 0);
    EXPECT_FALSE(Pow2(64).EqualTo(0));
    EXPECT_TRUE(arith_uint256(0xfedcba9876543210ull).EqualTo(0xfedcba9876543210ull));
    EXPECT_EQ((Pow2(64) + 0x1234).GetLowWord(), 0x1234u);
    EXPECT_EQ(Pow2(255) * Pow2(1), 0); // the product keeps only its low 256 bits
    EXPECT_EQ(-arith_uint256(1), max);
    EXPECT_EQ(arith_uint256(0) - 1, max);
    arith_uint256 n = max;
    EXPECT_EQ(++n, 0);
    // The postfix form returns the old value, 0, and then n wraps below zero to the maximum, which
    // the next line checks.
    EXPECT_EQ(n--, 0);
    EXPECT_EQ(n, max);
    EXPECT_EQ(arith_uint256(std::string("0x1d00ffff")), 0x1d00ffff);
    EXPECT_EQ(arith_uint256(12345).size(), 32u);
}

TEST(ArithUint256, GetDouble)
{
    EXPECT_EQ(arith_uint256(0).getdouble(), 0.0);
    EXPECT_EQ(arith_uint256(12345).getdouble(), 12345.0);
    EXPECT_EQ(Pow2(64).getdouble(), std::ldexp(1.0, 64));
    EXPECT_EQ(Pow2(255).getdouble(), std::ldexp(1.0, 255));
    // A double holds 53 significant bits. 65535 needs 16, so the scaled value is exact and can be
    // compared for equality; the maximum below needs 256 and is compared with a tolerance.
    EXPECT_EQ((arith_uint256(0xffff) << 208).getdouble(), std::ldexp(65535.0, 208));
    EXPECT_NEAR((~arith_uint256(0)).getdouble() / std::ldexp(1.0, 256), 1.0, 1e-15);
}

TEST(ArithUint256, ConversionsAreLittleEndian)
{
    const uint256 low = uint256S("01");                // byte 0 = 1
    // The text form starts with the most significant byte, so the first pair of digits lands in
    // byte 31, worth 2^(8 * 31) = 2^248 as a number.
    const uint256 high = uint256S("01" + std::string(62, '0')); // byte 31 = 1
    EXPECT_EQ(high.begin()[31], 0x01);
    // The two orders disagree on the same pair: as a blob, high has 0 in byte 0 and comes first,
    // while as a number it is far larger. Code that needs numeric order must convert first.
    EXPECT_LT(high, low);                               // blob order: by bytes from byte 0
    EXPECT_LT(UintToArith256(low), UintToArith256(high)); // number order
    EXPECT_EQ(UintToArith256(low), 1);
    EXPECT_EQ(UintToArith256(high), Pow2(248));

    const std::string hex = "0123456789abcdeffedcba98765432100011223344556677889900aabbccddee";
    const uint256 blob = uint256S(hex);
    const arith_uint256 number = UintToArith256(blob);
    EXPECT_EQ(number.GetHex(), hex);
    EXPECT_EQ(number.ToString(), hex);
    EXPECT_EQ(ArithToUint256(number), blob);
    // The shift pushes 0x77 out of the 64-bit word, leaving 0x889900aabbccddee, the last 16 digits
    // of the text.
    EXPECT_EQ(number.GetLowWord(), 0x77889900aabbccddull << 8 | 0xee);
    arith_uint256 parsed;
    parsed.SetHex("  0x" + hex);
    EXPECT_EQ(parsed, number);
}

TEST(ArithUint256, CompoundOperatorsOnThemselves)
{
    // Two neighbouring 32-bit halves are set, so squaring needs cross products: 2^64 + 2 * 2^32 +
    // 1. A product written in place while its operand is still being read would go wrong here.
    const arith_uint256 n2p32p1 = Pow2(32) + 1;
    EXPECT_EQ(n2p32p1 * n2p32p1, Pow2(64) + Pow2(33) + 1);
    const arith_uint256 values[] = {arith_uint256(3), n2p32p1, arith_uint256("0x8000000000000001fedcba98765432100123456789abcdef"),
                                    ~arith_uint256(0)};
    for (const arith_uint256& v : values) {
        const arith_uint256 w = v; // the same value in another object
        arith_uint256 x;
        // The right operand is x itself, named through a reference.
        const arith_uint256& self = x;
        x = v; x *= self; EXPECT_EQ(x, v * w) << "*= " << v.GetHex();
        x = v; x += self; EXPECT_EQ(x, v + w) << "+= " << v.GetHex();
        x = v; x -= self; EXPECT_EQ(x, arith_uint256(0)) << "-= " << v.GetHex();
        // A division that cleared x before reading the divisor would find a zero divisor here,
        // since both are one object.
        x = v; x /= self; EXPECT_EQ(x, arith_uint256(1)) << "/= " << v.GetHex();
        x = v; x ^= self; EXPECT_EQ(x, arith_uint256(0)) << "^= " << v.GetHex();
        x = v; x &= self; EXPECT_EQ(x, v) << "&= " << v.GetHex();
        x = v; x |= self; EXPECT_EQ(x, v) << "|= " << v.GetHex();
    }
    arith_uint256 three(3);
    three *= three;
    EXPECT_EQ(three, arith_uint256(9));
}

TEST(ArithUint256, AgreesWithPythonIntegers)
{
    // The fixed seed gives the same cases on every run, so a failing case number can be
    // reproduced.
    std::mt19937_64 rng(7771);
    auto randomNumber = [&]() -> arith_uint256 {
        arith_uint256 n;
        // Values 5 and 6 match no case and fall through to the general number below. The named
        // cases favour zero, small values, values next to the maximum and single bits, where
        // carries and wrap-around happen.
        switch (rng() % 7) {
        case 0: return n;
        case 1: return arith_uint256(rng() % 0x100000000ull);
        case 2: return arith_uint256(rng());
        case 3: return ~arith_uint256(0) - (rng() % 3);
        case 4: return Pow2(rng() % 256);
        }
        for (int i = 0; i < 4; ++i) n = (n << 64) | arith_uint256(rng());
        // Shifting by 0 to 255 varies the bit length; without it nearly all numbers would fill the
        // top word.
        return n >> (rng() % 256);
    };
    struct Case { arith_uint256 a, b; unsigned int s; uint32_t m; uint64_t v; };
    std::vector<Case> cases;
    std::string lines;
    for (int i = 0; i < 600; ++i) {
        // Shift counts run to 299, past the width. Braced initialisers are evaluated left to
        // right, so the random draws have a fixed order.
        Case c{randomNumber(), randomNumber(), static_cast<unsigned int>(rng() % 300),
               static_cast<uint32_t>(rng()), rng() % 4 == 0 ? 0 : rng()};
        // Random values would hardly ever be equal, so equality is forced: v takes the low word of
        // a in every tenth case, and b copies a in every fifteenth.
        if (i % 10 == 0) c.v = c.a.GetLowWord();
        if (i % 15 == 0) c.b = c.a;
        cases.push_back(c);
        lines += c.a.GetHex() + " " + c.b.GetHex() + " " + std::to_string(c.s) + " " + std::to_string(c.m) + " " + std::to_string(c.v) + "\n";
    }
    // Python's % never gives a negative result for a positive modulus, so h turns a - b, -a and ~a
    // into their wrapped 256-bit forms. The fields must stay in the same order as in the string
    // built below.
    const std::string out = test::RunPython(R"PY(
import sys
M = 1 << 256
h = lambda x: '%064x' % (x % M)
for line in sys.stdin.read().split('\n')[:-1]:
    a, b, s, m, v = line.split()
    a, b, s, m, v = int(a, 16), int(b, 16), int(s), int(m), int(v)
    print(' '.join([h(a + b), h(a - b), h(a * b), h(a // b) if b else 'z', h(a << s), h(a >> s),
                    str((a > b) - (a < b)), str(a.bit_length()), h(a * m), h(a + v), h(a - v),
                    h(~a), h(-a), h(a ^ b), h(a & b), h(a | b), h(a + 1), h(a - 1),
                    str(int(a == v)), str(int(a < v)), '%016x' % (a % 2**64), h(a * a)]))
)PY", lines);
    const std::vector<std::string> answers = Lines(out);
    ASSERT_EQ(answers.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const arith_uint256& a = c.a;
        const arith_uint256& b = c.b;
        // Matches the mark that the script prints for a zero divisor, where the division here
        // would throw.
        std::string quotient = "z";
        if (b != 0) quotient = (a / b).GetHex();
        arith_uint256 inc = a, dec = a, times = a, square = a;
        ++inc;
        --dec;
        times *= c.m;
        square *= square;
        char low[17];
        std::snprintf(low, sizeof(low), "%016llx", static_cast<unsigned long long>(a.GetLowWord()));
        const std::string ours = (a + b).GetHex() + " " + (a - b).GetHex() + " " + (a * b).GetHex() + " " + quotient + " " +
            (a << c.s).GetHex() + " " + (a >> c.s).GetHex() + " " + std::to_string(a.CompareTo(b)) + " " +
            std::to_string(a.bits()) + " " + times.GetHex() + " " + (a + c.v).GetHex() + " " + (a - c.v).GetHex() + " " +
            (~a).GetHex() + " " + (-a).GetHex() + " " + (a ^ b).GetHex() + " " + (a & b).GetHex() + " " + (a | b).GetHex() + " " +
            inc.GetHex() + " " + dec.GetHex() + " " + std::to_string(a == c.v) + " " + std::to_string(a < c.v) + " " + low + " " + square.GetHex();
        EXPECT_EQ(ours, answers[i]) << "case " << i;
        // Comparison operators agree with CompareTo.
        EXPECT_EQ(a < b, a.CompareTo(b) < 0);
        EXPECT_EQ(a >= b, a.CompareTo(b) >= 0);
        EXPECT_EQ(a == b, a.CompareTo(b) == 0);
    }
}

} // namespace
