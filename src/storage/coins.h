// The unspent outputs of transactions: the coins record of one transaction
// with its disk form, the stack of coins views (an abstract view, a view that
// forwards to another, and the in-memory cache that sits over the chain-state
// database), the cache's write handle and the cursor over a view's records.
// Nothing here locks: the process-wide cache and the caches stacked on it are
// used under the validation lock, short-lived caches by the thread that made
// them.
#ifndef TAVRIN_STORAGE_COINS_H
#define TAVRIN_STORAGE_COINS_H

#include "base/memusage.h"
#include "base/prevector.h"
#include "base/slabpool.h"
#include "base/serialize.h"
#include "storage/compressor.h"
#include "types/amount.h"
#include "types/hash.h"
#include "types/transaction.h"
#include "types/uint256.h"

#include <boost/unordered_map.hpp>

#include <cassert>
#include <cstdint>
#include <utility>
#include <vector>

/**
 * The unspent outputs of one transaction, by output index; a spent (or
 * unspendable) output is a null CTxOut. Spending keeps the record clean: its
 * last output, if any, is unspent.
 *
 * Disk form (the chain-state value and nothing else):
 * - VarInt version (any value below 128, negative ones too, is one byte
 *   holding its low seven bits);
 * - VarInt code: bit 0 coinbase, bit 1 output 0 unspent, bit 2 output 1
 *   unspent, code / 8 the number of non-zero mask bytes, less one when
 *   neither of the first two outputs is unspent;
 * - mask bytes: bit i of byte b stands for output 2 + 8b + i;
 * - each unspent output through CTxOutCompressor, in index order;
 * - VarInt height.
 */
class CCoins
{
public:
    bool fCoinBase;
    /** Outputs by index; spent ones are null. */
    std::vector<CTxOut> vout;
    /** Height of the block that holds the transaction. */
    int nHeight;
    /** Version of the transaction. */
    int nVersion;

    /** An empty record: no outputs, height 0, version 0, not a coinbase. */
    CCoins() : fCoinBase(false), nHeight(0), nVersion(0) {}

    /** The record of a transaction at a height, without its unspendable outputs. */
    CCoins(const CTransaction& tx, int nHeightIn)
        : fCoinBase(tx.IsCoinbaseTx()), vout(tx.vout), nHeight(nHeightIn), nVersion(tx.nVersion)
    {
        ClearUnspendable();
    }

    /** Back to the empty record, releasing the output storage. */
    void Clear()
    {
        fCoinBase = false;
        std::vector<CTxOut>().swap(vout);
        nHeight = 0;
        nVersion = 0;
    }

    /** Drops the spent outputs at the end; an emptied list gives up its storage. */
    void Cleanup()
    {
        while (!vout.empty() && vout.back().IsNull()) vout.pop_back();
        if (vout.empty()) std::vector<CTxOut>().swap(vout);
    }

    /** Nulls every provably unspendable output, then cleans up. */
    void ClearUnspendable()
    {
        for (CTxOut& txout : vout) {
            if (txout.scriptPubKey.IsUnspendable()) txout.SetNull();
        }
        Cleanup();
    }

    void swap(CCoins& to)
    {
        std::swap(to.fCoinBase, fCoinBase);
        to.vout.swap(vout);
        std::swap(to.nHeight, nHeight);
        std::swap(to.nVersion, nVersion);
    }

    /** Equal when both are pruned, or when flag, height, version and outputs agree. */
    friend bool operator==(const CCoins& a, const CCoins& b)
    {
        if (a.IsPruned() && b.IsPruned()) return true;
        return a.fCoinBase == b.fCoinBase && a.nHeight == b.nHeight && a.nVersion == b.nVersion && a.vout == b.vout;
    }
    friend bool operator!=(const CCoins& a, const CCoins& b) { return !(a == b); }

    bool IsCoinBase() const { return fCoinBase; }

