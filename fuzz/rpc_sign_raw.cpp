// signrawtransaction's reading of its input: the first two bytes give the
// length of the transaction bytes that follow, and the rest is the JSON text
// of "prevtxs", over the memory-pool fixture's coins, without keys. The only
// refusals are the command's own, the type checks and the JSON library's
// complaints about a value of the wrong kind; a result is an object of "hex",
// "complete" and, when incomplete, "errors". The readers grow what a length
// announces in steps of 5,000,000 bytes, so a false length costs at most one
// step beyond the input (libFuzzer's memory limit stands guard).
#include "base/utilstrencodings.h"
#include "types/core_read.h"
#include "types/transaction.h"

#include "support/input.h"
#include "support/mempool_fixture.h"
#include "support/raw_rpc.h"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz_rpc_sign_raw {

namespace {

bool KnownSignError(const UniValue& error)
{
    return IsJsonValueError(error) || ErrorIs(error, -1, {"signrawtransaction "}) ||
           ErrorIs(error, -3, {"Expected type ", "Missing ", "Amount is not a number or string", "Invalid amount",
                               "Amount out of range"}) ||
           ErrorIs(error, -8, {"argument 1 must be hexadecimal string", "txid must be ",
                               "scriptPubKey must be hexadecimal string", "redeemScript must be hexadecimal string"}) ||
           ErrorIs(error, -22, {"TX decode failed", "expected object with {\"txid'\",\"vout\",\"scriptPubKey\"}",
                                "vout must be positive", "vout out of range",
                                "Previous output scriptPubKey mismatch:\n"});
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SetupMempoolFixture("rpc_sign_raw");
    SetupRawRPC();
    CFuzzInput input(data, size);
    const std::vector<unsigned char> vTx = input.Bytes(input.Integral<uint16_t>());
    const std::vector<unsigned char> vRest = input.Bytes(input.remaining());
    UniValue prevtxs;
    if (!prevtxs.read(std::string(vRest.begin(), vRest.end()))) prevtxs = UniValue(UniValue::VARR);

    UniValue params(UniValue::VARR);
    params.push_back(HexStr(vTx.begin(), vTx.end()));
    params.push_back(prevtxs);
    params.push_back(UniValue(UniValue::VARR));
    const auto signedTx = CallRawRPC("signrawtransaction", params);
    ResetMempoolFixture();
    if (!signedTx.first) {
        assert(KnownSignError(signedTx.second));
        return 0;
    }
    const UniValue& obj = signedTx.second;
    const std::vector<std::string> vKeys = obj.getKeys();
    assert(vKeys.size() == (obj["complete"].get_bool() ? 2U : 3U));
    // With an input the extended form's reading is the one written. Without
    // one the plain form is written, whose empty input list that reading
    // takes for the extended form's marker.
    CMutableTransaction mtx;
    const std::string& strHex = obj["hex"].get_str();
    assert(DecodeHexTx(mtx, strHex) || DecodeHexTx(mtx, strHex, true));
    if (!obj["complete"].get_bool()) assert(obj["errors"].size() >= 1 && obj["errors"].size() <= mtx.vin.size());
    return 0;
}

} // namespace fuzz_rpc_sign_raw
