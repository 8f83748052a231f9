// The wallet log's folder as a whole: its wipe, which a kill cannot leave
// half done where a start recovers from a log; the folders of old logs the
// node keeps aside; how far the pages of a database file stand in a log; and
// whether a log ends on damage rather than where its last write ended.
#include "wallet/dbfiles.h"

#include "wallet/db.h"

#include "base/datafiles.h"
#include "base/logging.h"
#include "base/strformat.h"
#include "base/translation.h"
#include "base/utiltime.h"
#include "wallet/nodefiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

/** The four bytes at pch as a number, in the byte order given. */
uint32_t FileWord(const unsigned char* pch, bool fLittle)
{
    uint32_t n = 0;
    for (int i = 0; i < 4; i++) n |= static_cast<uint32_t>(pch[fLittle ? i : 3 - i]) << (8 * i);
    return n;
}

/** Whether a B-tree database's first bytes are in little-endian order: its magic number's first byte tells. */
bool IsLittleEndianFile(const unsigned char* pch) { return pch[12] == 0x62; }

} // namespace

bool PageGeometryOfFirstPage(const unsigned char* pch, size_t nSize, uint32_t& nPageSize, uint32_t& nLastPage)
{
    if (nSize < 36 || !IsBtreeFirstPage(pch, nSize)) return false;
    nPageSize = FileWord(pch + 20, IsLittleEndianFile(pch));
    nLastPage = FileWord(pch + 32, IsLittleEndianFile(pch));
    // The sizes the library makes pages in.
    return nPageSize >= 512 && nPageSize <= 65536 && (nPageSize & (nPageSize - 1)) == 0;
}

bool ReadPagePositions(const fs::path& path, PagePositions& positions)
{
    // Only the headers of the pages are read, never a record's bytes; a
    // FIFO bearing the name holds nothing up.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st;
    unsigned char head[36];
    uint32_t nPageSize = 0, nLastPage = 0;
    bool fRead = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                 ::pread(fd, head, sizeof(head), 0) == static_cast<ssize_t>(sizeof(head)) &&
                 PageGeometryOfFirstPage(head, sizeof(head), nPageSize, nLastPage);
    positions = PagePositions();
    if (fRead) {
        const uint64_t nPages = static_cast<uint64_t>(st.st_size) / nPageSize;
        positions.fCutShort = nPages < uint64_t{nLastPage} + 1;
        for (uint64_t nPage = 0; fRead && nPage < std::min<uint64_t>(nPages, uint64_t{nLastPage} + 1); nPage++) {
            // Every page is in the byte order of the first, and carries its
            // own number: one that does not was never written (a hole).
            unsigned char lsn[12];
            fRead = ::pread(fd, lsn, sizeof(lsn), static_cast<off_t>(nPage * nPageSize)) == sizeof(lsn);
            positions.fCutShort |= fRead && FileWord(lsn + 8, IsLittleEndianFile(head)) != nPage;
            const auto position = std::make_pair(FileWord(lsn, IsLittleEndianFile(head)),
                                                 FileWord(lsn + 4, IsLittleEndianFile(head)));
            if (fRead && position > std::make_pair(positions.nFile, positions.nOffset)) {
                positions.nFile = position.first;
                positions.nOffset = position.second;
            }
        }
        // A page detached from every log carries file 0 (offset 0 or 1).
        if (positions.nFile == 0) positions.nOffset = 0;
    }
    ::close(fd);
    return fRead;
}

namespace {

/** The bytes of a record's header in a log kept without encryption: the
 *  offset of the record before it, its length (header included) and a
 *  checksum, each a word in the machine's byte order. */
static const uint32_t LOG_RECORD_HEADER_BYTES = 12;

/** The bytes of the file at `path`, wiped when released (a log's records
 *  hold keys in the clear); false when it cannot be read. */
bool ReadWholeFile(const fs::path& path, CDBEnv::RecordBytes& vch)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st;
    bool fRead = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (fRead) vch.assign(static_cast<size_t>(st.st_size), 0);
    for (size_t nDone = 0; fRead && nDone < vch.size();) {
        const ssize_t n = ::pread(fd, vch.data() + nDone, vch.size() - nDone, static_cast<off_t>(nDone));
        if (n < 0 && errno == EINTR) continue;
        fRead = n > 0;
        if (fRead) nDone += static_cast<size_t>(n);
    }
    ::close(fd);
    return fRead;
}

