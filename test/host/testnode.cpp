// The headless test host: runs the node's four start-up steps as the GUI's
// entry and node worker do, without Qt, plus the hidden test commands and,
// for it alone, the chain commands of the tests (testchain.h); "-help"
// prints the node's option help. It prints "init ok" (and, with "-server",
// "READY <port>") and waits for a shutdown request (RPC "stop", SIGTERM,
// SIGINT, "stop" or the end of standard input); or "init stopped" when
// start-up ended early on a shutdown request without an error (such as
// "-stopafterblockimport" on a short chain); or "init failed", also when
// start-up threw. Then it shuts down, prints "shutdown done" and exits 1
// after "init failed", else 0.
// Without "-datadir" it refuses to start (exit status 1).
#include "testchain.h"
#include "testcommands.h"

#include "base/args.h"
#include "base/config.h"
#include "base/datadir.h"
#include "base/logging.h"
#include "base/scheduler.h"
#include "base/util.h"
#include "init/init.h"
#include "types/chainparams.h"
#include "types/chainparamsbase.h"
#include "validation/ui_interface.h"
#include "validation/validation.h"

#include <boost/thread/thread.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <thread>

namespace {

/** Set once an error was shown. */
std::atomic<bool> fErrorShown{false};

/** One line on standard error per message box, its kind's prefix once; a
 *  secure text stays unshown. */
bool ShowMessage(const std::string& message, const std::string&, unsigned int style)
{
    if (style & CClientUIInterface::ICON_ERROR) fErrorShown = true;
    const bool fSecure = (style & CClientUIInterface::SECURE) != 0;
    std::fprintf(stderr, "%s\n", MessageLine(fSecure ? "(message withheld)" : message, style).c_str());
    std::fflush(stderr);
    return false;
}

/** Nobody can answer: the question's non-interactive text becomes an error. */
bool ShowQuestion(const std::string&, const std::string& noninteractive, const std::string& caption, unsigned int style)
{
    ShowMessage(noninteractive, caption, style | CClientUIInterface::ICON_ERROR);
    return false;
}

void ReadStdin()
{
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "stop") break;
    }
    StartShutdown();
}

void PrintLine(const char* text)
{
    std::printf("%s\n", text);
    std::fflush(stdout);
}

int Run(int argc, char* argv[])
{
    SetupEnvironment();
    ParseParameters(argc, argv);
    if (IsArgSet("-?") || IsArgSet("-h") || IsArgSet("-help")) {
        std::printf("%s", ("Usage: tavrin-testnode [options]\n\n" + HelpMessage(HMM_NODE)).c_str());
        std::fflush(stdout);
        return 0;
    }

    // A test host never runs on the user's own data directory.
    if (GetArg("-datadir", "").empty()) {
        std::fprintf(stderr, "Error: tavrin-testnode needs -datadir=<dir>; it does not use the default data directory.\n");
        return 1;
    }
    if (!fs::is_directory(GetDataDir(false))) {
        std::fprintf(stderr, "Error: Specified data directory \"%s\" does not exist.\n", GetArg("-datadir", "").c_str());
        return 1;
    }
    try {
        ReadConfigFile(GetArg("-conf", TAVRIN_CONF_FILENAME));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", ConfigFileErrorMessage(e.what()).c_str());
        return 1;
    }
    try {
        SelectParams(ChainNameFromCommandLine());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Error: %s\n", e.what());
        return 1;
    }

    InitLogging();
    InitParameterInteraction();
    uiInterface.ThreadSafeMessageBox.connect(ShowMessage);
    uiInterface.ThreadSafeQuestion.connect(ShowQuestion);
    RegisterTestCommands();
    RegisterTestChainCommands();

    boost::thread_group threadGroup;
    CScheduler scheduler;
    bool fInitOk = false;
    try {
        fInitOk = AppInitBasicSetup() && AppInitParameterInteraction() && AppInitSanityChecks() &&
                  AppInitMain(threadGroup, scheduler);
    } catch (const std::exception& e) {
        // A start that throws has failed: the threads it began still stop in order.
        PrintExceptionContinue(&e, "AppInit");
        fErrorShown = true;
    } catch (...) {
        PrintExceptionContinue(nullptr, "AppInit");
        fErrorShown = true;
    }
    if (fInitOk) {
        PrintLine("init ok");
        if (GetBoolArg("-server", false)) {
            const int nPort = static_cast<int>(GetArg("-rpcport", static_cast<int64_t>(BaseParams().RpcPort())));
            PrintLine(("READY " + std::to_string(nPort)).c_str());
        }
        std::thread(ReadStdin).detach();
        while (!ShutdownRequested()) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    const bool fStopped = !fInitOk && ShutdownRequested() && !fErrorShown;
    if (!fInitOk) PrintLine(fStopped ? "init stopped" : "init failed");

    Interrupt(threadGroup);
    threadGroup.join_all();
    Shutdown();
    CloseDebugLog();
    PrintLine("shutdown done");
    return fInitOk || fStopped ? 0 : 1;
}

} // namespace

int main(int argc, char* argv[])
{
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        PrintExceptionContinue(&e, "Runaway exception");
    } catch (...) {
        PrintExceptionContinue(nullptr, "Runaway exception");
    }
    return 1;
}
