// The memory pool of unconfirmed transactions: the entry that wraps each
// accepted transaction with its fee, size and package totals, the five
// orderings of the entry container, the summary record handed to callers,
// the coins view that puts the pool's outputs over another view, the removal
// reasons and the pool itself with its lock and signals.
//
// Entries have no lock of their own: every read or change of a pool's
// contents happens under its recursive lock `cs`. Operations that say they
// take the lock may be called from any thread; the others expect the caller
// to hold it. Once an entry is in a container it changes only through the
// container's modify(), so that every ordered index re-sorts.
#ifndef TAVRIN_MEMPOOL_TXMEMPOOL_H
#define TAVRIN_MEMPOOL_TXMEMPOOL_H

#include "base/sync.h"
#include "mempool/txid_order.h"
#include "storage/coins.h"
#include "types/amount.h"
#include "types/transaction.h"
#include "types/uint256.h"

#include <boost/multi_index/hashed_index.hpp>
#include <boost/multi_index/identity.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index/tag.hpp>
#include <boost/multi_index_container.hpp>
#include <boost/signals2/signal.hpp>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

class CBlockIndex;
class CAutoFile;
class CBlockPolicyEstimator;

/** Default of "-maxmempool", in units of 1,000,000 bytes. */
static const unsigned int DEFAULT_MAX_MEMPOOL_SIZE = 6000;
/** "-maxmempool" in bytes (megabytes of a million bytes), saturated. */
int64_t GetMaxMempoolBytes();
/** Half-life of the rolling minimum fee while the pool uses at least half
 *  its limit (a quarter of it below a quarter of the limit, half of it in
 *  between). */
static const int64_t FEE_DECAY_HALF_LIFE = 60 * 60 * 12;

/** Height written into coins records built from pool transactions. */
static const int32_t POOL_COINS_HEIGHT = 0x7FFFFFFF;

/** A cached evaluation of a transaction's relative lock times against the
 *  active chain; validation fills it, the pool only keeps it. */
struct LockPoints
{
    /** Height locks are met in a block above this height. */
    int32_t nSeqLockHeight;
    /** Time locks are met in a block whose median time past is above this. */
    int64_t nSeqLockTime;
    /** The active-chain block at the highest height among the confirmed
     *  coins spent; not owned, never read by the pool. */
    CBlockIndex* pMaxInputBlock;

    LockPoints() : nSeqLockHeight(0), nSeqLockTime(0), pMaxInputBlock(nullptr) {}
};

struct CTxMemPoolLinks;

/**
 * One pool transaction with what the pool keeps about it: its fee, weight,
 * memory use and signature-operation cost, and running totals over its
 * in-pool descendants and ancestors (the entry itself included in each).
 * Copies share the transaction.
 */
class CTxMemPoolEntry
{
private:
    SharedTransaction sharedTx;
    CAmount nBaseFee;
    uint64_t nWeight;
    uint64_t nMemoryUsage;
    int64_t nEntryTime;
    uint32_t nEntryHeight;
    bool fSpendsCoinbase;
    int64_t nSigOpCost;
    CAmount nFeeAdjustment;
    LockPoints entryLockPoints;

    uint64_t nCountWithDescendants;
    uint64_t nSizeWithDescendants;
    CAmount nModFeesWithDescendants;

    uint64_t nCountWithAncestors;
    uint64_t nSizeWithAncestors;
    CAmount nModFeesWithAncestors;
    int64_t nSigOpCostWithAncestors;

public:
    /** Position of the entry's pair in the pool's witness-hash list; kept by
     *  the pool, which may change it under its lock without a re-sort. */
    mutable uint64_t nHashListIndex;
    /** The pool's record of the entry's parent and child sets, set when the
     *  entry enters; only the pool's own copy of the entry may follow it. */
    mutable CTxMemPoolLinks* pLinks;

private:
    // Copies of what every ordering reads, kept beside the totals: the id
    // saves a visit to the transaction per tree node compared, and the
    // virtual size a call per comparison. The bytes-per-sigop setting is
    // read once at startup, and an ordered index needs sizes that do not
    // move, so the size is fixed at construction.
    uint256 hashTx;
    uint64_t nTxSize;

public:

