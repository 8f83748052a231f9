// Relaying and resending the wallet's transactions: the schedule of the
// broadcast event under mock time, the announcements queued per node,
// resubmission at start-up in order position, and request counts.
#include "wallet/wallet.h"

#include "base/utiltime.h"
#include "net/connman_util.h"
#include "net/netbase.h"
#include "validation/validationinterface.h"
#include "wallet_chain_env.h"
#include "wallet_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Connects a wallet without a file to the validation signals and to four test nodes, under a mock
// clock that starts at T. Tests load transactions with AddUnconfirmed, fire the broadcast signal
// through BroadcastEvent, and read the outcome from its log lines and from Queued for each node.
class WalletRelay : public test::WalletChainTest
{
protected:
    CWallet wallet;
    std::unique_ptr<test::TestConnman> connman;
    /** Two fully connected nodes, one being disconnected, one that knows the
     *  announced transaction already. */
    CNode* vNodes[4] = {};
    const int64_t T = 1700000000;

    void SetUp() override
    {
        WalletChainTest::SetUp();
        Mine(3);
        connman = std::make_unique<test::TestConnman>();
        for (int i = 0; i < 4; i++) {
            vNodes[i] = connman->AddTestNode(CAddress(LookupNumeric("127.0.0.1", 20000 + i), NODE_NONE), true);
            vNodes[i]->fSuccessfullyConnected = true;
        }
        vNodes[2]->fDisconnect = true;
        wallet.SetBroadcastTransactions(true);
        RegisterValidationInterface(&wallet);
        SetMockTime(T);
    }

    void TearDown() override
    {
        // The wallet is a member and dies with the fixture, so it must leave the signals first;
        // otherwise a later signal would reach a destroyed object.
        UnregisterValidationInterface(&wallet);
        connman.reset();
        WalletChainTest::TearDown();
    }

    /** An unconfirmed transaction received at nTimeReceived, in the pool. */
    uint256 AddUnconfirmed(unsigned int nTimeReceived, bool fInPool = true)
    {
        // Gives every transaction a different input, such as output 0 and then output 1 of the
        // same made-up id. Without it, equal contents would give equal ids and the entries would
        // collide in the wallet and the pool.
        static uint32_t nUnique = 0;
        CMutableTransaction mtx;
        mtx.vin.emplace_back(COutPoint(uint256S("beef"), nUnique++));
        mtx.vout.emplace_back(1000, test::TrueScript());
        CWalletTx wtx(&wallet, MakeSharedTransaction(std::move(mtx)));
        wtx.nTimeReceived = nTimeReceived;
        if (fInPool) AddToPool(wtx.tx);
        LOCK(wallet.cs_wallet);
        wallet.LoadToWallet(wtx);
        return wtx.GetHash();
    }

    /** The ids queued for announcement to the node. */
    static std::set<uint256> Queued(CNode* pnode)
    {
        LOCK(pnode->cs_inventory);
        return pnode->setInventoryTxToSend;
    }

    /** The log lines of one broadcast event. */
    std::vector<std::string> BroadcastEvent(int64_t nBestBlockTime)
    {
        // The signal reaches the wallet through its registration in SetUp, and the capture covers
        // just this one event. An empty result means that nothing was relayed or rebroadcast.
        return test::LogOf([&] {
            LOCK(cs_main);
            GetMainSignals().ResendWalletTransactions(nBestBlockTime, connman.get());
        });
    }
};

