// The node's start-up and shutdown: the four start-up steps (basic set-up,
// option interaction and checks, sanity checks, the main sequence), the
// option help text, the block-import thread, the RPC hooks with the safe-mode
// gate, the block notifications and the genesis wait, the shutdown signal
// handlers and the two-phase shutdown, and the process-wide objects start-up
// creates and shutdown frees.
//
// Threads: InitLogging and InitParameterInteraction run on the program
// entry's thread; the other start-up steps, Interrupt and Shutdown on the
// host's one node thread. HelpMessage and LicenseInfo change nothing and may
// run anywhere. The signal handlers only store atomics. The block-tip
// listeners run on the thread that changed the tip; the safe-mode gate on the
// executing RPC thread; ThreadImport on its own thread of the start-up group.
#ifndef TAVRIN_INIT_INIT_H
#define TAVRIN_INIT_INIT_H

#include "base/fs.h"
#include "net/protocol.h"
#include "storage/coins.h"
#include "validation/validation.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace boost {
class thread_group;
} // namespace boost

class CBlockIndex;
class CChainParams;
class CConnman;
class CCoinsViewDB;
class CRPCCommand;
class CScheduler;
class CService;
class ECCVerifyHandle;
class PeerLogicValidation;
class CZMQNotificationInterface;

/** Defaults of options read by start-up. */
static const bool DEFAULT_DISABLE_SAFEMODE = false;
static const bool DEFAULT_TESTSAFEMODE = false;
static const bool DEFAULT_TXINDEX = false;
static const bool DEFAULT_CHECKPOINTS_ENABLED = true;
static const bool DEFAULT_STOPAFTERBLOCKIMPORT = false;
static const bool DEFAULT_PEERBLOOMFILTERS = true;
static const bool DEFAULT_PROXYRANDOMIZE = true;
static const bool DEFAULT_WHITELISTRELAY = true;
static const bool DEFAULT_WHITELISTFORCERELAY = true;
static const bool DEFAULT_REST_ENABLE = false;
static const bool DEFAULT_FEEFILTER = true;
static const int DEFAULT_CHECKBLOCKS = 6;
static const unsigned int DEFAULT_CHECKLEVEL = 3;
static const int64_t DEFAULT_MAX_TIP_AGE = 24 * 60 * 60;
static const int DEFAULT_SCRIPTCHECK_THREADS = 0;
static const int MAX_SCRIPTCHECK_THREADS = 16;
static const unsigned int DEFAULT_BLOCK_MAX_WEIGHT = 125000000;
static const unsigned int DEFAULT_BLOCK_MAX_SIZE = 250000000;
static const CAmount DEFAULT_BLOCK_MIN_TX_FEE = 1000;

/** "-dbcache" in MiB: its range and default; the block-index cache without
 *  "-txindex" and the coins-database cache at most, in MiB. */
static const int64_t nMinDbCache = 4;
static const int64_t nMaxDbCache = 16384;
static const int64_t nDefaultDbCache = 1000;
static const int64_t nMaxBlockDBCache = 2;
static const int64_t nMaxCoinsDBCache = 8;

/** Automatic pruning keeps at least this many bytes of block and undo files. */
static const uint64_t MIN_DISK_SPACE_FOR_BLOCK_FILES = 550 * 1024 * 1024;
/** Descriptors the node keeps for itself beside its peers' sockets. */
static const int MIN_CORE_FILEDESCRIPTORS = 8;
/** Peer sockets and listening sockets together stay within what select takes. */
static const int MAX_SELECT_CONNECTIONS = 1024 - MIN_CORE_FILEDESCRIPTORS;
/** The longest user agent the node announces. */
static const size_t MAX_SUBVERSION_LENGTH = 256;

/** Coins view over the chain-state database that ends the process on a
 *  database read error instead of reporting the coins as absent. */
class CCoinsViewErrorCatcher final : public CCoinsViewBacked
{
public:
    explicit CCoinsViewErrorCatcher(CCoinsView* view) : CCoinsViewBacked(view) {}
    bool GetCoins(const uint256& txid, CCoins& coins) const override;
};

/** The connection manager; null before start-up creates it and after shutdown. */
extern std::unique_ptr<CConnman> g_connman;
/** The peer logic's listener of validation events, made for g_connman; null
 *  before start-up creates it and after shutdown. */
