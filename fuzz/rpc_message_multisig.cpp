// verifymessage on an address, a Base64 text and a message cut from the input,
// and the redeem-script builder on a required count and a key list cut from
// the rest. Only the commands' own refusals occur; a verification never
// throws anything else, and a redeem script that is built is at most 520
// bytes and gives back the required count and the keys in order.
#include "base/utilstrencodings.h"
#include "rpc/misc.h"
#include "script/key.h"
#include "script/pubkey.h"
#include "script/standard.h"

#include "support/input.h"
#include "support/raw_rpc.h"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace fuzz_rpc_message_multisig {

namespace {

bool KnownVerifyError(const UniValue& error)
{
    return ErrorIs(error, -3, {"Invalid address", "Address does not refer to key"}) ||
           ErrorIs(error, -5, {"Malformed base64 encoding"});
}

bool KnownRedeemScriptError(const std::string& strError)
{
    for (const char* prefix : {"a multisignature address must require at least one key to redeem",
                               "not enough keys supplied (got ", "Number of addresses involved in the multisignature",
                               " Invalid public key: ", "redeemScript exceeds size limit: "}) {
        if (strError.compare(0, std::string(prefix).size(), prefix) == 0) return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    ECC_Start();
    static ECCVerifyHandle handle;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SetupRawRPC();
    static bool fRegistered = false;
    if (!fRegistered) {
        RegisterMiscRPCCommands(tableRPC);
        fRegistered = true;
    }
    CFuzzInput input(data, size);

    UniValue params(UniValue::VARR);
    params.push_back(input.String());
    params.push_back(input.String());
    params.push_back(input.String());
    const auto verified = CallRawRPC("verifymessage", params);
    if (verified.first) {
        assert(verified.second.isBool());
    } else {
        assert(KnownVerifyError(verified.second));
    }

    const int nRequired = input.IntegralInRange<int>(-2, 18);
    UniValue keys(UniValue::VARR);
    std::vector<std::string> vKeys;
    while (!input.empty() && vKeys.size() < 20) {
        // Hex text of the key bytes, or the raw text as it came.
        const bool fHex = input.Bool();
        const std::string strPiece = input.String();
        vKeys.push_back(fHex ? HexStr(strPiece.begin(), strPiece.end()) : strPiece);
        keys.push_back(vKeys.back());
    }
    UniValue multisig(UniValue::VARR);
    multisig.push_back(nRequired);
    multisig.push_back(keys);
    CScript script;
    try {
        script = _createmultisig_redeemScript(nullptr, multisig);
    } catch (const std::runtime_error& e) {
        assert(KnownRedeemScriptError(e.what()));
        return 0;
    }
    assert(script.size() <= MAX_SCRIPT_ELEMENT_SIZE);
    std::vector<std::vector<unsigned char>> vSolutions;
    txnouttype whichType;
    assert(Solver(script, whichType, vSolutions));
    assert(whichType == TXN_MULTISIG);
    assert(vSolutions.size() == vKeys.size() + 2);
    assert(vSolutions.front()[0] == nRequired && vSolutions.back()[0] == static_cast<int>(vKeys.size()));
    // Every key was taken as hex (no wallet: no address is a key).
    for (size_t i = 0; i < vKeys.size(); ++i) assert(vSolutions[i + 1] == ParseHex(vKeys[i]));
    return 0;
}

} // namespace fuzz_rpc_message_multisig
