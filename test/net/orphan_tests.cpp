// Orphan transactions (expiry, eviction by count and by total memory, the
// outpoint index, per-peer removal), the extra-transaction ring, AlreadyHave
// and the transaction memory estimate.
#include "net/net_processing.h"

#include "base/args.h"
#include "base/memusage.h"
#include "base/sync.h"
#include "base/utiltime.h"
#include "mempool/pool_helpers.h"
#include "storage/coins.h"
#include "types/chainparams.h"
#include "types/chainparamsbase.h"
#include "util/coinstip.h"
#include "util/indextree.h"
#include "validation/validation.h"

#include "log_capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using testing::ElementsAre;

namespace {

/** Mock times only ever rise across the tests: the sweep schedule is process-wide. */
int64_t NextEpoch()
{
    // A test moves at most 2,400 seconds past its epoch, so the step of 100,000 puts each new
    // epoch beyond a sweep that an earlier test left scheduled. The first LimitOrphanTxSize of the
    // next test therefore does sweep.
    static int64_t nClock = 1700000000;
    nClock += 100000;
    return nClock;
}

// The destructor returns to the real clock even when a failed ASSERT leaves the test early.
struct MockTime {
    explicit MockTime(int64_t t) { SetMockTime(t); }
    ~MockTime() { SetMockTime(0); }
    void Set(int64_t t) { SetMockTime(t); }
};

void ClearOrphans()
{
    // Tests call this with cs_main already held, so it relies on the lock being recursive. The
    // loop starts again from begin() each time because an erase invalidates the iterator to the
    // erased entry.
    LOCK(cs_main);
    while (!mapOrphanTransactions.empty()) EraseOrphanTx(mapOrphanTransactions.begin()->first);
}

/** A transaction of exactly nSize bytes without witness, one input, one output. */
SharedTransaction TxOfSize(size_t nSize, uint32_t nLockTime)
{
    CMutableTransaction mtx;
    // The lock time also picks the outpoint, so two values give transactions with different hashes
    // and no shared input.
    mtx.nLockTime = nLockTime;
    mtx.vin.emplace_back(CTxIn(test::ConfirmedOutpoint(nLockTime), CScript()));
    mtx.vout.emplace_back(CTxOut(1000, CScript()));
    // An empty script costs one length byte; a script of 65,536 bytes or more costs five.
    const size_t nBase = ::GetSerializeSize(mtx, STREAM_NETWORK, PROTOCOL_VERSION) - 1;
    // The bare transaction serializes to 60 bytes, so nBase is 59 and an nSize of 31,250,000
    // leaves a script of 31,249,936 bytes. The five-byte length prefix holds only for scripts of
    // 65,536 bytes up, so nSize must be at least 65,600; a value below nBase + 5 would wrap round.
    mtx.vout[0].scriptPubKey.resize(nSize - nBase - 5);
    SharedTransaction tx = MakeSharedTransaction(std::move(mtx));
    // Without witness data the weight is the size times the factor, so this confirms that the
    // length arithmetic above hit nSize exactly.
    EXPECT_EQ(GetTransactionWeight(*tx), static_cast<int64_t>(nSize) * WITNESS_WEIGHT_FACTOR);
    return tx;
}

// The orphan maps and the ring are globals. Orphans are cleared before each test as well as after
// it, so leftovers from tests outside this fixture do not count.
class Orphans : public testing::Test
{
protected:
    void SetUp() override { ClearOrphans(); }
    void TearDown() override
    {
        ClearOrphans();
        LOCK(cs_main);
        // The ring holds what the orphans held; free it for the next test.
        vExtraTxnForCompact.clear();
        // The position goes back together with the vector, since a ring that is filled anew starts
        // at slot 0.
        vExtraTxnForCompactIt = 0;
    }
};

TEST_F(Orphans, ExpireAtTwentyMinutesAndMaximumZeroCountsOnlyEvictions)
{
    LOCK(cs_main);
    const int64_t t = NextEpoch();
    MockTime clock(t);
    LimitOrphanTxSize(100); // an empty sweep: the next is due at t + 1,200
    const SharedTransaction a = test::MakeTx({test::ConfirmedOutpoint(1)}, 1, 1);
    ASSERT_TRUE(AddOrphanTx(a, 1));
    // One second before the sweep is due the orphan must still be there.
    clock.Set(t + 1199);
    EXPECT_EQ(LimitOrphanTxSize(100), 0u);
    EXPECT_EQ(mapOrphanTransactions.count(a->GetHash()), 1u);
    clock.Set(t + 1200);
    // The return value counts evictions for the limit only. The orphan that expires here is gone,
    // yet the result is 0.
    EXPECT_EQ(LimitOrphanTxSize(100), 0u);
    EXPECT_EQ(mapOrphanTransactions.count(a->GetHash()), 0u);
    EXPECT_TRUE(mapOrphanTransactionsByPrev.empty());

    // The empty sweep at t + 1,200 put the next at t + 2,400. Orphans: one
    // from t + 1,200 (expired at t + 2,400), two later ones.
    ASSERT_TRUE(AddOrphanTx(test::MakeTx({test::ConfirmedOutpoint(2)}, 1, 2), 1));
    clock.Set(t + 1300);
    ASSERT_TRUE(AddOrphanTx(test::MakeTx({test::ConfirmedOutpoint(3)}, 1, 3), 1));
    ASSERT_TRUE(AddOrphanTx(test::MakeTx({test::ConfirmedOutpoint(4)}, 1, 4), 2));
    clock.Set(t + 2400);
    // The first orphan is 1,200 seconds old and expires without being counted. The other two are
    // 1,100 seconds old, survive the sweep and are evicted by the maximum of zero, which gives 2.
    EXPECT_EQ(LimitOrphanTxSize(0), 2u);
    EXPECT_TRUE(mapOrphanTransactions.empty());
    EXPECT_TRUE(mapOrphanTransactionsByPrev.empty());
}

TEST_F(Orphans, DuplicateSharedOutpointAndPeerRemoval)
{
    LOCK(cs_main);
    MockTime clock(NextEpoch());
    const COutPoint shared = test::ConfirmedOutpoint(10);
    const SharedTransaction a = test::MakeTx({shared, test::ConfirmedOutpoint(11)}, 1, 1);
    const SharedTransaction b = test::MakeTx({shared}, 1, 2);
    const SharedTransaction c = test::MakeTx({test::ConfirmedOutpoint(12)}, 1, 3);
    ASSERT_TRUE(AddOrphanTx(a, 7));
    // A second announcement is refused and does not change the owner, so the orphan still goes
    // when peer 7 is removed, not peer 8.
    EXPECT_FALSE(AddOrphanTx(a, 8));
    EXPECT_EQ(mapOrphanTransactions.at(a->GetHash()).nFromPeer, 7);
    ASSERT_TRUE(AddOrphanTx(b, 7));
    ASSERT_TRUE(AddOrphanTx(c, 9));
    EXPECT_EQ(mapOrphanTransactionsByPrev.at(shared).size(), 2u);

    EXPECT_EQ(EraseOrphanTx(a->GetHash()), 1);
    EXPECT_EQ(EraseOrphanTx(a->GetHash()), 0);
    // The index entry of an outpoint lives as long as some orphan spends it: b still spends the
    // shared one, while outpoint 11 had a as its sole spender and disappears.
    ASSERT_EQ(mapOrphanTransactionsByPrev.count(shared), 1u);
    EXPECT_EQ((*mapOrphanTransactionsByPrev.at(shared).begin())->first, b->GetHash());
    EXPECT_EQ(mapOrphanTransactionsByPrev.count(test::ConfirmedOutpoint(11)), 0u);

    // Putting a back gives peer 7 two orphans again, a and b, which is the count in the log line;
    // c belongs to peer 9 and stays.
    ASSERT_TRUE(AddOrphanTx(a, 7));
    // The calling thread holds cs_main for the logging thread.
    const auto lines = test::CategoryLines({"mempool"}, [] { EraseOrphansFor(7); });
    EXPECT_THAT(lines, ElementsAre("Erased 2 orphan tx from peer=7"));
    EXPECT_EQ(mapOrphanTransactions.size(), 1u);
    EXPECT_EQ(mapOrphanTransactions.count(c->GetHash()), 1u);
    EXPECT_EQ(mapOrphanTransactionsByPrev.count(shared), 0u);
}

TEST_F(Orphans, WeightBoundsOfOneAndOfAll)
{
    LOCK(cs_main);
    MockTime clock(NextEpoch());
    // This size sits exactly on the limit: 31,250,000 bytes weigh 125,000,000 and are refused,
    // while one byte less, 124,999,996, is accepted below. The "size" in the log line is this
    // weight, not the byte count.
    const SharedTransaction big = TxOfSize(31250000, 1);
    std::string strHash = big->GetHash().ToString();
    const auto lines = test::CategoryLines({"mempool"}, [&] { EXPECT_FALSE(AddOrphanTx(big, 1)); });
    EXPECT_THAT(lines, ElementsAre("ignoring large orphan tx (size: 125000000, hash: " + strHash + ")"));
    EXPECT_TRUE(mapOrphanTransactions.empty());

    // Each of these is stored; four together exceed the memory bound and one goes.
    uint64_t nOne = 0;
    for (uint32_t i = 2; i < 6; i++) {
        const SharedTransaction tx = TxOfSize(31249999, i);
        // The four transactions have the same shape and so the same usage, which is why the value
        // from the last pass can stand for each of them.
        nOne = OrphanUsage(*tx);
        ASSERT_TRUE(AddOrphanTx(tx, 1));
    }
    // AddOrphanTx checks a transaction by itself and lets the total pass the bound; bringing the
    // total down is the work of LimitOrphanTxSize.
    EXPECT_EQ(GetOrphanTotalUsage(), 4 * nOne);
    EXPECT_EQ(LimitOrphanTxSize(DEFAULT_MAX_ORPHAN_TRANSACTIONS), 1u);
    // Neither check names the evicted orphan. With equal usage the remainder is 3 * nOne whichever
    // one went.
    EXPECT_EQ(mapOrphanTransactions.size(), 3u);
    EXPECT_EQ(GetOrphanTotalUsage(), 3 * nOne);
}

/** An orphan of nInputs inputs without scripts: small in weight, large in memory. */
SharedTransaction ManyInputs(uint32_t nInputs, uint32_t nSeed)
{
    std::vector<COutPoint> vPrev;
    for (uint32_t i = 0; i < nInputs; i++) vPrev.push_back(test::ConfirmedOutpoint(nSeed, i));
    return test::MakeTx(vPrev, 1, nSeed);
}

TEST_F(Orphans, MemoryOfManyInputsIsBoundedAndLargeOnesStayOutOfTheRing)
{
    LOCK(cs_main);
    MockTime clock(NextEpoch());
    const SharedTransaction small = test::MakeTx({test::ConfirmedOutpoint(40)}, 1, 1);
    ASSERT_TRUE(AddOrphanTx(small, 1));
    ASSERT_FALSE(vExtraTxnForCompact.empty());
    const auto vRingBefore = vExtraTxnForCompact;
    const size_t nItBefore = vExtraTxnForCompactIt;
    // The position names the slot to be written next, so the newest entry is the one before it.
    EXPECT_EQ(vRingBefore[nItBefore - 1].second, small);

    // About 28 MiB each in memory for 4 MB of transaction: four pass the bound.
    for (uint32_t i = 0; i < 4; i++) {
        const SharedTransaction big = ManyInputs(100000, 41 + i);
        // An input without script serializes to 41 bytes, so 100,000 of them make about 4.1 MB, or
        // a weight of 16.4 million. The weight limit alone would let such orphans through.
        ASSERT_LT(GetTransactionWeight(*big), MAX_ORPHAN_TX_WEIGHT / 4);
        // 25 MiB over 100,000 inputs is about 262 bytes for each, more than six times its
        // serialized size.
        ASSERT_GE(OrphanUsage(*big), uint64_t{25} << 20);
        ASSERT_TRUE(AddOrphanTx(big, 2));
        LimitOrphanTxSize(DEFAULT_MAX_ORPHAN_TRANSACTIONS);
        EXPECT_LE(GetOrphanTotalUsage(), MAX_ORPHAN_TOTAL_USAGE);
    }
    // Five orphans were added, the small one and four large, so fewer than five means that at
    // least one was evicted.
    EXPECT_LT(mapOrphanTransactions.size(), 5u);
    // An unchanged position and equal contents show that neither storing nor evicting the large
    // orphans touched the ring.
    EXPECT_EQ(vExtraTxnForCompactIt, nItBefore);
    EXPECT_TRUE(vExtraTxnForCompact == vRingBefore);

    // One that alone passes the bound is not kept at all.
    const SharedTransaction huge = ManyInputs(400000, 50);
    // The weight here is about 65.6 million, still below the weight limit, so the refusal comes
    // from memory use.
    ASSERT_GT(OrphanUsage(*huge), MAX_ORPHAN_TOTAL_USAGE);
    EXPECT_FALSE(AddOrphanTx(huge, 2));

    // The bound in number: three kept, a fourth evicts exactly one.
    ClearOrphans();
    EXPECT_EQ(GetOrphanTotalUsage(), 0u);
    for (uint32_t i = 0; i < 4; i++) {
        ASSERT_TRUE(AddOrphanTx(test::MakeTx({test::ConfirmedOutpoint(60 + i)}, 1, i), 1));
        EXPECT_EQ(LimitOrphanTxSize(3), i < 3 ? 0u : 1u);
    }
    EXPECT_EQ(mapOrphanTransactions.size(), 3u);
}

/** Runs f in a child process with the option set and a fresh ring; the
 *  child's exit code is the number of failed checks. */
template <typename F>
void InChild(const std::string& strOption, F f)
{
    // The option and the ring are process-wide, so changes made in the child vanish with it. The
    // inner scope releases cs_main before std::exit, which runs static destructors but does not
    // unwind locals.
    EXPECT_EXIT(
        {
            ForceSetArg("-blockreconstructionextratxn", strOption);
            int nFailed;
            {
                LOCK(cs_main);
                vExtraTxnForCompact.clear();
                vExtraTxnForCompactIt = 0;
                nFailed = f();
            }
            std::exit(nFailed);
        },
        testing::ExitedWithCode(0), "")
        << "-blockreconstructionextratxn=" << strOption;
}

TEST(ExtraRing, SizeFromTheOption)
{
    // In this style the child runs the test binary again and reaches its death test through this
    // body, so txs is built anew there.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    std::vector<SharedTransaction> txs;
    // Four transactions are one more than the ring of three below holds, which forces an
    // overwrite.
    for (uint32_t i = 0; i < 4; i++) txs.push_back(test::MakeTx({test::ConfirmedOutpoint(20 + i)}, 1, i));
    for (const char* strNone : {"0", "-5"}) {
        InChild(strNone, [&] {
            for (const auto& tx : txs) AddToCompactExtraTransactions(tx);
            return vExtraTxnForCompact.empty() ? 0 : 1;
        });
    }
    InChild("3", [&] {
        int nFailed = 0;
        for (int i = 0; i < 3; i++) AddToCompactExtraTransactions(txs[i]);
        // Three additions fill slots 0 to 2 and the position wraps to 0. Each such line adds at
        // most 1 to the count, however many of its parts fail.
        nFailed += vExtraTxnForCompact.size() != 3 || vExtraTxnForCompactIt != 0;
        // The option changing later never resizes the ring.
        ForceSetArg("-blockreconstructionextratxn", "7");
        AddToCompactExtraTransactions(txs[3]);
        nFailed += vExtraTxnForCompact.size() != 3;
        // The fourth transaction replaces the oldest in slot 0, and an entry pairs the witness
        // hash with the transaction. Slots 1 and 2 keep theirs.
        nFailed += vExtraTxnForCompact[0].second != txs[3] || vExtraTxnForCompact[0].first != txs[3]->GetWitnessHash();
        nFailed += vExtraTxnForCompact[1].second != txs[1] || vExtraTxnForCompact[2].second != txs[2];
        return nFailed;
    });
}

TEST(AlreadyHaveTest, EveryKindOfItem)
{
    SelectParams(CBaseChainParams::REGTEST);
    test::IndexTree tree(true);
    CBlockIndex* pTip = tree.Extend(nullptr, 3);
    // Activating the parent keeps one block in reserve for the tip change at the end. Until then
    // pTip is known but not active, and the block cases below still expect true for it.
    test::IndexTree::Activate(pTip->pprev);
    CCoinsView viewDummy;
    CCoinsViewCache coins(&viewDummy);
    // Declared after coins, so it is destroyed first and the global view never outlives the cache
    // it refers to.
    test::ScopedCoinsTip scopedTip(coins);

    const SharedTransaction txPool = test::MakeTx({test::ConfirmedOutpoint(30)}, 1, 1);
    const SharedTransaction txOrphan = test::MakeTx({test::ConfirmedOutpoint(31)}, 1, 2);
    const uint256 hashRejected = test::MakeTx({test::ConfirmedOutpoint(32)}, 1, 3)->GetHash();
    const uint256 hashCoins = test::MakeTx({test::ConfirmedOutpoint(33)}, 1, 4)->GetHash();
    const uint256 hashUnknown = test::MakeTx({test::ConfirmedOutpoint(34)}, 1, 5)->GetHash();

    LOCK(cs_main);
    // One false positive in a million keeps hashUnknown from being reported as rejected by chance.
    recentRejects = std::make_unique<CRollingBloomFilter>(120000, 0.000001);
    mempool.addUnchecked(txPool->GetHash(), test::MakeEntry(txPool, 1000));
    ASSERT_TRUE(AddOrphanTx(txOrphan, 1));
    *coins.ModifyNewCoins(hashCoins, false) = CCoins(*test::MakeTx({test::ConfirmedOutpoint(35)}, 1, 6), 1);
    // Without this call the first lookup below would notice a different tip and empty the filter,
    // losing the hash inserted on the next line.
    EXPECT_FALSE(AlreadyHave(CInv(INV_TX, hashRejected))); // settles the tip the filter holds for
    recentRejects->insert(hashRejected);

    struct Case {
        CInv inv;
        bool fHave;
    };
    // The last three kinds answer true even for an unknown hash, unlike the plain block kind,
    // which is looked up.
    const Case cases[] = {
        {CInv(INV_TX, hashRejected), true},
        {CInv(INV_WITNESS_TX, hashRejected), true},
        {CInv(INV_TX, txPool->GetHash()), true},
        {CInv(INV_TX, txOrphan->GetHash()), true},
        {CInv(INV_WITNESS_TX, hashCoins), true},
        {CInv(INV_TX, hashUnknown), false},
        {CInv(INV_BLOCK, pTip->GetBlockHash()), true},
        {CInv(INV_WITNESS_BLOCK, pTip->GetBlockHash()), true},
        {CInv(INV_BLOCK, hashUnknown), false},
        {CInv(INV_FILTERED_BLOCK, hashUnknown), true},
        {CInv(INV_CMPCT_BLOCK, hashUnknown), true},
        {CInv(INV_MINI_BLOCK, hashUnknown), true},
    };
    for (const Case& c : cases) EXPECT_EQ(AlreadyHave(c.inv), c.fHave) << c.inv.ToString();

    // A new tip empties the rejects.
    test::IndexTree::Activate(pTip);
    // The hash was known through the filter alone, so emptying it makes the transaction unknown
    // again; the pool entry is unaffected.
    EXPECT_FALSE(AlreadyHave(CInv(INV_TX, hashRejected)));
    EXPECT_TRUE(AlreadyHave(CInv(INV_TX, txPool->GetHash())));

    // The pool, the orphans and the filter are globals that would otherwise carry over into later
    // tests.
    mempool.clear();
    ClearOrphans();
    recentRejects.reset();
}

CScript Script(size_t n)
{
    const std::vector<unsigned char> v(n, OP_NOP);
    return CScript(v.begin(), v.end());
}

TEST(RecursiveDynamicUsageTest, VectorBlocksAndOutOfLineScripts)
{
    CMutableTransaction mtx;
    mtx.vin.resize(3);
    mtx.vout.resize(2);
    // Scripts of up to 28 bytes are stored inside the object, so only the input and output vectors
    // take heap memory.
    for (CTxIn& in : mtx.vin) in.scriptSig = Script(28);
    for (CTxOut& out : mtx.vout) out.scriptPubKey = Script(28);
    const CTransaction tx(mtx);
    // Models the heap block behind an allocation of n bytes, overhead included and rounded to 16:
    // 5 gives 32, 29 gives 48 and 100 gives 128. Nothing allocated costs nothing.
    const auto Block = [](size_t n) { return n == 0 ? 0 : (n + 31) & ~size_t{15}; };
    // Capacities are read from tx and not from mtx, because the copied vectors may have a
    // different capacity.
    const uint64_t nVectors = Block(tx.vin.capacity() * sizeof(CTxIn)) + Block(tx.vout.capacity() * sizeof(CTxOut));
    EXPECT_EQ(RecursiveDynamicUsage(tx), nVectors);

    // One byte more than fits inline moves this script to the heap and adds exactly one block.
    mtx.vout[1].scriptPubKey = Script(29);
    const CTransaction tx29(mtx);
    EXPECT_EQ(RecursiveDynamicUsage(tx29),
              Block(tx29.vin.capacity() * sizeof(CTxIn)) + Block(tx29.vout.capacity() * sizeof(CTxOut)) +
                  Block(tx29.vout[1].scriptPubKey.capacity()));

    mtx.vout[1].scriptPubKey = CScript();
    // A witness costs a block for the stack's own array and one for each item, here 32 and 128
    // bytes. The emptied output script adds nothing.
    mtx.vin[0].scriptWitness.stack = {std::vector<unsigned char>(5), std::vector<unsigned char>(100)};
    const CTransaction txw(mtx);
    EXPECT_EQ(RecursiveDynamicUsage(txw), Block(txw.vin.capacity() * sizeof(CTxIn)) + Block(txw.vout.capacity() * sizeof(CTxOut)) +
                                              Block(txw.vin[0].scriptWitness.stack.capacity() * sizeof(std::vector<unsigned char>)) +
                                              Block(5) + Block(100));
}

} // namespace
