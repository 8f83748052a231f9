// The process-wide start-up objects, the chain-state read-error guard and the
// main start-up sequence.
#include "init/init.h"

#include "base/args.h"
#include "base/clientversion.h"
#include "base/config.h"
#include "base/datadir.h"
#include "base/logging.h"
#include "base/random.h"
#include "base/scheduler.h"
#include "base/strformat.h"
#include "base/translation.h"
#include "base/util.h"
#include "base/utilstrencodings.h"
#include "base/utiltime.h"
#include "mempool/fees_file.h"
#include "mempool/txmempool.h"
#include "net/net.h"
#include "net/net_processing.h"
#include "net/netbase.h"
#include "net/timedata.h"
#include "net/torcontrol.h"
#include "rpc/blockchain.h"
#include "rpc/server.h"
#include "script/pubkey.h"
#include "storage/blockstore.h"
#include "storage/prune.h"
#include "storage/txdb.h"
#include "types/chainparams.h"
#include "validation/sigcache.h"
#include "validation/ui_interface.h"
#include "validation/validationinterface.h"
#include "wallet/db.h"
#include "wallet/wallet.h"
#include "zmq/zmqnotificationinterface.h"

#include <boost/thread/thread.hpp>

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <limits>
#include <set>
#include <stdexcept>

#include <netinet/in.h>
#include <sys/stat.h>

std::unique_ptr<CConnman> g_connman;
std::unique_ptr<PeerLogicValidation> peerLogic;
CZMQNotificationInterface* pzmqNotificationInterface = nullptr;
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