TEST_F(WalletRelay, ResendScheduleAndAnnouncements)
{
    // The two receive times lie on either side of the age limit, which is measured back from the
    // best block's time: 200 seconds before it is too recent to resend, 400 seconds is old enough.
    const uint256 hashRecent = AddUnconfirmed(T - 200);
    const uint256 hashOld = AddUnconfirmed(T - 400);
    {
        LOCK(vNodes[3]->cs_inventory);
        // Marks the transaction as known to this node, so it must not be announced there although
        // the node is fully connected.
        vNodes[3]->filterInventoryKnown.insert(hashOld);
    }

    // The first event only schedules.
    EXPECT_TRUE(BroadcastEvent(T).empty());
    EXPECT_GE(wallet.GetNextResendTime(), T);
    EXPECT_LE(wallet.GetNextResendTime(), T + 1799);
    for (CNode* pnode : vNodes) EXPECT_TRUE(Queued(pnode).empty());

    // Not before the time drawn.
    if (wallet.GetNextResendTime() > T) {
        SetMockTime(wallet.GetNextResendTime() - 1);
        EXPECT_TRUE(BroadcastEvent(T).empty());
    }

    // The latest possible draw was T + 1799, so this time is due whatever was drawn. The steps to
    // T + 3600 and T + 5400 pass the later draws in the same way.
    SetMockTime(T + 1800);
    EXPECT_EQ(BroadcastEvent(T), (std::vector<std::string>{"Relaying wtx " + hashOld.ToString(),
                                                           "ResendWalletTransactions: rebroadcast 1 unconfirmed transactions"}));
    EXPECT_GE(wallet.GetNextResendTime(), T + 1800);
    EXPECT_LE(wallet.GetNextResendTime(), T + 1800 + 1799);
    EXPECT_EQ(Queued(vNodes[0]), std::set<uint256>{hashOld});
    EXPECT_EQ(Queued(vNodes[1]), std::set<uint256>{hashOld});
    EXPECT_TRUE(Queued(vNodes[2]).empty());
    EXPECT_TRUE(Queued(vNodes[3]).empty());
    EXPECT_FALSE(Queued(vNodes[0]).count(hashRecent));

    // The same best block again: no second resend.
    SetMockTime(T + 3600);
    // The resend time has come again, but the best block's time T is older than the last resend at
    // T + 1800, so nothing goes out.
    EXPECT_TRUE(BroadcastEvent(T).empty());

    // A newer block brings the next resend, now of both.
    SetMockTime(T + 5400);
    // T + 4000 is later than the last resend, and both transactions are now far older than the age
    // limit. Only the summary line, logged last, is compared.
    EXPECT_EQ(BroadcastEvent(T + 4000).back(), "ResendWalletTransactions: rebroadcast 2 unconfirmed transactions");
}

TEST_F(WalletRelay, NothingWithoutBroadcasting)
{
    AddUnconfirmed(T - 1000);
    wallet.SetBroadcastTransactions(false);
    for (int64_t nTime : {T, T + 1800, T + 3600}) {
        SetMockTime(nTime);
        EXPECT_TRUE(BroadcastEvent(nTime).empty());
    }
    // Zero means that no time was ever drawn: with broadcasting off, an event does not even
    // schedule.
    EXPECT_EQ(wallet.GetNextResendTime(), 0);
    for (CNode* pnode : vNodes) EXPECT_TRUE(Queued(pnode).empty());
}

TEST_F(WalletRelay, AbandonedOrConflictedAreNotRelayed)
{
    // Case 0 is abandoned, case 1 conflicted (depth -1) and case 2 confirmed (depth 2). Each
    // transaction is also in the pool, so its wallet state alone must stop the relay.
    for (const int nCase : {0, 1, 2}) {
        const uint256 hash = AddUnconfirmed(T - 1000);
        LOCK2(cs_main, wallet.cs_wallet);
        CWalletTx& wtx = wallet.mapWallet.at(hash);
        if (nCase == 0) wtx.setAbandoned();
        if (nCase == 1) SetDepth(wtx, -1);
        if (nCase == 2) SetDepth(wtx, 2);
        // Starts as true so that the check below passes only if the call really returned false.
        bool fRelayed = true;
        EXPECT_TRUE(test::LogOf([&] { fRelayed = wtx.RelayWalletTransaction(connman.get()); }).empty()) << nCase;
        EXPECT_FALSE(fRelayed) << nCase;
    }
    for (CNode* pnode : vNodes) EXPECT_TRUE(Queued(pnode).empty());
}

TEST_F(WalletRelay, RelayWithoutConnectionManager)
{
    const uint256 hash = AddUnconfirmed(T);
    LOCK2(cs_main, wallet.cs_wallet);
    bool fRelayed = true;
    EXPECT_EQ(test::LogOf([&] { fRelayed = wallet.mapWallet.at(hash).RelayWalletTransaction(nullptr); }),
              std::vector<std::string>{"Relaying wtx " + hash.ToString()});
    // The attempt is logged, but with no connection manager there is no node to announce to, so
    // the result is false.
    EXPECT_FALSE(fRelayed);
}

