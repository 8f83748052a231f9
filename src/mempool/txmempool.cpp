/*
 * Keeps the memory pool's books: what each entry costs in memory, its running totals over itself
 * and its in-pool relatives, and the lookups and listings drawn from them. An entry starts out
 * counting only itself, and the Update methods then add or subtract the shares of others. The
 * public lookups take the pool lock, while _clear, GetInfo, GetSortedDepthAndScore and the link
 * accessors take none themselves. CCoinsViewMemPool lays the pool's transactions over a backing
 * coins view.
 */
#include "mempool/txmempool.h"

#include "base/args.h"
#include "base/memusage.h"
#include "base/utiltime.h"
#include "mempool/fees.h"
#include "mempool/policy.h"

#include <algorithm>
#include <cassert>

namespace {

// Fixed costs of the accounting, whatever this build's object layout: the
// transaction with its shared-pointer control block, one input slot, one
// output slot, one witness stack slot.
const uint64_t TX_OBJECT_USAGE = 160;
const uint64_t TXIN_SLOT_USAGE = 96;
const uint64_t TXOUT_SLOT_USAGE = 40;
const uint64_t WITNESS_ITEM_SLOT_USAGE = 24;

} // namespace

uint64_t TransactionMemoryUsage(const CTransaction& tx)
{
    uint64_t usage = TX_OBJECT_USAGE;
    // Capacity counts rather than size, since spare slots occupy memory too.
    usage += memusage::MallocUsage(tx.vin.capacity() * TXIN_SLOT_USAGE);
    usage += memusage::MallocUsage(tx.vout.capacity() * TXOUT_SLOT_USAGE);
    for (const CTxIn& txin : tx.vin) {
        // A script is held inside its input up to 28 bytes and costs nothing more.
        usage += memusage::DynamicUsage(txin.scriptSig);
        const std::vector<std::vector<unsigned char>>& stack = txin.scriptWitness.stack;
        usage += memusage::MallocUsage(stack.capacity() * WITNESS_ITEM_SLOT_USAGE);
        for (const std::vector<unsigned char>& item : stack) usage += memusage::DynamicUsage(item);
    }
    for (const CTxOut& txout : tx.vout) usage += memusage::DynamicUsage(txout.scriptPubKey);
    return usage;
}

// nTxSize is computed from nWeight and nSigOpCost, so the class must declare those two before it:
// members are initialised in declaration order, whatever the order of this list.
CTxMemPoolEntry::CTxMemPoolEntry(const SharedTransaction& tx, const CAmount& nFee, int64_t nTime,
                                 unsigned int entryHeight, bool spendsCoinbase, int64_t sigOpCost, LockPoints lp)
    : sharedTx(tx), nBaseFee(nFee), nWeight(GetTransactionWeight(*tx)), nMemoryUsage(TransactionMemoryUsage(*tx)),
      nEntryTime(nTime), nEntryHeight(entryHeight), fSpendsCoinbase(spendsCoinbase), nSigOpCost(sigOpCost),
      nFeeAdjustment(0), entryLockPoints(lp), nHashListIndex(0), pLinks(nullptr), hashTx(tx->GetHash()),
      nTxSize(static_cast<uint64_t>(GetVirtualTransactionSize(static_cast<int64_t>(nWeight), nSigOpCost)))
{
    nCountWithDescendants = 1;
    nSizeWithDescendants = GetTxSize();
    nModFeesWithDescendants = nBaseFee;

    nCountWithAncestors = 1;
    nSizeWithAncestors = GetTxSize();
    nModFeesWithAncestors = nBaseFee;
    nSigOpCostWithAncestors = nSigOpCost;
}

// Shares are negative when a descendant is taken out. The signed casts catch a total that fell too
// far: 500 - 600 shows as -100 instead of a huge unsigned number. Size and count stay above zero
// because the entry itself is included; the fee total is not checked, as adjustments may make it
// negative.
void CTxMemPoolEntry::UpdateDescendantState(int64_t modifySize, CAmount modifyFee, int64_t modifyCount)
{
    nSizeWithDescendants += modifySize;
    assert(int64_t(nSizeWithDescendants) > 0);
    nModFeesWithDescendants += modifyFee;
    nCountWithDescendants += modifyCount;
    assert(int64_t(nCountWithDescendants) > 0);
}

void CTxMemPoolEntry::UpdateAncestorState(int64_t modifySize, CAmount modifyFee, int64_t modifyCount,
                                          int modifySigOps)
{
    nSizeWithAncestors += modifySize;
    assert(int64_t(nSizeWithAncestors) > 0);
    nModFeesWithAncestors += modifyFee;
    nCountWithAncestors += modifyCount;
    assert(int64_t(nCountWithAncestors) > 0);
    nSigOpCostWithAncestors += modifySigOps;
    // Zero is allowed here, unlike for size and count, because a transaction may have no signature
    // operations.
    assert(int(nSigOpCostWithAncestors) >= 0);
}

// Takes the whole new adjustment, not an increment, so only the difference enters the totals:
// going from 500 to 200 lowers both by 300. The old value must be overwritten last. Totals held by
// relatives are not touched here.
void CTxMemPoolEntry::UpdateFeeDelta(int64_t newFeeDelta)
{
    nModFeesWithDescendants += newFeeDelta - nFeeAdjustment;
    nModFeesWithAncestors += newFeeDelta - nFeeAdjustment;
    nFeeAdjustment = newFeeDelta;
}

void CTxMemPoolEntry::UpdateLockPoints(const LockPoints& lp)
{
    entryLockPoints = lp;
}

