// The process-wide start-up objects, the chain-state read-error guard and the
// main start-up step.
#include "init/init.h"

#include "base/args.h"
#include "base/config.h"
#include "base/datadir.h"
#include "base/logging.h"
#include "base/scheduler.h"
#include "base/translation.h"
#include "base/util.h"
#include "base/utiltime.h"
#include "net/net.h"
#include "rpc/server.h"
#include "script/pubkey.h"
#include "storage/txdb.h"
#include "types/chainparams.h"
#include "validation/ui_interface.h"

#include <boost/thread/thread.hpp>

#include <cstdlib>
#include <stdexcept>

std::unique_ptr<CConnman> g_connman;
std::unique_ptr<ECCVerifyHandle> globalVerifyHandle;
bool fFeeEstimatesInitialized = false;
std::atomic<bool> fDumpMempoolLater{false};
CCoinsViewDB* pcoinsdbview = nullptr;
CCoinsViewErrorCatcher* pcoinscatcher = nullptr;

bool CCoinsViewErrorCatcher::GetCoins(const uint256& txid, CCoins& coins) const
{
    try {
        return CCoinsViewBacked::GetCoins(txid, coins);
    } catch (const std::runtime_error& e) {
        // Going on would take missing coins for spent ones and could fork the
        // node off the chain; the database must be repaired first.
        uiInterface.ThreadSafeMessageBox(_("Error reading from database, shutting down."), "",
                                         CClientUIInterface::MSG_ERROR);
        LogPrintf("Error reading from database: %s\n", e.what());
        std::abort();
    }
}

bool AppInitMain(boost::thread_group& threadGroup, CScheduler& scheduler)
{
    // Step 1: the network's parameters and the data directory for good.
    Params();
    if (!LockDataDirectory(false)) return false;

    // Step 2: the debug log.
    if (ShrinkDebugFileEnabled()) ShrinkDebugFile();
    if (fPrintToDebugLog) OpenDebugLog();
    if (!fLogTimestamps) LogPrintf("Startup time: %s\n", DateTimeStrFormat("%Y-%m-%d %H:%M:%S", GetTime()));
    LogPrintf("Default data directory %s\n", GetDefaultDataDir().string());
    LogPrintf("Using data directory %s\n", GetDataDir().string());
    LogPrintf("Using config file %s\n", GetConfigFile(GetArg("-conf", TAVRIN_CONF_FILENAME)).string());

    // Step 4: the scheduler thread.
    threadGroup.create_thread([&scheduler] { TraceThread("scheduler", [&scheduler] { scheduler.serviceQueue(); }); });

    // Step 5: the servers; from here on RPC answers with the warm-up status.
    if (GetBoolArg("-server", false)) {
        uiInterface.InitMessage.connect(&SetRPCWarmupStatus);
        if (!AppInitServers(threadGroup)) return InitError(_("Unable to start HTTP server. See debug log for details."));
    }

    // Step 27: the user's command for every new tip.
    if (IsArgSet("-blocknotify")) uiInterface.NotifyBlockTip.connect(&BlockNotifyCallback);

    // Step 33: start-up is done.
    if (RPCIsInWarmup(nullptr)) SetRPCWarmupFinished();
    uiInterface.InitMessage(_("Done loading"));

    return !fRequestShutdown;
}
