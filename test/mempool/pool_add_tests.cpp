// Entries entering the pool: the ancestor search and its package limits, the
// package totals and links kept by additions and by re-linking after a block
// disconnection (against a model computed from the transactions' inputs), and
// the memory accounting.
#include "mempool/txmempool.h"

#include "base/memusage.h"
#include "mempool/pool_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bitset>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

using test::ConfirmedOutpoint;
using test::MakeEntry;
using test::MakeTx;

// Stands for "no limit": a count or size compared with the largest uint64_t can't exceed it, so a
// test can switch on one limit at a time.
const uint64_t NO_LIMIT = std::numeric_limits<uint64_t>::max();

// Package limits in the order CalculateMemPoolAncestors takes them. The tests fill this by
// position, as in {4, 1100, 4, NO_LIMIT}, so reordering the fields would silently change which
// limit each case sets. Counts and sizes include the entry being checked as well as its package.
struct Limits
{
    uint64_t ancestorCount = NO_LIMIT;
    uint64_t ancestorSize = NO_LIMIT;
    uint64_t descendantCount = NO_LIMIT;
    uint64_t descendantSize = NO_LIMIT;
};

class PoolAddTest : public ::testing::Test
{
protected:
    CTxMemPool pool;
    // Raised before each transaction is made, so two with the same inputs and outputs still get
    // different ids.
    uint32_t nonce = 0;

    // With vsize 0 the transaction keeps its natural size; tests that check exact size totals must
    // pass one.
    SharedTransaction Tx(const std::vector<COutPoint>& inputs, unsigned int nOutputs = 1, int64_t vsize = 0)
    {
        return MakeTx(inputs, nOutputs, ++nonce, vsize);
    }

    /** Ancestor search as validation runs it before an addition. */
    bool Search(const CTxMemPoolEntry& entry, const Limits& limits, std::string& error, CTxMemPool::EntrySet* out = nullptr)
    {
        CTxMemPool::EntrySet ancestors;
        const bool ok = pool.CalculateMemPoolAncestors(entry, ancestors, limits.ancestorCount, limits.ancestorSize,
                                                       limits.descendantCount, limits.descendantSize, error);
        // Copied out on failure too, so a caller should read the set only after a true result.
        if (out) *out = ancestors;
        return ok;
    }

    // Searches without limits, then hands the found ancestors to addUnchecked, so a test can build
    // packages of any shape. The ASSERT leaves only this helper, not the calling test.
    void Add(const SharedTransaction& tx, CAmount fee, int64_t sigOps = 0)
    {
        const CTxMemPoolEntry entry = MakeEntry(tx, fee, 0, 0, sigOps);
        std::string error;
        CTxMemPool::EntrySet ancestors;
        ASSERT_TRUE(Search(entry, Limits(), error, &ancestors)) << error;
        pool.addUnchecked(tx->GetHash(), entry, ancestors);
    }

    // Gives a reference to the pool's own entry, not a copy, so it must not be used after that
    // entry has been removed.
    const CTxMemPoolEntry& Get(const SharedTransaction& tx) const
    {
        const auto it = pool.mapTx.find(tx->GetHash());
        EXPECT_NE(it, pool.mapTx.end());
        return *it;
    }

    // Turns iterators into transaction ids, so that a test can compare a result with a set written
    // by hand, whatever order the pool keeps.
    std::set<uint256> Ids(const CTxMemPool::EntrySet& set) const
    {
        std::set<uint256> ids;
        for (const auto& it : set) ids.insert(it->GetTransaction().GetHash());
        return ids;
    }

    // The lock is held until the ids have been copied out, so the returned set no longer depends
    // on the pool.
    std::set<uint256> Parents(const SharedTransaction& tx)
    {
        LOCK(pool.cs);
        return Ids(pool.GetMemPoolParents(pool.mapTx.find(tx->GetHash())));
    }

    std::set<uint256> Children(const SharedTransaction& tx)
    {
        LOCK(pool.cs);
        return Ids(pool.GetMemPoolChildren(pool.mapTx.find(tx->GetHash())));
    }
};

