// Encryption and passphrase changes whose writes fail, and encryptions cut
// short by a kill or a file that cannot grow: the wallet file is always all
// plain or all encrypted, and it always opens with the passphrase it had.
#include "base/utilstrencodings.h"
#include "rpc/server.h"
#include "validation/ui_interface.h"
#include "validation/validation.h"
#include "wallet/rpchelpers.h"

#include "child_process.h"
#include "rpc/rpc_env.h"
#include "support/file_limit.h"
#include "support/tmpfs.h"
#include "wallet_fixture.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>

namespace {

using test::RecordsOfType;
using test::ScopedFailingRecord;

/** What the file holds of each key: plain, encrypted, both; and master keys. */
struct KeyStates {
    size_t nPlain = 0, nCrypted = 0, nBoth = 0, nMasterKeys = 0;
};

KeyStates StatesOf(const std::map<std::string, std::string>& records)
{
    KeyStates states;
    const auto plain = RecordsOfType(records, "key"), crypted = RecordsOfType(records, "ckey");
    for (const auto& record : plain) states.nBoth += crypted.count(record.first);
    states.nPlain = plain.size();
    states.nCrypted = crypted.size();
    states.nMasterKeys = RecordsOfType(records, "mkey").size();
    return states;
}

/** A wallet of the file's master keys and encrypted keys, as a start would load them. */
std::unique_ptr<CWallet> Reopen(const std::string& strFile)
{
    auto wallet = std::make_unique<CWallet>(strFile);
    LOCK(wallet->cs_wallet);
    CDB db(strFile, "r");
    Dbc* pcursor = db.NewCursor();
    CDataStream ssKey(STREAM_DISK, CLIENT_VERSION), ssValue(STREAM_DISK, CLIENT_VERSION);
    while (pcursor && db.ReadAtCursor(pcursor, ssKey, ssValue) == 0) {
        std::string strType;
        ssKey >> strType;
        if (strType == "mkey") {
            unsigned int nID;
            ssKey >> nID;
            ssValue >> wallet->mapMasterKeys[nID];
        } else if (strType == "ckey") {
            CPubKey pubkey;
            std::vector<unsigned char> crypted;
            ssKey >> pubkey;
            ssValue >> crypted;
            EXPECT_TRUE(wallet->LoadCryptedKey(pubkey, crypted));
        }
    }
    if (pcursor) pcursor->close();
    return wallet;
}

class EncryptionFailure : public test::WalletTest
{
protected:
    void SetUp() override
    {
        test::WalletTest::SetUp();
        ForceSetArg("-keypool", "0");
    }
    void TearDown() override
    {
        g_dbWriteFailureHook = nullptr;
        fRequestShutdown = false;
        test::WalletTest::TearDown();
    }
};

TEST_F(EncryptionFailure, LostMasterKeyWriteKeepsTheWalletPlain)
{
    auto wallet = NewWallet();
    LOCK(wallet->cs_wallet);
    for (int i = 0; i < 5; i++) wallet->GenerateNewKey();
    const auto before = Records();
    {
        ScopedFailingRecord failing("mkey");
        EXPECT_FALSE(wallet->EncryptWallet("pass"));
    }
    EXPECT_FALSE(wallet->IsCrypted());
    EXPECT_TRUE(wallet->mapMasterKeys.empty());
    EXPECT_EQ(wallet->nMasterKeyMaxID, 0u);
    EXPECT_EQ(Records(), before);
    EXPECT_FALSE(ShutdownRequested());
    // Still usable, and a later encryption works.
    const CPubKey key = wallet->GenerateNewKey();
    EXPECT_TRUE(RecordsOfType(Records(), "key").count("41" + test::Hex(key)));
    ASSERT_TRUE(wallet->EncryptWallet("pass"));
    EXPECT_EQ(wallet->mapMasterKeys.begin()->first, 1u);
    EXPECT_EQ(StatesOf(Records()).nCrypted, 6u);
}

TEST_F(EncryptionFailure, LostPassphraseChangeKeepsTheOldPassphrase)
{
    for (const bool fLocked : {true, false}) {
        SCOPED_TRACE(fLocked);
        {
            auto wallet = NewWallet();
            LOCK(wallet->cs_wallet);
            wallet->GenerateNewKey();
            ASSERT_TRUE(wallet->EncryptWallet("old"));
            if (!fLocked) {
                ASSERT_TRUE(wallet->Unlock("old"));
            }
            const CMasterKey kBefore = wallet->mapMasterKeys.at(1);
            {
                ScopedFailingRecord failing("mkey");
                EXPECT_FALSE(wallet->ChangeWalletPassphrase("old", "new"));
            }
            EXPECT_EQ(wallet->IsLocked(), fLocked);
            EXPECT_EQ(wallet->mapMasterKeys.at(1).vchCryptedKey, kBefore.vchCryptedKey);
            EXPECT_EQ(wallet->mapMasterKeys.at(1).nDeriveIterations, kBefore.nDeriveIterations);
            wallet->Lock();
            EXPECT_FALSE(wallet->Unlock("new"));
            EXPECT_TRUE(wallet->Unlock("old"));
        }
        bitdb.Flush(false);
        {
            auto reopened = Reopen(strFile);
            LOCK(reopened->cs_wallet);
            EXPECT_FALSE(reopened->Unlock("new"));
            EXPECT_TRUE(reopened->Unlock("old"));
        }
        bitdb.Flush(false);
        ASSERT_TRUE(bitdb.RemoveDb(strFile));
    }
}

TEST_F(EncryptionFailure, LostPoolWriteIsAnError)
{
    ForceSetArg("-keypool", "3");
    auto wallet = NewWallet();
    LOCK(wallet->cs_wallet);
    ScopedFailingRecord failing("pool");
    for (const auto& f : std::vector<std::function<void()>>{[&] { wallet->NewKeyPool(); }, [&] { wallet->TopUpKeyPool(); }}) {
        try {
            f();
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_TRUE(std::string(e.what()) == "NewKeyPool: writing generated key failed" ||
                        std::string(e.what()) == "TopUpKeyPool: writing generated key failed")
                << e.what();
        }
    }
    EXPECT_TRUE(wallet->setKeyPool.empty());
}

/** A write of the encryption's transaction that fails: of the encrypted
 *  keys, the new HD master key's chain, or the new pool. The transaction is
 *  aborted, so the file keeps the plain wallet, and the node stops. */
TEST_F(EncryptionFailure, FailedWriteInTheTransactionStopsTheNode)
{
    ForceSetArg("-keypool", "3");
    for (const char* pszType : {"ckey", "hdchain", "pool"}) {
        SCOPED_TRACE(pszType);
        fRequestShutdown = false;
        {
            auto wallet = NewWallet();
            LOCK(wallet->cs_wallet);
            wallet->SetHDMasterKey(wallet->GenerateNewHDMasterKey());
            ASSERT_TRUE(wallet->TopUpKeyPool());
            for (int i = 0; i < 5; i++) wallet->GenerateNewKey();
            const auto before = Records();
            std::vector<std::string> messages;
            boost::signals2::scoped_connection conn = uiInterface.ThreadSafeMessageBox.connect(
                [&](const std::string& message, const std::string&, unsigned int style) {
                    messages.push_back(message);
                    EXPECT_TRUE(style & CClientUIInterface::ICON_ERROR);
                    return false;
                });
            {
                ScopedFailingRecord failing(pszType);
                EXPECT_FALSE(wallet->EncryptWallet("pass"));
            }
            EXPECT_EQ(messages, std::vector<std::string>{"Error: The wallet could not be encrypted (is the disk full?) "
                                                         "and stays unencrypted; the node is shutting down. Free some "
                                                         "disk space and restart."});
            EXPECT_TRUE(ShutdownRequested());
            EXPECT_TRUE(wallet->IsLocked());
            // The aborted transaction left the file plain.
            EXPECT_EQ(Records(), before);
        }
        bitdb.Flush(false);
        ASSERT_TRUE(bitdb.RemoveDb(strFile));
    }
}

/** A failure after the commit of an encryption (and none): the wallet always
 *  ends encrypted and locked, the failure is reported, and once the file is
 *  rewritten no file of the data folder, the database log included, holds a
 *  plain key, before any flush or shutdown. A refused rewrite is finished
 *  by encrypting again with the same passphrase. */
TEST_F(EncryptionFailure, AfterTheCommitTheWalletEndsLockedAndRewritten)
{
    struct Row {
        const char* pszName;
        bool fHD;
        const char* pszFailingType;
        const char* pszOperation;
    };
    const std::vector<Row> rows{
        {"no failure", true, nullptr, nullptr},
        {"refused rewrite", false, "ckey", "rewrite"},
    };
    ForceSetArg("-keypool", "3");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pszName);
        std::vector<std::string> messages;
        boost::signals2::scoped_connection conn = uiInterface.ThreadSafeMessageBox.connect(
            [&](const std::string& message, const std::string&, unsigned int) {
                messages.push_back(message);
                return false;
            });
        {
            auto wallet = NewWallet();
            LOCK(wallet->cs_wallet);
            if (row.fHD) wallet->SetHDMasterKey(wallet->GenerateNewHDMasterKey());
            ASSERT_TRUE(wallet->TopUpKeyPool());
            for (int i = 0; i < 5; i++) wallet->GenerateNewKey();
            std::vector<test::Bytes> secrets = test::SecretsOf(*wallet);
            ASSERT_GE(secrets.size(), 9u);

            bool fResult = false;
            std::string strThrown;
            {
                std::unique_ptr<ScopedFailingRecord> failing;
                if (row.pszFailingType) failing = std::make_unique<ScopedFailingRecord>(row.pszFailingType, row.pszOperation);
                try {
                    fResult = wallet->EncryptWallet("pass");
                } catch (const std::runtime_error& e) {
                    strThrown = e.what();
                }
            }
            EXPECT_EQ(strThrown, "");
            EXPECT_EQ(fResult, row.pszFailingType == nullptr);
            EXPECT_TRUE(wallet->IsCrypted());
            EXPECT_TRUE(wallet->IsLocked());
            EXPECT_TRUE(test::SecretsOf(*wallet).empty());
            EXPECT_FALSE(ShutdownRequested());

            // The caller tells the user of a refused rewrite.
            EXPECT_TRUE(messages.empty());
            if (std::string(row.pszName) == "refused rewrite") {
                EXPECT_TRUE(wallet->IsEncryptionRewritePending());
                // Only the passphrase the wallet was encrypted with finishes it.
                EXPECT_FALSE(wallet->EncryptWallet("other"));
                ASSERT_TRUE(wallet->EncryptWallet("pass"));
                EXPECT_TRUE(wallet->IsLocked());
                EXPECT_FALSE(wallet->EncryptWallet("pass"));
            }
            EXPECT_FALSE(wallet->IsEncryptionRewritePending());

            // The keys made after the commit count too.
            ASSERT_TRUE(wallet->Unlock("pass"));
            const std::vector<test::Bytes> after = test::SecretsOf(*wallet);
            EXPECT_GE(after.size(), secrets.size());
            secrets.insert(secrets.end(), after.begin(), after.end());
            ASSERT_TRUE(wallet->Lock());
            EXPECT_EQ(test::FilesHoldingSecrets(Dir(), secrets), (std::map<std::string, size_t>{}));

            // The environment opened again serves the wallet.
            EXPECT_TRUE(RecordsOfType(Records(), "key").empty());
            ASSERT_TRUE(wallet->Unlock("pass"));
            const CPubKey fresh = wallet->GenerateNewKey();
            EXPECT_TRUE(RecordsOfType(Records(), "ckey").count("21" + test::Hex(fresh)));
        }
        bitdb.Flush(false);
        {
            auto reopened = Reopen(strFile);
            LOCK(reopened->cs_wallet);
            EXPECT_TRUE(reopened->Unlock("pass"));
        }
        bitdb.Flush(false);
        ASSERT_TRUE(bitdb.RemoveDb(strFile));
    }
}

