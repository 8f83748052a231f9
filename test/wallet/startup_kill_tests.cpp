// Start-ups that change the wallet file (zapping, salvage), an import's
// rescan and an encryption, each in a child killed at a random point after a
// step it reported (a write, an erase, a copied record): after a plain
// restart every payment of the chain is in the wallet with its exact amount,
// the comments a zap of mode 1 kept are back, and an encrypted wallet leaves
// none of its old secrets in any file of the data directory. A rewrite that
// stays refused is said at each load until one finishes it.
#include "wallet/wallet.h"

#include "base/args.h"
#include "base/datadir.h"
#include "script/base58.h"
#include "validation/ui_interface.h"
#include "wallet/db.h"
#include "wallet/dbfiles.h"
#include "wallet/rpchandlers.h"

#include "child_process.h"
#include "child_steps.h"
#include "paid_chain_env.h"
#include "rpc/rpc_env.h"
#include "support/helpers.h"
#include "wallet_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

/** The record type at the start of a record's key. */
std::string RecordType(const CDataStream& ssKey)
{
    if (ssKey.empty()) return "";
    const size_t nLen = static_cast<unsigned char>(ssKey[0]);
    return std::string(ssKey.begin() + 1, ssKey.begin() + 1 + std::min(nLen, ssKey.size() - 1));
}

/** From here on the child reports every record it writes, erases or copies
 *  in a rewrite as a step: "<operation> <type>". */
void ReportRecordSteps(test::StepReporter& steps)
{
    g_dbWriteFailureHook = [&steps](const char* pszOperation, const CDataStream& ssKey) {
        steps.Step(std::string(pszOperation) + " " + RecordType(ssKey));
        return false;
    };
}

struct KillCase {
    std::string strName;
    /** The saved wallet the run starts from. */
    std::string strStart;
    /** Kills land once the first step of this text is done, so after the
     *  next step reported ("": at any step). */
    std::string strFirstStep;
    bool fComments;
    typedef std::function<void(const std::string& strFile, const CKey& key, test::StepReporter& steps)> Run;
    Run run;
};

void StartWallet(const std::string& strFile)
{
    CWallet* pwallet = CWallet::CreateWalletFromFile(strFile);
    if (!pwallet) ::_exit(4);
    pwalletMain = pwallet;
}

/** A start with the option, which asks for a rescan, as the node's checks
 *  of its options make it. */
KillCase::Run StartWith(const std::string& strOption, const std::string& strValue)
{
    return [strOption, strValue](const std::string& strFile, const CKey&, test::StepReporter& steps) {
        ForceSetArg(strOption, strValue);
        if (!CWallet::ParameterInteraction()) ::_exit(5);
        ReportRecordSteps(steps);
        if (!CWallet::Verify()) ::_exit(5);
        StartWallet(strFile);
    };
}

using StartupKill = test::PaidChainTest;

