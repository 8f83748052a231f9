// Following the chain on a regtest chain of builder blocks: transactions
// from the pool and from blocks, disconnection, conflicts, abandoning,
// replacing, the recorded best block and the rescan.
#include "wallet/wallet.h"

#include "base/utiltime.h"
#include "validation/validationinterface.h"

#include "util/indextree.h"
#include "wallet_chain_env.h"
#include "wallet_fixture.h"
#include "wallettx_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Drives a wallet with validation signals on a small regtest chain and checks its transaction map,
// its file and the notices it sends. Most events are made by hand: Event names any block index as
// the place of a transaction, so the transaction need not be in that block, and the depths the
// tests read follow from where the index stands in chainActive. SetUp creates the file, wallet and
// key before registering the wallet, and TearDown unregisters it before destroying it. The tests
// share pwallet, scriptMine and vNotices, which several clear just before the step they measure.
class WalletSync : public test::WalletChainTest
{
protected:
    const std::string strFile = "wallet.dat";
    std::unique_ptr<CWallet> pwallet;
    CScript scriptMine;
    // One "hash status" string per notice, in order of arrival. The status is the number of the
    // ChangeType, and the tests expect 1 for an updated, abandoned or replaced transaction.
    std::vector<std::string> vNotices;

    void SetUp() override
    {
        WalletChainTest::SetUp();
        // Gives AtDepth room, since the tests confirm payments down to depth 4.
        Mine(5);
        {
            // The file is created through a handle of its own, which closes with the scope, so the
            // wallet constructed next finds an existing file.
            CWalletDB create(strFile, "cr+");
        }
        pwallet = std::make_unique<CWallet>(strFile);
        CKey key;
        key.MakeNewKey(true);
        {
            LOCK(pwallet->cs_wallet);
            // The wallet must hold this key for outputs to scriptMine to count as its own; without
            // it the payments below would be foreign.
            EXPECT_TRUE(pwallet->AddKeyPubKey(key, key.GetPubKey()));
        }
        scriptMine = GetScriptForDestination(key.GetPubKey().GetID());
        // The handler captures the fixture. TearDown destroys the wallet, and the signal with it,
        // while vNotices still exists.
        pwallet->NotifyTransactionChanged.connect([this](CWallet*, const uint256& hash, ChangeType status) {
            vNotices.push_back(hash.ToString() + " " + std::to_string(status));
        });
        // Comes last, so that the key and the handler are in place before the first event arrives.
        RegisterValidationInterface(pwallet.get());
    }

    void TearDown() override
    {
        // The hook is global and one test's lambda refers to a local counter, so it must be gone
        // before anything writes again, however the test ended.
        g_dbWriteFailureHook = nullptr;
        // Registration holds a raw pointer. Resetting the wallet first would leave the signals
        // calling a destroyed object.
        UnregisterValidationInterface(pwallet.get());
        pwallet.reset();
        WalletChainTest::TearDown();
    }

    /** A transaction spending (prev, n) into a payment to the wallet. */
    CTransaction Pay(const uint256& prev, uint32_t n, CAmount nValue)
    {
        CMutableTransaction mtx;
        // The output spent need not exist: the tests hand the result straight to the wallet, so
        // prev may be a made-up hash such as f1.
        mtx.vin.emplace_back(COutPoint(prev, n), CScript() << OP_1);
        mtx.vout.emplace_back(nValue, scriptMine);
        return CTransaction(mtx);
    }

    // Depth 1 is the tip. With the tip at height 5, depth 3 gives height 5 - 3 + 1 = 3. nDepth
    // must be at least 1, as 0 points one past the tip.
    static CBlockIndex* AtDepth(int nDepth)
    {
        LOCK(cs_main);
        return chainActive[chainActive.Height() - nDepth + 1];
    }

    // Takes three forms in these tests: a null pindex with -1 for a transaction in no block, an
    // index with a position for one in a block, and the parent of a removed block with -1 for a
    // disconnection.
    static void Event(const CTransaction& tx, const CBlockIndex* pindex, int nPos)
    {
        GetMainSignals().SyncTransaction(tx, pindex, nPos);
    }

