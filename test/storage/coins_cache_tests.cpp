// The coins views and cache: the merge of a child cache row by row, the
// entry flags, usage accounting, failed flushes, and a long random run against
// a plain map.
#include "storage/coins.h"

#include "base/utilstrencodings.h"

#include "support/helpers.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using test::Bytes;

const unsigned char DIRTY = CCoinsCacheEntry::DIRTY;
const unsigned char FRESH = CCoinsCacheEntry::FRESH;

/** The heap-block cost, written out apart from the node's own. */
size_t B(size_t n)
{
    return n == 0 ? 0 : (n + 31) / 16 * 16;
}

uint256 Txid(unsigned int n)
{
    uint256 id;
    for (int i = 0; i < 4; i++) id.begin()[i] = static_cast<unsigned char>(n >> (8 * i));
    id.begin()[31] = 0x77;
    return id;
}

CScript KeyHashScript(unsigned char seed)
{
    return CScript() << OP_DUP << OP_HASH160 << Bytes(20, seed) << OP_EQUALVERIFY << OP_CHECKSIG;
}

/** A record with one unspent output of the given value (none for a negative value). */
CCoins OneOutput(CAmount nValue)
{
    CCoins coins;
    coins.nVersion = 1;
    coins.nHeight = 10;
    if (nValue >= 0) coins.vout.emplace_back(nValue, KeyHashScript(1));
    return coins;
}

/** A view over a plain map. It records what BatchWrite hands it, erases from
 *  the map what it takes, and can be told to answer false or to throw. */
class TestView : public CCoinsView
{
public:
    enum Mode { WORKS, ANSWERS_FALSE, THROWS };

    std::map<uint256, CCoins> mapRecords;
    uint256 hashBest;
    Mode mode = WORKS;
    /** Keep pruned records rather than erasing them (a view may hand out pruned records). */
    bool fKeepPruned = false;
    mutable int nGetCoins = 0;
    mutable int nGetBestBlock = 0;
    int nBatchWrites = 0;
    /** The flags of the entries of the last batch. */
    std::map<uint256, unsigned char> mapSeenFlags;

    bool GetCoins(const uint256& txid, CCoins& coins) const override
    {
        nGetCoins++;
        auto it = mapRecords.find(txid);
        if (it == mapRecords.end()) return false;
        coins = it->second;
        return true;
    }
    bool HaveCoins(const uint256& txid) const override
    {
        auto it = mapRecords.find(txid);
        return it != mapRecords.end() && !it->second.IsPruned();
    }
    uint256 GetBestBlock() const override
    {
        nGetBestBlock++;
        return hashBest;
    }
    bool BatchWrite(CCoinsMap& mapCoins, const uint256& hashBlock) override
    {
        nBatchWrites++;
        mapSeenFlags.clear();
        for (const auto& entry : mapCoins) mapSeenFlags[entry.first] = entry.second.flags;
        if (mode == ANSWERS_FALSE) return false;
        if (mode == THROWS) throw std::runtime_error("disk on fire");
        for (auto it = mapCoins.begin(); it != mapCoins.end();) {
            if (it->second.flags & DIRTY) {
                if (it->second.coins.IsPruned() && !fKeepPruned) {
                    mapRecords.erase(it->first);
                } else {
                    mapRecords[it->first] = it->second.coins;
                }
            }
            it = mapCoins.erase(it);
        }
        if (!hashBlock.IsNull()) hashBest = hashBlock;
        return true;
    }
};

/** A cache whose entries a test can set and read directly. */
class CacheProbe : public CCoinsViewCache
{
public:
    explicit CacheProbe(CCoinsView* base) : CCoinsViewCache(base) {}

    void Put(const uint256& txid, const CCoins& coins, unsigned char flags)
    {
        CCoinsCacheEntry& entry = mapCacheEntries[txid];
        nCachedUsage -= entry.coins.DynamicMemoryUsage();
        entry.coins = coins;
        entry.flags = flags;
        nCachedUsage += entry.coins.DynamicMemoryUsage();
    }

