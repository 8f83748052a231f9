// Coins records, the base and forwarding views, and the coins cache.
#include "storage/coins.h"

#include "base/random.h"

#include <stdexcept>
#include <tuple>
#include <utility>

// Keeps transaction output records by txid and gathers changes to them in memory in front of
// another view. Lookups pass through FetchCoins, which copies a record up from pBackend on first
// use. Changes pass through a CCoinsModifier, one at a time per cache, whose destructor settles
// the memory count. Flush hands the whole map to BatchWrite of the view below, which may itself be
// a cache. DIRTY marks entries that may differ from that view and FRESH those it has no unspent
// version of; together they decide what is written down and what can simply be dropped.
void CCoins::CalcMaskSize(unsigned int& nBytes, unsigned int& nNonzeroBytes) const
{
    unsigned int nLastUsedByte = 0;
    // Outputs 0 and 1 have no bit in the mask; byte b covers outputs 2 + 8b to 9 + 8b. With 12
    // outputs of which only number 10 is unspent, byte 0 is zero and byte 1 is not, so nBytes
    // grows by 2 and nNonzeroBytes by 1.
    for (unsigned int b = 0; 2 + b * 8 < vout.size(); b++) {
        bool fZero = true;
        for (unsigned int i = 0; i < 8 && 2 + b * 8 + i < vout.size(); i++) {
            if (!vout[2 + b * 8 + i].IsNull()) {
                fZero = false;
                break;
            }
        }
        if (!fZero) {
            nLastUsedByte = b + 1;
            nNonzeroBytes++;
        }
    }
    // Trailing zero bytes are left out, but zero bytes before the last used one count. Both
    // results are added to what the caller passed in, so it must initialise them.
    nBytes += nLastUsedByte;
}

bool CCoins::Spend(uint32_t nPos)
{
    if (nPos >= vout.size() || vout[nPos].IsNull()) return false;
    vout[nPos].SetNull();
    // HaveCoins judges a record by whether vout is empty, so spent outputs must not linger at its
    // end.
    Cleanup();
    return true;
}

SaltedTxidHasher::SaltedTxidHasher() : SaltedTxidHasher(GetRandSalt()) {}

bool CCoinsView::GetCoins(const uint256& txid, CCoins& coins) const { return false; }
bool CCoinsView::HaveCoins(const uint256& txid) const { return false; }
uint256 CCoinsView::GetBestBlock() const { return uint256(); }
bool CCoinsView::BatchWrite(CCoinsMap& mapCoins, const uint256& hashBlock) { return false; }
CCoinsViewCursor* CCoinsView::Cursor() const { return nullptr; }

CCoinsViewBacked::CCoinsViewBacked(CCoinsView* viewIn) : pBackend(viewIn) {}
bool CCoinsViewBacked::GetCoins(const uint256& txid, CCoins& coins) const { return pBackend->GetCoins(txid, coins); }
bool CCoinsViewBacked::HaveCoins(const uint256& txid) const { return pBackend->HaveCoins(txid); }
uint256 CCoinsViewBacked::GetBestBlock() const { return pBackend->GetBestBlock(); }
bool CCoinsViewBacked::BatchWrite(CCoinsMap& mapCoins, const uint256& hashBlock) { return pBackend->BatchWrite(mapCoins, hashBlock); }
CCoinsViewCursor* CCoinsViewBacked::Cursor() const { return pBackend->Cursor(); }
void CCoinsViewBacked::SetBackend(CCoinsView* viewIn) { pBackend = viewIn; }

CCoinsViewCache::CCoinsViewCache(CCoinsView* baseIn)
    : CCoinsViewBacked(baseIn), hasModifier(false), nCachedUsage(0), fFlushFailed(false)
{
}

CCoinsViewCache::~CCoinsViewCache()
{
    assert(!hasModifier);
}

// nCachedUsage covers only what the records themselves hold; the map's own memory is added here.
size_t CCoinsViewCache::DynamicMemoryUsage() const
{
    return memusage::DynamicUsage(mapCacheEntries) + nCachedUsage;
}

// Fills the cache even from const lookups. A txid unknown to the view below gives end() and leaves
// no entry, so a repeated miss asks that view again.
CCoinsMap::iterator CCoinsViewCache::FetchCoins(const uint256& txid) const
{
    CCoinsMap::iterator it = mapCacheEntries.find(txid);
    if (it != mapCacheEntries.end()) return it;
    CCoins tmp;
    if (!pBackend->GetCoins(txid, tmp)) return mapCacheEntries.end();
    CCoinsMap::iterator ret =
        mapCacheEntries.emplace(std::piecewise_construct, std::forward_as_tuple(txid), std::forward_as_tuple()).first;
    tmp.swap(ret->second.coins);
    if (ret->second.coins.IsPruned()) {
        // The view below has no unspent version of it.
        ret->second.flags = CCoinsCacheEntry::FRESH;
    }
    nCachedUsage += ret->second.coins.DynamicMemoryUsage();
    return ret;
}

