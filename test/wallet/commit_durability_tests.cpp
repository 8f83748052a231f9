// Payments committed by a child killed at random moments or refused by a
// full disk: every payment reported as committed is in the file after a
// restart, no later payment spends its inputs again, and a commit that could
// not store its payment says so and leaves its coins spendable.
#include "wallet/wallet.h"

#include "validation/validation.h"
#include "validation/validationstate.h"
#include "wallet/db.h"

#include "child_process.h"
#include "support/file_limit.h"
#include "support/helpers.h"
#include "wallet_chain_env.h"

#include <gtest/gtest.h>

#include <map>
#include <unistd.h>
#include <random>
#include <string>
#include <vector>

namespace {

class CommitDurability : public test::WalletChainTest
{
protected:
    const std::string strFile = "wallet.dat";
    CScript scriptForeign;
    static const int N_COINS = 300;

    void SetUp() override
    {
        WalletChainTest::SetUp();
        Mine(10);
        CKey keyForeign;
        keyForeign.MakeNewKey(true);
        scriptForeign = GetScriptForDestination(keyForeign.GetPubKey().GetID());
        {
            CWalletDB create(strFile, "cr+");
        }
        CWallet wallet(strFile);
        CKey key;
        key.MakeNewKey(true);
        const CScript script = GetScriptForDestination(key.GetPubKey().GetID());
        LOCK2(cs_main, wallet.cs_wallet);
        ASSERT_TRUE(wallet.AddKeyPubKey(key, key.GetPubKey()));
        ASSERT_TRUE(wallet.NewKeyPool());
        for (int i = 0; i < N_COINS; i++) {
            CMutableTransaction mtx;
            mtx.vin.emplace_back(COutPoint(uint256S("fa" + std::to_string(i)), 0), CScript() << OP_1);
            mtx.vout.emplace_back(PELLARDS_PER_COIN, script);
            CWalletTx wtx(&wallet, MakeSharedTransaction(std::move(mtx)));
            SetDepth(wtx, 6);
            ASSERT_TRUE(wallet.AddToWallet(wtx, false));
        }
    }

    /** Creates and commits one payment; false with the reason when either fails. */
    static bool Pay(CWallet& wallet, const CScript& script, CWalletTx& wtx, std::string& strFail)
    {
        CReserveKey reservekey(&wallet);
        CAmount nFee = 0;
        int nChangePos = -1;
        if (!wallet.CreateTransaction({{script, 1000000, false}}, wtx, reservekey, nFee, nChangePos, strFail)) {
            return false;
        }
        CValidationState state;
        if (!wallet.CommitTransaction(wtx, reservekey, nullptr, state)) {
            strFail = state.GetRejectReason();
            return false;
        }
        return true;
    }

    /** Loads the file: every reported payment is there, and no outpoint is
     *  spent by two payments. The number of payments. */
    size_t Check(const std::vector<std::string>& vReported)
    {
        const size_t nPayments = CheckOpen(vReported);
        // The next child opens the environment on its own.
        bitdb.Flush(true);
        return nPayments;
    }