    /** The entry's flags, or -1 when nothing is cached. */
    int Flags(const uint256& txid) const
    {
        auto it = mapCacheEntries.find(txid);
        return it == mapCacheEntries.end() ? -1 : it->second.flags;
    }

    std::map<uint256, std::pair<CCoins, unsigned char>> Entries() const
    {
        std::map<uint256, std::pair<CCoins, unsigned char>> entries;
        for (const auto& entry : mapCacheEntries) entries[entry.first] = {entry.second.coins, entry.second.flags};
        return entries;
    }

    /** The ids in the map's own order. */
    std::vector<uint256> Order() const
    {
        std::vector<uint256> ids;
        for (const auto& entry : mapCacheEntries) ids.push_back(entry.first);
        return ids;
    }

    /** DynamicMemoryUsage as the accounting rule computes it from scratch. */
    size_t ExpectedUsage() const
    {
        size_t nRecords = 0;
        for (const auto& entry : mapCacheEntries) nRecords += entry.second.coins.DynamicMemoryUsage();
        return 112 * mapCacheEntries.size() + B(8 * mapCacheEntries.bucket_count()) + nRecords;
    }
};

bool SameEntries(const std::map<uint256, std::pair<CCoins, unsigned char>>& a,
                 const std::map<uint256, std::pair<CCoins, unsigned char>>& b)
{
    if (a.size() != b.size()) return false;
    for (const auto& entry : a) {
        auto it = b.find(entry.first);
        if (it == b.end() || it->second.second != entry.second.second) return false;
        // Exact records, not only equal ones: pruned records too must match.
        const CCoins& x = entry.second.first;
        const CCoins& y = it->second.first;
        if (x.vout != y.vout || x.fCoinBase != y.fCoinBase || x.nHeight != y.nHeight || x.nVersion != y.nVersion) return false;
    }
    return true;
}

} // namespace