TEST_F(StartupKill, EveryPaymentAndNoPlainKeyAfterARestart)
{
    const std::vector<KillCase> vCases{
        {"zap, mode 1", "full", "", true, StartWith("-zapwallettxes", "1")},
        {"zap, mode 2", "full", "", false, StartWith("-zapwallettxes", "2")},
        {"salvage", "full", "", false, StartWith("-salvagewallet", "1")},
        {"import with rescan", "nokey", "write key", false,
         [](const std::string& strFile, const CKey& key, test::StepReporter& steps) {
             StartWallet(strFile);
             ReportRecordSteps(steps);
             test::EndWarmup();
             const std::string strOutcome = test::Outcome([&] {
                 return importprivkey(test::Request("importprivkey", "[\"" + CTAVRINSecret(key).ToString() + "\"]"));
             });
             if (strOutcome != "null") ::_exit(6);
         }},
        {"encryption", "full", "erase pool", false,
         [](const std::string& strFile, const CKey&, test::StepReporter& steps) {
             CWallet wallet(strFile);
             bool fFirstRun = false;
             if (wallet.LoadWallet(fFirstRun) != LOAD_OK) ::_exit(4);
             ReportRecordSteps(steps);
             if (!wallet.EncryptWallet(SecureString("a passphrase"))) ::_exit(7);
         }},
    };

    const unsigned int nSeed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(nSeed));
    std::mt19937 rng(nSeed);
    for (const KillCase& c : vCases) {
        SCOPED_TRACE(c.strName);
        const auto runChild = [&](int nKillAtStep, int nDelayMicros, int* pnStatus) {
            Restore(c.strStart);
            return test::RunChild(
                [&](int fd) {
                    test::StepReporter steps(fd, nKillAtStep, nDelayMicros);
                    c.run(strFile, key, steps);
                    steps.Step("done");
                },
                -1, pnStatus);
        };

        // A run to its end shows the steps to kill at.
        int nStatus = 0;
        const std::vector<std::string> vSteps = test::Lines(runChild(0, 0, &nStatus));
        ASSERT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << nStatus;
        ASSERT_FALSE(vSteps.empty());
        ASSERT_EQ(vSteps.back(), "done");
        CheckRestart(c.fComments);
        // Steps count from 1; the last one is "done".
        int nFirst = 1;
        if (!c.strFirstStep.empty()) {
            const auto it = std::find(vSteps.begin(), vSteps.end(), c.strFirstStep);
            ASSERT_NE(it, vSteps.end());
            nFirst = static_cast<int>(it - vSteps.begin()) + 2;
        }
        const int nLast = static_cast<int>(vSteps.size()) - 1;
        ASSERT_LE(nFirst, nLast);

        int nKilled = 0;
        for (int run = 0; run < 8; run++) {
            const int nStep = std::uniform_int_distribution<int>(nFirst, nLast)(rng);
            const int nDelay = std::uniform_int_distribution<int>(0, 2000)(rng);
            SCOPED_TRACE("killed " + std::to_string(nDelay) + " us after step " + std::to_string(nStep) + " (" +
                         vSteps[nStep - 1] + ")");
            runChild(nStep, nDelay, &nStatus);
            // A kill late enough may find the child done.
            if (WIFSIGNALED(nStatus)) {
                nKilled++;
            } else {
                ASSERT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << nStatus;
            }
            CheckRestart(c.fComments);
        }
        EXPECT_GT(nKilled, 0);
    }
}

} // namespace