    size_t CheckOpen(const std::vector<std::string>& vReported)
    {
        CWallet wallet(strFile);
        bool fFirstRun = false;
        EXPECT_EQ(wallet.LoadWallet(fFirstRun), LOAD_OK);
        LOCK(wallet.cs_wallet);
        for (const std::string& id : vReported) EXPECT_EQ(wallet.mapWallet.count(uint256S(id)), 1u) << id;
        std::map<COutPoint, int> mapSpenders;
        size_t nPayments = 0;
        for (const auto& item : wallet.mapWallet) {
            const CTransaction& tx = *item.second.tx;
            if (tx.vin.empty() || !wallet.IsFromMe(tx)) continue;
            nPayments++;
            for (const CTxIn& txin : tx.vin) EXPECT_EQ(++mapSpenders[txin.prevout], 1) << txin.prevout.ToString();
        }
        return nPayments;
    }
};

TEST_F(CommitDurability, KilledAtRandomMoments)
{
    bitdb.Flush(true);
    std::mt19937 rng(76);
    std::vector<std::string> vReported;
    const CScript script = scriptForeign;
    // Each payment is reported as a line of 65 bytes.
    const size_t LINE = 65;
    for (int run = 0; run < 20; run++) {
        // After 1 to 6 payments, at a random point of the next ones (20 runs
        // stay well within the coins, one or more per payment).
        const int nPayments = std::uniform_int_distribution<int>(1, 6)(rng);
        const int nDelayMicros = std::uniform_int_distribution<int>(0, 5000)(rng);
        SCOPED_TRACE("killed " + std::to_string(nDelayMicros) + " us after payment " + std::to_string(nPayments));
        int nStatus = 0;
        const std::string strReported = test::RunChildKilledAfter(
            [&script, this](int fd) {
                CWallet wallet(strFile);
                bool fFirstRun = false;
                if (wallet.LoadWallet(fFirstRun) != LOAD_OK) ::_exit(4);
                wallet.SetBroadcastTransactions(false);
                while (true) {
                    CWalletTx wtx;
                    std::string strFail;
                    if (!Pay(wallet, script, wtx, strFail)) {
                        // Out of coins: waits for the kill.
                        if (strFail != "Insufficient funds") ::_exit(5);
                        while (true) ::pause();
                    }
                    const std::string line = wtx.GetHash().GetHex() + "\n";
                    if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) ::_exit(3);
                }
            },
            nPayments * LINE, nDelayMicros, &nStatus);
        ASSERT_TRUE(WIFSIGNALED(nStatus)) << "child exited with " << WEXITSTATUS(nStatus);
        ASSERT_GE(strReported.size(), nPayments * LINE);
        // A line cut by the kill was not reported whole.
        std::vector<std::string> vLines = test::Lines(strReported);
        if (!strReported.empty() && strReported.back() != '\n') vLines.pop_back();
        vReported.insert(vReported.end(), vLines.begin(), vLines.end());
        EXPECT_GE(Check(vReported), vReported.size());
    }
    // The kills came while payments were being made.
    EXPECT_GE(vReported.size(), 20u);
}

TEST_F(CommitDurability, RefusedByAFullDisk)
{
    bitdb.Flush(true);
    const CScript script = scriptForeign;
    int nStatus = 0;
    const std::string strReported = test::RunChild(
        [&script, this](int fd) {
            CWallet wallet(strFile);
            bool fFirstRun = false;
            if (wallet.LoadWallet(fFirstRun) != LOAD_OK) ::_exit(4);
            wallet.SetBroadcastTransactions(true);
            // Created first: the key pool's top-up writes too.
            CReserveKey reservekey(&wallet);
            CWalletTx wtx;
            CAmount nFee = 0;
            int nChangePos = -1;
            std::string strFail;
            if (!wallet.CreateTransaction({{script, 1000000, false}}, wtx, reservekey, nFee, nChangePos, strFail)) {
                ::_exit(5);
            }
            DB_LOG_STAT* pstat = nullptr;
            if (bitdb.penv->log_stat(&pstat, 0) != 0) ::_exit(6);
            const uintmax_t nLogSize = pstat->st_cur_offset;
            ::free(pstat);
            CValidationState state;
            bool fPaid;
            {
                test::ScopedFileSizeLimit limit(nLogSize);
                fPaid = wallet.CommitTransaction(wtx, reservekey, nullptr, state);
            }
            strFail = state.GetRejectReason();
            bool fInPool;
            {
                LOCK(mempool.cs);
                fInPool = mempool.exists(wtx.GetHash());
            }
            size_t nSpendable;
            {
                std::vector<COutput> vCoins;
                wallet.AvailableCoins(vCoins);
                nSpendable = vCoins.size();
            }
            const std::string line = std::string(fPaid ? "1 " : "0 ") + strFail + " " + (fInPool ? "1 " : "0 ") +
                                     std::to_string(nSpendable);
            if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) ::_exit(3);
        },
        -1, &nStatus);
    ASSERT_TRUE(WIFEXITED(nStatus));
    EXPECT_EQ(WEXITSTATUS(nStatus), 0);
    EXPECT_EQ(strReported, "0 wallet-write-failed 0 " + std::to_string(N_COINS));
    EXPECT_EQ(Check({}), 0u);
}

} // namespace
