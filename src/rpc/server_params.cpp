// Parameter checks and conversions of the RPC handlers, and their help lines.
#include "rpc/server.h"

#include "base/args.h"
#include "base/strformat.h"
#include "base/utilstrencodings.h"
#include "types/transaction.h"

#include <cstdint>
#include <stdexcept>

void RPCTypeCheckArgument(const UniValue& value, UniValue::VType typeExpected)
{
    // The types must be equal; nothing is converted, so the string "1" does not pass for a number.
    if (value.type() != typeExpected) {
        throw JSONRPCError(RPC_TYPE_ERROR, strprintf("Expected type %s, got %s", uvTypeName(typeExpected), uvTypeName(value.type())));
    }
}

void RPCTypeCheck(const UniValue& params, const std::list<UniValue::VType>& typesExpected, bool fAllowNull)
{
    size_t i = 0;
    for (UniValue::VType t : typesExpected) {
        // Parameters that were left out are not an error here, and those beyond the end of the
        // list are not looked at. Handlers check the number themselves.
        if (params.size() <= i) break;
        const UniValue& v = params[i];
        if (!(fAllowNull && v.isNull())) RPCTypeCheckArgument(v, t);
        i++;
    }
}

void RPCTypeCheckObj(const UniValue& o, const std::map<std::string, UniValueType>& typesExpected,
                     bool fAllowNull, bool fStrict)
{
    for (const auto& t : typesExpected) {
        // find_value gives a null value for an absent key, so a missing member and an explicit
        // null are treated alike. Without fAllowNull both fail, even where any type is accepted.
        const UniValue& v = find_value(o, t.first);
        if (!fAllowNull && v.isNull()) throw JSONRPCError(RPC_TYPE_ERROR, strprintf("Missing %s", t.first));
        if (!(t.second.fAnyType || v.type() == t.second.type || (fAllowNull && v.isNull()))) {
            throw JSONRPCError(RPC_TYPE_ERROR, strprintf("Expected type %s for %s, got %s",
                                                         uvTypeName(t.second.type), t.first, uvTypeName(v.type())));
        }
    }
    // The loop above visits expected names only, so unexpected members need this second pass over
    // the object's own keys.
    if (fStrict) {
        for (const std::string& k : o.getKeys()) {
            if (typesExpected.count(k) == 0) throw JSONRPCError(RPC_TYPE_ERROR, strprintf("Unexpected key %s", k));
        }
    }
}

CAmount AmountFromValue(const UniValue& value)
{
    if (!value.isNum() && !value.isStr()) throw JSONRPCError(RPC_TYPE_ERROR, "Amount is not a number or string");
    CAmount amount;
    // Works on the text of the number, not on a double, so no decimal is rounded: "1.5" becomes
    // 150000000.
    if (!ParseFixedPoint(value.getValStr(), 8, &amount)) throw JSONRPCError(RPC_TYPE_ERROR, "Invalid amount");
    // Compared unsigned, so that a negative amount is out of range as well.
    if (static_cast<uint64_t>(amount) > static_cast<uint64_t>(MONEY_LIMIT)) throw JSONRPCError(RPC_TYPE_ERROR, "Amount out of range");
    return amount;
}

UniValue ValueFromAmount(const CAmount& amount)
{
    // The magnitude is taken unsigned: -2^63 has no signed absolute value.
    const bool fNegative = amount < 0;
    // Unsigned subtraction wraps by definition: for -5 the cast gives 2^64 - 5, and 0 minus that
    // is 5. The lowest amount gives 2^63.
    const uint64_t nAbs = fNegative ? uint64_t{0} - static_cast<uint64_t>(amount) : static_cast<uint64_t>(amount);
    const uint64_t nQuotient = nAbs / PELLARDS_PER_COIN;
    const uint64_t nRemainder = nAbs % PELLARDS_PER_COIN;
    // The sign is written separately because a quotient of 0 cannot carry it: -5 becomes
    // "-0.00000005". The remainder is padded with zeros to 8 digits.
    return UniValue(UniValue::VNUM, strprintf("%s%d.%08d", fNegative ? "-" : "", nQuotient, nRemainder));
}

std::vector<unsigned char> ParseHexV(const UniValue& v, const std::string& strName)
{
    std::string strHex;
    // Any other type is treated as empty text, which avoids the exception get_str would throw.
    if (v.isStr()) strHex = v.get_str();
    if (!IsHex(strHex)) throw JSONRPCError(RPC_INVALID_PARAMETER, strName + " must be hexadecimal string (not '" + strHex + "')");
    return ParseHex(strHex);
}

std::vector<unsigned char> ParseHexO(const UniValue& o, const std::string& strKey)
{
    // An absent key arrives as null, which ParseHexV handles like any value that is not a string;
    // the key serves as the name in the error.
    return ParseHexV(find_value(o, strKey), strKey);
}

uint256 ParseHashV(const UniValue& v, const std::string& strName)
{
    std::string strHex;
    if (v.isStr()) strHex = v.get_str();
    if (!IsHex(strHex)) throw JSONRPCError(RPC_INVALID_PARAMETER, strName + " must be hexadecimal string (not '" + strHex + "')");
    // Comes after the hex test, so this message is about proper hex of the wrong size: 62 digits
    // give "must be of length 64 (not 62)".
    if (strHex.length() != 64) throw JSONRPCError(RPC_INVALID_PARAMETER, strprintf("%s must be of length %d (not %d)", strName, 64, strHex.length()));
    return uint256S(strHex);
}

uint256 ParseHashO(const UniValue& o, const std::string& strKey)
{
    return ParseHashV(find_value(o, strKey), strKey);
}

std::string HelpExampleCli(const std::string& methodname, const std::string& args)
{
    return "> TAVRIN-cli " + methodname + " " + args + "\n";
}

std::string HelpExampleRpc(const std::string& methodname, const std::string& args)
{
    // The arguments are placed inside the JSON array unchanged, so the caller supplies them
    // already quoted and separated by commas.
    return "> curl --user myusername --data-binary '{\"jsonrpc\": \"1.0\", \"id\":\"curltest\", "
           "\"method\": \"" + methodname + "\", \"params\": [" + args + "] }' -H 'content-type: text/plain;' "
           "http://127.0.0.1:5555/\n";
}

void ThrowHelpWithExamples(const std::string& strText, const std::string& strMethod, const std::string& strArgs)
{
    // A runtime_error, because CRPCTable::help collects standard exceptions. Its full listing
    // keeps the first line only, so strText should start with the usage line.
    throw std::runtime_error(strText + "\nExamples:\n" + HelpExampleCli(strMethod, strArgs) +
                             HelpExampleRpc(strMethod, strArgs));
}

int RPCSerializationFlags()
{
    // Only the value 0 leaves witnesses out; every other number gives no flags.
    if (GetArg("-rpcserialversion", DEFAULT_RPC_SERIALIZE_VERSION) == 0) return SERIALIZE_WITHOUT_WITNESS;
    return 0;
}