TEST(CoinsCacheMerge, OneRowPerCase)
{
    // Values: ABSENT (no entry), PRUNED (an empty record) or one output of that value.
    const CAmount ABSENT = -2, PRUNED = -1;
    const int THROWS = -3;
    struct Row {
        CAmount nChild;
        unsigned char childFlags;
        CAmount nParent;
        unsigned char parentFlags;
        CAmount nResult; // or THROWS
        int resultFlags; // -1: no entry
    };
    const std::vector<Row> rows = {
        // A child entry that is not DIRTY is dropped, whatever is here.
        {100, 0, ABSENT, 0, ABSENT, -1},
        {PRUNED, FRESH, 50, DIRTY, 50, DIRTY},
        {100, 0, 50, 0, 50, 0},
        // DIRTY and FRESH but pruned, nothing here: nothing to carry.
        {PRUNED, DIRTY | FRESH, ABSENT, 0, ABSENT, -1},
        // Other DIRTY entries with nothing here are created, FRESH carried.
        {PRUNED, DIRTY, ABSENT, 0, PRUNED, DIRTY},
        {100, DIRTY, ABSENT, 0, 100, DIRTY},
        {100, DIRTY | FRESH, ABSENT, 0, 100, DIRTY | FRESH},
        // FRESH over a record here with unspent outputs is a contradiction.
        {100, DIRTY | FRESH, 50, 0, THROWS, 0},
        {PRUNED, DIRTY | FRESH, 50, DIRTY | FRESH, THROWS, 0},
        // Pruned over a FRESH entry: the entry goes.
        {PRUNED, DIRTY, 50, DIRTY | FRESH, ABSENT, -1},
        {PRUNED, DIRTY | FRESH, PRUNED, FRESH, ABSENT, -1},
        // Otherwise the child's record replaces ours, DIRTY added, our FRESH kept.
        {100, DIRTY, 50, FRESH, 100, DIRTY | FRESH},
        {100, DIRTY, 50, 0, 100, DIRTY},
        {PRUNED, DIRTY, 50, 0, PRUNED, DIRTY},
        {100, DIRTY | FRESH, PRUNED, DIRTY, 100, DIRTY},
        {100, DIRTY | FRESH, PRUNED, 0, 100, DIRTY},
    };
    const uint256 txid = Txid(1);
    for (size_t i = 0; i < rows.size(); i++) {
        const Row& row = rows[i];
        TestView base;
        CacheProbe parent(&base);
        if (row.nParent != ABSENT) parent.Put(txid, OneOutput(row.nParent), row.parentFlags);
        CacheProbe child(&parent);
        if (row.nChild != ABSENT) child.Put(txid, OneOutput(row.nChild), row.childFlags);
        child.SetBestBlock(Txid(999));

        if (row.nResult == THROWS) {
            try {
                child.Flush();
                ADD_FAILURE() << "row " << i << " did not throw";
            } catch (const std::logic_error& e) {
                EXPECT_STREQ(e.what(), "FRESH flag misapplied to cache entry for base transaction with spendable outputs") << i;
            }
            EXPECT_EQ(child.Flags(txid), row.childFlags) << i;
            EXPECT_EQ(parent.Flags(txid), row.parentFlags) << i;
            EXPECT_EQ(parent.AccessCoins(txid)->vout[0].nValue, row.nParent) << i;
            continue;
        }

        EXPECT_TRUE(child.Flush()) << i;
        EXPECT_EQ(child.GetCacheSize(), 0u) << i;
        EXPECT_EQ(child.DynamicMemoryUsage(), child.ExpectedUsage()) << i;
        EXPECT_EQ(parent.DynamicMemoryUsage(), parent.ExpectedUsage()) << i;
        EXPECT_EQ(parent.GetBestBlock(), Txid(999)) << i;

        // What the view below is handed shows the entry's flags.
        EXPECT_TRUE(parent.Flush()) << i;
        const auto seen = base.mapSeenFlags.find(txid);
        if (row.resultFlags < 0) {
            EXPECT_TRUE(seen == base.mapSeenFlags.end()) << i;
        } else {
            ASSERT_TRUE(seen != base.mapSeenFlags.end()) << i;
            EXPECT_EQ(seen->second, row.resultFlags) << i;
        }
        const bool fStored = base.mapRecords.count(txid) != 0;
        EXPECT_EQ(fStored, row.nResult >= 0 && (row.resultFlags & DIRTY)) << i;
        if (fStored) {
            EXPECT_EQ(base.mapRecords[txid].vout[0].nValue, row.nResult) << i;
        }
    }
}

TEST(CoinsCache, LookupsFillTheCacheOnlyWithWhatExists)
{
    TestView base;
    base.mapRecords[Txid(1)] = OneOutput(5);
    base.mapRecords[Txid(2)] = OneOutput(-1); // a pruned record below
    CacheProbe cache(&base);

    EXPECT_FALSE(cache.HaveCoins(Txid(3)));
    EXPECT_EQ(cache.AccessCoins(Txid(3)), nullptr);
    CCoins out;
    EXPECT_FALSE(cache.GetCoins(Txid(3), out));
    EXPECT_EQ(cache.GetCacheSize(), 0u);
    EXPECT_FALSE(cache.HaveCoinsInCache(Txid(3)));

    EXPECT_TRUE(cache.HaveCoins(Txid(1)));
    EXPECT_EQ(cache.Flags(Txid(1)), 0);
    EXPECT_FALSE(cache.HaveCoins(Txid(2)));
    EXPECT_EQ(cache.Flags(Txid(2)), FRESH);
    ASSERT_TRUE(cache.GetCoins(Txid(1), out));
    EXPECT_EQ(out.vout[0].nValue, 5);
    EXPECT_EQ(cache.DynamicMemoryUsage(), cache.ExpectedUsage());

    // Cached now: the view below is not asked again.
    const int nAsked = base.nGetCoins;
    EXPECT_NE(cache.AccessCoins(Txid(1)), nullptr);
    EXPECT_EQ(base.nGetCoins, nAsked);

    // Uncache drops only entries with no flags.
    {
        CCoinsModifier m = cache.ModifyCoins(Txid(1));
    }
    cache.Uncache(Txid(1));
    cache.Uncache(Txid(2));
    EXPECT_TRUE(cache.HaveCoinsInCache(Txid(1))) << "DIRTY";
    EXPECT_TRUE(cache.HaveCoinsInCache(Txid(2))) << "FRESH";
    base.mapRecords[Txid(4)] = OneOutput(6);
    EXPECT_TRUE(cache.HaveCoins(Txid(4)));
    cache.Uncache(Txid(4));
    EXPECT_FALSE(cache.HaveCoinsInCache(Txid(4)));
    EXPECT_EQ(cache.DynamicMemoryUsage(), cache.ExpectedUsage());
}

