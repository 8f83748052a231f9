/*
 * Lets a test probe the RPC server itself and read node counters. testecho, testsleep and testfail
 * use no chain or peer state: they return input, occupy a worker or raise a chosen error.
 * teststate and testpeerbounds read chain and orphan data under cs_main and the rest after
 * releasing it, so one reply is not a single snapshot. RegisterTestCommands adds this table and
 * then the chain commands, so a host needs only that one call.
 */
#include "testcommands.h"
#include "testchain.h"

#include "base/fs.h"
#include "init/init.h"
#include "net/certificates.h"
#include "net/net.h"
#include "net/net_processing.h"
#include "rpc/server.h"
#include "validation/validation.h"
#include "wallet/wallet.h"

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>

namespace {

UniValue testecho(const JSONRPCRequest& request)
{
    // The parameter count is not checked: none, or more than the three named in the table, come
    // back just the same.
    if (request.fHelpRequested) throw std::runtime_error("testecho ...\nReturns its parameters.");
    return request.params;
}

UniValue testsleep(const JSONRPCRequest& request)
{
    if (request.fHelpRequested || request.params.size() < 1 || request.params.size() > 3) {
        throw std::runtime_error("testsleep milliseconds ( \"releasefile\" \"startedfile\" )\nHolds its worker for the "
                                 "given time, or until releasefile exists (\"\": none). Creates startedfile first: "
                                 "once it exists, a worker has taken the call off the work queue and runs it.");
    }
    // The deadline is set before startedfile is created, so that step counts towards the time. The
    // steady clock ignores changes to the system time; zero or less gives a deadline already
    // reached.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(request.params[0].get_int64());
    // A missing argument and "" both give an empty path, so startedfile can be used without a
    // release file.
    const fs::path release(request.params.size() > 1 ? request.params[1].get_str() : std::string());
    if (request.params.size() > 2) {
        // Only the file's existence is the signal, so it is closed empty; an existing file is
        // truncated. Failure throws before any waiting.
        std::FILE* file = std::fopen(request.params[2].get_str().c_str(), "w");
        if (!file) throw JSONRPCError(RPC_MISC_ERROR, "cannot create " + request.params[2].get_str());
        std::fclose(file);
    }
    if (release.empty()) {
        std::this_thread::sleep_until(end);
        return NullUniValue;
    }
    // The deadline still bounds the hold if the file never appears. Polling can overrun it by
    // about one step: 25 ms without the file ends near 30 ms.
    while (!fs::exists(release) && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return NullUniValue;
}

UniValue testfail(const JSONRPCRequest& request)
{
    if (request.fHelpRequested || request.params.size() != 2)
        throw std::runtime_error("testfail code message\nThrows the error object given.");
    // Throws a JSON error object, unlike the runtime_error used for the usage text; the code is
    // passed on without a range check.
    throw JSONRPCError(request.params[0].get_int(), request.params[1].get_str());
}

UniValue teststate(const JSONRPCRequest& request)
{
    if (request.fHelpRequested || request.params.size() != 0) {
        throw std::runtime_error("teststate\nReturns the node's start-up state: height, besthash, miniheight, minihash "
                                 "(-1 and \"\" without a mini tip), localservices, reindexing, importing, wallet, "
                                 "connections.");
    }
    UniValue state(UniValue::VOBJ);
    {
        // One lock for both chains, so each height belongs to the hash beside it.
        LOCK(cs_main);
        state.pushKV("height", chainActive.Height());
        state.pushKV("besthash", chainActive.Tip() ? chainActive.Tip()->GetBlockHash().GetHex() : std::string());
        const CMiniBlockIndex* pindexMini = miniChainActive.Tip();
        state.pushKV("miniheight", pindexMini ? pindexMini->nHeight : -1);
        state.pushKV("minihash", pindexMini ? pindexMini->GetBlockHash().GetHex() : std::string());
    }
    state.pushKV("localservices", static_cast<int64_t>(nLocalServices));
    state.pushKV("reindexing", fReindex.load());
    state.pushKV("importing", fImporting.load());
    // Whether a wallet is loaded.
    state.pushKV("wallet", pwalletMain != nullptr);
    // Without a connection manager the count is reported as 0, not as an error.
    state.pushKV("connections", g_connman ? static_cast<int64_t>(g_connman->GetNodeCount(CConnman::CONNECTIONS_ALL)) : 0);
    return state;
}

UniValue testpeerbounds(const JSONRPCRequest& request)
{
    if (request.fHelpRequested || request.params.size() != 0) {
        throw std::runtime_error("testpeerbounds\nReturns what the peer logic holds for all peers: orphans, "
                                 "orphanusage (bytes), extratxn (filled slots of the ring), certrecords, "
                                 "certheldbytes.");
    }
    UniValue result(UniValue::VOBJ);
    {
        LOCK(cs_main);
        result.pushKV("orphans", static_cast<int64_t>(mapOrphanTransactions.size()));
        result.pushKV("orphanusage", static_cast<int64_t>(GetOrphanTotalUsage()));
        // The ring keeps its empty slots as null pointers, so its size would overstate the use;
        // each comparison adds 1 for a filled slot and 0 otherwise.
        int64_t nExtra = 0;
        for (const auto& slot : vExtraTxnForCompact) nExtra += slot.second != nullptr;
        result.pushKV("extratxn", nExtra);
    }
    // -1 asks for the total over all peers rather than for one peer's share.
    const CCertificateUsage usage = GetCertificateUsage(-1);
    result.pushKV("certrecords", static_cast<int64_t>(usage.nRecords));
    result.pushKV("certheldbytes", static_cast<int64_t>(usage.nHeldBytes));
    return result;
}

const CRPCCommand vTestCommands[] = {
    //  category   name        handler     fSafeModeAllowed  vParamNames
    {"hidden", "testecho", &testecho, true, {"a", "b", "c"}},
    {"hidden", "testsleep", &testsleep, true, {"milliseconds", "releasefile", "startedfile"}},
    {"hidden", "testfail", &testfail, true, {"code", "message"}},
    {"hidden", "teststate", &teststate, true, {}},
    {"hidden", "testpeerbounds", &testpeerbounds, true, {}},
};

} // namespace

// Must run before StartRPC, as the chain commands it also registers require.
void RegisterTestCommands()
{
    for (const CRPCCommand& command : vTestCommands) tableRPC.appendCommand(command.name, &command);
    RegisterTestChainCommands();
}
