// The address book and destination data: memory, notifications and the
// records in the file as db5.3_dump shows them.
#include "wallet/wallet.h"

#include "script/base58.h"
#include "types/chainparams.h"

#include "book_records.h"
#include "wallet_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks a wallet's address book and per-destination data in three places: the maps in memory, the
// change notices and the records on disk. The fixture opens a wallet on strFile before each test,
// and Listen turns its change signal into text lines that gather in vNotices. FileRecords flushes
// the database environment before it reads the file, so a test can compare the disk right after a
// call. The last test repeats the calls on a wallet that has no file.
class AddressBook : public test::WalletTest
{
protected:
    std::unique_ptr<CWallet> pwallet;
    std::vector<std::string> vNotices;

    void SetUp() override
    {
        WalletTest::SetUp();
        SelectParams(CBaseChainParams::REGTEST);
        pwallet = NewWallet();
        Listen(*pwallet);
    }

    void TearDown() override
    {
        pwallet.reset();
        WalletTest::TearDown();
    }

    void Listen(CWallet& wallet)
    {
        wallet.NotifyAddressBookChanged.connect([this](CWallet*, const CTxDestination& dest, const std::string& label,
                                                       bool fMine, const std::string& purpose, ChangeType status) {
            // The flag and the status are written as numbers: the tests expect status 0 for a new
            // entry, 1 for a changed one and 2 for a deleted one.
            vNotices.push_back(CTAVRINAddress(dest).ToString() + "|" + label + "|" + std::to_string(fMine) + "|" +
                               purpose + "|" + std::to_string(status));
        });
    }

    /** A new destination, the wallet's when fMine. */
    CTxDestination NewDest(bool fMine = false)
    {
        CKey key;
        key.MakeNewKey(true);
        if (fMine) {
            LOCK(pwallet->cs_wallet);
            EXPECT_TRUE(pwallet->AddKeyPubKey(key, key.GetPubKey()));
        }
        return key.GetPubKey().GetID();
    }

    std::vector<std::string> FileRecords()
    {
        bitdb.Flush(false);
        return test::BookRecords(PathOf(strFile));
    }

    static std::string Addr(const CTxDestination& dest) { return CTAVRINAddress(dest).ToString(); }
};

TEST_F(AddressBook, LabelsPurposesAndNotices)
{
    const CTxDestination mine = NewDest(true), other = NewDest(), bare = NewDest();
    EXPECT_TRUE(pwallet->SetAddressBook(mine, "salary", "receive"));
    // An empty purpose changes the label only: the stored purpose stays "receive", while the
    // notice carries the empty string as passed, hence "|wages|1||1" below.
    EXPECT_TRUE(pwallet->SetAddressBook(mine, "wages", ""));
    EXPECT_TRUE(pwallet->SetAddressBook(other, "shop", "send"));
    EXPECT_TRUE(pwallet->SetAddressBook(bare, "no purpose", ""));

    EXPECT_EQ(vNotices, (std::vector<std::string>{Addr(mine) + "|salary|1|receive|0", Addr(mine) + "|wages|1||1",
                                                   Addr(other) + "|shop|0|send|0", Addr(bare) + "|no purpose|0||0"}));
    {
        LOCK(pwallet->cs_wallet);
        EXPECT_EQ(pwallet->mapAddressBook.at(mine).name, "wages");
        EXPECT_EQ(pwallet->mapAddressBook.at(mine).purpose, "receive");
        // An entry made without a purpose reads "unknown" in memory, yet no purpose record is
        // written for it: the list below has three names and two purposes.
        EXPECT_EQ(pwallet->mapAddressBook.at(bare).purpose, "unknown");
        EXPECT_TRUE(pwallet->GetAccountAddresses("wages") == std::set<CTxDestination>{mine});
    }
    std::vector<std::string> expected = {"name|" + Addr(mine) + "|wages", "name|" + Addr(other) + "|shop",
                                         "name|" + Addr(bare) + "|no purpose", "purpose|" + Addr(mine) + "|receive",
                                         "purpose|" + Addr(other) + "|send"};
    // The keys are random, so the order of the addresses is not known in advance; the comparison
    // is made in sorted order.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(FileRecords(), expected);
}

