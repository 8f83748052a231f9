// The chief header of the validation layer: the process-wide chain state
// (block index, active chain, candidates, storage handles, pool settings and
// the switches start-up sets from its options), the hash of the index maps,
// the order of the candidate set, the deployment queries at the tip, and the
// fatal-failure routine. Every object here is read and changed under cs_main
// unless its comment names another guard; AbortNode and the shutdown request
// may be used from any thread.
#ifndef TAVRIN_VALIDATION_VALIDATION_H
#define TAVRIN_VALIDATION_VALIDATION_H

#include "base/slabpool.h"
#include "base/sync.h"
#include "types/amount.h"
#include "types/arith_uint256.h"
#include "types/consensus/params.h"
#include "types/uint256.h"
#include "validation/chain.h"
#include "validation/dirtyset.h"
#include "validation/validationstate.h"
#include "validation/versionbits.h"

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

class CActivationPath;
class CBlockReadAhead;
class CBlockTreeDB;
class CCoinsViewCache;
class CTxMemPool;

/** Hash-map bucket of a block hash: its first 8 bytes, little-endian. The map
 *  still compares whole hashes. */
struct BlockHasher {
    size_t operator()(const uint256& hash) const
    {
        uint64_t n = 0;
        const unsigned char* p = hash.begin();
        for (int i = 7; i >= 0; i--) n = (n << 8) | p[i];
        return static_cast<size_t>(n);
    }
};

/** Hash → entry of every known full block; its nodes come from a slab pool,
 *  as the entries do. */
typedef std::unordered_map<uint256, CBlockIndex*, BlockHasher, std::equal_to<uint256>,
                           CSlabAllocator<std::pair<const uint256, CBlockIndex*>>>
    BlockMap;

/** The order of the candidate tips: less work first; at equal work the block
 *  received later; at equal receipt numbers the higher address. The best
 *  candidate is therefore the last. */
struct CBlockIndexWorkComparator {
    bool operator()(const CBlockIndex* pa, const CBlockIndex* pb) const
    {
        if (pa->nChainWork > pb->nChainWork) return false;
        if (pa->nChainWork < pb->nChainWork) return true;

        if (pa->nSequenceId < pb->nSequenceId) return false;
        if (pa->nSequenceId > pb->nSequenceId) return true;

        if (pa < pb) return false;
        if (pa > pb) return true;

        return false;
    }
};

/** The main validation lock (recursive). */
extern CCriticalSection cs_main;
/** Every known full block header; an entry stays until the whole index is
 *  unloaded, and its phashBlock points at its key here. */
extern BlockMap mapBlockIndex;
/** The active full chain. */
extern CChain chainActive;
/** The indexed header with the most chain work. */
extern CBlockIndex* pindexBestHeader;
/** Entries whose block and ancestors' blocks are all received and that have
 *  at least as much work as the tip; the last is the best. */
extern std::set<CBlockIndex*, CBlockIndexWorkComparator> setBlockIndexCandidates;
/** Received blocks (value) whose parent (key) or an earlier ancestor has not been received. */
extern std::multimap<CBlockIndex*, CBlockIndex*> mapBlocksUnlinked;
/** Entries changed since the block-index database was last written. */
extern CDirtySet<CBlockIndex> setDirtyBlockIndex;
/** The entry with the most work ever found invalid or on an invalid chain. */
extern CBlockIndex* pindexBestInvalid;
/** Tip and fork point of the largest recent fork. */
extern CBlockIndex* pindexBestForkTip;
extern CBlockIndex* pindexBestForkBase;
/** Guards nBlockSequenceId. */
extern CCriticalSection cs_nBlockSequenceId;
/** The next receipt number for a block whose chain of blocks became complete; starts at 1. */
extern int32_t nBlockSequenceId;
/** The next (decreasing) receipt number handed out for a preferred block; starts at -1. */
extern int32_t nBlockReverseSequenceId;
/** Tip work at the last preference of a block. */
extern arith_uint256 nLastPreciousChainwork;

/** Woken for every waiter on each tip change and when RPC stops. */
extern boost::mutex csBestBlock;
extern boost::condition_variable cvBlockChange;

/** Running totals, in microseconds, of the "bench" log lines. */
extern int64_t nTimeCheck;
extern int64_t nTimeForks;
extern int64_t nTimeVerify;
extern int64_t nTimeConnect;
extern int64_t nTimeIndex;
extern int64_t nTimeCallbacks;
extern int64_t nTimeTotal;
extern int64_t nTimeReadFromDisk;
extern int64_t nTimeConnectTotal;
extern int64_t nTimeFlush;
extern int64_t nTimeChainState;
extern int64_t nTimePostConnect;

/** The block-index database "index", the mini-block index database
 *  "miniindex" and the coins cache over the chain state. Null until start-up
 *  creates them; shutdown deletes and resets them while no other thread uses them. */
extern CBlockTreeDB* pblocktree;
extern CBlockTreeDB* pminiblocktree;
extern CCoinsViewCache* pcoinsTip;

/** The process-wide memory pool (mempool/txmempool.h), constructed empty.
 *  The policy's own settings, fIsBareMultisigStd and incrementalRelayFee among
 *  them, live in mempool/policy.h. */
extern CTxMemPool mempool;

/** Lowest fee rate, per 1000 bytes, at which transactions are relayed and accepted. */
static const CAmount DEFAULT_MIN_RELAY_TX_FEE = 1000;
/** Highest fee a transaction sent by this node may pay. */
static const CAmount DEFAULT_TRANSACTION_MAXFEE = 10000000;
/** Default of "-mempoolreplacement". */
static const bool DEFAULT_ENABLE_REPLACEMENT = true;
extern CFeeRate minRelayTxFee;
extern CAmount maxTxFee;
/** Only standard transactions enter the pool. */
extern bool fRequireStandard;
/** Pool transactions signalling replacement may be replaced. */
extern bool fEnableReplacement;
/** The 23 bytes put in front of a message before it is hashed for signing or verifying. */
extern const std::string strMessageMagic;