TEST(CoinsCache, EmptyCacheUsageIsTheBucketArray)
{
    TestView base;
    CacheProbe cache(&base);
    EXPECT_EQ(cache.DynamicMemoryUsage(), cache.ExpectedUsage());
    EXPECT_EQ(cache.DynamicMemoryUsage() % 16, 0u);
}

TEST(CoinsCache, BestBlockIsAskedForOnce)
{
    TestView base;
    base.hashBest = Txid(42);
    CCoinsViewCache cache(&base);
    EXPECT_EQ(cache.GetBestBlock(), Txid(42));
    EXPECT_EQ(cache.GetBestBlock(), Txid(42));
    EXPECT_EQ(base.nGetBestBlock, 1);
    cache.SetBestBlock(Txid(43));
    EXPECT_EQ(cache.GetBestBlock(), Txid(43));
    EXPECT_EQ(base.nGetBestBlock, 1);
}

TEST(CoinsCache, ModifiersCreateAndDropEntries)
{
    TestView base;
    base.mapRecords[Txid(1)] = OneOutput(5);
    CacheProbe cache(&base);

    // An absent record: DIRTY and FRESH while the handle lives, gone when it ends empty.
    const size_t nUsage = cache.DynamicMemoryUsage();
    {
        CCoinsModifier m = cache.ModifyCoins(Txid(2));
        EXPECT_TRUE(m->IsPruned());
        EXPECT_EQ(cache.Flags(Txid(2)), DIRTY | FRESH);
    }
    EXPECT_FALSE(cache.HaveCoinsInCache(Txid(2)));
    EXPECT_EQ(cache.DynamicMemoryUsage(), nUsage);

    // Growing a record counts its new storage; spending it back to nothing
    // from below leaves a DIRTY pruned entry (an erase for the view below).
    {
        CCoinsModifier m = cache.ModifyCoins(Txid(1));
        EXPECT_EQ(cache.Flags(Txid(1)), DIRTY);
        m->vout.emplace_back(7, CScript() << Bytes(40, 1) << OP_CHECKSIG);
    }
    EXPECT_EQ(cache.DynamicMemoryUsage(), cache.ExpectedUsage());
    {
        CCoinsModifier m = cache.ModifyCoins(Txid(1));
        EXPECT_TRUE(m->Spend(0));
        EXPECT_TRUE((*m).Spend(1));
    }
    EXPECT_TRUE(cache.HaveCoinsInCache(Txid(1)));
    EXPECT_EQ(cache.Flags(Txid(1)), DIRTY);
    EXPECT_TRUE(cache.AccessCoins(Txid(1))->vout.empty());
    EXPECT_EQ(cache.DynamicMemoryUsage(), cache.ExpectedUsage());
    EXPECT_TRUE(cache.Flush());
    EXPECT_EQ(base.mapRecords.count(Txid(1)), 0u);

    // A pruned record from below holds nothing to erase there: the entry is
    // FRESH, so a record made in it and spent again never reaches the view below.
    base.fKeepPruned = true;
    base.mapRecords[Txid(3)] = OneOutput(-1);
    {
        CCoinsModifier m = cache.ModifyCoins(Txid(3));
        EXPECT_TRUE(m->IsPruned());
        EXPECT_EQ(cache.Flags(Txid(3)), DIRTY | FRESH);
        *m = OneOutput(4);
    }
    {
        CCoinsModifier m = cache.ModifyCoins(Txid(3));
        EXPECT_TRUE(m->Spend(0));
    }
    EXPECT_FALSE(cache.HaveCoinsInCache(Txid(3)));
    EXPECT_EQ(cache.DynamicMemoryUsage(), cache.ExpectedUsage());
}