/** An encryption whose rewrite a full disk refuses, through the command: the
 *  answer says that the wallet is encrypted with the passphrase, the status
 *  says so too, another passphrase is refused, and once there is room the
 *  same call, or a start, rewrites the file: then no file holds a plain key.
 *  The data directory is a tmpfs of a child's own mount namespace, shrunk to
 *  leave room for the encryption's commit but not for a copy of the file. */
TEST_F(EncryptionFailure, ARewriteAFullDiskRefusesIsAnsweredAsAnEncryption)
{
    // Only root may mount; the rewrite refused above covers the rest for everyone.
    TAVRIN_SKIP_UNLESS_ROOT();
    const std::string strPending =
        "error -4 Error: The wallet is now encrypted with this passphrase; keep it, the wallet cannot be opened "
        "without it. But the wallet file could not be rewritten (is the disk full?), so old unencrypted keys may "
        "remain in it until the rewrite succeeds. Free some disk space, then call encryptwallet again with the same "
        "passphrase, or restart the node: the rewrite is tried again at each start. The node keeps running; it stops "
        "once the rewrite is done.";
    const std::string strDone =
        "wallet encrypted; TAVRIN server stopping, restart to run with encrypted wallet. The keypool has been "
        "flushed and a new HD seed was generated (if you are using HD). You need to make a new backup.";
    ForceSetArg("-keypool", "3");
    for (const bool fRestart : {false, true}) {
        SCOPED_TRACE(fRestart ? "restart" : "same call again");
        int nStatus = 0;
        const std::string strReported = test::RunChild(
            [&](int fd) {
                const std::string strDir = Dir();
                if (!test::MountPrivateTmpfs(strDir, "size=64m,mode=0700")) ::_exit(77);
                const auto resize = [&](uintmax_t nBytes) { return test::ResizeTmpfs(strDir, nBytes); };
                std::string strOut;
                const auto report = [&](const std::string& strLine) { strOut += strLine + "\n"; };

                auto wallet = NewWallet();
                std::vector<test::Bytes> secrets;
                {
                    LOCK(wallet->cs_wallet);
                    wallet->SetHDMasterKey(wallet->GenerateNewHDMasterKey());
                    if (!wallet->TopUpKeyPool()) ::_exit(78);
                    for (int i = 0; i < 5; i++) wallet->GenerateNewKey();
                    secrets = test::SecretsOf(*wallet);
                }
                // Two megabytes of records the encryption leaves alone, which
                // a rewrite copies.
                {
                    CWalletDB db(strFile);
                    for (uint64_t n = 1; n <= 128; n++) {
                        CAccountingEntry entry;
                        entry.strAccount = "filler";
                        entry.strComment = std::string(16384, 'c');
                        if (!db.WriteAccountingEntry(n, entry)) ::_exit(79);
                    }
                }
                bitdb.Flush(false);
                if (!resize(test::UsedBytes(strDir) + (512 << 10))) ::_exit(80);

                CRPCTable table;
                RegisterWalletRPCCommands(table);
                pwalletMain = wallet.get();
                test::EndWarmup();
                const auto call = [&](const std::string& strMethod, const std::string& strParams) {
                    return test::Outcome([&] { return table.execute(test::Request(strMethod, strParams)); });
                };
                report(call("encryptwallet", "[\"pass\"]"));
                const UniValue info = table.execute(test::Request("getwalletinfo"));
                report("unlocked_until " + info["unlocked_until"].write() + ", locked " +
                       std::to_string(wallet->IsLocked()) + ", pending " +
                       std::to_string(wallet->IsEncryptionRewritePending()) + ", shutdown " +
                       std::to_string(ShutdownRequested()));
                report(call("encryptwallet", "[\"other\"]"));
                report(call("encryptwallet", "[\"pass\"]"));

                // Room again.
                if (!resize(64 << 20)) ::_exit(81);
                if (fRestart) {
                    pwalletMain = nullptr;
                    wallet.reset();
                    bitdb.Flush(true);
                    wallet = std::make_unique<CWallet>(strFile);
                    bool fFirstRun = false;
                    report("load " + std::to_string(wallet->LoadWallet(fFirstRun)));
                } else {
                    report(call("encryptwallet", "[\"pass\"]"));
                }
                report("pending " + std::to_string(wallet->IsEncryptionRewritePending()) + ", shutdown " +
                       std::to_string(ShutdownRequested()));
                // The keys made after the commit count too.
                {
                    LOCK(wallet->cs_wallet);
                    if (!wallet->Unlock("pass")) ::_exit(82);
                    const std::vector<test::Bytes> after = test::SecretsOf(*wallet);
                    secrets.insert(secrets.end(), after.begin(), after.end());
                    report("keys " + std::to_string(after.size() >= 9) + ", files holding them " +
                           std::to_string(test::FilesHoldingSecrets(strDir, secrets).size()));
                }
                pwalletMain = nullptr;
                wallet.reset();
                bitdb.Flush(true);
                (void)!::write(fd, strOut.data(), strOut.size());
            },
            -1, &nStatus);
        ASSERT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0)
            << "77 no tmpfs, 78-79 no wallet, 80-81 the tmpfs could not be resized, 82 no unlock: " << nStatus << "\n"
            << strReported;
        const std::vector<std::string> vLines = test::Lines(strReported);
        ASSERT_EQ(vLines.size(), 7u) << strReported;
        EXPECT_EQ(vLines[0], strPending);
        EXPECT_EQ(vLines[1], "unlocked_until 0, locked 1, pending 1, shutdown 0");
        EXPECT_EQ(vLines[2], "error -15 Error: running with an encrypted wallet, but encryptwallet was called.");
        EXPECT_EQ(vLines[3], strPending);
        EXPECT_EQ(vLines[4], fRestart ? "load " + std::to_string(LOAD_OK) : strDone);
        EXPECT_EQ(vLines[5], std::string("pending 0, shutdown ") + (fRestart ? "0" : "1"));
        EXPECT_EQ(vLines[6], "keys 1, files holding them 0");
    }
}

