// Adding transactions: the merge of a known one, the write, the notice and
// the "-walletnotify" command; the smart display time; the zaps.
#include "wallet/notifyqueue.h"
#include "wallet/wallet.h"

#include "base/args.h"
#include "base/utiltime.h"

#include "util/indextree.h"
#include "wallet_chain_env.h"
#include "wallet_fixture.h"
#include "wallettx_support.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Adds transactions to a file-backed wallet and compares the traces an add leaves: the log lines,
// the database writes, the change notices and the lines that the notify command appends to a file.
// SetUp connects the recorder of notices, CountTxWrites installs the hook that counts or fails
// writes, and Add calls the wallet under its locks. The notify commands run on another thread, so
// their output is awaited with ReadLines. Tests that need a wallet without a file make their own.
class WalletAdd : public test::WalletChainTest
{
protected:
    const std::string strFile = "wallet.dat";
    std::unique_ptr<CWallet> pwallet;
    std::vector<std::string> vNotices;
    int nTxWrites = 0;

    void SetUp() override
    {
        WalletChainTest::SetUp();
        Mine(5);
        {
            CWalletDB create(strFile, "cr+");
        }
        pwallet = std::make_unique<CWallet>(strFile);
        pwallet->NotifyTransactionChanged.connect([this](CWallet*, const uint256& hash, ChangeType status) {
            vNotices.push_back(hash.ToString() + " " + std::to_string(status));
        });
        // With the clock fixed, received times do not vary between runs; ReadLines measures its
        // wait on the steady clock, which this does not touch.
        SetMockTime(1700000000);
    }

    void TearDown() override
    {
        // The hook and the notice handler both hold this fixture, so they go before the base class
        // takes down its part.
        g_dbWriteFailureHook = nullptr;
        pwallet.reset();
        WalletChainTest::TearDown();
    }

    /** Counts the "tx" writes; fails them while fFailTxWrites. */
    void CountTxWrites(bool fFailTxWrites = false)
    {
        g_dbWriteFailureHook = [this, fFailTxWrites](const char* op, const CDataStream& ssKey) {
            // A key starts with its serialized type: the length byte 2, then "tx". The size test
            // keeps shorter keys from being read past their end.
            if (std::string(op) != "write" || ssKey.size() < 3 || std::string(ssKey.begin(), ssKey.begin() + 3) != "\x02tx") {
                return false;
            }
            nTxWrites++;
            return fFailTxWrites;
        };
    }

    CWalletTx NewTx(uint32_t n)
    {
        // The number picks both the spent output and the amount, so the same n gives the same hash
        // and another n a different one: 3 spends output 3 with 1003.
        return CWalletTx(pwallet.get(), test::SpendTx(uint256S("ab"), n, 1000 + n));
    }

    /** Adds under both locks, as the chain path does; the log lines. */
    std::vector<std::string> Add(const CWalletTx& wtx, bool* pfResult = nullptr)
    {
        return test::LogOf([&] {
            LOCK2(cs_main, pwallet->cs_wallet);
            const bool fResult = pwallet->AddToWallet(wtx, false);
            if (pfResult) *pfResult = fResult;
        });
    }