/** Switches set by start-up from its options before any block is processed. */
/** True while the import thread reads block files. */
extern std::atomic<bool> fImporting;
/** "-reindex": the index and chain state are rebuilt from the block files. */
extern std::atomic<bool> fReindex;
/** "-txindex". */
extern bool fTxIndex;
/** "-prune": block files are pruned. Set before any block is stored. */
extern bool fPruneMode;
/** Block files were pruned at some time (kept in the block-index database). */
extern bool fHavePruned;
/** "-prune": bytes of block and undo files to keep. */
extern uint64_t nPruneTarget;
/** The block files grew: the next flush looks for files to prune. Guarded by cs_LastBlockFile. */
extern bool fCheckForPruning;
/** "-checkblockindex". */
extern bool fCheckBlockIndex;
/** "-checkpoints". */
extern bool fCheckpointsEnabled;
/** "-par": script-check threads beside the caller's; 0 checks on the caller only. */
extern int nScriptCheckThreads;
/** "-dbcache": bytes the coins cache may use. */
extern size_t nCoinCacheUsage;
/** "-maxtipage": seconds beyond which the tip counts as old. */
extern int64_t nMaxTipAge;
/** "-assumevalid": scripts of this block's ancestors may go unchecked; zero checks all. */
extern uint256 hashAssumeValid;

/** The deployment states of the network's deployments, by window end. */
extern VersionBitsCache versionbitscache;
/** The states of the bits this node does not know. */
extern WarningBitsCache warningcache;

/** Whether segregated witness is active for the block after pindexPrev. Takes cs_main. */
bool IsWitnessEnabled(const CBlockIndex* pindexPrev, const Consensus::Params& params);
/** A deployment's state for the block after the active tip. Takes cs_main. */
ThresholdState VersionBitsTipState(const Consensus::Params& params, Consensus::DeploymentPos pos);
/** The height since which that state holds. Takes cs_main. */
int VersionBitsTipStateSinceHeight(const Consensus::Params& params, Consensus::DeploymentPos pos);
/** 0x20000000 with the bit of every deployment started or locked in at
 *  pindexPrev: the version this node gives the next block. Takes cs_main. */
int32_t ComputeBlockVersion(const CBlockIndex* pindexPrev, const Consensus::Params& params);

/** Set once an orderly shutdown has been asked for. */
extern std::atomic<bool> fRequestShutdown;

/** Asks for an orderly shutdown and returns at once. */
void StartShutdown();

/** Whether an orderly shutdown has been asked for. */
bool ShutdownRequested();

/** A fatal failure of the node: sets the text as the warning, logs "*** " and
 *  the text, shows the user message (a generic one when empty) as an error
 *  box, asks for shutdown and returns false. While a fatal stop is already
 *  under way (FatalStopRequested) it only logs the text on a plain line: one
 *  failure, one box. */
bool AbortNode(const std::string& strMessage, const std::string& userMessage = "");

/** The same, and marks `state` as failed with the text (an earlier rule
 *  failure keeps its reason). Returns false. */
bool AbortNode(CValidationState& state, const std::string& strMessage, const std::string& userMessage = "");

/** Whether the node stops after a fatal failure: from the first AbortNode on,
 *  for as long as the shutdown request stands. Activation then reports
 *  failure and no flush writes coins beyond the active tip. */
bool FatalStopRequested();

/** Test hook: forgets a fatal stop, as a new process would not know it. */
void ResetFatalStopForTest();

/** The reason an activation gives when it refuses to run during a fatal stop. */
static const char* const STOPPED_AFTER_FATAL_FAILURE = "stopped after a fatal failure";

// Header acceptance and the queries on the chain state. Callers hold cs_main
// except for ProcessNewBlockHeaders, NotifyHeaderTip and IsInitialBlockDownload,
// which take it themselves.

class CBlockHeader;
class CChainParams;
struct CBlockLocator;
struct ChainTxData;

/** The entry of a stored hash while loading: null for the zero hash, the
 *  existing entry, or a new blank one entered in mapBlockIndex. */
CBlockIndex* InsertBlockIndex(const uint256& hash);

/** The entry of a header, new (linked, at level tree, dirty, perhaps the new
 *  best header) or existing (unchanged). */
CBlockIndex* AddToBlockIndex(const CBlockHeader& header);

/** Checks a header and indexes it; *ppindex (when given) gets its entry on
 *  success and whenever the header was indexed before. */
bool AcceptBlockHeader(const CBlockHeader& header, CValidationState& state, const CChainParams& chainparams,
                       CBlockIndex** ppindex);
/** The same with the header's hash already worked out: hash is header.GetHash(). */
bool AcceptBlockHeader(const CBlockHeader& header, const uint256& hash, CValidationState& state,
                       const CChainParams& chainparams, CBlockIndex** ppindex);

/** Accepts headers from a peer in list order; the first refusal ends the call
 *  with false (earlier headers stay indexed, no notice). On success the
 *  header tip is announced. *ppindex (when given) gets each accepted entry. */
bool ProcessNewBlockHeaders(const std::vector<CBlockHeader>& headers, CValidationState& state,
                            const CChainParams& chainparams, const CBlockIndex** ppindex);

/** Lists of headers dispatch on the type of ppindex; a null pointer asks for
 *  the full-block form. */
bool ProcessNewBlockHeaders(const std::vector<CBlockHeader>& headers, CValidationState& state,
                            const CChainParams& chainparams, std::nullptr_t ppindex);

/** Emits uiInterface.NotifyHeaderTip, after releasing cs_main, when the best
 *  header differs from the one last announced. */
void NotifyHeaderTip();

/** The fork point of a locator with chain: the first known locator entry on
 *  the chain, or the tip when that entry descends from it; else the genesis. */
CBlockIndex* FindForkInGlobalIndex(const CChain& chain, const CBlockLocator& locator);

/** The fork-below-the-last-checkpoint rule for a block on pindexPrev. */
bool CheckIndexAgainstCheckpoint(const CBlockIndex* pindexPrev, CValidationState& state,
                                 const CChainParams& chainparams, const uint256& hash);
/** Whether the indexed block hash lies at or below the last indexed checkpoint. */
bool CheckIndexAgainstCheckpoint(const CChainParams& chainparams, const uint256& hash);

/** Whether the node still catches up; once false, false for good. */
bool IsInitialBlockDownload();
/** Test hook: opens the one-way latch of IsInitialBlockDownload again. */
void ResetInitialBlockDownloadLatchForTest();

/** The share of all transactions up to now that the chain up to pindex holds; 0 for null. */
double GuessVerificationProgress(const ChainTxData& data, CBlockIndex* pindex);

/** Asserts the invariants of the whole full-block tree when fCheckBlockIndex
 *  is on; otherwise returns at once. Takes cs_main. Walks without recursion. */