bool CCoinsViewCache::GetCoins(const uint256& txid, CCoins& coins) const
{
    CCoinsMap::const_iterator it = FetchCoins(txid);
    if (it == mapCacheEntries.end()) return false;
    coins = it->second.coins;
    return true;
}

bool CCoinsViewCache::HaveCoins(const uint256& txid) const
{
    CCoinsMap::const_iterator it = FetchCoins(txid);
    // Cached records are clean: a non-empty output list holds an unspent output.
    return it != mapCacheEntries.end() && !it->second.coins.vout.empty();
}

bool CCoinsViewCache::HaveCoinsInCache(const uint256& txid) const
{
    return mapCacheEntries.count(txid) != 0;
}

// The pointer leads into the cache entry itself and dies with it, for instance on Flush or
// Uncache.
const CCoins* CCoinsViewCache::AccessCoins(const uint256& txid) const
{
    CCoinsMap::const_iterator it = FetchCoins(txid);
    if (it == mapCacheEntries.end()) return nullptr;
    return &it->second.coins;
}

// Gives write access to a record, loading it from below if needed; an unknown txid yields an empty
// one. The count in nCachedUsage is corrected only when the returned modifier is destroyed.
CCoinsModifier CCoinsViewCache::ModifyCoins(const uint256& txid)
{
    assert(!hasModifier);
    std::pair<CCoinsMap::iterator, bool> ret =
        mapCacheEntries.emplace(std::piecewise_construct, std::forward_as_tuple(txid), std::forward_as_tuple());
    CCoinsCacheEntry& entry = ret.first->second;
    size_t cachedCoinUsage = 0;
    if (ret.second) {
        bool fFound = false;
        try {
            fFound = pBackend->GetCoins(txid, entry.coins);
        } catch (...) {
            // Leave no half-made entry behind a failing view.
            mapCacheEntries.erase(ret.first);
            throw;
        }
        if (!fFound) {
            entry.coins.Clear();
            entry.flags = CCoinsCacheEntry::FRESH;
        } else if (entry.coins.IsPruned()) {
            entry.flags = CCoinsCacheEntry::FRESH;
        }
    } else {
        // Only an entry that was already cached has been counted in nCachedUsage. For a new one
        // the figure stays 0, so the modifier subtracts nothing.
        cachedCoinUsage = entry.coins.DynamicMemoryUsage();
    }
    // Whatever the caller does, the entry counts as changed.
    entry.flags |= CCoinsCacheEntry::DIRTY;
    return CCoinsModifier(*this, &*ret.first, cachedCoinUsage);
}

// Starts an empty record without asking the view below, which saves a lookup. For a non-coinbase
// the caller must know that no unspent version exists there, as only one in this cache is noticed.
// A coinbase may replace an unspent record, so it gains no FRESH: dropping it once spent would let
// the older record below show again.
CCoinsModifier CCoinsViewCache::ModifyNewCoins(const uint256& txid, bool coinbase)
{
    assert(!hasModifier);
    std::pair<CCoinsMap::iterator, bool> ret =
        mapCacheEntries.emplace(std::piecewise_construct, std::forward_as_tuple(txid), std::forward_as_tuple());
    CCoinsCacheEntry& entry = ret.first->second;
    if (!coinbase) {
        if (!entry.coins.IsPruned()) {
            throw std::logic_error("ModifyNewCoins should not find pre-existing coins on a non-coinbase unless they are pruned!");
        }
        // An entry not yet DIRTY mirrors the view below, which then has no
        // unspent version either.
        if (!(entry.flags & CCoinsCacheEntry::DIRTY)) entry.flags |= CCoinsCacheEntry::FRESH;
    }
    // The old record's usage leaves with it.
    nCachedUsage -= entry.coins.DynamicMemoryUsage();
    entry.coins.Clear();
    entry.flags |= CCoinsCacheEntry::DIRTY;
    return CCoinsModifier(*this, &*ret.first, 0);
}

uint256 CCoinsViewCache::GetBestBlock() const
{
    // Null stands for not yet read, so the view below is asked until it names a block.
    if (hashBestBlock.IsNull()) hashBestBlock = pBackend->GetBestBlock();
    return hashBestBlock;
}

void CCoinsViewCache::SetBestBlock(const uint256& hashBlockIn)
{
    hashBestBlock = hashBlockIn;
}