extern std::unique_ptr<PeerLogicValidation> peerLogic;
/** The ZeroMQ publishers, registered with the validation hub; null without
 *  a "-zmqpub..." option, when they failed to start, and after shutdown. */
extern CZMQNotificationInterface* pzmqNotificationInterface;
/** Keeps the shared signature-verification context alive from the sanity
 *  checks to shutdown. */
extern std::unique_ptr<ECCVerifyHandle> globalVerifyHandle;
/** Set once the fee-estimates file was read or found absent; shutdown saves
 *  the estimates only then, and clears it. */
extern bool fFeeEstimatesInitialized;
/** Set by the import thread after it loaded the saved memory pool with no
 *  shutdown requested; shutdown then writes the pool back. */
extern std::atomic<bool> fDumpMempoolLater;
/** The chain-state database and the read-error guard over it; pcoinsTip
 *  (validation.h) sits on top. Null until start-up opens them. */
extern CCoinsViewDB* pcoinsdbview;
extern CCoinsViewErrorCatcher* pcoinscatcher;

/** The services this node offers and the ones it wants from its peers. */
extern ServiceFlags nLocalServices;
extern ServiceFlags nRelevantServices;

// Option interaction and checks.

/** The connection and descriptor budget: "-maxconnections" as asked, the
 *  limit after trimming to the descriptors the system grants, and those
 *  descriptors. Set by InitConnectionBudget, read by the main step. */
extern int nUserMaxConnections;
extern int nMaxConnections;
extern int nFD;
/** Computes the budget above from "-maxconnections", "-bind" and
 *  "-whitebind", raising the descriptor limit; warns when it trims the
 *  count. False (with the error shown) when no descriptor can be had. */
bool InitConnectionBudget();

/** Every value given for an option, in order (none when absent). */
std::vector<std::string> GetArgValues(const std::string& strArg);
/** Soft-sets the options that follow from others and logs each change. */
void InitParameterInteraction();
/** Checks the options and copies them into the settings of the node's
 *  parts; false after the first refusal (shown through InitError). */
bool AppInitParameterInteraction();
/** "Cannot resolve -<optname> address: '<address>'", translated. */
std::string ResolveErrMsg(const char* const optname, const std::string& strBind);

/** "-maxsendbuffer" and "-maxreceivebuffer" in bytes: thousands, held to 0..2^32-1. */
unsigned int BufferLimitBytes(int64_t nThousands);
/** "-maxuploadtarget" in bytes; a negative value is no limit (0). */
uint64_t UploadTargetBytes(int64_t nMiB);

/** The byte budget of the database caches from "-dbcache" (clamped to
 *  nMinDbCache..nMaxDbCache before it is turned into bytes). */
struct CacheBudget {
    int64_t nTotal = 0;
    /** For "index" and, in full again, for "miniindex". */
    int64_t nBlockTreeDBCache = 0;
    int64_t nCoinDBCache = 0;
    int64_t nCoinCacheUsage = 0;
};
CacheBudget ComputeCacheBudget(int64_t nDbCacheMiB, bool fTxIndexOn);

// Help text.

enum HelpMessageMode {
    HMM_NODE = 0,
    HMM_GUI = 1,
};
/** Every node option with its argument form, description and default;
 *  "-help-debug" adds the debugging options. */
std::string HelpMessage(HelpMessageMode mode);
/** The rights and contribution lines shown with the version. */
std::string LicenseInfo();

// Block import.

/** The activation call the import thread makes for a tip at nHeight: the
 *  block-less one, or the one typed with the layout of the blocks above. */
enum class ImportActivation { NoBlock, Block2, Block3 };
ImportActivation ImportActivationFor(int nHeight);
/** Reindexes the block files when asked, imports "bootstrap.dat" and the
 *  given files, activates the best chain, stops when
 *  "-stopafterblockimport" asks it, and loads the saved memory pool. */
void ThreadImport(std::vector<fs::path> vImportFiles);
/** A reindex in prune mode: deletes every undo file and every block file
 *  after the first gap in the numbering from 0. Only names of the form
 *  blk/rev, five digits, ".dat" are touched. */
void CleanupBlockRevFiles();

