// The wallet on a real full disk (a tmpfs of a child's own mount namespace,
// filled by shrinking it to what it holds): room that comes back serves a
// backup and the encryption's retry in the same run, a backup never copies
// an unfinished encryption's plain keys, a passphrase change the disk
// refuses is not answered as a wrong passphrase, and an encryption the disk
// refuses says what became of the wallet; a backup that finished the
// encryption, then could not copy, says both; a salvage that fails leaves
// no name behind. Also a wallet file kept on
// another disk through a link: its rewrite and its salvage replace the file
// where it is kept, and the link stays; a link leading nowhere (the disk not
// mounted) or a file the node may not write is refused, naming it; a
// salvage's texts name the saved copy where it is, and a salvage the full
// disk refuses names that disk.
#include "base/utiltime.h"
#include "rpc/server.h"
#include "script/standard.h"
#include "types/transaction.h"
#include "validation/ui_interface.h"
#include "validation/validation.h"
#include "wallet/rpchelpers.h"

#include "child_process.h"
#include "rpc/rpc_env.h"
#include "support/tmpfs.h"
#include "wallet_fixture.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

// Helpers in a namespace of their own: they may share names with another
// file's compiled in the same unity batch.
namespace encrypt_fulldisk_tests {

namespace {

namespace bfs = boost::filesystem;

const uintmax_t ROOMY_BYTES = 64 << 20;

const std::string REWRITE_PENDING =
    "error -4 Error: The wallet is now encrypted with this passphrase; keep it, the wallet cannot be opened "
    "without it. But the wallet file could not be rewritten (is the disk full?), so old unencrypted keys may "
    "remain in it until the rewrite succeeds. Free some disk space, then call encryptwallet again with the same "
    "passphrase, or restart the node: the rewrite is tried again at each start. The node keeps running; it stops "
    "once the rewrite is done.";
const std::string ENCRYPTED =
    "wallet encrypted; TAVRIN server stopping, restart to run with encrypted wallet. The keypool has been "
    "flushed and a new HD seed was generated (if you are using HD). You need to make a new backup.";

const std::string ENCRYPTION_ABANDONED =
    "Error: The wallet could not be encrypted (is the disk full?) and stays unencrypted; the node is shutting down. "
    "Free some disk space and restart.";
const std::string BACKUP_ENCRYPTION_UNFINISHED =
    "error -4 Error: No backup was made: the wallet's encryption is unfinished, its file could not be rewritten (is "
    "the disk full?) and may still hold old unencrypted keys. Free some disk space, then call encryptwallet again "
    "with the same passphrase, or restart the node, to finish the encryption; a backup with room finishes it too.";
/** The answers to a backup whose copy to strDest found the disk full: with
 *  a pending encryption that the backup finished first, and without. */
std::string BackupEncryptionFinishedNotCopied(const std::string& strDest)
{
    return "error -4 Error: No backup was made. The copy to \"" + strDest + "\" could not be written: " +
           std::strerror(ENOSPC) +
           ". But the wallet's encryption is now finished: its file was rewritten and holds no old unencrypted keys. "
           "The node is stopping, as encryptwallet said; make the backup after the restart.";
}
std::string BackupNotCopied(const std::string& strDest)
{
    return "error -4 Error: Wallet backup failed! The copy to \"" + strDest + "\" could not be written: " +
           std::strerror(ENOSPC) + ".";
}

SecureString Secure(const std::string& str)
{
    return SecureString(str.begin(), str.end());
}

using test::FileBytes;

/** The wallet's state and its commands, in a child whose data folder is a
 *  tmpfs of its own. */
class FullDiskWallet : public test::WalletTest
{
protected:
    std::unique_ptr<CWallet> wallet;
    std::vector<test::Bytes> vSecrets;
    CRPCTable table;
    std::string strReport;
    /** The mount point of a second disk (a tmpfs a child mounts there), and
     *  where the wallet file is kept on it. */
    std::string strElsewhere;
    std::string strKept;

    void SetUp() override
    {
        test::WalletTest::SetUp();
        ForceSetArg("-keypool", "3");
        strElsewhere = tmp.path() + "/elsewhere";
        strKept = strElsewhere + "/kept.dat";
        bfs::create_directory(strElsewhere);
    }
    void TearDown() override
    {
        fRequestShutdown = false;
        test::WalletTest::TearDown();
    }

    void Report(const std::string& strLine) { strReport += strLine + "\n"; }

    std::string Call(const std::string& strMethod, const std::string& strParams = "")
    {
        return test::Outcome([&] { return table.execute(test::Request(strMethod, strParams)); });
    }

    /** An HD wallet with a pool and 20 keys of its own, written out, serving
     *  the commands; its secrets in vSecrets. */
    void MakeWallet()
    {
        wallet = NewWallet();
        {
            LOCK(wallet->cs_wallet);
            wallet->SetHDMasterKey(wallet->GenerateNewHDMasterKey());
            if (!wallet->TopUpKeyPool()) ::_exit(78);
            for (int i = 0; i < 20; i++) wallet->GenerateNewKey();
            vSecrets = test::SecretsOf(*wallet);
        }
        bitdb.Flush(false);
        Serve();
    }

    void Serve()
    {
        RegisterWalletRPCCommands(table);
        pwalletMain = wallet.get();
        test::EndWarmup();
    }

    /** The keys the wallet made since, once unlocked, count too; then how
     *  many files under strDir hold a plain secret. */
    size_t FilesHoldingSecrets(const std::string& strDir, const std::string& strPassphrase)
    {
        LOCK(wallet->cs_wallet);
        if (!wallet->Unlock(Secure(strPassphrase))) ::_exit(82);
        const std::vector<test::Bytes> after = test::SecretsOf(*wallet);
        vSecrets.insert(vSecrets.end(), after.begin(), after.end());
        wallet->Lock();
        return test::FilesHoldingSecrets(strDir, vSecrets).size();
    }

    /** Stops serving and closes the environment, as a shutdown does. */
    void Stop()
    {
        pwalletMain = nullptr;
        wallet.reset();
        bitdb.Flush(true);
    }

