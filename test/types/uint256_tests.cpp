/*
 * Checks the fixed-width byte blobs uint256 and uint160: parsing from hex text, printing,
 * ordering, word access and serialization. One convention links the cases: byte 0 holds the last
 * two hex digits, so text shows the bytes in reverse, while comparison and streams run from byte 0
 * upward. WithBytes builds expected values without going through the hex parser, and a template
 * checks the ordering of both widths against memcmp. The tests share no state and can run in any
 * order.
 */
#include "types/uint256.h"

#include "base/streams.h"
#include "base/utilstrencodings.h"
#include "base/version.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

/** A uint256 with the given bytes set (index, value), all others zero. */
uint256 WithBytes(std::initializer_list<std::pair<int, unsigned char>> bytes)
{
    // Relies on the default constructor zeroing the blob. Indexes are not checked here, so they
    // must stay within 0 to 31.
    uint256 v;
    for (const auto& b : bytes) *(v.begin() + b.first) = b.second;
    return v;
}

TEST(Uint256, ParsesHexFromTheLastDigit)
{
    // Digits pair up from the end: "bc" fills byte 0, and the leftover "a" becomes the low half of
    // byte 1, giving 0x0a.
    const uint256 abc = uint256S("abc");
    EXPECT_EQ(abc.begin()[0], 0xbc);
    EXPECT_EQ(abc.begin()[1], 0x0a);
    for (int i = 2; i < 32; ++i) EXPECT_EQ(abc.begin()[i], 0) << i;

    // Parsing stops at the first character that is not a hex digit, so text with no digits after
    // the optional spaces and prefix gives zero instead of an error.
    for (const char* zero : {"", "0x", "0X", "xyz", "-1", "  ", "\t\n\v\f\r", "0x-1", "0"}) {
        EXPECT_TRUE(uint256S(zero).IsNull()) << zero;
    }

    const uint256 one = uint256S("  0X1");
    EXPECT_EQ(one, WithBytes({{0, 0x01}}));
    EXPECT_EQ(one.GetHex(), std::string(63, '0') + "1");
    EXPECT_EQ(uint256S("\t\n0x1"), one);
    EXPECT_EQ(uint256S("0x0x1"), uint256()); // only one prefix is skipped

    EXPECT_EQ(uint256S("12zz34"), uint256S("12"));
    EXPECT_EQ(uint256S("12zz34").begin()[0], 0x12);
    // The literal is split so that \0 does not absorb the 3 and 4 as an octal escape. The explicit
    // length 5 keeps the bytes after the NUL in the string.
    EXPECT_EQ(uint256S(std::string("12\0" "34", 5)), uint256S("12"));
    EXPECT_EQ(uint256S("AbCdEf"), uint256S("abcdef"));
    EXPECT_EQ(uint256S(std::string("abc")), abc);
}

TEST(Uint256, LongRunsKeepTheLastDigits)
{
    const std::string hex64 = "ff00000000000000000000000000000000000000000000000000000000000001";
    const uint256 v = uint256S(hex64);
    EXPECT_EQ(v, WithBytes({{0, 0x01}, {31, 0xff}}));
    EXPECT_EQ(v.GetHex(), hex64);
    EXPECT_EQ(v.ToString(), hex64);
    EXPECT_EQ(uint256S("ab" + hex64), v);   // 66 digits: the leading two dropped
    EXPECT_EQ(uint256S("0xab" + hex64), v);

    // A uint160 from the text of a uint256 keeps the last 40 digits.
    const uint160 short160 = uint160S(hex64);
    // 64 digits less the 40 that fit in 20 bytes leaves 24 to skip.
    EXPECT_EQ(short160.GetHex(), hex64.substr(24));
    EXPECT_EQ(short160.GetHex().size(), 40u);
    EXPECT_EQ(uint160S(std::string("0x") + hex64.substr(24)), short160);
}

TEST(Uint256, HexRoundTripAndByteVectors)
{
    std::vector<unsigned char> vch(32);
    // The cast wraps modulo 256 (i = 7 gives 260, stored as 4). As 37 is odd, the 32 values are
    // distinct, so a misplaced byte would show.
    for (int i = 0; i < 32; ++i) vch[i] = static_cast<unsigned char>(i * 37 + 1);
    const uint256 v(vch);
    EXPECT_TRUE(std::equal(v.begin(), v.end(), vch.begin()));
    EXPECT_EQ(v.size(), 32u);
    std::string want;
    for (int i = 31; i >= 0; --i) {
        char buf[3];
        std::snprintf(buf, sizeof(buf), "%02x", vch[i]);
        want += buf;
    }
    EXPECT_EQ(v.GetHex(), want);
    uint256 back;
    back.SetHex(v.GetHex());
    EXPECT_EQ(back, v);

    const uint160 id(std::vector<unsigned char>(20, 0xab));
    EXPECT_EQ(id.GetHex(), "abababababababababababababababababababab");
    EXPECT_EQ(uint160S(id.GetHex()), id);
    EXPECT_EQ(id.size(), 20u);

    // The pattern is a regular expression matched against the dying child's stderr, hence the
    // escaped parentheses. It needs assertions compiled in.
    EXPECT_DEATH(uint256(std::vector<unsigned char>(31)), "vch.size\\(\\) == sizeof\\(data\\)");
}