TEST(CoinsCache, ModifyNewCoins)
{
    TestView base;
    base.mapRecords[Txid(1)] = OneOutput(5);
    CacheProbe cache(&base);

    // A non-coinbase must not find unspent outputs cached.
    ASSERT_NE(cache.AccessCoins(Txid(1)), nullptr);
    try {
        cache.ModifyNewCoins(Txid(1), false);
        ADD_FAILURE() << "no exception";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "ModifyNewCoins should not find pre-existing coins on a non-coinbase unless they are pruned!");
    }
    EXPECT_EQ(cache.Flags(Txid(1)), 0);
    {
        // The failed attempt left no handle behind.
        CCoinsModifier m = cache.ModifyCoins(Txid(1));
    }

    // A pruned clean record: the new one is DIRTY and FRESH.
    cache.Put(Txid(2), OneOutput(-1), 0);
    {
        CCoinsModifier m = cache.ModifyNewCoins(Txid(2), false);
        *m = OneOutput(9);
    }
    EXPECT_EQ(cache.Flags(Txid(2)), DIRTY | FRESH);

    // A pruned DIRTY record (an erase still owed below) does not become FRESH.
    cache.Put(Txid(3), OneOutput(-1), DIRTY);
    {
        CCoinsModifier m = cache.ModifyNewCoins(Txid(3), false);
        *m = OneOutput(9);
    }
    EXPECT_EQ(cache.Flags(Txid(3)), DIRTY);

    // Nothing is fetched for a new record.
    const int nAsked = base.nGetCoins;
    {
        CCoinsModifier m = cache.ModifyNewCoins(Txid(4), false);
        *m = OneOutput(9);
    }
    EXPECT_EQ(base.nGetCoins, nAsked);
    EXPECT_EQ(cache.Flags(Txid(4)), DIRTY | FRESH);

    // A coinbase may overwrite a record and never becomes FRESH; the old
    // record's usage leaves with it.
    cache.Put(Txid(5), OneOutput(-1), 0);
    CCoins big = OneOutput(1);
    big.vout.resize(30, CTxOut(2, CScript() << Bytes(40, 3)));
    cache.Put(Txid(6), big, 0);
    for (unsigned int n : {5u, 6u}) {
        CCoinsModifier m = cache.ModifyNewCoins(Txid(n), true);
        EXPECT_TRUE(m->vout.empty());
        *m = OneOutput(8);
    }
    EXPECT_EQ(cache.Flags(Txid(5)), DIRTY);
    EXPECT_EQ(cache.Flags(Txid(6)), DIRTY);
    EXPECT_EQ(cache.DynamicMemoryUsage(), cache.ExpectedUsage());
}

TEST(CoinsCache, InputsOfTransactions)
{
    TestView base;
    CCoins coins = OneOutput(5);
    coins.vout.emplace_back(7, KeyHashScript(2));
    base.mapRecords[Txid(1)] = coins;
    CCoinsViewCache cache(&base);

    CMutableTransaction spend;
    spend.vin.emplace_back(Txid(1), 0);
    spend.vin.emplace_back(Txid(1), 1);
    EXPECT_TRUE(cache.HaveInputs(CTransaction(spend)));
    EXPECT_EQ(cache.GetValueIn(CTransaction(spend)), 12);
    EXPECT_EQ(cache.GetOutputFor(spend.vin[1]).nValue, 7);

    spend.vin.emplace_back(Txid(1), 2); // past the outputs
    EXPECT_FALSE(cache.HaveInputs(CTransaction(spend)));
    spend.vin.back() = CTxIn(Txid(2), 0); // no such transaction
    EXPECT_FALSE(cache.HaveInputs(CTransaction(spend)));

    CMutableTransaction coinbase;
    coinbase.vin.resize(1);
    base.nGetCoins = 0;
    EXPECT_TRUE(cache.HaveInputs(CTransaction(coinbase)));
    EXPECT_EQ(cache.GetValueIn(CTransaction(coinbase)), 0);
    EXPECT_EQ(base.nGetCoins, 0);
}

