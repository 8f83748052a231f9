// No freed heap block holds a private key or the master key after a wallet
// encrypted its keys, was unlocked, handed out its keys, locked and went.
#include "base/random.h"
#include "script/key.h"
#include "wallet/wallet.h"

#include "freed_block_search.h"
#include "support/ecc.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

/** A wallet whose key encryption a test may drive directly. */
class TestWallet : public CWallet
{
public:
    using CWallet::EncryptKeys;
    using CCryptoKeyStore::Unlock;
};

class FreedHeapWallet : public test::ECCTest
{
};

TEST_F(FreedHeapWallet, EncryptUnlockGetKeyLock)
{
    CKey keys[3];
    for (int i = 0; i < 3; i++) keys[i].MakeNewKey(i != 1);
    CKeyingMaterial vMasterKey(32);
    GetStrongRandBytes(vMasterKey.data(), 32);

    FreedBlockSearch search({keys[0].begin(), keys[1].begin(), keys[2].begin(), vMasterKey.data()});
    {
        TestWallet wallet;
        for (const CKey& key : keys) ASSERT_TRUE(wallet.AddKey(key));
        ASSERT_TRUE(wallet.EncryptKeys(vMasterKey));
        ASSERT_TRUE(wallet.Lock());
        ASSERT_TRUE(wallet.Unlock(vMasterKey));
        for (const CKey& key : keys) {
            CKey out;
            ASSERT_TRUE(wallet.GetKey(key.GetPubKey().GetID(), out));
            EXPECT_TRUE(out == key);
        }
        ASSERT_TRUE(wallet.Lock());
    }
    search.Stop();
    EXPECT_GT(search.Searched(), 0u);
    EXPECT_EQ(search.Found(), 0u);
}

} // namespace
