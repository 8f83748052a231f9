// A start after an unclean stop, on a disk that is full or failing (the data
// folder's, or the wallet file's own through a link): the recovery of the
// database log is refused with a message that names the disk, the log stays
// where it is, and the next start with room again brings back every payment
// the killed process committed, to the exact amount.
#include "wallet/wallet.h"

#include "base/datafiles.h"
#include "script/base58.h"
#include "validation/ui_interface.h"
#include "validation/validationstate.h"
#include "wallet/db.h"
#include "wallet/dbfiles.h"
#include "wallet/walletdb.h"

#include "child_process.h"
#include "paid_chain_env.h"
#include "support/tmpfs.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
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

using test::FileBytes;
using test::FolderBytes;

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

    /** The paying process's work: the payments, then a long comment on
     *  every payment it received, written through a handle the kill finds
     *  open (no close writes the file out: the comments' pages are in the
     *  log alone). Reports each payment's hash and what the wallet holds
     *  after them, one a line. With fFillDisk it then fills the disk and
     *  writes the same comments again until the disk refuses one: the log's
     *  last writes are cut short, and whichever of them got through changes
     *  nothing. Ends killed (SIGKILL). */
    void PayAndComment(int fd, bool fFillDisk)
    {
        CKey keyForeign;
        keyForeign.MakeNewKey(true);
        const CScript scriptForeign = GetScriptForDestination(keyForeign.GetPubKey().GetID());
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
            if (!pwallet->CreateTransaction({{scriptForeign, PELLARDS_PER_COIN / 2, false}}, wtx, reservekey, nFee,
                                            nChangePos, strFail)) {
                ::_exit(5);
            }
            CValidationState state;
            if (!pwallet->CommitTransaction(wtx, reservekey, nullptr, state)) ::_exit(6);
            strLines += wtx.GetHash().GetHex() + "\n";
        }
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
        if (fFillDisk) {
            if (!FillUpTo(PathOf("filler"), 0)) ::_exit(8);
            LOCK(pwallet->cs_wallet);
            bool fRefused = false;
            for (int nRound = 0; nRound < 8 && !fRefused; nRound++) {
                for (const uint256& hash : vPayments) {
                    if ((fRefused = !db.WriteTx(pwallet->mapWallet.at(hash)))) break;
                }
            }
            if (!fRefused) ::_exit(9);
        }
        ::kill(::getpid(), SIGKILL);
    }

    /** Reads what PayAndComment reported into vSends and nHeldAfterSends. */
    void ReadPayments(const std::string& strReported)
    {
        const std::vector<std::string> vLines = test::Lines(strReported);
        ASSERT_EQ(vLines.size(), N_SENDS + 1u);
        vSends.clear();
        for (int i = 0; i < N_SENDS; i++) vSends.push_back(uint256S(vLines[i]));
        nHeldAfterSends = std::stoll(vLines.back());
        // Half a coin each, and fees: the sends took something.
        ASSERT_LT(nHeldAfterSends, nPaid - N_SENDS * (PELLARDS_PER_COIN / 2));
    }

    /** A process that pays and comments on a roomy disk and is killed. */
    void SendAndKill()
    {
        int nStatus = 0;
        const std::string strReported = test::RunChild([&](int fd) { PayAndComment(fd, false); }, -1, &nStatus);
        ASSERT_TRUE(WIFSIGNALED(nStatus)) << nStatus;
        ReadPayments(strReported);
    }

    /** The start-up check in a child whose disk fails every call the seam
     *  hook stands in for with nError (a failed recovery keeps memory of the
     *  library's that only the end of the process frees): "ok" or
     *  "refused", then the messages it showed, one a line. */
    std::vector<std::string> StartOnAFailingDisk(std::function<int()>& hook, int nError)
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
                hook = [nError] { return nError; };
                const bool fOk = CWallet::Verify();
                hook = nullptr;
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

    /** The bytes of the log's files and of the wallet file, by name. */
    std::map<std::string, std::string> LogAndWalletBytes() const
    {
        std::map<std::string, std::string> mapFiles = FolderBytes(PathOf("database"));
        mapFiles[strFile] = FileBytes(PathOf(strFile));
        return mapFiles;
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

    /** Moves the data directory onto a tmpfs of this process's own mount
     *  namespace, with room for its files and 8 MiB more (staged in
     *  strStage): whatever happens, the tmpfs is gone with the process.
     *  False when no tmpfs could be mounted. */
    static bool MoveOntoTmpfs(const std::string& strStage)
    {
        uintmax_t nBytes = 0;
        for (bfs::recursive_directory_iterator it(Dir()), end; it != end; ++it) {
            if (bfs::is_regular_file(it->path())) nBytes += bfs::file_size(it->path());
        }
        const std::string strOptions = "size=" + std::to_string(nBytes + (8 << 20)) + ",mode=0700";
        bfs::remove_all(strStage);
        CopyTree(Dir(), strStage);
        if (!test::MountPrivateTmpfs(Dir(), strOptions)) return false;
        CopyTree(strStage, Dir());
        return true;
    }

    /** The start-up check: "ok" or "refused", the messages it showed, then
     *  how many log folders it moved aside and whether the log is in place,
     *  one a line. */
    static std::string StartReport()
    {
        std::string strMessages;
        boost::signals2::scoped_connection conn = uiInterface.ThreadSafeMessageBox.connect(
            [&](const std::string& message, const std::string&, unsigned int) {
                strMessages += message + "\n";
                return false;
            });
        std::string strOut = std::string(CWallet::Verify() ? "ok" : "refused") + "\n" + strMessages;
        return strOut + "moved aside " + std::to_string(MovedAside().size()) + ", log " +
               (bfs::is_directory(PathOf("database")) ? "kept" : "gone") + "\n";
    }

    /** Room again (the filler goes): a start and what the wallet it loads
     *  holds, as "sends N, comments N, held N"; the process ends with 79 or
     *  80 when the start or the load is refused. */
    std::string RoomAgainReport()
    {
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
        return "sends " + std::to_string(nFound) + ", comments " + std::to_string(nComments) + ", held " +
               std::to_string(Held(*pwallet)) + "\n";
    }

    /** What RoomAgainReport says of a wallet that holds everything it should. */
    std::string EverythingBack() const
    {
        return "sends " + std::to_string(N_SENDS) + ", comments " + std::to_string(N_PAYMENTS) + ", held " +
               std::to_string(nHeldAfterSends);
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
        const std::vector<std::string> vOutcome = StartOnAFailingDisk(g_dbDiskFailureHook, nError);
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

TEST_F(FullDiskStart, LogThatTheDiskCannotReadStays)
{
    Restore("full");
    SendAndKill();
    // The library's recovery fails on its first log file, as on one the
    // disk cannot read: the library does not tell the two apart, and its
    // reads of the log cannot be watched. The disk's error on the check's
    // own reads of the log tells them apart.
    const std::string strLog = PathOf("database/log.0000000001");
    {
        std::fstream log(strLog, std::ios::in | std::ios::out | std::ios::binary);
        ASSERT_TRUE(log.is_open());
        log << std::string(4096, '\x5a');
    }
    const std::map<std::string, std::string> mapLog = FolderBytes(PathOf("database"));
    const std::vector<std::string> vOutcome = StartOnAFailingDisk(g_dbLogReadFailureHook, EIO);
    ASSERT_EQ(vOutcome.size(), 2u);
    EXPECT_EQ(vOutcome[0], "refused");
    EXPECT_NE(vOutcome[1].find("The disk holding \"" + Dir() + "\" reported an error (" + std::strerror(EIO) +
                               "): the wallet database could not be recovered. Nothing was moved or deleted"),
              std::string::npos)
        << vOutcome[1];
    EXPECT_EQ(MovedAside(), std::vector<std::string>{});
    EXPECT_TRUE(FolderBytes(PathOf("database")) == mapLog) << "the log changed";
}

TEST_F(FullDiskStart, OnANearlyFullTmpfs)
{
    // Only root may mount; the failures injected above cover the same start
    // for everyone else. As root (CI is) the mount must work. A recovery may
    // write every page the log holds and start a new log file: room for the
    // pages alone is not enough either. A wallet file that lacks pages is
    // checked through copies of the log and of it, recovered alike, first:
    // room for the recovery alone is not enough then. The refusal names
    // the room needed, in whole MiB.
    TAVRIN_SKIP_UNLESS_ROOT();
    // Each case: its name, whether the wallet file lacks its second half at
    // the start, the room left free and the room the refusal names, given
    // the bytes of the log and of the wallet file. Room left free is
    // rounded up to whole pages, which is what the disk frees.
    using Room = uintmax_t (*)(uintmax_t nLogBytes, uintmax_t nWalletBytes);
    const Room recovery = [](uintmax_t nLogBytes, uintmax_t) -> uintmax_t { return nLogBytes + LOG_FILE_BYTES; };
    const struct {
        const char* pszName;
        bool fCutShort;
        bool fDamaged;
        Room free;
        Room needed;
    } vCases[] = {
        {"nothing free", false, false, [](uintmax_t, uintmax_t) -> uintmax_t { return 0; }, recovery},
        {"16 KiB free", false, false, [](uintmax_t, uintmax_t) -> uintmax_t { return 16 << 10; }, recovery},
        {"64 KiB free", false, false, [](uintmax_t, uintmax_t) -> uintmax_t { return 64 << 10; }, recovery},
        {"the log's size and half a MiB free", false, false,
         [](uintmax_t nLogBytes, uintmax_t) -> uintmax_t { return (nLogBytes + (512 << 10) + 4095) / 4096 * 4096; },
         recovery},
        // The copies whole, and their recovery.
        {"a wallet file lacking pages, room for the recovery and the file", true, false,
         [](uintmax_t nLogBytes, uintmax_t nWalletBytes) -> uintmax_t {
             return (nLogBytes + LOG_FILE_BYTES + nWalletBytes + 4095) / 4096 * 4096;
         },
         [](uintmax_t nLogBytes, uintmax_t nWalletBytes) -> uintmax_t {
             return nLogBytes + nWalletBytes + nLogBytes + LOG_FILE_BYTES;
         }},
        // A damaged log is copied aside as found before its recovery.
        {"a damaged log, room for the recovery alone", false, true,
         [](uintmax_t nLogBytes, uintmax_t) -> uintmax_t { return (nLogBytes + LOG_FILE_BYTES + 4095) / 4096 * 4096; },
         [](uintmax_t nLogBytes, uintmax_t) -> uintmax_t { return nLogBytes + nLogBytes + LOG_FILE_BYTES; }},
    };
    for (const auto& c : vCases) {
        SCOPED_TRACE(c.pszName);
        Restore("full");
        SendAndKill();
        uintmax_t nLogBytes = 0;
        for (const auto& file : FolderBytes(PathOf("database"))) nLogBytes += file.second.size();
        const std::string strWhole = FileBytes(PathOf(strFile));
        ASSERT_GT(strWhole.size(), 24u);
        uint32_t nPageSize = 0;
        std::memcpy(&nPageSize, strWhole.data() + 20, sizeof(nPageSize));
        ASSERT_GT(nPageSize, 0u);
        const uintmax_t nWalletBytes = c.fCutShort ? strWhole.size() / nPageSize / 2 * nPageSize : strWhole.size();
        const uintmax_t nFree = c.free(nLogBytes, nWalletBytes);
        const uintmax_t nNeeded = c.needed(nLogBytes, nWalletBytes);
        int nStatus = 0;
        const std::string strReported = test::RunChild(
            [&](int fd) {
                if (!MoveOntoTmpfs(saved.path() + "/stage")) ::_exit(77);
                bfs::resize_file(PathOf(strFile), nWalletBytes);
                if (c.fDamaged) {
                    // Bytes where the last log file's records never reached
                    // (a log file is made at its full size, zero until
                    // written): what a damaged record hid.
                    const std::map<std::string, std::string> mapLog = FolderBytes(PathOf("database"));
                    if (mapLog.empty()) ::_exit(82);
                    const std::string strLast = mapLog.rbegin()->first;
                    const uintmax_t nSize = bfs::file_size(PathOf("database/" + strLast));
                    if (nSize < (64 << 10)) ::_exit(82);
                    std::fstream f(PathOf("database/" + strLast), std::ios::binary | std::ios::in | std::ios::out);
                    f.seekp(static_cast<std::streamoff>(nSize - 4096));
                    f << std::string(4096, '\xab');
                }
                const std::map<std::string, std::string> mapFiles = LogAndWalletBytes();
                if (!FillUpTo(PathOf("filler"), nFree)) ::_exit(78);
                std::string strOut = StartReport();
                strOut += LogAndWalletBytes() == mapFiles ? "files unchanged\n" : "files changed\n";
                // Room again, and the whole file back.
                bfs::remove(PathOf("filler"));
                std::ofstream(PathOf(strFile), std::ios::binary | std::ios::trunc) << strWhole;
                strOut += RoomAgainReport();
                if (::write(fd, strOut.data(), strOut.size()) != static_cast<ssize_t>(strOut.size())) ::_exit(3);
            },
            -1, &nStatus);
        ASSERT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0)
            << "77 no tmpfs could be mounted, 78 it could not be filled, 79/80 the start with room refused, 82 no "
               "log file to damage: "
            << nStatus
            << "\n" << strReported;
        const std::vector<std::string> vLines = test::Lines(strReported);
        ASSERT_EQ(vLines.size(), 5u) << strReported;
        EXPECT_EQ(vLines[0], "refused");
        EXPECT_EQ(vLines[1], "The disk holding \"" + Dir() + "\" is full (" + std::strerror(ENOSPC) +
                                 "): the wallet database could not be recovered without " +
                                 std::to_string((nNeeded + (1 << 20) - 1) >> 20) +
                                 " MiB free on it. Nothing was moved or deleted; free some disk space and restart.");
        EXPECT_EQ(vLines[2], "moved aside 0, log kept");
        EXPECT_EQ(vLines[3], "files unchanged");
        EXPECT_EQ(vLines[4], EverythingBack());
    }
}

TEST_F(FullDiskStart, FilledWhilePaying)
{
    // The paying process fills the tmpfs itself: the last writes of its log
    // are cut short, and so are the writes of a recovery with little room.
    // Starts without the room a recovery may need touch nothing (with 256
    // KiB free or more one would get far enough to change the wallet file
    // before the disk cuts it off); with room again everything is back.
    TAVRIN_SKIP_UNLESS_ROOT();
    Restore("full");
    const uintmax_t vFreeKiB[] = {16, 64, 320};
    int nStatus = 0;
    const std::string strReported = test::RunChild(
        [&](int fd) {
            if (!MoveOntoTmpfs(saved.path() + "/stage")) ::_exit(77);
            int nPayStatus = 0;
            const std::string strPaid = test::RunChild([&](int fdPay) { PayAndComment(fdPay, true); }, -1, &nPayStatus);
            if (!WIFSIGNALED(nPayStatus)) ::_exit(81);
            ReadPayments(strPaid);
            std::string strOut = strPaid;
            const std::map<std::string, std::string> mapFiles = LogAndWalletBytes();
            for (const uintmax_t nFreeKiB : vFreeKiB) {
                if (!FillUpTo(PathOf("filler"), nFreeKiB * 1024)) ::_exit(78);
                strOut += StartReport();
                strOut += LogAndWalletBytes() == mapFiles ? "files unchanged\n" : "files changed\n";
            }
            // Recoveries begun all the same (by an open without the check):
            // with 700 KiB free the disk cuts one of their writes short, and
            // each must fail with the disk's own error.
            if (!FillUpTo(PathOf("filler"), 700 * 1024)) ::_exit(78);
            for (int i = 0; i < 2; i++) {
                const bool fOpen = bitdb.Open(GetDataDir());
                strOut += std::string("open ") + (fOpen ? "ok" : std::strerror(bitdb.GetOpenDiskError())) + "\n";
            }
            strOut += RoomAgainReport();
            if (::write(fd, strOut.data(), strOut.size()) != static_cast<ssize_t>(strOut.size())) ::_exit(3);
        },
        -1, &nStatus);
    ASSERT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0)
        << "77 no tmpfs could be mounted, 78 it could not be filled, 79/80 the start with room refused, 81 the "
           "payer was not killed: "
        << nStatus << "\n" << strReported;
    std::vector<std::string> vLines = test::Lines(strReported);
    ASSERT_GT(vLines.size(), N_SENDS + 1u) << strReported;
    std::string strPaid;
    for (int i = 0; i <= N_SENDS; i++) strPaid += vLines[i] + "\n";
    ReadPayments(strPaid);
    vLines.erase(vLines.begin(), vLines.begin() + N_SENDS + 1);
    ASSERT_EQ(vLines.size(), 4 * (sizeof(vFreeKiB) / sizeof(vFreeKiB[0])) + 3) << strReported;
    for (size_t i = 0; i < sizeof(vFreeKiB) / sizeof(vFreeKiB[0]); i++) {
        SCOPED_TRACE(std::to_string(vFreeKiB[i]) + " KiB free");
        EXPECT_EQ(vLines[4 * i], "refused");
        EXPECT_NE(vLines[4 * i + 1].find("The disk holding \"" + Dir() + "\" is full (" + std::strerror(ENOSPC) + ")"),
                  std::string::npos)
            << vLines[4 * i + 1];
        EXPECT_EQ(vLines[4 * i + 2], "moved aside 0, log kept");
        EXPECT_EQ(vLines[4 * i + 3], "files unchanged");
    }
    const std::string strOpen = std::string("open ") + std::strerror(ENOSPC);
    EXPECT_EQ(std::vector<std::string>(vLines.end() - 3, vLines.end() - 1), std::vector<std::string>(2, strOpen));
    EXPECT_EQ(vLines.back(), EverythingBack());
}