namespace {

/** Whether the disk holding dir has nNeeded bytes free; otherwise shows the
 *  full-disk error naming dir and the room (in MiB, rounded up) and returns
 *  false. A free space that cannot be read counts as room (logged): the
 *  writes themselves then tell. */
bool CheckRoomOn(const fs::path& dir, uint64_t nNeeded)
{
    uint64_t nFree;
    try {
        nFree = FreeSpaceAt(dir);
    } catch (const fs::filesystem_error& e) {
        LogPrintf("The free space on the disk of %s cannot be read: %s\n", dir.string(), e.what());
        return true;
    }
    if (nFree >= nNeeded) return true;
    LogPrintf("%u bytes free on the disk of %s, the node needs %u\n", nFree, dir.string(), nNeeded);
    return InitError(strprintf(_("The disk holding %s is full: the node needs %d MiB free to run. Free some disk "
                                 "space and restart."),
                               QuotedPath(dir), static_cast<int>((nNeeded + 1048575) / 1048576)));
}

/** Whether two existing paths lie on one disk. */
bool OnOneDisk(const fs::path& a, const fs::path& b)
{
    struct stat stA, stB;
    return ::stat(a.c_str(), &stA) == 0 && ::stat(b.c_str(), &stB) == 0 && stA.st_dev == stB.st_dev;
}

/** Whether the disks the node writes to have the room it needs to run: 50 MiB
 *  on the data directory's and nBlocksRoom on the blocks folder's (the larger
 *  of both on a disk they share; a blocks folder yet to be made will be on
 *  the data directory's). Otherwise shows the full-disk error, which names
 *  the data directory, or the blocks folder when that is on a disk of its
 *  own, and returns false. On a full disk the start's writes fail in ways
 *  that look like a damaged database or a fault of the node; no rebuild or
 *  download helps. */
bool CheckRoomToRun(uint64_t nBlocksRoom = MIN_FREE_DISK_BYTES)
{
    const fs::path dataDir = GetDataDir();
    const fs::path blocksDir = GetBlocksDir();
    boost::system::error_code ec;
    if (!fs::exists(blocksDir, ec) || OnOneDisk(dataDir, blocksDir)) {
        return CheckRoomOn(dataDir, std::max(MIN_FREE_DISK_BYTES, nBlocksRoom));
    }
    return CheckRoomOn(dataDir, MIN_FREE_DISK_BYTES) && CheckRoomOn(blocksDir, nBlocksRoom);
}

/** One attempt of the load loop (step 19): opens the databases and loads and
 *  checks the block index. False with the text in strLoadError; fEnded when
 *  the attempt ends start-up itself, its error shown, without the rebuild
 *  question. nBlocksRoom gets the room the attempt needs on the blocks
 *  folder's disk. */
bool LoadChainDatabases(const CChainParams& chainparams, const CacheBudget& cache, bool fReindexChainState,
                        std::string& strLoadError, bool& fEnded, uint64_t& nBlocksRoom)
{
    try {
        UnloadBlockIndex();
        delete pcoinsTip;
        pcoinsTip = nullptr;
        delete pcoinsdbview;
        pcoinsdbview = nullptr;
        delete pcoinscatcher;
        pcoinscatcher = nullptr;
        delete pblocktree;
        pblocktree = nullptr;
        delete pminiblocktree;
        pminiblocktree = nullptr;

        pblocktree = new CBlockTreeDB(cache.nBlockTreeDBCache, false, fReindex, "index");
        pminiblocktree = new CBlockTreeDB(cache.nBlockTreeDBCache, false, fReindex, "miniindex");
        pcoinsdbview = new CCoinsViewDB(cache.nCoinDBCache, false, fReindex || fReindexChainState);
        pcoinscatcher = new CCoinsViewErrorCatcher(pcoinsdbview);
        pcoinsTip = new CCoinsViewCache(pcoinscatcher);

        if (fReindex) {
            pblocktree->WriteReindexing(true);
            pminiblocktree->WriteReindexing(true);
            if (fPruneMode) CleanupBlockRevFiles();
        }

        if (!LoadBlockIndex(chainparams)) {
            strLoadError = _("Error loading block database");
            return false;
        }

        // A directory of another network: a rebuild would throw its chain away.
        if (!mapBlockIndex.empty() && mapBlockIndex.count(chainparams.Consensus().hashGenesisBlock) == 0) {
            fEnded = true;
            return InitError(_("Incorrect or no genesis block found. Wrong datadir for network?"));
        }

        // A fresh index gets the genesis block next, in a block file grown by
        // a whole chunk: without the room for it the disk is full, not the
        // database damaged.
        bool fWriteGenesis;
        {
            LOCK(cs_main);
            fWriteGenesis = !fReindex && chainActive.Genesis() == nullptr;
        }
        if (fWriteGenesis) {
            nBlocksRoom = RoomForBlockRecord(
                static_cast<unsigned int>(::GetSerializeSize(chainparams.Genesis(), STREAM_DISK, CLIENT_VERSION)) + 8);
            if (!CheckRoomToRun(nBlocksRoom)) {
                fEnded = true;
                return false;
            }
        }

        if (!InitBlockIndex(chainparams)) {
            strLoadError = _("Error initializing block database");
            return false;
        }

        if (fTxIndex != GetBoolArg("-txindex", DEFAULT_TXINDEX)) {
            strLoadError = _("You need to rebuild the database using -reindex-chainstate to change -txindex");
            return false;
        }

        if (fHavePruned && !fPruneMode) {
            strLoadError = _("You need to rebuild the database using -reindex to go back to unpruned mode.  This will "
                             "redownload the entire blockchain");
            return false;
        }

        bool fHaveTip;
        {
            LOCK(cs_main);
            fHaveTip = chainActive.Tip() != nullptr;
        }
        if (!fReindex && fHaveTip) {
            uiInterface.InitMessage(_("Rewinding blocks..."));
            if (!RewindBlockIndex(chainparams)) {
                strLoadError = _("Unable to rewind the database to a pre-fork state. You will need to redownload the "
                                 "blockchain");
                return false;
            }
        }

        uiInterface.InitMessage(_("Verifying blocks..."));
        const int64_t nCheckBlocks = GetArg("-checkblocks", DEFAULT_CHECKBLOCKS);
        if (fHavePruned && nCheckBlocks > MIN_BLOCKS_TO_KEEP) {
            LogPrintf("Prune: pruned datadir may not have more than %d blocks; only checking available blocks\n",
                      MIN_BLOCKS_TO_KEEP);
        }
        {
            LOCK(cs_main);
            CBlockIndex* tip = chainActive.Tip();
            RPCNotifyBlockChange(true, tip);
            if (tip && tip->nTime > GetAdjustedTime() + 2 * 60 * 60) {
                strLoadError = _("The block database contains a block which appears to be from the future. This may be "
                                 "due to your computer's date and time being set incorrectly. Only rebuild the block "
                                 "database if you are sure that your computer's date and time are correct");
                return false;
            }
        }

        if (!CVerifyDB().VerifyDB(chainparams, pcoinsdbview, static_cast<int>(GetArg("-checklevel", DEFAULT_CHECKLEVEL)),
                                  static_cast<int>(nCheckBlocks))) {
            strLoadError = _("Corrupted block database detected");
            return false;
        }
    } catch (const std::exception& e) {
        if (fDebug) LogPrintf("%s\n", e.what());
        strLoadError = _("Error opening block database");
        return false;
    }
    return true;
}

/** Resolves and binds the listening addresses (step 13). */
bool BindListeners(CConnman& connman)
{
    bool fBound = false;
    for (const std::string& strBind : GetArgValues("-bind")) {
        CService addrBind;
        if (!Lookup(strBind.c_str(), addrBind, GetListenPort(), false)) return InitError(ResolveErrMsg("bind", strBind));
        fBound |= Bind(connman, addrBind, BF_EXPLICIT | BF_REPORT_ERROR);
    }
    for (const std::string& strBind :
         GetArgValues("-whitebind")) {
        CService addrBind;
        if (!Lookup(strBind.c_str(), addrBind, 0, false)) return InitError(ResolveErrMsg("whitebind", strBind));
        if (addrBind.GetPort() == 0) {
            return InitError(strprintf(_("Need to specify a port with -whitebind: '%s'"), strBind));
        }
        fBound |= Bind(connman, addrBind, BF_EXPLICIT | BF_REPORT_ERROR | BF_WHITELIST);
    }
    if (!IsArgSet("-bind") && !IsArgSet("-whitebind")) {
        struct in_addr inaddr_any;
        inaddr_any.s_addr = INADDR_ANY;
        fBound |= Bind(connman, CService(in6addr_any, GetListenPort()), BF_NONE);
        fBound |= Bind(connman, CService(inaddr_any, GetListenPort()), !fBound ? BF_REPORT_ERROR : BF_NONE);
    }
    if (!fBound) return InitError(_("Failed to listen on any port. Use -listen=0 if you want this."));
    return true;
}

} // namespace

