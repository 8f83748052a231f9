/*
 * Holds the process-wide chain state and settings, answers deployment queries, and carries out the
 * stop after a fatal failure. The deployment queries share one cache and take cs_main around each
 * use of it. A fatal stop is tracked by an atomic state together with the shutdown flag: the
 * caller that wins the state reports the failure and then requests shutdown, while callers
 * arriving during that stop only log.
 */
#include "validation/validation.h"

#include "base/logging.h"
#include "base/translation.h"
#include "base/warnings.h"
#include "mempool/txmempool.h"
#include "validation/ui_interface.h"
#include "validation/validationstate.h"

CCriticalSection cs_main;
BlockMap mapBlockIndex;
CChain chainActive;
CBlockIndex* pindexBestHeader = nullptr;
// The set is ordered by chain work and receipt number, so an entry must be taken out before either
// changes and put back afterwards, or lookups and erasures go astray.
std::set<CBlockIndex*, CBlockIndexWorkComparator> setBlockIndexCandidates;
std::multimap<CBlockIndex*, CBlockIndex*> mapBlocksUnlinked;
CDirtySet<CBlockIndex> setDirtyBlockIndex;
CBlockIndex* pindexBestInvalid = nullptr;
CBlockIndex* pindexBestForkTip = nullptr;
CBlockIndex* pindexBestForkBase = nullptr;
CCriticalSection cs_nBlockSequenceId;
int32_t nBlockSequenceId = 1;
// The comparator ranks the lower number higher at equal work, so a block numbered -1 beats one
// received as 1, and a later preference numbered -2 beats both.
int32_t nBlockReverseSequenceId = -1;
arith_uint256 nLastPreciousChainwork = 0;

boost::mutex csBestBlock;
boost::condition_variable cvBlockChange;

int64_t nTimeCheck = 0;
int64_t nTimeForks = 0;
int64_t nTimeVerify = 0;
int64_t nTimeConnect = 0;
int64_t nTimeIndex = 0;
int64_t nTimeCallbacks = 0;
int64_t nTimeTotal = 0;
int64_t nTimeReadFromDisk = 0;
int64_t nTimeConnectTotal = 0;
int64_t nTimeFlush = 0;
int64_t nTimeChainState = 0;
int64_t nTimePostConnect = 0;

CBlockTreeDB* pblocktree = nullptr;
CBlockTreeDB* pminiblocktree = nullptr;
CCoinsViewCache* pcoinsTip = nullptr;

CTxMemPool mempool;
CFeeRate minRelayTxFee = CFeeRate(DEFAULT_MIN_RELAY_TX_FEE);
CAmount maxTxFee = DEFAULT_TRANSACTION_MAXFEE;
bool fRequireStandard = true;
bool fEnableReplacement = DEFAULT_ENABLE_REPLACEMENT;
const std::string strMessageMagic = "TAVRIN Signed Message:\n";

std::atomic<bool> fImporting{false};
std::atomic<bool> fReindex{false};
bool fTxIndex = false;
bool fHavePruned = false;
uint64_t nPruneTarget = 0;
bool fCheckBlockIndex = false;
bool fCheckpointsEnabled = true;
int nScriptCheckThreads = 0;
size_t nCoinCacheUsage = 1500000;
int64_t nMaxTipAge = 86400;
uint256 hashAssumeValid;

VersionBitsCache versionbitscache;
WarningBitsCache warningcache;

bool IsWitnessEnabled(const CBlockIndex* pindexPrev, const Consensus::Params& params)
{
    LOCK(cs_main);
    return VersionBitsState(pindexPrev, params, Consensus::DEPLOYMENT_SEGWIT, versionbitscache) == THRESHOLD_ACTIVE;
}

ThresholdState VersionBitsTipState(const Consensus::Params& params, Consensus::DeploymentPos pos)
{
    LOCK(cs_main);
    // The tip is read under the same lock as the lookup, so the chain cannot move between the two.
    return VersionBitsState(chainActive.Tip(), params, pos, versionbitscache);
}

