// Output compression: the amount code, the script kinds and the raw form with
// its limits.
#include "storage/compressor.h"

#include "base/clientversion.h"
#include "base/streams.h"
#include "base/utilstrencodings.h"
#include "base/version.h"
#include "script/pubkey.h"

#include "support/helpers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

// Everything of this file in a namespace of its own: its helpers may share
// names with another file's compiled in the same unity batch.
namespace compressor_tests {

namespace {

using test::Bytes;
using test::Hex;

CDataStream Stream(const Bytes& bytes)
{
    return CDataStream(bytes.begin(), bytes.end(), STREAM_DISK, CLIENT_VERSION);
}

CScript RawScript(const Bytes& bytes)
{
    return CScript(bytes.begin(), bytes.end());
}

std::string CompressedHex(const CScript& script)
{
    CDataStream ss(STREAM_DISK, CLIENT_VERSION);
    CScript copy = script;
    ss << CScriptCompressor(copy);
    return Hex(ss);
}

CTxOut ReadOutput(const Bytes& bytes)
{
    CDataStream ss = Stream(bytes);
    CTxOut out;
    ss >> CTxOutCompressor(out);
    EXPECT_EQ(ss.size(), 0u) << "every byte is consumed";
    return out;
}

const std::string X20 = "0102030405060708090a0b0c0d0e0f1011121314";
const std::string X32 = "a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebfc0";

} // namespace

TEST(CompressAmount, TableAndSweep)
{
    const std::vector<std::pair<uint64_t, uint64_t>> cases = {
        {0, 0},
        {1, 1},
        {10, 2},
        {123, 1101},
        {50000000, 48},
        {100000000, 9},
        {1000000000, 10},
        {5000000000, 50},
        {250000000000000000, 2500000000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CTxOutCompressor::CompressAmount(c.first), c.second) << c.first;
        EXPECT_EQ(CTxOutCompressor::DecompressAmount(c.second), c.first) << c.second;
    }

    std::mt19937_64 rng(7);
    for (int i = 0; i < 100000; i++) {
        // Any magnitude whose code fits 64 bits (the money range and far
        // beyond), with a random run of trailing zeros.
        const uint64_t nLimit = UINT64_MAX / 100;
        uint64_t n = (rng() % nLimit) >> (rng() % 64);
        for (int z = rng() % 12; z > 0 && n <= nLimit / 10; z--) n *= 10;
        ASSERT_EQ(CTxOutCompressor::DecompressAmount(CTxOutCompressor::CompressAmount(n)), n) << n;
    }
}

TEST(ScriptCompressor, KindsAndRawForm)
{
    struct Case {
        std::string script;
        std::string stored;
    };
    const std::vector<Case> cases = {
        // key hash, script hash, compressed keys of either parity
        {"76a914" + X20 + "88ac", "00" + X20},
        {"a914" + X20 + "87", "01" + X20},
        {"2102" + X32 + "ac", "02" + X32},
        {"2103" + X32 + "ac", "03" + X32},
        // near misses are stored raw: size code length + 6
        {"76a914" + X20 + "88ad", "1f76a914" + X20 + "88ad"},
        {"a914" + X20 + "88", "1da914" + X20 + "88"},
        {"2104" + X32 + "ac", "29" "2104" + X32 + "ac"},
        {"", "06"},
        {"6a", "076a"},
    };
    for (const Case& c : cases) {
        const CScript script = RawScript(ParseHex(c.script));
        EXPECT_EQ(CompressedHex(script), c.stored) << c.script;
        // and back, with an amount
        const CTxOut out = ReadOutput(ParseHex("32" + c.stored));
        EXPECT_EQ(out.nValue, 5000000000);
        EXPECT_EQ(Hex(out.scriptPubKey), c.script);
    }
    EXPECT_EQ(CScriptCompressor::GetSpecialSize(0), 20u);
    EXPECT_EQ(CScriptCompressor::GetSpecialSize(5), 32u);
    EXPECT_EQ(CScriptCompressor::GetSpecialSize(6), 0u);
}

TEST(ScriptCompressor, OverlongRawScriptReadsAsReturnAndSkipsItsBytes)
{
    // A 10,001-byte script: size code 10,007 as a VarInt, the bytes, then a marker.
    CDataStream ss(STREAM_DISK, CLIENT_VERSION);
    WriteVarInt(ss, uint64_t{CTxOutCompressor::CompressAmount(1234)});
    WriteVarInt(ss, 10001u + 6);
    const Bytes body(10001, 0x51);
    ss << CFlatData(const_cast<Bytes&>(body));
    ss << static_cast<unsigned char>(0xee);

    CTxOut out;
    ss >> CTxOutCompressor(out);
    EXPECT_EQ(out.nValue, 1234);
    EXPECT_EQ(Hex(out.scriptPubKey), "6a");
    unsigned char marker = 0;
    ss >> marker;
    EXPECT_EQ(marker, 0xee);

    // Exactly 10,000 bytes are still read as they are.
    CDataStream ss2(STREAM_DISK, CLIENT_VERSION);
    WriteVarInt(ss2, 10000u + 6);
    const Bytes body2(10000, 0x51);
    ss2 << CFlatData(const_cast<Bytes&>(body2));
    CScript script;
    ss2 >> CScriptCompressor(script);
    EXPECT_EQ(script.size(), 10000u);
}

TEST(ScriptCompressor, TruncatedAndOversizedLengthsFail)
{
    const auto readScript = [](CDataStream ss) {
        CScript script;
        ss >> CScriptCompressor(script);
    };
    CDataStream huge(STREAM_DISK, CLIENT_VERSION);
    WriteVarInt(huge, 0x80000000u + 6); // above the largest count a skip takes
    EXPECT_EQ(test::FailureText([&] { readScript(huge); }), "CDataStream::ignore(): nSize negative: iostream error");

    CDataStream beyond(STREAM_DISK, CLIENT_VERSION);
    WriteVarInt(beyond, 20000u + 6);
    EXPECT_EQ(test::FailureText([&] { readScript(beyond); }), "CDataStream::ignore(): end of data: iostream error");

    CDataStream shortKind = Stream(ParseHex("00" + X20.substr(0, 38)));
    EXPECT_NE(test::FailureText([&] { readScript(shortKind); }), "");

    CDataStream shortRaw = Stream(ParseHex("0a0102"));
    EXPECT_NE(test::FailureText([&] { readScript(shortRaw); }), "");
}

namespace {

// The curve's generator G and its negation: X, then Y even (G) or odd (-G).
const std::string GX = "79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";
const std::string GY = "483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8";
const std::string NEG_GY = "b7c52588d95c3b9aa25b0403f1eef75702e84bb7597aabe663b82f6f04ef2777";

} // namespace

TEST(ScriptCompressor, UncompressedKeysOnTheCurveOnly)
{
    ECCVerifyHandle handle;
    struct Case {
        std::string script;
        std::string stored;
    };
    const std::string offCurve = "4104" + GX + GY.substr(0, 62) + "b9ac";
    const std::vector<Case> cases = {
        {"4104" + GX + GY + "ac", "04" + GX},
        {"4104" + GX + NEG_GY + "ac", "05" + GX},
        // Not a point: stored raw, size code 67 + 6 = 0x49.
        {offCurve, "49" + offCurve},
        // Hybrid headers never match.
        {"4106" + GX + GY + "ac", "49" "4106" + GX + GY + "ac"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CompressedHex(RawScript(ParseHex(c.script))), c.stored) << c.script;
        EXPECT_EQ(Hex(ReadOutput(ParseHex("09" + c.stored)).scriptPubKey), c.script);
    }

    // A stored X that is on no point (x = 5) reads back as an empty script, amount kept.
    const std::string x5 = "0000000000000000000000000000000000000000000000000000000000000005";
    for (const char* kind : {"04", "05"}) {
        const CTxOut out = ReadOutput(ParseHex(std::string("09") + kind + x5));
        EXPECT_EQ(out.nValue, 100000000);
        EXPECT_TRUE(out.scriptPubKey.empty()) << kind;
    }
}

} // namespace compressor_tests