    CTxMemPoolEntry(const SharedTransaction& tx, const CAmount& nFee, int64_t nTime, unsigned int entryHeight,
                    bool spendsCoinbase, int64_t sigOpCost, LockPoints lp);

    const CTransaction& GetTransaction() const { return *sharedTx; }
    SharedTransaction GetSharedTransaction() const { return sharedTx; }
    const CAmount& GetBaseFee() const { return nBaseFee; }
    uint64_t GetWeight() const { return nWeight; }
    uint64_t GetMemoryUsage() const { return nMemoryUsage; }
    int64_t GetEntryTime() const { return nEntryTime; }
    unsigned int GetEntryHeight() const { return nEntryHeight; }
    bool SpendsCoinbase() const { return fSpendsCoinbase; }
    int64_t GetSigOpCost() const { return nSigOpCost; }
    CAmount GetFeeAdjustment() const { return nFeeAdjustment; }
    const LockPoints& GetEntryLockPoints() const { return entryLockPoints; }

    uint64_t GetCountWithDescendants() const { return nCountWithDescendants; }
    uint64_t GetSizeWithDescendants() const { return nSizeWithDescendants; }
    CAmount GetModFeesWithDescendants() const { return nModFeesWithDescendants; }

    uint64_t GetCountWithAncestors() const { return nCountWithAncestors; }
    uint64_t GetSizeWithAncestors() const { return nSizeWithAncestors; }
    CAmount GetModFeesWithAncestors() const { return nModFeesWithAncestors; }
    int64_t GetSigOpCostWithAncestors() const { return nSigOpCostWithAncestors; }

    /** The virtual size: weight against signature-operation cost. */
    uint64_t GetTxSize() const { return nTxSize; }
    /** The transaction's id (the same as GetTransaction().GetHash()). */
    const uint256& GetTxid() const { return hashTx; }
    /** The base fee plus the fee adjustment. */
    CAmount GetModFee() const { return nBaseFee + nFeeAdjustment; }

    /** Adds to the descendant totals; the size and count must stay above 0. */
    void UpdateDescendantState(int64_t modifySize, CAmount modifyFee, int64_t modifyCount);
    /** Adds to the ancestor totals; size and count must stay above 0, the
     *  signature-operation total at least 0. */
    void UpdateAncestorState(int64_t modifySize, CAmount modifyFee, int64_t modifyCount, int modifySigOps);
    /** Sets the fee adjustment to newFeeDelta (a total, not an increment) and
     *  moves both fee totals by the change. */
    void UpdateFeeDelta(int64_t newFeeDelta);
    void UpdateLockPoints(const LockPoints& lp);
};

/** The estimated heap bytes a transaction holds: the object, its arrays, its
 *  out-of-line scripts and its witness stacks, by fixed per-slot costs. */
uint64_t TransactionMemoryUsage(const CTransaction& tx);

// In-place changes of an entry, for the container's modify().
struct update_descendant_state
{
    update_descendant_state(int64_t _modifySize, CAmount _modifyFee, int64_t _modifyCount)
        : modifySize(_modifySize), modifyFee(_modifyFee), modifyCount(_modifyCount) {}

    void operator()(CTxMemPoolEntry& e) { e.UpdateDescendantState(modifySize, modifyFee, modifyCount); }

private:
    int64_t modifySize;
    CAmount modifyFee;
    int64_t modifyCount;
};

struct update_ancestor_state
{
    update_ancestor_state(int64_t _modifySize, CAmount _modifyFee, int64_t _modifyCount, int _modifySigOps)
        : modifySize(_modifySize), modifyFee(_modifyFee), modifyCount(_modifyCount), modifySigOps(_modifySigOps) {}