TEST(Uint256, ComparesByBytesFromByteZero)
{
    const uint256 low0 = WithBytes({{0, 0x01}});
    const uint256 high31 = WithBytes({{31, 0x01}});
    // Read as a number, high31 would be the larger, but byte 0 decides first: 0x00 against 0x01.
    EXPECT_LT(high31, low0);
    EXPECT_FALSE(low0 < high31);
    EXPECT_GT(low0.CompareBytes(high31), 0);
    EXPECT_LT(high31.CompareBytes(low0), 0);
    EXPECT_EQ(low0.CompareBytes(low0), 0);
    EXPECT_NE(low0, high31);
    EXPECT_EQ(low0, uint256S("01"));
    // Unsigned bytes: 0x80 sorts after 0x7f.
    EXPECT_LT(WithBytes({{0, 0x7f}}), WithBytes({{0, 0x80}}));

    std::map<uint256, int> ordered = {{low0, 1}, {high31, 2}, {uint256(), 0}};
    std::vector<int> order;
    for (const auto& kv : ordered) order.push_back(kv.second);
    EXPECT_EQ(order, (std::vector<int>{0, 2, 1}));
}

/** For blobs that differ first at each byte in turn, with every pair of
 *  byte values there drawn at random: the comparison's sign is memcmp's. */
template <typename Blob>
void CheckOrderAgainstMemcmp()
{
    std::mt19937 rng(5);
    // Only the sign of memcmp's result is specified, so both results are reduced to -1, 0 or 1
    // before comparing.
    const auto sign = [](int x) { return (x > 0) - (x < 0); };
    for (unsigned int pos = 0; pos < Blob().size(); pos++) {
        for (int i = 0; i < 200; i++) {
            Blob a, b;
            // Both blobs get the same random bytes, then one byte of a is redrawn, so they can
            // differ only at pos. About one redraw in 256 repeats the old value, which exercises
            // the equal case too.
            for (unsigned int j = 0; j < a.size(); j++) a.begin()[j] = b.begin()[j] = static_cast<unsigned char>(rng());
            a.begin()[pos] = static_cast<unsigned char>(rng());
            const int nMemcmp = sign(std::memcmp(a.begin(), b.begin(), a.size()));
            ASSERT_EQ(sign(a.CompareBytes(b)), nMemcmp) << "byte " << pos;
            ASSERT_EQ(a < b, nMemcmp < 0) << "byte " << pos;
            ASSERT_EQ(b < a, nMemcmp > 0) << "byte " << pos;
            ASSERT_EQ(a == b, nMemcmp == 0) << "byte " << pos;
        }
    }
}

TEST(Uint256, OrderIsMemcmpAtEveryByte)
{
    CheckOrderAgainstMemcmp<uint256>();
    CheckOrderAgainstMemcmp<uint160>();
}

TEST(Uint256, NullWordsAndFirst64)
{
    uint256 v = uint256S("0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20");
    EXPECT_FALSE(v.IsNull());
    // Byte 0 is 0x20 (last two digits), byte 7 is 0x19.
    EXPECT_EQ(v.GetWord64(0), 0x191a1b1c1d1e1f20ull);
    EXPECT_EQ(v.GetWord64(3), 0x0102030405060708ull);
    EXPECT_EQ(v.GetFirst64(), v.GetWord64(0));
    v.SetNull();
    EXPECT_TRUE(v.IsNull());
    EXPECT_EQ(v, uint256());
}

TEST(Uint256, SerializesRawBytesInOrder)
{
    const uint256 h = uint256S("ff00000000000000000000000000000000000000000000000000000000000001");
    const uint160 id = uint160S("0102030405060708090a0b0c0d0e0f1011121314");
    CDataStream s(STREAM_NETWORK, PROTOCOL_VERSION);
    s << h << id;
    // 32 + 20 bytes: no length prefix is written for either blob.
    ASSERT_EQ(s.size(), 52u);
    EXPECT_EQ(HexStr(s.begin(), s.end()),
              "01" + std::string(60, '0') + "ff"
              "14131211100f0e0d0c0b0a090807060504030201");
    uint256 h2;
    uint160 id2;
    s >> h2 >> id2;
    EXPECT_EQ(h2, h);
    EXPECT_EQ(id2, id);
    // A short source fails like every other truncated record.
    CDataStream shortStream(STREAM_NETWORK, PROTOCOL_VERSION);
    shortStream << id;
    // Only 20 bytes are available where 32 are needed.
    EXPECT_THROW(shortStream >> h2, std::ios_base::failure);
}

} // namespace
