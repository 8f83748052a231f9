// The pool after a reorganisation to a chain one block shorter: coinbase
// spends that lose maturity, transactions that are no longer final or whose
// relative lock times no longer hold, and lock points brought up to date; and
// the sampled consistency check over the chain-state coins, with the
// assertion each kind of damage to the pool stops it at.
#include "upkeep_helpers.h"

#include "storage/coins.h"
#include "util/coinstip.h"
#include "util/indextree.h"
#include "validation/validation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace test;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

const int FLAGS = LOCKTIME_VERIFY_SEQUENCE | LOCKTIME_MEDIAN_TIME_PAST;

/**
 * Blocks 0..99 shared, branch A on top up to 109 (active at first, so the pool
 * was built for height 110), and branch B up to 108. The chain-state coins
 * are a cache the test fills, made the coins tip for relative lock times.
 */
class PoolReorgTest : public PoolTest
{
protected:
    IndexTree tree{true};
    CBlockIndex* fork = nullptr;
    CBlockIndex* tipA = nullptr;
    CBlockIndex* tipB = nullptr;
    CCoinsView base;
    CCoinsViewCache coins{&base};
    ScopedCoinsTip coinsTip{coins};

    void SetUp() override
    {
        PoolTest::SetUp();
        fork = tree.Extend(nullptr, 100);
        tipA = tree.Extend(fork, 10);
        tipB = tree.Extend(fork, 9);
        IndexTree::Activate(tipA);
        coins.SetBestBlock(tipA->GetBlockHash());
    }

    /** A confirmed record with one output of 100,000 pellards; its id comes from the seed. */
    uint256 AddCoin(uint32_t seed, int nHeight, bool fCoinBase = false)
    {
        const uint256 txid = ConfirmedOutpoint(seed).hash;
        CCoinsModifier record = coins.ModifyNewCoins(txid, fCoinBase);
        record->fCoinBase = fCoinBase;
        record->nHeight = nHeight;
        record->nVersion = 1;
        record->vout.emplace_back(100000, CScript() << OP_TRUE);
        return txid;
    }

    void MoveCoin(const uint256& txid, int nHeight) { coins.ModifyCoins(txid)->nHeight = nHeight; }

    static SharedTransaction Spend(const uint256& prev, int32_t nVersion, uint32_t nSequence, uint32_t nLockTime = 0)
    {
        CMutableTransaction mtx;
        mtx.nVersion = nVersion;
        mtx.nLockTime = nLockTime;
        mtx.vin.emplace_back(prev, 0, CScript(), nSequence);
        mtx.vout.emplace_back(500, CScript() << OP_TRUE);
        return MakeSharedTransaction(std::move(mtx));
    }

    /** Adds tx with its relative lock times computed on the active chain, which must let it in. */
    void AddLocked(const SharedTransaction& tx)
    {
        LockPoints lp;
        {
            LOCK2(cs_main, mempool.cs);
            ASSERT_TRUE(CheckSequenceLocks(*tx, FLAGS, &lp));
        }
        pool.addUnchecked(tx->GetHash(), CTxMemPoolEntry(tx, 1000, 0, 0, false, 0, lp));
    }

    void AddSpendingCoinbase(const SharedTransaction& tx)
    {
        pool.addUnchecked(tx->GetHash(), CTxMemPoolEntry(tx, 1000, 0, 0, true, 0, LockPoints()));
    }

    /** The reorganisation to branch B and the pool's upkeep for height 109. */
    void ReorgToB()
    {
        IndexTree::Activate(tipB);
        coins.SetBestBlock(tipB->GetBlockHash());
        LOCK(cs_main);
        pool.removeForReorg(&coins, tipB->nHeight + 1, FLAGS);
    }

    static std::map<uint256, MemPoolRemovalReason> Reorganised(const std::vector<SharedTransaction>& txs)
    {
        std::map<uint256, MemPoolRemovalReason> result;
        for (const SharedTransaction& tx : txs) result[tx->GetHash()] = MemPoolRemovalReason::REORGANISATION;
        return result;
    }
};

TEST_F(PoolReorgTest, CoinbaseSpendsNeedAHundredConfirmationsAtTheNextHeight)
{
    // Both coinbases are mature at 110; at 109 the one at 10 has 99 confirmations.
    const SharedTransaction immature = Spend(AddCoin(1, 10, true), 1, CTxIn::SEQUENCE_MAX);
    const SharedTransaction mature = Spend(AddCoin(2, 9, true), 1, CTxIn::SEQUENCE_MAX);
    // Only coinbase records count, and a missing record counts as immature.
    const SharedTransaction recent = Spend(AddCoin(3, 108), 1, CTxIn::SEQUENCE_MAX);
    const SharedTransaction missing = Spend(ConfirmedOutpoint(4).hash, 1, CTxIn::SEQUENCE_MAX);
    const SharedTransaction child = MakeTx({COutPoint(immature->GetHash(), 0)}, 1, 0);
    for (const SharedTransaction& tx : {immature, mature, recent, missing}) AddSpendingCoinbase(tx);
    // A pool input is not looked at, whatever the entry's coinbase flag.
    AddSpendingCoinbase(child);

    RemovalRecorder recorder(pool);
    ReorgToB();
    EXPECT_EQ(recorder.ByTxid(), Reorganised({immature, missing, child}));
    EXPECT_TRUE(pool.exists(mature->GetHash()));
    EXPECT_TRUE(pool.exists(recent->GetHash()));
}

