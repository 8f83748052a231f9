// Accounts: moves between accounts in the file and in memory, account
// balances and amounts, and the receiving key of an account.
#include "wallet/wallet.h"

#include "base/utiltime.h"
#include "script/base58.h"

#include "book_records.h"
#include "wallet_chain_env.h"
#include "wallet_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Exercises account moves, balances, amounts and receiving keys on a wallet over a short mined
// chain, with the clock fixed so that whole file records can be compared as text. Each test gets a
// new wallet file and wallet object. NewScript and Receive supply keys and confirmed payments,
// Balance asks the wallet in memory, and FileRecords flushes before reading the file, so a test
// can hold the two views against each other.
class Accounts : public test::WalletChainTest
{
protected:
    const std::string strFile = "wallet.dat";
    std::unique_ptr<CWallet> pwallet;
    // The mocked time, which appears literally in the expected records of the moves.
    const int64_t T = 1700000000;

    void SetUp() override
    {
        WalletChainTest::SetUp();
        Mine(5);
        {
            // In a block of its own, so that this handle is closed before the wallet opens the
            // file.
            CWalletDB create(strFile, "cr+");
        }
        pwallet = std::make_unique<CWallet>(strFile);
        SetMockTime(T);
    }

    void TearDown() override
    {
        // Members of the fixture are destroyed only after TearDown, so without this the wallet
        // would outlive what the base class takes down.
        pwallet.reset();
        WalletChainTest::TearDown();
    }

    std::vector<std::string> FileRecords()
    {
        bitdb.Flush(false);
        return test::BookRecords((GetDataDir() / strFile).string());
    }

    // The key gets no address book entry, so payments to the script count for the account "" until
    // a test labels it.
    CScript NewScript()
    {
        CKey key;
        key.MakeNewKey(true);
        LOCK(pwallet->cs_wallet);
        EXPECT_TRUE(pwallet->AddKeyPubKey(key, key.GetPubKey()));
        return GetScriptForDestination(key.GetPubKey().GetID());
    }

    /** A confirmed receipt of the outputs. */
    void Receive(const std::vector<CTxOut>& vout)
    {
        // Gives each receipt a different input; two with equal outputs would otherwise have the
        // same transaction id. Being static, it runs on from test to test.
        static uint32_t nUnique = 0;
        CMutableTransaction mtx;
        mtx.vin.emplace_back(COutPoint(uint256S("cafe"), nUnique++));
        mtx.vout = vout;
        CWalletTx wtx(pwallet.get(), MakeSharedTransaction(std::move(mtx)));
        // Depth 2 satisfies the minimum of 1 that Balance asks for, but not the 3 used in
        // AmountsOfAnAccount.
        SetDepth(wtx, 2);
        LOCK(pwallet->cs_wallet);
        pwallet->LoadToWallet(wtx);
    }

    CAmount Balance(const std::string& strAccount)
    {
        LOCK2(cs_main, pwallet->cs_wallet);
        return pwallet->GetAccountBalance(strAccount, 1, SPENDABLE);
    }
};

TEST_F(Accounts, MoveWritesTwoEntriesInOneTransaction)
{
    const CAmount nCoin = PELLARDS_PER_COIN;
    // Expected entry numbers are taken relative to the present counter, so the test does not
    // depend on where it stands.
    const uint64_t nEntry = nAccountingEntryNumber;
    LOCK(pwallet->cs_wallet);
    // Uses up position 0, so that the move must take 1 and 2 and leave the counter at 3.
    pwallet->IncOrderPosNext();
    ASSERT_TRUE(pwallet->AccountMove("A", "B", 5 * nCoin, "rent"));

    const std::string t = std::to_string(T);
    EXPECT_EQ(FileRecords(), (std::vector<std::string>{
                                 "acentry|A|" + std::to_string(nEntry + 1) + "|-500000000|" + t + "|B|rent|1",
                                 "acentry|B|" + std::to_string(nEntry + 2) + "|500000000|" + t + "|A|rent|2",
                                 "orderposnext|3"}));
    ASSERT_EQ(pwallet->laccentries.size(), 2u);
    EXPECT_EQ(pwallet->laccentries.front().nCreditDebit, -5 * nCoin);
    EXPECT_EQ(pwallet->laccentries.back().strOtherAccount, "A");
    std::vector<int64_t> vPositions;
    // The ordered map in memory has to show the same positions as the file's records.
    for (const auto& item : pwallet->wtxOrdered) vPositions.push_back(item.first);
    EXPECT_EQ(vPositions, (std::vector<int64_t>{1, 2}));

    EXPECT_EQ(Balance("A"), -5 * nCoin);
    EXPECT_EQ(Balance("B"), 5 * nCoin);
    // Moving 2 back turns -5 and 5 into -3 and 3, and adds two more entries to make four.
    ASSERT_TRUE(pwallet->AccountMove("B", "A", 2 * nCoin, ""));
    EXPECT_EQ(Balance("A"), -3 * nCoin);
    EXPECT_EQ(Balance("B"), 3 * nCoin);
    std::list<CAccountingEntry> entries;
    pwallet->ListAccountCreditDebit("*", entries);
    EXPECT_EQ(entries.size(), 4u);
}

