// The key pool as the wallet file holds it: top-up and renewal sizes, the
// order keys are handed out in, reservations, and the pool's log lines.
#include "base/utiltime.h"
#include "script/script.h"

#include "wallet_fixture.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using test::IndexRange;
using test::PoolIndexes;

class KeyPool : public test::WalletTest
{
protected:
    void TearDown() override
    {
        SetMockTime(0);
        test::WalletTest::TearDown();
    }
};

TEST_F(KeyPool, DefaultSizeTopUpAndRenewal)
{
    auto wallet = NewWallet();
    LOCK(wallet->cs_wallet);
    ASSERT_TRUE(wallet->TopUpKeyPool());
    EXPECT_EQ(PoolIndexes(Records()), IndexRange(1, 101));
    EXPECT_EQ(wallet->setKeyPool.size(), 101u);

    std::vector<std::string> lines;
    lines = test::LogOf([&] { ASSERT_TRUE(wallet->NewKeyPool()); });
    EXPECT_EQ(PoolIndexes(Records()), IndexRange(1, 100));
    EXPECT_EQ(std::vector<int64_t>(wallet->setKeyPool.begin(), wallet->setKeyPool.end()), IndexRange(1, 100));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "CWallet::NewKeyPool wrote 100 new keys");
    // Every pooled key is a key of the wallet with its "key" record.
    EXPECT_EQ(test::RecordsOfType(Records(), "key").size(), 201u);
}

TEST_F(KeyPool, ZeroAndNegativeSizes)
{
    for (const char* value : {"0", "-5"}) {
        SCOPED_TRACE(value);
        ForceSetArg("-keypool", value);
        {
            auto wallet = NewWallet();
            LOCK(wallet->cs_wallet);
            ASSERT_TRUE(wallet->TopUpKeyPool());
            EXPECT_EQ(wallet->setKeyPool.size(), 1u);
            ASSERT_TRUE(wallet->NewKeyPool());
            EXPECT_TRUE(wallet->setKeyPool.empty());
            EXPECT_TRUE(PoolIndexes(Records()).empty());
        }
        bitdb.Flush(false);
        ASSERT_TRUE(bitdb.RemoveDb(strFile));
    }
}

// New entries take the largest index plus one, not the count plus one.
TEST_F(KeyPool, TopUpToSizeAfterAGap)
{
    ForceSetArg("-keypool", "3");
    auto wallet = NewWallet();
    LOCK(wallet->cs_wallet);
    ASSERT_TRUE(wallet->TopUpKeyPool());
    ForceSetArg("-keypool", "0");
    CPubKey key;
    ASSERT_TRUE(wallet->GetKeyFromPool(key));
    ASSERT_EQ(PoolIndexes(Records()), IndexRange(2, 4));

    const std::vector<std::string> lines = test::LogOf([&] { ASSERT_TRUE(wallet->TopUpKeyPool(5)); });
    EXPECT_EQ(PoolIndexes(Records()), IndexRange(2, 7));
    EXPECT_EQ(lines, (std::vector<std::string>{"keypool added key 5, size=4", "keypool added key 6, size=5",
                                               "keypool added key 7, size=6"}));
}

TEST_F(KeyPool, ReservationsKeepAndReturn)
{
    ForceSetArg("-keypool", "3");
    auto wallet = NewWallet();
    LOCK(wallet->cs_wallet);
    ASSERT_TRUE(wallet->TopUpKeyPool());

    CKeyPool first;
    ASSERT_TRUE(CWalletDB(strFile).ReadPool(1, first));
    std::vector<std::string> lines = test::LogOf([&] {
        CReserveKey reserve(wallet.get());
        CPubKey a, b;
        ASSERT_TRUE(reserve.GetReservedKey(a));
        ASSERT_TRUE(reserve.GetReservedKey(b));
        EXPECT_EQ(a, first.vchPubKey);
        EXPECT_EQ(b, a);
        EXPECT_EQ(wallet->setKeyPool.count(1), 0u);
        EXPECT_EQ(PoolIndexes(Records()), IndexRange(1, 4));
    });
    // One reservation, returned when the reserve key goes.
    EXPECT_EQ(lines, (std::vector<std::string>{"keypool reserve 1", "keypool return 1"}));
    EXPECT_EQ(wallet->setKeyPool.count(1), 1u);

    // The returned index is the smallest again: it is handed out next, and kept for good.
    CPubKey key;
    lines = test::LogOf([&] { ASSERT_TRUE(wallet->GetKeyFromPool(key)); });
    EXPECT_EQ(key, first.vchPubKey);
    EXPECT_EQ(lines, (std::vector<std::string>{"keypool reserve 1", "keypool keep 1"}));
    EXPECT_EQ(PoolIndexes(Records()), IndexRange(2, 4));
}