TEST_F(WalletRelay, ReacceptInOrderPosition)
{
    std::vector<COutPoint> vCoins = MakeCoins(2);
    Mine(101);
    const CAmount nCoin = 50 * PELLARDS_PER_COIN;

    const CMutableTransaction parent = test::SpendTrueScriptHash(vCoins[0], nCoin - 100000, test::TrueScriptHash());
    const uint256 hashParent = parent.GetHash();
    // A child whose id sorts before its parent's.
    CMutableTransaction child;
    // Each extra unit of fee changes the output value and with it the id, until one sorts below
    // the parent's. Resubmitting in id order would then offer the child before its parent, and it
    // would be refused for a missing input; only order by position gets both in.
    for (CAmount nFee = 100000;; nFee++) {
        child = test::SpendTrueScriptHash(COutPoint(hashParent, 0), nCoin - 100000 - nFee, test::TrueScriptHash());
        if (child.GetHash() < hashParent) break;
    }
    const CMutableTransaction abandoned = test::SpendTrueScriptHash(vCoins[1], nCoin - 100000, test::TrueScriptHash());
    CMutableTransaction conflicted = abandoned;
    // Spends the same coin as the abandoned transaction; the output smaller by one unit gives it a
    // different id.
    conflicted.vout[0].nValue -= 1;

    int64_t nPos = 0;
    auto load = [&](const CMutableTransaction& mtx, int nDepth, bool fAbandoned) {
        CWalletTx wtx(&wallet, MakeSharedTransaction(mtx));
        // Positions follow the order of the calls: parent 0, child 1, abandoned 2, conflicted 3.
        wtx.nOrderPos = nPos++;
        SetDepth(wtx, nDepth);
        if (fAbandoned) wtx.setAbandoned();
        LOCK(wallet.cs_wallet);
        wallet.LoadToWallet(wtx);
        return wtx.GetHash();
    };
    load(parent, 0, false);
    const uint256 hashChild = load(child, 0, false);
    const uint256 hashAbandoned = load(abandoned, 0, true);
    const uint256 hashConflicted = load(conflicted, -1, false);

    wallet.SetBroadcastTransactions(false);
    wallet.ReacceptWalletTransactions();
    // With broadcasting off, resubmission leaves the pool untouched, so the entries found after
    // the second call come from that call alone.
    EXPECT_EQ(mempool.size(), 0u);

    wallet.SetBroadcastTransactions(true);
    wallet.ReacceptWalletTransactions();
    EXPECT_TRUE(mempool.exists(hashParent));
    EXPECT_TRUE(mempool.exists(hashChild));
    EXPECT_FALSE(mempool.exists(hashAbandoned));
    EXPECT_FALSE(mempool.exists(hashConflicted));
    EXPECT_EQ(mempool.size(), 2u);
}

TEST_F(WalletRelay, RequestCounts)
{
    const uint256 hashUntracked = AddUnconfirmed(T);
    const uint256 hashRequested = AddUnconfirmed(T);
    const uint256 hashConfirmed = AddUnconfirmed(T);
    // A reset starts tracking an id at zero. Signals for an id that was never reset are not
    // counted, which is why hashUntracked stays at -1.
    wallet.ResetRequestCount(hashRequested);
    wallet.ResetRequestCount(hashConfirmed);
    for (int i = 0; i < 3; i++) GetMainSignals().Inventory(hashRequested);
    GetMainSignals().Inventory(hashUntracked);

    LOCK2(cs_main, wallet.cs_wallet);
    // This transaction is tracked but was never requested. Being in a block whose id is not
    // tracked, it reports 1 instead of 0.
    SetDepth(wallet.mapWallet.at(hashConfirmed), 1);
    EXPECT_EQ(wallet.mapWallet.at(hashUntracked).GetRequestCount(), -1);
    EXPECT_EQ(wallet.mapWallet.at(hashRequested).GetRequestCount(), 3);
    EXPECT_EQ(wallet.mapWallet.at(hashConfirmed).GetRequestCount(), 1);
    // Once its block is tracked, the block's count stands in.
    const uint256 hashBlock = wallet.mapWallet.at(hashConfirmed).hashBlock;
    wallet.ResetRequestCount(hashBlock);
    GetMainSignals().Inventory(hashBlock);
    GetMainSignals().Inventory(hashBlock);
    EXPECT_EQ(wallet.mapWallet.at(hashConfirmed).GetRequestCount(), 2);
}

} // namespace