bool LoadBlockDatabases(const CChainParams& chainparams, const CacheBudget& cache, bool fReindexChainState)
{
    int64_t nStart = 0;
    while (true) {
        const bool fReindexAttempt = fReindex;
        std::string strLoadError;
        bool fEnded = false;
        uint64_t nBlocksRoom = MIN_FREE_DISK_BYTES;
        uiInterface.InitMessage(_("Loading block index..."));
        nStart = GetTimeMillis();
        if (LoadChainDatabases(chainparams, cache, fReindexChainState, strLoadError, fEnded, nBlocksRoom)) break;
        if (fEnded) return false;
        // The databases' writes fail alike on a disk that filled up meanwhile.
        if (!CheckRoomToRun(nBlocksRoom)) return false;
        if (fReindexAttempt) return InitError(strLoadError);

        const bool fRebuild = uiInterface.ThreadSafeQuestion(
            strLoadError + ".\n\n" + _("Do you want to rebuild the block database now?"),
            strLoadError + ".\nPlease restart with -reindex or -reindex-chainstate to recover.", "",
            CClientUIInterface::MSG_ERROR | CClientUIInterface::BTN_ABORT);
        if (!fRebuild) {
            LogPrintf("Aborted block database rebuild. Exiting.\n");
            return false;
        }
        fReindex = true;
        fRequestShutdown = false;
    }

    // Step 20.
    if (fRequestShutdown) {
        LogPrintf("Shutdown requested. Exiting.\n");
        return false;
    }
    LogPrintf(" block index %15dms\n", GetTimeMillis() - nStart);
    return true;
}

