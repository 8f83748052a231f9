/*
 * Checks the helpers that RPC commands apply to their parameters: money amounts, hex strings and
 * hashes, type checks, help examples and serialization flags. The failing cases run a helper
 * inside Outcome, which folds a returned value or a thrown RPC error into one string, so an
 * expectation can name either as text. Amount formatting is compared with Python's decimal module
 * instead of a fixed table. The flags test goes through the process-wide command-line arguments
 * and ends by parsing an empty command line.
 */
#include "base/args.h"
#include "rpc/server.h"
#include "rpc_env.h"
#include "support/oracle.h"
#include "types/transaction.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using test::Json;
using test::Outcome;

TEST(RPCParamsTest, AmountFromValue)
{
    // Amounts are counted in units of 1e-8, so 0.1 gives 10000000. 1e-9 is finer than one unit and
    // is invalid rather than rounded. The last numeric rows mark two limits: 9999999999.99999999
    // still parses, to 999999999999999999 units, and fails on range, while 10000000000 would be
    // 10^18 units and already fails in parsing.
    const struct {
        std::string value; // JSON
        std::string outcome;
    } cases[] = {
        {"0.1", "10000000"},
        {"\"0.1\"", "10000000"},
        {"0", "0"},
        {"1e-8", "1"},
        {"\"0.00000001\"", "1"},
        {"2500000000", "250000000000000000"},
        {"25e8", "250000000000000000"},
        {"1e-9", "error -3 Invalid amount"},
        {"\"+1\"", "error -3 Invalid amount"},
        {"\"\"", "error -3 Invalid amount"},
        {"\" 1\"", "error -3 Invalid amount"},
        {"-1", "error -3 Amount out of range"},
        {"-0.00000001", "error -3 Amount out of range"},
        {"2500000000.00000001", "error -3 Amount out of range"},
        {"9999999999.99999999", "error -3 Amount out of range"},
        {"10000000000", "error -3 Invalid amount"},
        {"true", "error -3 Amount is not a number or string"},
        {"null", "error -3 Amount is not a number or string"},
        {"[1]", "error -3 Amount is not a number or string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const UniValue value = Json("[" + c.value + "]")[0];
        EXPECT_EQ(Outcome([&] { return UniValue(static_cast<int64_t>(AmountFromValue(value))); }), c.outcome);
    }
}

TEST(RPCParamsTest, ValueFromAmountMatchesPythonDecimal)
{
    // -1 must keep its sign although its whole part is zero. The lowest int64_t has no positive
    // counterpart, so code that negates before splitting off the decimals would overflow on it;
    // the value one above it is the lowest that can be negated.
    std::vector<int64_t> amounts{0, 1, -1, 99999999, 100000000, -100000000, MONEY_LIMIT, -MONEY_LIMIT,
                                 std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min(),
                                 std::numeric_limits<int64_t>::min() + 1};
    std::mt19937_64 rng(40);
    for (int i = 0; i < 300; ++i) {
        const int64_t n = static_cast<int64_t>(rng());
        amounts.push_back(n);
        // A raw 64-bit draw is nearly always a huge number; the shift by 0 to 63 bits adds small
        // ones, down to 0 or -1.
        amounts.push_back(n >> (rng() % 64));
    }
    std::ostringstream input, ours;
    for (int64_t n : amounts) {
        input << n << "\n";
        const UniValue value = ValueFromAmount(n);
        ASSERT_TRUE(value.isNum());
        ours << value.getValStr() << "\n";
    }
    // Python gets all 611 numbers in one run and prints one per line, the layout of ours. Fifty
    // digits hold an int64_t, which has at most 19, without rounding, and .8f fixes eight
    // decimals, so 1 gives 0.00000001.
    const std::string oracle = test::RunPython(
        "import decimal, sys\n"
        "decimal.getcontext().prec = 50\n"
        "for line in sys.stdin.read().split():\n"
        "    print(format(decimal.Decimal(int(line)).scaleb(-8), '.8f'))\n",
        input.str());
    EXPECT_EQ(ours.str(), oracle);

    // Amounts in range survive the way back.
    for (int64_t n : {int64_t{0}, int64_t{1}, int64_t{123456789}, MONEY_LIMIT}) {
        // Negative amounts are left out because AmountFromValue refuses them as out of range.
        EXPECT_EQ(AmountFromValue(ValueFromAmount(n)), n);
    }
}

TEST(RPCParamsTest, HexAndHashParameters)
{
    const std::string hash = "00000000000000000000000000000000000000000000000000000000000001ff";
    EXPECT_EQ(ParseHashV(UniValue(hash), "blockhash").GetHex(), hash);
    // GetHex writes the bytes from last to first, so the final pair of the text is the first byte
    // in memory.
    EXPECT_EQ(ParseHashV(UniValue(hash), "blockhash").begin()[0], 0xff);
    // The hex check comes before the length check: 62 digits are valid hex and fail on length,
    // while 63 are an odd count and fail as not hex. A value that is no string, such as 5, is
    // treated as empty text.
    const struct {
        UniValue value;
        std::string outcome;
    } cases[] = {
        {UniValue(5), "error -8 blockhash must be hexadecimal string (not '')"},
        {UniValue(std::string(62, 'a')), "error -8 blockhash must be of length 64 (not 62)"},
        {UniValue(std::string(63, 'a')), "error -8 blockhash must be hexadecimal string (not '" + std::string(63, 'a') + "')"},
        {UniValue(std::string(66, 'a')), "error -8 blockhash must be of length 64 (not 66)"},
        {UniValue(std::string(63, 'a') + "g"), "error -8 blockhash must be hexadecimal string (not '" + std::string(63, 'a') + "g')"},
        {UniValue(""), "error -8 blockhash must be hexadecimal string (not '')"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.write());
        EXPECT_EQ(Outcome([&] { return UniValue(ParseHashV(c.value, "blockhash").GetHex()); }), c.outcome);
    }

    EXPECT_EQ(ParseHexV(UniValue("00ff10"), "data"), (std::vector<unsigned char>{0x00, 0xff, 0x10}));
    EXPECT_EQ(Outcome([] { ParseHexV(UniValue("0"), "data"); return NullUniValue; }), "error -8 data must be hexadecimal string (not '0')");
    const UniValue obj = Json(R"({"txid":"abcd","hex":"0a"})");
    EXPECT_EQ(ParseHexO(obj, "hex"), std::vector<unsigned char>{0x0a});
    // The member's name doubles as the parameter name in the message. An absent member reads as
    // empty text, so it gets the hexadecimal error and not one of its own.
    EXPECT_EQ(Outcome([&] { ParseHashO(obj, "txid"); return NullUniValue; }), "error -8 txid must be of length 64 (not 4)");
    EXPECT_EQ(Outcome([&] { ParseHashO(obj, "absent"); return NullUniValue; }), "error -8 absent must be hexadecimal string (not '')");
}

TEST(RPCParamsTest, TypeChecks)
{
    const UniValue params = Json(R"([1,null,"s"])");
    const auto check = [&](std::list<UniValue::VType> types, bool fAllowNull) {
        return Outcome([&] { RPCTypeCheck(params, types, fAllowNull); return UniValue("ok"); });
    };
    // Types and parameters are matched by position up to the shorter list: here the fourth type
    // has no parameter, and in the next check the third parameter has no type.
    EXPECT_EQ(check({UniValue::VNUM, UniValue::VNULL, UniValue::VSTR, UniValue::VOBJ}, false), "ok");
    EXPECT_EQ(check({UniValue::VNUM, UniValue::VBOOL}, true), "ok");
    EXPECT_EQ(check({UniValue::VNUM, UniValue::VBOOL}, false), "error -3 Expected type bool, got null");
    EXPECT_EQ(check({UniValue::VSTR}, true), "error -3 Expected type string, got number");

    const UniValue obj = Json(R"({"b":null,"a":[],"z":1,"y":2})");
    const auto checkObj = [&](std::map<std::string, UniValueType> types, bool fAllowNull, bool fStrict) {
        return Outcome([&] { RPCTypeCheckObj(obj, types, fAllowNull, fStrict); return UniValue("ok"); });
    };
    // A default UniValueType places no demand on the type. The unlisted members b and y pass
    // because the check is not strict.
    EXPECT_EQ(checkObj({{"a", UniValue::VARR}, {"z", UniValueType()}}, false, false), "ok");
    // Without fAllowNull a null member counts as missing, the same as one that is not there; with
    // it, both are passed over.
    EXPECT_EQ(checkObj({{"a", UniValue::VARR}, {"b", UniValue::VSTR}}, false, false), "error -3 Missing b");
    EXPECT_EQ(checkObj({{"c", UniValue::VSTR}}, false, false), "error -3 Missing c");
    EXPECT_EQ(checkObj({{"b", UniValue::VSTR}, {"c", UniValue::VSTR}}, true, false), "ok");
    EXPECT_EQ(checkObj({{"a", UniValue::VOBJ}}, true, false), "error -3 Expected type object for a, got array");
    // Strict: the first unexpected member in the object's own order.
    EXPECT_EQ(checkObj({{"a", UniValue::VARR}, {"b", UniValueType()}}, true, true), "error -3 Unexpected key z");
}

TEST(RPCParamsTest, HelpExamplesAndSerializationFlags)
{
    // The arguments follow the method after a space, so an empty string leaves that space before
    // the newline.
    EXPECT_EQ(HelpExampleCli("getinfo", ""), "> TAVRIN-cli getinfo \n");
    EXPECT_EQ(HelpExampleCli("getblock", "\"h\" false"), "> TAVRIN-cli getblock \"h\" false\n");
    EXPECT_EQ(HelpExampleRpc("getblock", "\"h\", false"),
              "> curl --user myusername --data-binary '{\"jsonrpc\": \"1.0\", \"id\":\"curltest\", \"method\": \"getblock\", "
              "\"params\": [\"h\", false] }' -H 'content-type: text/plain;' http://127.0.0.1:5555/\n");

    const auto flagsWith = [](std::vector<const char*> argv) {
        argv.insert(argv.begin(), "tavrin");
        ParseParameters(static_cast<int>(argv.size()), argv.data());
        return RPCSerializationFlags();
    };
    EXPECT_EQ(flagsWith({}), 0);
    EXPECT_EQ(flagsWith({"-rpcserialversion=0"}), SERIALIZE_WITHOUT_WITNESS);
    EXPECT_EQ(flagsWith({"-rpcserialversion=1"}), 0);
    // RPCSerializationFlags takes no argument and reads process-wide settings, so the test ends on
    // a command line without the option.
    flagsWith({});
}