namespace {

/** Fails every "tx" write once the rescan has recorded its best block, as a
 *  disk that fills up during the restore of a zap's metadata would. */
void FailRestoreWrites()
{
    auto pfRescanDone = std::make_shared<bool>(false);
    g_dbWriteFailureHook = [pfRescanDone](const char* pszOperation, const CDataStream& ssKey) {
        const std::string strOperation(pszOperation), strType = RecordType(ssKey);
        if (strOperation == "write" && strType.rfind("bestblock", 0) == 0) *pfRescanDone = true;
        return *pfRescanDone && strOperation == "write" && strType == "tx";
    };
}

/** A zap of mode 1 whose metadata is not all restored and whose kept copies
 *  stay (killed in its rescan, or a restore or an erase refused by a full
 *  disk), then a second zap or a change to a restored record and a plain
 *  restart: every comment is back, and the later change too. */
TEST_F(StartupKill, KeptCopiesOfAnUnfinishedZapLoseNoText)
{
    const uint256 hashBumped = vPayments[0];
    const uint256 hashReplacement = uint256S("5eeded");
    const auto startZap = [this] {
        ForceSetArg("-zapwallettxes", "1");
        if (!CWallet::ParameterInteraction() || !CWallet::Verify()) ::_exit(5);
        StartWallet(strFile);
    };
    struct Row {
        std::string strName;
        /** The first start; killed in its rescan when fKilled. */
        KillCase::Run first;
        bool fKilled;
        bool fZapAgain;
    };
    const std::vector<Row> vRows{
        {"killed in its rescan, zapped again", StartWith("-zapwallettxes", "1"), true, true},
        {"restore refused, zapped again",
         [&](const std::string&, const CKey&, test::StepReporter&) {
             FailRestoreWrites();
             startZap();
         },
         false, true},
        {"erase refused, a bump, a restart",
         [&](const std::string&, const CKey&, test::StepReporter&) {
             const test::ScopedFailingRecord failing("zappedtx", "erase");
             startZap();
             if (!pwalletMain->MarkReplaced(hashBumped, hashReplacement)) ::_exit(6);
         },
         false, false},
    };

    const unsigned int nSeed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(nSeed));
    std::mt19937 rng(nSeed);
    for (const Row& row : vRows) {
        SCOPED_TRACE(row.strName);
        const auto runChild = [&](const KillCase::Run& run, int nKillAtStep, int nDelayMicros) {
            int nStatus = 0;
            const std::string strReported = test::RunChild(
                [&](int fd) {
                    test::StepReporter steps(fd, nKillAtStep, nDelayMicros);
                    run(strFile, key, steps);
                    steps.Step("done");
                },
                -1, &nStatus);
            if (nKillAtStep == 0) EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << nStatus;
            return std::make_pair(nStatus, test::Lines(strReported));
        };

        // The kills land among the rescan's writes: after the zap's last
        // erase, before the best block is recorded.
        int nFirst = 0, nLast = 0;
        if (row.fKilled) {
            Restore("full");
            const std::vector<std::string> vSteps = runChild(row.first, 0, 0).second;
            const auto itZapped = std::find(vSteps.rbegin(), vSteps.rend(), "erase tx");
            ASSERT_NE(itZapped, vSteps.rend());
            const auto itBest = std::find(itZapped.base(), vSteps.end(), "write bestblock");
            ASSERT_NE(itBest, vSteps.end());
            nFirst = static_cast<int>(itZapped.base() - vSteps.begin()) + 1;
            nLast = static_cast<int>(itBest - vSteps.begin());
            ASSERT_LT(nFirst, nLast);
        }
        int nKilled = 0;
        for (int run = 0; run < (row.fKilled ? 4 : 1); run++) {
            Restore("full");
            const int nStep = row.fKilled ? std::uniform_int_distribution<int>(nFirst, nLast)(rng) : 0;
            const int nDelay = std::uniform_int_distribution<int>(0, 2000)(rng);
            SCOPED_TRACE("killed " + std::to_string(nDelay) + " us after step " + std::to_string(nStep));
            if (WIFSIGNALED(runChild(row.first, nStep, nDelay).first)) nKilled++;
            if (row.fZapAgain) runChild(StartWith("-zapwallettxes", "1"), 0, 0);
            CheckRestart(true);
            if (row.fZapAgain) continue;
            CWallet wallet(strFile);
            bool fFirstRun = false;
            ASSERT_EQ(wallet.LoadWallet(fFirstRun), LOAD_OK);
            LOCK(wallet.cs_wallet);
            EXPECT_EQ(wallet.mapWallet.at(hashBumped).mapValue["replaced_by_txid"], hashReplacement.ToString());
        }
        if (row.fKilled) EXPECT_GT(nKilled, 0);
    }
}

TEST_F(StartupKill, AZapTheDiskRefusesSaysSoAndChangesNothing)
{
    Restore("full");
    int nStatus = 0;
    const std::string strReported = test::RunChild(
        [this](int fd) {
            boost::signals2::scoped_connection conn = uiInterface.ThreadSafeMessageBox.connect(
                [fd](const std::string& message, const std::string&, unsigned int) {
                    const std::string line = message + "\n";
                    if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) ::_exit(3);
                    return false;
                });
            const test::ScopedFailingRecord failing("tx", "erase");
            ForceSetArg("-zapwallettxes", "1");
            if (!CWallet::ParameterInteraction() || !CWallet::Verify()) ::_exit(5);
            if (CWallet::CreateWalletFromFile(strFile)) ::_exit(6);
        },
        -1, &nStatus);
    ASSERT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << nStatus;
    EXPECT_EQ(test::Lines(strReported),
              std::vector<std::string>{"Error loading wallet.dat: the wallet file could not be written, so no "
                                       "transaction was removed and the file is unchanged. Free some disk space, "
                                       "then restart."});
    CheckRestart(true);
}

} // namespace