TEST_F(FullDiskStart, AFileWhoseGrowthTheDiskFailedIsCompletedByItsLog)
{
    // A run whose wallet file grew on a disk that then filled up: the
    // checkpoint after the growth wrote the first page, which counts the
    // new pages, but none of them, and the run was killed. The file lacks
    // pages that only the log holds: a recovery of copies shows the log
    // completes it, and the start opens it whole. A copy refused for a
    // reason of the user's (a folder of theirs where it goes) refuses the
    // start, and a disk's error met while the copies are recovered (a file
    // size limit the copies fit under, not the file as the recovery grows
    // it) is told as the disk's; neither changes anything, and the next
    // start opens the wallet whole.
    TAVRIN_SKIP_UNLESS_ROOT();
    const int N_BEFORE = 700, N_GROWN = 150;
    const auto address = [](int i) {
        std::vector<unsigned char> vch(20, 1);
        vch[0] = static_cast<unsigned char>(i & 0xff);
        vch[1] = static_cast<unsigned char>(i >> 8);
        return CTAVRINAddress(CKeyID(uint160(vch))).ToString();
    };
    const auto label = [](int i) { return std::to_string(i) + std::string(900, '.'); };
    const auto writeLabels = [&](CWalletDB& db, int nFrom, int nTo) {
        for (int i = nFrom; i < nTo; i++) {
            if (!db.WriteName(address(i), label(i))) return false;
        }
        return true;
    };
    // Labels enough that the file, once grown, is larger than a log file;
    // written out whole.
    Restore("full");
    {
        CWalletDB db(strFile);
        ASSERT_TRUE(writeLabels(db, 0, N_BEFORE));
    }
    Save("labelled");

    const std::string strNothingChanged = "Nothing was changed";
    const struct {
        const char* pszName;
        /** Sets the row's case up before the start, and takes it away after. */
        std::function<bool()> before;
        std::function<bool()> after;
        /** How the start ends, then parts of what it says. */
        std::vector<std::string> vSays;
    } vRows[] = {
        {"room", [] { return true; }, [] { return true; }, {"ok", "moved aside 0,"}},
        {"a folder of the user's where the copy of the wallet file goes",
         // Not empty: the open's wipe of what an earlier wipe left spares it.
         [] { return bfs::create_directories(PathOf(WALLET_LOG_WIPE_DIRNAME) + "/wallet.dat/mine"); },
         [] { return bfs::remove_all(PathOf(WALLET_LOG_WIPE_DIRNAME)) > 0; },
         {"refused", "a copy of them could not be made in \"" + PathOf(WALLET_LOG_WIPE_DIRNAME) + "\" (" +
                         std::strerror(EEXIST) + "). " + strNothingChanged,
          "move what that folder holds elsewhere, then restart"}},
        {"a file size limit the copies fit under, not the file the recovery grows",
         [this] {
             // Every log file and the file as found fit under it.
             uintmax_t nLimit = bfs::file_size(PathOf(strFile));
             for (bfs::directory_iterator it(PathOf("database")), end; it != end; ++it) {
                 nLimit = std::max<uintmax_t>(nLimit, bfs::file_size(it->path()));
             }
             struct rlimit limit;
             ::getrlimit(RLIMIT_FSIZE, &limit);
             limit.rlim_cur = nLimit;
             return ::signal(SIGXFSZ, SIG_IGN) != SIG_ERR && ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
         },
         [] {
             struct rlimit limit;
             ::getrlimit(RLIMIT_FSIZE, &limit);
             limit.rlim_cur = limit.rlim_max;
             return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
         },
         {"refused", "The disk holding \"" + Dir() + "\" is full (" + std::strerror(EFBIG) + ")",
          "moved aside 0, log kept"}},
    };
    for (const auto& row : vRows) {
        SCOPED_TRACE(row.pszName);
        Restore("labelled");
        int nStatus = 0;
        const std::string strReported = test::RunChild(
            [&](int fd) {
                if (!MoveOntoTmpfs(saved.path() + "/stage")) ::_exit(77);
                int nGrowStatus = 0;
                test::RunChild(
                    [&](int) {
                        // Through one handle, with no checkpoint between:
                        // the new pages are in the cache and the log alone.
                        CWalletDB db(strFile);
                        if (!writeLabels(db, N_BEFORE, N_BEFORE + N_GROWN)) ::_exit(5);
                        if (!FillUpTo(PathOf("filler"), 0)) ::_exit(78);
                        db.Flush();
                        ::kill(::getpid(), SIGKILL);
                    },
                    -1, &nGrowStatus);
                if (!WIFSIGNALED(nGrowStatus)) ::_exit(81);
                bfs::remove(PathOf("filler"));
                // The file lacks pages its first page counts, past every
                // file the start copies.
                PagePositions positions;
                unsigned char head[36];
                uint32_t nPageSize = 0, nLastPage = 0;
                if (!ReadPagePositions(PathOf(strFile), positions) ||
                    ReadFirstBytes(PathOf(strFile), head, sizeof(head)) != sizeof(head) ||
                    !PageGeometryOfFirstPage(head, sizeof(head), nPageSize, nLastPage)) {
                    ::_exit(82);
                }
                uintmax_t nLargest = bfs::file_size(PathOf(strFile));
                for (bfs::directory_iterator it(PathOf("database")), end; it != end; ++it) {
                    nLargest = std::max<uintmax_t>(nLargest, bfs::file_size(it->path()));
                }
                std::string strOut = std::string(positions.fCutShort ? "lacks pages" : "whole") + ", " +
                                     (uintmax_t{nLastPage + 1} * nPageSize > nLargest ? "larger" : "not larger") +
                                     " than any file copied\n";
                const std::map<std::string, std::string> mapFiles = LogAndWalletBytes();
                if (!row.before()) ::_exit(83);
                const std::string strStart = StartReport();
                strOut += strStart;
                if (!row.after()) ::_exit(84);
                if (strStart.rfind("ok\n", 0) != 0) {
                    strOut += LogAndWalletBytes() == mapFiles ? "files unchanged\n" : "files changed\n";
                    if (!CWallet::Verify()) ::_exit(79);
                }
                CWallet* pwallet = CWallet::CreateWalletFromFile(strFile);
                if (!pwallet) ::_exit(80);
                int nLabels = 0;
                {
                    LOCK(pwallet->cs_wallet);
                    for (int i = 0; i < N_BEFORE + N_GROWN; i++) {
                        const auto it = pwallet->mapAddressBook.find(CTAVRINAddress(address(i)).Get());
                        nLabels += it != pwallet->mapAddressBook.end() && it->second.name == label(i);
                    }
                }
                strOut += "labels " + std::to_string(nLabels) + ", held " + std::to_string(Held(*pwallet)) + "\n";
                if (::write(fd, strOut.data(), strOut.size()) != static_cast<ssize_t>(strOut.size())) ::_exit(3);
            },
            -1, &nStatus);
        ASSERT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0)
            << "77 no tmpfs could be mounted, 78 it could not be filled, 79/80 the start after refused, 81 the "
               "growing run was not killed, 82 the file could not be read, 83/84 the row's setting failed: "
            << nStatus << "\n" << strReported;
        const std::vector<std::string> vLines = test::Lines(strReported);
        ASSERT_GE(vLines.size(), 3u) << strReported;
        EXPECT_EQ(vLines.front(), "lacks pages, larger than any file copied");
        EXPECT_EQ(vLines[1], row.vSays.front()) << strReported;
        for (const std::string& strSays : row.vSays) {
            EXPECT_NE(strReported.find(strSays), std::string::npos) << strSays << "\n" << strReported;
        }
        if (row.vSays.front() != "ok") {
            EXPECT_NE(strReported.find("\nfiles unchanged\n"), std::string::npos) << strReported;
        }
        EXPECT_EQ(vLines.back(), "labels " + std::to_string(N_BEFORE + N_GROWN) + ", held " + std::to_string(nPaid));
    }
}