    void operator()(CTxMemPoolEntry& e) { e.UpdateAncestorState(modifySize, modifyFee, modifyCount, modifySigOps); }

private:
    int64_t modifySize;
    CAmount modifyFee;
    int64_t modifyCount;
    int modifySigOps;
};

struct update_fee_delta
{
    explicit update_fee_delta(int64_t _feeDelta) : feeDelta(_feeDelta) {}

    void operator()(CTxMemPoolEntry& e) { e.UpdateFeeDelta(feeDelta); }

private:
    int64_t feeDelta;
};

struct update_lock_points
{
    explicit update_lock_points(const LockPoints& _lp) : lp(_lp) {}

    void operator()(CTxMemPoolEntry& e) { e.UpdateLockPoints(lp); }

private:
    const LockPoints& lp;
};

/** The key of the hashed index: the entry's transaction id. */
struct mempoolentry_txid
{
    typedef uint256 result_type;
    const result_type& operator()(const CTxMemPoolEntry& entry) const { return entry.GetTxid(); }
};


// Fee rates are compared by cross-multiplying in double, never by dividing.

/**
 * Lowest score first, the eviction order: each side is scored by the higher
 * of its own fee rate and its package's (itself with its descendants); at
 * equal scores the newer entry comes first, and at equal times the lower id.
 */
class CompareTxMemPoolEntryByDescendantScore
{
public:
    bool operator()(const CTxMemPoolEntry& a, const CTxMemPoolEntry& b) const
    {
        const bool fUseADescendants = UseDescendantScore(a);
        const bool fUseBDescendants = UseDescendantScore(b);

        const double aFees = static_cast<double>(fUseADescendants ? a.GetModFeesWithDescendants() : a.GetModFee());
        const double aSize = static_cast<double>(fUseADescendants ? a.GetSizeWithDescendants() : a.GetTxSize());
        const double bFees = static_cast<double>(fUseBDescendants ? b.GetModFeesWithDescendants() : b.GetModFee());
        const double bSize = static_cast<double>(fUseBDescendants ? b.GetSizeWithDescendants() : b.GetTxSize());

        const double f1 = aFees * bSize;
        const double f2 = aSize * bFees;
        if (f1 == f2) {
            // The newer entry first. Equal times are broken by id, so that no
            // entry ever comes before itself.
            if (a.GetEntryTime() != b.GetEntryTime()) return a.GetEntryTime() > b.GetEntryTime();
            return TxidLess(a.GetTxid(), b.GetTxid());
        }
        return f1 < f2;
    }

    /** Whether the package's fee rate is above the entry's own. */
    static bool UseDescendantScore(const CTxMemPoolEntry& a)
    {
        const double f1 = static_cast<double>(a.GetModFee()) * static_cast<double>(a.GetSizeWithDescendants());
        const double f2 = static_cast<double>(a.GetModFeesWithDescendants()) * static_cast<double>(a.GetTxSize());
        return f2 > f1;
    }
};

/** Highest modified fee rate first; at equal rates the higher id first. */
class CompareTxMemPoolEntryByScore
{
public:
    bool operator()(const CTxMemPoolEntry& a, const CTxMemPoolEntry& b) const
    {
        const double f1 = static_cast<double>(a.GetModFee()) * static_cast<double>(b.GetTxSize());
        const double f2 = static_cast<double>(b.GetModFee()) * static_cast<double>(a.GetTxSize());
        if (f1 == f2) return TxidLess(b.GetTxid(), a.GetTxid());
        return f1 > f2;
    }
};

/** Oldest first; an entry with a time equal to others goes after them. */
class CompareTxMemPoolEntryByEntryTime
{
public:
    bool operator()(const CTxMemPoolEntry& a, const CTxMemPoolEntry& b) const
    {
        return a.GetEntryTime() < b.GetEntryTime();
    }
};

