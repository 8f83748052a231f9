// The headless test host: the node's RPC service alone, started and stopped
// in the node's order, with the hidden test commands. It prints "READY <port>"
// once it serves, and shuts down on "stop" (on standard input or as a
// command), at the end of standard input, or on SIGTERM, then exits 0.
#include "testcommands.h"

#include "base/args.h"
#include "base/datadir.h"
#include "base/logging.h"
#include "rpc/httprpc.h"
#include "rpc/httpserver.h"
#include "rpc/server.h"
#include "types/chainparams.h"
#include "types/chainparamsbase.h"
#include "validation/ui_interface.h"
#include "validation/validation.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <thread>
#include <sys/stat.h>

namespace {

std::atomic<bool> fRequestStop{false};

extern "C" void HandleSIGTERM(int)
{
    fRequestStop = true;
}

/** Without a front end, messages for the user go to the log and standard error. */
bool ShowMessage(const std::string& message, const std::string& caption, unsigned int style)
{
    const char* const kind = (style & CClientUIInterface::ICON_ERROR) ? "Error" : "Warning";
    LogPrintf("%s: %s%s\n", kind, caption.empty() ? "" : caption + ": ", message);
    std::fprintf(stderr, "%s: %s\n", kind, message.c_str());
    return false;
}

void ReadStdin()
{
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "stop") break;
    }
    fRequestStop = true;
}

int Run(int argc, char* argv[])
{
    ::umask(077);
    ParseParameters(argc, argv);
    SelectParams(ChainNameFromCommandLine());
    SetLogSwitchesFromArgs();
    if (!fs::is_directory(GetDataDir(false))) {
        std::fprintf(stderr, "Error: Specified data directory \"%s\" does not exist.\n", GetArg("-datadir", "").c_str());
        return 1;
    }
    if (!fPrintToConsole) OpenDebugLog();

    struct sigaction sa {};
    sa.sa_handler = HandleSIGTERM;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);

    uiInterface.ThreadSafeMessageBox.connect(ShowMessage);
    RegisterTestCommands();
    const bool fStarted = InitHTTPServer() && StartRPC() && StartHTTPRPC() && StartHTTPServer();
    if (fStarted) {
        std::printf("READY %d\n", static_cast<int>(GetArg("-rpcport", static_cast<int64_t>(BaseParams().RpcPort()))));
        std::fflush(stdout);
        SetRPCWarmupFinished();
        std::thread(ReadStdin).detach();
        while (!fRequestStop && !ShutdownRequested()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    InterruptHTTPServer();
    InterruptHTTPRPC();
    InterruptRPC();
    StopHTTPRPC();
    StopRPC();
    StopHTTPServer();
    CloseDebugLog();
    return fStarted ? 0 : 1;
}

} // namespace

int main(int argc, char* argv[])
{
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Error: %s\n", e.what());
    }
    return 1;
}