    /** Adds to nBytes the mask bytes up to the last non-zero one, and to
     *  nNonzeroBytes the non-zero ones, for outputs 2 onwards. */
    void CalcMaskSize(unsigned int& nBytes, unsigned int& nNonzeroBytes) const;

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        unsigned int nMaskSize = 0, nMaskCode = 0;
        CalcMaskSize(nMaskSize, nMaskCode);
        const bool fFirst = vout.size() > 0 && !vout[0].IsNull();
        const bool fSecond = vout.size() > 1 && !vout[1].IsNull();
        // A pruned record has no disk form: its key is erased instead.
        assert(fFirst || fSecond || nMaskCode);
        const unsigned int nCode = 8 * (nMaskCode - (fFirst || fSecond ? 0 : 1)) + (fCoinBase ? 1 : 0) +
                                   (fFirst ? 2 : 0) + (fSecond ? 4 : 0);
        WriteVarInt(s, nVersion);
        WriteVarInt(s, nCode);
        for (unsigned int b = 0; b < nMaskSize; b++) {
            unsigned char chAvail = 0;
            for (unsigned int i = 0; i < 8 && 2 + b * 8 + i < vout.size(); i++) {
                if (!vout[2 + b * 8 + i].IsNull()) chAvail |= (1 << i);
            }
            ::Serialize(s, chAvail);
        }
        for (const CTxOut& txout : vout) {
            if (!txout.IsNull()) s << CTxOutCompressor(REF(txout));
        }
        WriteVarInt(s, nHeight);
    }

    template <typename Stream>
    void Unserialize(Stream& s)
    {
        nVersion = ReadVarInt<Stream, int>(s);
        const unsigned int nCode = ReadVarInt<Stream, unsigned int>(s);
        fCoinBase = nCode & 1;
        unsigned int nMaskCode = (nCode / 8) + ((nCode & 6) != 0 ? 0 : 1);
        // The mask grows with the bytes read, never ahead of them; a record
        // of up to 130 outputs keeps it inline.
        prevector<16, unsigned char> vMask;
        while (nMaskCode > 0) {
            unsigned char chAvail = 0;
            ::Unserialize(s, chAvail);
            vMask.push_back(chAvail);
            if (chAvail != 0) nMaskCode--;
        }
        // Assigning in place keeps the storage of a record read into before.
        vout.assign(2 + 8 * vMask.size(), CTxOut());
        if (nCode & 2) s >> CTxOutCompressor(vout[0]);
        if (nCode & 4) s >> CTxOutCompressor(vout[1]);
        for (size_t b = 0; b < vMask.size(); b++) {
            for (unsigned int p = 0; p < 8; p++) {
                if (vMask[b] & (1 << p)) s >> CTxOutCompressor(vout[2 + 8 * b + p]);
            }
        }
        nHeight = ReadVarInt<Stream, int>(s);
        Cleanup();
    }

    /** Nulls output nPos and cleans up; false (record unchanged) when it is
     *  out of range or already spent. */
    bool Spend(uint32_t nPos);

    bool IsAvailable(unsigned int nPos) const { return nPos < vout.size() && !vout[nPos].IsNull(); }

    /** No unspent output (no outputs at all included). */
    bool IsPruned() const
    {
        for (const CTxOut& out : vout) {
            if (!out.IsNull()) return false;
        }
        return true;
    }

    /** Heap bytes of the output list and of the scripts held outside it. */
    size_t DynamicMemoryUsage() const
    {
        size_t ret = memusage::DynamicUsage(vout);
        for (const CTxOut& out : vout) ret += memusage::DynamicUsage(out.scriptPubKey);
        return ret;
    }
};

/** Hashes transaction ids with SipHash under two keys of its own (GetRandSalt). */
class SaltedTxidHasher
{
private:
    const uint64_t k0, k1;