void CheckBlockIndex(const Consensus::Params& consensusParams);

// The mini-block index and the mini chain, all under cs_main.

typedef std::unordered_map<uint256, CMiniBlockIndex*, BlockHasher> MiniBlockMap;

/** Every known mini block; an entry stays until the index is unloaded. */
extern MiniBlockMap mapMiniBlockIndex;
/** The active mini chain. */
extern CMiniChain miniChainActive;
/** The mini entry with the most chain work seen; null until one is indexed. */
extern CMiniBlockIndex* pindexMiniBestHeader;
/** Mini entries changed since "miniindex" was last written. */
extern CDirtySet<CMiniBlockIndex> setDirtyMiniBlockIndex;

/** As InsertBlockIndex, for mini entries. */
CMiniBlockIndex* InsertMiniBlockIndex(const uint256& hash);

/** The map's entry, or a hit of the mini chain's FindHash (then entered in
 *  the map); null when neither knows the hash. */
CMiniBlockIndex* FindMiniBlockIndex(const uint256& hash);

/** Creates and links the entry of a mini header, its height following the
 *  mini tip of this moment; the existing entry for a known hash. Null when
 *  the mini tip has a height below 1. */
CMiniBlockIndex* AddToMiniBlockIndex(const CBlockHeader& header);

/** The fork point of a locator with a mini chain. */
CMiniBlockIndex* FindForkInGlobalIndex(const CMiniChain& chain, const CBlockLocator& locator);

/** The mini entry's height over nHeight (0 when nHeight is not positive or
 *  pindex null), logged; the chain data is not read. */
double GuessVerificationProgress(const ChainTxData& data, CMiniBlockIndex* pindex, int nHeight);

/** Emit the user-interface notices of the same names with the initial-download
 *  flag, the full best header and n. Take cs_main only to read those. */
void NotifyHeaderMiniBlockSyncing(int n);
void NotifyHeaderMiniTip(int n);

// Flushing the chain state.

enum class FlushStateMode { NONE, IF_NEEDED, PERIODIC, ALWAYS };

/** Writes, by mode, cache size and elapsed time, the dirty block-file
 *  statistics, the full and mini index entries and the coins, pruning block
 *  files when due (nManualPruneHeight > 0: up to that height), and tells
 *  listeners the best chain. False only with state in error; the fatal paths
 *  stop the node. Takes cs_main and then cs_LastBlockFile. */
bool FlushStateToDisk(CValidationState& state, FlushStateMode mode, int nManualPruneHeight = 0);
/** The same in mode ALWAYS, its outcome dropped (shutdown). */
void FlushStateToDisk();

/** Steps 5-6 of a flush: which writes the numbers call for. */
struct FlushDecision {
    bool fCacheLarge = false;
    bool fCacheCritical = false;
    bool fPeriodicWrite = false;
    bool fPeriodicFlush = false;
    bool fFullFlush = false;
};

/** Times in microseconds; nMaxMempoolMB is "-maxmempool". */
FlushDecision DecideFlush(FlushStateMode mode, bool fFlushForPrune, int64_t nNow, int64_t nLastWrite,
                          int64_t nLastFlush, size_t nCoinCacheBudget, int64_t nMaxMempoolMB, size_t nMempoolUsage,
                          size_t nCoinsCacheUsage);

/** Test hooks of the flush: the clock (null: GetTimeMicros), forgetting the
 *  three time stamps, and a check run before each block-tree batch that
 *  makes that batch fail when it answers true (null: none). */
void SetFlushClockForTest(int64_t (*clock)());
void ResetFlushTimesForTest();
void SetBlockTreeBatchFailureForTest(bool (*fail)(const CBlockTreeDB& db));

// Transaction checks, script checks and block checks. The context-free ones
// (CheckTransaction, CheckBlockHeader, CheckBlock, the signature-operation
// counts, IsFinalTx) need no lock and may run on any thread.

#include "script/interpreter.h"
#include "script/script.h"
#include "script/script_error.h"
#include "types/amount.h"
#include "validation/checkqueue.h"

#include <cstdint>
#include <utility>
#include <vector>

class CTransaction;
class CTxUndo;
struct LockPoints;

/** Lock-time flag: enforce relative lock times (sequence locks). */
static const int LOCKTIME_VERIFY_SEQUENCE = (1 << 0);
/** Lock-time flag: measure time locks against the previous block's median time past. */
static const int LOCKTIME_MEDIAN_TIME_PAST = (1 << 1);

/** The largest size of a transaction without its witness data, in bytes. */
static const unsigned int MAX_TX_STRIPPED_SIZE = 250000000;
/** The standard flags that consensus does not require: a script check that
 *  fails is run again without them, to tell a policy failure from a
 *  consensus one. */
static const unsigned int NON_MANDATORY_SCRIPT_VERIFY_FLAGS = STANDARD_VERIFY_FLAGS & ~SCRIPT_VERIFY_P2SH;

/** The form of one transaction, without context: inputs and outputs present,
 *  size, amounts, duplicate inputs (when asked), coinbase script length and
 *  null outpoints. */
bool CheckTransaction(const CTransaction& tx, CValidationState& state, bool fCheckDuplicateInputs = true);
/** The amount tests of CheckTransaction: every output and their sum in range. */
bool CheckTransactionOutputs(const CTransaction& tx, CValidationState& state);
/** The duplicate-input test of CheckTransaction: no outpoint named twice. */
bool CheckTransactionInputsDistinct(const CTransaction& tx, CValidationState& state);

namespace Consensus {
/** The amounts of a transaction's inputs against a view holding them: every
 *  input present and unspent, each value and the sum in range, and the sum
 *  not below the outputs. nSpendHeight sets no condition. */
bool CheckTxInputs(const CTransaction& tx, CValidationState& state, const CCoinsViewCache& inputs, int nSpendHeight);
} // namespace Consensus

/** Whether the transaction's lock time lets it into a block of this height and time. */
bool IsFinalTx(const CTransaction& tx, int nBlockHeight, int64_t nBlockTime);

/** IsFinalTx for the next block of the active chain: its height, and the
 *  tip's median time past with LOCKTIME_MEDIAN_TIME_PAST, else the adjusted
 *  time. Negative flags count as none. Caller holds cs_main. */
bool CheckFinalTx(const CTransaction& tx, int flags = 0);