TEST_F(PoolAddTest, AncestorSearchLimits)
{
    // P has 25 outputs; A -> B -> C is a chain.
    const SharedTransaction p = Tx({ConfirmedOutpoint(1)}, 25, 400);
    Add(p, 1000);
    const SharedTransaction a = Tx({ConfirmedOutpoint(2)}, 1, 300);
    const SharedTransaction b = Tx({COutPoint(a->GetHash(), 0)}, 1, 300);
    const SharedTransaction c = Tx({COutPoint(b->GetHash(), 0)}, 1, 300);
    Add(a, 1000);
    Add(b, 1000);
    Add(c, 1000);

    // Neither this entry nor the next is added; both are only searched for. With its parent P it
    // makes a package of 400 + 200 = 600 bytes, and the fourth link makes 3 * 300 + 200 = 1100, so
    // limits of 599 and 1099 each miss by one byte.
    const CTxMemPoolEntry child = MakeEntry(Tx({COutPoint(p->GetHash(), 0)}, 1, 200), 1000);
    const CTxMemPoolEntry fourth = MakeEntry(Tx({COutPoint(c->GetHash(), 0)}, 1, 200), 1000);
    const std::string pid = p->GetHash().ToString();

    const struct {
        // Refers to the two entries above, which outlive the table.
        const CTxMemPoolEntry& entry;
        Limits limits;
        std::string error;
    } failures[] = {
        {child, {1, NO_LIMIT, NO_LIMIT, NO_LIMIT}, "too many unconfirmed parents [limit: 1]"},
        {child, {NO_LIMIT, NO_LIMIT, NO_LIMIT, 599}, "exceeds descendant size limit for tx " + pid + " [limit: 599]"},
        {child, {NO_LIMIT, 599, NO_LIMIT, NO_LIMIT}, "exceeds ancestor size limit [limit: 599]"},
        {child, {NO_LIMIT, NO_LIMIT, 1, NO_LIMIT}, "too many descendants for tx " + pid + " [limit: 1]"},
        {fourth, {3, NO_LIMIT, NO_LIMIT, NO_LIMIT}, "too many unconfirmed ancestors [limit: 3]"},
        {fourth, {NO_LIMIT, 1099, NO_LIMIT, NO_LIMIT}, "exceeds ancestor size limit [limit: 1099]"},
        {fourth, {NO_LIMIT, NO_LIMIT, 3, NO_LIMIT}, "too many descendants for tx " + a->GetHash().ToString() + " [limit: 3]"},
    };
    const size_t usage = pool.DynamicMemoryUsage();
    // The expected text also tells which check refused. With a limit of 1 the child fails on its
    // direct parents alone (1 + 1 = 2). The fourth link has one parent, which passes a limit of 3,
    // and fails only when the walk reaches all of A, B and C (3 + 1 = 4). Under a descendant limit
    // of 3 the error names A, since A would have 4 in its package while B would have 3.
    for (const auto& f : failures) {
        std::string error;
        EXPECT_FALSE(Search(f.entry, f.limits, error));
        EXPECT_EQ(error, f.error);
    }
    EXPECT_EQ(pool.mapTx.size(), 4u);
    // A refused search must leave no trace: no entry, no memory and, below, no descendant counted
    // for P.
    EXPECT_EQ(pool.DynamicMemoryUsage(), usage);
    EXPECT_EQ(Get(p).GetCountWithDescendants(), 1u);

    // The limits exactly met pass.
    std::string error;
    CTxMemPool::EntrySet found;
    // A limit is the largest value allowed: 4 transactions and 1100 bytes pass here, where 3 and
    // 1099 failed above.
    EXPECT_TRUE(Search(fourth, {4, 1100, 4, NO_LIMIT}, error, &found)) << error;
    EXPECT_EQ(Ids(found), (std::set<uint256>{a->GetHash(), b->GetHash(), c->GetHash()}));
    EXPECT_TRUE(Search(child, {2, 600, 2, 600}, error));

    // No parent in the pool: an empty set, whatever the limits.
    EXPECT_TRUE(Search(MakeEntry(Tx({ConfirmedOutpoint(3)}), 1000), {0, 0, 0, 0}, error, &found));
    EXPECT_TRUE(found.empty());

    // Two inputs from one parent count it once.
    const CTxMemPoolEntry twice = MakeEntry(Tx({COutPoint(p->GetHash(), 1), COutPoint(p->GetHash(), 2)}), 1000);
    // P and the new entry make 2. Counting P once for each input would give 3 and break both
    // limits.
    EXPECT_TRUE(Search(twice, {2, NO_LIMIT, 2, NO_LIMIT}, error, &found)) << error;
    EXPECT_EQ(Ids(found), std::set<uint256>{p->GetHash()});

    // A parent that already has 25 descendants refuses one more under a limit of 25.
    for (uint32_t n = 0; n < 24; n++) Add(Tx({COutPoint(p->GetHash(), n)}), 1000);
    // The count includes P itself: 24 children and P make 25, so one more child needs a limit of
    // 26.
    ASSERT_EQ(Get(p).GetCountWithDescendants(), 25u);
    const CTxMemPoolEntry last = MakeEntry(Tx({COutPoint(p->GetHash(), 24)}), 1000);
    EXPECT_FALSE(Search(last, {25, NO_LIMIT, 25, NO_LIMIT}, error));
    EXPECT_EQ(error, "too many descendants for tx " + pid + " [limit: 25]");
    EXPECT_TRUE(Search(last, {25, NO_LIMIT, 26, NO_LIMIT}, error)) << error;
}

