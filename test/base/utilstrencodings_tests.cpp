/*
 * Checks conversions between bytes, numbers and text: hex, Base64, Base32, strict and lenient
 * number parsing, fixed-point amounts, character filtering and paragraph wrapping. Hand-written
 * tables pin down the edge cases, including what is left in the output when parsing fails. Three
 * further tests generate pseudo-random inputs, send them to a Python script one per line, and
 * compare the answers by position. That exchange depends on inputs without newlines and on exactly
 * one answer line per input.
 */
#include "base/utilstrencodings.h"

#include "base/prevector.h"

#include "support/oracle.h"

#include "support/helpers.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <iterator>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

// Everything of this file in a namespace of its own: its helpers may share
// names with another file's compiled in the same unity batch.
namespace utilstrencodings_tests {

namespace {

using test::Lines;

using Bytes = std::vector<unsigned char>;

// Turns expected text into the byte vector that the decoders' C string forms return.
Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(HexEncoding, DigitsAndIsHex)
{
    EXPECT_EQ(HexDigit('0'), 0);
    EXPECT_EQ(HexDigit('9'), 9);
    EXPECT_EQ(HexDigit('a'), 10);
    EXPECT_EQ(HexDigit('F'), 15);
    EXPECT_EQ(HexDigit('g'), -1);
    EXPECT_EQ(HexDigit('\0'), -1);
    // Where char is signed, this value is negative, so using it directly as a table index would
    // read before the table.
    EXPECT_EQ(HexDigit('\xff'), -1);

    // IsHex wants a non-empty, even number of digits and nothing else; the blanks that ParseHex
    // skips make it fail.
    EXPECT_FALSE(IsHex(""));
    EXPECT_FALSE(IsHex("abc"));
    EXPECT_FALSE(IsHex("0g"));
    EXPECT_FALSE(IsHex("00 "));
    EXPECT_TRUE(IsHex("aBc1"));
    EXPECT_TRUE(IsHex("00"));
}

TEST(HexEncoding, ParseHexSkipsBlanksAndStopsSilently)
{
    struct Row { std::string in; Bytes want; };
    // Blanks may stand between pairs but not inside one: "0a 1b" gives two bytes, while "0 a"
    // gives none. A lone last digit is dropped, as in "0a1", and a foreign character ends the
    // parse but keeps the bytes before it, as in "00ff-01".
    const Row rows[] = {
        {"0a 1b", {0x0a, 0x1b}},
        {"0a1", {0x0a}},
        {"0 a", {}},
        {"xyz", {}},
        {"", {}},
        {" \t\n\v\f\r0A\r\nfF", {0x0a, 0xff}},
        {"00ff-01", {0x00, 0xff}},
        {"04678afdb0", {0x04, 0x67, 0x8a, 0xfd, 0xb0}},
    };
    for (const Row& row : rows) EXPECT_EQ(ParseHex(row.in), row.want) << row.in;
    // The string form stops at an embedded NUL like the C string form.
    EXPECT_EQ(ParseHex(std::string("01\0" "02", 5)), Bytes({0x01}));
}

TEST(HexEncoding, HexStrForwardReverseAndSpaced)
{
    const Bytes v = {0x00, 0xff};
    EXPECT_EQ(HexStr(v.begin(), v.end(), true), "00 ff");
    EXPECT_EQ(HexStr(v.begin(), v.end()), "00ff");
    EXPECT_EQ(HexStr(v), "00ff");
    const unsigned char* p = v.data();
    // The reversed range starts at the end pointer and walks down to p, so the last byte is
    // printed first.
    EXPECT_EQ(HexStr(std::reverse_iterator<const unsigned char*>(p + 2), std::reverse_iterator<const unsigned char*>(p)), "ff00");
    EXPECT_EQ(HexStr(std::reverse_iterator<const unsigned char*>(p + 2), std::reverse_iterator<const unsigned char*>(p), true), "ff 00");
    EXPECT_EQ(HexStr(v.begin(), v.begin()), "");
    EXPECT_EQ(HexStr(v.begin(), v.begin(), true), "");
    // Elements of type char may be negative; they must still print as two digits, ab and not a
    // sign-extended value.
    const std::vector<char> chars = {'\x12', '\xab', '\x80'};
    EXPECT_EQ(HexStr(chars.begin(), chars.end()), "12ab80");
    // Script bytes live in the inline-storage vector, inline and on the heap.
    for (size_t n : {3u, 40u}) {
        Bytes bytes(n);
        for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>(0xa0 + i);
        prevector<28, unsigned char> pv(bytes.begin(), bytes.end());
        // The const reference selects the const iterators, so both iterator kinds pass through
        // HexStr.
        const prevector<28, unsigned char>& cpv = pv;
        EXPECT_EQ(HexStr(pv.begin(), pv.end()), HexStr(bytes));
        EXPECT_EQ(HexStr(cpv.begin(), cpv.end(), true), HexStr(bytes, true));
    }

    // Every byte value against the C library's formatting, and back through ParseHex.
    Bytes all;
    std::string want;
    for (int i = 0; i < 256; ++i) {
        all.push_back(static_cast<unsigned char>(i));
        // Two digits and the terminating NUL.
        char buf[3];
        std::snprintf(buf, sizeof(buf), "%02x", i);
        want += buf;
    }
    EXPECT_EQ(HexStr(all), want);
    EXPECT_EQ(ParseHex(want), all);
}

TEST(BaseEncodings, PublishedVectors)
{
    // RFC 4648 section 10 (Base32 in the lower-case alphabet).
    struct Row { std::string in, b64, b32; };
    // Base64 turns 3 bytes into 4 characters and Base32 turns 5 into 8, with '=' filling the last
    // group. Lengths 0 to 6 therefore reach every possible Base32 tail and go one byte into a
    // second group: "foobar" ends in "oi======".
    const Row rows[] = {
        {"", "", ""},
        {"f", "Zg==", "my======"},
        {"fo", "Zm8=", "mzxq===="},
        {"foo", "Zm9v", "mzxw6==="},
        {"foob", "Zm9vYg==", "mzxw6yq="},
        {"fooba", "Zm9vYmE=", "mzxw6ytb"},
        {"foobar", "Zm9vYmFy", "mzxw6ytboi======"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(EncodeBase64(row.in), row.b64);
        EXPECT_EQ(EncodeBase32(row.in), row.b32);
        // Preset to true, so the decoder has to clear the flag and cannot pass by leaving it
        // alone.
        bool fInvalid = true;
        EXPECT_EQ(DecodeBase64(row.b64.c_str(), &fInvalid), B(row.in));
        EXPECT_FALSE(fInvalid) << row.b64;
        fInvalid = true;
        EXPECT_EQ(DecodeBase32(row.b32.c_str(), &fInvalid), B(row.in));
        EXPECT_FALSE(fInvalid) << row.b32;
        // The string overloads return text and are called without a flag.
        EXPECT_EQ(DecodeBase64(row.b64), row.in);
        EXPECT_EQ(DecodeBase32(row.b32), row.in);
    }
    // Upper-case Base32 decodes alike.
    EXPECT_EQ(DecodeBase32(std::string("MZXW6YTBOI======")), "foobar");
}

TEST(BaseEncodings, InvalidFlag)
{
    struct Row { std::string in; std::string want; bool fInvalid; };
    // Complete bytes are returned even when the flag is raised. In "Zh==" the h is 33, binary
    // 100001: its upper two bits complete the byte for "f" and its lower four, 0001, are left over
    // and not zero. With g, which is 32, they would be zero, so "Zg==" passes.
    const Row b64[] = {
        {"Zg", "f", true},         // two characters without padding
        {"Zg==", "f", false},
        {"Zg===", "f", false},     // '=' is outside the alphabet
        {"Zg==A", "f", true},      // alphabet character right after the padding
        {"Zg=", "f", true},        // one '=' where two are needed
        {"Zh==", "f", true},       // leftover bits not zero
        {"Zm8=", "fo", false},
        {"Zm9=", "fo", true},      // leftover bits not zero
        {"Zm8", "fo", true},
        {"Zm8=x", "fo", true},
        {"Z", "", true},           // one character of a group
        {"Zm9v!!", "foo", false},  // a stop after a complete group never raises the flag
        {"Zm9vZ", "foo", true},
        {"Zm9v Zm9v", "foo", false},
        {"!", "", false},
    };
    for (const Row& row : b64) {
        // Preset to the opposite of the expected value, so the decoder must write the flag in both
        // cases.
        bool fInvalid = !row.fInvalid;
        EXPECT_EQ(DecodeBase64(row.in.c_str(), &fInvalid), B(row.want)) << row.in;
        EXPECT_EQ(fInvalid, row.fInvalid) << row.in;
    }
    // Each character carries 5 bits, so a last group can hold 2, 4, 5 or 7 characters, padded with
    // 6, 4, 3 or 1 '='. Three characters make 15 bits, one byte with 7 left over, meaning a whole
    // character too many; 1 and 6 characters fail in the same way.
    const Row b32[] = {
        {"my======", "f", false},
        {"my", "f", true},
        {"my=====", "f", true},     // five '=' where six are needed
        {"mz======", "f", true},    // leftover bits not zero
        {"my======a", "f", true},
        {"m", "", true},            // 1 character
        {"mzx", "f", true},         // 3 characters
        {"mzxw6y", "foo", true},    // 6 characters
        {"mzxq====", "fo", false},  // 4 characters
        {"mzxw6===", "foo", false}, // 5 characters
        {"mzxw6yq=", "foob", false}, // 7 characters
        {"mzxw6yq", "foob", true},
        {"mzxw6ytb", "fooba", false},
        {"mzxw6ytb!", "fooba", false},
    };
    for (const Row& row : b32) {
        bool fInvalid = !row.fInvalid;
        EXPECT_EQ(DecodeBase32(row.in.c_str(), &fInvalid), B(row.want)) << row.in;
        EXPECT_EQ(fInvalid, row.fInvalid) << row.in;
    }
}

TEST(BaseEncodings, RoundTripsAgreeWithPython)
{
    // The fixed seed repeats the same inputs on every run, so a failure can be reproduced.
    std::mt19937 rng(20261213);
    std::vector<Bytes> inputs;
    std::string lines;
    for (int i = 0; i < 300; ++i) {
        // Lengths run from 0 to 40, which covers every tail length of both encodings.
        Bytes data(rng() % 41);
        for (unsigned char& c : data) c = static_cast<unsigned char>(rng());
        inputs.push_back(data);
        lines += HexStr(data) + "\n";
    }
    // Empty data is sent as an empty line. The script therefore drops only the last piece of the
    // split, the one after the final newline, and does not skip blank lines.
    const std::string out = test::RunPython(
        "import sys, base64, binascii\n"
        "for line in sys.stdin.read().split('\\n')[:-1]:\n"
        "    data = binascii.unhexlify(line)\n"
        "    print(base64.b64encode(data).decode(), base64.b32encode(data).decode().lower())\n",
        lines);
    const std::vector<std::string> answers = Lines(out);
    // The loop below indexes answers by input position, so a missing line has to stop the test
    // here.
    ASSERT_EQ(answers.size(), inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
        const Bytes& data = inputs[i];
        const std::string b64 = EncodeBase64(data.data(), data.size());
        const std::string b32 = EncodeBase32(data.data(), data.size());
        EXPECT_EQ(b64 + " " + b32, answers[i]);
        bool fInvalid = true;
        EXPECT_EQ(DecodeBase64(b64.c_str(), &fInvalid), data);
        EXPECT_FALSE(fInvalid);
        fInvalid = true;
        EXPECT_EQ(DecodeBase32(b32.c_str(), &fInvalid), data);
        EXPECT_FALSE(fInvalid);
    }
}

TEST(NumberParsing, StrictIntegers)
{
    struct Row { std::string in; bool ok; int64_t value; };
    // In a refused row, a value other than 0 is the limit expected in the output, and 0 means the
    // output is not checked.
    const Row i32[] = {
        {"+7", true, 7},
        {"-2147483648", true, INT32_MIN},
        {"2147483647", true, INT32_MAX},
        {"0012", true, 12},
        {"-0", true, 0},
        {"0", true, 0},
        {" 1", false, 0},
        {"1 ", false, 0},
        {"\t1", false, 0},
        {"1\n", false, 0},
        {"1.0", false, 0},
        {"0x10", false, 0},
        {"2147483648", false, INT32_MAX},
        {"-2147483649", false, INT32_MIN},
        {"99999999999999999999", false, INT32_MAX},
        {"", false, 0},
        {"+", false, 0},
        {"-", false, 0},
        {"+-1", false, 0},
        {"1e3", false, 0},
        {"abc", false, 0},
    };
    for (const Row& row : i32) {
        int32_t n = 12345;
        EXPECT_EQ(ParseInt32(row.in, &n), row.ok) << row.in;
        // A number out of range is refused but still stores the nearest limit: "2147483648"
        // returns false and leaves INT32_MAX.
        if (row.ok || row.value != 0) {
            EXPECT_EQ(n, row.value) << row.in;
        }
        // A null output pointer is allowed and must not change the verdict.
        EXPECT_EQ(ParseInt32(row.in, nullptr), row.ok) << row.in;
    }
    // The literal is split because "\01" would be read as a single octal escape. The explicit
    // length keeps the NUL in the string, and the parser must refuse it instead of stopping there.
    EXPECT_FALSE(ParseInt32(std::string("1\0" "1", 3), nullptr));
    EXPECT_FALSE(ParseInt32(std::string("\0", 1), nullptr));

    // Leading zeros do not count towards overflow, so a text longer than the largest value can
    // still be accepted.
    const Row i64[] = {
        {"9223372036854775807", true, INT64_MAX},
        {"-9223372036854775808", true, INT64_MIN},
        {"+0009223372036854775807", true, INT64_MAX},
        {"9223372036854775808", false, INT64_MAX},
        {"-9223372036854775809", false, INT64_MIN},
        {"1 ", false, 0},
        {"0x10", false, 0},
    };
    for (const Row& row : i64) {
        int64_t n = 12345;
        EXPECT_EQ(ParseInt64(row.in, &n), row.ok) << row.in;
        if (row.ok || row.value != 0) {
            EXPECT_EQ(n, row.value) << row.in;
        }
    }
    EXPECT_FALSE(ParseInt64(std::string("1\0" "1", 3), nullptr));

    uint32_t u32 = 0;
    EXPECT_TRUE(ParseUInt32("4294967295", &u32));
    EXPECT_EQ(u32, 4294967295u);
    EXPECT_TRUE(ParseUInt32("+0", &u32));
    EXPECT_EQ(u32, 0u);
    // The unsigned parsers take a plus sign but refuse a minus, even before zero.
    EXPECT_FALSE(ParseUInt32("-0", nullptr));
    EXPECT_FALSE(ParseUInt32("-1", nullptr));
    // u32 holds 0 from the "+0" case, so finding the maximum afterwards shows that the refused
    // call stored it.
    EXPECT_FALSE(ParseUInt32("4294967296", &u32));
    EXPECT_EQ(u32, 4294967295u);
    // This is 2 to the power 64, which would wrap to 0 in an unchecked 64-bit accumulator and then
    // look like a valid value.
    EXPECT_FALSE(ParseUInt32("18446744073709551616", &u32));
    EXPECT_EQ(u32, 4294967295u);
    EXPECT_FALSE(ParseUInt32(" 1", nullptr));
    EXPECT_FALSE(ParseUInt32(std::string("1\0", 2), nullptr));

    uint64_t u64 = 0;
    EXPECT_TRUE(ParseUInt64("18446744073709551615", &u64));
    EXPECT_EQ(u64, UINT64_MAX);
    EXPECT_FALSE(ParseUInt64("18446744073709551616", &u64));
    EXPECT_EQ(u64, UINT64_MAX);
    EXPECT_FALSE(ParseUInt64("-0", nullptr));
    EXPECT_FALSE(ParseUInt64("-1", nullptr));
    EXPECT_FALSE(ParseUInt64("1.5", nullptr));
    EXPECT_TRUE(ParseUInt64("0012", &u64));
    EXPECT_EQ(u64, 12u);
}

// Random texts near the integer grammar, decided independently by python.
TEST(NumberParsing, StrictIntegersAgreeWithPython)
{
    std::mt19937 rng(99);
    // No newline may be added here, since newlines separate the inputs sent to Python. One
    // character in four is drawn from this set and the rest are plain digits, so that a fair share
    // of the texts stay valid numbers.
    const std::string alphabet = "0123456789000999+- \t.x";
    std::vector<std::string> inputs;
    for (int i = 0; i < 3000; ++i) {
        std::string s;
        // Up to 23 characters, enough to go past the 20 digits of the largest uint64_t.
        const int len = rng() % 24;
        for (int j = 0; j < len; ++j) {
            s += (rng() % 4 == 0) ? alphabet[rng() % alphabet.size()] : static_cast<char>('0' + rng() % 10);
        }
        inputs.push_back(s);
    }
    std::string lines;
    for (const std::string& s : inputs) lines += s + "\n";
    // Python integers do not overflow, so the script parses first and compares with each type's
    // range afterwards. It prints four verdicts per input, in the order int32, int64, uint32,
    // uint64. A refusal is just "no", so the limits stored on overflow are left to the tables
    // above.
    const std::string out = test::RunPython(R"PY(
import re, sys
for s in sys.stdin.read().split('\n')[:-1]:
    ok = re.fullmatch(r'[+-]?[0-9]+', s) is not None
    n = int(s) if ok else None
    verdict = lambda lo, hi, signed: 'ok %d' % n if ok and (signed or s[0] != '-') and lo <= n <= hi else 'no'
    print(verdict(-2**31, 2**31 - 1, True), verdict(-2**63, 2**63 - 1, True),
          verdict(0, 2**32 - 1, False), verdict(0, 2**64 - 1, False), sep='|')
)PY", lines);
    const std::vector<std::string> answers = Lines(out);
    ASSERT_EQ(answers.size(), inputs.size());
    int accepted = 0;
    for (size_t i = 0; i < inputs.size(); ++i) {
        const std::string& s = inputs[i];
        // These stay uninitialised; each is read below only if its own parse succeeded.
        int32_t i32;
        int64_t i64;
        uint32_t u32;
        uint64_t u64;
        const bool ok32 = ParseInt32(s, &i32), ok64 = ParseInt64(s, &i64);
        const bool okU32 = ParseUInt32(s, &u32), okU64 = ParseUInt64(s, &u64);
        accepted += ok32;
        const std::string ours = (ok32 ? "ok " + std::to_string(i32) : "no") + "|" + (ok64 ? "ok " + std::to_string(i64) : "no") + "|" +
                                 (okU32 ? "ok " + std::to_string(u32) : "no") + "|" + (okU64 ? "ok " + std::to_string(u64) : "no");
        EXPECT_EQ(ours, answers[i]) << "\"" << s << "\"";
    }
    // Guards the generator: if nearly all inputs were refused, agreement with Python would prove
    // little.
    EXPECT_GT(accepted, 100);
}

TEST(NumberParsing, LenientIntegersSaturate)
{
    // Unlike the strict parsers, atoi64 skips leading blanks, stops at the first character that
    // does not fit, and gives 0 when there is no number. "0x10" is 0 because reading ends at the
    // x.
    EXPECT_EQ(atoi64("12abc"), 12);
    EXPECT_EQ(atoi64("0x10"), 0);
    EXPECT_EQ(atoi64("  -34 "), -34);
    EXPECT_EQ(atoi64("+5"), 5);
    EXPECT_EQ(atoi64(""), 0);
    EXPECT_EQ(atoi64("abc"), 0);
    EXPECT_EQ(atoi64(std::string("9223372036854775807")), INT64_MAX);
    EXPECT_EQ(atoi64("99999999999999999999"), INT64_MAX);
    EXPECT_EQ(atoi64("-99999999999999999999"), INT64_MIN);

    EXPECT_EQ(atoi("7days"), 7);
    EXPECT_EQ(atoi(std::string("-1")), -1);
    EXPECT_EQ(atoi(std::string("no")), 0);
    EXPECT_EQ(atoi(std::string("2147483647")), INT_MAX);
    // Out of the int range: saturated, so a huge option value stays true.
    EXPECT_EQ(atoi(std::string("99999999999")), INT_MAX);
    // This is 2 to the power 32; cutting it down to a 32-bit int would give 0 and turn the option
    // off.
    EXPECT_EQ(atoi(std::string("4294967296")), INT_MAX);
    EXPECT_EQ(atoi(std::string("-99999999999")), INT_MIN);
    // Too large for 64 bits as well, so the result has to stay at the limit through both widths.
    EXPECT_EQ(atoi(std::string("99999999999999999999999")), INT_MAX);

    EXPECT_EQ(itostr(-42), "-42");
    EXPECT_EQ(itostr(INT_MIN), "-2147483648");
    EXPECT_EQ(i64tostr(INT64_MIN), "-9223372036854775808");
    EXPECT_EQ(i64tostr(0), "0");
}

TEST(NumberParsing, StrictDouble)
{
    struct Row { std::string in; bool ok; double value; };
    // Only plain decimal notation passes: hexadecimal floats, nan, inf and surrounding blanks are
    // refused, and so is 1e999, which exceeds the range of double.
    const Row rows[] = {
        {"1e3", true, 1000.0},
        {"-.5", true, -0.5},
        {"0", true, 0.0},
        {"+1.25", true, 1.25},
        {"1E-2", true, 0.01},
        {"0x1p3", false, 0},
        {"0x10", false, 0},
        {"1.5 ", false, 0},
        {" 1.5", false, 0},
        {"NaNx", false, 0},
        {"nan", false, 0},
        {"inf", false, 0},
        {"1,5", false, 0},
        {"1e999", false, 0},
        {"", false, 0},
        {"abc", false, 0},
    };
    for (const Row& row : rows) {
        // No row expects -1, so an accepted text must really have been stored.
        double d = -1;
        EXPECT_EQ(ParseDouble(row.in, &d), row.ok) << row.in;
        if (row.ok) {
            EXPECT_DOUBLE_EQ(d, row.value) << row.in;
        }
    }
    EXPECT_FALSE(ParseDouble(std::string("1\0", 2), nullptr));
}

TEST(NumberParsing, FixedPointTable)
{
    struct Row { std::string in; bool ok; int64_t value; };
    // Values are scaled by 10 to the power 8, so "-1.5" gives -150000000, and the magnitude may
    // not exceed 10^18 - 1. Excess precision is refused, not rounded, but trailing zeros cost
    // nothing: "1.00000000000000000000" passes while "0.000000001" does not. Zero follows the same
    // exponent rule: the digit in "0e-9" counts as one trailing zero, giving -9 + 1 + 8 = 0, which
    // is allowed, while "0e-10" gives -1 and is refused.
    const Row rows[] = {
        {"0", true, 0},
        {"-0", true, 0},
        {"1", true, 100000000},
        {"0.00000001", true, 1},
        {"1e-8", true, 1},
        {"1E-8", true, 1},
        {"-1.5", true, -150000000},
        {"9999999999.99999999", true, 999999999999999999},
        {"-9999999999.99999999", true, -999999999999999999},
        {"0.1e1", true, 100000000},
        {"1000e-11", true, 1},
        {"1.00000000000000000000", true, 100000000},
        {"0.00000000000000000000", true, 0},
        {"0.000000001", false, 0},
        {"00.1", false, 0},
        {"1.", false, 0},
        {".1", false, 0},
        {"1e", false, 0},
        {"1e+", false, 0},
        {"1e-", false, 0},
        {"10000000000", false, 0}, // exponent 18
        {"+1", false, 0},
        {"-", false, 0},
        {"", false, 0},
        {"1 ", false, 0},
        {" 1", false, 0},
        {"1a", false, 0},
        {"01", false, 0},
        {"1e99999999999999999999", false, 0},
        {"1e-99999999999999999999", false, 0},
        {"0e-9", true, 0},
        {"0e-10", false, 0},
        {"12345678901234567890", false, 0},
    };
    for (const Row& row : rows) {
        int64_t n = 12345;
        EXPECT_EQ(ParseFixedPoint(row.in, 8, &n), row.ok) << row.in;
        if (row.ok) {
            EXPECT_EQ(n, row.value) << row.in;
        }
        EXPECT_EQ(ParseFixedPoint(row.in, 8, nullptr), row.ok) << row.in;
    }
}

// Random decimal texts, decided independently by python's exact decimals.
TEST(NumberParsing, FixedPointAgreesWithPythonDecimal)
{
    std::mt19937 rng(424242);
    // Returns 0 to maxCount digits, so a part can be empty and the text malformed. With fZeroHeavy
    // about 55 percent of the digits are 0, which makes leading and trailing zeros common.
    auto digits = [&](int maxCount, bool fZeroHeavy) {
        std::string s;
        const int count = rng() % (maxCount + 1);
        for (int i = 0; i < count; ++i) s += static_cast<char>('0' + ((fZeroHeavy && rng() % 2) ? 0 : rng() % 10));
        return s;
    };
    std::vector<std::string> inputs;
    for (int i = 0; i < 4000; ++i) {
        std::string s;
        const unsigned sign = rng() % 8;
        if (sign == 0) s += "-";
        if (sign == 1) s += "+";
        // The two rng() arguments may be evaluated in either order, so the inputs can differ
        // between compilers. That does no harm, because Python judges whatever was generated.
        s += digits(rng() % 3 == 0 ? 20 : 11, rng() % 2);
        if (rng() % 2) {
            s += ".";
            s += digits(rng() % 3 == 0 ? 24 : 9, rng() % 2);
        }
        if (rng() % 3 == 0) {
            s += (rng() % 2) ? "e" : "E";
            const unsigned esign = rng() % 3;
            if (esign == 1) s += "+";
            if (esign == 2) s += "-";
            s += digits(rng() % 8 == 0 ? 22 : 2, false);
        }
        // About one text in twenty gets a stray character at any position, the end included.
        if (rng() % 20 == 0) s.insert(rng() % (s.size() + 1), 1, " x.e-"[rng() % 5]);
        inputs.push_back(s);
    }
    std::string lines;
    for (const std::string& s : inputs) lines += s + "\n";

    // The script takes the exponent left after trailing zeros are dropped and demands 0 to 17. For
    // "10000000000" that is 10 zeros plus 8 decimals, 18, hence "no". This check comes before
    // Decimal is built, so huge exponents never reach the arithmetic, and a precision of 400
    // digits keeps the scaling exact.
    const std::string out = test::RunPython(R"PY(
import re, sys
from decimal import Decimal, getcontext
getcontext().prec = 400
LIMIT = 10**18 - 1
DECIMALS = 8
form = re.compile(r'-?(0|[1-9][0-9]*)(?:\.([0-9]+))?(?:[eE]([+-]?)([0-9]+))?\Z')
for s in sys.stdin.read().split('\n')[:-1]:
    m = form.match(s)
    if not m or (m.group(4) is not None and int(m.group(4)) > LIMIT):
        print('no')
        continue
    frac = m.group(2) or ''
    exp = int((m.group(3) or '') + (m.group(4) or '0'))
    digits = m.group(1) + frac
    trailing = len(digits) - len(digits.rstrip('0'))
    # Power of ten applied to the digits once trailing zeros are dropped.
    power = exp - len(frac) + trailing + DECIMALS
    if not 0 <= power <= 17:
        print('no')
        continue
    scaled = Decimal(s).scaleb(DECIMALS)
    if scaled == scaled.to_integral_value() and abs(scaled) <= LIMIT:
        print('ok', int(scaled))
    else:
        print('no')
)PY", lines);
    const std::vector<std::string> answers = Lines(out);
    ASSERT_EQ(answers.size(), inputs.size());
    int accepted = 0;
    for (size_t i = 0; i < inputs.size(); ++i) {
        int64_t n = 0;
        const bool ok = ParseFixedPoint(inputs[i], 8, &n);
        accepted += ok;
        EXPECT_EQ(ok ? "ok " + std::to_string(n) : "no", answers[i]) << "\"" << inputs[i] << "\"";
    }
    // The generator must exercise both sides.
    EXPECT_GT(accepted, 400);
    EXPECT_LT(accepted, 3600);
}

TEST(TextHelpers, SanitizeString)
{
    EXPECT_EQ(SanitizeString("a<b>c"), "abc");
    EXPECT_EQ(SanitizeString("a<b>c", CHARSET_DEFAULT), "abc");
    EXPECT_EQ(SanitizeString("my wallet.dat", CHARSET_FILE_NAME), "mywallet.dat");
    // Characters outside the set are removed, not replaced. Dots belong to the file name set and
    // slashes do not, so the dots stay.
    EXPECT_EQ(SanitizeString("../../etc/passwd", CHARSET_FILE_NAME), "....etcpasswd");
    EXPECT_EQ(SanitizeString("/Satoshi:0.1(x; y)/", CHARSET_DEFAULT), "/Satoshi:0.1(x; y)/");
    EXPECT_EQ(SanitizeString("/Satoshi:0.1(x; y)/", CHARSET_UA_COMMENT), "Satoshi0.1x; y");
    // A NUL is dropped like any other character outside the set and does not end the text: the b
    // after it is kept.
    EXPECT_EQ(SanitizeString(std::string("a\0b\n\xc3\xa9", 6), CHARSET_DEFAULT), "ab");
    EXPECT_EQ(SanitizeString(" .,;-_?@", CHARSET_UA_COMMENT), " .,;-_?@");
}

TEST(TextHelpers, FormatParagraph)
{
    // The indent applies to lines created by wrapping, not to the first line or to lines that the
    // input itself starts. With width 9, "two three" fits exactly after the input's newline and
    // stays at column 0, while "four" wraps and gets 2 blanks. A word longer than the width is
    // kept whole, as "testerde" is at width 4.
    struct Row { std::string in; size_t width, indent; std::string want; };
    const Row rows[] = {
        {"aaa bbb ccc", 7, 2, "aaa bbb\n  ccc"},
        {"", 79, 0, ""},
        {"test", 79, 0, "test"},
        {" test", 79, 0, " test"},
        {"test test", 4, 0, "test\ntest"},
        {"testerde test", 4, 0, "testerde\ntest"},
        {"test test", 4, 4, "test\n    test"},
        {"a b c d e", 3, 0, "a b\nc d\ne"},
        {"one\ntwo three four", 9, 2, "one\ntwo three\n  four"},
        {"line one\n\nline two", 79, 4, "line one\n\nline two"},
        {"This_is_a_very_long_test_string_without_any_spaces_so_it_should_just_get_returned_as_is_despite_the_length until it gets here",
         79, 0,
         "This_is_a_very_long_test_string_without_any_spaces_so_it_should_just_get_returned_as_is_despite_the_length\nuntil it gets here"},
        {"abc", 2, 5, "abc"},
    };
    for (const Row& row : rows) EXPECT_EQ(FormatParagraph(row.in, row.width, row.indent), row.want) << row.in;
}

} // namespace

} // namespace utilstrencodings_tests