    /** A payment confirmed at nFundingDepth, the wallet's unconfirmed spend
     *  of it and that spend's child, and a double spend of the payment that
     *  no event has shown yet. */
    struct SpendChain {
        // MakeSpendChain fills these by position, so their order must match its return statement.
        CTransaction funding, spend, child, doubleSpend;
    };
    // Each payment spends output 0 of the one before, 50000 to 40000 to 30000, and parents are
    // shown before their children. The double spend is only returned, so that the caller picks its
    // block.
    SpendChain MakeSpendChain(const uint256& hashFundingPrev, int nFundingDepth)
    {
        const CTransaction funding = Pay(hashFundingPrev, 0, 50000);
        Event(funding, AtDepth(nFundingDepth), 1);
        const CTransaction spend = Pay(funding.GetHash(), 0, 40000);
        const CTransaction child = Pay(spend.GetHash(), 0, 30000);
        Event(spend, nullptr, -1);
        Event(child, nullptr, -1);
        CMutableTransaction mtxDouble;
        mtxDouble.vin.emplace_back(COutPoint(funding.GetHash(), 0), CScript() << OP_2);
        // Pays no key of the wallet, so the wallet's only tie to this transaction is the funding
        // output it spends.
        mtxDouble.vout.emplace_back(45000, test::TrueScript());
        return SpendChain{funding, spend, child, CTransaction(mtxDouble)};
    }

    // Gives 0 for a transaction in no active block and minus the depth of the conflicting block
    // for a conflicted one. An unknown hash makes at() throw. The locks are taken cs_main first,
    // so a caller must not hold cs_wallet alone.
    int Depth(const uint256& hash)
    {
        LOCK2(cs_main, pwallet->cs_wallet);
        return pwallet->mapWallet.at(hash).GetDepthInMainChain();
    }

    /** Fails every "tx" write while it lives. */
    struct FailingTxWrites {
        FailingTxWrites()
        {
            // A key starts with its type as a length-prefixed string, here the byte 2 and then
            // "tx". The size test comes first because building the three-byte string from a
            // shorter key would read past its end.
            g_dbWriteFailureHook = [](const char* op, const CDataStream& ssKey) {
                return std::string(op) == "write" && ssKey.size() >= 3 &&
                       std::string(ssKey.begin(), ssKey.begin() + 3) == "\x02tx";
            };
        }
        // Clears the hook rather than restoring an earlier one, so two of these must not be
        // nested.
        ~FailingTxWrites() { g_dbWriteFailureHook = nullptr; }
    };
};

TEST_F(WalletSync, PoolBlockAndDisconnection)
{
    const CTransaction tx = Pay(uint256S("f1"), 0, 5000);
    // Neither spends from nor pays the wallet. The map size of 1 checked after the next event
    // shows that it was left out.
    CMutableTransaction mtxForeign;
    mtxForeign.vin.emplace_back(COutPoint(uint256S("f2"), 0));
    mtxForeign.vout.emplace_back(5000, test::TrueScript());
    Event(CTransaction(mtxForeign), nullptr, -1);

    Event(tx, nullptr, -1);
    ASSERT_EQ(pwallet->mapWallet.size(), 1u);
    EXPECT_TRUE(pwallet->mapWallet.at(tx.GetHash()).hashBlock.IsNull());

    CBlockIndex* pindexTip = AtDepth(1);
    // The position is stored as given, so 3 comes back in nIndex although the mined block does not
    // hold this transaction.
    Event(tx, pindexTip, 3);
    EXPECT_EQ(pwallet->mapWallet.at(tx.GetHash()).hashBlock, pindexTip->GetBlockHash());
    EXPECT_EQ(pwallet->mapWallet.at(tx.GetHash()).nIndex, 3);
    EXPECT_EQ(Depth(tx.GetHash()), 1);

    // The block leaves the chain: the hash stays, the depth goes to 0.
    Event(tx, pindexTip->pprev, -1);
    {
        LOCK(cs_main);
        // Moves only the tip of chainActive; the index entry of the old tip stays valid. The depth
        // drops to 0 because the recorded block is no longer in the active chain.
        chainActive.SetTip(pindexTip->pprev);
    }
    EXPECT_EQ(pwallet->mapWallet.at(tx.GetHash()).hashBlock, pindexTip->GetBlockHash());
    EXPECT_EQ(Depth(tx.GetHash()), 0);
    {
        LOCK(cs_main);
        // Puts the tip back, so that chainActive agrees with the rest of the chain state again
        // before the fixture is taken down.
        chainActive.SetTip(pindexTip);
    }

    // Only known transactions reach UpdatedTransaction's notice.
    vNotices.clear();
    GetMainSignals().UpdatedTransaction(uint256S("1234"));
    GetMainSignals().UpdatedTransaction(tx.GetHash());
    EXPECT_EQ(vNotices, std::vector<std::string>{tx.GetHash().ToString() + " 1"});
}