/** The relative lock times of the transaction as the height and the median
 *  time past that the block's height and its parent's median time past must
 *  exceed; (-1, -1) when none apply. prevHeights holds the height of each
 *  input's coin; inputs whose lock is disabled are set to 0 there. */
std::pair<int, int64_t> CalculateSequenceLocks(const CTransaction& tx, int flags, std::vector<int>* prevHeights,
                                               const CBlockIndex& block);

/** Whether a block (whose parent must be known) meets a lock pair. */
bool EvaluateSequenceLocks(const CBlockIndex& block, std::pair<int, int64_t> lockPair);

/** Whether the block (whose parent must be known) meets the transaction's relative locks. */
bool SequenceLocks(const CTransaction& tx, int flags, std::vector<int>* prevHeights, const CBlockIndex& block);
/** The same measured against a mini entry: heights against its mini height,
 *  times against the median time past of its parent full entry (coin times
 *  from the parent of its predecessor, which a time lock requires). */
bool SequenceLocks(const CTransaction& tx, int flags, std::vector<int>* prevHeights, const CMiniBlockIndex& block);

/** Whether the transaction's relative locks let it into the next block of the
 *  active chain, its inputs looked up in the memory pool over the chain
 *  state, or, with useExistingLockPoints, taken from lp. When lp is given and
 *  the locks are computed, they are stored there with the highest input
 *  block. A missing input is logged and gives false. Caller holds cs_main
 *  and the pool's lock. */
bool CheckSequenceLocks(const CTransaction& tx, int flags, LockPoints* lp = nullptr, bool useExistingLockPoints = false);

/** Whether lock points computed earlier still hold: their highest input block
 *  is still on the active chain. Caller holds cs_main. */
bool TestLockPointValidity(const LockPoints* lp);

/** The height of the block after the view's best block, which must be
 *  indexed. Takes cs_main. */
int GetSpendHeight(const CCoinsViewCache& inputs);

/** Signature operations of every input and output script, counted the
 *  inaccurate way (a multisig counts 20). */
unsigned int GetLegacySigOpCount(const CTransaction& tx);

/** Signature operations of the redeem scripts of the pay-to-script-hash
 *  outputs the transaction spends; the view must hold every input. */
unsigned int GetP2SHSigOpCount(const CTransaction& tx, const CCoinsViewCache& inputs);

/** The signature-operation cost: legacy and pay-to-script-hash counts scaled
 *  by the witness factor, plus the witness programs' counts. */
int64_t GetTransactionSigOpCost(const CTransaction& tx, const CCoinsViewCache& inputs, int flags);

/** Applies the transaction to the view: spends its inputs (recording each
 *  spent output in txundo) and adds its outputs at nHeight. The inputs must be
 *  present and unspent and distinct. */
void UpdateCoins(const CTransaction& tx, CCoinsViewCache& inputs, CTxUndo& txundo, int nHeight);
/** The same, without undo data. */
void UpdateCoins(const CTransaction& tx, CCoinsViewCache& inputs, int nHeight);

/** One deferred script verification of one input. The transaction and the
 *  precomputed data are not owned and must outlive the check. */
class CScriptCheck
{
private:
    CScript scriptPubKey;
    CAmount amount = 0;
    const CTransaction* ptxTo = nullptr;
    unsigned int nIn = 0;
    unsigned int nFlags = 0;
    bool cacheStore = false;
    ScriptError error = SCRIPT_ERROR_UNSPECIFIED;
    PrecomputedTransactionData* txdata = nullptr;

public:
    CScriptCheck() {}
    CScriptCheck(const CScript& scriptPubKeyIn, const CAmount& amountIn, const CTransaction& txToIn, unsigned int nInIn,
                 unsigned int nFlagsIn, bool cacheIn, PrecomputedTransactionData* txdataIn)
        : scriptPubKey(scriptPubKeyIn), amount(amountIn), ptxTo(&txToIn), nIn(nInIn), nFlags(nFlagsIn), cacheStore(cacheIn),
          txdata(txdataIn)
    {
    }

    /** Verifies the input, through the signature cache. */
    bool operator()();

    void swap(CScriptCheck& check)
    {
        scriptPubKey.swap(check.scriptPubKey);
        std::swap(amount, check.amount);
        std::swap(ptxTo, check.ptxTo);
        std::swap(nIn, check.nIn);
        std::swap(nFlags, check.nFlags);
        std::swap(cacheStore, check.cacheStore);
        std::swap(error, check.error);
        std::swap(txdata, check.txdata);
    }

    ScriptError GetScriptError() const { return error; }
};

class CBlockHeader;
class CBlock;
class CBlock2;
class CBlock3;
namespace Consensus {
struct Params;
}

/** The largest block weight, in every layout. */
static const int64_t MAX_BLOCK_WEIGHT = 125000000;
/** The later layouts: transaction count and stripped size, each times the
 *  witness factor, may not exceed this. */
static const uint64_t MAX_BLOCK_LENGTH_COST = 1000000000;
/** The largest signature-operation cost of a block. */
static const int64_t MAX_BLOCK_SIGOPS_COST = 400000000;
/** How far a block's time may lie ahead of the node's adjusted time, in seconds. */
static const int64_t MAX_FUTURE_BLOCK_TIME = 2 * 60 * 60;
/** The shortest coinbase output that can hold a witness commitment. */
static const size_t MINIMUM_WITNESS_COMMITMENT = 38;

/** The proof of work of a header, when fCheckPOW. */
bool CheckBlockHeader(const CBlockHeader& block, CValidationState& state, const Consensus::Params& consensusParams,
                      bool fCheckPOW = true);
/** The same with the header's hash already worked out: hash is block.GetHash(). */
bool CheckBlockHeader(const CBlockHeader& block, const uint256& hash, CValidationState& state,
                      const Consensus::Params& consensusParams, bool fCheckPOW);

/** The context-free checks of a block of each layout. A pass with both flags
 *  on sets the block's fBlockChecked, after which the block passes at once. */
bool CheckBlock(const CBlock& block, CValidationState& state, const Consensus::Params& consensusParams, bool fCheckPOW = true,
                bool fCheckMerkleRoot = true);
bool CheckBlock(const CBlock2& block, CValidationState& state, const Consensus::Params& consensusParams, bool fCheckPOW = true,
                bool fCheckMerkleRoot = true);
