// Memory-pool acceptance at its limits: the unconfirmed chain length, the
// signature-operation cost of a non-standard network, replacement fee rates
// (recomputed by python3) and the number of evictions, the size and age
// limits, the replacement log line and the block-conflict tracker.
#include "mempool_accept_env.h"

#include "base/strformat.h"
#include "base/utilmoneystr.h"
#include "types/core_write.h"
#include "support/oracle.h"
#include "validation/validationinterface.h"

using namespace test;

namespace {

/** A spend of prevout (a pay to the script hash of OP_TRUE) into n such
 *  outputs of nEach, the rest going to fees. */
CMutableTransaction Fan(const COutPoint& prevout, int n, CAmount nEach, uint32_t nSequence = 0xffffffff)
{
    // The outputs and the sequence can be changed after building because the input only reveals
    // the script OP_TRUE and carries no signature. The caller has to keep n times nEach within the
    // value of prevout.
    CMutableTransaction tx = SpendTrueScriptHash(prevout, nEach, TrueScriptHash());
    tx.vout.assign(n, CTxOut(nEach, TrueScriptHash()));
    tx.vin[0].nSequence = nSequence;
    return tx;
}

/** Records what the validation hub announces for pool transactions. */
struct SyncRecorder {
    std::vector<uint256> vSynced;
    SyncRecorder()
    {
        // A null block together with position -1 marks a transaction announced from the pool.
        // Other announcements are dropped. The handler holds this object's address, so the object
        // must not be copied or moved while connected.
        GetMainSignals().SyncTransaction.connect([this](const CTransaction& tx, const CBlockIndex* pindex, int pos) {
            if (!pindex && pos == -1) vSynced.push_back(tx.GetHash());
        });
    }
    // The handler must go before vSynced does. This disconnects every listener of the signal, not
    // just this one.
    ~SyncRecorder() { GetMainSignals().SyncTransaction.disconnect_all_slots(); }
};

} // namespace

TEST_F(MempoolAcceptTest, UnconfirmedChainStopsAtTwentyFiveLinks)
{
    COutPoint prev = coins[0];
    CAmount nValue = 50 * COIN_;
    // Each transaction spends the one before it, so link i has i - 1 unconfirmed ancestors. Link
    // 25 makes a chain of 25 with itself included, and link 26 is one too many.
    for (int i = 1; i <= 26; i++) {
        nValue -= 10000;
        CMutableTransaction tx = SpendTrueScriptHash(prev, nValue, TrueScriptHash());
        const Outcome r = Accept(tx);
        if (i <= 25) {
            // A refused early link ends the test here, as each later one would spend an output
            // that the pool does not know.
            ASSERT_TRUE(r.fOk) << i << " " << FormatStateMessage(r.state);
        } else {
            EXPECT_FALSE(r.fOk);
            EXPECT_EQ(r.state.GetRejectReason(), "too-long-mempool-chain");
            EXPECT_EQ(r.state.GetRejectCode(), 0x40u);
            EXPECT_EQ(mempool.size(), 25u);
        }
        prev = COutPoint(tx.GetHash(), 0);
    }
}

TEST_F(MempoolAcceptTest, SignatureOperationCostOnANonStandardNetwork)
{
    // An output script of a million OP_CHECKMULTISIG is not a standard one, so this rule has to be
    // off for the cost check to decide.
    fRequireStandard = false;
    // The number also picks the coin, so the second transaction does not conflict with the first.
    for (const int nExtra : {0, 1}) {
        SCOPED_TRACE(nExtra);
        // Each OP_CHECKMULTISIG of an output counts 20 operations at cost 4.
        // The fee covers the virtual size that the operations give the transaction.
        CMutableTransaction tx = Spend(coins[nExtra], 10 * COIN_);
        CScript& script = tx.vout[0].scriptPubKey;
        script = CScript();
        // 1000000 operations cost 1000000 * 20 * 4 = 80000000, which is still accepted. One more
        // gives 80000080, the number expected in the debug message.
        script.insert(script.end(), 1000000 + nExtra, OP_CHECKMULTISIG);
        const Outcome r = Accept(tx);
        if (nExtra == 0) {
            EXPECT_TRUE(r.fOk) << FormatStateMessage(r.state);
        } else {
            EXPECT_FALSE(r.fOk);
            EXPECT_EQ(r.state.GetRejectReason(), "bad-txns-too-many-sigops");
            EXPECT_EQ(r.state.GetDebugMessage(), "80000080");
            // The one entry left is the transaction of the first round.
            EXPECT_EQ(mempool.size(), 1u);
        }
    }
    // The switch is global and has to be put back for later tests. The loop uses only EXPECT
    // checks, as a failing ASSERT would return before this line.
    fRequireStandard = true;
}