TEST_F(PoolAddTest, ChainTotalsAndFeeDeltas)
{
    const SharedTransaction a = Tx({ConfirmedOutpoint(1)}, 1, 200);
    const SharedTransaction b = Tx({COutPoint(a->GetHash(), 0)}, 1, 300);
    const SharedTransaction c = Tx({COutPoint(b->GetHash(), 0)}, 1, 400);
    // The delta has to be in the map before the entry is added: the addition picks it up, and B
    // then counts 2000 + 5000 = 7000 in its relatives' totals as well as its own.
    pool.mapDeltas[b->GetHash()] = 5000; // recorded before B enters
    Add(a, 1000, 4);
    Add(b, 2000, 8);
    Add(c, 3000, 16);

    const CTxMemPoolEntry& ea = Get(a);
    const CTxMemPoolEntry& eb = Get(b);
    const CTxMemPoolEntry& ec = Get(c);
    EXPECT_EQ(eb.GetModFee(), 7000);
    EXPECT_EQ(eb.GetFeeAdjustment(), 5000);

    EXPECT_EQ(ea.GetCountWithDescendants(), 3u);
    EXPECT_EQ(ea.GetSizeWithDescendants(), 900u);
    // 1000 + 7000 + 3000: fee totals use the adjusted fee of B, not its base fee of 2000.
    EXPECT_EQ(ea.GetModFeesWithDescendants(), 11000);
    EXPECT_EQ(ea.GetCountWithAncestors(), 1u);
    EXPECT_EQ(eb.GetCountWithDescendants(), 2u);
    EXPECT_EQ(eb.GetModFeesWithDescendants(), 10000);
    // Only A and B count here, 1000 + 7000; C is a descendant.
    EXPECT_EQ(eb.GetModFeesWithAncestors(), 8000);
    EXPECT_EQ(ec.GetCountWithAncestors(), 3u);
    EXPECT_EQ(ec.GetSizeWithAncestors(), 900u);
    EXPECT_EQ(ec.GetModFeesWithAncestors(), 11000);
    // 4 + 8 + 16. Signature operations are totalled over ancestors, with the entry itself
    // included.
    EXPECT_EQ(ec.GetSigOpCostWithAncestors(), 28);
    EXPECT_EQ(ec.GetCountWithDescendants(), 1u);

    EXPECT_EQ(Parents(b), std::set<uint256>{a->GetHash()});
    EXPECT_EQ(Children(b), std::set<uint256>{c->GetHash()});
    EXPECT_EQ(pool.GetTotalTxSize(), 900u);
    EXPECT_EQ(pool.mapNextTx.size(), 3u);
    // The lookup goes by a pointer to the outpoint, and the value is the address of the spending
    // transaction. Equality with c.get() shows that the pool shares the caller's object.
    EXPECT_EQ(pool.mapNextTx.find(&c->vin[0].prevout)->second, c.get());
}