bool CheckBlock(const CBlock3& block, CValidationState& state, const Consensus::Params& consensusParams, bool fCheckPOW = true,
                bool fCheckMerkleRoot = true);
/** The same with the header's hash already worked out: hash is block.GetHash(). */
bool CheckBlock(const CBlock& block, const uint256& hash, CValidationState& state, const Consensus::Params& consensusParams,
                bool fCheckPOW, bool fCheckMerkleRoot);
bool CheckBlock(const CBlock2& block, const uint256& hash, CValidationState& state, const Consensus::Params& consensusParams,
                bool fCheckPOW, bool fCheckMerkleRoot);
bool CheckBlock(const CBlock3& block, const uint256& hash, CValidationState& state, const Consensus::Params& consensusParams,
                bool fCheckPOW, bool fCheckMerkleRoot);

/** The position of the last witness commitment among the coinbase's outputs, or -1. */
int GetWitnessCommitmentIndex(const CBlock& block);
int GetWitnessCommitmentIndex(const CBlock2& block);
int GetWitnessCommitmentIndex(const CBlock3& block);

/** The input amounts of a non-coinbase transaction and, when fScriptChecks,
 *  one script verification per input under flags: run at once, or appended
 *  to *pvChecks for the caller to run. A failure that passes without the
 *  non-mandatory flags is reported as non-standard without blame. */
bool CheckInputs(const CTransaction& tx, CValidationState& state, const CCoinsViewCache& inputs, bool fScriptChecks,
                 unsigned int flags, bool cacheStore, PrecomputedTransactionData& txdata,
                 std::vector<CScriptCheck>* pvChecks = nullptr);

/** The header's time against its parent's median time past and the node's
 *  adjusted time, and its version against the soft-fork heights. pindexPrev
 *  is the parent's entry. Caller holds cs_main. */
bool ContextualCheckBlockHeader(const CBlockHeader& block, CValidationState& state, const Consensus::Params& consensusParams,
                                const CBlockIndex* pindexPrev, int64_t nAdjustedTime);

/** Finality, the coinbase height, the witness commitment and the weight of a
 *  block of each layout on pindexPrev (null: a genesis block). Caller holds
 *  cs_main. */
bool ContextualCheckBlock(const CBlock& block, CValidationState& state, const Consensus::Params& consensusParams,
                          const CBlockIndex* pindexPrev);
bool ContextualCheckBlock(const CBlock2& block, CValidationState& state, const Consensus::Params& consensusParams,
                          const CBlockIndex* pindexPrev);
bool ContextualCheckBlock(const CBlock3& block, CValidationState& state, const Consensus::Params& consensusParams,
                          const CBlockIndex* pindexPrev);

/** The process-wide queue of script checks, batches of at most 128. */
extern CCheckQueue<CScriptCheck> scriptcheckqueue;

/** The body of a script-check worker thread; returns only by interruption. */
void ThreadScriptCheck();

// Memory-pool acceptance, connecting and disconnecting blocks, and the saved
// memory pool. Callers of the acceptance, connection and disconnection entry
// points hold cs_main; the pool's lock is taken inside. DumpMempool and
// LoadMempool take the locks they need themselves.

#include "mempool/txmempool.h"

#include <list>

class CBlockUndo;
class CTxInUndo;

/** Default of "-mempoolexpiry", in hours. */
static const unsigned int DEFAULT_MEMPOOL_EXPIRY = 336;
/** Defaults of the package limits: counts, and sizes in units of 1000 bytes. */
static const unsigned int DEFAULT_ANCESTOR_LIMIT = 25;
static const unsigned int DEFAULT_ANCESTOR_SIZE_LIMIT = 101;
static const unsigned int DEFAULT_DESCENDANT_LIMIT = 25;
static const unsigned int DEFAULT_DESCENDANT_SIZE_LIMIT = 101;
/** The largest signature-operation cost of one pool transaction. */
static const int64_t MAX_STANDARD_TX_SIGOPS_COST = MAX_BLOCK_SIGOPS_COST / 5;
/** Lock-time flags of the pool: sequence locks measured by median time past. */
static const int STANDARD_LOCKTIME_VERIFY_FLAGS = LOCKTIME_VERIFY_SEQUENCE | LOCKTIME_MEDIAN_TIME_PAST;
/** Mandatory script flags: the ones a block's scripts must pass. */
static const unsigned int MANDATORY_SCRIPT_VERIFY_FLAGS = SCRIPT_VERIFY_P2SH;
/** Most pool entries (descendants counted) one replacement may evict. */
static const uint64_t MAX_REPLACEMENT_CANDIDATES = 100;
/** A tip older than this, in seconds, keeps new entries out of fee estimation. */
static const int64_t MAX_FEE_ESTIMATION_TIP_AGE = 3 * 60 * 60;
/** Scripts of an assumed-valid ancestor are checked within this proof-equivalent time of the best header. */
static const int64_t ASSUME_VALID_BURIAL = 60 * 60 * 24 * 7 * 2;
/** Block time from which pay-to-script-hash applies. */
static const int64_t P2SH_SWITCH_TIME = 1333238400;

/** Tries to take one transaction into the pool (accept time now). False with
 *  the refusal in state, or false with state valid and *pfMissingInputs set
 *  when an input is unknown. Evicted replacements go to *plTxnReplaced. */
bool AcceptToMemoryPool(CTxMemPool& pool, CValidationState& state, const SharedTransaction& tx, bool fLimitFree,
                        bool* pfMissingInputs, std::list<SharedTransaction>* plTxnReplaced = nullptr,
                        bool fOverrideMempoolLimit = false, CAmount nAbsurdFee = 0);
/** The same with the entry time given. */
bool AcceptToMemoryPoolWithTime(CTxMemPool& pool, CValidationState& state, const SharedTransaction& tx, bool fLimitFree,
                                bool* pfMissingInputs, int64_t nAcceptTime,
                                std::list<SharedTransaction>* plTxnReplaced = nullptr, bool fOverrideMempoolLimit = false,
                                CAmount nAbsurdFee = 0);

/** Expires entries older than `age` seconds and trims the pool to `limit`
 *  bytes, dropping from the coins tip what no pool transaction spends any more. */
void LimitMempoolSize(CTxMemPool& pool, size_t limit, unsigned long age);

/** Collects the transactions the pool evicts for conflicting with a block
 *  while it lives, and announces them (not in a block) when it ends. Made and
 *  ended under cs_main. */