TEST_F(WalletSync, DoubleSpendInABlockConflicts)
{
    // The funding sits at depth 3, one block below the double spend that is confirmed at depth 2
    // later on.
    const SpendChain chain = MakeSpendChain(uint256S("f1"), 3);
    const CTransaction& funding = chain.funding;
    const CTransaction& spend = chain.spend;
    const CTransaction& child = chain.child;
    const CTransaction& doubleSpend = chain.doubleSpend;

    // Seen in a block off the active chain: nothing is marked.
    test::IndexTree tree(true);
    // An entry without a parent, built outside chainActive, so a conflict with it has no depth in
    // the active chain.
    CBlockIndex* pindexOff = tree.Add(nullptr, 0x20000000, 1234);
    Event(doubleSpend, pindexOff, 1);
    EXPECT_EQ(Depth(spend.GetHash()), 0);
    EXPECT_EQ(Depth(child.GetHash()), 0);

    CBlockIndex* pindex = AtDepth(2);
    // The same transaction arrives a second time, now in an active block. Having been seen before
    // must not keep the conflict from being marked.
    const std::vector<std::string> vLog = test::LogOf([&] { Event(doubleSpend, pindex, 1); });
    const std::string strLine = "Transaction " + doubleSpend.GetHash().ToString() + " (in block " +
                                pindex->GetBlockHash().ToString() + ") conflicts with wallet transaction " +
                                spend.GetHash().ToString() + " (both spend " + funding.GetHash().ToString() + ":0)";
    EXPECT_NE(std::find(vLog.begin(), vLog.end(), strLine), vLog.end());
    // The block is 2 deep, hence -2. The child gets the same depth although it does not spend the
    // contested output itself, because its parent can no longer confirm on this chain.
    EXPECT_EQ(Depth(spend.GetHash()), -2);
    EXPECT_EQ(Depth(child.GetHash()), -2);
    EXPECT_EQ(Depth(doubleSpend.GetHash()), 2);

    // Taken only after the Depth calls, which lock cs_main first; holding cs_wallet earlier would
    // reverse that order.
    LOCK(pwallet->cs_wallet);
    // GetConflicts goes by shared inputs, so it pairs the spend with the double spend but is empty
    // for the child, which only inherits the depth.
    EXPECT_EQ(pwallet->mapWallet.at(spend.GetHash()).GetConflicts(), std::set<uint256>{doubleSpend.GetHash()});
    EXPECT_TRUE(pwallet->mapWallet.at(child.GetHash()).GetConflicts().empty());
    // Asks whether the wallet knows a spender of the transaction's outputs: the funding has some,
    // while the child ends the chain.
    EXPECT_TRUE(pwallet->HasWalletSpend(funding.GetHash()));
    EXPECT_FALSE(pwallet->HasWalletSpend(child.GetHash()));
}

// The conflict depth follows the double spend's block, down to the tip itself.
TEST_F(WalletSync, ConflictDepthFollowsTheBlock)
{
    // Depth 1 is the edge case, a conflict in the tip itself giving -1. The funding at depth 4
    // stays below the double spend in both rounds.
    for (const int nDepth : {1, 3}) {
        SCOPED_TRACE(nDepth);
        // Both rounds use the same wallet, so the hashes f10 and f30 keep their transactions
        // apart.
        const SpendChain chain = MakeSpendChain(uint256S("f" + std::to_string(nDepth) + "0"), 4);
        const CTransaction& funding = chain.funding;
        const CTransaction& spend = chain.spend;
        const CTransaction& child = chain.child;
        Event(chain.doubleSpend, AtDepth(nDepth), 1);
        EXPECT_EQ(Depth(spend.GetHash()), -nDepth);
        EXPECT_EQ(Depth(child.GetHash()), -nDepth);
        EXPECT_EQ(Depth(funding.GetHash()), 4);
    }
}