TEST_F(FullDiskStart, AWalletFileOnADiskOfItsOwnThatCannotTakeTheRecovery)
{
    // The wallet file kept through a link on a disk of its own, too full
    // for the pages the log holds or read-only, the data folder's disk with
    // room: the start names that disk, or the file, and touches nothing (a
    // recovery that failed there would be taken for a damaged log, which is
    // then moved aside); with room there, or the disk writable again, every
    // payment is back.
    TAVRIN_SKIP_UNLESS_ROOT();
    const std::string strElsewhere = saved.path() + "/elsewhere";
    const std::string strKept = strElsewhere + "/kept.dat";
    bfs::create_directory(strElsewhere);
    for (const bool fReadOnly : {false, true}) {
        SCOPED_TRACE(fReadOnly ? "read-only" : "full");
        Restore("full");
        SendAndKill();
        // The room the refusal names: every page the log holds, in whole MiB.
        uintmax_t nLogBytes = 0;
        for (const auto& file : FolderBytes(PathOf("database"))) nLogBytes += file.second.size();
        const uintmax_t nNeededMiB = (nLogBytes + (1 << 20) - 1) >> 20;
        int nStatus = 0;
        const std::string strReported = test::RunChild(
            [&](int fd) {
                if (!MoveOntoTmpfs(saved.path() + "/stage")) ::_exit(77);
                const uintmax_t nRoom = 64 << 20;
                if (!test::MountPrivateTmpfs(strElsewhere, "size=" + std::to_string(nRoom) + ",mode=0700")) ::_exit(77);
                std::ofstream(strKept, std::ios::binary) << FileBytes(PathOf(strFile));
                bfs::remove(PathOf(strFile));
                bfs::create_symlink(strKept, PathOf(strFile));
                const std::map<std::string, std::string> mapFiles = LogAndWalletBytes();
                if (!fReadOnly && !FillUpTo(strElsewhere + "/filler", 16 << 10)) ::_exit(78);
                if (fReadOnly && !test::RemountTmpfsReadOnly(strElsewhere)) ::_exit(78);
                std::string strOut = StartReport();
                strOut += LogAndWalletBytes() == mapFiles ? "files unchanged\n" : "files changed\n";
                // A remount without the read-only flag makes the disk writable again.
                if (!test::ResizeTmpfs(strElsewhere, nRoom)) ::_exit(78);
                bfs::remove(strElsewhere + "/filler");
                strOut += RoomAgainReport();
                strOut += "link " + bfs::read_symlink(PathOf(strFile)).string() + "\n";
                if (::write(fd, strOut.data(), strOut.size()) != static_cast<ssize_t>(strOut.size())) ::_exit(3);
            },
            -1, &nStatus);
        ASSERT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0)
            << "77 no tmpfs could be mounted, 78 it could not be filled, 79/80 the start with room refused: "
            << nStatus << "\n" << strReported;
        const std::string strRefusal =
            fReadOnly ? "The wallet file \"" + strKept + "\" (linked from \"" + PathOf(strFile) + "\") is read-only (" +
                            std::strerror(EROFS) + "): the node must be able to write to it. Nothing was changed; "
                            "make the file writable, then restart."
                      : "The disk holding \"" + strElsewhere + "\" is full (" + std::strerror(ENOSPC) +
                            "): the wallet database could not be recovered without " + std::to_string(nNeededMiB) +
                            " MiB free on it. Nothing was moved or deleted; free some disk space and restart.";
        EXPECT_EQ(test::Lines(strReported), (std::vector<std::string>{
                                                "refused",
                                                strRefusal,
                                                "moved aside 0, log kept",
                                                "files unchanged",
                                                EverythingBack(),
                                                "link " + strKept,
                                            }));
    }
}

} // namespace

} // namespace fulldisk_start_tests