    /** Loads the wallet from its file again, as a start does. */
    void Restart()
    {
        Stop();
        wallet = std::make_unique<CWallet>(strFile);
        bool fFirstRun = false;
        Report("load " + std::to_string(wallet->LoadWallet(fFirstRun)));
        Serve();
    }

    /** Runs body in a child whose data folder is a roomy tmpfs of its own,
     *  with its database log on a second one when fLogApart (so that the
     *  log keeps room when the folder is filled, and a failure lands at the
     *  wallet file's own write-out); the lines it reported. */
    std::vector<std::string> InChild(bool fLogApart, const std::function<void()>& body)
    {
        int nStatus = 0;
        const std::string strReported = test::RunChild(
            [&](int fd) {
                const std::string strOptions = "size=" + std::to_string(ROOMY_BYTES) + ",mode=0700";
                if (!test::MountPrivateTmpfs(Dir(), strOptions)) ::_exit(77);
                if (fLogApart && (!bfs::create_directory(PathOf("database")) ||
                                  !test::MountPrivateTmpfs(PathOf("database"), strOptions))) {
                    ::_exit(77);
                }
                try {
                    body();
                } catch (const std::exception& e) {
                    Report(std::string("thrown: ") + e.what());
                }
                Stop();
                (void)!::write(fd, strReport.data(), strReport.size());
            },
            -1, &nStatus);
        EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0)
            << "77 no tmpfs, 78 no wallet, 79 no payment, 80 the tmpfs could not be resized, 82 no unlock: "
            << nStatus << "\n"
            << strReported;
        return test::Lines(strReported);
    }

    /** MakeWallet, then the second disk mounted and the wallet file moved
     *  to strKept on it byte by byte, a link of its name leading there; the
     *  environment closed. */
    void MakeWalletKeptElsewhere()
    {
        if (!test::MountPrivateTmpfs(strElsewhere, "size=16m,mode=0700")) ::_exit(77);
        MakeWallet();
        Stop();
        std::ofstream(strKept, std::ios::binary) << FileBytes(PathOf(strFile));
        bfs::remove(PathOf(strFile));
        bfs::create_symlink(strKept, PathOf(strFile));
    }

    /** Loads the wallet of the name as a start does after its check: the
     *  load's result, and whether it holds the keys MakeWallet made. The load
     *  of a file salvaged from a damaged one is "load goes on" when it
     *  succeeds with or without records it could not read: the library's
     *  aggressive salvage also takes the stale bytes in a page's free room
     *  for records, and whether a file has any depends on how its keys,
     *  random, filled its pages. */
    void ReportLoadWithTheKeysMade(const std::string& strName, bool fSalvaged = false)
    {
        wallet = std::make_unique<CWallet>(strName);
        bool fFirstRun = false;
        const WalletLoadResult result = wallet->LoadWallet(fFirstRun);
        Report(fSalvaged && (result == LOAD_OK || result == LOAD_NONCRITICAL_ERROR) ? "load goes on"
                                                                                 : "load " + std::to_string(result));
        LOCK(wallet->cs_wallet);
        const std::vector<test::Bytes> vAfter = test::SecretsOf(*wallet);
        Report("same keys " + std::to_string(std::set<test::Bytes>(vAfter.begin(), vAfter.end()) ==
                                             std::set<test::Bytes>(vSecrets.begin(), vSecrets.end())));
    }

    /** The start-up check of the wallet: "ok" or "refused", then every
     *  message it showed. */
    void ReportStartCheck()
    {
        std::vector<std::string> vMessages;
        boost::signals2::scoped_connection conn = uiInterface.ThreadSafeMessageBox.connect(
            [&](const std::string& strMessage, const std::string&, unsigned int) {
                vMessages.push_back(strMessage);
                return false;
            });
        Report(CWallet::Verify() ? "ok" : "refused");
        for (const std::string& strMessage : vMessages) Report(strMessage);
    }