TEST_F(WalletSync, Abandon)
{
    const CTransaction confirmed = Pay(uint256S("f1"), 0, 50000);
    Event(confirmed, AtDepth(1), 1);
    const CTransaction inPool = Pay(uint256S("f2"), 0, 50000);
    Event(inPool, nullptr, -1);
    // The event only tells the wallet about the transaction. Being in the pool itself is what
    // makes it ineligible, unlike the first payment below, which has had the same event.
    AddToPool(MakeSharedTransaction(inPool));
    const CTransaction first = Pay(uint256S("f3"), 0, 50000);
    const CTransaction second = Pay(first.GetHash(), 0, 40000);
    const CTransaction third = Pay(second.GetHash(), 0, 30000);
    // Spends the same output as the second payment, so the walk from the first one reaches both.
    const CTransaction conflicted = Pay(first.GetHash(), 0, 20000);
    for (const CTransaction* ptx : {&first, &second, &third, &conflicted}) Event(*ptx, nullptr, -1);
    {
        LOCK2(cs_main, pwallet->cs_wallet);
        // Marks this child as conflicted by a block at depth 1, so that the walk meets a
        // descendant it has to leave alone.
        SetDepth(pwallet->mapWallet.at(conflicted.GetHash()), -1);
    }

    vNotices.clear();
    EXPECT_EQ(pwallet->AbandonTransaction(confirmed.GetHash()), CWallet::AbandonResult::NOT_ELIGIBLE);
    EXPECT_EQ(pwallet->AbandonTransaction(inPool.GetHash()), CWallet::AbandonResult::NOT_ELIGIBLE);
    EXPECT_TRUE(vNotices.empty());

    EXPECT_EQ(pwallet->AbandonTransaction(first.GetHash()), CWallet::AbandonResult::ABANDONED);
    std::vector<std::string> vExpected;
    for (const CTransaction* ptx : {&first, &second, &third}) vExpected.push_back(ptx->GetHash().ToString() + " 1");
    // The transaction asked for is reported first. Its descendants may follow in any order, so
    // just the entries after the first are sorted on both sides.
    std::sort(vExpected.begin() + 1, vExpected.end());
    std::vector<std::string> vGot = vNotices;
    // The size test keeps begin() + 1 valid if no notice came.
    if (vGot.size() > 1) std::sort(vGot.begin() + 1, vGot.end());
    EXPECT_EQ(vGot, vExpected);
    LOCK2(cs_main, pwallet->cs_wallet);
    for (const CTransaction* ptx : {&first, &second, &third}) EXPECT_TRUE(pwallet->mapWallet.at(ptx->GetHash()).isAbandoned());
    // Still conflicted, not abandoned, and absent from the expected notices as well.
    EXPECT_EQ(pwallet->mapWallet.at(conflicted.GetHash()).GetDepthInMainChain(), -1);
}