// Puts parents before their children: a child's count covers all its parent's ancestors, the
// parent and itself, so it is always higher. Entries with equal counts are ordered by score.
bool DepthAndScoreComparator::operator()(const CTxMemPool::EntryIter& a, const CTxMemPool::EntryIter& b) const
{
    const uint64_t counta = a->GetCountWithAncestors();
    const uint64_t countb = b->GetCountWithAncestors();
    if (counta == countb) return CompareTxMemPoolEntryByScore()(*a, *b);
    return counta < countb;
}

CTxMemPool::CTxMemPool() : nUpdateCounter(0)
{
    _clear();
    // This setting and the estimator are set up outside _clear, so clear() empties the pool
    // without resetting either.
    nCheckThreshold = 0;
    pFeeEstimator = new CBlockPolicyEstimator();
}

CTxMemPool::~CTxMemPool()
{
    delete pFeeEstimator;
}

void CTxMemPool::clear()
{
    LOCK(cs);
    _clear();
}

void CTxMemPool::_clear()
{
    mapLinks.clear();
    mapTx.clear();
    mapNextTx.clear();
    vWitnessHashes.clear();
    totalTxSize = 0;
    cachedInnerUsage = 0;
    nLastFeeDecayTime = GetTime();
    fBlockSinceFeeBump = false;
    dRollingMinFeeRate = 0;
    // Advanced rather than reset, so that a caller who remembered an earlier value can tell that
    // the pool has changed.
    ++nUpdateCounter;
}

bool CTxMemPool::exists(const uint256& txid) const
{
    LOCK(cs);
    return mapTx.count(txid) != 0;
}

SharedTransaction CTxMemPool::get(const uint256& txid) const
{
    LOCK(cs);
    const EntryIter i = mapTx.find(txid);
    if (i == mapTx.end()) return nullptr;
    // The shared pointer keeps the transaction alive for the caller even if its entry leaves the
    // pool after the lock is released.
    return i->GetSharedTransaction();
}

TxMempoolInfo CTxMemPool::GetInfo(EntryIter it)
{
    TxMempoolInfo info;
    info.sharedTx = it->GetSharedTransaction();
    info.nEntryTime = it->GetEntryTime();
    // The rate uses the base fee over the virtual size; the adjustment is passed on separately and
    // not mixed in.
    info.feeRate = CFeeRate(it->GetBaseFee(), it->GetTxSize());
    info.nFeeAdjustment = it->GetFeeAdjustment();
    return info;
}

TxMempoolInfo CTxMemPool::info(const uint256& txid) const
{
    LOCK(cs);
    const EntryIter i = mapTx.find(txid);
    if (i == mapTx.end()) return TxMempoolInfo();
    return GetInfo(i);
}

std::vector<TxMempoolInfo> CTxMemPool::infoAll() const
{
    // Held until the copying is done, because the sorted iterators would dangle if an entry were
    // removed meanwhile.
    LOCK(cs);
    const std::vector<EntryIter> iters = GetSortedDepthAndScore();
    std::vector<TxMempoolInfo> ret;
    ret.reserve(mapTx.size());
    for (const EntryIter& it : iters) ret.push_back(GetInfo(it));
    return ret;
}

std::vector<CTxMemPool::EntryIter> CTxMemPool::GetSortedDepthAndScore() const
{
    std::vector<EntryIter> iters;
    iters.reserve(mapTx.size());
    for (EntryIter mi = mapTx.begin(); mi != mapTx.end(); ++mi) iters.push_back(mi);
    std::sort(iters.begin(), iters.end(), DepthAndScoreComparator());
    return iters;
}

// Entries are built with a null pLinks, so this and the two accessors below work only for an entry
// the pool has already linked.
CTxMemPool::TxLinks& CTxMemPool::LinksOf(EntryIter entry) const
{
    assert(entry != mapTx.end());
    assert(entry->pLinks != nullptr && "it != mapLinks.end()");
    return *entry->pLinks;
}

const CTxMemPool::EntrySet& CTxMemPool::GetMemPoolParents(EntryIter entry) const
{
    return LinksOf(entry).parents;
}

const CTxMemPool::EntrySet& CTxMemPool::GetMemPoolChildren(EntryIter entry) const
{
    return LinksOf(entry).children;
}

CCoinsViewMemPool::CCoinsViewMemPool(CCoinsView* baseIn, const CTxMemPool& poolIn)
    : CCoinsViewBacked(baseIn), pool(poolIn)
{
}

bool CCoinsViewMemPool::GetCoins(const uint256& txid, CCoins& coins) const
{
    // A pool transaction's outputs are shown whatever the backing view holds
    // for the same id: the pool is newer. The backing view is asked only
    // when the pool lacks the transaction, and without the pool lock.
    const SharedTransaction ptx = pool.get(txid);
    if (ptx) {
        coins = CCoins(*ptx, POOL_COINS_HEIGHT);
        return true;
    }
    // Pruned coins have no unspent output left and are reported as not found.
    return pBackend->GetCoins(txid, coins) && !coins.IsPruned();
}

bool CCoinsViewMemPool::HaveCoins(const uint256& txid) const
{
    return pool.exists(txid) || pBackend->HaveCoins(txid);
}

// The option counts millions of bytes: 300 gives 300000000. Saturating keeps a huge setting from
// overflowing into a small or negative limit.
int64_t GetMaxMempoolBytes()
{
    return SaturatingMultiply(GetArg("-maxmempool", DEFAULT_MAX_MEMPOOL_SIZE), 1000000);
}