class MemPoolConflictRemovalTracker
{
private:
    std::vector<SharedTransaction> conflictedTxs;
    CTxMemPool& pool;

public:
    explicit MemPoolConflictRemovalTracker(CTxMemPool& _pool);
    ~MemPoolConflictRemovalTracker();
    MemPoolConflictRemovalTracker(const MemPoolConflictRemovalTracker&) = delete;
    MemPoolConflictRemovalTracker& operator=(const MemPoolConflictRemovalTracker&) = delete;
};

/** Applies a block of each layout to `view`, whose best block must be the
 *  block's parent; with fJustCheck only the view changes. On failure the view
 *  is half updated and the caller discards it. */
bool ConnectBlock(const CBlock& block, CValidationState& state, CBlockIndex* pindex, CCoinsViewCache& view,
                  const CChainParams& chainparams, bool fJustCheck = false);
bool ConnectBlock(const CBlock2& block, CValidationState& state, CBlockIndex* pindex, CCoinsViewCache& view,
                  const CChainParams& chainparams, bool fJustCheck = false);
bool ConnectBlock(const CBlock3& block, CValidationState& state, CBlockIndex* pindex, CCoinsViewCache& view,
                  const CChainParams& chainparams, bool fJustCheck = false);

/** Whether the scripts of a block connected as pindex are checked: yes
 *  unless an indexed assume-valid block and the best header (with the
 *  network's minimum work) both descend from pindex and the best header lies
 *  more than two weeks of proof beyond it. */
bool ScriptChecksWanted(const CBlockIndex* pindex, const Consensus::Params& consensus);
/** Whether the duplicate-id rule holds for a block connected as pindex. */
bool IsBIP30Enforced(const CBlockIndex* pindex, const Consensus::Params& consensus);
/** The script flags of a block connected as pindex; nLockTimeFlags gets its lock-time flags. */
unsigned int GetBlockScriptFlags(const CBlockIndex* pindex, const Consensus::Params& consensus, int& nLockTimeFlags);
/** Writes blockundo as pindex's undo record when pindex has none yet, and
 *  raises pindex to the scripts level (dirty). False when no room is found
 *  ("ConnectBlock(): FindUndoPos failed") or, fatally, when the write fails. */
bool WriteUndoIfMissing(CValidationState& state, CBlockIndex* pindex, const CBlockUndo& blockundo,
                        const uint256& hashPrevBlock, const CChainParams& chainparams);

/** The blocks exempt from the rule against repeating a transaction id with
 *  unspent outputs, by height; each exempt only with its own hash. */
typedef std::map<int, uint256> BIP30Exemptions;
const BIP30Exemptions& DefaultBIP30Exemptions();
/** Test hook: replaces the exemption table (null: the default one). */
void SetBIP30ExemptionsForTest(const BIP30Exemptions* pExemptions);

/** Takes a block of each layout, the view's best block, back out of `view`.
 *  With pfClean: false only on failure, *pfClean telling whether the undo
 *  data matched cleanly; without: true only for a clean result. `state` is
 *  not written. */
bool DisconnectBlock(const CBlock& block, CValidationState& state, const CBlockIndex* pindex, CCoinsViewCache& view,
                     bool* pfClean = nullptr);
bool DisconnectBlock(const CBlock2& block, CValidationState& state, const CBlockIndex* pindex, CCoinsViewCache& view,
                     bool* pfClean = nullptr);
bool DisconnectBlock(const CBlock3& block, CValidationState& state, const CBlockIndex* pindex, CCoinsViewCache& view,
                     bool* pfClean = nullptr);

/** Gives back the spent output `out` from its undo entry; false when the
 *  view did not match the entry (the output is restored anyway). */
bool ApplyTxInUndo(const CTxInUndo& undo, CCoinsViewCache& view, const COutPoint& out);

/** Writes the process-wide pool to "mempool.dat" in the data directory,
 *  replacing the old file only once the new one is complete on disk. */
void DumpMempool();
/** Reads "mempool.dat" back into the process-wide pool; true when the whole
 *  file was read. */
bool LoadMempool();


// Block acceptance and the block entry point, best-chain activation, tip
// updates with the fork warnings, and loading the block index. ProcessNewBlock
// and ActivateBestChain are called without cs_main (they take it per pass);
// the others need cs_main held, except LoadBlockIndex (start-up thread, before
// any other user of the chain state) and InitBlockIndex and UnloadBlockIndex,
// which take it themselves.

#include <memory>
#include <variant>

/** Blocks above the tip by more than this are not stored unless asked for. */
static const int MIN_BLOCKS_TO_KEEP = 288;

/** A shared block of one of the three layouts (the pointer may be null). */
typedef std::variant<std::shared_ptr<const CBlock>, std::shared_ptr<const CBlock2>, std::shared_ptr<const CBlock3>>
    SharedAnyBlock;

/** The transactions of a shared block of any layout (which must not be null). */
inline const std::vector<SharedTransaction>& TransactionsOf(const SharedAnyBlock& block)
{
    return *std::visit([](const auto& p) { return &p->vtx; }, block);
}

/** The blocks connected by one activation pass, in connection order, each in
 *  the layout of its own height. */
struct ConnectTrace {
    std::vector<std::pair<CBlockIndex*, SharedAnyBlock>> blocksConnected;
};

/** The entry point of a received full block, one per layout (the caller picks
 *  it by the block's layout): checks, stores and indexes it, announces the
 *  best header and activates the best chain. fForceProcessing: the block was
 *  asked for. *fNewBlock (may be null) tells whether it passed the storage
 *  decision. The third layout's last flag has no effect. */
bool ProcessNewBlock(const CChainParams& chainparams, std::shared_ptr<const CBlock> pblock, bool fForceProcessing,
                     bool* fNewBlock);
bool ProcessNewBlock(const CChainParams& chainparams, std::shared_ptr<const CBlock2> pblock, bool fForceProcessing,
                     bool* fNewBlock);
bool ProcessNewBlock(const CChainParams& chainparams, std::shared_ptr<const CBlock3> pblock, bool fForceProcessing,
                     bool* fNewBlock, bool fBestHeaderAhead);

/** Accepts the header, decides whether the block is worth storing, checks it
 *  and stores and indexes it. dbp: where the block already lies (import), or
 *  null for a block from a peer. A block whose layout is not the one of its
 *  height, and a peer's block with an empty certificate (or mini-block list),
 *  is refused with the state left valid and nothing written. */