// A record the file refuses half-way through the walk leaves every record
// and the wallet in memory as they were, with no notice; the next call
// abandons the whole walk.
TEST_F(WalletSync, AbandonCutShortStoresNothing)
{
    const CTransaction first = Pay(uint256S("f1"), 0, 50000);
    const CTransaction second = Pay(first.GetHash(), 0, 40000);
    const CTransaction third = Pay(second.GetHash(), 0, 30000);
    const std::vector<uint256> vHashes{first.GetHash(), second.GetHash(), third.GetHash()};
    for (const CTransaction* ptx : {&first, &second, &third}) Event(*ptx, nullptr, -1);
    // One digit per transaction from first to third, so "100" would show a walk stopped after one
    // record.
    const auto abandoned = [&vHashes](const CWallet& wallet) {
        LOCK2(cs_main, wallet.cs_wallet);
        std::string str;
        for (const uint256& hash : vHashes) str += wallet.mapWallet.at(hash).isAbandoned() ? "1" : "0";
        return str;
    };
    // Loads a second wallet from the same file, so the answer comes from the stored records and
    // not from the memory of pwallet.
    const auto stored = [&] {
        CWallet reloaded(strFile);
        bool fFirstRun = false;
        EXPECT_EQ(reloaded.LoadWallet(fFirstRun), LOAD_OK);
        return abandoned(reloaded);
    };

    vNotices.clear();
    int nTxWrites = 0;
    // The && order makes the counter advance on "tx" writes alone. Just the second one fails: the
    // first has gone through by then and has to be undone.
    g_dbWriteFailureHook = [&nTxWrites](const char* op, const CDataStream& ssKey) {
        return std::string(op) == "write" && std::string(ssKey.begin(), ssKey.end()).compare(0, 3, "\x02tx") == 0 &&
               ++nTxWrites == 2;
    };
    EXPECT_EQ(pwallet->AbandonTransaction(first.GetHash()), CWallet::AbandonResult::NOT_WRITTEN);
    g_dbWriteFailureHook = nullptr;
    // Two attempts and no third: the walk stops at the refused record.
    EXPECT_EQ(nTxWrites, 2);
    EXPECT_TRUE(vNotices.empty());
    EXPECT_EQ(abandoned(*pwallet), "000");
    EXPECT_EQ(stored(), "000");

    EXPECT_EQ(pwallet->AbandonTransaction(first.GetHash()), CWallet::AbandonResult::ABANDONED);
    EXPECT_EQ(vNotices.size(), 3u);
    EXPECT_EQ(abandoned(*pwallet), "111");
    EXPECT_EQ(stored(), "111");
}

TEST_F(WalletSync, MarkReplaced)
{
    const CTransaction original = Pay(uint256S("f1"), 0, 50000);
    // Spends the same output as the original. No event shows it, since MarkReplaced is given only
    // its hash.
    const CTransaction replacement = Pay(uint256S("f1"), 0, 40000);
    Event(original, nullptr, -1);
    vNotices.clear();
    bool fResult = true;
    std::vector<std::string> vLog;
    {
        // The inner scope ends the failing writes right after the call.
        FailingTxWrites failing;
        vLog = test::LogOf([&] { fResult = pwallet->MarkReplaced(original.GetHash(), replacement.GetHash()); });
    }
    EXPECT_FALSE(fResult);
    EXPECT_EQ(vLog, std::vector<std::string>{"MarkReplaced: Updating walletdb tx " + original.GetHash().ToString() + " failed"});
    // Unlike an abandon that could not be written, a replacement stays in memory and is announced
    // even though the call returns false.
    EXPECT_EQ(vNotices, std::vector<std::string>{original.GetHash().ToString() + " 1"});
    LOCK(pwallet->cs_wallet);
    EXPECT_EQ(pwallet->mapWallet.at(original.GetHash()).mapValue.at("replaced_by_txid"), replacement.GetHash().ToString());
}

TEST_F(WalletSync, BestBlockRecords)
{
    CBlockLocator locator;
    {
        LOCK(cs_main);
        locator = chainActive.GetLocator();
    }
    GetMainSignals().SetBestChain(locator);
    // Brings the records into the file itself, which DumpRecords reads by its path.
    bitdb.Flush(false);
    const std::map<std::string, std::string> records = test::DumpRecords((GetDataDir() / strFile).string());
    // The literal is split because b is a hex digit and would be read as part of the escape. The
    // first byte is the length of the name: 9 here, and 0x12 = 18 for the longer one.
    const std::string strBestBlock = test::Hex(std::string("\x09" "bestblock"));
    const std::string strNoMerkle = test::Hex(std::string("\x12" "bestblock_nomerkle"));
    ASSERT_TRUE(records.count(strBestBlock));
    // Four bytes that also open the other record, then a count of 00: this locator is stored
    // without hashes.
    EXPECT_EQ(records.at(strBestBlock), "5c73020000");
    // The count is written as a single byte, which matches the compact size form only below 253
    // hashes.
    std::string strExpected = "5c730200" + test::Hex(std::vector<unsigned char>{static_cast<unsigned char>(locator.vBlockHashes.size())});
    for (const uint256& hash : locator.vBlockHashes) strExpected += HexStr(hash.begin(), hash.end());
    EXPECT_EQ(records.at(strNoMerkle), strExpected);
}