/** Highest ancestor-package fee rate first; at equal rates the lower id first. */
class CompareTxMemPoolEntryByAncestorFee
{
public:
    bool operator()(const CTxMemPoolEntry& a, const CTxMemPoolEntry& b) const
    {
        const double f1 =
            static_cast<double>(a.GetModFeesWithAncestors()) * static_cast<double>(b.GetSizeWithAncestors());
        const double f2 =
            static_cast<double>(a.GetSizeWithAncestors()) * static_cast<double>(b.GetModFeesWithAncestors());
        if (f1 == f2) return TxidLess(a.GetTxid(), b.GetTxid());
        return f1 > f2;
    }
};

// Tags of the ordered indexes.
struct descendant_score {};
struct entry_time {};
struct mining_score {};
struct ancestor_score {};

/** The pool's entries under five indexes: by id (hashed), descendant score,
 *  entry time, mining score (unique) and ancestor score. */
typedef boost::multi_index_container<
    CTxMemPoolEntry,
    boost::multi_index::indexed_by<
        boost::multi_index::hashed_unique<mempoolentry_txid, SaltedTxidHasher>,
        boost::multi_index::ordered_non_unique<boost::multi_index::tag<descendant_score>,
                                               boost::multi_index::identity<CTxMemPoolEntry>,
                                               CompareTxMemPoolEntryByDescendantScore>,
        boost::multi_index::ordered_non_unique<boost::multi_index::tag<entry_time>,
                                               boost::multi_index::identity<CTxMemPoolEntry>,
                                               CompareTxMemPoolEntryByEntryTime>,
        boost::multi_index::ordered_unique<boost::multi_index::tag<mining_score>,
                                           boost::multi_index::identity<CTxMemPoolEntry>,
                                           CompareTxMemPoolEntryByScore>,
        boost::multi_index::ordered_non_unique<boost::multi_index::tag<ancestor_score>,
                                               boost::multi_index::identity<CTxMemPoolEntry>,
                                               CompareTxMemPoolEntryByAncestorFee>>>
    IndexedEntrySet;

/** A position in the pool's container, as the pool hands it out. */
typedef IndexedEntrySet::nth_index<0>::type::const_iterator CTxMemPoolEntryIter;

/** Orders entry positions by transaction id, byte-wise from the first byte. */
struct CompareTxMemPoolIteratorByHash
{
    bool operator()(const CTxMemPoolEntryIter& a, const CTxMemPoolEntryIter& b) const { return TxidLess(a->GetTxid(), b->GetTxid()); }
};

/** The in-pool transactions an entry spends from, and those that spend it. */
struct CTxMemPoolLinks
{
    std::set<CTxMemPoolEntryIter, CompareTxMemPoolIteratorByHash> parents;
    std::set<CTxMemPoolEntryIter, CompareTxMemPoolIteratorByHash> children;
};

/** A summary of one pool entry for callers; the empty record has every field zero. */
struct TxMempoolInfo
{
    SharedTransaction sharedTx;
    int64_t nEntryTime;
    /** The base fee over the virtual size; the adjustment is not in it. */
    CFeeRate feeRate;
    CAmount nFeeAdjustment;

    TxMempoolInfo() : nEntryTime(0), nFeeAdjustment(0) {}
};

/** Why an entry left the pool; passed with every removal. */
enum class MemPoolRemovalReason
{
    UNSPECIFIED = 0,    //!< no reason given
    EXPIRED = 1,        //!< older than the age limit, or an ancestor is
    SIZE_LIMIT = 2,     //!< evicted to keep the pool under its memory limit
    REORGANISATION = 3, //!< no longer valid after a chain reorganisation
    IN_BLOCK = 4,       //!< included in a connected block
    BLOCK_CONFLICT = 5, //!< spends an output a block transaction spends
    REPLACED_BY_FEE = 6, //!< replaced by a conflicting transaction paying more
};

/** Orders pointers by what they point at. */
template <typename T>
struct DereferencingComparator
{
    bool operator()(const T a, const T b) const { return *a < *b; }
};

/** Outpoints, the keys of the spent-output map: COutPoint's order (id
 *  byte-wise, then index), with the ids compared inline. */