    /** The lines of the file at `path` once it holds nWant of them. The
     *  commands may run slowly on a busy machine: the wait goes on while
     *  lines keep coming, and ends with what the file holds only when no
     *  new line has come for a minute (the commands hang). */
    static std::vector<std::string> ReadLines(const std::string& path, size_t nWant)
    {
        const auto stall = std::chrono::seconds(60);
        auto lastLine = std::chrono::steady_clock::now();
        size_t nSeen = 0;
        while (true) {
            std::ifstream in(path);
            std::vector<std::string> lines;
            for (std::string line; std::getline(in, line);) lines.push_back(line);
            if (lines.size() >= nWant) return lines;
            const auto now = std::chrono::steady_clock::now();
            if (lines.size() > nSeen) {
                nSeen = lines.size();
                lastLine = now;
            } else if (now - lastLine > stall) {
                return lines;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    static int ThreadCount()
    {
        std::ifstream in("/proc/self/status");
        for (std::string line; std::getline(in, line);) {
            if (line.compare(0, 8, "Threads:") == 0) return std::stoi(line.substr(8));
        }
        return -1;
    }
};

// The steps replay one transaction against the record that the steps before have left, so their
// order matters.
TEST_F(WalletAdd, NewAndMerged)
{
    CWalletTx wtx = NewTx(1);
    const uint256 hash = wtx.GetHash();
    const std::string id = hash.ToString();
    CBlockIndex* pindexTip = nullptr;
    {
        LOCK(cs_main);
        pindexTip = chainActive.Tip();
    }
    CountTxWrites();

    struct Step {
        const char* pszName;
        uint256 hashBlock;
        int nIndex;
        bool fFromMe;
        std::string strLog;
        int nWrites;
        uint256 hashBlockAfter;
        bool fFromMeAfter;
    };
    const uint256 hashNull;
    const uint256 hashTip = pindexTip->GetBlockHash();
    // Only news is written. The from-me flag stays once it is set, and neither the null hash nor
    // the abandon mark displaces a block hash: after "confirmed" the record keeps the tip through
    // the last two steps.
    const std::vector<Step> vSteps = {
        {"new", hashNull, -1, true, "AddToWallet " + id + "  new", 1, hashNull, true},
        {"same again", hashNull, -1, true, "AddToWallet " + id + "  ", 0, hashNull, true},
        {"from-me 0", hashNull, -1, false, "AddToWallet " + id + "  ", 0, hashNull, true},
        {"confirmed", hashTip, 1, false, "AddToWallet " + id + "  update", 1, hashTip, true},
        {"all-zero while confirmed", hashNull, -1, false, "AddToWallet " + id + "  ", 0, hashTip, true},
        {"abandoned", CMerkleTx::ABANDON_HASH, -1, false, "AddToWallet " + id + "  ", 0, hashTip, true},
    };
    for (const Step& step : vSteps) {
        SCOPED_TRACE(step.pszName);
        CWalletTx wtxIn = wtx;
        wtxIn.hashBlock = step.hashBlock;
        wtxIn.nIndex = step.nIndex;
        wtxIn.fFromMe = step.fFromMe;
        nTxWrites = 0;
        vNotices.clear();
        EXPECT_EQ(Add(wtxIn), std::vector<std::string>{step.strLog});
        EXPECT_EQ(nTxWrites, step.nWrites);
        // A notice comes even when nothing was written. Searching the log line for "new" is
        // unambiguous, since the hexadecimal id cannot contain it.
        EXPECT_EQ(vNotices, std::vector<std::string>{id + " " + std::to_string(step.nWrites && step.strLog.find("new") != std::string::npos ? CT_NEW : CT_UPDATED)});
        // Taken only after Add has returned: Add takes cs_main before cs_wallet, and holding
        // cs_wallet first would reverse that order.
        LOCK(pwallet->cs_wallet);
        EXPECT_EQ(pwallet->mapWallet.at(hash).hashBlock, step.hashBlockAfter);
        EXPECT_EQ(pwallet->mapWallet.at(hash).fFromMe, step.fFromMeAfter);
    }

    // An abandoned transaction seen outside a block again is unconfirmed.
    {
        LOCK(pwallet->cs_wallet);
        pwallet->mapWallet.at(hash).setAbandoned();
    }
    // This copy carries a null block hash. Such a hash left the confirmed record alone above, but
    // it does replace the abandon mark.
    CWalletTx wtxSeen = wtx;
    EXPECT_EQ(Add(wtxSeen), std::vector<std::string>{"AddToWallet " + id + "  update"});
    LOCK(pwallet->cs_wallet);
    EXPECT_TRUE(pwallet->mapWallet.at(hash).hashBlock.IsNull());
    EXPECT_EQ(pwallet->mapWallet.at(hash).nOrderPos, 0);
}

TEST_F(WalletAdd, FailedWriteNotifiesNothing)
{
    const std::string strOut = tmp.path() + "/notified";
    ForceSetArg("-walletnotify", "echo %s >> " + strOut);
    CountTxWrites(true);
    bool fResult = true;
    Add(NewTx(2), &fResult);
    EXPECT_FALSE(fResult);
    EXPECT_TRUE(vNotices.empty());
    // A later command shows that none was queued before it.
    g_dbWriteFailureHook = nullptr;
    const CWalletTx wtx = NewTx(3);
    Add(wtx, &fResult);
    EXPECT_TRUE(fResult);
    // Commands run in the order queued, so a command of the failed add would have put its hash on
    // the first line.
    EXPECT_EQ(ReadLines(strOut, 1), std::vector<std::string>{wtx.GetHash().GetHex()});
}

// A wallet without a file keeps what it adds in memory only: each add and
// merge succeeds and is announced.
TEST_F(WalletAdd, WithoutAFileNothingIsWrittenAndAllIsAnnounced)
{
    CWallet memory;
    std::vector<std::string> vMemoryNotices;
    memory.NotifyTransactionChanged.connect([&](CWallet*, const uint256& hash, ChangeType status) {
        vMemoryNotices.push_back(hash.ToString() + " " + std::to_string(status));
    });
    const CWalletTx wtx(&memory, test::SpendTx(uint256S("ab"), 9, 1009));
    CWalletTx confirmed = wtx;
    // The block is no part of the transaction's hash, so the second add is a merge into the first.
    SetDepth(confirmed, 1);
    const std::string id = wtx.GetHash().ToString();
    LOCK2(cs_main, memory.cs_wallet);
    EXPECT_TRUE(memory.AddToWallet(wtx));
    EXPECT_TRUE(memory.AddToWallet(confirmed));
    EXPECT_EQ(vMemoryNotices, (std::vector<std::string>{id + " " + std::to_string(CT_NEW),
                                                        id + " " + std::to_string(CT_UPDATED)}));
    EXPECT_EQ(memory.mapWallet.at(wtx.GetHash()).hashBlock, confirmed.hashBlock);
    EXPECT_EQ(memory.mapWallet.at(wtx.GetHash()).nOrderPos, 0);
}

TEST_F(WalletAdd, CommandWithoutPlaceholderRunsUnchanged)
{
    const std::string strOut = tmp.path() + "/notified";
    ForceSetArg("-walletnotify", "echo new transaction >> " + strOut);
    Add(NewTx(7));
    EXPECT_EQ(ReadLines(strOut, 1), std::vector<std::string>{"new transaction"});
}

TEST_F(WalletAdd, NotifyCommandsRunInOrderOnOneThread)
{
    const std::string strOut = tmp.path() + "/notified";
    ForceSetArg("-walletnotify", "echo %s %s >> " + strOut);
    const CWalletTx first = NewTx(0);
    Add(first);
    // Waiting for the first line makes sure the worker is already running when the threads are
    // counted.
    ASSERT_EQ(ReadLines(strOut, 1), std::vector<std::string>{first.GetHash().GetHex() + " " + first.GetHash().GetHex()});

    const int nThreadsBefore = ThreadCount();
    std::vector<std::string> vExpected{first.GetHash().GetHex() + " " + first.GetHash().GetHex()};
    for (uint32_t i = 1; i < 1000; i++) {
        const CWalletTx wtx = NewTx(i + 100);
        Add(wtx);
        vExpected.push_back(wtx.GetHash().GetHex() + " " + wtx.GetHash().GetHex());
        // A thread for each command would pass this bound as soon as several commands wait.
        EXPECT_LE(ThreadCount(), nThreadsBefore + 1);
    }
    EXPECT_EQ(ReadLines(strOut, 1000), vExpected);
}

TEST_F(WalletAdd, NotifyWorkerFinishesItsCommandAndDropsTheRest)
{
    const std::string strStarted = tmp.path() + "/started";
    const std::string strOut = tmp.path() + "/notified";
    const std::vector<std::string> vLog = test::LogOf([&] {
        // Declared in the lambda, so the destructor ends the worker while the log is still being
        // captured.
        CCommandQueue queue(10);
        queue.Push("touch " + strStarted + "; sleep 1; echo first >> " + strOut);
        // The worker must be inside the first command before more is pushed; otherwise the
        // shutdown could find that one still waiting and drop 3. The wait is bounded at 600 times
        // 10 ms, about 6 seconds.
        for (int i = 0; i < 600 && !boost::filesystem::exists(strStarted); i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        queue.Push("echo second >> " + strOut);
        queue.Push("echo third >> " + strOut);
    });
    // The count is logged after the worker's exit: its running command, asleep for a second, was
    // waited for, and the two behind it were discarded.
    EXPECT_EQ(vLog, (std::vector<std::string>{"walletnotify thread start", "walletnotify thread exit",
                                              "walletnotify: 2 waiting commands dropped at shutdown"}));
    EXPECT_EQ(ReadLines(strOut, 1), std::vector<std::string>{"first"});
}

TEST_F(WalletAdd, SmartTime)
{
    test::IndexTree tree(true);
    CBlockIndex* pindex900 = tree.Add(nullptr, 0x20000000, 900);
    CBlockIndex* pindex1050 = tree.Add(nullptr, 0x20000000, 1050);
    CBlockIndex* pindex2000 = tree.Add(nullptr, 0x20000000, 2000);

    struct Case {
        std::vector<unsigned int> vListed;
        CBlockIndex* pindex;
        unsigned int nExpected;
    };
    // Received at 1100, the transaction gets the earlier of block time and 1100, but not less than
    // the latest entry that counts: block 900 is raised to 1000 by the entry at 1000, block 1050
    // stands, block 2000 is cut to 1100. An entry at 1500 is too far past 1100 to count, and with
    // no entry the block's 900 stands.
    const std::vector<Case> vCases = {
        {{1000}, pindex900, 1000},
        {{1000}, pindex1050, 1050},
        {{1000, 1500}, pindex2000, 1100},
        {{1000, 1500}, pindex900, 1000},
        {{}, pindex900, 900},
    };
    uint32_t n = 0;
    for (const Case& c : vCases) {
        CWallet wallet;
        LOCK2(cs_main, wallet.cs_wallet);
        for (const unsigned int nTime : c.vListed) {
            CWalletTx listed(&wallet, test::SpendTx(uint256S("cd"), n++, 1000));
            listed.nTimeReceived = nTime;
            listed.nOrderPos = wallet.nOrderPosNext++;
            wallet.LoadToWallet(listed);
        }
        CWalletTx wtx(&wallet, test::SpendTx(uint256S("ef"), n++, 1000));
        wtx.nTimeReceived = 1100;
        wtx.hashBlock = c.pindex->GetBlockHash();
        EXPECT_EQ(wallet.ComputeTimeSmart(wtx), c.nExpected) << c.vListed.size() << " " << c.pindex->GetBlockTime();
    }

    CWallet wallet;
    CWalletTx wtx(&wallet, test::SpendTx(uint256S("ef"), 99, 1000));
    wtx.nTimeReceived = 1234;
    // A block that the index does not know leaves the received time as the answer.
    wtx.hashBlock = uint256S("77");
    LOCK2(cs_main, wallet.cs_wallet);
    unsigned int nTime = 0;
    EXPECT_EQ(test::LogOf([&] { nTime = wallet.ComputeTimeSmart(wtx); }),
              std::vector<std::string>{"ComputeTimeSmart: found " + wtx.GetHash().ToString() + " in block " +
                                       uint256S("77").ToString() + " not in index"});
    EXPECT_EQ(nTime, 1234u);
}

TEST_F(WalletAdd, ZapSelectLeavesNothingBehind)
{
    LOCK2(cs_main, pwallet->cs_wallet);
    // Child and double spend both take output 0 of the parent, and the grandchild takes output 0
    // of the child.
    const CWalletTx parent = NewTx(1);
    CWalletTx child(pwallet.get(), test::SpendTx(parent.GetHash(), 0, 500));
    CWalletTx doubleSpend(pwallet.get(), test::SpendTx(parent.GetHash(), 0, 400));
    CWalletTx grandchild(pwallet.get(), test::SpendTx(child.GetHash(), 0, 300));
    for (const CWalletTx* pwtx : std::vector<const CWalletTx*>{&parent, &child, &doubleSpend, &grandchild}) ASSERT_TRUE(pwallet->AddToWallet(*pwtx, false));

    std::vector<uint256> vIn{child.GetHash()}, vOut;
    EXPECT_EQ(pwallet->ZapSelectTx(vIn, vOut), LOAD_OK);
    EXPECT_EQ(vOut, vIn);
    EXPECT_FALSE(pwallet->mapWallet.count(child.GetHash()));
    // The ordered list points to the wallet's own records, so an entry left behind would refer to
    // an erased one.
    for (const auto& item : pwallet->wtxOrdered) EXPECT_NE(item.second.first->GetHash(), child.GetHash());
    for (const auto& item : pwallet->mapTxSpends) EXPECT_NE(item.second, child.GetHash());

    // Every walk over the indexes stays within live transactions.
    EXPECT_TRUE(pwallet->GetConflicts(doubleSpend.GetHash()).empty());
    // The grandchild stays and still spends an output of the child, though the child itself is
    // gone.
    EXPECT_TRUE(pwallet->HasWalletSpend(child.GetHash()));
    EXPECT_FALSE(pwallet->HasWalletSpend(grandchild.GetHash()));
    // Abandoning the parent goes on to what spends it, here the double spend.
    EXPECT_EQ(pwallet->AbandonTransaction(parent.GetHash()), CWallet::AbandonResult::ABANDONED);
    EXPECT_TRUE(pwallet->mapWallet.at(doubleSpend.GetHash()).isAbandoned());
    // Same input and amount as the double spend; the last argument makes the hash differ, so both
    // now spend one output and conflict.
    CWalletTx mutated(pwallet.get(), test::SpendTx(parent.GetHash(), 0, 400, 0x52));
    mutated.hashBlock = chainActive.Tip()->GetBlockHash();
    mutated.nIndex = 1;
    EXPECT_TRUE(pwallet->AddToWallet(mutated, false));
    EXPECT_EQ(pwallet->GetConflicts(mutated.GetHash()), (std::set<uint256>{doubleSpend.GetHash(), mutated.GetHash()}));

    std::vector<CWalletTx> vZapped;
    EXPECT_EQ(pwallet->ZapWalletTx(vZapped), LOAD_OK);
    // Parent, double spend, grandchild and mutated: the child zapped before does not return. The
    // map in memory keeps its entries.
    EXPECT_EQ(vZapped.size(), 4u);
    EXPECT_EQ(pwallet->mapWallet.size(), 4u);
}

} // namespace