TEST_F(WalletSync, LostTransactionKeepsTheBestBlockBack)
{
    std::vector<COutPoint> vCoins = MakeCoins(1);
    Mine(100);
    CBlockLocator locatorBefore;
    {
        LOCK(cs_main);
        locatorBefore = chainActive.GetLocator();
    }
    // Recorded while writes still work. This is the locator that has to survive the failure below.
    GetMainSignals().SetBestChain(locatorBefore);

    test::BlockContents contents;
    contents.vtx.push_back(test::SpendTrueScriptHash(vCoins[0], 49 * PELLARDS_PER_COIN, scriptMine));
    const CBlock block = Next(contents);
    CBlockIndex* pindex = Connect(block);
    std::vector<std::string> vLog;
    {
        FailingTxWrites failing;
        // Sent while "tx" writes fail, so the payment does not reach the file. Position 1 follows
        // the coinbase at 0.
        Event(*block.vtx[1], pindex, 1);
        vLog = test::LogOf([&] {
            // Two attempts but one log line expected: the refusal lasts, while the message is
            // given once.
            for (int i = 0; i < 2; i++) {
                LOCK(cs_main);
                GetMainSignals().SetBestChain(chainActive.GetLocator());
            }
        });
    }
    EXPECT_EQ(vLog, std::vector<std::string>{"SetBestChain: a wallet transaction could not be written; the best block is not recorded"});

    // The next start reads the old best block and rescans from there.
    UnregisterValidationInterface(pwallet.get());
    pwallet.reset();
    // A new object that knows only what the file holds. The notice handler from SetUp is not
    // connected to it.
    pwallet = std::make_unique<CWallet>(strFile);
    bool fFirstRun = false;
    ASSERT_EQ(pwallet->LoadWallet(fFirstRun), LOAD_OK);
    RegisterValidationInterface(pwallet.get());
    // The key's time lies after the builder's blocks: scan them all.
    pwallet->nTimeFirstKey = 1;
    EXPECT_FALSE(pwallet->mapWallet.count(block.vtx[1]->GetHash()));
    CBlockLocator locator;
    ASSERT_TRUE(CWalletDB(strFile).ReadBestBlock(locator));
    EXPECT_EQ(locator.vBlockHashes, locatorBefore.vBlockHashes);
    CBlockIndex* pindexStart = nullptr;
    {
        LOCK(cs_main);
        // Finds the block that was the tip when locatorBefore was taken, which lies below the
        // block with the payment, so the scan passes over it.
        pindexStart = FindForkInGlobalIndex(chainActive, locator);
    }
    std::vector<int> vProgress;
    pwallet->ShowProgress.connect([&](const std::string& title, int n) {
        EXPECT_EQ(title, "Rescanning...");
        vProgress.push_back(n);
    });
    EXPECT_EQ(pwallet->ScanForWalletTransactions(pindexStart, true), pindexStart);
    ASSERT_TRUE(pwallet->mapWallet.count(block.vtx[1]->GetHash()));
    // Block and position come from the scan this time, and match those of the event whose write
    // failed.
    EXPECT_EQ(pwallet->mapWallet.at(block.vtx[1]->GetHash()).hashBlock, block.GetHash());
    EXPECT_EQ(pwallet->mapWallet.at(block.vtx[1]->GetHash()).nIndex, 1);
    ASSERT_GE(vProgress.size(), 2u);
    EXPECT_EQ(vProgress.front(), 0);
    EXPECT_EQ(vProgress.back(), 100);
}

TEST_F(WalletSync, RescanOfNothing)
{
    std::vector<int> vProgress;
    pwallet->ShowProgress.connect([&](const std::string&, int n) { vProgress.push_back(n); });
    // A null start scans no block and returns null, yet progress still runs from 0 to 100, so a
    // listener that reacts to the start also gets the end.
    EXPECT_EQ(pwallet->ScanForWalletTransactions(nullptr), nullptr);
    // The parentheses keep the macro from splitting its arguments at the comma in the list.
    EXPECT_EQ(vProgress, (std::vector<int>{0, 100}));
}

} // namespace