template <>
struct DereferencingComparator<const COutPoint*>
{
    bool operator()(const COutPoint* a, const COutPoint* b) const
    {
        const int cmp = TxidCompare(a->hash, b->hash);
        return cmp < 0 || (cmp == 0 && a->n < b->n);
    }
};

/**
 * The pool of unconfirmed transactions. One process-wide pool serves the
 * node; tests make their own. Additions, removals, limits and the fee
 * estimator build on the containers declared here.
 */
class CTxMemPool
{
public:
    typedef CTxMemPoolEntryIter EntryIter;
    typedef CompareTxMemPoolIteratorByHash CompareIteratorByHash;
    typedef std::set<EntryIter, CompareIteratorByHash> EntrySet;
    typedef std::map<EntryIter, EntrySet, CompareIteratorByHash> DescendantCache;
    typedef CTxMemPoolLinks TxLinks;

private:
    /** The consistency check runs when a random 32-bit number is below this; 0: never. */
    uint32_t nCheckThreshold;
    /** Counts additions, removals and clears, and what others add. */
    uint32_t nUpdateCounter;
    /** The fee estimator, fed by additions, removals and blocks; owned. */
    CBlockPolicyEstimator* pFeeEstimator;

    /** Sum of the entries' virtual sizes. */
    uint64_t totalTxSize;
    /** Sum of the entries' memory use plus 64 per element of every link set. */
    uint64_t cachedInnerUsage;

    mutable int64_t nLastFeeDecayTime;
    mutable bool fBlockSinceFeeBump;
    /** Rolling minimum fee rate, pellards per 1000 virtual bytes. */
    mutable double dRollingMinFeeRate;

public:
    /** The pool lock, recursive; taken after the validation lock. */
    mutable CCriticalSection cs;
    /** The entries, owned. */
    IndexedEntrySet mapTx;

private:
    /** One (witness hash, entry) pair per entry, in no particular order. */
    std::vector<std::pair<uint256, EntryIter>> vWitnessHashes;

    typedef std::map<EntryIter, TxLinks, CompareIteratorByHash> TxLinksMap;
    /** The parent and child sets of every entry; each entry also points at
     *  its own record, so that walks through the links need no search. */
    TxLinksMap mapLinks;

public:
    /** For each input of every pool transaction, its outpoint (inside the
     *  spending transaction) and the spending transaction; ordered by outpoint. */
    std::map<const COutPoint*, const CTransaction*, DereferencingComparator<const COutPoint*>> mapNextTx;
    /** Fee deltas by transaction id, also for transactions not in the pool. */
    std::map<uint256, CAmount> mapDeltas;

    /** Raised for every entry added, before the adding takes the lock. */
    boost::signals2::signal<void(SharedTransaction)> EntryAddedSignal;
    /** Raised for every entry removed, under the lock, before its data goes. */
    boost::signals2::signal<void(SharedTransaction, MemPoolRemovalReason)> EntryRemovedSignal;
    /** Lists that gather, under the lock, every transaction removed for
     *  conflicting with a block (reason BLOCK_CONFLICT), in removal order;
     *  changed under the lock. Cheaper than a signal connection for the
     *  collector made around every block connected. */
    std::vector<std::vector<SharedTransaction>*> vBlockConflictSinks;

    /** An empty pool with the consistency check off. */
    CTxMemPool();
    ~CTxMemPool();
    CTxMemPool(const CTxMemPool&) = delete;
    CTxMemPool& operator=(const CTxMemPool&) = delete;

    /** Drops every entry, link and spent-output record and resets the totals
     *  and the rolling fee; fee deltas stay. Takes the lock. */
    void clear();
    /** The body of clear(); the caller holds the lock (or is the constructor). */
    void _clear();

