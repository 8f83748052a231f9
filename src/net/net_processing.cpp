// Orphan transactions, the ring of extra transactions, AlreadyHave and the
// transaction memory estimate.
#include "net/net_processing.h"

#include "base/args.h"
#include "base/logging.h"
#include "base/memusage.h"
#include "base/random.h"
#include "base/utiltime.h"
#include "mempool/txmempool.h"
#include "storage/coins.h"
#include "validation/validation.h"

#include <algorithm>
#include <cassert>

OrphanMap mapOrphanTransactions;
std::map<COutPoint, std::set<OrphanMap::iterator, IteratorComparator>> mapOrphanTransactionsByPrev;
std::vector<std::pair<uint256, SharedTransaction>> vExtraTxnForCompact;
size_t vExtraTxnForCompactIt = 0;
std::unique_ptr<CRollingBloomFilter> recentRejects;
uint256 hashRecentRejectsChainTip;

namespace {

/** When the next expiry sweep is due, seconds. */
int64_t nNextSweep = 0;
/** The sum of the stored orphans' OrphanUsage. */
uint64_t nOrphanTotalUsage = 0;

/** A node of an ordered map or set: three links and a colour beside the value. */
size_t TreeNodeUsage(size_t nValueSize)
{
    return memusage::MallocUsage(32 + nValueSize);
}

class CNetProcessingCleanup
{
public:
    ~CNetProcessingCleanup()
    {
        mapOrphanTransactionsByPrev.clear();
        mapOrphanTransactions.clear();
        nOrphanTotalUsage = 0;
    }
} instance_of_cnetprocessingcleanup;

} // namespace

bool AddOrphanTx(const SharedTransaction& tx, NodeId peer)
{
    const uint256& hash = tx->GetHash();
    if (mapOrphanTransactions.count(hash)) return false;

    // A transaction of the largest standard weight would take a long time
    // and a lot of memory to hold and to retry; such a one is not kept.
    const int64_t nWeight = GetTransactionWeight(*tx);
    if (nWeight >= MAX_ORPHAN_TX_WEIGHT) {
        LogPrint("mempool", "ignoring large orphan tx (size: %u, hash: %s)\n", nWeight, hash.ToString());
        return false;
    }

    // One of many small inputs takes several times its weight in memory; one
    // that alone would pass the bound of all could only push out the others.
    const uint64_t nUsage = OrphanUsage(*tx);
    if (nUsage > MAX_ORPHAN_TOTAL_USAGE) {
        LogPrint("mempool", "ignoring large orphan tx (size: %u, hash: %s)\n", nWeight, hash.ToString());
        return false;
    }

    auto ret = mapOrphanTransactions.emplace(hash, COrphanTx{tx, peer, GetTime() + ORPHAN_TX_EXPIRE_TIME});
    assert(ret.second);
    nOrphanTotalUsage += nUsage;
    for (const CTxIn& txin : tx->vin) {
        mapOrphanTransactionsByPrev[txin.prevout].insert(ret.first);
    }

    // The ring keeps what it holds alive after the orphan is gone: only small
    // ones enter it, as refused transactions do.
    if (RecursiveDynamicUsage(*tx) < MAX_EXTRA_TXN_USAGE) AddToCompactExtraTransactions(tx);

    LogPrint("mempool", "stored orphan tx %s (mapsz %u outsz %u)\n", hash.ToString(), mapOrphanTransactions.size(),
             mapOrphanTransactionsByPrev.size());
    return true;
}

int EraseOrphanTx(const uint256& hash)
{
    const auto it = mapOrphanTransactions.find(hash);
    if (it == mapOrphanTransactions.end()) return 0;
    for (const CTxIn& txin : it->second.txOrphan->vin) {
        const auto itPrev = mapOrphanTransactionsByPrev.find(txin.prevout);
        if (itPrev == mapOrphanTransactionsByPrev.end()) continue;
        itPrev->second.erase(it);
        if (itPrev->second.empty()) mapOrphanTransactionsByPrev.erase(itPrev);
    }
    nOrphanTotalUsage -= OrphanUsage(*it->second.txOrphan);
    mapOrphanTransactions.erase(it);
    return 1;
}

void EraseOrphansFor(NodeId peer)
{
    int nErased = 0;
    auto iter = mapOrphanTransactions.begin();
    while (iter != mapOrphanTransactions.end()) {
        // The erase below invalidates iter; step first.
        const auto maybeErase = iter++;
        if (maybeErase->second.nFromPeer == peer) nErased += EraseOrphanTx(maybeErase->second.txOrphan->GetHash());
    }
    if (nErased > 0) LogPrint("mempool", "Erased %d orphan tx from peer=%d\n", nErased, peer);
}

