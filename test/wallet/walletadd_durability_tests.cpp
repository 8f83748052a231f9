// Transactions from the chain added while the process is killed at random
// moments: every addition reported as done is in the file, which loads.
#include "wallet/wallet.h"

#include "child_process.h"
#include "wallet_chain_env.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// Runs a child process that adds transactions to a wallet file and reports each finished one by
// its hash, kills it, then loads the file in the parent and looks for the reported hashes. SetUp
// leaves a short chain and a file with one key, whose script the transactions pay. The same file
// serves each run, so the checks also cover what earlier runs reported.
class WalletAddDurability : public test::WalletChainTest
{
protected:
    const std::string strFile = "wallet.dat";
    CScript scriptMine;

    void SetUp() override
    {
        WalletChainTest::SetUp();
        Mine(3);
        {
            CWalletDB create(strFile, "cr+");
        }
        CWallet wallet(strFile);
        CKey key;
        key.MakeNewKey(true);
        {
            LOCK(wallet.cs_wallet);
            ASSERT_TRUE(wallet.AddKeyPubKey(key, key.GetPubKey()));
        }
        scriptMine = GetScriptForDestination(key.GetPubKey().GetID());
        // Berkeley DB handles must not be carried across a fork, so the environment is shut before
        // a child starts.
        bitdb.Flush(true);
    }
};

TEST_F(WalletAddDurability, KilledAtRandomMoments)
{
    std::mt19937 rng(std::random_device{}());
    std::vector<uint256> vReported;
    for (uint32_t run = 0; run < 20; run++) {
        // After 1 to 50 reported transactions (32 bytes each), at a random point of the next ones.
        const int nAdded = std::uniform_int_distribution<int>(1, 50)(rng);
        const int nDelayMicros = std::uniform_int_distribution<int>(0, 20000)(rng);
        SCOPED_TRACE("killed " + std::to_string(nDelayMicros) + " us after transaction " + std::to_string(nAdded));
        int nStatus = 0;
        const std::string strReported = test::RunChildKilledAfter(
            [&](int fd) {
                CWallet wallet(strFile);
                bool fFirstRun = false;
                if (wallet.LoadWallet(fFirstRun) != LOAD_OK) ::_exit(4);
                for (uint32_t i = 0;; i++) {
                    CMutableTransaction mtx;
                    // Run and counter make the input unique, such as 2000005 for run 2 and i 5; a
                    // repeated transaction would be a merge, not an addition.
                    mtx.vin.emplace_back(COutPoint(uint256S("d0"), run * 1000000 + i));
                    mtx.vout.emplace_back(1000 + i, scriptMine);
                    const CTransaction tx(mtx);
                    LOCK2(cs_main, wallet.cs_wallet);
                    if (!wallet.AddToWalletIfInvolvingMe(tx, chainActive.Tip(), 1, true)) ::_exit(5);
                    // The hash goes out only after the add has returned, so reporting it claims
                    // that the file holds the transaction.
                    if (::write(fd, tx.GetHash().begin(), 32) != 32) ::_exit(3);
                }
            },
            nAdded * 32, nDelayMicros, &nStatus);
        ASSERT_TRUE(WIFSIGNALED(nStatus)) << "child exited with " << WEXITSTATUS(nStatus);
        ASSERT_GE(strReported.size(), nAdded * 32u);
        // Only whole hashes count: 100 bytes would give 3.
        for (size_t n = 0; n + 32 <= strReported.size(); n += 32) {
            uint256 hash;
            std::copy(strReported.begin() + n, strReported.begin() + n + 32, hash.begin());
            vReported.push_back(hash);
        }

        CWallet wallet(strFile);
        bool fFirstRun = false;
        ASSERT_EQ(wallet.LoadWallet(fFirstRun), LOAD_OK);
        // Checked one way only: the kill may fall between add and report, leaving an unreported
        // transaction in the file.
        for (const uint256& hash : vReported) EXPECT_TRUE(wallet.mapWallet.count(hash)) << hash.ToString();
        bitdb.Flush(true);
    }
    EXPECT_GE(vReported.size(), 20u);
}

} // namespace
