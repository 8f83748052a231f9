#include "testcommands.h"

#include "rpc/server.h"

#include <chrono>
#include <stdexcept>
#include <thread>

namespace {

UniValue testecho(const JSONRPCRequest& request)
{
    if (request.fHelpRequested) throw std::runtime_error("testecho ...\nReturns its parameters.");
    return request.params;
}

UniValue testsleep(const JSONRPCRequest& request)
{
    if (request.fHelpRequested || request.params.size() != 1)
        throw std::runtime_error("testsleep milliseconds\nHolds its worker for the given time.");
    std::this_thread::sleep_for(std::chrono::milliseconds(request.params[0].get_int64()));
    return NullUniValue;
}

UniValue testfail(const JSONRPCRequest& request)
{
    if (request.fHelpRequested || request.params.size() != 2)
        throw std::runtime_error("testfail code message\nThrows the error object given.");
    throw JSONRPCError(request.params[0].get_int(), request.params[1].get_str());
}

const CRPCCommand vTestCommands[] = {
    //  category   name        handler     fSafeModeAllowed  vParamNames
    {"hidden", "testecho", &testecho, true, {"a", "b", "c"}},
    {"hidden", "testsleep", &testsleep, true, {"milliseconds"}},
    {"hidden", "testfail", &testfail, true, {"code", "message"}},
};

} // namespace

void RegisterTestCommands()
{
    for (const CRPCCommand& command : vTestCommands) tableRPC.appendCommand(command.name, &command);
}