bool AppInitMain(boost::thread_group& threadGroup, CScheduler& scheduler)
{
    // Step 1: the network's parameters and the data directory for good.
    const CChainParams& chainparams = Params();
    if (!LockDataDirectory(false)) return false;

    // Step 2: the debug log.
    if (ShrinkDebugFileEnabled()) ShrinkDebugFile();
    if (fPrintToDebugLog) OpenDebugLog();
    if (!fLogTimestamps) LogPrintf("Startup time: %s\n", DateTimeStrFormat("%Y-%m-%d %H:%M:%S", GetTime()));
    LogPrintf("Default data directory %s\n", GetDefaultDataDir().string());
    LogPrintf("Using data directory %s\n", GetDataDir().string());
    LogPrintf("Using config file %s\n", GetConfigFile(GetArg("-conf", TAVRIN_CONF_FILENAME)).string());
    LogPrintf("Using at most %i automatic connections (%i file descriptors available)\n", nMaxConnections, nFD);
    // Before the first writes beyond the lock and the log: a full disk is
    // told as such, not as the failure of whatever writes first.
    if (!CheckRoomToRun()) return false;

    // Step 3: the signature cache and the script-check workers.
    InitSignatureCache();
    LogPrintf("Using %u threads for script verification\n", nScriptCheckThreads);
    if (nScriptCheckThreads) {
        for (int i = 0; i < nScriptCheckThreads - 1; i++) threadGroup.create_thread(&ThreadScriptCheck);
    }

    // Step 4: the scheduler thread.
    threadGroup.create_thread([&scheduler] { TraceThread("scheduler", [&scheduler] { scheduler.serviceQueue(); }); });

    // Step 5: the servers; from here on RPC answers with the warm-up status.
    if (GetBoolArg("-server", false)) {
        uiInterface.InitMessage.connect(&SetRPCWarmupStatus);
        if (!AppInitServers(threadGroup)) return InitError(_("Unable to start HTTP server. See debug log for details."));
    }

    // Step 6: the wallet file and its environment are checked (and salvaged
    // when asked) before anything else opens them.
    if (!CWallet::Verify()) return false;

    // Step 7: the connection manager and the peer logic, which hears of
    // validation events and is driven by the manager's threads.
    assert(!g_connman);
    g_connman.reset(new CConnman(GetRand(std::numeric_limits<uint64_t>::max()),
                                 GetRand(std::numeric_limits<uint64_t>::max())));
    CConnman& connman = *g_connman;
    peerLogic.reset(new PeerLogicValidation(&connman));
    RegisterValidationInterface(peerLogic.get());
    RegisterNodeSignals(GetNodeSignals());

    // Step 8: the user agent.
    std::vector<std::string> uacomments;
    for (const std::string& cmt :
         GetArgValues("-uacomment")) {
        if (cmt != SanitizeString(cmt, CHARSET_UA_COMMENT)) {
            return InitError(strprintf(_("User Agent comment (%s) contains unsafe characters."), cmt));
        }
        uacomments.push_back(cmt);
    }
    strSubVersion = FormatSubVersion(CLIENT_NAME, CLIENT_VERSION, uacomments);
    if (strSubVersion.size() > MAX_SUBVERSION_LENGTH) {
        return InitError(strprintf(_("Total length of network version string (%i) exceeds maximum length (%i). Reduce "
                                     "the number or size of uacomments."),
                                   static_cast<int>(strSubVersion.size()), static_cast<int>(MAX_SUBVERSION_LENGTH)));
    }

    // Step 9: the networks the node may use.
    if (IsArgSet("-onlynet")) {
        std::set<enum Network> nets;
        for (const std::string& snet : GetArgValues("-onlynet")) {
            const enum Network net = ParseNetwork(snet);
            if (net == NET_UNROUTABLE) {
                return InitError(strprintf(_("Unknown network specified in -onlynet: '%s'"), snet));
            }
            nets.insert(net);
        }
        for (int n = 0; n < NET_MAX; n++) {
            const enum Network net = static_cast<enum Network>(n);
            if (!nets.count(net)) SetLimited(net);
        }
    }

    // Step 10.
    for (const std::string& strNet :
         GetArgValues("-whitelist")) {
        CSubNet subnet;
        LookupSubNet(strNet.c_str(), subnet);
        if (!subnet.IsValid()) return InitError(strprintf(_("Invalid netmask specified in -whitelist: '%s'"), strNet));
        connman.AddWhitelistedRange(subnet);
    }

    // Step 11: name lookups and proxies; onion only through a proxy.
    fNameLookup = GetBoolArg("-dns", DEFAULT_NAME_LOOKUP);
    const bool fProxyRandomize = GetBoolArg("-proxyrandomize", DEFAULT_PROXYRANDOMIZE);
    SetLimited(NET_TOR);
    const std::string proxyArg = GetArg("-proxy", "");
    if (proxyArg != "" && proxyArg != "0") {
        CService proxyAddr;
        if (!Lookup(proxyArg.c_str(), proxyAddr, 9050, fNameLookup)) {
            return InitError(strprintf(_("Invalid -proxy address or hostname: '%s'"), proxyArg));
        }
        const proxyType addrProxy(proxyAddr, fProxyRandomize);
        if (!addrProxy.IsValid()) return InitError(strprintf(_("Invalid -proxy address or hostname: '%s'"), proxyArg));
        SetProxy(NET_IPV4, addrProxy);
        SetProxy(NET_IPV6, addrProxy);
        SetProxy(NET_TOR, addrProxy);
        SetNameProxy(addrProxy);
        SetLimited(NET_TOR, false);
    }
    const std::string onionArg = GetArg("-onion", "");
    if (onionArg != "") {
        if (onionArg == "0") {
            SetLimited(NET_TOR);
        } else {
            CService onionProxy;
            if (!Lookup(onionArg.c_str(), onionProxy, 9050, fNameLookup)) {
                return InitError(strprintf(_("Invalid -onion address or hostname: '%s'"), onionArg));
            }
            const proxyType addrOnion(onionProxy, fProxyRandomize);
            if (!addrOnion.IsValid()) return InitError(strprintf(_("Invalid -onion address or hostname: '%s'"), onionArg));
            SetProxy(NET_TOR, addrOnion);
            SetLimited(NET_TOR, false);
        }
    }

    // Step 12.
    fListen = GetBoolArg("-listen", DEFAULT_LISTEN);
    fDiscover = GetBoolArg("-discover", DEFAULT_DISCOVER);
    fRelayTxes = !GetBoolArg("-blocksonly", DEFAULT_BLOCKSONLY);

    // Step 13.
    if (fListen && !BindListeners(connman)) return false;

    // Step 14.
    for (const std::string& strAddr :
         GetArgValues("-externalip")) {
        CService addrLocal;
        if (Lookup(strAddr.c_str(), addrLocal, GetListenPort(), fNameLookup) && addrLocal.IsValid()) {
            AddLocal(addrLocal, LOCAL_SCORE_MANUAL);
        } else {
            return InitError(ResolveErrMsg("externalip", strAddr));
        }
    }

    // Step 15.
    for (const std::string& strDest :
         GetArgValues("-seednode")) {
        connman.AddOneShot(strDest);
    }

    // Step 16: the ZeroMQ publishers; without them the node runs on.
    pzmqNotificationInterface = CZMQNotificationInterface::Create();
    if (pzmqNotificationInterface) RegisterValidationInterface(pzmqNotificationInterface);

    // Step 17.
    const uint64_t nMaxOutboundLimit =
        IsArgSet("-maxuploadtarget") ? UploadTargetBytes(GetArg("-maxuploadtarget", DEFAULT_MAX_UPLOAD_TARGET)) : 0;

    // Step 18: the cache budget.
    fReindex = GetBoolArg("-reindex", false);
    const bool fReindexChainState = GetBoolArg("-reindex-chainstate", false);
    fs::create_directories(GetBlocksDir());
    const CacheBudget cache = ComputeCacheBudget(GetArg("-dbcache", nDefaultDbCache), GetBoolArg("-txindex", DEFAULT_TXINDEX));
    nCoinCacheUsage = static_cast<size_t>(cache.nCoinCacheUsage);
    const int64_t nMempoolSizeMax = GetMaxMempoolBytes();
    LogPrintf("Cache configuration:\n");
    LogPrintf("* Using %.1fMiB for block index database\n", cache.nBlockTreeDBCache * (1.0 / 1024 / 1024));
    LogPrintf("* Using %.1fMiB for chain state database\n", cache.nCoinDBCache * (1.0 / 1024 / 1024));
    LogPrintf("* Using %.1fMiB for in-memory UTXO set (plus up to %.1fMiB of unused mempool space)\n",
              cache.nCoinCacheUsage * (1.0 / 1024 / 1024), nMempoolSizeMax * (1.0 / 1024 / 1024));

    // Steps 19-20: the load loop.
    if (!LoadBlockDatabases(chainparams, cache, fReindexChainState)) return false;

    // Step 21: a missing file is no error.
    LoadFeeEstimates(mempool);
    fFeeEstimatesInitialized = true;

    // Step 22: the wallet is loaded (or created) and subscribed.
    if (!CWallet::InitLoadWallet()) return false;

    // Step 23: a pruned node serves no full chain.
    if (fPruneMode) {
        LogPrintf("Unsetting NODE_NETWORK on prune mode\n");
        nLocalServices = ServiceFlags(nLocalServices & ~NODE_NETWORK);
        if (!fReindex) {
            uiInterface.InitMessage(_("Pruning blockstore..."));
            PruneAndFlush();
        }
    }

    // Step 24: only a network with a witness deployment time-out offers it.
    if (chainparams.Consensus().deployments[Consensus::DEPLOYMENT_SEGWIT].nTimeout != 0) {
        nLocalServices = ServiceFlags(nLocalServices | NODE_WITNESS);
        nRelevantServices = ServiceFlags(nRelevantServices | NODE_WITNESS);
    }

    // Step 25.
    if (!CheckRoomToRun()) return false;

    // Steps 26-27: the genesis wait and the user's command for every new tip.
    bool fEmptyChain;
    {
        LOCK(cs_main);
        fEmptyChain = chainActive.Tip() == nullptr;
        if (!fEmptyChain) BlockNotifyGenesisWait(false, chainActive.Tip());
    }
    if (fEmptyChain) uiInterface.NotifyBlockTip.connect(&BlockNotifyGenesisWait);
    if (IsArgSet("-blocknotify")) uiInterface.NotifyBlockTip.connect(&BlockNotifyCallback);

    // Step 28: the import thread.
    std::vector<fs::path> vImportFiles;
    for (const std::string& strFile :
         GetArgValues("-loadblock")) {
        vImportFiles.push_back(strFile);
    }
    threadGroup.create_thread([vImportFiles] { ThreadImport(vImportFiles); });

    // Step 29: the import thread (or a peer) connects the genesis block; a
    // shutdown request ends the wait as well.
    const bool fHaveGenesis = WaitForGenesisBlock();
    uiInterface.NotifyBlockTip.disconnect(&BlockNotifyGenesisWait);
    if (!fHaveGenesis) return false;

    // Step 30.
    {
        LOCK(cs_main);
        LogPrintf("mapBlockIndex.size() = %u\n", mapBlockIndex.size());
        LogPrintf("nBestHeight = %d\n", chainActive.Height());
    }

    // Step 31.
    if (GetBoolArg("-listenonion", DEFAULT_LISTEN_ONION)) StartTorControl(threadGroup, scheduler);
    Discover();
    MapPort(GetBoolArg("-upnp", DEFAULT_UPNP));

    // Step 32: the connection manager's threads.
    CConnman::Options connOptions;
    connOptions.nLocalServices = nLocalServices;
    connOptions.nRelevantServices = nRelevantServices;
    connOptions.nMaxConnections = nMaxConnections;
    connOptions.nMaxOutbound = std::min(MAX_OUTBOUND_CONNECTIONS, connOptions.nMaxConnections);
    connOptions.nMaxAddnode = MAX_ADDNODE_CONNECTIONS;
    connOptions.nMaxFeeler = 1;
    {
        LOCK(cs_main);
        connOptions.nBestHeight = chainActive.Height();
    }
    connOptions.uiInterface = &uiInterface;
    connOptions.nSendBufferMaxSize = BufferLimitBytes(GetArg("-maxsendbuffer", DEFAULT_MAXSENDBUFFER));
    connOptions.nReceiveFloodSize = BufferLimitBytes(GetArg("-maxreceivebuffer", DEFAULT_MAXRECEIVEBUFFER));
    connOptions.nMaxOutboundTimeframe = MAX_UPLOAD_TIMEFRAME;
    connOptions.nMaxOutboundLimit = nMaxOutboundLimit;
    std::string strNodeError;
    if (!connman.Start(scheduler, strNodeError, connOptions)) return InitError(strNodeError);

    // Step 33: start-up is done; the wallet's periodic tasks start.
    SetRPCWarmupFinished();
    uiInterface.InitMessage(_("Done loading"));
    if (pwalletMain) pwalletMain->postInitProcess(scheduler);

    // Step 34.
    return !fRequestShutdown;
}