    explicit SaltedTxidHasher(const std::pair<uint64_t, uint64_t>& salt) : k0(salt.first), k1(salt.second) {}

public:
    SaltedTxidHasher();

    size_t operator()(const uint256& txid) const { return SipHashUint256(k0, k1, txid); }
};

/** One cached record and its state against the view below. */
struct CCoinsCacheEntry
{
    CCoins coins;
    unsigned char flags;

    enum Flags {
        /** The record may differ from the view below: write it at the next flush. */
        DIRTY = (1 << 0),
        /** The view below has no unspent version of it: drop it, rather than
         *  write it, once it is pruned. */
        FRESH = (1 << 1),
    };

    CCoinsCacheEntry() : flags(0) {}
};

/** A view's records; their nodes come from a slab pool, as a cache of the
 *  whole chain state holds millions. */
typedef boost::unordered_map<uint256, CCoinsCacheEntry, SaltedTxidHasher, std::equal_to<uint256>,
                             CSlabAllocator<std::pair<const uint256, CCoinsCacheEntry>>>
    CCoinsMap;

/** A walk over a view's records in key order. */
class CCoinsViewCursor
{
public:
    explicit CCoinsViewCursor(const uint256& hashBlockIn) : hashBlock(hashBlockIn) {}
    virtual ~CCoinsViewCursor() {}

    virtual bool GetKey(uint256& key) const = 0;
    virtual bool GetValue(CCoins& coins) const = 0;
    virtual unsigned int GetValueSize() const = 0;

    virtual bool Valid() const = 0;
    virtual void Next() = 0;

    /** The best block of the view when the cursor was made. */
    const uint256& GetBestBlock() const { return hashBlock; }

private:
    uint256 hashBlock;
};

/** A view of the unspent outputs. This base view has none. */
class CCoinsView
{
public:
    /** The record of a transaction; false when the view has none. */
    virtual bool GetCoins(const uint256& txid, CCoins& coins) const;

    /** Whether the view has a record of the transaction. */
    virtual bool HaveCoins(const uint256& txid) const;

    /** The block whose state the view holds; zero when unknown. */
    virtual uint256 GetBestBlock() const;

    /**
     * Takes the changed entries of a map and the best block. A view erases from
     * the map each entry it has taken, and no other: what stays in the map after
     * a false result or an exception is what the caller still holds.
     */
    virtual bool BatchWrite(CCoinsMap& mapCoins, const uint256& hashBlock);

    /** A new cursor over the view's records, owned by the caller; null when the view has none. */
    virtual CCoinsViewCursor* Cursor() const;

    virtual ~CCoinsView() {}
};

/** A view that forwards every operation to another view, which it does not own. */
class CCoinsViewBacked : public CCoinsView
{
protected:
    CCoinsView* pBackend;

public:
    explicit CCoinsViewBacked(CCoinsView* viewIn);
    bool GetCoins(const uint256& txid, CCoins& coins) const override;
    bool HaveCoins(const uint256& txid) const override;
    uint256 GetBestBlock() const override;
    bool BatchWrite(CCoinsMap& mapCoins, const uint256& hashBlock) override;
    CCoinsViewCursor* Cursor() const override;
    void SetBackend(CCoinsView* viewIn);
};

class CCoinsViewCache;

/**
 * Write access to one cached record, for the lifetime of the handle. When it
 * ends, the record is cleaned up, the cache's usage brought up to date and a
 * FRESH record that ended pruned dropped. One handle per cache at a time.
 */
class CCoinsModifier
{
private:
    CCoinsViewCache& cache;
    CCoinsMap::value_type* pEntry;
    size_t cachedCoinUsage;

    CCoinsModifier(CCoinsViewCache& cacheIn, CCoinsMap::value_type* pEntryIn, size_t usage);

public:
    CCoinsModifier(const CCoinsModifier&) = delete;
    CCoinsModifier& operator=(const CCoinsModifier&) = delete;