// Makes one record type fail at a time to show the order of the two writes. With "purpose" failing
// the file stays empty, so the label was not written ahead of it; with "name" failing the purpose
// record is already there and stays.
TEST_F(AddressBook, PurposeIsWrittenBeforeTheLabel)
{
    const CTxDestination dest = NewDest();
    {
        test::ScopedFailingRecord failing("purpose");
        EXPECT_FALSE(pwallet->SetAddressBook(dest, "label", "send"));
    }
    EXPECT_TRUE(FileRecords().empty());
    {
        test::ScopedFailingRecord failing("name");
        EXPECT_FALSE(pwallet->SetAddressBook(dest, "label", "send"));
    }
    EXPECT_EQ(FileRecords(), std::vector<std::string>{"purpose|" + Addr(dest) + "|send"});
}

// The deleted destination has a name, a purpose and two destdata records; a second entry shows
// that the erase stops at the one address.
TEST_F(AddressBook, DeleteErasesEveryRecord)
{
    const CTxDestination dest = NewDest(true), kept = NewDest();
    ASSERT_TRUE(pwallet->SetAddressBook(dest, "label", "receive"));
    ASSERT_TRUE(pwallet->SetAddressBook(kept, "kept", "send"));
    {
        LOCK(pwallet->cs_wallet);
        ASSERT_TRUE(pwallet->AddDestData(dest, "rr0", "first request"));
        ASSERT_TRUE(pwallet->AddDestData(dest, "rr1", "second request"));
    }
    EXPECT_EQ(test::BookRecordsOfType(FileRecords(), "destdata").size(), 2u);
    vNotices.clear();

    EXPECT_TRUE(pwallet->DelAddressBook(dest));
    EXPECT_EQ(vNotices, std::vector<std::string>{Addr(dest) + "||1||2"});
    EXPECT_EQ(FileRecords(), (std::vector<std::string>{"name|" + Addr(kept) + "|kept", "purpose|" + Addr(kept) + "|send"}));
    LOCK(pwallet->cs_wallet);
    EXPECT_FALSE(pwallet->mapAddressBook.count(dest));
}

TEST_F(AddressBook, DestinationData)
{
    const CTxDestination dest = NewDest();
    LOCK(pwallet->cs_wallet);
    EXPECT_FALSE(pwallet->AddDestData(CNoDestination(), "key", "value"));
    EXPECT_TRUE(pwallet->AddDestData(dest, "rr", "first"));
    // Adding a key again succeeds, but the two stores then differ: memory keeps "first", while the
    // record in the file becomes "second".
    EXPECT_TRUE(pwallet->AddDestData(dest, "rr", "second"));

    std::string value;
    EXPECT_TRUE(pwallet->GetDestData(dest, "rr", &value));
    EXPECT_EQ(value, "first");
    EXPECT_TRUE(pwallet->GetDestData(dest, "rr", nullptr));
    EXPECT_FALSE(pwallet->GetDestData(dest, "missing", nullptr));
    EXPECT_FALSE(pwallet->GetDestData(NewDest(), "rr", &value));
    // The failed lookup above leaves the caller's value as it was.
    EXPECT_EQ(value, "first");
    EXPECT_EQ(FileRecords(), std::vector<std::string>{"destdata|" + Addr(dest) + "|rr|second"});

    EXPECT_FALSE(pwallet->EraseDestData(dest, "missing"));
    EXPECT_TRUE(pwallet->EraseDestData(dest, "rr"));
    EXPECT_FALSE(pwallet->GetDestData(dest, "rr", nullptr));
    EXPECT_TRUE(FileRecords().empty());
}

// Without a file SetAddressBook and DelAddressBook return false, yet they still change the map and
// send their notices; the destination data calls return true. The file read at the end is the one
// of the fixture's own wallet, which the calls here do not touch.
TEST_F(AddressBook, WalletWithoutFile)
{
    CWallet wallet;
    Listen(wallet);
    CKey key;
    key.MakeNewKey(true);
    const CTxDestination dest = key.GetPubKey().GetID();
    EXPECT_FALSE(wallet.SetAddressBook(dest, "label", "send"));
    LOCK(wallet.cs_wallet);
    EXPECT_TRUE(wallet.AddDestData(dest, "rr", "value"));
    EXPECT_TRUE(wallet.GetDestData(dest, "rr", nullptr));
    EXPECT_TRUE(wallet.EraseDestData(dest, "rr"));
    EXPECT_EQ(wallet.mapAddressBook.at(dest).name, "label");
    EXPECT_FALSE(wallet.DelAddressBook(dest));
    EXPECT_FALSE(wallet.mapAddressBook.count(dest));
    EXPECT_EQ(vNotices, (std::vector<std::string>{Addr(dest) + "|label|0|send|0", Addr(dest) + "||0||2"}));
    EXPECT_TRUE(FileRecords().empty());
}

} // namespace