    /** Whether an entry with this id is in the pool. Takes the lock. */
    bool exists(const uint256& txid) const;
    /** The pool's transaction of this id, or null. Takes the lock. */
    SharedTransaction get(const uint256& txid) const;
    /** The summary of the entry of this id, or the empty record. Takes the lock. */
    TxMempoolInfo info(const uint256& txid) const;
    /** The summaries of all entries, every one after its in-pool ancestors. Takes the lock. */
    std::vector<TxMempoolInfo> infoAll() const;
    /** The summary of one entry; the caller holds the lock. */
    static TxMempoolInfo GetInfo(EntryIter it);

    /** All entries, by ancestor count, then mining score; the caller holds the lock. */
    std::vector<EntryIter> GetSortedDepthAndScore() const;

    /** The entry's parent and child sets; the entry must be in the pool and
     *  the caller holds the lock. */
    const EntrySet& GetMemPoolParents(EntryIter entry) const;
    const EntrySet& GetMemPoolChildren(EntryIter entry) const;

    // Memory accounting and the rolling minimum fee.

    /** Heap bytes the pool accounts for itself: entries, spent-output and
     *  fee-delta records, links and the witness-hash list. Takes the lock. */
    size_t DynamicMemoryUsage() const;

    /** Sum of the entries' virtual sizes. Takes the lock. */
    uint64_t GetTotalTxSize() const;

    /** The fee rate a transaction must pay to enter a pool limited to
     *  `sizelimit` bytes; decays the rolling minimum as time passes after a
     *  block. Takes the lock. */
    CFeeRate GetMinFee(size_t sizelimit) const;

    /** Raises the rolling minimum fee to `rate` when that is higher. Expects
     *  the lock held. */
    void trackPackageRemoved(const CFeeRate& rate);

    // Additions and package totals.

    /** Adds every in-pool ancestor of `entry` to `setAncestors`, or fails at
     *  the first package limit the entry would break, with the reason in
     *  `errString` (the set is then incomplete). With `fSearchForParents` the
     *  parents are found through the inputs, so the entry need not be in the
     *  pool; without, through the links of a pool entry. Takes the lock. */
    bool CalculateMemPoolAncestors(const CTxMemPoolEntry& entry, EntrySet& setAncestors, uint64_t limitAncestorCount,
                                   uint64_t limitAncestorSize, uint64_t limitDescendantCount, uint64_t limitDescendantSize,
                                   std::string& errString, bool fSearchForParents = true) const;

    /** Adds a validated entry whose in-pool ancestors the caller has just
     *  found. The id must not be in the pool, and no pool transaction may
     *  spend what the entry spends. Raises EntryAddedSignal before it takes
     *  the lock. Always true. */
    bool addUnchecked(const uint256& hash, const CTxMemPoolEntry& entry, EntrySet& setAncestors, bool validFeeEstimate = true);
    /** The same, finding the ancestors itself (no limits) under the lock. */
    bool addUnchecked(const uint256& hash, const CTxMemPoolEntry& entry, bool validFeeEstimate = true);

    /** Links the pool transactions that came back from a disconnected block
     *  (ids in block order) with their in-pool children, and brings the
     *  totals of both sides up to date. Takes the lock. */
    void UpdateTransactionsFromBlock(const std::vector<uint256>& vHashesToUpdate);

    /** Adds `entryit` and all its in-pool descendants to `setDescendants`;
     *  entries already there are not walked again. Expects the lock held. */
    void CalculateDescendants(EntryIter entryit, EntrySet& setDescendants) const;

