// Feeds the input as the body of a JSON-RPC call: one request is parsed and
// executed, an array runs as a batch, and the batch run from the text
// (walked token by token, replies in pieces) accepts exactly the arrays
// UniValue reads and gives the same reply text. The command table holds, beside "help"
// and "stop", a fixture command that declares parameter names and converts an
// amount and a hash. Only the error objects of the RPC core and of the
// fixture's conversions may escape; every reply holds exactly "result",
// "error" and "id"; an accepted amount survives ValueFromAmount and back.
#include "rpc/protocol.h"
#include "rpc/server.h"
#include "validation/validation.h"

#include <univalue.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

namespace fuzz_jsonrpc_request {

namespace {

UniValue FuzzCommand(const JSONRPCRequest& request)
{
    if (request.fHelpRequested || request.params.size() > 3) throw std::runtime_error("fuzzamount ( amount hash flag )");
    if (request.params.size() > 0 && !request.params[0].isNull()) {
        const CAmount amount = AmountFromValue(request.params[0]);
        assert(amount >= 0 && amount <= MONEY_LIMIT);
        const UniValue value = ValueFromAmount(amount);
        assert(AmountFromValue(value) == amount);
        assert(AmountFromValue(UniValue(value.getValStr())) == amount);
    }
    if (request.params.size() > 1 && !request.params[1].isNull()) {
        const uint256 hash = ParseHashV(request.params[1], "hash");
        assert(hash.GetHex() == ParseHashV(UniValue(hash.GetHex()), "hash").GetHex());
    }
    if (request.params.size() > 2) RPCTypeCheckArgument(request.params[2], UniValue::VBOOL);
    return request.params;
}

const CRPCCommand fuzzCommand{"util", "fuzzamount", &FuzzCommand, true, {"amount", "hash", "flag"}};

/** The errors that may reach the caller: (code, fixed message, or "" for any). */
bool KnownError(const UniValue& error)
{
    if (!error.isObject() || error.getKeys() != std::vector<std::string>{"code", "message"}) return false;
    if (!error["code"].isNum() || !error["message"].isStr()) return false;
    const int code = error["code"].get_int();
    const std::string& message = error["message"].get_str();
    static const std::set<std::pair<int, std::string>> fixed{
        {RPC_INVALID_REQUEST, "Invalid Request object"},
        {RPC_INVALID_REQUEST, "Missing method"},
        {RPC_INVALID_REQUEST, "Method must be a string"},
        {RPC_INVALID_REQUEST, "Params must be an array or object"},
        {RPC_METHOD_NOT_FOUND, "Method not found"},
        {RPC_TYPE_ERROR, "Amount is not a number or string"},
        {RPC_TYPE_ERROR, "Invalid amount"},
        {RPC_TYPE_ERROR, "Amount out of range"},
    };
    if (fixed.count({code, message})) return true;
    switch (code) {
    case RPC_INVALID_PARAMETER: // unknown named parameter, a bad hash
    case RPC_MISC_ERROR:        // help texts, JSON type errors of "help"
    case RPC_TYPE_ERROR:        // the flag's type
        return true;
    default:
        return false;
    }
}

void CheckReply(const UniValue& reply)
{
    assert(reply.isObject());
    assert((reply.getKeys() == std::vector<std::string>{"result", "error", "id"}));
    if (!reply["error"].isNull()) {
        assert(reply["result"].isNull());
        assert(KnownError(reply["error"]));
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    tableRPC.appendCommand("fuzzamount", &fuzzCommand);
    SetRPCWarmupFinished();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string strText(reinterpret_cast<const char*>(data), size);
    UniValue valRequest;
    const bool fRead = valRequest.read(strText);
    assert(IsJSONArrayText(strText) == (fRead && valRequest.isArray()));
    if (!fRead) return 0;

    if (valRequest.isArray()) {
        const std::string strReply = JSONRPCExecBatch(valRequest);
        std::string strPieces;
        JSONRPCExecBatchText(strText, [&](const std::string& strPiece) {
            strPieces += strPiece;
            return true;
        });
        assert(strPieces == strReply);
        assert(!strReply.empty() && strReply.back() == '\n');
        UniValue replies;
        assert(replies.read(strReply));
        assert(replies.isArray() && replies.size() == valRequest.size());
        for (size_t i = 0; i < replies.size(); ++i) CheckReply(replies[i]);
    } else {
        JSONRPCRequest request;
        UniValue reply;
        try {
            request.parse(valRequest);
            reply = JSONRPCReplyObj(tableRPC.execute(request), NullUniValue, request.id);
        } catch (const UniValue& error) {
            assert(KnownError(error));
            reply = JSONRPCReplyObj(NullUniValue, error, request.id);
        }
        UniValue written;
        assert(written.read(JSONRPCReply(reply["result"], reply["error"], reply["id"])));
        CheckReply(written);
        if (valRequest.isObject()) assert(written["id"].write() == valRequest["id"].write());
    }
    fRequestShutdown = false;
    return 0;
}

} // namespace fuzz_jsonrpc_request