TEST(CoinsCacheDeathTest, MisuseStopsTheProcess)
{
    TestView base;
    CCoinsViewCache cache(&base);
    EXPECT_DEATH(cache.GetOutputFor(CTxIn(Txid(1), 0)), "coins && coins->IsAvailable\\(input.prevout.n\\)");
    EXPECT_DEATH(
        {
            CCoinsModifier a = cache.ModifyCoins(Txid(1));
            CCoinsModifier b = cache.ModifyCoins(Txid(2));
        },
        "!hasModifier");
    EXPECT_DEATH(
        {
            CCoinsViewCache child(&cache);
            CCoinsModifier a = cache.ModifyCoins(Txid(1));
            child.Flush();
        },
        "!hasModifier");
}

// A failed flush keeps every entry the view below did not take, and refuses
// every later flush, so no newer best block is written over lost changes.
TEST(CoinsCacheFailedFlush, BaseAnswersFalseOrThrows)
{
    for (TestView::Mode mode : {TestView::ANSWERS_FALSE, TestView::THROWS}) {
        TestView base;
        base.mapRecords[Txid(1)] = OneOutput(1);
        base.mapRecords[Txid(2)] = OneOutput(2);
        CacheProbe cache(&base);
        cache.AccessCoins(Txid(1)); // clean
        {
            CCoinsModifier m = cache.ModifyCoins(Txid(2)); // DIRTY
            m->Spend(0);
        }
        for (unsigned int n = 3; n < 40; n++) { // DIRTY and FRESH
            CCoinsModifier m = cache.ModifyNewCoins(Txid(n), false);
            *m = OneOutput(n);
            m->vout.emplace_back(n, CScript() << Bytes(50, n));
        }
        cache.SetBestBlock(Txid(500));
        const auto entries = cache.Entries();
        const size_t nUsage = cache.DynamicMemoryUsage();

        base.mode = mode;
        if (mode == TestView::THROWS) {
            EXPECT_THROW(cache.Flush(), std::runtime_error);
        } else {
            EXPECT_FALSE(cache.Flush());
        }
        EXPECT_TRUE(cache.FlushFailed());
        EXPECT_EQ(base.nBatchWrites, 1);
        EXPECT_TRUE(SameEntries(cache.Entries(), entries));
        EXPECT_EQ(cache.DynamicMemoryUsage(), nUsage);
        EXPECT_EQ(cache.DynamicMemoryUsage(), cache.ExpectedUsage());

        // The view below works again: the cache still refuses, without asking it.
        base.mode = TestView::WORKS;
        EXPECT_FALSE(cache.Flush());
        EXPECT_EQ(base.nBatchWrites, 1);
        EXPECT_TRUE(base.hashBest.IsNull());
        EXPECT_EQ(base.mapRecords.size(), 2u);
        EXPECT_TRUE(SameEntries(cache.Entries(), entries));
        // It still answers lookups from what it holds.
        EXPECT_FALSE(cache.HaveCoins(Txid(2)));
        EXPECT_TRUE(cache.HaveCoins(Txid(3)));
    }
}