TEST_F(PoolAddTest, AddingAnIdTwiceIsFatal)
{
    const SharedTransaction a = Tx({ConfirmedOutpoint(1)});
    Add(a, 1000);
    const CTxMemPoolEntry again = MakeEntry(a, 1000);
    // The death test runs the statement in a child process, so the pool of this process is left as
    // it was.
    EXPECT_DEATH(pool.addUnchecked(a->GetHash(), again), "already in the pool");
}

TEST_F(PoolAddTest, TransactionsBackFromABlockAreLinkedToTheirChildren)
{
    // A and B (B spends A) were in a block; C spends B and stayed in the pool.
    const SharedTransaction a = Tx({ConfirmedOutpoint(1)}, 1, 200);
    const SharedTransaction b = Tx({COutPoint(a->GetHash(), 0)}, 2, 300);
    const SharedTransaction c = Tx({COutPoint(b->GetHash(), 0)}, 1, 400);
    const SharedTransaction d = Tx({COutPoint(c->GetHash(), 0), COutPoint(b->GetHash(), 1)}, 1, 500);
    // The children enter first, while their ancestors are absent. D still finds C, but neither of
    // them can be linked to B yet.
    Add(c, 3000, 3);
    Add(d, 4000, 5);
    Add(a, 1000, 1);
    Add(b, 2000, 2);
    // Adding B links it to its parent A but doesn't look for entries that already spend its
    // outputs. That gap is what the call below closes.
    EXPECT_TRUE(Children(b).empty());
    EXPECT_EQ(Get(c).GetCountWithAncestors(), 1u);

    // The ids are passed in block order, parent before child.
    pool.UpdateTransactionsFromBlock({a->GetHash(), b->GetHash()});

    EXPECT_EQ(Children(b), (std::set<uint256>{c->GetHash(), d->GetHash()}));
    EXPECT_EQ(Parents(c), std::set<uint256>{b->GetHash()});
    EXPECT_EQ(Parents(d), (std::set<uint256>{b->GetHash(), c->GetHash()}));
    const CTxMemPoolEntry& ea = Get(a);
    const CTxMemPoolEntry& eb = Get(b);
    const CTxMemPoolEntry& ec = Get(c);
    const CTxMemPoolEntry& ed = Get(d);
    // D is reached from A both through C and directly through B, yet it counts once: A, B, C and D
    // make 4, with 200 + 300 + 400 + 500 = 1400 bytes.
    EXPECT_EQ(ea.GetCountWithDescendants(), 4u);
    EXPECT_EQ(ea.GetSizeWithDescendants(), 1400u);
    EXPECT_EQ(ea.GetModFeesWithDescendants(), 10000);
    EXPECT_EQ(eb.GetCountWithDescendants(), 3u);
    EXPECT_EQ(eb.GetSizeWithDescendants(), 1200u);
    EXPECT_EQ(ec.GetCountWithAncestors(), 3u);
    EXPECT_EQ(ec.GetSizeWithAncestors(), 900u);
    EXPECT_EQ(ec.GetModFeesWithAncestors(), 6000);
    EXPECT_EQ(ec.GetSigOpCostWithAncestors(), 6);
    EXPECT_EQ(ec.GetCountWithDescendants(), 2u);
    EXPECT_EQ(ed.GetCountWithAncestors(), 4u);
    EXPECT_EQ(ed.GetModFeesWithAncestors(), 10000);
    // 1 + 2 + 3 + 5, over all four transactions.
    EXPECT_EQ(ed.GetSigOpCostWithAncestors(), 11);
}

/**
 * The model: the pool's transactions, with totals and links computed from
 * their inputs alone. A transaction only spends transactions made before it,
 * so closures are built in the order of making, as bit sets over that order.
 */