TEST_F(Accounts, HalfAMoveNeverReachesTheFile)
{
    // The second entry's write fails.
    int nAcentryWrites = 0;
    // A serialized string starts with its length, 7 for "acentry". The literal is split because
    // the letters "ace" are hex digits and would be read as part of the escape.
    const std::string prefix = "\x07" "acentry";
    g_dbWriteFailureHook = [&](const char* op, const CDataStream& ssKey) {
        // The counter is incremented last, so only writes of entries count and just the second one
        // is made to fail; the first goes through.
        return std::string(op) == "write" && std::string(ssKey.begin(), ssKey.begin() + prefix.size()) == prefix &&
               ++nAcentryWrites == 2;
    };
    LOCK(pwallet->cs_wallet);
    const bool fMoved = pwallet->AccountMove("A", "B", 5 * PELLARDS_PER_COIN, "");
    // Cleared before the checks, as the hook refers to locals of this test.
    g_dbWriteFailureHook = nullptr;
    EXPECT_FALSE(fMoved);
    EXPECT_EQ(nAcentryWrites, 2);
    // Not even an order counter is left: its write is undone together with the first entry.
    EXPECT_TRUE(FileRecords().empty());
}

TEST_F(Accounts, AmountsOfAnAccount)
{
    const CScript unlabelled = NewScript(), labelled = NewScript(), other = NewScript();
    CTxDestination dest;
    ASSERT_TRUE(ExtractDestination(labelled, dest));
    pwallet->SetAddressBook(dest, "savings", "receive");
    ASSERT_TRUE(ExtractDestination(other, dest));
    pwallet->SetAddressBook(dest, "other", "receive");
    Receive({CTxOut(1000, unlabelled), CTxOut(2000, labelled), CTxOut(4000, other)});

    LOCK2(cs_main, pwallet->cs_wallet);
    const CWalletTx& wtx = pwallet->mapWallet.begin()->second;
    for (const auto& c : std::vector<std::pair<std::string, CAmount>>{{"", 1000}, {"savings", 2000}, {"none", 0}}) {
        // Starting from -1 shows up an amount that the call leaves unset, which a start from 0
        // would hide for the sent amount and the fee.
        CAmount nReceived = -1, nSent = -1, nFee = -1;
        wtx.GetAccountAmounts(c.first, nReceived, nSent, nFee, SPENDABLE);
        EXPECT_EQ(nReceived, c.second) << c.first;
        EXPECT_EQ(nSent, 0);
        EXPECT_EQ(nFee, 0);
        EXPECT_EQ(pwallet->GetAccountBalance(c.first, 1, SPENDABLE), c.second);
    }
    // Not deep enough.
    EXPECT_EQ(pwallet->GetAccountBalance("savings", 3, SPENDABLE), 0);
}

TEST_F(Accounts, ReceivingKeyChangesOncePaid)
{
    LOCK(pwallet->cs_wallet);
    ASSERT_TRUE(pwallet->TopUpKeyPool(3));
    CPubKey first, again, fresh;
    ASSERT_TRUE(pwallet->GetAccountPubkey(first, "shop"));
    // Nothing has been paid to the first key yet, so asking again must not use up another one.
    ASSERT_TRUE(pwallet->GetAccountPubkey(again, "shop"));
    EXPECT_EQ(first, again);
    EXPECT_EQ(pwallet->mapAddressBook.at(first.GetID()).name, "shop");
    EXPECT_EQ(pwallet->mapAddressBook.at(first.GetID()).purpose, "receive");

    // Pays the key's own script, which is what makes the next call hand out a different key.
    Receive({CTxOut(1000, GetScriptForDestination(first.GetID()))});
    ASSERT_TRUE(pwallet->GetAccountPubkey(fresh, "shop"));
    EXPECT_NE(fresh, first);
    EXPECT_EQ(pwallet->mapAddressBook.at(fresh.GetID()).name, "shop");
    EXPECT_EQ(pwallet->mapAddressBook.at(fresh.GetID()).purpose, "receive");
    // One record per account: the fresh key has replaced the first in the file, while the address
    // book still has an entry for the new address.
    EXPECT_EQ(test::BookRecordsOfType(FileRecords(), "acc"),
              std::vector<std::string>{"acc|shop|" + HexStr(fresh.begin(), fresh.end())});
}

} // namespace