    void Fill()
    {
        if (!test::ResizeTmpfs(Dir(), test::UsedBytes(Dir()))) ::_exit(80);
    }
    void Free()
    {
        if (!test::ResizeTmpfs(Dir(), ROOMY_BYTES)) ::_exit(80);
    }
};

/** A write-out of the wallet file that the full disk refused (at the close
 *  of the encryption's rewrite, at a retry of it, or at the idle flush after
 *  payments the wallet received while no command ran) keeps the database
 *  log needed; once the disk has room again, a backup (which finishes a
 *  pending rewrite first) and a first encryption, or the encryption's retry,
 *  succeed in the same run, and then no file of the data folder holds a
 *  plain key. The backup holds every key, plain or encrypted as the wallet
 *  was. Room that comes back a page at a time,
 *  with a retry at each page, meets every step of the rewrite short of room
 *  (the close, the copy's creation, the copy) before the retry succeeds.
 *  The encryption's new pool (200 keys) makes the file grow, so that its
 *  close finds no room. */
TEST_F(FullDiskWallet, RoomThatComesBackServesBackupAndEncryption)
{
    TAVRIN_SKIP_UNLESS_ROOT();
    struct Row {
        const char* pszName;
        bool fPaidWhileFull;
        int nRetriesWhileFull;
        bool fPageAtATime;
    };
    const Row rows[] = {
        {"the encryption's rewrite", false, 0, false},
        {"a retry while still full", false, 1, false},
        {"payments with no command", true, 0, false},
        {"retries as room comes back a page at a time", false, 0, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pszName);
        const std::string strBackup = tmp.path() + "/backup.dat";
        bfs::remove(strBackup);
        const std::vector<std::string> vLines = InChild(true, [&] {
            // What the library has to say goes to the environment's error file.
            testing::internal::CaptureStderr();
            MakeWallet();
            CKey key;
            {
                LOCK(wallet->cs_wallet);
                if (!wallet->GetKey(wallet->GenerateNewKey().GetID(), key)) ::_exit(78);
            }
            const CScript script = GetScriptForDestination(key.GetPubKey().GetID());
            ForceSetArg("-keypool", "200");
            Fill();
            if (row.fPaidWhileFull) {
                LOCK2(cs_main, wallet->cs_wallet);
                for (int i = 0; i < 40; i++) {
                    CMutableTransaction mtx;
                    mtx.vin.emplace_back(COutPoint(uint256S("ab" + std::to_string(i)), 0), CScript() << OP_1);
                    mtx.vout.emplace_back((i + 1) * PELLARDS_PER_COIN, script);
                    if (!wallet->AddToWallet(CWalletTx(wallet.get(), MakeSharedTransaction(std::move(mtx))), false)) {
                        ::_exit(79);
                    }
                }
                Report("idle flush " + std::to_string(CDB::PeriodicFlush(strFile)));
            } else {
                for (int i = 0; i <= row.nRetriesWhileFull; i++) Report(Call("encryptwallet", "[\"pass\"]"));
            }
            Report("log needed " + std::to_string(bitdb.IsLogNeeded()));

            if (row.fPageAtATime) {
                uintmax_t nSize = test::UsedBytes(Dir());
                std::string strOutcome = REWRITE_PENDING;
                int nRetries = 0;
                for (; strOutcome == REWRITE_PENDING && nRetries < 2000; nRetries++) {
                    nSize += 4096;
                    if (!test::ResizeTmpfs(Dir(), nSize)) ::_exit(80);
                    strOutcome = Call("encryptwallet", "[\"pass\"]");
                    // A try that failed leaves nothing a later one would trip on.
                    for (bfs::directory_iterator it(Dir()), end; it != end; ++it) {
                        const std::string strName = it->path().filename().string();
                        if (strName.find(".rewrite") != std::string::npos) strOutcome = "left behind: " + strName;
                    }
                }
                Report("retries short of room " + std::to_string(nRetries > 10));
                Report(strOutcome);
            }
            Free();
            Report(Call("backupwallet", "[\"" + strBackup + "\"]"));
            // Read apart from any environment, it holds every key, as the
            // wallet held them then.
            const size_t nKeys = vSecrets.size() + 1;
            const auto records = test::DumpRecords(strBackup);
            const size_t nPlain = test::RecordsOfType(records, "key").size();
            const size_t nCrypted = test::RecordsOfType(records, "ckey").size();
            const size_t nPaid = test::RecordsOfType(records, "tx").size();
            const size_t nMasterKeys = test::RecordsOfType(records, "mkey").size();
            const bool fWhole = row.fPaidWhileFull ? nPlain == nKeys && nCrypted == 0 && nPaid == 40
                                                   : nPlain == 0 && nCrypted >= nKeys && nMasterKeys == 1;
            Report("backup whole " + std::to_string(fWhole) + " (" + std::to_string(nPlain) + " plain, " +
                   std::to_string(nCrypted) + " encrypted of " + std::to_string(nKeys) + " keys, " +
                   std::to_string(nPaid) + " payments)");
            // A pending rewrite the backup finished; a first encryption after the payments.
            if (row.fPaidWhileFull) Report(Call("encryptwallet", "[\"pass\"]"));
            Report("pending " + std::to_string(wallet->IsEncryptionRewritePending()) + ", shutdown " +
                   std::to_string(ShutdownRequested()) + ", log needed " + std::to_string(bitdb.IsLogNeeded()));
            Report("files holding plain keys " + std::to_string(FilesHoldingSecrets(Dir(), "pass")));
            Report("standard error: " + testing::internal::GetCapturedStderr());
        });
        std::vector<std::string> vExpected;
        if (row.fPaidWhileFull) {
            vExpected.push_back("idle flush 0");
        } else {
            vExpected.insert(vExpected.end(), row.nRetriesWhileFull + 1, REWRITE_PENDING);
        }
        vExpected.push_back("log needed 1");
        if (row.fPageAtATime) {
            vExpected.push_back("retries short of room 1");
            vExpected.push_back(ENCRYPTED);
        }
        vExpected.push_back("null");
        // The backup's line tells its counts.
        const size_t nBackupLine = vExpected.size();
        ASSERT_GT(vLines.size(), nBackupLine);
        EXPECT_EQ(vLines[nBackupLine].rfind("backup whole 1 ", 0), 0u) << vLines[nBackupLine];
        vExpected.push_back(vLines[nBackupLine]);
        if (row.fPaidWhileFull) vExpected.push_back(ENCRYPTED);
        vExpected.push_back("pending 0, shutdown 1, log needed 0");
        vExpected.push_back("files holding plain keys 0");
        vExpected.push_back("standard error: ");
        EXPECT_EQ(vLines, vExpected);
    }
}

/** A passphrase change with the right passphrase whose write the full disk
 *  refuses is answered as such, not as a wrong passphrase; the old
 *  passphrase still applies, also after a restart, and with room again the
 *  change succeeds. Changes are made until one is refused: a write can still
 *  land in the room the log's last page has left. */
TEST_F(FullDiskWallet, PassphraseChangeTheDiskRefuses)
{
    TAVRIN_SKIP_UNLESS_ROOT();
    const std::vector<std::string> vLines = InChild(false, [&] {
        MakeWallet();
        if (!wallet->EncryptWallet("p0")) ::_exit(78);
        Fill();
        std::string strOld = "p0", strNew;
        for (int i = 1; i <= 64; i++) {
            strNew = "p" + std::to_string(i);
            const std::string strOutcome = Call("walletpassphrasechange", "[\"" + strOld + "\", \"" + strNew + "\"]");
            if (strOutcome != "null") {
                Report(strOutcome);
                break;
            }
            strOld = strNew;
        }
        {
            LOCK(wallet->cs_wallet);
            const bool fLocked = wallet->IsLocked();
            const bool fNew = wallet->Unlock(Secure(strNew));
            const bool fOld = wallet->Unlock(Secure(strOld));
            Report("locked " + std::to_string(fLocked) + ", new " + std::to_string(fNew) + ", old " +
                   std::to_string(fOld));
            wallet->Lock();
        }
        Report(Call("walletpassphrasechange", "[\"" + strNew + "\", \"other\"]"));
        Free();
        Restart();
        {
            LOCK(wallet->cs_wallet);
            Report("after the restart: new " + std::to_string(wallet->Unlock(Secure(strNew))) + ", old " +
                   std::to_string(wallet->Unlock(Secure(strOld))));
            wallet->Lock();
        }
        Report(Call("walletpassphrasechange", "[\"" + strOld + "\", \"fresh\"]"));
        Restart();
        LOCK(wallet->cs_wallet);
        Report("fresh " + std::to_string(wallet->Unlock("fresh")));
    });
    EXPECT_EQ(vLines, (std::vector<std::string>{
                          "error -4 The new passphrase could not be saved (is the disk full?); the old passphrase "
                          "still applies.",
                          "locked 1, new 0, old 1",
                          "error -14 Error: The wallet passphrase entered was incorrect.",
                          "load " + std::to_string(LOAD_OK),
                          "after the restart: new 0, old 1",
                          "null",
                          "load " + std::to_string(LOAD_OK),
                          "fresh 1",
                      }));
}

/** An encryption with no byte free fails before its commit: the node says
 *  that the wallet stays unencrypted and to free some space and restart,
 *  and stops; the start with room loads the wallet unencrypted, every key in
 *  it. */
TEST_F(FullDiskWallet, EncryptionWithNoByteFree)
{
    TAVRIN_SKIP_UNLESS_ROOT();
    const std::vector<std::string> vLines = InChild(false, [&] {
        MakeWallet();
        std::vector<std::string> vMessages;
        boost::signals2::scoped_connection conn = uiInterface.ThreadSafeMessageBox.connect(
            [&](const std::string& strMessage, const std::string&, unsigned int) {
                vMessages.push_back(strMessage);
                return false;
            });
        Fill();
        Report(Call("encryptwallet", "[\"pass\"]"));
        for (const std::string& strMessage : vMessages) Report(strMessage);
        Report("shutdown " + std::to_string(ShutdownRequested()));
        Stop();
        Free();
        Restart();
        LOCK(wallet->cs_wallet);
        const std::vector<test::Bytes> vAfter = test::SecretsOf(*wallet);
        Report("encrypted " + std::to_string(wallet->IsCrypted()) + ", same keys " +
               std::to_string(std::set<test::Bytes>(vAfter.begin(), vAfter.end()) ==
                              std::set<test::Bytes>(vSecrets.begin(), vSecrets.end())));
    });
    EXPECT_EQ(vLines, (std::vector<std::string>{
                          "error -16 " + ENCRYPTION_ABANDONED,
                          ENCRYPTION_ABANDONED,
                          "shutdown 1",
                          "load " + std::to_string(LOAD_OK),
                          "encrypted 0, same keys 1",
                      }));
}

/** A backup while the encryption's rewrite is unfinished, its file holding
 *  plain keys beside the encrypted ones. With room only for the file's
 *  write-out (room coming back a page at a time until the file is written
 *  out whole), not for the rewrite's copy, it is refused with what to do,
 *  and no backup lands. With room for the rewrite but a full disk where
 *  the copy goes, the backup finishes the rewrite, then fails, and says
 *  both, with the disk's reason, and that the node stops as the
 *  encryption's answer said it would; a second try there fails with that
 *  reason alone. A backup with room then holds only encrypted keys, and no
 *  file holds a plain one. */
TEST_F(FullDiskWallet, ABackupFinishesAnUnfinishedEncryptionOrIsRefused)
{
    TAVRIN_SKIP_UNLESS_ROOT();
    const std::string strBackups = tmp.path() + "/backups";
    bfs::create_directory(strBackups);
    const std::string strBackup = strBackups + "/backup.dat";
    const std::vector<std::string> vLines = InChild(true, [&] {
        MakeWallet();
        ForceSetArg("-keypool", "200");
        Fill();
        Report(Call("encryptwallet", "[\"pass\"]"));
        uintmax_t nSize = test::UsedBytes(Dir());
        for (int i = 0; bitdb.IsLogNeeded() && i < 2000; i++) {
            nSize += 4096;
            if (!test::ResizeTmpfs(Dir(), nSize)) ::_exit(80);
        }
        Report("log needed " + std::to_string(bitdb.IsLogNeeded()) + ", pending " +
               std::to_string(wallet->IsEncryptionRewritePending()));
        Report(Call("backupwallet", "[\"" + strBackup + "\"]"));
        Report("backup made " + std::to_string(bfs::exists(strBackup)) + ", shutdown " +
               std::to_string(ShutdownRequested()));
        // Room for the rewrite, none where the copy goes.
        Free();
        if (!test::MountPrivateTmpfs(strElsewhere, "size=16m,mode=0700")) ::_exit(77);
        std::ofstream(strElsewhere + "/filler", std::ios::binary) << std::string(4096, 'x');
        if (!test::ResizeTmpfs(strElsewhere, test::UsedBytes(strElsewhere))) ::_exit(80);
        Report(Call("backupwallet", "[\"" + strElsewhere + "/backup.dat\"]"));
        Report("backup made " + std::to_string(bfs::exists(strElsewhere + "/backup.dat")) + ", pending " +
               std::to_string(wallet->IsEncryptionRewritePending()) + ", shutdown " +
               std::to_string(ShutdownRequested()));
        // The encryption finished, a copy to the full disk only fails, and says why.
        Report(Call("backupwallet", "[\"" + strElsewhere + "/backup.dat\"]"));
        Report(Call("backupwallet", "[\"" + strBackup + "\"]"));
        const auto records = test::DumpRecords(strBackup);
        const size_t nKeys = vSecrets.size();
        Report("backup: plain " + std::to_string(test::RecordsOfType(records, "key").size()) +
               ", every key encrypted " + std::to_string(test::RecordsOfType(records, "ckey").size() >= nKeys) +
               ", master keys " + std::to_string(test::RecordsOfType(records, "mkey").size()));
        Report("pending " + std::to_string(wallet->IsEncryptionRewritePending()) + ", shutdown " +
               std::to_string(ShutdownRequested()));
        Report("files holding plain keys " + std::to_string(FilesHoldingSecrets(Dir(), "pass")) + ", " +
               std::to_string(FilesHoldingSecrets(strBackups, "pass")));
    });
    EXPECT_EQ(vLines, (std::vector<std::string>{
                          REWRITE_PENDING,
                          "log needed 0, pending 1",
                          BACKUP_ENCRYPTION_UNFINISHED,
                          "backup made 0, shutdown 0",
                          BackupEncryptionFinishedNotCopied(strElsewhere + "/backup.dat"),
                          "backup made 0, pending 0, shutdown 1",
                          BackupNotCopied(strElsewhere + "/backup.dat"),
                          "null",
                          "backup: plain 0, every key encrypted 1, master keys 1",
                          "pending 0, shutdown 1",
                          "files holding plain keys 0, 0",
                      }));
}

/** An encryption whose first records the wallet file refuses changes
 *  nothing and says so, and the node runs on: the same call succeeds once
 *  the file takes the writes. One that fails once the keys are encrypted in
 *  memory says that the node stops. Each answer gives the wallet's own words
 *  under the same code. */
TEST_F(FullDiskWallet, AFailedEncryptionIsAnsweredWithItsReason)
{
    TAVRIN_SKIP_UNLESS_ROOT();
    const struct {
        const char* pszType;
        std::string strAnswer;
        bool fStops;
    } rows[] = {
        {"mkey",
         "error -16 Error: The wallet could not be encrypted: its file could not be written (is the disk full?). The "
         "wallet stays unencrypted; free some disk space and try again.",
         false},
        {"ckey", "error -16 " + ENCRYPTION_ABANDONED, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.pszType);
        const std::vector<std::string> vLines = InChild(false, [&] {
            MakeWallet();
            {
                const test::ScopedFailingRecord failing(row.pszType);
                Report(Call("encryptwallet", "[\"pass\"]"));
            }
            Report("shutdown " + std::to_string(ShutdownRequested()));
            // Nothing changed: trying again once the file takes the writes encrypts the wallet.
            if (!row.fStops) Report(Call("encryptwallet", "[\"pass\"]"));
        });
        std::vector<std::string> vExpected{row.strAnswer, "shutdown " + std::to_string(row.fStops)};
        if (!row.fStops) vExpected.push_back(ENCRYPTED);
        EXPECT_EQ(vLines, vExpected);
    }
}

/** A wallet file kept on another disk through a link in the data folder: the
 *  encryption's rewrite and a salvage each replace the file where it is
 *  kept, built beside it; the link stays and leads to the new file. After
 *  the encryption neither disk holds a plain key; after the salvage the
 *  damaged bytes keep a second name beside the file, which the data folder
 *  links to as it links to the wallet. */
TEST_F(FullDiskWallet, WalletKeptElsewhereThroughALink)
{
    TAVRIN_SKIP_UNLESS_ROOT();
    for (const bool fSalvage : {false, true}) {
        SCOPED_TRACE(fSalvage ? "salvage" : "encryption");
        const std::vector<std::string> vLines = InChild(false, [&] {
            MakeWalletKeptElsewhere();
            const std::string strBefore = FileBytes(strKept);
            if (fSalvage) {
                const auto records = test::DumpRecords(strKept);
                std::string strError;
                if (!CWalletDB::VerifyEnvironment(strFile, GetDataDir(), strError)) ::_exit(78);
                SetMockTime(77);
                Report("salvaged " + std::to_string(CWalletDB::Recover(strFile)));
                SetMockTime(0);
                Report("the second name " + std::to_string(FileBytes(strElsewhere + "/wallet.77.bak") == strBefore) +
                       ", linked " + bfs::read_symlink(PathOf("wallet.77.bak")).string());
                Stop();
                // The salvage took the file's place: every record's key is
                // in it (an aggressive salvage may keep an older value of one).
                const auto salvaged = test::DumpRecords(strKept);
                bool fEveryKey = !records.empty();
                for (const auto& record : records) fEveryKey = fEveryKey && salvaged.count(record.first) > 0;
                Report("replaced " + std::to_string(!bfs::equivalent(strKept, strElsewhere + "/wallet.77.bak")) +
                       ", every key " + std::to_string(fEveryKey));
            } else {
                Restart();
                Report(Call("encryptwallet", "[\"pass\"]"));
                Report("files holding plain keys " + std::to_string(FilesHoldingSecrets(Dir(), "pass")) + ", " +
                       std::to_string(FilesHoldingSecrets(strElsewhere, "pass")));
                Restart();
                LOCK(wallet->cs_wallet);
                Report("encrypted " + std::to_string(wallet->IsCrypted()) + ", unlocks " +
                       std::to_string(wallet->Unlock("pass")));
                wallet->Lock();
            }
            Report("link " + bfs::read_symlink(PathOf(strFile)).string());
            std::string strFiles;
            for (const std::string& strDir : {Dir(), strElsewhere}) {
                for (bfs::directory_iterator it(strDir), end; it != end; ++it) {
                    const std::string strName = it->path().filename().string();
                    if (strName.find(".rewrite") != std::string::npos || strName.find(".salvage") != std::string::npos) {
                        strFiles += " " + strName;
                    }
                }
            }
            Report("left behind:" + strFiles);
        });
        std::vector<std::string> vExpected;
        if (fSalvage) {
            vExpected = {"salvaged 1", "the second name 1, linked " + strElsewhere + "/wallet.77.bak",
                         "replaced 1, every key 1"};
        } else {
            vExpected = {"load " + std::to_string(LOAD_OK), ENCRYPTED, "files holding plain keys 0, 0",
                         "load " + std::to_string(LOAD_OK), "encrypted 1, unlocks 1"};
        }
        vExpected.push_back("link " + strKept);
        vExpected.push_back("left behind:");
        EXPECT_EQ(vLines, vExpected);
    }
}

/** A wallet file kept on another disk through a link, with that disk not
 *  mounted (its mount point empty): whatever the link's way there (a chain
 *  of links, a folder missing on the disk, another wallet name) the start
 *  is refused with a text naming the link and where it leads, also with
 *  -salvagewallet; the link stays and nothing is made in either place. Once
 *  the disk is mounted, the start loads the wallet with every key. A link
 *  that cannot be followed at all is refused too. */
TEST_F(FullDiskWallet, ALinkLeadingNowhereIsRefusedAndKept)
{
    TAVRIN_SKIP_UNLESS_ROOT();
    const struct {
        const char* pszName;
        std::string strWallet;   //!< the -wallet name, a link
        std::string strHop;      //!< a link between it and the file, in the data folder (none when empty)
        std::string strOnDisk;   //!< where the file is kept on the other disk (none: a link to itself)
        bool fSalvage;
    } rows[] = {
        {"the disk not mounted", "wallet.dat", "", "kept.dat", false},
        {"with -salvagewallet", "wallet.dat", "", "kept.dat", true},
        {"a chain of two links", "wallet.dat", "hop.dat", "kept.dat", false},
        {"a folder missing on the disk", "wallet.dat", "", "sub/kept.dat", false},
        {"another wallet name", "other.dat", "", "kept.dat", false},
        {"a link to itself", "wallet.dat", "", "", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.pszName);
        const std::string strLink = PathOf(row.strWallet);
        const std::string strTarget = strElsewhere + "/" + row.strOnDisk;
        std::string strLinkTarget;
        const std::vector<std::string> vLines = InChild(false, [&] {
            MakeWallet();
            Stop();
            const std::string strBytes = FileBytes(PathOf(strFile));
            bfs::remove(PathOf(strFile));
            strLinkTarget = row.strOnDisk.empty() ? strLink : row.strHop.empty() ? strTarget : PathOf(row.strHop);
            bfs::create_symlink(strLinkTarget, strLink);
            if (!row.strHop.empty()) bfs::create_symlink(strTarget, PathOf(row.strHop));
            ForceSetArg("-wallet", row.strWallet);
            ForceSetArg("-salvagewallet", row.fSalvage ? "1" : "0");
            std::set<std::string> setBefore;
            for (bfs::directory_iterator it(Dir()), end; it != end; ++it) setBefore.insert(it->path().string());
            ReportStartCheck();
            std::set<std::string> setAfter;
            for (bfs::directory_iterator it(Dir()), end; it != end; ++it) setAfter.insert(it->path().string());
            Report("link kept " + std::to_string(bfs::read_symlink(strLink).string() == strLinkTarget) +
                   ", nothing made " + std::to_string(setAfter == setBefore && bfs::is_empty(strElsewhere)));
            if (row.strOnDisk.empty()) return;
            // The disk is mounted again, with the wallet on it.
            if (!test::MountPrivateTmpfs(strElsewhere, "size=16m,mode=0700")) ::_exit(77);
            bfs::create_directories(bfs::path(strTarget).parent_path());
            std::ofstream(strTarget, std::ios::binary) << strBytes;
            ForceSetArg("-salvagewallet", "0");
            ReportStartCheck();
            ReportLoadWithTheKeysMade(row.strWallet);
        });
        std::vector<std::string> vExpected{"refused"};
        if (row.strOnDisk.empty()) {
            vExpected.push_back("The wallet file \"" + strLink + "\" is a symbolic link that cannot be followed (" +
                                std::strerror(ELOOP) + "). The link was left as it is and no new wallet was made; "
                                "mend the link, then restart.");
        } else {
            vExpected.push_back("The wallet file \"" + strLink + "\" is a symbolic link leading to \"" + strTarget +
                                "\", which does not exist (is the disk holding it not mounted?). The link was left as "
                                "it is and no new wallet was made; make the file it leads to available, then restart.");
        }
        vExpected.push_back("link kept 1, nothing made 1");
        if (!row.strOnDisk.empty()) {
            vExpected.insert(vExpected.end(), {"ok", "load " + std::to_string(LOAD_OK), "same keys 1"});
        }
        EXPECT_EQ(vLines, vExpected);
    }
}

/** A wallet file the node may not write to (kept on a read-only disk
 *  through a link, or of mode 0400 for a user other than root) is refused
 *  with a text that names it, the link to it too, and is left as it was. */
class ReadOnlyWallet : public FullDiskWallet
{
protected:
    /** The user the check of the file of mode 0400 runs as. */
    static constexpr uid_t nNobody = 65534;