class PoolModel
{
public:
    // Every index must stay below this, because indexes are used as bit positions and as places in
    // the vectors of Check.
    static const size_t MAX_TXS = 256;
    using Bits = std::bitset<MAX_TXS>;

    struct Tx
    {
        size_t index = 0; // place in the order of making
        SharedTransaction tx;
        CAmount fee = 0;
        CAmount delta = 0;
        int64_t sigOps = 0;
        // Size and memory stay 0 in a generated graph and are filled in from the pool entry when
        // the transaction is added.
        uint64_t size = 0;
        uint64_t memory = 0;
    };
    std::map<uint256, Tx> inPool;

    /** The seven totals: ancestors' count, size, fees, signature operations; descendants' count, size, fees. */
    using Totals = std::tuple<uint64_t, uint64_t, CAmount, int64_t, uint64_t, uint64_t, CAmount>;

    /** Compares every entry, the links and the pool's sums with the model. */
    void Check(CTxMemPool& pool, size_t nDeltas) const
    {
        // Held for the whole comparison, since links and totals are read straight from the pool.
        // The ASSERTs below leave only this method, so callers have to look for failures
        // themselves.
        LOCK(pool.cs);
        ASSERT_EQ(pool.mapTx.size(), inPool.size());
        // Places of transactions outside the pool stay null. They are never followed, because bits
        // are set only for transactions found in inPool.
        std::vector<const Tx*> byIndex(MAX_TXS, nullptr);
        for (const auto& [id, t] : inPool) byIndex[t.index] = &t;
        std::vector<Bits> parents(MAX_TXS), children(MAX_TXS), ancestors(MAX_TXS), descendants(MAX_TXS);
        for (const auto& [id, t] : inPool) {
            for (const CTxIn& in : t.tx->vin) {
                const auto p = inPool.find(in.prevout.hash);
                // A confirmed parent and one that hasn't come back to the pool look the same here:
                // neither gives a link.
                if (p == inPool.end()) continue;
                // Setting a bit twice changes nothing, so several inputs from one parent make one
                // link.
                parents[t.index].set(p->second.index);
                children[p->second.index].set(t.index);
            }
        }
        // Going upwards, the set of each parent p < i is complete before i reads it. With 0 -> 1
        // -> 2, entry 1 gets {0}, then entry 2 gets {0} joined with {1}.
        for (size_t i = 0; i < MAX_TXS; i++) {
            for (size_t p = 0; p < i; p++) {
                if (parents[i][p]) ancestors[i] |= ancestors[p] | Bits().set(p);
            }
        }
        // Descendants need the opposite direction, so that each child is complete first. The test
        // i-- > 0 lets the unsigned index run from 255 down to 0 and stop without wrapping.
        for (size_t i = MAX_TXS; i-- > 0;) {
            for (size_t c = i + 1; c < MAX_TXS; c++) {
                if (children[i][c]) descendants[i] |= descendants[c] | Bits().set(c);
            }
        }

        const auto ids = [&](const Bits& bits) {
            std::set<uint256> out;
            for (size_t j = 0; j < MAX_TXS; j++) {
                if (bits[j]) out.insert(byIndex[j]->tx->GetHash());
            }
            return out;
        };
        uint64_t totalSize = 0;
        uint64_t inner = 0;
        size_t nInputs = 0;
        for (const auto& [id, t] : inPool) {
            const auto it = pool.mapTx.find(id);
            ASSERT_NE(it, pool.mapTx.end());
            // Each total starts with the entry's own share; the bit sets leave the entry itself
            // out.
            Totals want{1, t.size, t.fee + t.delta, t.sigOps, 1, t.size, t.fee + t.delta};
            for (size_t j = 0; j < MAX_TXS; j++) {
                if (ancestors[t.index][j]) {
                    std::get<0>(want) += 1;
                    std::get<1>(want) += byIndex[j]->size;
                    std::get<2>(want) += byIndex[j]->fee + byIndex[j]->delta;
                    std::get<3>(want) += byIndex[j]->sigOps;
                }
                if (descendants[t.index][j]) {
                    std::get<4>(want) += 1;
                    std::get<5>(want) += byIndex[j]->size;
                    std::get<6>(want) += byIndex[j]->fee + byIndex[j]->delta;
                }
            }
            const Totals have{it->GetCountWithAncestors(), it->GetSizeWithAncestors(), it->GetModFeesWithAncestors(),
                              it->GetSigOpCostWithAncestors(), it->GetCountWithDescendants(), it->GetSizeWithDescendants(),
                              it->GetModFeesWithDescendants()};
            if (have != want) ADD_FAILURE() << "totals of " << id.ToString();

            std::set<uint256> poolParents, poolChildren;
            for (const auto& p : pool.GetMemPoolParents(it)) poolParents.insert(p->GetTransaction().GetHash());
            for (const auto& c : pool.GetMemPoolChildren(it)) poolChildren.insert(c->GetTransaction().GetHash());
            if (poolParents != ids(parents[t.index]) || poolChildren != ids(children[t.index])) ADD_FAILURE() << "links of " << id.ToString();

            totalSize += t.size;
            // A link is charged at both ends, once as a parent and once as a child, so one pair of
            // related entries adds 2 * 64 bytes.
            inner += t.memory + 64 * (parents[t.index].count() + children[t.index].count());
            nInputs += t.tx->vin.size();
        }
        EXPECT_EQ(pool.GetTotalTxSize(), totalSize);
        EXPECT_EQ(pool.mapNextTx.size(), nInputs);
        // The witness-hash list only grew here, by doubling from one slot.
        size_t capacity = 0;
        if (!inPool.empty()) {
            // The smallest power of two that holds all entries: 5 entries give 1, 2, 4, 8. An
            // empty pool keeps capacity 0.
            capacity = 1;
            while (capacity < inPool.size()) capacity *= 2;
        }
        // Memory is compared exactly, so a change to what the pool stores per entry, input, delta
        // or link has to be matched here.
        const size_t expected = 304 * inPool.size() + 64 * nInputs + 96 * nDeltas + 160 * inPool.size() +
                                memusage::MallocUsage(40 * capacity) + inner;
        EXPECT_EQ(pool.DynamicMemoryUsage(), expected);
    }
};

