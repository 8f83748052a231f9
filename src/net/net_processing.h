// The peer logic: the listener that start-up creates for the connection
// manager, the node signal slots through which the manager's threads drive it,
// the per-peer statistics for RPC and the GUI, and misbehaviour scoring.
// Beside them, its shared tables: orphan transactions (kept until a parent
// arrives, their sender leaves, they expire or a block settles them), the ring
// of recent transactions that compact-block reconstruction may draw on, the
// filter of recently rejected transactions, and AlreadyHave, the test whether
// an announced item needs to be requested at all. The tables are process-wide
// and guarded by cs_main: every caller holds it, except where said otherwise.
#ifndef TAVRIN_NET_NET_PROCESSING_H
#define TAVRIN_NET_NET_PROCESSING_H

#include "net/bloom.h"
#include "net/net.h"
#include "net/protocol.h"
#include "types/transaction.h"
#include "types/uint256.h"
#include "validation/validationinterface.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

/** Default of "-banscore": the misbehaviour score at which a peer is banned. */
static const int DEFAULT_BANSCORE_THRESHOLD = 100000;

/** The peer logic's listener of validation events, one per connection
 *  manager; it owns nothing but the filter of recent rejects it creates. */
class PeerLogicValidation final : public CValidationInterface
{
public:
    /** Creates recentRejects anew (120,000 elements, rate 0.000001). */
    explicit PeerLogicValidation(CConnman* connmanIn);

    /** Announces the newest connected blocks (at most 8) to the peers. */
    void UpdatedBlockTip(const CBlockIndex* pindexNew, const CBlockIndex* pindexFork, bool fInitialDownload) override;
    void UpdatedMiniBlockTip(const CMiniBlockIndex* pindexNew, const CMiniBlockIndex* pindexPrevMini,
                             bool fInitialDownload) override;
    /** A transaction in a block makes the orphans spending its inputs obsolete. */
    void SyncTransaction(const CTransaction& tx, const CBlockIndex* pindex, int posInBlock) override;
    void SyncTransaction2(const CTransaction& tx, const CMiniBlockIndex* pindex, int posInBlock) override;
    /** Rejects and punishes the source of an invalid block; a valid one may
     *  make its source a compact-block announcer. */
    void BlockChecked(const CBlock& block, const CValidationState& state) override;
    void BlockChecked2(const CBlock2& block, const CValidationState& state) override;
    void BlockChecked3(const CBlock3& block, const CValidationState& state) override;
    /** Caches the block and pushes it at once as a compact block to the peers
     *  that asked for that. */
    void NewPoWValidBlock(const CBlockIndex* pindex, const std::shared_ptr<const CBlock>& pblock) override;
    void NewPoWValidBlock2(const CBlockIndex* pindex, const std::shared_ptr<const CBlock2>& pblock) override;
    void NewPoWValidBlock3(const CMiniBlockIndex* pindex, const std::shared_ptr<const CBlock3>& pblock) override;
    void NewPoWValidBlock4(const CBlockIndex* pindex, const std::shared_ptr<const CBlock3>& pblock) override;

private:
    /** Not owned; read by the listener's handlers of validation events. */
    CConnman* pConnman;
    /** The heights last fast-announced, one per layout's operation. */
    int nHighestFastAnnounce = 0;
    int nHighestFastAnnounce2 = 0;
    int nHighestFastAnnounce4 = 0;
};

/** Connects the peer logic's slots to the hub's signals of the same names. */
void RegisterNodeSignals(CNodeSignals& nodeSignals);
/** Disconnects them again, in the same order. */
void UnregisterNodeSignals(CNodeSignals& nodeSignals);

/** A copy of the peer logic's view of one peer, for RPC and the GUI. */
struct CNodeStateStats
{
    int32_t nMisbehaviorScore = 0;
    /** -1: no best block known. */
    int32_t nPeerBestHeight = -1;
    /** -1: no common block known. */
    int32_t nCommonAncestorHeight = -1;
    /** Heights of the blocks in flight whose header was known, oldest first. */
    std::vector<int32_t> vInFlightHeights;
};

/** Fills stats (appending to vInFlightHeights); false, leaving it as it was,
 *  when the peer has no record. Takes cs_main itself. */
bool GetNodeStateStats(NodeId nodeid, CNodeStateStats& stats);

/** Adds misbehaviour points to a peer, saturating at the int32 range; marks it
 *  for a ban when the score first reaches "-banscore". Caller holds cs_main. */
void Misbehaving(NodeId pnode, int howmuch);

/** The module's counters and the number of blocks in flight, for tests. */
struct CPeerLogicCounters
{
    int32_t nPreferredDownload;
    int32_t nPeersWithValidatedDownloads;
    int32_t nSyncStarted;
    size_t nBlocksInFlight;
};
/** Reads them under cs_main. Tests only. */
CPeerLogicCounters GetPeerLogicCountersForTest();

