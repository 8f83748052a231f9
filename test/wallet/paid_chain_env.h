// A regtest chain of coinbase payments to one key, and wallet files to
// start from: one holding that key with every payment (each with a
// comment), one without the key. Runs restore a saved file, and a plain
// start checks that every payment is back with its exact amount and that an
// encrypted wallet left no old secret in any file of the data directory.
#ifndef TAVRIN_TEST_WALLET_PAID_CHAIN_ENV_H
#define TAVRIN_TEST_WALLET_PAID_CHAIN_ENV_H

#include "base/args.h"
#include "base/datadir.h"
#include "validation/validation.h"
#include "validation/validationinterface.h"
#include "wallet/db.h"
#include "wallet/wallet.h"

#include "support/helpers.h"
#include "support/oracle.h"
#include "wallet_chain_env.h"
#include "wallet_fixture.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

namespace test {

class PaidChainTest : public WalletChainTest
{
protected:
    const std::string strFile = "wallet.dat";
    static const int N_PAYMENTS = 120;
    CKey key;
    std::vector<uint256> vPayments;
    CAmount nPaid = 0;
    /** Copies of the wallet files the runs start from, outside the data directory. */
    TempDir saved;
    /** The secret of every key of the full wallet. */
    std::vector<Bytes> vSecrets;

    void SetUp() override
    {
        WalletChainTest::SetUp();
        ForceSetArg("-keypool", "10");
        key.MakeNewKey(true);
        const CScript script = GetScriptForDestination(key.GetPubKey().GetID());
        for (int i = 0; i < N_PAYMENTS; i++) {
            BlockContents contents;
            contents.vCoinbaseOut = {CTxOut(PELLARDS_PER_COIN + i, script)};
            const CBlock block = Next(contents);
            Connect(block);
            vPayments.push_back(block.vtx[0]->GetHash());
            nPaid += PELLARDS_PER_COIN + i;
        }
        WriteWallet(true);
        Save("full");
        WriteWallet(false);
        Save("nokey");
    }

    void TearDown() override
    {
        g_dbWriteFailureHook = nullptr;
        pwalletMain = nullptr;
        mapArgs.erase("-keypool");
        WalletChainTest::TearDown();
    }

    /** A wallet with a key pool and a default key whose best block is the
     *  tip; with fPaidKey it holds the paid key and every payment, each with
     *  a comment. */
    void WriteWallet(bool fPaidKey)
    {
        boost::filesystem::remove(PathOf(strFile));
        {
            CWalletDB create(strFile, "cr+");
        }
        CWallet wallet(strFile);
        {
            LOCK2(cs_main, wallet.cs_wallet);
            if (fPaidKey) {
                wallet.mapKeyMetadata[key.GetPubKey().GetID()].nCreateTime = 1;
                ASSERT_TRUE(wallet.AddKeyPubKey(key, key.GetPubKey()));
                wallet.UpdateTimeFirstKey(1);
            }
            ASSERT_TRUE(wallet.NewKeyPool());
            CPubKey defaultKey;
            ASSERT_TRUE(wallet.GetKeyFromPool(defaultKey));
            ASSERT_TRUE(wallet.SetDefaultKey(defaultKey));
        }
        if (fPaidKey) {
            wallet.ScanForWalletTransactions(At(0), true);
            LOCK(wallet.cs_wallet);
            CWalletDB db(strFile);
            for (const uint256& hash : vPayments) {
                CWalletTx& wtx = wallet.mapWallet.at(hash);
                wtx.mapValue["comment"] = "paid " + hash.ToString();
                ASSERT_TRUE(db.WriteTx(wtx));
            }
            vSecrets = SecretsOf(wallet);
        }
        LOCK(cs_main);
        wallet.SetBestChain(chainActive.GetLocator());
    }

    static std::string Dir() { return GetDataDir().string(); }
    static std::string PathOf(const std::string& name) { return Dir() + "/" + name; }

    static CBlockIndex* At(int nHeight)
    {
        LOCK(cs_main);
        return chainActive[nHeight];
    }

    void Save(const std::string& strName)
    {
        bitdb.Flush(true);
        boost::filesystem::copy_file(PathOf(strFile), saved.path() + "/" + strName, boost::filesystem::copy_option::overwrite_if_exists);
    }

    /** The data directory's wallet files as a run starts: the saved file,
     *  no log, no leftovers of an earlier run. */
    void Restore(const std::string& strName)
    {
        bitdb.Flush(true);
        boost::filesystem::remove_all(PathOf("database"));
        for (boost::filesystem::directory_iterator it(Dir()), end; it != end; ++it) {
            const std::string strName = it->path().filename().string();
            if (strName.rfind("wallet.", 0) == 0 && strName != strFile) boost::filesystem::remove_all(it->path());
        }
        boost::filesystem::copy_file(saved.path() + "/" + strName, PathOf(strFile), boost::filesystem::copy_option::overwrite_if_exists);
    }

    /** A plain start: every payment is there with its amount, with its
     *  comment when asked, and an encrypted wallet leaves no old secret in
     *  the data directory. */
    void CheckRestart(bool fComments)
    {
        std::unique_ptr<CWallet> wallet(CWallet::CreateWalletFromFile(strFile));
        ASSERT_TRUE(wallet);
        UnregisterValidationInterface(wallet.get());
        {
            LOCK2(cs_main, wallet->cs_wallet);
            for (const uint256& hash : vPayments) {
                const auto it = wallet->mapWallet.find(hash);
                ASSERT_NE(it, wallet->mapWallet.end()) << hash.ToString();
                if (fComments) EXPECT_EQ(it->second.mapValue["comment"], "paid " + hash.ToString());
            }
            // Spendable or watched, the payments count once.
            EXPECT_EQ(wallet->GetBalance() + wallet->GetImmatureBalance() + wallet->GetWatchOnlyBalance() +
                          wallet->GetImmatureWatchOnlyBalance(),
                      nPaid);
        }
        if (wallet->IsCrypted()) {
            wallet.reset();
            bitdb.Flush(true);
            // The chain's own files are not the wallet's to write.
            EXPECT_EQ(FilesHoldingSecrets(Dir(), vSecrets, {"blocks", "chainstate"}), (std::map<std::string, size_t>{}));
        }
    }
};

} // namespace test

#endif
