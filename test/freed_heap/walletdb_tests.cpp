// No freed heap block holds a private key after a plain wallet file was
// salvaged: the dump text and both sides of every pair are wiped.
#include "wallet/walletdb.h"

#include "freed_block_search.h"
#include "support/ecc.h"
#include "wallet/walletdb_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

class FreedHeapWalletDB : public test::WalletDirTest
{
protected:
    test::ECCScope ecc;
};

TEST_F(FreedHeapWalletDB, SalvagePlainWallet)
{
    const size_t nKeys = FreedBlockSearch::MAX_NEEDLES;
    CKey keys[nKeys];
    std::vector<const unsigned char*> secrets;
    {
        CWalletDB db("wallet.dat", "cr+");
        for (CKey& key : keys) {
            key.MakeNewKey(true);
            ASSERT_TRUE(db.WriteKey(key.GetPubKey(), key.GetPrivKey(), CKeyMetadata(1)));
            secrets.push_back(key.begin());
        }
    }
    bitdb.Flush(true);
    ASSERT_TRUE(bitdb.Open(GetDataDir()));
    for (bool fAggressive : {false, true}) {
        FreedBlockSearch search(secrets);
        {
            std::vector<CDBEnv::KeyValPair> vPairs;
            ASSERT_TRUE(bitdb.Salvage("wallet.dat", fAggressive, vPairs));
            // The secrets did pass through the salvage's own memory.
            size_t nWithSecret = 0;
            for (const auto& kv : vPairs) {
                for (const CKey& key : keys) {
                    if (std::search(kv.second.begin(), kv.second.end(), key.begin(), key.end()) != kv.second.end()) {
                        nWithSecret++;
                    }
                }
            }
            EXPECT_GE(nWithSecret, nKeys);
        }
        search.Stop();
        EXPECT_GT(search.Searched(), 0u);
        EXPECT_EQ(search.Found(), 0u) << fAggressive;
    }
}

} // namespace
