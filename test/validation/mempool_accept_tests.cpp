// Memory-pool acceptance over a short regtest chain with fixture coins: the
// refusal table (pool and coins cache untouched after each, conflicts and
// replacements among them), unknown inputs, a good replacement, and the saved
// pool written, read back and mended.
#include "mempool_accept_env.h"

#include "mempool/policy.h"
#include "support/file_limit.h"
#include "validation/validationinterface.h"

#include <boost/filesystem.hpp>

// Everything of this file in a namespace of its own: its helpers may share
// names with another file's compiled in the same unity batch.
namespace mempool_accept_tests {

using namespace test;

TEST_F(MempoolAcceptTest, RefusalsLeavePoolAndCacheAsTheyWere)
{
    const CMutableTransaction inPool = Spend(coins[0], 10000);
    ASSERT_TRUE(Accept(inPool).fOk);
    // Two more coins: one spent without opting in to replacement (0xfffffffe,
    // one above the highest number that opts in), one spent opting in.
    const std::vector<COutPoint> more = MakeCoins(2);
    ASSERT_TRUE(Accept(Spend(more[0], 10000, 0xfffffffe)).fOk);
    ASSERT_TRUE(Accept(Spend(more[1], 10000, 0xfffffffd)).fOk);
    // A replacement of the second that also spends the unconfirmed output of `inPool`.
    CMutableTransaction addsUnconfirmed = Spend(more[1], 50000);
    addsUnconfirmed.vin.emplace_back(COutPoint(inPool.GetHash(), 0), addsUnconfirmed.vin[0].scriptSig);
    addsUnconfirmed.vout[0].nValue += inPool.vout[0].nValue;
    CMutableTransaction withWitness = Spend(coins[1], 10000);
    withWitness.vin[0].scriptWitness.stack.push_back({1});
    CMutableTransaction doubleSpend = Spend(coins[0], 20000);
    CMutableTransaction ownOutputs = SpendTrueScriptHash(coins[2], 1, TrueScriptHash());
    {
        CTransaction confirmed(Spend(coins[2], 10000));
        LOCK(cs_main);
        // Outputs of the candidate already in the coins cache.
        ownOutputs = CMutableTransaction(confirmed);
        CCoinsModifier m = pcoinsTip->ModifyNewCoins(confirmed.GetHash(), false);
        m->vout = confirmed.vout;
        m->nHeight = 1;
    }

    struct Case {
        const char* name;
        CMutableTransaction tx;
        CAmount nAbsurd;
        std::string strReason;
        int nDoS;
        unsigned int nCode;
        std::string strDebug;
        bool fCorruption;
    };
    const Case cases[] = {
        {"coinbase", MakeCoinbase(100, {CTxOut(COIN_, TrueScriptHash())}), 0, "coinbase", 100, 0x10, "", false},
        {"witness", withWitness, 0, "no-witness-yet", 0, 0x40, "", true},
        {"in pool", inPool, 0, "txn-already-in-mempool", 0, 0x101, "", false},
        {"known", ownOutputs, 0, "txn-already-known", 0, 0x101, "", false},
        {"conflict", doubleSpend, 0, "txn-mempool-conflict", 0, 0x102, "", false},
        {"conflict not opted in", Spend(more[0], 50000), 0, "txn-mempool-conflict", 0, 0x102, "", false},
        {"replacement adds unconfirmed", addsUnconfirmed, 0, "replacement-adds-unconfirmed", 0, 0x40,
         "replacement " + addsUnconfirmed.GetHash().ToString() + " adds unconfirmed input, idx 1", false},
        {"absurd", Spend(coins[3], 1000000), 100000, "absurdly-high-fee", 0, 0x100, "1000000 > 100000", false},
        {"no fee", Spend(coins[3], 0), 0, "min relay fee not met", 0, 0x42, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const unsigned int nCacheBefore = pcoinsTip->GetCacheSize();
        const unsigned long nPoolBefore = mempool.size();
        const Outcome r = Accept(c.tx, c.nAbsurd);
        EXPECT_FALSE(r.fOk);
        EXPECT_FALSE(r.fMissing);
        int nDoS = -1;
        EXPECT_TRUE(r.state.IsInvalid(nDoS));
        EXPECT_EQ(nDoS, c.nDoS);
        EXPECT_EQ(r.state.GetRejectReason(), c.strReason);
        EXPECT_EQ(r.state.GetRejectCode(), c.nCode);
        EXPECT_EQ(r.state.GetDebugMessage(), c.strDebug);
        EXPECT_EQ(r.state.CorruptionPossible(), c.fCorruption);
        EXPECT_EQ(mempool.size(), nPoolBefore);
        EXPECT_EQ(pcoinsTip->GetCacheSize(), nCacheBefore);
    }

    // An unknown input: false, flag set, state valid, cache as before.
    const unsigned int nCacheBefore = pcoinsTip->GetCacheSize();
    const Outcome r = Accept(Spend(COutPoint(uint256S("77"), 0), 10000));
    EXPECT_FALSE(r.fOk);
    EXPECT_TRUE(r.fMissing);
    EXPECT_TRUE(r.state.IsValid());
    EXPECT_EQ(pcoinsTip->GetCacheSize(), nCacheBefore);
}

TEST_F(MempoolAcceptTest, ReplacementEvictsAndAnnounces)
{
    std::vector<std::string> vSynced;
    GetMainSignals().SyncTransaction.connect(
        [&](const CTransaction& tx, const CBlockIndex* pindex, int pos) {
            if (!pindex && pos == -1) vSynced.push_back(tx.GetHash().ToString());
        });
    std::vector<int> vReasons;
    mempool.EntryRemovedSignal.connect([&](SharedTransaction, MemPoolRemovalReason reason) {
        vReasons.push_back(static_cast<int>(reason));
    });
    const CMutableTransaction old = Spend(coins[0], 10000, 0xfffffffd);
    ASSERT_TRUE(Accept(old).fOk);

    // The same fee rate is not enough.
    const Outcome same = Accept(Spend(coins[0], 10000 + 0, 0xfffffffe));
    EXPECT_EQ(same.state.GetRejectReason(), "insufficient fee");
    EXPECT_EQ(same.state.GetDebugMessage().rfind("rejecting replacement ", 0), 0u);

    vSynced.clear();
    std::list<SharedTransaction> lReplaced;
    const CMutableTransaction better = Spend(coins[0], 50000);
    ASSERT_TRUE(Accept(better, 0, 0, &lReplaced).fOk);
    ASSERT_EQ(lReplaced.size(), 1u);
    EXPECT_EQ(lReplaced.front()->GetHash(), old.GetHash());
    EXPECT_EQ(vReasons, std::vector<int>({6}));
    EXPECT_EQ(vSynced, std::vector<std::string>({better.GetHash().ToString()}));
    GetMainSignals().SyncTransaction.disconnect_all_slots();
    mempool.EntryRemovedSignal.disconnect_all_slots();
}

TEST_F(MempoolAcceptTest, DumpAndLoad)
{
    const boost::filesystem::path path = GetDataDir() / "mempool.dat";
    DumpMempool();
    EXPECT_EQ(ReadFile(path.string()), std::string("\x01", 1) + std::string(16, '\0'));

    const int64_t nNow = GetTime();
    ASSERT_TRUE(Accept(Spend(coins[0], 10000), 0, nNow - 100).fOk);
    ASSERT_TRUE(Accept(Spend(coins[1], 10000), 0, nNow - 200).fOk);
    ASSERT_TRUE(Accept(Spend(coins[2], 10000), 0, nNow - 1209600 + 5).fOk);
    const CMutableTransaction absent = Spend(coins[3], 10000);
    mempool.PrioritiseTransaction(absent.GetHash(), 777);
    DumpMempool();
    EXPECT_NE(LogText().find("Dumped mempool: "), std::string::npos);
    const std::string strGood = ReadFile(path.string());

    // Reload once the third record is exactly the expiry age old.
    mempool.clear();
    { LOCK(mempool.cs); mempool.mapDeltas.clear(); }
    SetMockTime(nNow + 5);
    EXPECT_TRUE(LoadMempool());
    EXPECT_NE(LogText().find("Imported mempool transactions from disk: 2 successes, 0 failed, 1 expired"), std::string::npos);
    EXPECT_EQ(mempool.info(Spend(coins[0], 10000).GetHash()).nEntryTime, nNow - 100);
    CAmount nDelta = 0;
    mempool.ApplyDelta(absent.GetHash(), nDelta);
    EXPECT_EQ(nDelta, 777);

    // Version 2: false, pool untouched.
    std::string strV2 = strGood;
    strV2[0] = 2;
    WriteFile(path.string(), strV2);
    const unsigned long nBefore = mempool.size();
    EXPECT_FALSE(LoadMempool());
    EXPECT_EQ(mempool.size(), nBefore);

    // A dump that cannot be written leaves the good file and no temporary.
    {
        ScopedFileSizeLimit limit(10);
        DumpMempool();
    }
    const std::string log = LogText();
    EXPECT_NE(log.find("Failed to dump mempool: "), std::string::npos);
    EXPECT_EQ(ReadFile(path.string()), strV2);
    int nFiles = 0;
    for (boost::filesystem::directory_iterator it(GetDataDir()), end; it != end; ++it) {
        if (it->path().filename().string().find("mempool.dat") == 0) nFiles++;
    }
    EXPECT_EQ(nFiles, 1);
}

} // namespace mempool_accept_tests