bool AcceptBlock(const std::shared_ptr<const CBlock>& pblock, CValidationState& state, const CChainParams& chainparams,
                 CBlockIndex** ppindex, bool fRequested, const CDiskBlockPos* dbp, bool* fNewBlock);
bool AcceptBlock(const std::shared_ptr<const CBlock2>& pblock, CValidationState& state, const CChainParams& chainparams,
                 CBlockIndex** ppindex, bool fRequested, const CDiskBlockPos* dbp, bool* fNewBlock);
bool AcceptBlock(const std::shared_ptr<const CBlock3>& pblock, CValidationState& state, const CChainParams& chainparams,
                 CBlockIndex** ppindex, bool fRequested, const CDiskBlockPos* dbp, bool* fNewBlock);
/** As above, for a caller that has worked out the block's hash already (from
 *  the very bytes of its header). */
bool AcceptBlock(const std::shared_ptr<const CBlock>& pblock, const uint256& hash, CValidationState& state,
                 const CChainParams& chainparams, CBlockIndex** ppindex, bool fRequested, const CDiskBlockPos* dbp,
                 bool* fNewBlock);
bool AcceptBlock(const std::shared_ptr<const CBlock2>& pblock, const uint256& hash, CValidationState& state,
                 const CChainParams& chainparams, CBlockIndex** ppindex, bool fRequested, const CDiskBlockPos* dbp,
                 bool* fNewBlock);
bool AcceptBlock(const std::shared_ptr<const CBlock3>& pblock, const uint256& hash, CValidationState& state,
                 const CChainParams& chainparams, CBlockIndex** ppindex, bool fRequested, const CDiskBlockPos* dbp,
                 bool* fNewBlock);

/** Records that the block of pindexNew is stored at pos and links it (and any
 *  waiting descendants) into the candidates once its ancestors are all stored. */
bool ReceivedBlockTransactions(const CBlock& block, CValidationState& state, CBlockIndex* pindexNew,
                               const CDiskBlockPos& pos);
bool ReceivedBlockTransactions(const CBlock2& block, CValidationState& state, CBlockIndex* pindexNew,
                               const CDiskBlockPos& pos);
bool ReceivedBlockTransactions(const CBlock3& block, CValidationState& state, CBlockIndex* pindexNew,
                               const CDiskBlockPos& pos);

/** Moves the active chain to the candidate with the most work. The overloads
 *  only type the block passed in (used instead of reading it back when it is
 *  the target's); every block is read and connected in the layout of its own
 *  height, so one call may cross the layout boundaries. False only on a
 *  failure of the node, also one that stopped it before (FatalStopRequested). */
bool ActivateBestChain(CValidationState& state, const CChainParams& chainparams, std::shared_ptr<const CBlock> pblock);
bool ActivateBestChain(CValidationState& state, const CChainParams& chainparams, std::shared_ptr<const CBlock2> pblock);
bool ActivateBestChain(CValidationState& state, const CChainParams& chainparams, std::shared_ptr<const CBlock3> pblock);

/** One pass under cs_main: disconnect to the fork with pindexMostWork, then
 *  connect towards it until the tip has more work than before. path is the
 *  activation run's own, kept from one pass to the next; pReadAhead (may be
 *  null) is its read-ahead, told the way and asked for each block first. */
bool ActivateBestChainStep(CValidationState& state, const CChainParams& chainparams, CBlockIndex* pindexMostWork,
                           const SharedAnyBlock& pblock, bool& fInvalidFound, ConnectTrace& connectTrace,
                           CActivationPath& path, CBlockReadAhead* pReadAhead = nullptr);

/** Removes the tip block (read in the layout of its height); unless fBare its
 *  transactions go back to the memory pool. */
bool DisconnectTip(CValidationState& state, const CChainParams& chainparams, bool fBare = false);

/** The best candidate whose blocks are all stored and none failed; null when none. */
CBlockIndex* FindMostWorkChain();

/** Drops every candidate that sorts below the tip. */
void PruneBlockIndexCandidates();

/** Makes pindexNew the tip, checks the versions of recent blocks and writes the tip line. */
void UpdateTip(CBlockIndex* pindexNew, const CChainParams& chainparams);
/** Test hook: forgets that UpdateTip has sent its one alert. */
void ResetUpdateTipAlertForTest();

/** Tells the user interface and runs "-alertnotify" with the message, quoted, on a thread of its own. */
void AlertNotify(const std::string& strMessage);
void CheckForkWarningConditions();
void CheckForkWarningConditionsOnNewFork(CBlockIndex* pindexNewForkTip);
void InvalidChainFound(CBlockIndex* pindexNew);
void InvalidBlockFound(CBlockIndex* pindex, const CValidationState& state);

/** Loads both block-tree databases (nothing while reindexing). */
bool LoadBlockIndex(const CChainParams& chainparams);
/** Writes the flags and, on an empty directory, the genesis block. */
bool InitBlockIndex(const CChainParams& chainparams);
/** Forgets the whole in-memory index, full and mini, and everything around it. */
void UnloadBlockIndex();

/** The mini entry with the greatest height; of several, the first met in the map. Null when none. */
CMiniBlockIndex* FindHighestMiniBlockIndex();

// Verifying recent blocks, and the operator's overrides of the best chain:
// invalidating, reconsidering and preferring blocks, and rewinding blocks
// connected without the witness checks their height needs. CVerifyDB,
// PreciousBlock and RewindBlockIndex take cs_main themselves (PreciousBlock
// releases it before activating); InvalidateBlock and ResetBlockFailureFlags
// need it held.

class CCoinsView;

/** Reads the block of an entry in the layout of its height; false when it cannot be read. */
bool ReadBlockForHeight(SharedAnyBlock& block, const CBlockIndex* pindex, const Consensus::Params& consensus);

/** Re-reads and re-checks the last blocks of the active chain. Constructing
 *  one opens the progress display, destroying it closes the display. */
class CVerifyDB
{
public:
    CVerifyDB();
    ~CVerifyDB();
    CVerifyDB(const CVerifyDB&) = delete;
    CVerifyDB& operator=(const CVerifyDB&) = delete;