/** A random graph: several inputs, shared parents, some confirmed inputs, fee deltas. */
std::vector<PoolModel::Tx> RandomGraph(std::mt19937_64& rng, size_t n)
{
    std::vector<PoolModel::Tx> txs;
    // Kept in the order of making, newest at the end; choosing recent outputs relies on this.
    std::vector<COutPoint> unspent;
    uint32_t nonce = 1000;
    for (size_t i = 0; i < n; i++) {
        std::vector<COutPoint> inputs;
        const unsigned int nIn = 1 + rng() % 3;
        for (unsigned int k = 0; k < nIn; k++) {
            if (unspent.empty() || rng() % 4 == 0) {
                // The nonce also seeds confirmed outpoints, so each is new and no two transactions
                // in the graph spend the same one.
                inputs.push_back(ConfirmedOutpoint(++nonce, rng() % 3));
            } else {
                // Recent outputs more often, so that chains grow long.
                const size_t pick = unspent.size() - 1 - std::min<size_t>(unspent.size() - 1, rng() % 8 == 0 ? rng() % unspent.size() : rng() % 6);
                // The offset back from the newest output is cut to the list's length: with 3
                // outputs left and an offset of 5, the oldest, at place 0, is taken.
                inputs.push_back(unspent[pick]);
                // Taking the output off the list keeps it from being spent twice.
                unspent.erase(unspent.begin() + pick);
            }
        }
        const unsigned int nOut = 1 + rng() % 3;
        PoolModel::Tx t;
        t.index = i;
        t.tx = MakeTx(inputs, nOut, ++nonce);
        t.fee = 100 + rng() % 10000;
        t.sigOps = rng() % 4 == 0 ? 40 + rng() % 100 : rng() % 8; // some sizes set by signature operations
        // From -100 to 499. As the fee is at least 100, the adjusted fee never falls below 0.
        if (rng() % 8 == 0) t.delta = static_cast<CAmount>(rng() % 600) - 100;
        if (t.delta == 0 && rng() % 16 == 0) t.delta = 1;
        // Added only after the inputs are chosen, so a transaction can't spend itself and parents
        // come before children.
        for (unsigned int o = 0; o < nOut; o++) unspent.emplace_back(t.tx->GetHash(), o);
        txs.push_back(t);
    }
    return txs;
}