TEST_F(PoolReorgTest, LockTimesAreCheckedAgainAndLockPointsRefreshed)
{
    // Final at 110 only: a lock time of 109 with a sequence that does not opt out.
    const SharedTransaction notFinal = Spend(AddCoin(1, 50), 1, CTxIn::SEQUENCE_MAX - 1, 109);
    const SharedTransaction notFinalChild = MakeTx({COutPoint(notFinal->GetHash(), 0)}, 1, 0);
    // Inputs confirmed on branch A, mined again on B at other heights.
    const uint256 movedLate = AddCoin(2, 105);  // 5 blocks: 109 < 110; at 108 it needs 113
    const uint256 movedEarly = AddCoin(3, 102); // 3 blocks: 104 < 110; at 103 it needs 106
    const SharedTransaction lockBroken = Spend(movedLate, 2, 5);
    const SharedTransaction lockBrokenChild = MakeTx({COutPoint(lockBroken->GetHash(), 0)}, 1, 0);
    const SharedTransaction lockMoved = Spend(movedEarly, 2, 3);
    // Inputs below the fork keep their lock points, which are judged at 109.
    const uint256 belowFork = AddCoin(4, 99);
    const SharedTransaction lockTooLate = Spend(belowFork, 2, 11);
    const SharedTransaction lockJustInTime = Spend(AddCoin(5, 99), 2, 10);

    for (const SharedTransaction& tx : {notFinal, lockBroken, lockMoved, lockTooLate, lockJustInTime}) AddLocked(tx);
    pool.addUnchecked(notFinalChild->GetHash(), MakeEntry(notFinalChild, 1000));
    pool.addUnchecked(lockBrokenChild->GetHash(), MakeEntry(lockBrokenChild, 1000));
    EXPECT_EQ(pool.mapTx.find(lockMoved->GetHash())->GetEntryLockPoints().pMaxInputBlock, tipA->GetAncestor(102));

    MoveCoin(movedLate, 108);
    MoveCoin(movedEarly, 103);
    RemovalRecorder recorder(pool);
    ReorgToB();
    EXPECT_EQ(recorder.ByTxid(), Reorganised({notFinal, notFinalChild, lockBroken, lockBrokenChild, lockTooLate}));

    // Lock points whose input block left the chain are computed again and kept.
    const LockPoints& moved = pool.mapTx.find(lockMoved->GetHash())->GetEntryLockPoints();
    EXPECT_EQ(moved.nSeqLockHeight, 105);
    EXPECT_EQ(moved.nSeqLockTime, -1);
    EXPECT_EQ(moved.pMaxInputBlock, tipB->GetAncestor(103));
    // Lock points still on the chain stay as they were.
    const LockPoints& kept = pool.mapTx.find(lockJustInTime->GetHash())->GetEntryLockPoints();
    EXPECT_EQ(kept.nSeqLockHeight, 108);
    EXPECT_EQ(kept.pMaxInputBlock, fork);

    // What is left is consistent with the coins of branch B.
    pool.SetCheckRatio(1);
    OnNewThread([&] { pool.check(&coins); });
    EXPECT_THAT(LogText(), HasSubstr("Checking mempool with 2 transactions and 2 inputs\n"));
}

TEST_F(PoolReorgTest, MissingCoinbaseRecordIsFatalWhileChecking)
{
    AddSpendingCoinbase(Spend(ConfirmedOutpoint(4).hash, 1, CTxIn::SEQUENCE_MAX));
    pool.SetCheckRatio(1);
    EXPECT_DEATH(ReorgToB(), "coins");
}

TEST_F(PoolReorgTest, CheckRunsOnlyWhenSampledAndStopsAtABrokenInvariant)
{
    // The pool spends an output the coins do not hold.
    const SharedTransaction tx = Spend(AddCoin(1, 50), 1, CTxIn::SEQUENCE_MAX);
    const SharedTransaction orphan = Spend(ConfirmedOutpoint(2).hash, 1, CTxIn::SEQUENCE_MAX);
    pool.addUnchecked(tx->GetHash(), MakeEntry(tx, 1000));
    pool.addUnchecked(orphan->GetHash(), MakeEntry(orphan, 1000));

    // Off by default: nothing runs and nothing is logged.
    OnNewThread([&] { pool.check(&coins); });
    EXPECT_THAT(LogText(), Not(HasSubstr("Checking mempool")));

    pool.SetCheckRatio(1);
    EXPECT_DEATH(pool.check(&coins), "coins && coins->IsAvailable");
    pool.removeRecursive(*orphan);
    OnNewThread([&] { pool.check(&coins); });
    EXPECT_THAT(LogText(), HasSubstr("Checking mempool with 1 transactions and 1 inputs\n"));
}