namespace {

using PendingRewrite = test::WalletTest;

/** Gives the wallet a key, then encrypts it with its rewrite refused: the
 *  encryption commits, and the log holds its records of the unencrypted
 *  file. The wallet's secrets from before, into vOldSecrets. */
void EncryptWithoutItsRewrite(CWallet& wallet, std::vector<test::Bytes>& vOldSecrets)
{
    LOCK(wallet.cs_wallet);
    CKey secret;
    secret.MakeNewKey(true);
    ASSERT_TRUE(wallet.AddKeyPubKey(secret, secret.GetPubKey()));
    vOldSecrets = test::SecretsOf(wallet);
    const test::ScopedFailingRecord failing("ckey", "rewrite");
    EXPECT_FALSE(wallet.EncryptWallet(SecureString("pass")));
}

TEST_F(PendingRewrite, TheNextLoadFinishesItOrWarns)
{
    std::vector<test::Bytes> vOldSecrets;
    ASSERT_NO_FATAL_FAILURE(EncryptWithoutItsRewrite(*NewWallet(), vOldSecrets));
    std::vector<std::string> vMessages;
    boost::signals2::scoped_connection conn = uiInterface.ThreadSafeMessageBox.connect(
        [&](const std::string& message, const std::string&, unsigned int) {
            vMessages.push_back(message);
            return false;
        });
    const auto load = [&] {
        bitdb.Flush(true);
        CWallet wallet(strFile);
        bool fFirstRun = false;
        EXPECT_EQ(wallet.LoadWallet(fFirstRun), LOAD_OK);
        EXPECT_TRUE(wallet.IsCrypted());
    };
    {
        const test::ScopedFailingRecord failing("ckey", "rewrite");
        load();
    }
    EXPECT_EQ(vMessages, std::vector<std::string>{
                             "Warning: The wallet is encrypted, but its file could not be rewritten, so unencrypted "
                             "keys may remain in it. Free some disk space, then restart: the rewrite is tried again "
                             "at each start."});
    EXPECT_EQ(test::RecordsOfType(Records(), "cryptrewrite").size(), 1u);

    load();
    EXPECT_EQ(vMessages.size(), 1u);
    EXPECT_TRUE(test::RecordsOfType(Records(), "cryptrewrite").empty());
    bitdb.Flush(true);
    EXPECT_EQ(test::FilesHoldingSecrets(Dir(), vOldSecrets), (std::map<std::string, size_t>{}));
}

TEST_F(PendingRewrite, ASalvageSaysTheFileSavedAsideHoldsPlainKeys)
{
    std::vector<test::Bytes> vOldSecrets;
    {
        std::unique_ptr<CWallet> wallet = NewWallet();
        LOCK(wallet->cs_wallet);
        ASSERT_TRUE(wallet->NewKeyPool());
        vOldSecrets = test::SecretsOf(*wallet);
    }
    // The plain keys reach the file, whose pages keep bytes of some of them
    // once the encryption has erased their records.
    bitdb.Flush(true);
    {
        CWallet wallet(strFile);
        bool fFirstRun = false;
        ASSERT_EQ(wallet.LoadWallet(fFirstRun), LOAD_OK);
        const test::ScopedFailingRecord failing("ckey", "rewrite");
        EXPECT_FALSE(wallet.EncryptWallet(SecureString("pass")));
    }
    bitdb.Flush(true);
    ASSERT_EQ(test::FilesHoldingSecrets(Dir(), vOldSecrets).count(PathOf(strFile)), 1u);
    std::vector<std::string> vMessages;
    boost::signals2::scoped_connection conn = uiInterface.ThreadSafeMessageBox.connect(
        [&](const std::string& message, const std::string&, unsigned int) {
            vMessages.push_back(message);
            return false;
        });
    ForceSetArg("-salvagewallet", "1");
    EXPECT_TRUE(CWallet::Verify());

    // The salvaged wallet's load finishes the rewrite: the file saved aside,
    // the one the warning names, is then the only one left with a plain key.
    {
        CWallet wallet(strFile);
        bool fFirstRun = false;
        EXPECT_EQ(wallet.LoadWallet(fFirstRun), LOAD_OK);
        EXPECT_TRUE(wallet.IsCrypted());
    }
    bitdb.Flush(true);
    const std::map<std::string, size_t> mapFiles = test::FilesHoldingSecrets(Dir(), vOldSecrets);
    ASSERT_EQ(mapFiles.size(), 1u);
    const std::string strName = boost::filesystem::path(mapFiles.begin()->first).filename().string();
    EXPECT_TRUE(strName.rfind("wallet.", 0) == 0 && strName.size() > 4 && strName.substr(strName.size() - 4) == ".bak")
        << strName;
    // The salvage asked for names where it saved the original, as one of a
    // damaged file does; so does the load that finishes the encryption, as
    // it names every plain copy the node keeps.
    EXPECT_EQ(vMessages, (std::vector<std::string>{
                             "Warning: Wallet file salvaged, as -salvagewallet asked! Original wallet.dat saved as " +
                                 strName + " in " + QuotedPath(Dir()) +
                                 "; if your balance or transactions are incorrect you should restore from a backup. "
                                 "To open the original, copy it into the data folder under a new name ending in .dat "
                                 "and start with -wallet=<new name>. Warning: The wallet's encryption had not "
                                 "finished: the original file saved as " +
                                 QuotedPath(mapFiles.begin()->first) +
                                 " still holds unencrypted keys. Check the salvaged wallet, then delete that file.",
                             "Warning: The wallet's encryption, which a stop had cut short, is now finished. "
                             "Unencrypted keys remain in " +
                                 QuotedPath(mapFiles.begin()->first) +
                                 ", the original wallet files that salvages saved: each is a whole copy of a wallet "
                                 "from before its salvage. Delete each once you no longer need it.",
                         }));
}

/** The logs kept aside when a stop cut the wipe of an encryption's log
 *  short, and the load that finishes its rewrite. */
class PendingRewriteLogsAside : public test::WalletTest
{
protected:
    std::vector<test::Bytes> vOldSecrets;
    std::vector<std::string> vMessages;

