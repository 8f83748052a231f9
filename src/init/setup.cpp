// The small start-up steps around the main sequence: basic set-up, sanity
// checks, the data-directory lock, the servers, logging and Bind.
#include "init/init.h"

#include "base/args.h"
#include "base/clientversion.h"
#include "base/datadir.h"
#include "base/datafiles.h"
#include "base/heapsettings.h"
#include "base/logging.h"
#include "base/random.h"
#include "base/sanity.h"
#include "base/strformat.h"
#include "base/translation.h"
#include "base/util.h"
#include "net/net.h"
#include "rpc/httprpc.h"
#include "rpc/httpserver.h"
#include "rpc/rest.h"
#include "rpc/server.h"
#include "script/key.h"
#include "script/pubkey.h"
#include "validation/ui_interface.h"

#include <boost/thread/thread.hpp>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <new>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// Null selects the real ECC_InitSanityCheck; a test puts its own check here.
bool (*g_eccSanityCheck)() = nullptr;

const char* const PACKAGE_NAME = "TAVRIN Core";

} // namespace

void SetECCSanityCheckForTest(bool (*check)())
{
    g_eccSanityCheck = check;
}

[[noreturn]] void new_handler_terminate()
{
    // Memory is exhausted: a clean shutdown cannot be trusted to work, and
    // going on could leave the chain state inconsistent.
    std::set_new_handler(std::terminate);
    // The handler was replaced first, so if logging itself runs out of memory the process ends
    // instead of coming back in here.
    LogPrintf("Error: Out of memory. Terminating.\n");
    std::terminate();
}

bool AppInitBasicSetup()
{
    if (!SetupNetworking()) return InitError("Initializing networking failed");

    // Both stop signals share a handler that only sets fRequestShutdown. Without SA_RESTART, a
    // blocking system call may return early with EINTR when one arrives.
    struct sigaction sa {};
    sa.sa_handler = HandleSIGTERM;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);

    // SIGHUP would end the process by default; here it only asks for the debug log to be reopened.
    struct sigaction sa_hup {};
    sa_hup.sa_handler = HandleSIGHUP;
    sigemptyset(&sa_hup.sa_mask);
    sa_hup.sa_flags = 0;
    sigaction(SIGHUP, &sa_hup, nullptr);

    if (!SetupHeapSettings()) LogPrintf("The allocator kept its own heap settings\n");
    // From here on a failed operator new ends the process instead of throwing std::bad_alloc.
    std::set_new_handler(new_handler_terminate);
    return true;
}

bool InitSanityCheck()
{
    const bool fEccOk = g_eccSanityCheck ? g_eccSanityCheck() : ECC_InitSanityCheck();
    if (!fEccOk) {
        InitError("Elliptic curve cryptography sanity check failure. Aborting.");
        return false;
    }
    if (!glibc_sanity_test() || !glibcxx_sanity_test()) return false;
    if (!Random_SanityCheck()) {
        InitError("OS cryptographic RNG sanity check failure. Aborting.");
        return false;
    }
    return true;
}

bool AppInitSanityChecks()
{
    // The ECC state is set up before InitSanityCheck exercises it; Shutdown releases the handle
    // and then the state, in reverse order.
    ECC_Start();
    globalVerifyHandle.reset(new ECCVerifyHandle());

    if (!InitSanityCheck()) {
        return InitError(strprintf(_("Initialization sanity check failed. %s is shutting down."), PACKAGE_NAME));
    }
    // A probe only: the lock is tested and given up again. Holding it for the life of the process
    // takes a later call with false.
    return LockDataDirectory(true);
}

bool LockDataDirectory(bool fProbeOnly)
{
    // One descriptor per directory, open for the life of the process, so the
    // lock taken by the main step is held until exit. Close-on-exec keeps
    // children ("-blocknotify") from holding it after the node is gone.
    static std::mutex csLocks;
    static std::map<std::string, int> mapLockFds;

    const std::string strDataDir = GetDataDir().string();
    const std::string strLockFile = (GetDataDir() / LOCK_FILENAME).string();
    const std::string strFailed =
        strprintf(_("Cannot obtain a lock on data directory %s. %s is probably already running."), strDataDir, PACKAGE_NAME);

    std::lock_guard<std::mutex> lock(csLocks);
    // A flock lock belongs to the open file description, so opening the file again would conflict
    // with this process's own lock. Reusing the stored descriptor lets a repeated call succeed.
    auto it = mapLockFds.find(strLockFile);
    if (it == mapLockFds.end()) {
        const int fd = ::open(strLockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        // Nothing is stored when the open fails, so a later call tries again.
        if (fd < 0) return InitError(strprintf("%s %s.", strFailed, std::strerror(errno)));
        it = mapLockFds.emplace(strLockFile, fd).first;
    }
    if (::flock(it->second, LOCK_EX | LOCK_NB) != 0) {
        // EWOULDBLOCK means that another holder has the lock; other errors get the system's text
        // added.
        if (errno == EWOULDBLOCK) return InitError(strFailed);
        return InitError(strprintf("%s %s.", strFailed, std::strerror(errno)));
    }
    // The descriptor stays open for the next call. A probe made after the lasting lock was taken
    // would release that lock, so probes must come first.
    if (fProbeOnly && ::flock(it->second, LOCK_UN) != 0) {
        return InitError(strprintf("%s %s.", strFailed, std::strerror(errno)));
    }
    return true;
}

bool AppInitServers(boost::thread_group&)
{
    // Connected once for the life of the process.
    static const bool fHooked = [] {
        // Registered before StartRPC below, so that the hooks are in place when the server starts.
        RPCServer::OnStarted(&OnRPCStarted);
        RPCServer::OnStopped(&OnRPCStopped);
        RPCServer::OnPreCommand(&OnRPCPreCommand);
        return true;
    }();
    (void)fHooked;

    // The HTTP server is prepared first and started last, once the RPC and optional REST layers
    // are up. A failing step returns at once without undoing the earlier ones.
    if (!InitHTTPServer()) return false;
    if (!StartRPC()) return false;
    if (!StartHTTPRPC()) return false;
    if (GetBoolArg("-rest", DEFAULT_REST_ENABLE) && !StartREST()) return false;
    return StartHTTPServer();
}

void InitLogging()
{
    // "-printtoconsole", "-logtimestamps", "-logtimemicros", "-logips" and the debug categories.
    SetLogSwitchesFromArgs();

    LogPrintf("\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n");
    LogPrintf("TAVRIN version %s\n", FormatFullVersion());
}

bool Bind(CConnman& connman, const CService& addr, unsigned int flags)
{
    // An address on a limited network is skipped without a message, unless the caller asked for it
    // explicitly.
    if (!(flags & BF_EXPLICIT) && IsLimited(addr)) return false;
    std::string strError;
    if (!connman.BindListenPort(addr, strError, (flags & BF_WHITELIST) != 0)) {
        // Without BF_REPORT_ERROR the caller only gets false, so a failed bind can be treated as
        // optional.
        if (flags & BF_REPORT_ERROR) return InitError(strError);
        return false;
    }
    return true;
}