/** `text` as a regular expression that matches exactly it. */
std::string Literal(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (std::string(".[]{}()\\*+?^$|").find(c) != std::string::npos) out += '\\';
        out += c;
    }
    return out;
}

TEST_F(PoolReorgTest, CheckStopsAtEachSingleCorruption)
{
    // A parent and its child, with signature operations, and an unrelated entry.
    const SharedTransaction parent = Spend(AddCoin(1, 50), 1, CTxIn::SEQUENCE_MAX);
    const SharedTransaction child = Spend(parent->GetHash(), 1, CTxIn::SEQUENCE_MAX);
    const SharedTransaction other = Spend(AddCoin(2, 50), 1, CTxIn::SEQUENCE_MAX);
    const SharedTransaction outsider = Spend(AddCoin(3, 50), 1, CTxIn::SEQUENCE_MAX);
    const SharedTransaction otherTwin = Spend(ConfirmedOutpoint(2).hash, 1, CTxIn::SEQUENCE_MAX, 1);
    Add(parent, 1000, 0, 0, false, 4);
    Add(child, 2000, 0, 0, false, 3);
    Add(other, 3000, 0, 0, false, 2);
    pool.SetCheckRatio(1);
    OnNewThread([&] { pool.check(&coins); });

    const CTxMemPool::EntryIter p = pool.mapTx.find(parent->GetHash());
    const CTxMemPool::EntryIter c = pool.mapTx.find(child->GetHash());
    const CTxMemPool::EntryIter o = pool.mapTx.find(other->GetHash());
    const COutPoint* otherInput = &o->GetTransaction().vin[0].prevout;
    struct Case
    {
        const char* name;
        std::function<void()> corrupt;
        std::string assertion;
    };
    const std::vector<Case> cases{
        {"ancestor count", [&] { pool.mapTx.modify(c, update_ancestor_state(0, 0, 1, 0)); },
         "it->GetCountWithAncestors() == nCountCheck"},
        {"ancestor size", [&] { pool.mapTx.modify(c, update_ancestor_state(10, 0, 0, 0)); },
         "it->GetSizeWithAncestors() == nSizeCheck"},
        {"ancestor signature operations", [&] { pool.mapTx.modify(c, update_ancestor_state(0, 0, 0, 1)); },
         "it->GetSigOpCostWithAncestors() == nSigOpCheck"},
        {"fee delta left out of the descendants", [&] { pool.mapTx.modify(p, update_fee_delta(500)); },
         "it->GetModFeesWithAncestors() == nFeesCheck"},
        {"descendant size below the children's",
         [&] { pool.mapTx.modify(p, update_descendant_state(-static_cast<int64_t>(c->GetTxSize()), 0, 0)); },
         "it->GetSizeWithDescendants() >= childSizes + it->GetTxSize()"},
        {"parent link lost", [&] { c->pLinks->parents.erase(p); }, "setParentCheck == GetMemPoolParents(it)"},
        {"child link lost", [&] { p->pLinks->children.erase(c); }, "setChildrenCheck == GetMemPoolChildren(it)"},
        {"stray child link", [&] { p->pLinks->children.insert(o); }, "setChildrenCheck == GetMemPoolChildren(it)"},
        {"another entry's links record", [&] { p->pLinks = c->pLinks; }, "it->pLinks == &linksiter->second"},
        {"spent-output record lost", [&] { pool.mapNextTx.erase(otherInput); }, "it3 != mapNextTx.end()"},
        {"spent-output record keyed by another input",
         [&] {
             pool.mapNextTx.erase(otherInput);
             pool.mapNextTx.emplace(&otherTwin->vin[0].prevout, &o->GetTransaction());
         },
         "it3->first == &txin.prevout"},
        {"spent-output record naming another transaction", [&] { pool.mapNextTx[otherInput] = &p->GetTransaction(); },
         "it3->second == &tx"},
        {"spent-output record of a transaction outside the pool",
         [&] { pool.mapNextTx.emplace(&outsider->vin[0].prevout, outsider.get()); }, "it2 != mapTx.end()"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_DEATH(
            {
                k.corrupt();
                pool.check(&coins);
            },
            Literal("Assertion `" + k.assertion + "' failed"));
    }
    // The pool itself was never touched: each corruption happened in a child process.
    OnNewThread([&] { pool.check(&coins); });
}

} // namespace