    /** A plain wallet with a key, encrypted, its rewrite refused. */
    void EncryptWithoutItsRewrite() { ::EncryptWithoutItsRewrite(*NewWallet(), vOldSecrets); }

    /** The log as it is now, copied aside under strName as a start keeps one. */
    void CopyTheLogAside(const std::string& strName)
    {
        namespace bfs = boost::filesystem;
        bfs::create_directory(PathOf(strName));
        for (bfs::directory_iterator it(PathOf("database")), end; it != end; ++it) {
            bfs::copy_file(it->path(), bfs::path(PathOf(strName)) / it->path().filename());
        }
    }

    /** Collects the messages shown into vMessages while it lives. */
    boost::signals2::scoped_connection CollectMessages()
    {
        return uiInterface.ThreadSafeMessageBox.connect(
            [&](const std::string& message, const std::string&, unsigned int) {
                vMessages.push_back(message);
                return false;
            });
    }

    void LoadFinishingTheRewrite()
    {
        boost::signals2::scoped_connection conn = CollectMessages();
        bitdb.Flush(true);
        CWallet wallet(strFile);
        bool fFirstRun = false;
        EXPECT_EQ(wallet.LoadWallet(fFirstRun), LOAD_OK);
        EXPECT_TRUE(test::RecordsOfType(Records(), "cryptrewrite").empty());
    }
};

TEST_F(PendingRewriteLogsAside, ItsFinishWipesTheLogsItSpentAndNamesTheOthers)
{
    ASSERT_NO_FATAL_FAILURE(EncryptWithoutItsRewrite());
    CopyTheLogAside("database.1700000001.bak");
    // A log that holds another file's records too is not the encryption's alone.
    {
        CDB other("other.dat", "cr+");
        ASSERT_TRUE(other.Write(std::string("note"), std::string("mine")));
    }
    CopyTheLogAside("database.1700000002.bak");
    ASSERT_FALSE(test::FilesHoldingSecrets(PathOf("database.1700000001.bak"), vOldSecrets).empty());

    LoadFinishingTheRewrite();
    EXPECT_FALSE(boost::filesystem::exists(PathOf("database.1700000001.bak")));
    EXPECT_TRUE(boost::filesystem::exists(PathOf("database.1700000002.bak")));
    ASSERT_EQ(vMessages.size(), 1u);
    EXPECT_NE(vMessages[0].find("Old unencrypted keys may remain in " + QuotedPath(PathOf("database.1700000002.bak")) +
                                ", old wallet logs"),
              std::string::npos)
        << vMessages[0];
}

TEST_F(PendingRewriteLogsAside, AMarkOfAnOlderBuildTellsTheLogsOfTheFileTheStartRewrites)
{
    ASSERT_NO_FATAL_FAILURE(EncryptWithoutItsRewrite());
    CopyTheLogAside("database.1700000001.bak");
    // An older build's mark: the flag alone, which still reads as pending
    // and names no unencrypted file. The start's rewrite notes the file it
    // begins from, the one the log kept aside holds the encryption's
    // records of: spent by that rewrite, and wiped. A log of another file's
    // records stays, and is named.
    {
        CDB other("other.dat", "cr+");
        ASSERT_TRUE(other.Write(std::string("note"), std::string("mine")));
    }
    CopyTheLogAside("database.1700000002.bak");
    ASSERT_TRUE(CWalletDB(strFile).Write(std::string("cryptrewrite"), uint8_t{1}));

    LoadFinishingTheRewrite();
    EXPECT_FALSE(boost::filesystem::exists(PathOf("database.1700000001.bak")));
    EXPECT_TRUE(boost::filesystem::exists(PathOf("database.1700000002.bak")));
    ASSERT_EQ(vMessages.size(), 1u);
    EXPECT_NE(vMessages[0].find("Old unencrypted keys may remain in " + QuotedPath(PathOf("database.1700000002.bak")) +
                                ", old wallet logs"),
              std::string::npos)
        << vMessages[0];
}

TEST_F(PendingRewriteLogsAside, ItsFinishSparesTheLogsItCannotReadWhole)
{
    // Logs of the encryption's records alone as far as they can be read:
    // past the damage in one, and in the other, which cannot be read at
    // all, there may be other records. Each stays as it is, and is named.
    ASSERT_NO_FATAL_FAILURE(EncryptWithoutItsRewrite());
    const std::string strLogFile = "log.0000000001";
    const std::string strLog = test::FileBytes(PathOf("database/" + strLogFile));
    const size_t nEnd = strLog.find_last_not_of('\0');
    ASSERT_NE(nEnd, std::string::npos);
    ASSERT_GT(nEnd, 4 * 4096u);
    const auto overwrite = [&](const std::string& strFolder, size_t nAt, const std::string& strBytes) {
        CopyTheLogAside(strFolder);
        std::fstream f(PathOf(strFolder + "/" + strLogFile), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(nAt);
        f.write(strBytes.data(), strBytes.size());
    };
    CopyTheLogAside("database.1700000001.bak");
    // A block of records past those that name the file lost.
    overwrite("database.1700000002.bak", nEnd / 2 / 4096 * 4096, std::string(4096, '\0'));
    // Its first block overwritten with other bytes.
    overwrite("database.1700000003.bak", 0, std::string(4096, '\x5a'));
    const std::vector<std::string> vKept{PathOf("database.1700000002.bak"), PathOf("database.1700000003.bak")};
    std::vector<std::map<std::string, std::string>> vBytes;
    for (const std::string& strKept : vKept) vBytes.push_back(test::FolderBytes(strKept));

    // The library's open of the log that cannot be read fails.
    test::WithTheLibrarysLossUnchecked([this] { LoadFinishingTheRewrite(); });
    EXPECT_FALSE(boost::filesystem::exists(PathOf("database.1700000001.bak")));
    for (size_t i = 0; i < vKept.size(); i++) EXPECT_TRUE(test::FolderBytes(vKept[i]) == vBytes[i]) << vKept[i];
    ASSERT_EQ(vMessages.size(), 1u);
    EXPECT_NE(vMessages[0].find("Old unencrypted keys may remain in " + QuotedPath(vKept[0]) + ", " +
                                QuotedPath(vKept[1]) + ", old wallet logs"),
              std::string::npos)
        << vMessages[0];
}

TEST_F(PendingRewriteLogsAside, ALogKeptForAnotherFileUnderTheNameIsNoneItSpent)
{
    // A wallet whose encryption's rewrite is pending, put back after a run
    // of another file under its name was killed: the start keeps that run's
    // log aside for the other file. Its records are none the encryption
    // wrote: the start tells it as a log of another file, and the rewrite's
    // finish leaves it as it is.
    ASSERT_NO_FATAL_FAILURE(EncryptWithoutItsRewrite());
    bitdb.Flush(true);
    const std::string strPending = test::FileBytes(PathOf(strFile));
    int nStatus = 0;
    test::RunChild(
        [this](int) {
            boost::filesystem::remove(PathOf(strFile));
            CWalletDB db(strFile, "cr+");
            ::_exit(db.WriteName("an address", "a label") ? 0 : 4);
        },
        -1, &nStatus);
    ASSERT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << nStatus;
    ASSERT_FALSE(test::FolderBytes(PathOf("database")).empty());
    std::ofstream(PathOf(strFile), std::ios::binary | std::ios::trunc) << strPending;
    {
        boost::signals2::scoped_connection conn = CollectMessages();
        ASSERT_TRUE(CWallet::Verify());
    }
    const std::vector<boost::filesystem::path> vKept = LogFoldersAside(GetDataDir());
    ASSERT_EQ(vKept.size(), 1u);
    const std::map<std::string, std::string> mapKept = test::FolderBytes(vKept[0].string());
    ASSERT_EQ(vMessages.size(), 1u);
    EXPECT_NE(vMessages[0].find("a backup or a salvaged file put in its place"), std::string::npos) << vMessages[0];
    EXPECT_EQ(vMessages[0].find("spent records"), std::string::npos) << vMessages[0];

    LoadFinishingTheRewrite();
    EXPECT_TRUE(test::FolderBytes(vKept[0].string()) == mapKept);
    ASSERT_EQ(vMessages.size(), 2u);
    EXPECT_NE(vMessages[1].find("Old unencrypted keys may remain in " + QuotedPath(vKept[0])), std::string::npos)
        << vMessages[1];
}

} // namespace

namespace {

/** An HD wallet's encryption killed at steps of its new master key and
 *  pool, at its commit and after it: once restarted and unlocked, an
 *  encrypted wallet derives from a new master key and none of the addresses
 *  the plain wallet (and so every plain backup of it) gives next comes out;
 *  a wallet still plain is the plain one. */
TEST_F(StartupKill, EncryptionNeverKeepsThePlainMasterKeyOrPool)
{
    const SecureString strPassphrase("a passphrase");
    const auto load = [&](CWallet& wallet) {
        bool fFirstRun = false;
        ASSERT_EQ(wallet.LoadWallet(fFirstRun), LOAD_OK);
    };
    Restore("full");
    CKeyID oldMasterID;
    {
        CWallet wallet(strFile);
        ASSERT_NO_FATAL_FAILURE(load(wallet));
        LOCK(wallet.cs_wallet);
        ASSERT_TRUE(wallet.SetHDMasterKey(wallet.GenerateNewHDMasterKey()));
        ASSERT_TRUE(wallet.NewKeyPool());
        oldMasterID = wallet.hdChain.masterKeyID;
        vSecrets = test::SecretsOf(wallet);
    }
    Save("hd");
    std::set<CKeyID> setPlainNext;
    {
        CWallet wallet(strFile);
        ASSERT_NO_FATAL_FAILURE(load(wallet));
        LOCK(wallet.cs_wallet);
        for (int i = 0; i < 3; i++) {
            CPubKey key;
            ASSERT_TRUE(wallet.GetKeyFromPool(key));
            setPlainNext.insert(key.GetID());
        }
    }

    const auto runChild = [&](int nKillAtStep, int* pnStatus) {
        Restore("hd");
        return test::RunChild(
            [&](int fd) {
                test::StepReporter steps(fd, nKillAtStep, 0);
                CWallet wallet(strFile);
                bool fFirstRun = false;
                if (wallet.LoadWallet(fFirstRun) != LOAD_OK) ::_exit(4);
                ReportRecordSteps(steps);
                if (!wallet.EncryptWallet(strPassphrase)) ::_exit(7);
                steps.Step("done");
            },
            -1, pnStatus);
    };
    const auto checkRestart = [&](bool* pfEncrypted) {
        CheckRestart(false);
        CWallet wallet(strFile);
        ASSERT_NO_FATAL_FAILURE(load(wallet));
        LOCK(wallet.cs_wallet);
        *pfEncrypted = wallet.IsCrypted();
        if (!*pfEncrypted) {
            EXPECT_EQ(wallet.hdChain.masterKeyID, oldMasterID);
            return;
        }
        ASSERT_TRUE(wallet.Unlock(strPassphrase));
        EXPECT_NE(wallet.hdChain.masterKeyID, oldMasterID);
        for (int i = 0; i < 3; i++) {
            CPubKey key;
            ASSERT_TRUE(wallet.GetKeyFromPool(key));
            EXPECT_EQ(setPlainNext.count(key.GetID()), 0u) << i;
            EXPECT_EQ(wallet.mapKeyMetadata[key.GetID()].hdMasterKeyID, wallet.hdChain.masterKeyID) << i;
        }
    };

    int nStatus = 0;
    const std::vector<std::string> vSteps = test::Lines(runChild(0, &nStatus));
    ASSERT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << nStatus;
    ASSERT_EQ(vSteps.back(), "done");
    bool fEncrypted = false;
    checkRestart(&fEncrypted);
    ASSERT_TRUE(fEncrypted);

    // Steps count from 1. The copy of the file starts after the commit.
    const auto stepOf = [&](const std::function<bool(const std::string&)>& pred) {
        return static_cast<int>(std::find_if(vSteps.begin(), vSteps.end(), pred) - vSteps.begin()) + 1;
    };
    const int nHDChain = stepOf([](const std::string& s) { return s == "write hdchain"; });
    const int nErasePool = stepOf([](const std::string& s) { return s == "erase pool"; });
    const int nWritePool = stepOf([](const std::string& s) { return s == "write pool"; });
    const int nRewrite = stepOf([](const std::string& s) { return s.rfind("rewrite ", 0) == 0; });
    const int nLast = static_cast<int>(vSteps.size()) - 1;
    ASSERT_LT(nRewrite, nLast);
    ASSERT_LT(nWritePool, nRewrite);
    // The master key, the first pool entries, the last record before the
    // copy, the copy's first, middle and last records, the last step.
    const std::set<int> setKillSteps{nHDChain - 1, nHDChain, nErasePool, nWritePool + 3, nRewrite - 1,
                                     nRewrite, (nRewrite + nLast) / 2, nLast};
    for (const int nStep : setKillSteps) {
        SCOPED_TRACE("killed after step " + std::to_string(nStep) + " (" + vSteps[nStep - 1] + ")");
        runChild(nStep, &nStatus);
        ASSERT_TRUE(WIFSIGNALED(nStatus) || (WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0)) << nStatus;
        checkRestart(&fEncrypted);
        if (nStep >= nRewrite) EXPECT_TRUE(fEncrypted);
    }
}

} // namespace
