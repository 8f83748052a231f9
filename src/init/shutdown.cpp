// The signal handlers and the two phases of shutdown.
#include "init/init.h"

#include "base/logging.h"
#include "base/sync.h"
#include "base/util.h"
#include "mempool/fees_file.h"
#include "mempool/txmempool.h"
#include "net/net.h"
#include "net/net_processing.h"
#include "net/torcontrol.h"
#include "rpc/httprpc.h"
#include "rpc/httpserver.h"
#include "rpc/rest.h"
#include "rpc/server.h"
#include "script/key.h"
#include "script/pubkey.h"
#include "storage/txdb.h"
#include "validation/validation.h"
#include "validation/validationinterface.h"
#include "wallet/wallet.h"
#include "zmq/zmqnotificationinterface.h"

#include <boost/thread/thread.hpp>

extern "C" void HandleSIGTERM(int)
{
    fRequestShutdown.store(true);
}

extern "C" void HandleSIGHUP(int)
{
    fReopenDebugLog.store(true);
}

void Interrupt(boost::thread_group& threadGroup)
{
    InterruptHTTPServer();
    InterruptHTTPRPC();
    InterruptRPC();
    InterruptREST();
    InterruptTorControl();
    if (g_connman) g_connman->Interrupt();
    threadGroup.interrupt_all();
}

void Shutdown()
{
    LogPrintf("%s: In progress...\n", __func__);
    static CCriticalSection cs_Shutdown;
    TRY_LOCK(cs_Shutdown, lockShutdown);
    if (!lockShutdown) return;

    RenameThread("TAVRIN-shutoff");
    mempool.AddTransactionsUpdated(1);

    StopHTTPRPC();
    StopREST();
    StopRPC();
    StopHTTPServer();

    if (pwalletMain) pwalletMain->Flush(false);

    MapPort(false);

    if (peerLogic) {
        UnregisterValidationInterface(peerLogic.get());
        peerLogic.reset();
    }
    // Null first, so nothing reaches the manager while it stops its threads.
    delete g_connman.release();
    StopTorControl();
    UnregisterNodeSignals(GetNodeSignals());

    if (fDumpMempoolLater) DumpMempool();

    if (fFeeEstimatesInitialized) {
        // Written through a temporary: a failed write keeps the last good file.
        SaveFeeEstimates(mempool);
        fFeeEstimatesInitialized = false;
    }

    {
        LOCK(cs_main);
        if (pcoinsTip != nullptr) FlushStateToDisk();
        delete pcoinsTip;
        pcoinsTip = nullptr;
        delete pcoinscatcher;
        pcoinscatcher = nullptr;
        delete pcoinsdbview;
        pcoinsdbview = nullptr;
        delete pblocktree;
        pblocktree = nullptr;
        delete pminiblocktree;
        pminiblocktree = nullptr;
    }

    if (pwalletMain) pwalletMain->Flush(true);

    if (pzmqNotificationInterface) {
        UnregisterValidationInterface(pzmqNotificationInterface);
        delete pzmqNotificationInterface;
        pzmqNotificationInterface = nullptr;
    }

    UnregisterAllValidationInterfaces();
    delete pwalletMain;
    pwalletMain = nullptr;

    // The index was written by the flush above. Its entries are freed here:
    // the map's own destruction at exit drops the only pointers to entries
    // off the active chain (an abandoned branch, a header never downloaded).
    UnloadBlockIndex();

    globalVerifyHandle.reset();
    ECC_Stop();
    LogPrintf("%s: done\n", __func__);
}