// A kept key whose "pool" record stays in the file would come back into the
// pool at the next start: it is not handed out, and it stays in the pool.
TEST_F(KeyPool, AKeyWhoseRecordCannotBeErasedIsNotHandedOut)
{
    ForceSetArg("-keypool", "3");
    CPubKey handedOut;
    {
        auto wallet = NewWallet();
        LOCK(wallet->cs_wallet);
        ASSERT_TRUE(wallet->TopUpKeyPool());
        {
            const test::ScopedFailingRecord failing("pool", "erase");
            CPubKey key;
            const std::vector<std::string> lines = test::LogOf([&] { EXPECT_FALSE(wallet->GetKeyFromPool(key)); });
            EXPECT_FALSE(key.IsValid());
            EXPECT_EQ(lines, (std::vector<std::string>{"keypool reserve 1",
                                                       "keypool keep 1 failed: its \"pool\" record could not be erased",
                                                       "keypool return 1"}));

            // A reserve key that cannot keep its key still holds it, and gives it back.
            CReserveKey reserve(wallet.get());
            CPubKey reserved, again;
            ASSERT_TRUE(reserve.GetReservedKey(reserved));
            EXPECT_FALSE(reserve.KeepKey());
            ASSERT_TRUE(reserve.GetReservedKey(again));
            EXPECT_EQ(again, reserved);
        }
        EXPECT_EQ(std::vector<int64_t>(wallet->setKeyPool.begin(), wallet->setKeyPool.end()), IndexRange(1, 4));
        EXPECT_EQ(PoolIndexes(Records()), IndexRange(1, 4));
        // With the erase working the key goes out, its record with it.
        ASSERT_TRUE(wallet->GetKeyFromPool(handedOut));
        EXPECT_EQ(PoolIndexes(Records()), IndexRange(2, 4));
    }
    bitdb.Flush(false);
    CWallet reopened(strFile);
    bool fFirstRun = false;
    ASSERT_EQ(reopened.LoadWallet(fFirstRun), LOAD_OK);
    LOCK(reopened.cs_wallet);
    EXPECT_EQ(std::vector<int64_t>(reopened.setKeyPool.begin(), reopened.setKeyPool.end()), IndexRange(2, 4));
    EXPECT_TRUE(reopened.HaveKey(handedOut.GetID()));
}

TEST_F(KeyPool, EmptyPoolRefillsFromOne)
{
    ForceSetArg("-keypool", "2");
    auto wallet = NewWallet();
    LOCK(wallet->cs_wallet);
    ASSERT_TRUE(wallet->setKeyPool.empty());
    CPubKey key;
    ASSERT_TRUE(wallet->GetKeyFromPool(key));
    EXPECT_TRUE(wallet->HaveKey(key.GetID()));
    // Index 1 was handed out and its record erased; 2 and 3 wait.
    EXPECT_EQ(PoolIndexes(Records()), IndexRange(2, 3));
    EXPECT_EQ(std::vector<int64_t>(wallet->setKeyPool.begin(), wallet->setKeyPool.end()), IndexRange(2, 3));
}

TEST_F(KeyPool, OldestTime)
{
    auto wallet = NewWallet();
    LOCK(wallet->cs_wallet);
    SetMockTime(1500000000);
    EXPECT_EQ(wallet->GetOldestKeyPoolTime(), 1500000000);

    // A record whose public key is invalid still has a time; reserving it is refused.
    CKeyPool broken;
    broken.nTime = 1400000000;
    ASSERT_TRUE(CWalletDB(strFile).WritePool(7, broken));
    wallet->LoadKeyPool(7, broken);
    EXPECT_EQ(wallet->GetOldestKeyPoolTime(), 1400000000);

    wallet->setKeyPool = {8};
    EXPECT_THROW(
        {
            try {
                wallet->GetOldestKeyPoolTime();
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "GetOldestKeyPoolTime: read oldest key in keypool failed");
                throw;
            }
        },
        std::runtime_error);

    ForceSetArg("-keypool", "0");
    wallet->setKeyPool = {7};
    int64_t nIndex = 0;
    CKeyPool keypool;
    try {
        // The top-up to one entry finds the pool full; index 7 is refused.
        wallet->ReserveKeyFromKeyPool(nIndex, keypool);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "ReserveKeyFromKeyPool: unknown key in key pool");
    }
    EXPECT_EQ(wallet->setKeyPool.count(7), 0u);
}

TEST_F(KeyPool, MiningScriptAndDefaultKey)
{
    ForceSetArg("-keypool", "1");
    auto wallet = NewWallet();
    {
        std::shared_ptr<CReserveScript> script;
        wallet->GetScriptForMining(script);
        ASSERT_TRUE(script);
        CKeyPool first;
        ASSERT_TRUE(CWalletDB(strFile).ReadPool(1, first));
        EXPECT_EQ(script->reserveScript,
                  CScript() << std::vector<unsigned char>(first.vchPubKey.begin(), first.vchPubKey.end()) << OP_CHECKSIG);
        EXPECT_EQ(wallet->setKeyPool.count(1), 0u);
    }
    // Dropped without KeepScript: back in the pool.
    EXPECT_EQ(wallet->setKeyPool.count(1), 1u);
    {
        std::shared_ptr<CReserveScript> script;
        wallet->GetScriptForMining(script);
        script->KeepScript();
    }
    EXPECT_EQ(wallet->setKeyPool.count(1), 0u);
    EXPECT_EQ(PoolIndexes(Records()), IndexRange(2, 2));

    CWallet memory;
    const CPubKey key = test::KeyFromHex(test::ThreeKeySecretHex(0)).GetPubKey();
    ASSERT_TRUE(memory.SetDefaultKey(key));
    EXPECT_EQ(memory.vchDefaultKey, key);
    ASSERT_TRUE(wallet->SetDefaultKey(key));
    EXPECT_EQ(test::RecordsOfType(Records(), "defaultkey").begin()->second, test::Hex(std::vector<unsigned char>{33}) + test::Hex(key));
}

} // namespace
