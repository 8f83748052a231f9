// Abandoning a payment while the disk of the wallet's database log is full
// (a tmpfs of a child's own mount namespace, filled by shrinking it to what
// it holds): the command answers the disk's error, the wallet keeps the
// payment as the file does, and a restart shows what was answered; once
// the disk has room again the payment and its child are abandoned, and
// stay so after a restart.
#include "script/standard.h"
#include "validation/validation.h"
#include "wallet/rpchelpers.h"
#include "wallet/wallet.h"

#include "child_process.h"
#include "rpc/rpc_env.h"
#include "support/helpers.h"
#include "support/tmpfs.h"
#include "wallet_chain_env.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <sys/wait.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// Helpers in a namespace of their own: they may share names with another
// file's compiled in the same unity batch.
namespace abandon_fulldisk_tests {

namespace {

const uintmax_t ROOMY_BYTES = 64 << 20;
const CAmount COIN_VALUE = 50000;

class AbandonFullDisk : public test::WalletChainTest
{
protected:
    const std::string strFile = "wallet.dat";
    std::unique_ptr<CWallet> wallet;
    CRPCTable table;
    std::string strReport;
    CScript scriptMine, scriptForeign;
    uint256 hashCoin, hashPayment, hashChild;
    int nNotices = 0;

    void SetUp() override
    {
        WalletChainTest::SetUp();
        Mine(6);
        CKey keyForeign;
        keyForeign.MakeNewKey(true);
        scriptForeign = GetScriptForDestination(keyForeign.GetPubKey().GetID());
    }

    std::string LogDir() const { return (GetDataDir() / "database").string(); }

    void Report(const std::string& strLine) { strReport += strLine + "\n"; }

    CWalletTx& Add(const std::vector<COutPoint>& vPrevouts, const std::vector<CTxOut>& vOut, int nDepth)
    {
        CMutableTransaction mtx;
        for (const COutPoint& prevout : vPrevouts) mtx.vin.emplace_back(prevout, CScript() << OP_1);
        mtx.vout = vOut;
        CWalletTx wtx(wallet.get(), MakeSharedTransaction(std::move(mtx)));
        SetDepth(wtx, nDepth);
        // A record larger than any slack the log file's last page may have.
        wtx.mapValue["comment"] = std::string(8192, '.');
        if (!wallet->AddToWallet(wtx, false)) ::_exit(78);
        return wallet->mapWallet.at(wtx.GetHash());
    }

    /** A confirmed coin, an unconfirmed payment from it outside the pool
     *  that keeps change, and a child spending that change. */
    void MakeWallet()
    {
        {
            CWalletDB create(strFile, "cr+");
        }
        wallet = std::make_unique<CWallet>(strFile);
        CKey key;
        key.MakeNewKey(true);
        scriptMine = GetScriptForDestination(key.GetPubKey().GetID());
        LOCK2(cs_main, wallet->cs_wallet);
        if (!wallet->AddKeyPubKey(key, key.GetPubKey())) ::_exit(78);
        hashCoin = Add({COutPoint(uint256S("fa"), 0)}, {CTxOut(COIN_VALUE, scriptMine)}, 6).GetHash();
        hashPayment =
            Add({COutPoint(hashCoin, 0)}, {CTxOut(30000, scriptForeign), CTxOut(19000, scriptMine)}, 0).GetHash();
        hashChild = Add({COutPoint(hashPayment, 1)}, {CTxOut(18000, scriptForeign)}, 0).GetHash();
        Serve();
    }

    void Serve()
    {
        wallet->NotifyTransactionChanged.connect([this](CWallet*, const uint256&, ChangeType) { nNotices++; });
        RegisterWalletRPCCommands(table);
        pwalletMain = wallet.get();
        test::EndWarmup();
    }

    /** Whether the payment and its child are abandoned, the balance and
     *  whether the coin is spent. */
    void ReportState(const std::string& strWhen)
    {
        LOCK2(cs_main, wallet->cs_wallet);
        Report(strWhen + ": abandoned " + std::to_string(wallet->mapWallet.at(hashPayment).isAbandoned()) +
               std::to_string(wallet->mapWallet.at(hashChild).isAbandoned()) + ", balance " +
               std::to_string(wallet->GetBalance()) + ", coin spent " + std::to_string(wallet->IsSpent(hashCoin, 0)));
    }

    void Abandon()
    {
        nNotices = 0;
        const std::string strOutcome = test::Outcome(
            [&] { return table.execute(test::Request("abandontransaction", "[\"" + hashPayment.GetHex() + "\"]")); });
        Report("abandon: " + strOutcome + ", notices " + std::to_string(nNotices));
    }

    /** Loads the wallet from its file again, as a start does. */
    void Restart()
    {
        pwalletMain = nullptr;
        wallet.reset();
        bitdb.Flush(true);
        wallet = std::make_unique<CWallet>(strFile);
        bool fFirstRun = false;
        if (wallet->LoadWallet(fFirstRun) != LOAD_OK) ::_exit(79);
        Serve();
    }

    void Resize(uintmax_t nBytes)
    {
        if (!test::ResizeTmpfs(LogDir(), nBytes)) ::_exit(80);
    }
};

TEST_F(AbandonFullDisk, AnsweredAsTheFileHoldsIt)
{
    TAVRIN_SKIP_UNLESS_ROOT();
    int nStatus = 0;
    const std::string strReported = test::RunChild(
        [&](int fd) {
            boost::filesystem::create_directories(LogDir());
            if (!test::MountPrivateTmpfs(LogDir(), "size=" + std::to_string(ROOMY_BYTES) + ",mode=0700")) {
                ::_exit(77);
            }
            // What the library has to say goes to the environment's error file.
            testing::internal::CaptureStderr();
            MakeWallet();
            Resize(test::UsedBytes(LogDir()));
            Abandon();
            ReportState("full");
            Resize(ROOMY_BYTES);
            Restart();
            ReportState("restarted");
            Abandon();
            ReportState("room");
            Restart();
            ReportState("restarted");
            pwalletMain = nullptr;
            wallet.reset();
            bitdb.Flush(true);
            testing::internal::GetCapturedStderr();
            (void)!::write(fd, strReport.data(), strReport.size());
        },
        -1, &nStatus);
    ASSERT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0)
        << "77 no tmpfs, 78 no wallet, 79 no load, 80 the tmpfs could not be resized: " << nStatus << "\n"
        << strReported;
    const std::string strUnabandoned = "abandoned 00, balance 0, coin spent 1";
    const std::string strAbandoned = "abandoned 11, balance " + std::to_string(COIN_VALUE) + ", coin spent 0";
    EXPECT_EQ(test::Lines(strReported),
              (std::vector<std::string>{
                  "abandon: error -4 Error: The abandonment could not be written to the wallet file; free some disk "
                  "space and try again, notices 0",
                  "full: " + strUnabandoned,
                  "restarted: " + strUnabandoned,
                  "abandon: null, notices 2",
                  "room: " + strAbandoned,
                  "restarted: " + strAbandoned,
              }));
}

} // namespace

} // namespace abandon_fulldisk_tests
