// The connection manager's life cycle: start (files, semaphores, threads, the
// periodic dump), interrupt, stop, deleting a peer, switching the network on
// and off, and writing the peers and ban files.
#include "net/net.h"

#include "base/args.h"
#include "base/logging.h"
#include "base/scheduler.h"
#include "base/translation.h"
#include "base/util.h"
#include "base/utiltime.h"
#include "net/timedata.h"
#include "validation/ui_interface.h"

#include <algorithm>
#include <cassert>
#include <thread>

namespace {

/** Interval of the periodic dump of both files, milliseconds. */
const int64_t DUMP_ADDRESSES_INTERVAL_MS = 15 * 60 * 1000;

} // namespace

// Start calls this before it creates a thread, so the limits are in place when the threads first
// read them.
void CConnman::Init(const Options& connOptions)
{
    nLocalServices = connOptions.nLocalServices;
    nRelevantServices = connOptions.nRelevantServices;
    nMaxConnections = connOptions.nMaxConnections;
    // Outbound peers can't outnumber all connections: 8 outbound with a total of 4 gives 4, with a
    // total of 125 it stays 8.
    nMaxOutbound = std::min(connOptions.nMaxOutbound, connOptions.nMaxConnections);
    nMaxAddnode = connOptions.nMaxAddnode;
    nMaxFeeler = connOptions.nMaxFeeler;
    nSendBufferMaxSize = connOptions.nSendBufferMaxSize;
    nReceiveFloodSize = connOptions.nReceiveFloodSize;
    {
        LOCK(cs_totalBytesSent);
        nMaxOutboundTimeframe = connOptions.nMaxOutboundTimeframe;
        nMaxOutboundLimit = connOptions.nMaxOutboundLimit;
    }
    SetBestHeight(connOptions.nBestHeight);
    clientInterface = connOptions.uiInterface;
}

// Order matters here: options, then both files, then semaphores and interrupt flags, and the
// threads last, because they use all of these from their first step.
bool CConnman::Start(CScheduler& scheduler, std::string& strNodeError, Options connOptions)
{
    {
        LOCK(cs_totalBytesRecv);
        nTotalBytesRecv = 0;
    }
    {
        LOCK(cs_totalBytesSent);
        nTotalBytesSent = 0;
        nMaxOutboundTotalBytesSentInCycle = 0;
        nMaxOutboundCycleStartTime = 0;
    }
    Init(connOptions);

    if (clientInterface) clientInterface->InitMessage(_("Loading P2P addresses..."));
    int64_t nStart = GetTimeMillis();
    {
        CAddrDB adb;
        if (adb.Read(addrman)) {
            LogPrintf("Loaded %i addresses from peers.dat  %dms\n", addrman.size(), GetTimeMillis() - nStart);
        } else {
            // A failed read may leave the table partly filled, so it is emptied before a fresh
            // file is written from it.
            addrman.Clear();
            LogPrintf("Invalid or missing peers.dat; recreating\n");
            DumpAddresses();
        }
    }

    if (clientInterface) clientInterface->InitMessage(_("Loading banlist..."));
    nStart = GetTimeMillis();
    {
        CBanDB bandb;
        banmap_t banmap;
        if (bandb.Read(banmap)) {
            SetBanned(banmap);
            // The ban set equals the file at this point. It is marked clean before the sweep, not
            // after, so that a change made by the sweep isn't hidden.
            SetBannedSetDirty(false);
            SweepBanned();
            LogPrint("net", "Loaded %d banned node ips/subnets from banlist.dat  %dms\n", banmap.size(),
                     GetTimeMillis() - nStart);
        } else {
            LogPrintf("Invalid or missing banlist.dat; recreating\n");
            SetBannedSetDirty(true);
            DumpBanlist();
        }
    }

    uiInterface.InitMessage(_("Starting network threads..."));
    // Stop writes the files only when this is set. Otherwise stopping before the load would
    // replace a good peers file with an empty table.
    fAddressesInitialized = true;

    // The threads dereference both semaphores without a check, so they must exist before any
    // thread starts.
    if (!semOutbound) semOutbound.reset(new CSemaphore(std::min(nMaxOutbound + nMaxFeeler, nMaxConnections)));
    if (!semAddnode) semAddnode.reset(new CSemaphore(nMaxAddnode));

    // A former Interrupt leaves these signals raised. They are lowered before the threads start,
    // which would otherwise return at once.
    InterruptSocks5(false);
    interruptNet.reset();
    flagInterruptMsgProc = false;
    {
        std::unique_lock<std::mutex> lock(mutexMsgProc);
        fMsgProcWake = false;
    }

    threadSocketHandler = std::thread([this] { TraceThread("net", [this] { ThreadSocketHandler(); }); });
    if (GetBoolArg("-dnsseed", DEFAULT_DNSSEED)) {
        threadDNSAddressSeed = std::thread([this] { TraceThread("dnsseed", [this] { ThreadDNSAddressSeed(); }); });
    } else {
        LogPrintf("DNS seeding disabled\n");
    }
    threadOpenAddedConnections =
        std::thread([this] { TraceThread("addcon", [this] { ThreadOpenAddedConnections(); }); });
    threadOpenConnections = std::thread([this] { TraceThread("opencon", [this] { ThreadOpenConnections(); }); });
    threadMessageHandler = std::thread([this] { TraceThread("msghand", [this] { ThreadMessageHandler(); }); });

    scheduler.scheduleEvery([this] { DumpData(); }, DUMP_ADDRESSES_INTERVAL_MS);
    return true;
}