/** The word at nPos of a log file, in the machine's byte order; 0 past its end. */
uint32_t LogWord(const CDBEnv::RecordBytes& vch, uint64_t nPos)
{
    uint32_t n = 0;
    if (nPos + sizeof(n) <= vch.size()) std::memcpy(&n, vch.data() + nPos, sizeof(n));
    return n;
}

/** The number of the log file named strName ("log.0000000001"); 0 for another name. */
uint32_t LogFileNumber(const std::string& strName)
{
    if (strName.size() != 14 || strName.compare(0, 4, "log.") != 0) return 0;
    uint32_t n = 0;
    for (size_t i = 4; i < strName.size(); i++) {
        if (strName[i] < '0' || strName[i] > '9') return 0;
        n = n * 10 + static_cast<uint32_t>(strName[i] - '0');
    }
    return n;
}

/** Whether a byte of vch from nFrom on is not zero. */
bool AnyByteFrom(const CDBEnv::RecordBytes& vch, uint64_t nFrom)
{
    return nFrom < vch.size() && std::any_of(vch.begin() + nFrom, vch.end(), [](unsigned char c) { return c != 0; });
}

/** Where the bytes of a log file may reach when the record the kill cut
 *  short begins at nAt. A header the file ends in is cut short; a whole one
 *  whose length a log file can hold begins the cut write, which may end
 *  anywhere before the length it gives (a file not made at its full size
 *  ends with it); one with another length begins no record, and so holds
 *  nothing. */
uint64_t ReachOfCutRecord(const CDBEnv::RecordBytes& vch, uint64_t nAt)
{
    if (nAt + LOG_RECORD_HEADER_BYTES > vch.size()) return std::max<uint64_t>(nAt, vch.size());
    const uint64_t nLength = LogWord(vch, nAt + 4);
    if (nLength <= LOG_RECORD_HEADER_BYTES || nLength > LOG_FILE_BYTES) return nAt;
    return std::min<uint64_t>(nAt + nLength, vch.size());
}

} // namespace

bool LogEndsOnDamage(const fs::path& pathLogDir, uint32_t nFile, uint32_t nOffset)
{
    CDBEnv::RecordBytes vch;
    // Whether the cut write may begin the next log file: the last file read
    // holds nothing past the last record read.
    bool fNextMayHoldTheCut = true;
    if (nFile != 0 && ReadWholeFile(pathLogDir / strprintf("log.%010u", nFile), vch)) {
        const uint64_t nNext = uint64_t{nOffset} + std::max(LogWord(vch, nOffset + 4), LOG_RECORD_HEADER_BYTES);
        if (AnyByteFrom(vch, ReachOfCutRecord(vch, nNext))) {
            LogPrintf("CDBEnv: the log ends on damage: %s holds bytes past %u, where its records could no longer be "
                      "read\n",
                      (pathLogDir / strprintf("log.%010u", nFile)).string(), nNext);
            return true;
        }
        fNextMayHoldTheCut = !AnyByteFrom(vch, nNext);
    }
    boost::system::error_code ec;
    for (fs::directory_iterator it(pathLogDir, ec), end; !ec && it != end; it.increment(ec)) {
        const uint32_t nLater = LogFileNumber(it->path().filename().string());
        if (nLater <= nFile || !ReadWholeFile(it->path(), vch)) continue;
        // A new log file begins with a record of its own (its header),
        // which a log cursor does not read, written with the first records
        // that follow it.
        const uint64_t nFrom =
            nLater == uint64_t{nFile} + 1 && fNextMayHoldTheCut ? ReachOfCutRecord(vch, ReachOfCutRecord(vch, 0)) : 0;
        if (AnyByteFrom(vch, nFrom)) {
            LogPrintf("CDBEnv: the log ends on damage: %s holds records past where they could no longer be read\n",
                      it->path().string());
            return true;
        }
    }
    return false;
}