/** Most orphans kept ("-maxorphantx"). */
static const unsigned int DEFAULT_MAX_ORPHAN_TRANSACTIONS = 100;
/** Most memory the orphans take, all together, by OrphanUsage: 100 MiB, room
 *  for the default 100 orphans of a typical size many times over, while an
 *  orphan of many small inputs (which takes about seven times its size) can
 *  no longer make the pool's memory grow past it. */
static const uint64_t MAX_ORPHAN_TOTAL_USAGE = 100 * 1024 * 1024;
/** A transaction at least this large in memory (by RecursiveDynamicUsage)
 *  stays out of the ring of extra transactions, whether it was refused or
 *  kept as an orphan. */
static const uint64_t MAX_EXTRA_TXN_USAGE = 100000;
/** A stored orphan's weight stays below this. */
static const int64_t MAX_ORPHAN_TX_WEIGHT = 125000000;
/** Seconds an orphan lives. */
static const int64_t ORPHAN_TX_EXPIRE_TIME = 20 * 60;
/** Seconds between expiry sweeps at least. */
static const int64_t ORPHAN_TX_EXPIRE_INTERVAL = 5 * 60;
/** Size of the ring of extra transactions ("-blockreconstructionextratxn"). */
static const unsigned int DEFAULT_BLOCK_RECONSTRUCTION_EXTRA_TXN = 100;

struct COrphanTx
{
    SharedTransaction txOrphan;
    /** The peer that sent it. */
    NodeId nFromPeer;
    /** Arrival time plus ORPHAN_TX_EXPIRE_TIME, seconds. */
    int64_t nExpireTime;
};

/** Orders references to map entries by the entries' addresses: the order carries no meaning. */
struct IteratorComparator
{
    template <typename I>
    bool operator()(const I& a, const I& b) const
    {
        return &(*a) < &(*b);
    }
};

typedef std::map<uint256, COrphanTx> OrphanMap;

/** The orphans by transaction id. */
extern OrphanMap mapOrphanTransactions;
/** For every outpoint an orphan spends, the orphans that spend it; an entry
 *  exists exactly while at least one orphan spends the outpoint. */
extern std::map<COutPoint, std::set<OrphanMap::iterator, IteratorComparator>> mapOrphanTransactionsByPrev;

/** The ring of (witness hash, transaction) slots; empty until the first
 *  insertion, then of a fixed size. A slot not yet written holds a null
 *  transaction. */
extern std::vector<std::pair<uint256, SharedTransaction>> vExtraTxnForCompact;
/** The next slot of the ring to write. */
extern size_t vExtraTxnForCompactIt;

/** Ids of recently rejected transactions; created by the peer logic's set-up
 *  (120,000 elements, rate 0.000001) and required by AlreadyHave. */
extern std::unique_ptr<CRollingBloomFilter> recentRejects;
/** The active tip for which recentRejects holds. */
extern uint256 hashRecentRejectsChainTip;

/** Stores an orphan from peer; false when it is stored already, its weight
 *  reaches MAX_ORPHAN_TX_WEIGHT or its memory alone passes
 *  MAX_ORPHAN_TOTAL_USAGE. A stored orphan also enters the ring when it is
 *  below MAX_EXTRA_TXN_USAGE. */
bool AddOrphanTx(const SharedTransaction& tx, NodeId peer);
/** Removes one orphan; 1 when it existed, else 0. */
int EraseOrphanTx(const uint256& hash);
/** Removes every orphan from that peer. */
void EraseOrphansFor(NodeId peer);
/** Erases the expired orphans (at most once per sweep interval), then evicts
 *  orphans at random until at most nMaxOrphans remain and their total memory
 *  is at most MAX_ORPHAN_TOTAL_USAGE. Returns the number evicted (the expired
 *  are not counted). */
unsigned int LimitOrphanTxSize(unsigned int nMaxOrphans);
/** The memory the stored orphans take, by OrphanUsage. */
uint64_t GetOrphanTotalUsage();
/** The memory one stored orphan takes: the transaction's own
 *  (RecursiveDynamicUsage and its object), its entry in the orphan map and,
 *  for every input, an entry of the outpoint index. */
uint64_t OrphanUsage(const CTransaction& tx);

/** Writes tx into the ring, unless "-blockreconstructionextratxn" is 0 or
 *  below; the ring takes its size at its first insertion. */
void AddToCompactExtraTransactions(const SharedTransaction& tx);

/** Whether an announced item needs no request: a transaction recently
 *  rejected (at this tip), in the pool, an orphan or with outputs in the coins
 *  cache; a block in the block index; every other kind. */
bool AlreadyHave(const CInv& inv);

/** Queues the transaction for announcement on every fully connected peer;
 *  the outgoing scheduler announces it. Takes the node-list lock. */
void RelayTransaction(const CTransaction& tx, CConnman& connman);

/** Estimated heap bytes of a transaction's vectors and out-of-line scripts. */
uint64_t RecursiveDynamicUsage(const CTransaction& tx);

#endif
