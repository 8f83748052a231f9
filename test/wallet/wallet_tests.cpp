// The wallet object: its initial state, file-backed and in memory, and the
// feature versions (the feature test, raising the version, the maximum).
#include "wallet/wallet.h"
#include "wallet/walletdb.h"

#include "walletdb_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

/** The maximum version, pinned by the feature test on both sides. */
bool MaxVersionIs(const CWallet& wallet, int nVersion)
{
    // Asks from both sides: with a maximum of 10500 the wallet supports 10500 and refuses 10501.
    // The casts allow numbers that have no named feature.
    return wallet.SupportsFeature(static_cast<WalletFeature>(nVersion)) &&
           !wallet.SupportsFeature(static_cast<WalletFeature>(nVersion + 1));
}

// Nothing is loaded or written here, so the values come from the constructors alone, and both
// kinds of wallet have to agree on all that the loop checks.
TEST(Wallet, InitialValues)
{
    const CWallet filed("wallet.dat");
    const CWallet memory;
    for (const CWallet* wallet : {&filed, &memory}) {
        EXPECT_EQ(wallet->GetVersion(), 10500);
        EXPECT_TRUE(MaxVersionIs(*wallet, 10500));
        EXPECT_FALSE(wallet->SupportsFeature(FEATURE_COMPRESSED_KEYS));
        EXPECT_FALSE(wallet->vchDefaultKey.IsValid());
        // An invalid public key is marked by 0xFF in its first byte, which no valid key starts
        // with.
        EXPECT_EQ(wallet->vchDefaultKey[0], 0xFF);
        EXPECT_EQ(wallet->nTimeFirstKey, 0);
        EXPECT_TRUE(wallet->mapMasterKeys.empty());
        EXPECT_EQ(wallet->nMasterKeyMaxID, 0u);
        EXPECT_TRUE(wallet->setKeyPool.empty());
        EXPECT_TRUE(wallet->setLockedCoins.empty());
        EXPECT_FALSE(wallet->IsCrypted());
        EXPECT_FALSE(wallet->IsLocked());
    }
    EXPECT_EQ(filed.strWalletFile, "wallet.dat");
    EXPECT_TRUE(filed.fFileBacked);
    EXPECT_EQ(memory.strWalletFile, "");
    EXPECT_FALSE(memory.fFileBacked);
    // Constructing a wallet does not make it the global one.
    EXPECT_EQ(pwalletMain, nullptr);
}

class WalletFile : public test::WalletDirTest
{
};

// A file-backed wallet writes "minversion" when its version passes 40000.
TEST_F(WalletFile, FeatureVersions)
{
    EXPECT_EQ(FEATURE_BASE, 10500);
    EXPECT_EQ(FEATURE_ENCRYPTION, 40000);
    EXPECT_EQ(FEATURE_COMPRESSED_KEYS, 60000);
    EXPECT_EQ(FEATURE_HD, 130000);
    // The latest feature lies below HD, so an explicit request for HD ends lower, at 60000, than
    // an implicit one, at 130000.
    EXPECT_EQ(FEATURE_LATEST, 60000);

    struct Case {
        const char* name;
        int nMaxBefore; // 0: leave the fresh maximum
        int nVersionBefore;
        WalletFeature feature;
        // An explicit request that exceeds the maximum goes to FEATURE_LATEST instead of the
        // feature asked for.
        bool fExplicit;
        int nVersionAfter;
        int nMaxAfter;
    };
    // The fresh maximum is 10500. An implicit 40000 therefore raises version and maximum to 40000,
    // while an explicit 40000 exceeds it and jumps to 60000. With the maximum at 130000 the
    // explicit 40000 fits and is taken as it stands. A request at or below the present version
    // succeeds and changes nothing.
    const Case cases[] = {
        {"compressed keys", 0, 0, FEATURE_COMPRESSED_KEYS, false, 60000, 60000},
        {"encryption", 0, 0, FEATURE_ENCRYPTION, false, 40000, 40000},
        {"explicit encryption beyond the maximum", 0, 0, FEATURE_ENCRYPTION, true, 60000, 60000},
        {"explicit encryption within the maximum", 130000, 0, FEATURE_ENCRYPTION, true, 40000, 130000},
        {"HD raises the maximum", 0, 0, FEATURE_HD, false, 130000, 130000},
        {"explicit HD goes to the latest", 0, 0, FEATURE_HD, true, 60000, 60000},
        {"at the version", 0, 60000, FEATURE_COMPRESSED_KEYS, true, 60000, 60000},
        {"below the version", 130000, 130000, FEATURE_ENCRYPTION, true, 130000, 130000},
        {"base", 0, 0, FEATURE_BASE, false, 10500, 10500},
    };
    int nFile = 0;
    for (const Case& c : cases) {
        const std::string strFile = "w" + std::to_string(nFile++) + ".dat";
        // Each case gets a new file, so that a "minversion" left by one is not read back in the
        // next.
        CWalletDB(strFile, "cr+").Close();
        CWallet wallet(strFile);
        if (c.nMaxBefore) {
            ASSERT_TRUE(wallet.SetMaxVersion(c.nMaxBefore));
        }
        if (c.nVersionBefore) {
            ASSERT_TRUE(wallet.SetMinVersion(static_cast<WalletFeature>(c.nVersionBefore)));
        }
        EXPECT_TRUE(wallet.SetMinVersion(c.feature, nullptr, c.fExplicit)) << c.name;
        EXPECT_EQ(wallet.GetVersion(), c.nVersionAfter) << c.name;
        EXPECT_TRUE(MaxVersionIs(wallet, c.nMaxAfter)) << c.name;
        int nStored = 0;
        const bool fStored = CDB(strFile).Read(std::string("minversion"), nStored);
        // The bound is strict: version 40000 leaves no record, 60000 does.
        EXPECT_EQ(fStored, c.nVersionAfter > FEATURE_ENCRYPTION) << c.name;
        if (fStored) {
            EXPECT_EQ(nStored, c.nVersionAfter) << c.name;
        }
    }

    // The compressed-key feature appears once the maximum reaches it.
    CWallet wallet;
    EXPECT_FALSE(wallet.SupportsFeature(FEATURE_COMPRESSED_KEYS));
    ASSERT_TRUE(wallet.SetMaxVersion(59999));
    EXPECT_FALSE(wallet.SupportsFeature(FEATURE_COMPRESSED_KEYS));
    ASSERT_TRUE(wallet.SetMaxVersion(60000));
    EXPECT_TRUE(wallet.SupportsFeature(FEATURE_COMPRESSED_KEYS));
    // Raising the maximum permits a feature without moving the version.
    EXPECT_EQ(wallet.GetVersion(), 10500);

    // The maximum never goes below the version.
    const std::string strFileHD = "hd.dat";
    CWalletDB(strFileHD, "cr+").Close();
    CWallet hd(strFileHD);
    hd.SetMinVersion(FEATURE_HD);
    // HD has put version and maximum at 130000, so 60000 is refused and the maximum stays.
    EXPECT_FALSE(hd.SetMaxVersion(60000));
    EXPECT_TRUE(MaxVersionIs(hd, 130000));
    CWallet compressed;
    compressed.SetMinVersion(FEATURE_COMPRESSED_KEYS);
    EXPECT_TRUE(compressed.SetMaxVersion(130000));
    EXPECT_TRUE(MaxVersionIs(compressed, 130000));
    EXPECT_TRUE(compressed.SetMaxVersion(60000)) << "down to the version itself";
    EXPECT_TRUE(MaxVersionIs(compressed, 60000));
}

} // namespace