int VersionBitsTipStateSinceHeight(const Consensus::Params& params, Consensus::DeploymentPos pos)
{
    LOCK(cs_main);
    return VersionBitsStateSinceHeight(chainActive.Tip(), params, pos, versionbitscache);
}

int32_t ComputeBlockVersion(const CBlockIndex* pindexPrev, const Consensus::Params& params)
{
    LOCK(cs_main);
    int32_t nVersion = VERSIONBITS_TOP_BITS;
    for (int i = 0; i < static_cast<int>(Consensus::MAX_VERSION_BITS_DEPLOYMENTS); i++) {
        const Consensus::DeploymentPos pos = static_cast<Consensus::DeploymentPos>(i);
        const ThresholdState state = VersionBitsState(pindexPrev, params, pos, versionbitscache);
        // A locked-in deployment still signals; an active one no longer does. With one started
        // deployment whose mask is 0x2, the result is 0x20000002.
        if (state == THRESHOLD_LOCKED_IN || state == THRESHOLD_STARTED) nVersion |= VersionBitsMask(params, pos);
    }
    return nVersion;
}

std::atomic<bool> fRequestShutdown{false};

void StartShutdown()
{
    fRequestShutdown = true;
}

bool ShutdownRequested()
{
    return fRequestShutdown;
}

bool fPruneMode = false;
bool fCheckForPruning = false;

namespace {

/** Where the fatal stop stands: none, its failure being reported, or asked for. */
enum FatalStop { FATAL_NONE, FATAL_REPORTING, FATAL_STOPPING };
std::atomic<int> nFatalStop{FATAL_NONE};

/** Whether a fatal stop is under way: one being reported, or one asked for
 *  whose shutdown request still stands (clearing the request starts afresh). */
bool IsFatalStop(int nState)
{
    // Reporting counts without the shutdown flag because the request is made only after the
    // message box returns.
    return nState == FATAL_REPORTING || (nState == FATAL_STOPPING && ShutdownRequested());
}

} // namespace

bool FatalStopRequested()
{
    return IsFatalStop(nFatalStop.load());
}

void ResetFatalStopForTest()
{
    // The shutdown request and the warning text stay as they are.
    nFatalStop = FATAL_NONE;
}

bool AbortNode(const std::string& strMessage, const std::string& userMessage)
{
    // One failure often meets more than one caller (a full disk both the
    // record being placed and the flush after it): the first reports it and
    // stops the node, a later one only adds its line.
    int nState = nFatalStop.load();
    // A failed exchange loads the current value into nState, so the test runs again on fresh data.
    // If two threads both read FATAL_NONE, one wins; the other then sees FATAL_REPORTING and only
    // logs. A spurious failure merely costs another round.
    do {
        if (IsFatalStop(nState)) {
            LogPrintf("Also failed while stopping: %s\n", strMessage);
            return false;
        }
    } while (!nFatalStop.compare_exchange_weak(nState, FATAL_REPORTING));
    SetMiscWarning(strMessage);
    LogPrintf("*** %s\n", strMessage);
    // Handlers run on this thread while the state is FATAL_REPORTING, so a failure raised
    // meanwhile, even by a handler, opens no second box.
    uiInterface.ThreadSafeMessageBox(
        userMessage.empty() ? _("Error: A fatal internal error occurred, see debug.log for details") : userMessage, "",
        CClientUIInterface::MSG_ERROR);
    // The request must precede FATAL_STOPPING: in the reverse order another thread could find that
    // state without a request and report a second failure.
    StartShutdown();
    nFatalStop = FATAL_STOPPING;
    return false;
}

bool AbortNode(CValidationState& state, const std::string& strMessage, const std::string& userMessage)
{
    AbortNode(strMessage, userMessage);
    // The state is marked even when the call above only logged, so a later caller also sees its
    // own operation fail.
    return state.Error(strMessage);
}