    /** Checks the nCheckDepth + 1 blocks below and at the tip (the whole
     *  chain above the genesis block when nCheckDepth <= 0) at level 0-4,
     *  on a throw-away cache over coinsview. Level 3 takes back the
     *  third-layout blocks at the tip end, down to one whose outputs a mini
     *  block spends (mini blocks are never taken back) or until the coins
     *  budget is spent. True when all passed, when there
     *  is nothing to check or when shutdown was asked for; false, logged, on
     *  the first failure. Writes nothing. */
    bool VerifyDB(const CChainParams& chainparams, CCoinsView* coinsview, int nCheckLevel, int nCheckDepth);
};

/** Marks pindex failed and disconnects it and every block above it, their
 *  transactions going back to the pool; the caller activates afterwards.
 *  False when a disconnection failed (state as DisconnectTip left it), and
 *  for the genesis block, which is left unmarked (state in error). */
bool InvalidateBlock(CValidationState& state, const CChainParams& chainparams, CBlockIndex* pindex);

/** Clears the failure marks of pindex, its descendants and its ancestors; always true. */
bool ResetBlockFailureFlags(CBlockIndex* pindex);

/** Prefers pindex over the blocks of equal work received before it and
 *  activates the best chain; true at once when it has less work than the tip. */
bool PreciousBlock(CValidationState& state, const CChainParams& chainparams, CBlockIndex* pindex);

/** Disconnects the blocks connected without the witness checks their height
 *  needs and reduces every such block off the active chain to its header,
 *  then flushes. False when a block cannot be disconnected or a flush fails. */
bool RewindBlockIndex(const CChainParams& chainparams);

// Mini blocks: acceptance against the parent full block, connection on top of
// the full tip, and the entry point. Callers of AcceptMiniBlock and
// ConnectMiniBlock hold cs_main; ProcessNewMiniBlock and the mini form of
// ProcessNewBlockHeaders take it themselves.

/** The pieces of a mini-block list, split at every vertical bar (one piece
 *  when there is none; empty pieces kept). */
std::vector<std::string> SplitMiniBlockList(const std::string& strMiniBlocks);
/** Whether a piece of the list is exactly the hash's 64-digit lower-case hex text. */
bool IsMiniBlockListed(const std::string& strMiniBlocks, const uint256& hash);

/** Accepts mini headers in order against their parent full blocks (the
 *  parent's stored block must read in the third layout; its list exempts a
 *  header it names from the proof of work) and indexes them on the mini tip.
 *  The first refusal ends the call with false; otherwise *ppindex (when
 *  given) gets the last entry. No notice is sent. */
bool ProcessNewBlockHeaders(const std::vector<CBlockHeader>& headers, CValidationState& state,
                            const CChainParams& chainparams, const CMiniBlockIndex** ppindex);

/** Accepts a mini block: its header as above, then stores the record (dbp:
 *  where it already lies, import; null: appended, after refusing an empty
 *  certificate or list) and records its transactions. *ppindex (when given)
 *  gets the entry. Neither connects it nor moves the mini tip. fRequested and
 *  fNewBlock have no effect. */
bool AcceptMiniBlock(const std::shared_ptr<const CBlock3>& pblock, CValidationState& state,
                     const CChainParams& chainparams, CMiniBlockIndex** ppindex, bool fRequested,
                     const CDiskBlockPos* dbp, bool fNewBlock);

/** Records that the mini block of pindexNew is stored at pos; with a counted
 *  parent full entry (nChainTx c) the entry gets c + nTx and the parent's
 *  nTx and nChainTx grow by nTx (the parent is marked dirty). Always true. */
bool ReceivedBlockTransactions(const CBlock3& block, CValidationState& state, CMiniBlockIndex* pindexNew,
                               const CDiskBlockPos& pos);

/** The output tests of CheckTransaction on every transaction of a mini
 *  block, coinbase included: after it, no amount of the block can make a sum
 *  leave the money range. */
bool CheckMiniBlockOutputs(const CBlock3& block, CValidationState& state);

/** Applies a mini block's transactions to `view` (a cache over the coins tip
 *  whose best block is pindex, the active tip) at pindex's height. A
 *  transaction with an input missing from the view is skipped. The coins'
 *  best block stays pindex. The last flag has no effect. */
bool ConnectMiniBlock(const CBlock3& block, CValidationState& state, CBlockIndex* pindex, CMiniBlockIndex* pindexMini,
                      CCoinsViewCache& view, const CChainParams& chainparams, bool fJustCheck = false,
                      bool fUnused = false);

/** The entry point of a mini block: accepts it, makes it the mini tip,
 *  connects it on the full tip, cleans the memory pool, notifies (one
 *  SyncTransaction per transaction with the parent full entry, one
 *  UpdatedMiniBlockTip) and activates the full chain with the parent block.
 *  The mini tip stays on the entry when the connection fails. The flags have
 *  no effect. */
bool ProcessNewMiniBlock(const CChainParams& chainparams, std::shared_ptr<const CBlock3> pblock,
                         bool fForceProcessing = true, bool fUnused = false);

// Block-less activation and transaction lookup. Both take cs_main themselves.

/** The hashes the pieces of a mini-block list name (SplitMiniBlockList), each
 *  piece read as hexadecimal text, in list order: the replay and the lookup
 *  walk these. A piece that is no hash gives what its leading hex digits
 *  make, which no indexed mini block has. */
std::vector<uint256> ParseMiniBlockList(const std::string& strMiniBlocks);

/** Moves the active chain to the most-work candidate without a block in hand,
 *  one step per pass, and applies again, on top of the tip, the mini blocks
 *  each connected third-layout block lists (failures to connect one are
 *  logged and skipped; the last one's outcome is left in state). False when
 *  a step, a listed mini block's read ("not-found") or a flush failed, a
 *  pass past the first layout threw, or a fatal stop is under way. The flag has no effect. Called without
 *  cs_main, on the import thread. */
bool ActivateBestChain(CValidationState& state, const CChainParams& chainparams, bool);

/** Finds a transaction by id: in the memory pool (hashBlock untouched), else
 *  through the mini-block then the full-block transaction index, else, with
 *  fAllowSlow, in the block at the height of its unspent outputs and the mini
 *  blocks that block lists. hashBlock gets the block's hash, for a listed mini
 *  block's transaction the listing full block's. */
bool GetTransaction(const uint256& hash, SharedTransaction& txOut, const Consensus::Params& consensusParams,
                    uint256& hashBlock, bool fAllowSlow);

#endif