// Only signals and never waits; Stop does the joining. Threads may sleep on the condition
// variable, on interruptNet, in a proxy handshake or on a semaphore, so each of these is woken.
void CConnman::Interrupt()
{
    {
        std::lock_guard<std::mutex> lock(mutexMsgProc);
        flagInterruptMsgProc = true;
    }
    condMsgProc.notify_all();

    interruptNet();
    InterruptSocks5(true);

    // At least one unit each: with no slots configured a waiter would
    // otherwise never wake and Stop could not join it.
    if (semOutbound) {
        for (int i = 0; i < std::max(nMaxOutbound + nMaxFeeler, 1); i++) semOutbound->post();
    }
    if (semAddnode) {
        for (int i = 0; i < std::max(nMaxAddnode, 1); i++) semAddnode->post();
    }
}

// Interrupt must come first, or the joins below would wait for threads that keep running.
void CConnman::Stop()
{
    for (std::thread* pThread : {&threadMessageHandler, &threadOpenConnections, &threadOpenAddedConnections,
                                 &threadDNSAddressSeed, &threadSocketHandler}) {
        // The seed thread may never have been started, and on a second call no thread is joinable
        // any more.
        if (pThread->joinable()) pThread->join();
    }

    if (fAddressesInitialized) {
        DumpData();
        fAddressesInitialized = false;
    }

    for (CNode* pnode : vNodes) pnode->CloseSocketDisconnect();
    for (ListenSocket& hListenSocket : vhListenSocket) {
        if (hListenSocket.socket != INVALID_SOCKET && !CloseSocket(hListenSocket.socket)) {
            LogPrintf("CloseSocket(hListenSocket) failed with error %s\n", NetworkErrorString(errno));
        }
    }

    // With the threads joined, nobody uses the nodes, so they are deleted whatever their reference
    // counts say.
    for (CNode* pnode : vNodes) DeleteNode(pnode);
    for (CNode* pnode : vNodesDisconnected) DeleteNode(pnode);
    vNodes.clear();
    vNodesDisconnected.clear();
    vhListenSocket.clear();
    // A node can hold a grant on a semaphore, so the semaphores go after the nodes.
    semOutbound.reset();
    semAddnode.reset();
}

CConnman::~CConnman()
{
    // Harmless after an earlier Stop: the semaphores are null, the lists empty and the files
    // already written.
    Interrupt();
    Stop();
}

void CConnman::DeleteNode(CNode* pnode)
{
    assert(pnode);
    bool fUpdateConnectionTime = false;
    // The handlers drop their state for the peer while the node still exists, and report whether
    // its address deserves a fresh connection time.
    GetNodeSignals().FinalizeNode(pnode->GetId(), fUpdateConnectionTime);
    if (fUpdateConnectionTime) {
        LOCK(addrman.cs_addrman);
        addrman.Connected_(pnode->addr, GetAdjustedTime());
    }
    delete pnode;
}

void CConnman::SetNetworkActive(bool active)
{
    LogPrint("net", "SetNetworkActive: %s\n", active);
    if (!active) {
        // Cleared before the sockets are closed, so that new attempts are already refused while
        // the loop runs. The nodes stay listed until the socket thread removes them.
        fNetworkActive = false;
        LOCK(cs_vNodes);
        for (CNode* pnode : vNodes) pnode->CloseSocketDisconnect();
    } else {
        fNetworkActive = true;
    }
    uiInterface.NotifyNetworkActiveChanged(fNetworkActive);
}

void CConnman::DumpAddresses()
{
    const int64_t nStart = GetTimeMillis();
    CAddrDB adb;
    adb.Write(addrman);
    LogPrint("net", "Flushed %d addresses to peers.dat  %dms\n", addrman.size(), GetTimeMillis() - nStart);
}

void CConnman::DumpData()
{
    DumpAddresses();
    DumpBanlist();
}