TEST(PoolModelTest, AdditionsAndRelinkingMatchTheModel)
{
    // A fixed seed gives the same graph on each run, so a failure can be repeated.
    std::mt19937_64 rng(0x21);
    const size_t n = 240;
    const std::vector<PoolModel::Tx> graph = RandomGraph(rng, n);

    // Adds one transaction to the pool and the model together. The delta goes in first, because
    // the addition reads it.
    const auto addTo = [](CTxMemPool& pool, PoolModel& model, const PoolModel::Tx& t) {
        if (t.delta != 0) pool.mapDeltas[t.tx->GetHash()] = t.delta;
        const CTxMemPoolEntry entry = MakeEntry(t.tx, t.fee, 0, 0, t.sigOps);
        CTxMemPool::EntrySet ancestors;
        std::string error;
        ASSERT_TRUE(pool.CalculateMemPoolAncestors(entry, ancestors, NO_LIMIT, NO_LIMIT, NO_LIMIT, NO_LIMIT, error));
        pool.addUnchecked(t.tx->GetHash(), entry, ancestors);
        PoolModel::Tx m = t;
        // Taken from the entry, not computed again, because signature operations can raise the
        // size. The model therefore checks the sums, not the size of a single entry.
        m.size = entry.GetTxSize();
        m.memory = entry.GetMemoryUsage();
        model.inPool[t.tx->GetHash()] = m;
    };
    size_t nDeltas = 0;
    for (const auto& t : graph) nDeltas += t.delta != 0;

    // All in order.
    {
        CTxMemPool pool;
        PoolModel model;
        // In this part a delta is recorded only when its transaction is added, so the expected
        // number of deltas grows along the way.
        size_t deltasSoFar = 0;
        for (const auto& t : graph) {
            addTo(pool, model, t);
            deltasSoFar += t.delta != 0;
            model.Check(pool, deltasSoFar);
            // Stops at the first mismatch; later steps would only repeat it.
            if (::testing::Test::HasFailure()) return;
        }
        size_t longest = 0;
        for (const auto& it : pool.mapTx) longest = std::max<size_t>(longest, it.GetCountWithAncestors());
        EXPECT_GE(longest, 10u); // the graph has long chains
    }

    // The first 90 transactions come back from two disconnected blocks
    // (0..49 and 50..89), the later block first, after their descendants.
    {
        CTxMemPool pool;
        PoolModel model;
        for (const auto& t : graph) {
            // Here all deltas are recorded up front, including those of transactions not yet in
            // the pool, so Check expects the full number from the start.
            if (t.delta != 0) pool.mapDeltas[t.tx->GetHash()] = t.delta;
        }
        for (size_t i = 90; i < n; i++) {
            addTo(pool, model, graph[i]);
            model.Check(pool, nDeltas);
            if (::testing::Test::HasFailure()) return;
        }
        for (const auto& [first, last] : {std::make_pair(50, 90), std::make_pair(0, 50)}) {
            std::vector<uint256> block;
            for (int i = first; i < last; i++) {
                // No check between these additions: until the block is re-linked, the pool lacks
                // links to children that the model already sees.
                addTo(pool, model, graph[i]);
                block.push_back(graph[i].tx->GetHash());
            }
            pool.UpdateTransactionsFromBlock(block);
            // After the first round, entries 50 to 89 may still spend outputs of 0 to 49, which
            // are absent from pool and model alike. The second round has to link those too, and
            // carry the new ancestors down to entries from 90 on.
            model.Check(pool, nDeltas);
            if (::testing::Test::HasFailure()) return;
        }
    }
}

} // namespace
