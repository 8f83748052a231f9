/*
 * Answers general questions about the running node, such as its versions, chain heights and
 * locked-memory use, and offers testing aids: a settable clock and an echo. A static table binds
 * command names to the handlers here and to the address and signature handlers declared in the
 * header; the registration function at the end hands pointers into that table to the RPC server. A
 * handler first tests for a help request, most also for a wrong argument count, and relies on the
 * help call to throw. Those that read chain state or shift the clock take cs_main.
 */
#include "rpc/misc.h"

#include "base/clientversion.h"
#include "base/lockedpool.h"
#include "base/utiltime.h"
#include "base/version.h"
#include "base/warnings.h"
#include "init/init.h"
#include "net/net.h"
#include "net/netbase.h"
#include "net/timedata.h"
#include "rpc/blockchain.h"
#include "rpc/register.h"
#include "rpc/server.h"
#include "types/chainparams.h"
#include "validation/validation.h"
#include "wallet/rpchelpers.h"
#include "wallet/wallet.h"

#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>

namespace {

// Gathers its values under cs_main, and under the wallet's lock when there is a wallet, so that
// balance and heights belong to one moment. Without a wallet the wallet keys are left out and the
// rest is still answered.
UniValue getinfo(const JSONRPCRequest& request)
{
    if (request.fHelpRequested || request.params.size() != 0) {
        ThrowHelpWithExamples(
            "getinfo\n"
            "\nDEPRECATED. Returns an object containing various state info.\n"
            "\nResult:\n"
            "{\n"
            "  \"version\": xxxxx,           (numeric) the server version\n"
            "  \"protocolversion\": xxxxx,   (numeric) the protocol version\n"
            "  \"walletversion\": xxxxx,     (numeric) the wallet version\n"
            "  \"balance\": xxxxxxx,         (numeric) the total TAVRIN balance of the wallet\n"
            "  \"blocks\": xxxxxx,           (numeric) the current number of blocks processed in the server\n"
            "  \"miniblocks\": xxxxxx,       (numeric) the height of the mini chain, -1 while it is empty\n"
            "  \"timeoffset\": xxxxx,        (numeric) the time offset\n"
            "  \"connections\": xxxxx,       (numeric) the number of connections\n"
            "  \"proxy\": \"host:port\",       (string, optional) the proxy used by the server\n"
            "  \"difficulty\": xxxxxx,       (numeric) the current difficulty\n"
            "  \"testnet\": true|false,      (boolean) if the server is using testnet or not\n"
            "  \"keypoololdest\": xxxxxx,    (numeric) the timestamp (seconds since Unix epoch) of the oldest "
            "pre-generated key in the key pool\n"
            "  \"keypoolsize\": xxxx,        (numeric) how many new keys are pre-generated\n"
            "  \"unlocked_until\": ttt,      (numeric) the timestamp in seconds since epoch (midnight Jan 1 1970 GMT) "
            "that the wallet is unlocked for transfers, or 0 if the wallet is locked\n"
            "  \"paytxfee\": x.xxxx,         (numeric) the transaction fee set in " +
                CURRENCY_UNIT + "/kB\n"
                "  \"relayfee\": x.xxxx,         (numeric) minimum relay fee for transactions in " +
                CURRENCY_UNIT + "/kB\n"
                "  \"errors\": \"...\"           (string) any error messages\n"
                "}\n",
            "getinfo", "");
    }
    CWallet* const pwallet = GetWalletForJSONRPCRequest(request);

    LOCK(cs_main);
    // The unique_lock is declared out here and filled only for a non-null wallet, because a LOCK
    // inside the if would be released at the end of that statement. Default-constructed it owns
    // nothing, and its destructor then does nothing. cs_main is taken first; code that needs both
    // locks has to keep that order, or two threads can wait on each other forever.
    std::unique_lock<CCriticalSection> lockWallet;
    if (pwallet) lockWallet = std::unique_lock<CCriticalSection>(pwallet->cs_wallet);

    // Only the IPv4 proxy is looked up. IsValid on the object decides below whether there is one
    // to print; otherwise the key holds an empty text.
    proxyType proxy;
    GetProxy(NET_IPV4, proxy);

    UniValue obj(UniValue::VOBJ);
    obj.__pushKV("version", CLIENT_VERSION);
    obj.__pushKV("protocolversion", PROTOCOL_VERSION);
    if (pwallet) {
        obj.__pushKV("walletversion", pwallet->GetVersion());
        obj.__pushKV("balance", ValueFromAmount(pwallet->GetBalance()));
    }
    obj.__pushKV("blocks", chainActive.Height());
    obj.__pushKV("miniblocks", miniChainActive.Height());
    obj.__pushKV("timeoffset", GetTimeOffset());
    // Without a connection manager the key is omitted, whereas getconnectioncount answers with an
    // error in that case.
    if (g_connman) obj.__pushKV("connections", static_cast<int64_t>(g_connman->GetNodeCount(CConnman::CONNECTIONS_ALL)));
    obj.__pushKV("proxy", proxy.IsValid() ? proxy.proxy.ToStringIPPort() : std::string());
    obj.__pushKV("difficulty", GetDifficulty());
    // True only for the network whose id is exactly "test"; any other id reports false.
    obj.__pushKV("testnet", Params().NetworkId() == "test");
    if (pwallet) {
        obj.__pushKV("keypoololdest", pwallet->GetOldestKeyPoolTime());
        obj.__pushKV("keypoolsize", static_cast<int64_t>(pwallet->KeypoolCountKeys()));
        // An unencrypted wallet cannot be locked, so it gets no key at all. That tells it apart
        // from a locked wallet, which shows 0.
        if (pwallet->IsCrypted()) obj.__pushKV("unlocked_until", pwallet->nRelockTime);
    }
    obj.__pushKV("paytxfee", ValueFromAmount(payTxFee.GetFeePerKB()));
    obj.__pushKV("relayfee", ValueFromAmount(minRelayTxFee.GetFeePerKB()));
    obj.__pushKV("errors", GetWarnings("statusbar"));
    return obj;
}

UniValue getmemoryinfo(const JSONRPCRequest& request)
{
    if (request.fHelpRequested || request.params.size() != 0) {
        ThrowHelpWithExamples("getmemoryinfo\n"
                              "\nReturns an object containing information about memory usage.\n"
                              "\nResult:\n"
                              "{\n"
                              "  \"locked\": {               (json object) Information about locked memory manager\n"
                              "    \"used\": xxxxx,          (numeric) Number of bytes used\n"
                              "    \"free\": xxxxx,          (numeric) Number of bytes available in current arenas\n"
                              "    \"total\": xxxxxxx,       (numeric) Total number of bytes managed\n"
                              "    \"locked\": xxxxxx,       (numeric) Amount of bytes that succeeded locking. If this "
                              "number is smaller than total, locking pages failed at some point and key data could "
                              "be swapped to disk.\n"
                              "    \"chunks_used\": xxxxx,   (numeric) Number allocated chunks\n"
                              "    \"chunks_free\": xxxxx,   (numeric) Number unused chunks\n"
                              "  }\n"
                              "}\n",
                              "getmemoryinfo", "");
    }
    // The counters are copied once and read from the copy, so the six numbers come from a single
    // stats() call.
    const LockedPoolUsage stats = LockedPoolManager::GetInstance().stats();
    UniValue locked(UniValue::VOBJ);
    locked.__pushKV("used", static_cast<uint64_t>(stats.used));
    locked.__pushKV("free", static_cast<uint64_t>(stats.free));
    locked.__pushKV("total", static_cast<uint64_t>(stats.total));
    locked.__pushKV("locked", static_cast<uint64_t>(stats.locked));
    locked.__pushKV("chunks_used", static_cast<uint64_t>(stats.chunks_used));
    locked.__pushKV("chunks_free", static_cast<uint64_t>(stats.chunks_free));
    // The name "locked" occurs at two levels: the outer key holds the group and the inner one the
    // count of bytes locked, so a client reads result.locked.locked for the latter.
    UniValue obj(UniValue::VOBJ);
    obj.__pushKV("locked", locked);
    return obj;
}

UniValue setmocktime(const JSONRPCRequest& request)
{
    if (request.fHelpRequested || request.params.size() != 1) {
        ThrowHelpWithExamples("setmocktime timestamp\n"
                              "\nSet the local time to given timestamp (-regtest only)\n"
                              "\nArguments:\n"
                              "1. timestamp  (integer, required) Unix seconds-since-epoch timestamp\n"
                              "   Pass 0 to go back to using the system time.\n",
                              "setmocktime", "1500000000");
    }
    // The mode is tested before the clock is touched, so on other networks the call fails without
    // an effect.
    if (!Params().RegTestMode())
        throw std::runtime_error("setmocktime for regression testing (-regtest mode) only");

    // cs_main keeps the clock from moving under code that reads it twice
    // while it holds the lock.
    LOCK(cs_main);
    // The type check refuses a quoted "1500000000", since that is a string and not a number.
    // get_int64 then throws for a number that is not a whole 64-bit integer, such as 1.5, so the
    // clock stays as it was.
    RPCTypeCheck(request.params, {UniValue::VNUM});
    SetMockTime(request.params[0].get_int64());
    return NullUniValue;
}

// There is no argument count check. The argument array itself is returned, so the single argument
// "hello" gives ["hello"] and a call without arguments gives []. The command table maps echojson
// to this same handler.
UniValue echo(const JSONRPCRequest& request)
{
    if (request.fHelpRequested) {
        ThrowHelpWithExamples("echo|echojson \"message\" ...\n"
                              "\nSimply echo back the input arguments. This command is for testing.\n"
                              "\nThe difference between echo and echojson is that echojson has argument "
                              "conversion enabled in the client-side table in TAVRIN-cli and the GUI: its ten "
                              "arguments arg0 to arg9 are read as JSON text. There is no server-side difference.\n",
                              "echo", "\"hello\"");
    }
    return request.params;
}

// clang-format off
const CRPCCommand vMiscCommands[] = {
    //  category   name                      handler                   fSafeModeAllowed  vParamNames
    {"control", "getinfo",                &getinfo,                true, {}},
    {"control", "getmemoryinfo",          &getmemoryinfo,          true, {}},
    {"util",    "validateaddress",        &validateaddress,        true, {"address"}},
    {"util",    "createmultisig",         &createmultisig,         true, {"nrequired", "keys"}},
    {"util",    "verifymessage",          &verifymessage,          true, {"address", "signature", "message"}},
    {"util",    "signmessagewithprivkey", &signmessagewithprivkey, true, {"privkey", "message"}},
    {"hidden",  "setmocktime",            &setmocktime,            true, {"timestamp"}},
    {"hidden",  "echo",                   &echo,                   true, {"arg0", "arg1", "arg2", "arg3", "arg4", "arg5", "arg6", "arg7", "arg8", "arg9"}},
    {"hidden",  "echojson",               &echo,                   true, {"arg0", "arg1", "arg2", "arg3", "arg4", "arg5", "arg6", "arg7", "arg8", "arg9"}},
};
// clang-format on

} // namespace

// The table receives the address of an array element, so the loop variable has to stay a
// reference; a copy would hand out the address of a loop local. The array has static storage, so
// the pointers stay valid after this call returns.
void RegisterMiscRPCCommands(CRPCTable& table)
{
    for (const CRPCCommand& command : vMiscCommands) table.appendCommand(command.name, &command);
}
