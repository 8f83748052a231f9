// A load that writes (old-layout transactions written again, positions
// given to unordered ones) killed at random moments or cut off by a full
// disk: no transaction record is lost, and the next load completes.
#include "wallet/wallet.h"
#include "wallet/walletdb.h"

#include "child_process.h"
#include "support/file_limit.h"
#include "support/helpers.h"
#include "wallet_fixture.h"
#include "wallettx_support.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <algorithm>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

class WalletLoadDurability : public test::WalletDirTest
{
protected:
    const size_t N_TXS = 300;
    std::set<uint256> setIds;
    std::string strPristine;

    /** A file whose load rewrites every record: every third transaction in
     *  the old layout, the others without an order position. */
    void WritePristineFile()
    {
        {
            CWalletDB db("wallet.dat", "cr+");
            for (uint32_t i = 0; i < N_TXS; i++) {
                CWalletTx wtx(nullptr, test::SpendTx(uint256S("11"), i, 1000 + i));
                wtx.nTimeReceived = 1000 - i;
                if (i % 3 == 0) wtx.fTimeReceivedIsTxTime = 31500;
                ASSERT_TRUE(db.WriteTx(wtx));
                setIds.insert(wtx.GetHash());
            }
        }
        bitdb.Flush(true);
        strPristine = tmp.path() + "/pristine.dat";
        boost::filesystem::copy_file(PathOf("wallet.dat"), strPristine);
    }

    void RestorePristineFile()
    {
        bitdb.Flush(true);
        boost::filesystem::copy_file(strPristine, PathOf("wallet.dat"), boost::filesystem::copy_option::overwrite_if_exists);
    }

    /** Every "tx" record reads, and a load gets every transaction. */
    void CheckComplete()
    {
        std::vector<uint256> ids;
        std::vector<CWalletTx> wtxs;
        EXPECT_EQ(CWalletDB("wallet.dat").FindWalletTx(ids, wtxs), LOAD_OK);
        EXPECT_EQ(std::set<uint256>(ids.begin(), ids.end()), setIds);

        CWallet wallet("wallet.dat");
        bool fFirstRun = false;
        EXPECT_EQ(wallet.LoadWallet(fFirstRun), LOAD_OK);
        EXPECT_EQ(wallet.mapWallet.size(), N_TXS);
    }
};

TEST_F(WalletLoadDurability, KilledAtRandomMoments)
{
    WritePristineFile();
    std::mt19937 rng(std::random_device{}());
    int nWindowMs = 300;
    for (int run = 0; run < 20; run++) {
        RestorePristineFile();
        const int nKillAfterMs = std::uniform_int_distribution<int>(0, nWindowMs)(rng);
        SCOPED_TRACE("killed after " + std::to_string(nKillAfterMs) + " ms");
        int nStatus = 0;
        const std::string strReported = test::RunChild(
            [](int fd) {
                CWallet wallet("wallet.dat");
                bool fFirstRun = false;
                const char chResult = static_cast<char>(wallet.LoadWallet(fFirstRun));
                if (::write(fd, &chResult, 1) != 1) ::_exit(3);
                ::pause();
            },
            nKillAfterMs, &nStatus);
        ASSERT_TRUE(WIFSIGNALED(nStatus)) << "child exited with " << WEXITSTATUS(nStatus);
        // A load that ended before the kill widens the window for the next run.
        if (!strReported.empty()) {
            EXPECT_EQ(strReported[0], static_cast<char>(LOAD_OK));
            nWindowMs = std::max(nKillAfterMs / 2, 1);
        }
        CheckComplete();
    }
}

TEST_F(WalletLoadDurability, UnderFileSizeLimit)
{
    WritePristineFile();
    RestorePristineFile();
    const uintmax_t nSize = boost::filesystem::file_size(PathOf("wallet.dat"));
    int nStatus = 0;
    test::RunChild(
        [&](int) {
            test::ScopedFileSizeLimit limit(nSize);
            CWallet wallet("wallet.dat");
            bool fFirstRun = false;
            try {
                wallet.LoadWallet(fFirstRun);
            } catch (const std::exception&) {
                // A write the full disk refused may surface as an error.
            }
        },
        -1, &nStatus);
    ASSERT_TRUE(WIFEXITED(nStatus));
    CheckComplete();
}

TEST_F(WalletLoadDurability, CloseAfterFailedWritesKeepsEveryRecord)
{
    WritePristineFile();
    const std::string strBackup = tmp.path() + "/backup.dat";
    // What follows the failed writes, the disk still full: the shutdown's
    // flush alone, after a flush that leaves the environment open or an idle
    // flush, and after a backup or a rewrite, which both refuse a file that
    // was not written out whole. Each reports "1" when it claims success.
    struct Case {
        std::string strName;
        std::function<bool()> close;
        std::string strReport;
    };
    const std::vector<Case> cases{
        {"shutdown flush", [] { bitdb.Flush(true); return true; }, "1"},
        {"flush, then shutdown flush", [] { bitdb.Flush(false); bitdb.Flush(true); return true; }, "1"},
        {"idle flush, then shutdown flush",
         [] {
             const bool fFlushed = CDB::PeriodicFlush("wallet.dat");
             bitdb.Flush(true);
             return fFlushed;
         },
         "0"},
        {"backup, then shutdown flush",
         [&] {
             const bool fCopied = CWallet("wallet.dat").BackupWallet(strBackup);
             bitdb.Flush(true);
             return fCopied;
         },
         "0"},
        {"rewrite, then shutdown flush",
         [] {
             const bool fRewritten = CDB::Rewrite("wallet.dat");
             bitdb.Flush(true);
             return fRewritten;
         },
         "0"},
    };
    for (const Case& closeCase : cases) {
        SCOPED_TRACE(closeCase.strName);
        RestorePristineFile();
        const uintmax_t nSize = boost::filesystem::file_size(PathOf("wallet.dat"));
        int nStatus = 0;
        const std::string strReported = test::RunChild(
            [&](int fd) {
                test::ScopedFileSizeLimit limit(nSize);
                {
                    CWallet wallet("wallet.dat");
                    bool fFirstRun = false;
                    try {
                        wallet.LoadWallet(fFirstRun);
                    } catch (const std::exception&) {
                        // A write the full disk refused may surface as an error.
                    }
                }
                const char chReport = closeCase.close() ? '1' : '0';
                if (::write(fd, &chReport, 1) != 1) ::_exit(3);
            },
            -1, &nStatus);
        ASSERT_TRUE(WIFEXITED(nStatus));
        EXPECT_EQ(WEXITSTATUS(nStatus), 0);
        EXPECT_EQ(strReported, closeCase.strReport);
        CheckComplete();
    }
}

} // namespace