namespace {

/** Overwrites every file in pathDir (in the order of their names) and
 *  removes it; a folder inside is no file of a log's and is left. Then,
 *  when every file is gone, the folder is removed, or with pathKeepAs given
 *  renamed to that, which is not there: an emptied log folder needs no room
 *  to be made again. True when nothing is left (also when pathDir was never
 *  there). */
bool WipeFolder(const fs::path& pathDir, const fs::path& pathKeepAs = fs::path())
{
    boost::system::error_code ec;
    if (!fs::exists(fs::symlink_status(pathDir, ec))) return true;
    std::vector<fs::path> vFiles;
    for (fs::directory_iterator it(pathDir, ec), end; !ec && it != end; it.increment(ec)) vFiles.push_back(it->path());
    bool fWiped = true;
    if (ec) {
        LogPrintf("Cannot list %s: %s\n", pathDir.string(), ec.message());
        fWiped = false;
    }
    std::sort(vFiles.begin(), vFiles.end());
    for (const fs::path& path : vFiles) fWiped = OverwriteAndRemove(path) && fWiped;
    SyncDirectory(pathDir);
    if (!fWiped) return false;
    if (pathKeepAs.empty()) {
        fs::remove(pathDir, ec);
    } else if (pathKeepAs != pathDir) {
        fs::rename(pathDir, pathKeepAs, ec);
    }
    if (ec) {
        LogPrintf("Cannot remove %s: %s\n", pathDir.string(), ec.message());
        return false;
    }
    SyncDirectory(pathDir.parent_path());
    return true;
}

} // namespace

bool WipeLogFolderAside(const fs::path& pathFolder) { return WipeFolder(pathFolder); }

bool WipeLeftoverLogFolder(const fs::path& pathHome)
{
    const fs::path pathWipe = pathHome / WALLET_LOG_WIPE_DIRNAME;
    boost::system::error_code ec;
    if (!fs::exists(fs::symlink_status(pathWipe, ec))) return true;
    LogPrintf("Wiping %s, which an earlier wipe of the wallet log, or a recovery of a copy of it, did not finish\n",
              pathWipe.string());
    return WipeFolder(pathWipe);
}

bool WipeLogFolder(const fs::path& pathHome, bool fKeepFolder)
{
    const fs::path pathLog = pathHome / WALLET_LOG_DIRNAME;
    const fs::path pathWipe = pathHome / WALLET_LOG_WIPE_DIRNAME;
    // What an earlier wipe left is no part of this log: what of it cannot be
    // wiped stays under the working name, among the folders kept aside.
    if (!WipeLeftoverLogFolder(pathHome)) {
        LogPrintf("%s, an earlier wipe's leftover, could not be wiped whole; it stays\n", pathWipe.string());
    }
    boost::system::error_code ec;
    if (!fs::exists(fs::symlink_status(pathLog, ec))) return true;
    // Under the working name, a log cut short by a kill is no log a start
    // recovers from, and the next start finishes its wipe.
    fs::rename(pathLog, pathWipe, ec);
    if (ec) {
        LogPrintf("Cannot rename %s to %s: %s; it is wiped where it is\n", pathLog.string(), pathWipe.string(),
                  ec.message());
        return WipeFolder(pathLog, fKeepFolder ? pathLog : fs::path());
    }
    SyncDirectory(pathHome);
    return WipeFolder(pathWipe, fKeepFolder ? pathLog : fs::path());
}

fs::path FreeNameToKeepTheLogAside(const fs::path& pathHome)
{
    // A name no folder has yet: two in one second get the next seconds' names.
    fs::path path;
    for (int64_t nTime = GetTime(), nEnd = nTime + 1000; nTime < nEnd; nTime++) {
        path = pathHome / strprintf("%s.%d%s", WALLET_LOG_DIRNAME, nTime, MOVED_ASIDE_SUFFIX);
        boost::system::error_code ec;
        if (!fs::exists(fs::symlink_status(path, ec))) break;
    }
    return path;
}

std::vector<fs::path> LogFoldersAside(const fs::path& pathHome)
{
    std::vector<fs::path> vFolders;
    boost::system::error_code ec;
    for (fs::directory_iterator it(pathHome, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string strName = it->path().filename().string();
        if (strName == WALLET_LOG_WIPE_DIRNAME || IsMovedAsideName(strName, std::string(WALLET_LOG_DIRNAME) + ".")) {
            vFolders.push_back(it->path());
        }
    }
    std::sort(vFolders.begin(), vFolders.end());
    return vFolders;
}

std::string KeysMayRemainInLogsAside(const fs::path& pathHome)
{
    std::string strFolders;
    for (const fs::path& path : LogFoldersAside(pathHome)) {
        strFolders += (strFolders.empty() ? "" : ", ") + QuotedPath(path);
    }
    if (strFolders.empty()) return "";
    return strprintf(_("Old unencrypted keys may remain in %s, old wallet logs the node kept aside: delete each once "
                       "no wallet file needs it."),
                     strFolders);
}