    CCoins* operator->() { return &pEntry->second.coins; }
    CCoins& operator*() { return pEntry->second.coins; }
    ~CCoinsModifier();
    friend class CCoinsViewCache;
};

/**
 * A view that keeps records in memory over another view and writes the
 * changed ones down on Flush. When a flush fails (a false result or an
 * exception from below), the cache keeps every entry the view below did not
 * take and refuses every later flush, so that no newer best block is ever
 * written over changes that were lost.
 */
class CCoinsViewCache : public CCoinsViewBacked
{
protected:
    /** A CCoinsModifier on this cache is outstanding. */
    bool hasModifier;

    // Lookups fill the cache, hence mutable.
    mutable uint256 hashBestBlock;
    mutable CCoinsMap mapCacheEntries;
    /** Sum of the records' DynamicMemoryUsage. */
    mutable size_t nCachedUsage;

    /** A flush failed: the view below may lack changes, so nothing more is written. */
    bool fFlushFailed;

public:
    explicit CCoinsViewCache(CCoinsView* baseIn);
    ~CCoinsViewCache();

    CCoinsViewCache(const CCoinsViewCache&) = delete;
    CCoinsViewCache& operator=(const CCoinsViewCache&) = delete;

    bool GetCoins(const uint256& txid, CCoins& coins) const override;
    bool HaveCoins(const uint256& txid) const override;
    uint256 GetBestBlock() const override;
    void SetBestBlock(const uint256& hashBlock);
    /** Merges a child cache's map into this one, erasing each child entry as
     *  it is merged. Throws std::logic_error on flags that contradict this cache. */
    bool BatchWrite(CCoinsMap& mapCoins, const uint256& hashBlock) override;

    /** Whether a record of the transaction is cached, without fetching it. */
    bool HaveCoinsInCache(const uint256& txid) const;

    /** The record of a transaction (fetched when needed) or null. The pointer
     *  lasts until the entry is modified, merged over, flushed or uncached. */
    const CCoins* AccessCoins(const uint256& txid) const;

    /** A handle on the record of a transaction, fetched when needed, created
     *  empty when absent; the entry becomes DIRTY. */
    CCoinsModifier ModifyCoins(const uint256& txid);

    /**
     * A handle on a cleared record for the outputs of a transaction being
     * added, fetching nothing. For a non-coinbase the cached record must be
     * pruned (std::logic_error otherwise), and the entry becomes FRESH unless
     * it is DIRTY; a coinbase may overwrite a record and never becomes FRESH.
     */
    CCoinsModifier ModifyNewCoins(const uint256& txid, bool coinbase);

    /**
     * Writes every entry and the best block into the view below. Entries leave
     * the cache as the view below takes them. On a false result or an
     * exception (which is passed on) the cache keeps what was not taken, and
     * from then on answers false without calling the view below.
     */
    bool Flush();

    /** Whether a flush has failed, so that every later one is refused. */
    bool FlushFailed() const { return fFlushFailed; }

    /** Drops the entry of a transaction when it is neither DIRTY nor FRESH. */
    void Uncache(const uint256& txid);

    /** Number of cached entries. */
    unsigned int GetCacheSize() const;

    /** Bytes held: the map's nodes and buckets and the records' own usage. */
    size_t DynamicMemoryUsage() const;

    /** Sum of the outputs the inputs spend; 0 for a coinbase. No range check. */
    CAmount GetValueIn(const CTransaction& tx) const;

    /** Whether every input's output is present and unspent; true for a coinbase. */
    bool HaveInputs(const CTransaction& tx) const;

    /** The output an input spends, which must be available. */
    const CTxOut& GetOutputFor(const CTxIn& input) const;

    friend class CCoinsModifier;

private:
    CCoinsMap::iterator FetchCoins(const uint256& txid) const;
    /** Sets nCachedUsage from the entries the map holds. */
    void RecountUsage() const;
};

#endif