    // ---- queries and fee deltas ----
    /** The number of entries. Takes the lock. */
    unsigned long size() const;
    /** The update counter. Takes the lock. */
    unsigned int GetTransactionsUpdated() const;
    /** The ids of all entries in depth-and-score order, parents first; `vtxid`
     *  is cleared first. Takes the lock. */
    void queryHashes(std::vector<uint256>& vtxid) const;
    /** Whether a comes before b in depth-and-score order: false when a is not
     *  in the pool, true when only b is missing. Takes the lock. */
    bool CompareDepthAndScore(const uint256& hasha, const uint256& hashb) const;
    /** True when the id is not in the pool or both its ancestor and its
     *  descendant counts (each with itself) are below `chainLimit`. Takes the lock. */
    bool TransactionWithinChainLimit(const uint256& txid, size_t chainLimit) const;
    /** Whether no input of `tx` spends a pool transaction. */
    bool HasNoInputsOf(const CTransaction& tx) const;
    /** Marks spent in `coins` every output of `hashTx` that a pool transaction spends. Takes the lock. */
    void pruneSpent(const uint256& hashTx, CCoins& coins) const;
    /** Adds `nFeeDelta` to the id's fee delta, in the pool or not, holding the
     *  total to -MONEY_LIMIT .. MONEY_LIMIT, and moves the package totals of a
     *  pool entry's ancestors and descendants by the change; logs the request.
     *  Takes the lock. */
    void PrioritiseTransaction(const uint256& hash, const CAmount& nFeeDelta);
    /** Adds the id's recorded fee delta to `nFeeDelta`, a sum beyond the 64-bit
     *  range stopping at its end. Takes the lock. */
    void ApplyDelta(const uint256& hash, CAmount& nFeeDelta) const;
    /** Forgets the id's fee delta. Takes the lock. */
    void ClearPrioritisation(const uint256& hash);
    /** Adds n to the update counter (wrapping). Takes the lock. */
    void AddTransactionsUpdated(unsigned int n);
    /** The (witness hash, entry) pairs, one per entry, in no particular order;
     *  the caller holds the lock. */
    const std::vector<std::pair<uint256, EntryIter>>& GetWitnessHashes() const { return vWitnessHashes; }

    // ---- removals ----
    /** Removes `tx` with its in-pool descendants; when it is not in the pool,
     *  the pool transactions that spend its outputs with theirs. Takes the lock. */
    void removeRecursive(const CTransaction& tx, MemPoolRemovalReason reason = MemPoolRemovalReason::UNSPECIFIED);
    /** Removes, as block conflicts, the pool transactions other than `tx` that
     *  spend what `tx` spends, with their descendants, and forgets their fee
     *  deltas. Takes the lock. */
    void removeConflicts(const CTransaction& tx);
    /** After a block is connected: tells the fee estimator, removes the
     *  block's transactions (their descendants stay) and their conflicts,
     *  forgets their fee deltas and restarts the rolling fee's decay. Takes the lock. */
    void removeForBlock(const std::vector<SharedTransaction>& vtx, unsigned int nBlockHeight);
    /** Removes the entries of `stage` (closed under descendants unless
     *  `updateDescendants`, which then takes them out of the totals of the
     *  descendants that stay); the caller holds the lock. */
    void RemoveStaged(const EntrySet& stage, bool updateDescendants, MemPoolRemovalReason reason = MemPoolRemovalReason::UNSPECIFIED);
    /** After a reorganisation or an invalidation: removes, with their
     *  descendants, the entries that are no longer final, whose relative lock
     *  times no longer hold, or that spend a coinbase output of `pcoins` with
     *  fewer than 100 confirmations at `nMemPoolHeight` (the next block's
     *  height); lock points that no longer hold are recomputed and kept.
     *  `flags` are the lock-time flags. The caller holds cs_main; takes the lock. */
    void removeForReorg(const CCoinsViewCache* pcoins, unsigned int nMemPoolHeight, int flags);