TEST_F(MempoolAcceptTest, ReplacementAtTheSameFeeRateIsRefusedWithBothRates)
{
    // A sequence below 0xfffffffe is what marks a transaction as replaceable, and only the one
    // being replaced needs it.
    const CMutableTransaction old = Spend(coins[0], 12345, 0xfffffffd);
    ASSERT_TRUE(Accept(old).fOk);
    // The other sequence changes the id but neither the size nor the fee, so the two fee rates are
    // exactly equal.
    const CMutableTransaction same = Spend(coins[0], 12345, 0xfffffffe);
    const Outcome r = Accept(same);
    EXPECT_FALSE(r.fOk);
    EXPECT_EQ(r.state.GetRejectReason(), "insufficient fee");
    EXPECT_EQ(r.state.GetRejectCode(), 0x42u);
    EXPECT_TRUE(mempool.exists(old.GetHash()));

    // python3 sizes both transactions from their bytes and words the rates.
    const std::string py = R"PY(
import sys
new_id, new_hex, old_hex, fee = sys.stdin.read().split()
def rate(h):
    per_k = int(fee) * 1000 // len(bytes.fromhex(h))
    return '%d.%08d TVN/kB' % (per_k // 100000000, per_k % 100000000)
print('rejecting replacement %s; new feerate %s <= old feerate %s' % (new_id, rate(new_hex), rate(old_hex)), end='')
)PY";
    // The script splits its input at white space, so the id, the new bytes, the old bytes and the
    // fee must come in this order. Its rate is rounded down to a whole unit per 1000 bytes.
    const std::string strExpected = RunPython(
        py, same.GetHash().ToString() + " " + EncodeHexTx(CTransaction(same)) + " " + EncodeHexTx(CTransaction(old)) + " 12345");
    EXPECT_EQ(r.state.GetDebugMessage(), strExpected);
}

TEST_F(MempoolAcceptTest, ReplacementEvictsAtMostOneHundredEntries)
{
    const COutPoint extra = MakeCoins(1)[0];
    // Four replaceable pool transactions with 24 children each, 100 entries,
    // and a fifth lone one.
    std::vector<CMutableTransaction> vParents;
    // Four families of one parent and 24 children make 100 entries, and the lone spend of extra
    // makes 101. With its 24 children, a parent just reaches the limit of 25 linked transactions.
    for (int i = 0; i < 4; i++) {
        vParents.push_back(Fan(coins[i], 24, 2 * COIN_, 0xfffffffd));
        ASSERT_TRUE(Accept(vParents.back()).fOk);
        for (int j = 0; j < 24; j++) {
            ASSERT_TRUE(Accept(SpendTrueScriptHash(COutPoint(vParents.back().GetHash(), j), 2 * COIN_ - 1000, TrueScriptHash())).fOk);
        }
    }
    ASSERT_TRUE(Accept(Spend(extra, 1000, 0xfffffffd)).fOk);
    ASSERT_EQ(mempool.size(), 101u);

    // With inputs of 50 coins each, paying out 150 leaves a fee of 50, far above what the 100
    // entries pay together. The number of evictions alone decides.
    CMutableTransaction replacement;
    for (int i = 0; i < 4; i++) replacement.vin.emplace_back(coins[i], CScript() << std::vector<unsigned char>{OP_TRUE});
    replacement.vout.emplace_back(150 * COIN_, TrueScriptHash());
    CMutableTransaction tooMany = replacement;
    // The fifth input conflicts with the lone entry as well, which brings the evictions from 100
    // to 101.
    tooMany.vin.emplace_back(extra, CScript() << std::vector<unsigned char>{OP_TRUE});

    const Outcome r101 = Accept(tooMany);
    EXPECT_FALSE(r101.fOk);
    EXPECT_EQ(r101.state.GetRejectReason(), "too many potential replacements");
    EXPECT_EQ(r101.state.GetDebugMessage(), "rejecting replacement " + tooMany.GetHash().ToString() +
                                                 "; too many potential replacements (101 > 100)\n");
    // The refusal evicted nothing, so the same pool can serve for the replacement that stays at
    // the limit.
    EXPECT_EQ(mempool.size(), 101u);

    std::list<SharedTransaction> lReplaced;
    const Outcome r100 = Accept(replacement, 0, 0, &lReplaced);
    EXPECT_TRUE(r100.fOk) << FormatStateMessage(r100.state);
    EXPECT_EQ(lReplaced.size(), 100u);
    // What remains is the lone spend of extra and the replacement.
    EXPECT_EQ(mempool.size(), 2u);
}