/** Runs body in a child; kills it after nKillAfterMs unless that is negative.
 *  Returns the child's wait status. */
int RunChild(const std::function<void()>& body, int nKillAfterMs)
{
    int nStatus = 0;
    test::RunChild([&](int) { body(); }, nKillAfterMs, &nStatus);
    return nStatus;
}

class EncryptionCut : public EncryptionFailure
{
protected:
    std::vector<CKey> vKeys;

    /** A plain 500-key wallet file, kept aside as plain.dat. */
    void MakePlainFile()
    {
        vKeys.resize(500);
        {
            CWalletDB db(strFile, "cr+");
            for (CKey& key : vKeys) {
                key.MakeNewKey(true);
                ASSERT_TRUE(db.WriteKey(key.GetPubKey(), key.GetPrivKey(), CKeyMetadata(1600000000)));
            }
        }
        bitdb.Flush(true);
        boost::filesystem::copy_file(PathOf(strFile), PathOf("plain.dat"));
    }

    void RestorePlainFile()
    {
        bitdb.Flush(true);
        boost::filesystem::remove_all(PathOf("database"));
        boost::filesystem::copy_file(PathOf("plain.dat"), PathOf(strFile),
                                     boost::filesystem::copy_option::overwrite_if_exists);
    }

    /** The wallet of the file's keys, encrypted. */
    void EncryptInChild()
    {
        CWallet wallet(strFile);
        LOCK(wallet.cs_wallet);
        wallet.fFileBacked = false;
        for (const CKey& key : vKeys) wallet.AddKeyPubKey(key, key.GetPubKey());
        wallet.fFileBacked = true;
        if (!wallet.EncryptWallet("pass")) ::_exit(5);
    }