TEST(CoinsCacheFailedFlush, ParentThrowingMidMergeLeavesTheRestInTheChild)
{
    TestView base;
    CacheProbe parent(&base);
    const uint256 clash = Txid(1000);
    parent.Put(clash, OneOutput(1), DIRTY);

    CacheProbe child(&parent);
    for (unsigned int n = 0; n < 60; n++) {
        CCoins coins = OneOutput(n);
        coins.vout.emplace_back(n, CScript() << Bytes(30 + n, 1));
        child.Put(Txid(n), coins, n % 3 == 0 ? DIRTY | FRESH : DIRTY);
    }
    // FRESH over the parent's unspent record: the merge stops there.
    child.Put(clash, OneOutput(2), DIRTY | FRESH);
    const std::vector<uint256> order = child.Order();
    const auto before = child.Entries();
    size_t nClash = 0;
    while (order[nClash] != clash) nClash++;

    EXPECT_THROW(child.Flush(), std::logic_error);
    EXPECT_TRUE(child.FlushFailed());

    // The child holds exactly the entries from the clash on, unchanged.
    const auto after = child.Entries();
    EXPECT_EQ(after.size(), order.size() - nClash);
    for (size_t i = 0; i < order.size(); i++) {
        const bool fMerged = i < nClash;
        EXPECT_EQ(after.count(order[i]), fMerged ? 0u : 1u) << i;
        EXPECT_EQ(parent.HaveCoinsInCache(order[i]), fMerged || order[i] == clash) << i;
        if (!fMerged) {
            EXPECT_EQ(after.at(order[i]).second, before.at(order[i]).second);
            EXPECT_TRUE(after.at(order[i]).first == before.at(order[i]).first);
        }
    }
    EXPECT_EQ(child.DynamicMemoryUsage(), child.ExpectedUsage());
    EXPECT_EQ(parent.DynamicMemoryUsage(), parent.ExpectedUsage());
    EXPECT_TRUE(parent.AccessCoins(clash)->vout[0].nValue == 1);

    // Latched: the parent is not asked again.
    const size_t nParent = parent.GetCacheSize();
    EXPECT_FALSE(child.Flush());
    EXPECT_EQ(parent.GetCacheSize(), nParent);
    EXPECT_EQ(child.Entries().size(), after.size());
}

TEST(CoinsCacheFailedFlush, SuccessEmptiesTheCache)
{
    TestView base;
    CacheProbe cache(&base);
    for (unsigned int n = 0; n < 10; n++) {
        CCoinsModifier m = cache.ModifyNewCoins(Txid(n), false);
        *m = OneOutput(n);
    }
    cache.SetBestBlock(Txid(77));
    EXPECT_TRUE(cache.Flush());
    EXPECT_FALSE(cache.FlushFailed());
    EXPECT_EQ(cache.GetCacheSize(), 0u);
    EXPECT_EQ(cache.DynamicMemoryUsage(), cache.ExpectedUsage());
    EXPECT_EQ(base.mapRecords.size(), 10u);
    EXPECT_EQ(base.hashBest, Txid(77));
    EXPECT_TRUE(cache.Flush());
}

