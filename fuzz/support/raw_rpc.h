// Calls of the raw-transaction commands for their fuzz targets: the commands
// registered once on regtest with warm-up over, one call's result or error
// object, and whether an error is one the command's own checks give. One
// thread.
#ifndef TAVRIN_FUZZ_SUPPORT_RAW_RPC_H
#define TAVRIN_FUZZ_SUPPORT_RAW_RPC_H

#include "rpc/register.h"
#include "rpc/server.h"
#include "types/chainparams.h"

#include <univalue.h>

#include <string>
#include <utility>
#include <vector>

/** Selects regtest and registers the commands, on the first call. */
inline void SetupRawRPC()
{
    static bool fDone = false;
    if (fDone) return;
    fDone = true;
    SelectParams("regtest");
    RegisterRawTransactionRPCCommands(tableRPC);
    if (RPCIsInWarmup(nullptr)) SetRPCWarmupFinished();
}

/** (true, result) or (false, the error object) of one call. */
inline std::pair<bool, UniValue> CallRawRPC(const std::string& strMethod, const UniValue& params)
{
    JSONRPCRequest request;
    request.method = strMethod;
    request.params = params;
    try {
        return {true, tableRPC.execute(request)};
    } catch (const UniValue& error) {
        return {false, error};
    }
}

/** Whether the error holds `code` and a message starting with one of the prefixes. */
inline bool ErrorIs(const UniValue& error, int code, const std::vector<std::string>& vPrefixes)
{
    if (!error.isObject() || !error["code"].isNum() || !error["message"].isStr()) return false;
    if (error["code"].get_int() != code) return false;
    const std::string& strMessage = error["message"].get_str();
    for (const std::string& strPrefix : vPrefixes) {
        if (strMessage.compare(0, strPrefix.size(), strPrefix) == 0) return true;
    }
    return false;
}

/** The JSON library's own complaints about a value of the wrong kind or size,
 *  which reach the caller as -1. */
inline bool IsJsonValueError(const UniValue& error)
{
    return ErrorIs(error, -1, {"JSON value is not", "JSON integer out of range"});
}

#endif