    /** Checks that the file's keys are all plain or all encrypted; its states. */
    KeyStates ExpectAllOrNothing()
    {
        const KeyStates states = StatesOf(test::ReadAllRecords(strFile));
        EXPECT_EQ(states.nBoth, 0u);
        EXPECT_TRUE((states.nPlain == 500 && states.nCrypted == 0) || (states.nPlain == 0 && states.nCrypted == 500))
            << states.nPlain << " plain, " << states.nCrypted << " encrypted";
        EXPECT_EQ(states.nMasterKeys, states.nCrypted ? 1u : 0u);
        return states;
    }
};

TEST_F(EncryptionCut, KilledAtRandomMoments)
{
    MakePlainFile();
    std::mt19937 rng(std::random_device{}());
    int nEncrypted = 0;
    for (int run = 0; run < 20; run++) {
        RestorePlainFile();
        const int nKillAfterMs = std::uniform_int_distribution<int>(0, 1200)(rng);
        SCOPED_TRACE("killed after " + std::to_string(nKillAfterMs) + " ms");
        const int nStatus = RunChild([&] { EncryptInChild(); }, nKillAfterMs);
        ASSERT_TRUE(WIFSIGNALED(nStatus) || (WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0));
        nEncrypted += ExpectAllOrNothing().nCrypted > 0;
    }
    RecordProperty("encrypted", nEncrypted);
}

TEST_F(EncryptionCut, FileThatCannotGrow)
{
    MakePlainFile();
    RestorePlainFile();
    const size_t nSize = boost::filesystem::file_size(PathOf(strFile));
    const int nStatus = RunChild(
        [&] {
            test::ScopedFileSizeLimit limit(nSize + 8192);
            EncryptInChild();
        },
        -1);
    ASSERT_TRUE(WIFEXITED(nStatus));
    ExpectAllOrNothing();
}

} // namespace