// A long random run over two stacked caches against a plain map of what the
// top of the stack must show.
TEST(CoinsCacheDifferential, RandomOperationsAgreeWithAMap)
{
    std::mt19937_64 rng(20261213);
    const unsigned int nIds = 160;
    TestView base;
    CacheProbe lower(&base);
    CacheProbe upper(&lower);
    std::map<uint256, CCoins> model; // records with unspent outputs only

    const auto randomOutput = [&]() {
        const unsigned char seed = rng() % 256;
        // Mostly inline scripts, some long enough to live on the heap.
        CScript script = rng() % 4 ? KeyHashScript(seed) : CScript() << Bytes(35 + rng() % 60, seed) << OP_CHECKSIG;
        return CTxOut(static_cast<CAmount>(rng() % 1000000), script);
    };
    const auto check = [&](const uint256& txid, uint64_t step) {
        const CCoins* coins = upper.AccessCoins(txid);
        const auto it = model.find(txid);
        if (it == model.end()) {
            ASSERT_TRUE(coins == nullptr || coins->IsPruned()) << "step " << step;
            ASSERT_FALSE(upper.HaveCoins(txid)) << "step " << step;
        } else {
            ASSERT_TRUE(coins != nullptr) << "step " << step;
            ASSERT_TRUE(*coins == it->second) << "step " << step;
            ASSERT_EQ(coins->vout.size(), it->second.vout.size()) << "step " << step;
        }
    };

    for (uint64_t step = 0; step < 100000; step++) {
        const uint256 txid = Txid(rng() % nIds);
        const unsigned int op = rng() % 100;
        if (op < 25) {
            // fetch only: the check below does it
        } else if (op < 55) {
            // modify: spend an output, or add one
            CCoinsModifier m = upper.ModifyCoins(txid);
            CCoins& expected = model[txid];
            if (!m->vout.empty() && rng() % 2) {
                const uint32_t n = rng() % (m->vout.size() + 1);
                const bool fSpent = m->Spend(n);
                ASSERT_EQ(fSpent, expected.Spend(n)) << "step " << step;
            } else {
                if (m->IsPruned()) {
                    // A record born again: whatever a pruned one carried is gone.
                    m->Clear();
                    expected = CCoins();
                    m->nHeight = expected.nHeight = static_cast<int>(step);
                }
                const size_t n = rng() % 6;
                if (m->vout.size() <= n) m->vout.resize(n + 1);
                m->vout[n] = randomOutput();
                if (expected.vout.size() <= n) expected.vout.resize(n + 1);
                expected.vout[n] = m->vout[n];
            }
            expected.Cleanup();
            if (expected.IsPruned()) model.erase(txid);
        } else if (op < 70) {
            // new coins of a transaction: a non-coinbase only where none are unspent
            const bool fCoinBase = rng() % 4 == 0;
            if (!fCoinBase && model.count(txid)) continue;
            CCoins coins;
            coins.fCoinBase = fCoinBase;
            coins.nHeight = static_cast<int>(step);
            coins.nVersion = 1 + rng() % 2;
            for (size_t n = 1 + rng() % 3; n > 0; n--) coins.vout.push_back(randomOutput());
            if (rng() % 8 == 0) coins.vout.emplace_back(0, CScript() << OP_RETURN);
            coins.ClearUnspendable();
            {
                CCoinsModifier m = upper.ModifyNewCoins(txid, fCoinBase);
                *m = coins;
            }
            model[txid] = coins;
        } else if (op < 80) {
            upper.Uncache(txid);
            if (rng() % 2) lower.Uncache(txid);
        } else if (op < 90) {
            upper.SetBestBlock(Txid(100000 + step));
            ASSERT_TRUE(upper.Flush()) << "step " << step;
        } else if (op < 93) {
            base.fKeepPruned = rng() % 2;
            ASSERT_TRUE(upper.Flush()) << "step " << step;
            ASSERT_TRUE(lower.Flush()) << "step " << step;
            ASSERT_EQ(base.hashBest, upper.GetBestBlock());
        } else {
            ASSERT_TRUE(lower.Flush()) << "step " << step;
        }
        check(txid, step);
        ASSERT_EQ(upper.DynamicMemoryUsage(), upper.ExpectedUsage()) << "step " << step;
        ASSERT_EQ(lower.DynamicMemoryUsage(), lower.ExpectedUsage()) << "step " << step;
        if (step % 5000 == 0) {
            for (unsigned int n = 0; n < nIds; n++) check(Txid(n), step);
        }
    }

    // Everything written down: the view below holds exactly the model.
    ASSERT_TRUE(upper.Flush());
    ASSERT_TRUE(lower.Flush());
    size_t nUnspentBelow = 0;
    for (const auto& record : base.mapRecords) {
        if (record.second.IsPruned()) continue;
        nUnspentBelow++;
        ASSERT_EQ(model.count(record.first), 1u);
        EXPECT_TRUE(model[record.first] == record.second);
    }
    EXPECT_EQ(nUnspentBelow, model.size());
}