// Basic set-up, sanity checks, lock, servers and logging.

/** Ignores SIGPIPE (SetupNetworking), installs the shutdown and log-reopen
 *  signal handlers and the out-of-memory handler. False when the socket
 *  layer cannot be set up ("Initializing networking failed"). */
bool AppInitBasicSetup();
/** The allocation-failure handler: logs and terminates. */
[[noreturn]] void new_handler_terminate();
/** Starts the elliptic-curve library, runs the self tests and probes the
 *  data-directory lock. */
bool AppInitSanityChecks();
/** The library and random-source self tests, each showing its own message. */
bool InitSanityCheck();
/** Takes the exclusive lock on ".lock" in the network's data directory, held
 *  for the life of the process; with fProbeOnly it is released again. */
bool LockDataDirectory(bool fProbeOnly);
/** Connects the RPC hooks and starts the HTTP and RPC services. */
bool AppInitServers(boost::thread_group& threadGroup);
/** Sets the logging switches from the options and writes the banner. */
void InitLogging();
/** Flags of Bind: bind even on a limited network; show a failure to the
 *  user; whitelist the peers that connect through the address. */
enum BindFlags : unsigned int {
    BF_NONE = 0,
    BF_EXPLICIT = (1U << 0),
    BF_REPORT_ERROR = (1U << 1),
    BF_WHITELIST = (1U << 2),
};
/** Binds and listens on one address; false when its network is limited (and
 *  BF_EXPLICIT is not given) or the bind fails. */
bool Bind(CConnman& connman, const CService& addr, unsigned int flags);

/** Replaces the elliptic-curve self test (null: the library's own); tests only. */
void SetECCSanityCheckForTest(bool (*check)());

// RPC hooks and the safe-mode gate.

void OnRPCStarted();
void OnRPCStopped();
/** Throws {-2, "Safe mode: <warning>"} for a command not allowed in safe mode
 *  while an RPC warning is up and "-disablesafemode" is off. */
void OnRPCPreCommand(const CRPCCommand& cmd);

// Block notifications.

/** Runs "-blocknotify" with every "%s" replaced by the tip's hash, on a
 *  detached thread; nothing during initial download or for a null tip. */
void BlockNotifyCallback(bool fInitialDownload, const CBlockIndex* pBlockIndex);
/** Records that the active chain has a tip and wakes the genesis wait. */
void BlockNotifyGenesisWait(bool fInitialDownload, const CBlockIndex* pBlockIndex);
/** Waits until a genesis block is connected or a shutdown is requested (seen
 *  within 500 ms); returns whether the genesis block is there. */
bool WaitForGenesisBlock();
/** Forgets the genesis block (tests and a fresh start-up only). */
void ResetGenesisWaitForTest();

// Shutdown.

/** SIGTERM and SIGINT: a shutdown request. SIGHUP: reopen "debug.log". */
extern "C" void HandleSIGTERM(int);
extern "C" void HandleSIGHUP(int);
/** First phase: every server and thread is told to stop. */
void Interrupt(boost::thread_group& threadGroup);
/** Second phase, after the thread group was joined: stops the remaining
 *  services, saves and flushes state and frees the start-up objects and the
 *  block index. A call while another runs logs its first line and returns. */
void Shutdown();

// The main start-up step.

/** Steps 19 and 20 of the main step, the load loop: opens the block and
 *  chain-state databases and loads and checks the block index, asking
 *  whether to rebuild when an attempt fails (an attempt that is a reindex
 *  ends start-up instead). A disk without the room the node needs there,
 *  the room for the genesis block of a fresh index among it, ends start-up
 *  with the full-disk error, never the question. False when start-up must
 *  end: its error shown, the rebuild declined, or a shutdown requested. */
bool LoadBlockDatabases(const CChainParams& chainparams, const CacheBudget& cache, bool fReindexChainState);

/** Takes the lock, opens the log, starts the threads and servers, opens and
 *  loads the block and chain-state databases (offering a rebuild when that
 *  fails), starts the import thread, waits for a genesis block, starts the
 *  network and ends the RPC warm-up. True when the node runs and no
 *  shutdown was requested. */
bool AppInitMain(boost::thread_group& threadGroup, CScheduler& scheduler);

#endif
