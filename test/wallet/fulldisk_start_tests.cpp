// A start after an unclean stop, on a disk that is full or failing: the
// recovery of the database log is refused with a message that names the
// disk, the log stays where it is, and the next start with room again brings
// back every payment the killed process committed, to the exact amount.
#include "wallet/wallet.h"

#include "validation/ui_interface.h"
#include "validation/validationstate.h"
#include "wallet/db.h"

#include "child_process.h"
#include "paid_chain_env.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

// Helpers in a namespace of their own: they may share names with another
// file's compiled in the same unity batch.
namespace fulldisk_start_tests {

namespace {

namespace bfs = boost::filesystem;

/** What the wallet holds: its own outputs that no transaction of it spends. */
CAmount Held(const CWallet& wallet)
{
    LOCK2(cs_main, wallet.cs_wallet);
    CAmount nHeld = 0;
    for (const auto& item : wallet.mapWallet) {
        const CTransaction& tx = *item.second.tx;
        for (unsigned int i = 0; i < tx.vout.size(); i++) {
            if (wallet.IsMine(tx.vout[i]) != NOT_MINE && !wallet.IsSpent(item.first, i)) nHeld += tx.vout[i].nValue;
        }
    }
    return nHeld;
}

/** A comment that makes a payment's record outgrow its page. */
std::string LongComment(const uint256& hash)
{
    return std::string(1000, '.') + hash.ToString();
}

/** Every file of a folder with its bytes. */
std::map<std::string, std::string> FolderBytes(const std::string& path)
{
    std::map<std::string, std::string> mapFiles;
    for (bfs::directory_iterator it(path), end; it != end; ++it) {
        std::ifstream in(it->path().string(), std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        mapFiles[it->path().filename().string()] = out.str();
    }
    return mapFiles;
}

/** Copies the folder's tree into another (made when missing) byte by byte,
 *  as it must across file systems. */
void CopyTree(const bfs::path& from, const bfs::path& to)
{
    bfs::create_directories(to);
    for (bfs::directory_iterator it(from), end; it != end; ++it) {
        const bfs::path target = to / it->path().filename();
        if (bfs::is_directory(it->path())) {
            CopyTree(it->path(), target);
        } else {
            std::ifstream in(it->path().string(), std::ios::binary);
            std::ofstream(target.string(), std::ios::binary) << in.rdbuf();
        }
    }
}

/** Bytes free for an unprivileged writer on the file system of path. */
uintmax_t FreeBytes(const std::string& path)
{
    struct statvfs st;
    if (::statvfs(path.c_str(), &st) != 0) return 0;
    return static_cast<uintmax_t>(st.f_bavail) * st.f_frsize;
}

/** Fills the file system with a file of the name until nFree bytes (and
 *  less than 8 KiB more) stay free; false when it cannot. */
bool FillUpTo(const std::string& strFiller, uintmax_t nFree)
{
    const int fd = ::open(strFiller.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    static const char chunk[1 << 16] = {};
    off_t nSize = 0;
    for (ssize_t n; (n = ::write(fd, chunk, sizeof(chunk))) > 0;) nSize += n;
    const bool fFull = errno == ENOSPC;
    const uintmax_t nFreeNow = FreeBytes(strFiller);
    const bool fCut = nSize >= static_cast<off_t>(nFree) && ::ftruncate(fd, nSize - nFree + nFreeNow) == 0;
    ::close(fd);
    return fFull && fCut && FreeBytes(strFiller) >= nFree && FreeBytes(strFiller) < nFree + 8192;
}

class FullDiskStart : public test::PaidChainTest
{
protected:
    static const int N_SENDS = 8;
    /** The payments the killed process committed. */
    std::vector<uint256> vSends;
    /** What the wallet held after them. */
    CAmount nHeldAfterSends = 0;

    /** A process that makes the payments, gives every payment it received
     *  a long comment and is killed: the comments are in the log alone. */
    void SendAndKill()
    {
        CKey keyForeign;
        keyForeign.MakeNewKey(true);
        const CScript scriptForeign = GetScriptForDestination(keyForeign.GetPubKey().GetID());
        int nStatus = 0;
        const std::string strReported = test::RunChild(
            [&](int fd) {
                CWallet* pwallet = CWallet::CreateWalletFromFile(strFile);
                if (!pwallet) ::_exit(4);
                pwallet->SetBroadcastTransactions(false);
                std::string strLines;
                for (int i = 0; i < N_SENDS; i++) {
                    CReserveKey reservekey(pwallet);
                    CWalletTx wtx;
                    CAmount nFee = 0;
                    int nChangePos = -1;
                    std::string strFail;
                    if (!pwallet->CreateTransaction({{scriptForeign, PELLARDS_PER_COIN / 2, false}}, wtx, reservekey,
                                                    nFee, nChangePos, strFail)) {
                        ::_exit(5);
                    }
                    CValidationState state;
                    if (!pwallet->CommitTransaction(wtx, reservekey, nullptr, state)) ::_exit(6);
                    strLines += wtx.GetHash().GetHex() + "\n";
                }
                // Each payment's record grows by a long comment through a
                // handle the kill finds open: no close writes the file out,
                // and its new pages are in the log alone.
                CWalletDB db(strFile);
                {
                    LOCK(pwallet->cs_wallet);
                    for (const uint256& hash : vPayments) {
                        CWalletTx& wtx = pwallet->mapWallet.at(hash);
                        wtx.mapValue["comment"] = LongComment(hash);
                        if (!db.WriteTx(wtx)) ::_exit(7);
                    }
                }
                strLines += std::to_string(Held(*pwallet)) + "\n";
                if (::write(fd, strLines.data(), strLines.size()) != static_cast<ssize_t>(strLines.size())) ::_exit(3);
                ::kill(::getpid(), SIGKILL);
            },
            -1, &nStatus);
        ASSERT_TRUE(WIFSIGNALED(nStatus)) << nStatus;
        const std::vector<std::string> vLines = test::Lines(strReported);
        ASSERT_EQ(vLines.size(), N_SENDS + 1u);
        vSends.clear();
        for (int i = 0; i < N_SENDS; i++) vSends.push_back(uint256S(vLines[i]));
        nHeldAfterSends = std::stoll(vLines.back());
        // Half a coin each, and fees: the sends took something.
        ASSERT_LT(nHeldAfterSends, nPaid - N_SENDS * (PELLARDS_PER_COIN / 2));
    }

    /** The start-up check in a child whose every file write fails with
     *  nError (a failed recovery keeps memory of the library's that only the
     *  end of the process frees): "ok" or "refused", then the messages it
     *  showed, one a line. */
    std::vector<std::string> StartOnAFailingDisk(int nError)
    {
        int nStatus = 0;
        const std::string strReported = test::RunChild(
            [&](int fd) {
                std::string strMessages;
                boost::signals2::scoped_connection conn = uiInterface.ThreadSafeMessageBox.connect(
                    [&](const std::string& message, const std::string&, unsigned int) {
                        strMessages += message + "\n";
                        return false;
                    });
                g_dbDiskFailureHook = [nError] { return nError; };
                const bool fOk = CWallet::Verify();
                g_dbDiskFailureHook = nullptr;
                const std::string strOut = (fOk ? "ok\n" : "refused\n") + strMessages;
                if (::write(fd, strOut.data(), strOut.size()) != static_cast<ssize_t>(strOut.size())) ::_exit(3);
            },
            -1, &nStatus);
        EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << nStatus;
        return test::Lines(strReported);
    }

    /** A start with room again: it recovers every payment and comment. */
    void CheckStartWithRoom()
    {
        ASSERT_TRUE(CWallet::Verify());
        std::unique_ptr<CWallet> wallet(CWallet::CreateWalletFromFile(strFile));
        ASSERT_TRUE(wallet);
        UnregisterValidationInterface(wallet.get());
        {
            LOCK(wallet->cs_wallet);
            for (const uint256& hash : vPayments) {
                const auto it = wallet->mapWallet.find(hash);
                ASSERT_NE(it, wallet->mapWallet.end()) << hash.ToString();
                EXPECT_EQ(it->second.mapValue["comment"], LongComment(hash));
            }
            for (const uint256& hash : vSends) EXPECT_EQ(wallet->mapWallet.count(hash), 1u) << hash.ToString();
        }
        EXPECT_EQ(Held(*wallet), nHeldAfterSends);
    }

    /** The log folders moved aside in the data directory. */
    static std::vector<std::string> MovedAside()
    {
        std::vector<std::string> vMoved;
        for (bfs::directory_iterator it(Dir()), end; it != end; ++it) {
            const std::string strName = it->path().filename().string();
            if (strName.rfind("database.", 0) == 0) vMoved.push_back(strName);
        }
        return vMoved;
    }
};

TEST_F(FullDiskStart, RefusedWithTheLogKeptThenEveryPaymentBack)
{
    const std::string strFull = "is full";
    const std::string strFailing = "reported an error";
    const struct {
        std::string strName;
        int nError;
        const std::string& strSays;
    } vCases[] = {
        {"no space left", ENOSPC, strFull},
        {"over quota", EDQUOT, strFull},
        {"past the file size limit", EFBIG, strFull},
        {"an I/O error", EIO, strFailing},
    };
    for (const auto& c : vCases) {
        SCOPED_TRACE(c.strName);
        Restore("full");
        SendAndKill();
        const std::map<std::string, std::string> mapLog = FolderBytes(PathOf("database"));
        ASSERT_FALSE(mapLog.empty());

        const int nError = c.nError;
        const std::vector<std::string> vOutcome = StartOnAFailingDisk(nError);
        ASSERT_FALSE(vOutcome.empty());
        EXPECT_EQ(vOutcome[0], "refused");
        ASSERT_EQ(vOutcome.size(), 2u);
        EXPECT_NE(vOutcome[1].find("The disk holding \"" + Dir() + "\" " + c.strSays + " (" + std::strerror(nError) +
                                   "): the wallet database could not be recovered. Nothing was moved or deleted"),
                  std::string::npos)
            << vOutcome[1];
        EXPECT_NE(vOutcome[1].find("and restart."), std::string::npos) << vOutcome[1];
        EXPECT_EQ(MovedAside(), std::vector<std::string>{});
        EXPECT_TRUE(FolderBytes(PathOf("database")) == mapLog) << "the log changed";

        CheckStartWithRoom();
    }
}

TEST_F(FullDiskStart, OnANearlyFullTmpfs)
{
    // Only root may mount; the failures injected above cover the same start
    // for everyone else. As root (CI is) the mount must work.
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    for (const uintmax_t nFreeKiB : {0u, 16u, 64u}) {
        SCOPED_TRACE(std::to_string(nFreeKiB) + " KiB free");
        Restore("full");
        SendAndKill();
        const std::string strStage = saved.path() + "/stage";
        bfs::remove_all(strStage);
        int nStatus = 0;
        // The data directory moves onto a tmpfs of the child's own mount
        // namespace: whatever happens, the tmpfs is gone with the child.
        const std::string strReported = test::RunChild(
            [&](int fd) {
                uintmax_t nBytes = 0;
                for (bfs::recursive_directory_iterator it(Dir()), end; it != end; ++it) {
                    if (bfs::is_regular_file(it->path())) nBytes += bfs::file_size(it->path());
                }
                const std::string strOptions = "size=" + std::to_string(nBytes + (8 << 20)) + ",mode=0700";
                CopyTree(Dir(), strStage);
                if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                    ::mount("tmpfs", Dir().c_str(), "tmpfs", 0, strOptions.c_str()) != 0) {
                    ::_exit(77);
                }
                CopyTree(strStage, Dir());
                if (!FillUpTo(PathOf("filler"), nFreeKiB * 1024)) ::_exit(78);

                std::string strMessages;
                boost::signals2::scoped_connection conn = uiInterface.ThreadSafeMessageBox.connect(
                    [&](const std::string& message, const std::string&, unsigned int) {
                        strMessages += message + "\n";
                        return false;
                    });
                std::string strOut = std::string(CWallet::Verify() ? "ok" : "refused") + "\n" + strMessages;
                strOut += "moved aside " + std::to_string(MovedAside().size()) + ", log " +
                          (bfs::is_directory(PathOf("database")) ? "kept" : "gone") + "\n";
                conn.disconnect();

                // Room again.
                bfs::remove(PathOf("filler"));
                if (!CWallet::Verify()) ::_exit(79);
                CWallet* pwallet = CWallet::CreateWalletFromFile(strFile);
                if (!pwallet) ::_exit(80);
                size_t nFound = 0, nComments = 0;
                {
                    LOCK(pwallet->cs_wallet);
                    for (const uint256& hash : vSends) nFound += pwallet->mapWallet.count(hash);
                    for (const uint256& hash : vPayments) {
                        const auto it = pwallet->mapWallet.find(hash);
                        const bool fFound = it != pwallet->mapWallet.end();
                        if (fFound && it->second.mapValue["comment"] == LongComment(hash)) nComments++;
                    }
                }
                strOut += "sends " + std::to_string(nFound) + ", comments " + std::to_string(nComments) + ", held " +
                          std::to_string(Held(*pwallet)) + "\n";
                if (::write(fd, strOut.data(), strOut.size()) != static_cast<ssize_t>(strOut.size())) ::_exit(3);
            },
            -1, &nStatus);
        ASSERT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0)
            << "77 no tmpfs could be mounted, 78 it could not be filled, 79/80 the start with room refused: " << nStatus
            << "\n" << strReported;
        const std::vector<std::string> vLines = test::Lines(strReported);
        ASSERT_EQ(vLines.size(), 4u) << strReported;
        EXPECT_EQ(vLines[0], "refused");
        EXPECT_NE(vLines[1].find("The disk holding \"" + Dir() + "\" is full (" + std::strerror(ENOSPC) + ")"),
                  std::string::npos)
            << vLines[1];
        EXPECT_EQ(vLines[2], "moved aside 0, log kept");
        EXPECT_EQ(vLines[3], "sends " + std::to_string(N_SENDS) + ", comments " + std::to_string(N_PAYMENTS) +
                                 ", held " + std::to_string(nHeldAfterSends));
    }
}

} // namespace

} // namespace fulldisk_start_tests