    // ---- limits and upkeep ----
    /** Sets how often check() runs from the "-checkmempool" ratio: about once
     *  in `nRatio` calls (at most 1,000,000); 0 or below leaves it as it is. */
    void SetCheckRatio(int64_t nRatio);
    uint32_t GetCheckThreshold() const;
    /** On the sampled fraction of calls set by SetCheckRatio, logs and then
     *  asserts every invariant of the pool: links, spent-output records,
     *  ancestor totals, accounting, and that every transaction replays on a
     *  copy of `pcoins` (the chain-state coins cache, which stays unchanged).
     *  Takes cs_main briefly for the spend height, then the pool lock. */
    void check(const CCoinsViewCache* pcoins) const;
    /** Evicts the packages of lowest descendant score until the usage is at
     *  most `sizelimit`, raising the rolling minimum fee; appends to
     *  `pvNoSpendsRemaining` the ids whose outputs the pool no longer spends
     *  after the evictions (ids can repeat). Takes the lock. */
    void TrimToSize(size_t sizelimit, std::vector<uint256>* pvNoSpendsRemaining = nullptr);
    /** Removes every entry that entered before `time`, with its descendants;
     *  returns how many entries left. Takes the lock. */
    int Expire(int64_t time);
    /** The fee estimator's answers, under the lock. */
    CFeeRate estimateSmartFee(int nBlocks, int* answerFoundAtBlocks = nullptr) const;
    CFeeRate estimateFee(int nBlocks) const;
    /** Writes the fee estimator's statistics behind the two version fields;
     *  false after logging when writing fails. Takes the lock. */
    bool WriteFeeEstimates(CAutoFile& fileout) const;
    /** Reads statistics written by WriteFeeEstimates; a file that needs a newer
     *  version, or is short or inconsistent, is logged, leaves the estimator as
     *  it was and gives false. Takes the lock for the estimator. */
    bool ReadFeeEstimates(CAutoFile& filein);

private:
    // Link and total bookkeeping; all expect the lock held.

    /** The entry's links record; the entry must be in this pool. */
    TxLinks& LinksOf(EntryIter entry) const;
    /** Puts `parent` into (or takes it out of) the entry's parent set. */
    void UpdateParent(EntryIter entry, EntryIter parent, bool add);
    /** Puts `child` into (or takes it out of) the entry's child set. */
    void UpdateChild(EntryIter entry, EntryIter child, bool add);
    /** Inserts into or erases from one link set, keeping cachedInnerUsage. */
    void UpdateLinkSet(EntrySet& links, EntryIter other, bool add);
    /** Links `it` into (or out of) its parents' child sets and moves the
     *  descendant totals of every ancestor by its size, fee and count. */
    void UpdateAncestorsOf(bool add, EntryIter it, EntrySet& setAncestors);
    /** Adds the ancestors' sizes, fees, count and signature operations to
     *  the entry's ancestor totals. */
    void UpdateEntryForAncestors(EntryIter it, const EntrySet& setAncestors);
    /** Counts the in-pool descendants of `updateIt` not in `setExclude` in
     *  its descendant totals and it in their ancestor totals; remembers them
     *  in the cache for the transactions walked after it. */
    void UpdateForDescendants(EntryIter updateIt, DescendantCache& cachedDescendants, const std::set<uint256>& setExclude);
    /** Removes one entry and its records and tells the fee estimator; the caller holds the lock. */
    void removeUnchecked(EntryIter entry, MemPoolRemovalReason reason);
    /** Takes `entry` out of its children's parent sets. */
    void UpdateChildrenForRemoval(EntryIter entry);
    /** Brings the totals and links of the entries that stay up to date before
     *  the entries of `stage` are removed. */
    void UpdateForRemoveFromMempool(const EntrySet& stage, bool updateDescendants);
};

/** Depth-and-score order: fewer in-pool ancestors first, then the mining score. */
class DepthAndScoreComparator
{
public:
    bool operator()(const CTxMemPool::EntryIter& a, const CTxMemPool::EntryIter& b) const;
};

/**
 * A coins view that shows the outputs of pool transactions (at height
 * POOL_COINS_HEIGHT) over a backing view. The pool is not owned; it is
 * locked only for its own lookups, not for the backing view.
 */
class CCoinsViewMemPool : public CCoinsViewBacked
{
protected:
    const CTxMemPool& pool;

public:
    CCoinsViewMemPool(CCoinsView* baseIn, const CTxMemPool& poolIn);
    bool GetCoins(const uint256& txid, CCoins& coins) const override;
    bool HaveCoins(const uint256& txid) const override;
};

#endif