    void ExpectRefusedAndNamed(bool fLinked)
    {
        const std::vector<std::string> vLines = InChild(false, [&] {
            if (fLinked) {
                MakeWalletKeptElsewhere();
                if (!test::RemountTmpfsReadOnly(strElsewhere)) ::_exit(80);
            } else {
                MakeWallet();
                Stop();
                // For root the mode does not count: the check runs as nobody,
                // who owns the data folder and the file.
                if (::chmod(PathOf(strFile).c_str(), 0400) != 0 || ::chmod(tmp.path().c_str(), 0711) != 0 ||
                    ::chown(Dir().c_str(), nNobody, nNobody) != 0 ||
                    ::chown(PathOf(strFile).c_str(), nNobody, nNobody) != 0 || ::setegid(nNobody) != 0 ||
                    ::seteuid(nNobody) != 0) {
                    ::_exit(80);
                }
            }
            const std::string strBefore = FileBytes(PathOf(strFile));
            ReportStartCheck();
            Report("unchanged " + std::to_string(FileBytes(PathOf(strFile)) == strBefore));
        });
        const std::string strNamed = fLinked ? "\"" + strKept + "\" (linked from \"" + PathOf(strFile) + "\")"
                                             : "\"" + PathOf(strFile) + "\"";
        EXPECT_EQ(vLines, (std::vector<std::string>{
                              "refused",
                              "The wallet file " + strNamed + " is read-only (" +
                                  std::strerror(fLinked ? EROFS : EACCES) +
                                  "): the node must be able to write to it. Nothing was changed; make the file "
                                  "writable, then restart.",
                              "unchanged 1",
                          }));
    }
};

TEST_F(ReadOnlyWallet, OnAReadOnlyDiskThroughALink)
{
    TAVRIN_SKIP_UNLESS_ROOT();
    ExpectRefusedAndNamed(true);
}

// The root of a user namespace that maps no other user (a rootless
// container's) cannot give a file to nobody: there the test is skipped,
// saying so.
TEST_F(ReadOnlyWallet, OfMode0400)
{
    TAVRIN_SKIP_UNLESS_ROOT();
    const std::string strProbe = tmp.path() + "/nobody";
    std::ofstream(strProbe).close();
    const bool fNobody = ::chown(strProbe.c_str(), nNobody, nNobody) == 0;
    const int nNobodyError = errno;
    ASSERT_EQ(::unlink(strProbe.c_str()), 0) << std::strerror(errno);
    if (!fNobody) {
        ASSERT_EQ(nNobodyError, EINVAL) << std::strerror(nNobodyError);
        GTEST_SKIP() << "no file may be given to nobody here (" << std::strerror(nNobodyError) << ")";
    }
    ExpectRefusedAndNamed(false);
}

/** A salvage of a wallet kept elsewhere through a link whose encryption's
 *  rewrite had not finished (asked for by -salvagewallet, or of a damaged
 *  file found at the start): the warnings name the saved copy where it is,
 *  beside the wallet file, and the data folder's link to it. Deleting what
 *  it names leaves no plain key in either place once the salvaged wallet is
 *  loaded. The damage here takes the last leaf page of the file, whose
 *  records are those the random keys put there: the salvage's own warning
 *  tells of the saved copy, followed by the pending rewrite's where that
 *  record was kept; the salvaged wallet (its master key spared) loads, with
 *  an error on a record lost where one was, and its fresh file holds no
 *  plain key all the same. */
TEST_F(FullDiskWallet, ASalvageThroughALinkNamesTheCopyHoldingPlainKeys)
{
    TAVRIN_SKIP_UNLESS_ROOT();
    const std::string strSaved = "\"" + strElsewhere + "/wallet.77.bak\" (linked from \"" + PathOf("wallet.77.bak") + "\")";
    const std::string strPending = "Warning: The wallet's encryption had not finished: the original file saved as " +
                                   strSaved + " still holds unencrypted keys. Check the salvaged wallet, then delete "
                                   "that file and the link to it.";
    for (const bool fDamaged : {false, true}) {
        SCOPED_TRACE(fDamaged ? "a damaged file" : "-salvagewallet");
        std::vector<std::string> vLines = InChild(false, [&] {
            MakeWalletKeptElsewhere();
            Restart();
            {
                const test::ScopedFailingRecord failing("ckey", "rewrite");
                Report(Call("encryptwallet", "[\"pass\"]"));
            }
            Stop();
            // The master key outlives the damage: the salvaged wallet unlocks.
            if (fDamaged && !test::ZeroLastLeafPage(strKept, std::string("\x04mkey", 5))) ::_exit(78);
            ForceSetArg("-salvagewallet", fDamaged ? "0" : "1");
            SetMockTime(77);
            ReportStartCheck();
            SetMockTime(0);
            // As the warnings say.
            bfs::remove(strElsewhere + "/wallet.77.bak");
            bfs::remove(PathOf("wallet.77.bak"));
            Restart();
            Report("files holding plain keys " + std::to_string(FilesHoldingSecrets(Dir(), "pass")) + ", " +
                   std::to_string(FilesHoldingSecrets(strElsewhere, "pass")));
            Report("link " + bfs::read_symlink(PathOf(strFile)).string());
        });
        const std::string strSalvaged = "Warning: Wallet file corrupt, data salvaged! Original wallet.dat saved as " +
                                        strSaved +
                                        "; if your balance or transactions are incorrect you should restore from a "
                                        "backup. To open the original, copy it into the data folder under a new "
                                        "name ending in .dat and start with -wallet=<new name>.";
        const std::string strAsked = "Warning: Wallet file salvaged, as -salvagewallet asked! Original wallet.dat "
                                     "saved as " +
                                     strSaved +
                                     "; if your balance or transactions are incorrect you should restore from a "
                                     "backup. To open the original, copy it into the data folder under a new name "
                                     "ending in .dat and start with -wallet=<new name>.";
        std::vector<std::string> vWarnings = {strAsked + " " + strPending};
        std::vector<std::string> vLoads = {"load " + std::to_string(LOAD_OK)};
        if (fDamaged) {
            vWarnings = {strSalvaged, strSalvaged + " " + strPending};
            vLoads.push_back("load " + std::to_string(LOAD_NONCRITICAL_ERROR));
        }
        ASSERT_EQ(vLines.size(), 7u) << ::testing::PrintToString(vLines);
        EXPECT_NE(std::find(vWarnings.begin(), vWarnings.end(), vLines[3]), vWarnings.end()) << vLines[3];
        EXPECT_NE(std::find(vLoads.begin(), vLoads.end(), vLines[4]), vLoads.end()) << vLines[4];
        vLines[3] = "the warning";
        vLines[4] = "the load";
        EXPECT_EQ(vLines, (std::vector<std::string>{
                              "load " + std::to_string(LOAD_OK),
                              REWRITE_PENDING,
                              "ok",
                              "the warning",
                              "the load",
                              "files holding plain keys 0, 0",
                              "link " + strKept,
                          }));
    }
}

/** -salvagewallet with the disk holding the wallet file (kept there through
 *  a link) full: the start is refused with the full-disk text naming that
 *  disk, nothing the library prints reaches standard error, and nothing is
 *  changed in either place; with room again the salvage goes ahead and the
 *  wallet loads with every key. */
TEST_F(FullDiskWallet, ASalvageTheFullDiskRefusesNamesThatDisk)
{
    TAVRIN_SKIP_UNLESS_ROOT();
    const std::vector<std::string> vLines = InChild(false, [&] {
        MakeWalletKeptElsewhere();
        const auto names = [&] {
            std::set<std::string> setNames;
            for (const std::string& strDir : {Dir(), strElsewhere}) {
                for (bfs::directory_iterator it(strDir), end; it != end; ++it) setNames.insert(it->path().string());
            }
            return setNames;
        };
        const std::set<std::string> setBefore = names();
        const std::string strBefore = FileBytes(strKept);
        if (!test::ResizeTmpfs(strElsewhere, test::UsedBytes(strElsewhere))) ::_exit(80);
        ForceSetArg("-salvagewallet", "1");
        SetMockTime(77);
        testing::internal::CaptureStderr();
        ReportStartCheck();
        const std::string strStderr = testing::internal::GetCapturedStderr();
        Report("standard error: " + strStderr);
        // The environment's own files are made in the data folder as at any start.
        std::set<std::string> setAfter = names();
        setAfter.erase(PathOf("database"));
        Report("unchanged " + std::to_string(setAfter == setBefore && FileBytes(strKept) == strBefore));
        if (!test::ResizeTmpfs(strElsewhere, 16 << 20)) ::_exit(80);
        SetMockTime(78);
        ReportStartCheck();
        SetMockTime(0);
        Report("salvaged " + std::to_string(FileBytes(strKept) != strBefore) + ", link " +
               bfs::read_symlink(PathOf(strFile)).string());
        ReportLoadWithTheKeysMade(strFile);
    });
    EXPECT_EQ(vLines, (std::vector<std::string>{
                          "refused",
                          "The disk holding \"" + strElsewhere + "\" is full (" + std::strerror(ENOSPC) +
                              "): the wallet file could not be salvaged. Nothing was moved or deleted; free some "
                              "disk space and restart.",
                          "standard error: ",
                          "unchanged 1",
                          "ok",
                          "Warning: Wallet file salvaged, as -salvagewallet asked! Original wallet.dat saved as \"" +
                              strElsewhere + "/wallet.78.bak\" (linked from \"" + PathOf("wallet.78.bak") +
                              "\"); if your balance or transactions are incorrect you should restore from a backup. "
                              "To open the original, copy it into the data folder under a new name ending in .dat "
                              "and start with -wallet=<new name>.",
                          "salvaged 1, link " + strKept,
                          "load " + std::to_string(LOAD_OK),
                          "same keys 1",
                      }));
}

/** Ways a salvage fails: a file that is no wallet (a node file named by
 *  -wallet), a data folder that fills while the salvage is written (room
 *  given back a page at a time, so that the new file's creation, its pages
 *  and its close each meet a full disk), one that has room for the new
 *  file's first pages only while its records outgrow the library's cache
 *  (the library then answers the record's write with an error of its own,
 *  and the text tells the full disk that its write met), and a data folder
 *  with no inode left for the link to the copy saved beside a wallet kept
 *  elsewhere. In each the start is refused with its reason, and no name is
 *  left behind:
 *  the data folder and the disk where the wallet is kept hold the names
 *  they held, the wallet file its bytes. The salvage that finally has room
 *  loads with every key. */
TEST_F(FullDiskWallet, AFailedSalvageLeavesNoNameBehind)
{
    TAVRIN_SKIP_UNLESS_ROOT();
    const std::string strDiskFull = "The disk holding \"" + Dir() + "\" is full (" + std::strerror(ENOSPC) +
                                    "): the wallet file could not be salvaged. Nothing was moved or deleted; free "
                                    "some disk space and restart.";
    const struct {
        const char* name;
        bool fKeptElsewhere;
        bool fNoWallet; // else a leaf page without keys zeroed
        int nKeyPool;
        // The room the data folder has at the first try, in pages (-1: as
        // it is, for one try), and the pages given back after each refused one.
        int nFirstPages;
        int nMorePages;
        bool fNoInodes;
        std::vector<std::string> vExpected;
    } cases[] = {
        {"a file that is no wallet", false, true, 100, -1, 0, false, {"refused: wallet.dat corrupt, salvage failed"}},
        {"the data folder fills while the salvage is written",
         false,
         false,
         100,
         0,
         1,
         false,
         {"refused: " + strDiskFull, "ok", "load goes on", "same keys 1"}},
        // The records of 1000 keys take more than the cache of the library's
        // handle on the new file: a record's write has it write out pages.
        {"the data folder fills while the salvage's records outgrow the library's cache",
         false,
         false,
         1000,
         16,
         4096,
         false,
         {"refused: " + strDiskFull, "ok", "load goes on", "same keys 1"}},
        {"no inode for the data folder's link to the saved copy",
         true,
         false,
         100,
         -1,
         0,
         true,
         {"refused: " + strDiskFull}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> vLines = InChild(true, [&] {
            ForceSetArg("-keypool", std::to_string(c.nKeyPool));
            if (c.fKeptElsewhere) {
                MakeWalletKeptElsewhere();
            } else {
                MakeWallet();
                Stop();
            }
            const std::string strWalletPath = c.fKeptElsewhere ? strKept : PathOf(strFile);
            if (c.fNoWallet) {
                std::ofstream(strWalletPath, std::ios::binary | std::ios::trunc) << std::string(8192, 'x');
            } else if (!test::ZeroLastLeafPage(strWalletPath, std::string("\x03key", 4))) {
                ::_exit(78);
            }
            // The environment opens as at any start, before the file's check.
            std::string strError;
            if (!CWalletDB::VerifyEnvironment(strFile, GetDataDir(), strError)) ::_exit(78);
            const auto names = [&] {
                std::set<std::string> setNames;
                for (const std::string& strDir : {Dir(), strElsewhere}) {
                    for (bfs::directory_iterator it(strDir), end; it != end; ++it) {
                        setNames.insert(it->path().string());
                    }
                }
                return setNames;
            };
            const std::set<std::string> setBefore = names();
            const std::string strBytes = FileBytes(strWalletPath);
            if (c.fNoInodes && !test::FillTmpfsInodes(Dir())) ::_exit(80);
            std::string strLast;
            // The library's complaints in db.log take room too: each try has
            // its pages free whatever they took.
            for (int nTry = 0; nTry < (c.nFirstPages < 0 ? 1 : 2000); nTry++) {
                const uintmax_t nRoom = static_cast<uintmax_t>(c.nFirstPages + nTry * c.nMorePages) * 4096;
                if (c.nFirstPages >= 0 && !test::ResizeTmpfs(Dir(), test::UsedBytes(Dir()) + nRoom)) ::_exit(80);
                std::vector<std::string> vMessages;
                boost::signals2::scoped_connection conn = uiInterface.ThreadSafeMessageBox.connect(
                    [&](const std::string& strMessage, const std::string&, unsigned int) {
                        vMessages.push_back(strMessage);
                        return false;
                    });
                SetMockTime(1000 + nTry);
                if (CWallet::Verify()) {
                    Report("ok");
                    break;
                }
                std::string strLine = "refused:";
                for (const std::string& strMessage : vMessages) strLine += " " + strMessage;
                if (names() != setBefore || FileBytes(strWalletPath) != strBytes) strLine += " (changed)";
                if (strLine != strLast) Report(strLine);
                strLast = strLine;
            }
            SetMockTime(0);
            if (!c.fNoWallet && !c.fNoInodes) ReportLoadWithTheKeysMade(strFile, true);
        });
        EXPECT_EQ(vLines, c.vExpected);
    }
}

} // namespace

} // namespace encrypt_fulldisk_tests
