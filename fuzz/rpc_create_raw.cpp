// createrawtransaction on the input read as the JSON text of its parameters.
// The only refusals are the command's own, the type checks and the JSON
// library's complaints about a value of the wrong kind (-1); a transaction it
// makes decodes to the inputs and outputs that were asked for.
#include "script/base58.h"
#include "script/standard.h"
#include "types/core_read.h"
#include "types/transaction.h"

#include "support/raw_rpc.h"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

namespace fuzz_rpc_create_raw {

namespace {

// Each row ties an error code to the message texts allowed under it, so a familiar message
// arriving with a different code still fails the caller's assertion.
bool KnownCreateError(const UniValue& error)
{
    return IsJsonValueError(error) || ErrorIs(error, -1, {"createrawtransaction "}) ||
           ErrorIs(error, -3, {"Expected type ", "Amount is not a number or string", "Invalid amount",
                               "Amount out of range"}) ||
           ErrorIs(error, -5, {"Invalid TAVRIN address: "}) ||
           ErrorIs(error, -8, {"Invalid parameter, arguments 1 and 2 must be non-null",
                               "Invalid parameter, locktime out of range", "txid must be ",
                               "Invalid parameter, missing vout key", "Invalid parameter, vout must be positive",
                               "Invalid parameter, sequence number is out of range", "Data must be hexadecimal string",
                               "Invalid parameter, duplicated address: "});
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SetupRawRPC();
    UniValue params;
    // Text that is not JSON, or whose top level is not an array, ends the run here, because the
    // parameters are positional and the checks below index them.
    if (!params.read(std::string(reinterpret_cast<const char*>(data), size)) || !params.isArray()) return 0;

    const auto created = CallRawRPC("createrawtransaction", params);
    if (!created.first) {
        assert(KnownCreateError(created.second));
        return 0;
    }
    CMutableTransaction mtx;
    // The flag lets the plain form be read: with no inputs, its zero input count would otherwise
    // be taken for the extended form's marker.
    assert(DecodeHexTx(mtx, created.second.get_str(), true));

    const UniValue& inputs = params[0];
    assert(mtx.vin.size() == inputs.size());
    const int64_t nLockTime = params.size() > 2 && !params[2].isNull() ? params[2].get_int64() : 0;
    // Compared as 64-bit numbers, so a locktime cut to 32 bits would show: 4294967296 stored as 0
    // fails.
    assert(mtx.nLockTime == nLockTime);
    for (size_t i = 0; i < inputs.size(); i++) {
        assert(mtx.vin[i].prevout.hash == uint256S(inputs[i]["txid"].get_str()));
        assert(mtx.vin[i].prevout.n == static_cast<uint32_t>(inputs[i]["vout"].get_int()));
        assert(mtx.vin[i].scriptSig.empty());
        const UniValue& sequence = inputs[i]["sequence"];
        // A nonzero locktime needs an input that is not final, so the default drops from
        // 4294967295 to 4294967294; with every input final the locktime would be ignored.
        const uint32_t nDefault = nLockTime ? std::numeric_limits<uint32_t>::max() - 1
                                            : std::numeric_limits<uint32_t>::max();
        // Only a JSON number overrides the default; a missing sequence, or one given as the string
        // "5", leaves it in place.
        assert(mtx.vin[i].nSequence == (sequence.isNum() ? static_cast<uint32_t>(sequence.get_int64()) : nDefault));
    }

    const UniValue& outputs = params[1];
    assert(mtx.vout.size() == outputs.size());
    for (size_t i = 0; i < outputs.size(); i++) {
        // Keys and values are taken by position, so output i must come from entry i and the
        // object's order must survive.
        const std::string& strKey = outputs.getKeys()[i];
        if (strKey == "data") {
            assert(mtx.vout[i].nValue == 0 && mtx.vout[i].scriptPubKey.IsUnspendable());
        } else {
            assert(mtx.vout[i].nValue == AmountFromValue(outputs.getValues()[i]));
            assert(mtx.vout[i].scriptPubKey == GetScriptForDestination(CTAVRINAddress(strKey).Get()));
        }
    }
    return 0;
}

} // namespace fuzz_rpc_create_raw