TEST_F(MempoolAcceptTest, ReplacementIsLoggedUnderMempool)
{
    SetArgs({"-datadir=" + tmp.path(), "-debug=mempool"});
    SetLogSwitchesFromArgs();
    const CMutableTransaction old = Spend(coins[0], 10000, 0xfffffffd);
    const CMutableTransaction better = Spend(coins[0], 50000);
    // A failing ASSERT inside the lambda leaves only the lambda. The log is searched afterwards in
    // either case.
    OnNewThread([&] {
        ASSERT_TRUE(Accept(old).fOk);
        ASSERT_TRUE(Accept(better).fOk);
    });
    // The sizes are measured, not assumed, because the log line gives their difference. The extra
    // fee in it is 50000 - 10000 = 40000.
    const int nSize = ::GetSerializeSize(CTransaction(better), STREAM_DISK, CLIENT_VERSION);
    const int nOldSize = ::GetSerializeSize(CTransaction(old), STREAM_DISK, CLIENT_VERSION);
    const std::string strLog = LogText();
    EXPECT_NE(strLog.find(strprintf("replacing tx %s with %s for %s TVN additional fees, %d delta bytes\n",
                                    old.GetHash().ToString(), better.GetHash().ToString(), FormatMoney(40000),
                                    nSize - nOldSize)),
              std::string::npos)
        << strLog;
}

TEST_F(MempoolAcceptTest, SizeAndAgeLimitsRefuseWithoutAnnouncing)
{
    SyncRecorder rec;
    // Freezing the clock keeps the ages below exact to the second, however long the acceptance
    // takes.
    SetMockTime(GetTime());
    const int64_t nNow = GetTime();
    // Exactly the expiry age is kept; one second more is expired at once.
    EXPECT_TRUE(Accept(Spend(coins[0], 10000), 0, nNow - 1209600).fOk);
    // 1209600 seconds are 14 days. An entry time one second earlier passes that age, so the
    // transaction is expired during its own acceptance and reported as a full pool.
    const Outcome old = Accept(Spend(coins[1], 10000), 0, nNow - 1209601);
    EXPECT_FALSE(old.fOk);
    EXPECT_EQ(old.state.GetRejectReason(), "mempool full");
    EXPECT_EQ(old.state.GetRejectCode(), 0x42u);
    EXPECT_EQ(rec.vSynced.size(), 1u);

    // With no room at all, the new transaction itself is trimmed again, which gives the same
    // reason as the expired one.
    SetArgs({"-datadir=" + tmp.path(), "-maxmempool=0"});
    const Outcome full = Accept(Spend(coins[2], 10000));
    EXPECT_FALSE(full.fOk);
    EXPECT_EQ(full.state.GetRejectReason(), "mempool full");
    // The count is still one, from the first transaction. A transaction that does not stay in the
    // pool is never announced.
    EXPECT_EQ(rec.vSynced.size(), 1u);
    // Building the spend again from the same arguments gives the same id.
    EXPECT_FALSE(mempool.exists(Spend(coins[2], 10000).GetHash()));
}

TEST_F(MempoolAcceptTest, ConflictTrackerAnnouncesBlockConflictsInRemovalOrder)
{
    std::vector<CMutableTransaction> vtx;
    for (int i = 0; i < 4; i++) {
        vtx.push_back(Spend(coins[i], 10000));
        ASSERT_TRUE(Accept(vtx.back()).fOk);
    }
    // The recorder is connected only after the four acceptances, so their own announcements are
    // not in its list.
    SyncRecorder rec;
    {
        LOCK(cs_main);
        // The tracker collects conflicts while it lives and announces them when the scope ends.
        // That is why the list is still empty inside the scope and filled right after it.
        MemPoolConflictRemovalTracker tracker(mempool);
        // The removals run in the order 2, 1, 0, 3 with mixed reasons. Only 2 and 0 are block
        // conflicts, so exactly these two are announced, in this order and not in that of
        // acceptance.
        mempool.removeRecursive(CTransaction(vtx[2]), MemPoolRemovalReason::BLOCK_CONFLICT);
        mempool.removeRecursive(CTransaction(vtx[1]), MemPoolRemovalReason::REPLACED_BY_FEE);
        mempool.removeRecursive(CTransaction(vtx[0]), MemPoolRemovalReason::BLOCK_CONFLICT);
        mempool.removeRecursive(CTransaction(vtx[3]), MemPoolRemovalReason::IN_BLOCK);
        EXPECT_TRUE(rec.vSynced.empty());
    }
    EXPECT_EQ(rec.vSynced, std::vector<uint256>({vtx[2].GetHash(), vtx[0].GetHash()}));
}
