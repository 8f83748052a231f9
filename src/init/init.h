// The node's frame: the start-up steps that surround the main sequence (basic
// set-up, sanity checks, the data-directory lock, the servers, logging), the
// RPC hooks with the safe-mode gate, the block notifications and the genesis
// wait, the shutdown signal handlers and the two-phase shutdown, and the
// process-wide objects start-up creates and shutdown frees.
//
// Threads: the start-up steps, Interrupt and Shutdown run on the host's one
// node thread (InitLogging on the program entry's thread before it). The
// signal handlers only store atomics. The block-tip listeners run on the
// thread that changed the tip; the safe-mode gate on the executing RPC thread.
#ifndef TAVRIN_INIT_INIT_H
#define TAVRIN_INIT_INIT_H

#include "storage/coins.h"
#include "validation/validation.h"

#include <atomic>
#include <memory>
#include <string>

namespace boost {
class thread_group;
} // namespace boost

class CBlockIndex;
class CConnman;
class CCoinsViewDB;
class CRPCCommand;
class CScheduler;
class CService;
class ECCVerifyHandle;

/** Default of "-disablesafemode". */
static const bool DEFAULT_DISABLE_SAFEMODE = false;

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
 *  services, saves and flushes state and frees the start-up objects. A call
 *  while another runs logs its first line and returns. */
void Shutdown();

// The main start-up step.

/** Takes the lock, opens the log, starts the scheduler thread and, with
 *  "-server", the servers; connects "-blocknotify"; ends the RPC warm-up.
 *  True when the node runs and no shutdown was requested. */
bool AppInitMain(boost::thread_group& threadGroup, CScheduler& scheduler);

#endif