// Merges a child cache's changes into this one and empties the child's map on the way. Entries
// that are not DIRTY are discarded, since they hold no change.
bool CCoinsViewCache::BatchWrite(CCoinsMap& mapCoins, const uint256& hashBlockIn)
{
    assert(!hasModifier);
    for (CCoinsMap::iterator it = mapCoins.begin(); it != mapCoins.end();) {
        CCoinsCacheEntry& child = it->second;
        if (child.flags & CCoinsCacheEntry::DIRTY) {
            const bool fChildFresh = (child.flags & CCoinsCacheEntry::FRESH) != 0;
            CCoinsMap::iterator itUs = mapCacheEntries.find(it->first);
            if (itUs == mapCacheEntries.end()) {
                // A FRESH record spent again in the child never reaches here.
                if (!(fChildFresh && child.coins.IsPruned())) {
                    CCoinsCacheEntry& entry = mapCacheEntries[it->first];
                    // Swapping avoids copying the outputs; the child's entry is erased at the end
                    // of this pass anyway.
                    entry.coins.swap(child.coins);
                    nCachedUsage += entry.coins.DynamicMemoryUsage();
                    entry.flags = CCoinsCacheEntry::DIRTY;
                    if (fChildFresh) entry.flags |= CCoinsCacheEntry::FRESH;
                }
            } else {
                CCoinsCacheEntry& entry = itUs->second;
                if (fChildFresh && !entry.coins.IsPruned()) {
                    // The child entry stays with the child.
                    throw std::logic_error("FRESH flag misapplied to cache entry for base transaction with spendable outputs");
                }
                if ((entry.flags & CCoinsCacheEntry::FRESH) && child.coins.IsPruned()) {
                    // Created and spent again above the view below: nothing to write.
                    nCachedUsage -= entry.coins.DynamicMemoryUsage();
                    mapCacheEntries.erase(itUs);
                } else {
                    // FRESH stays as it is here: what the child knew of this cache says nothing of the view below.
                    nCachedUsage -= entry.coins.DynamicMemoryUsage();
                    entry.coins.swap(child.coins);
                    nCachedUsage += entry.coins.DynamicMemoryUsage();
                    entry.flags |= CCoinsCacheEntry::DIRTY;
                }
            }
        }
        it = mapCoins.erase(it);
    }
    hashBestBlock = hashBlockIn;
    return true;
}

void CCoinsViewCache::RecountUsage() const
{
    // A failed BatchWrite may already have moved or erased some entries, so the running total
    // can't be trusted and is built anew.
    nCachedUsage = 0;
    for (const CCoinsMap::value_type& entry : mapCacheEntries) nCachedUsage += entry.second.coins.DynamicMemoryUsage();
}

// One failure is final: the view below may have taken part of the changes, so later calls return
// false without trying again.
bool CCoinsViewCache::Flush()
{
    if (fFlushFailed) return false;
    bool fOk = false;
    try {
        fOk = pBackend->BatchWrite(mapCacheEntries, hashBestBlock);
    } catch (...) {
        fFlushFailed = true;
        RecountUsage();
        throw;
    }
    if (!fOk) {
        fFlushFailed = true;
        RecountUsage();
        return false;
    }
    mapCacheEntries.clear();
    nCachedUsage = 0;
    return true;
}

void CCoinsViewCache::Uncache(const uint256& txid)
{
    CCoinsMap::iterator it = mapCacheEntries.find(txid);
    // Flags of 0 mean the entry merely mirrors the view below and can be fetched again; a changed
    // one would be lost.
    if (it != mapCacheEntries.end() && it->second.flags == 0) {
        nCachedUsage -= it->second.coins.DynamicMemoryUsage();
        mapCacheEntries.erase(it);
    }
}

unsigned int CCoinsViewCache::GetCacheSize() const
{
    return mapCacheEntries.size();
}

const CTxOut& CCoinsViewCache::GetOutputFor(const CTxIn& input) const
{
    const CCoins* coins = AccessCoins(input.prevout.hash);
    // The caller must have established that the output exists and is unspent, as HaveInputs does.
    assert(coins && coins->IsAvailable(input.prevout.n));
    return coins->vout[input.prevout.n];
}

CAmount CCoinsViewCache::GetValueIn(const CTransaction& tx) const
{
    if (tx.IsCoinbaseTx()) return 0;
    CAmount nResult = 0;
    for (const CTxIn& in : tx.vin) nResult += GetOutputFor(in).nValue;
    return nResult;
}

bool CCoinsViewCache::HaveInputs(const CTransaction& tx) const
{
    if (!tx.IsCoinbaseTx()) {
        for (const CTxIn& in : tx.vin) {
            const CCoins* coins = AccessCoins(in.prevout.hash);
            if (!coins || !coins->IsAvailable(in.prevout.n)) return false;
        }
    }
    return true;
}

CCoinsModifier::CCoinsModifier(CCoinsViewCache& cacheIn, CCoinsMap::value_type* pEntryIn, size_t usage)
    : cache(cacheIn), pEntry(pEntryIn), cachedCoinUsage(usage)
{
    assert(!cache.hasModifier);
    cache.hasModifier = true;
}

// Ends the change: the usage recorded at the start is taken off and the new usage added. A record
// that was 200 bytes and is now 150 lowers nCachedUsage by 50.
CCoinsModifier::~CCoinsModifier()
{
    assert(cache.hasModifier);
    cache.hasModifier = false;
    CCoinsCacheEntry& entry = pEntry->second;
    entry.coins.Cleanup();
    cache.nCachedUsage -= cachedCoinUsage;
    if ((entry.flags & CCoinsCacheEntry::FRESH) && entry.coins.IsPruned()) {
        // The view below has no unspent version: drop it.
        const uint256 txid = pEntry->first;
        // Erasing goes by a copy of the key, because the original lies in the entry being
        // destroyed.
        cache.mapCacheEntries.erase(txid);
    } else {
        cache.nCachedUsage += entry.coins.DynamicMemoryUsage();
    }
}