unsigned int LimitOrphanTxSize(unsigned int nMaxOrphans)
{
    const int64_t nNow = GetTime();
    if (nNextSweep <= nNow) {
        int nErased = 0;
        int64_t nMinExpTime = nNow + ORPHAN_TX_EXPIRE_TIME - ORPHAN_TX_EXPIRE_INTERVAL;
        auto iter = mapOrphanTransactions.begin();
        while (iter != mapOrphanTransactions.end()) {
            const auto maybeErase = iter++;
            if (maybeErase->second.nExpireTime <= nNow) {
                nErased += EraseOrphanTx(maybeErase->second.txOrphan->GetHash());
            } else {
                nMinExpTime = std::min(maybeErase->second.nExpireTime, nMinExpTime);
            }
        }
        nNextSweep = nMinExpTime + ORPHAN_TX_EXPIRE_INTERVAL;
        if (nErased > 0) LogPrint("mempool", "Erased %d orphan tx due to expiration\n", nErased);
    }
    unsigned int nEvicted = 0;
    while (mapOrphanTransactions.size() > nMaxOrphans || nOrphanTotalUsage > MAX_ORPHAN_TOTAL_USAGE) {
        const uint256 randomhash = GetRandHash();
        auto it = mapOrphanTransactions.lower_bound(randomhash);
        if (it == mapOrphanTransactions.end()) it = mapOrphanTransactions.begin();
        EraseOrphanTx(it->first);
        ++nEvicted;
    }
    return nEvicted;
}

uint64_t GetOrphanTotalUsage()
{
    return nOrphanTotalUsage;
}

uint64_t OrphanUsage(const CTransaction& tx)
{
    // The transaction object shares its block with the shared pointer's count.
    const uint64_t nObject = memusage::MallocUsage(sizeof(CTransaction) + 16);
    const uint64_t nPerInput =
        TreeNodeUsage(sizeof(decltype(mapOrphanTransactionsByPrev)::value_type)) + TreeNodeUsage(sizeof(OrphanMap::iterator));
    return RecursiveDynamicUsage(tx) + nObject + TreeNodeUsage(sizeof(OrphanMap::value_type)) + nPerInput * tx.vin.size();
}

void AddToCompactExtraTransactions(const SharedTransaction& tx)
{
    const int64_t nOption = GetArg("-blockreconstructionextratxn", static_cast<int64_t>(DEFAULT_BLOCK_RECONSTRUCTION_EXTRA_TXN));
    if (nOption <= 0) return;
    if (vExtraTxnForCompact.empty()) vExtraTxnForCompact.resize(static_cast<size_t>(nOption));
    // From here on the ring keeps its first size, whatever the option says later.
    vExtraTxnForCompact[vExtraTxnForCompactIt] = std::make_pair(tx->GetWitnessHash(), tx);
    vExtraTxnForCompactIt = (vExtraTxnForCompactIt + 1) % vExtraTxnForCompact.size();
}

bool AlreadyHave(const CInv& inv)
{
    switch (static_cast<uint32_t>(inv.type)) {
    case INV_TX:
    case INV_WITNESS_TX: {
        assert(recentRejects);
        const CBlockIndex* pindexTip = chainActive.Tip();
        const uint256 hashTip = pindexTip ? pindexTip->GetBlockHash() : uint256();
        if (hashTip != hashRecentRejectsChainTip) {
            // The rejections were judged against another chain; a transaction
            // rejected there may be valid now.
            hashRecentRejectsChainTip = hashTip;
            recentRejects->reset();
        }
        return recentRejects->contains(inv.hash) || mempool.exists(inv.hash) || mapOrphanTransactions.count(inv.hash) ||
               pcoinsTip->HaveCoinsInCache(inv.hash);
    }
    case INV_BLOCK:
    case INV_WITNESS_BLOCK:
        return mapBlockIndex.count(inv.hash) != 0;
    }
    // Filtered, compact and mini blocks, and unknown kinds: never requested
    // because of an announcement.
    return true;
}

uint64_t RecursiveDynamicUsage(const CTransaction& tx)
{
    uint64_t nUsage = memusage::DynamicUsage(tx.vin) + memusage::DynamicUsage(tx.vout);
    for (const CTxIn& txin : tx.vin) {
        nUsage += memusage::DynamicUsage(txin.scriptSig) + memusage::DynamicUsage(txin.scriptWitness.stack);
        for (const std::vector<unsigned char>& item : txin.scriptWitness.stack) nUsage += memusage::DynamicUsage(item);
    }
    for (const CTxOut& txout : tx.vout) nUsage += memusage::DynamicUsage(txout.scriptPubKey);
    return nUsage;
}
