// Copies of a log found at the open, made before the recovery changes it:
// the recovery of a scratch copy of the log and of the files it names that
// lack pages, which tells whether the log's records complete them (a full
// disk failed their growth, and the log holds the pages) or not (a copy cut
// short); and the copy kept aside as it was found of a log the recovery
// cannot read whole.
#include "wallet/dbfiles.h"

#include "base/cleanse.h"
#include "base/datafiles.h"
#include "base/logging.h"

#include <db_cxx.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

/** Copies the file at pathFrom (links followed) to a new file at pathTo,
 *  only the user's to read and write, with fSync down to the disk: 0, or
 *  the errno of what failed. The bytes, keys in the clear among them, do
 *  not stay in memory. */
int CopyToNewFile(const fs::path& pathFrom, const fs::path& pathTo, bool fSync)
{
    const int fdFrom = ::open(pathFrom.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fdFrom < 0) return errno;
    const int fdTo = ::open(pathTo.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    int nError = fdTo < 0 ? errno : 0;
    char buf[1 << 16];
    while (nError == 0) {
        const ssize_t nRead = ::read(fdFrom, buf, sizeof(buf));
        if (nRead < 0 && errno == EINTR) continue;
        if (nRead < 0) nError = errno;
        if (nRead <= 0) break;
        for (ssize_t nDone = 0; nError == 0 && nDone < nRead;) {
            const ssize_t nWritten = ::write(fdTo, buf + nDone, nRead - nDone);
            if (nWritten < 0 && errno == EINTR) continue;
            if (nWritten <= 0) nError = nWritten < 0 ? errno : ENOSPC;
            if (nWritten > 0) nDone += nWritten;
        }
    }
    memory_cleanse(buf, sizeof(buf));
    ::close(fdFrom);
    if (nError == 0 && fSync && ::fsync(fdTo) != 0) nError = errno;
    if (fdTo >= 0) ::close(fdTo);
    return nError;
}

/** The regular files of the log in pathLogDir (a folder inside is no file
 *  of the log's); false, with ec, when it cannot be listed. */
bool FilesOfLogFolder(const fs::path& pathLogDir, std::vector<fs::path>& vFiles, boost::system::error_code& ec)
{
    for (fs::directory_iterator it(pathLogDir, ec), end; !ec && it != end; it.increment(ec)) {
        boost::system::error_code ecStatus;
        if (fs::is_regular_file(it->path(), ecStatus)) vFiles.push_back(it->path());
    }
    if (ec) LogPrintf("CDBEnv: Cannot list %s: %s\n", pathLogDir.string(), ec.message());
    return !ec;
}

/** The copies to make into vCopies: the log's files (a folder inside is
 *  no file of the log's) and the named files, flat into pathScratch. 0, or
 *  the errno of what failed (logged). */
int ListCopies(const fs::path& pathHome, const fs::path& pathLogDir, const std::vector<std::string>& vFiles,
               const fs::path& pathScratch, std::vector<std::pair<fs::path, fs::path>>& vCopies)
{
    std::vector<fs::path> vLogFiles;
    boost::system::error_code ec;
    if (!FilesOfLogFolder(pathLogDir, vLogFiles, ec)) return ec.value() != 0 ? ec.value() : EIO;
    for (const fs::path& path : vLogFiles) vCopies.emplace_back(path, pathScratch / path.filename());
    for (const std::string& strFile : vFiles) vCopies.emplace_back(pathHome / strFile, pathScratch / strFile);
    return 0;
}

/** The room the copies and their recovery may take: the copies whole,
 *  and, as for the recovery of the log itself, every page the log holds
 *  and a new log file. */
uintmax_t RoomForCopies(const fs::path& pathLogDir, const std::vector<std::pair<fs::path, fs::path>>& vCopies)
{
    uintmax_t nBytes = LOG_FILE_BYTES;
    for (const auto& copy : vCopies) {
        boost::system::error_code ec;
        const uintmax_t nSize = fs::file_size(copy.first, ec);
        if (ec) continue;
        nBytes += copy.first.parent_path() == pathLogDir ? 2 * nSize : nSize;
    }
    return nBytes;
}

/** Makes the copies: 0, or the errno of what failed (logged). */
int MakeCopies(const std::vector<std::pair<fs::path, fs::path>>& vCopies)
{
    for (const auto& copy : vCopies) {
        const int nError = CopyToNewFile(copy.first, copy.second, false);
        if (nError != 0) {
            LogPrintf("CDBEnv: Cannot copy %s to %s: %s\n", copy.first.string(), copy.second.string(),
                      std::strerror(nError));
            return nError;
        }
    }
    return 0;
}

} // namespace

ScratchRecovery RecoverScratchCopies(const fs::path& pathHome, const fs::path& pathLogDir,
                                     const std::vector<std::string>& vFiles, FILE* fileErr)
{
    // Under the wipe's working name, what a kill leaves here is wiped by
    // the next open, and an encryption names it as it may hold keys.
    ScratchRecovery result;
    result.pathScratch = pathHome / WALLET_LOG_WIPE_DIRNAME;
    std::vector<std::pair<fs::path, fs::path>> vCopies;
    result.nCopyError = ListCopies(pathHome, pathLogDir, vFiles, result.pathScratch, vCopies);
    // Nothing is copied without the room the copies and their recovery may
    // take: a disk that filled part way would refuse the start all the
    // same, without the room it needs.
    if (result.nCopyError == 0) {
        const uintmax_t nNeeded = RoomForCopies(pathLogDir, vCopies);
        result.nCopyError = LackOfRoomOn(pathHome, nNeeded);
        if (result.nCopyError == ENOSPC) result.nRoomNeeded = nNeeded;
    }
    if (result.nCopyError != 0) return result;
    boost::system::error_code ec;
    fs::create_directory(result.pathScratch, ec);
    if (ec) {
        LogPrintf("CDBEnv: Cannot make %s: %s\n", result.pathScratch.string(), ec.message());
        result.nCopyError = ec.value() != 0 ? ec.value() : EIO;
        return result;
    }
    LogPrintf("CDBEnv: recovering a copy of the log and of %u file(s) lacking pages in %s first\n", vFiles.size(),
              result.pathScratch.string());
    result.nCopyError = MakeCopies(vCopies);
    if (result.nCopyError == 0) {
        // An environment whose log is in its home: the copies lie flat.
        DbEnv env(DB_CXX_NO_EXCEPTIONS);
        SetLogAndLockLimits(env, fileErr);
        ClearThreadDiskError();
        const int ret = env.open(result.pathScratch.c_str(),
                                 DB_CREATE | DB_INIT_LOCK | DB_INIT_LOG | DB_INIT_MPOOL | DB_INIT_TXN | DB_RECOVER |
                                     DB_PRIVATE,
                                 S_IRUSR | S_IWUSR);
        env.close(0);
        result.nDiskError = TakeThreadDiskError();
        result.fRecovered = ret == 0;
        if (ret != 0) {
            LogPrintf("CDBEnv: Error %d recovering the copy of the log in %s: %s\n", ret,
                      result.pathScratch.string(), DbEnv::strerror(ret));
        }
        for (const std::string& strFile : vFiles) {
            PagePositions positions;
            if (result.fRecovered && ReadPagePositions(result.pathScratch / strFile, positions) &&
                positions.fCutShort) {
                result.setCutShort.insert(strFile);
            }
        }
    }
    // Its files hold the log's records, keys in the clear among them.
    if (!WipeLogFolderAside(result.pathScratch)) {
        LogPrintf("CDBEnv: %s could not be wiped whole; the next open wipes it\n", result.pathScratch.string());
    }
    return result;
}

LogCopyAsFound CopyLogAsFound(const fs::path& pathHome, const fs::path& pathLogDir)
{
    // Made under the wipe's working name, which no start takes for a log:
    // what a kill leaves there the next open wipes (and an encryption
    // names it until then), and that start, finding the log as it was,
    // copies it again. Only the whole copy, synced, gets its kept name.
    LogCopyAsFound result;
    const fs::path pathWork = pathHome / WALLET_LOG_WIPE_DIRNAME;
    std::vector<std::pair<fs::path, fs::path>> vCopies;
    result.nError = ListCopies(pathHome, pathLogDir, {}, pathWork, vCopies);
    // Nothing is copied without the room the copy and the recovery after it
    // may take.
    if (result.nError == 0) {
        const uintmax_t nNeeded = RoomForCopies(pathLogDir, vCopies);
        result.nError = LackOfRoomOn(pathHome, nNeeded);
        if (result.nError == ENOSPC) result.nRoomNeeded = nNeeded;
    }
    if (result.nError != 0) {
        result.pathFailed = pathWork;
        return result;
    }
    if (::mkdir(pathWork.c_str(), S_IRWXU) != 0) {
        result.nError = errno;
        LogPrintf("CDBEnv: Cannot make %s: %s\n", pathWork.string(), std::strerror(result.nError));
        result.pathFailed = pathWork;
        return result;
    }
    for (const auto& copy : vCopies) {
        if (result.nError != 0) break;
        result.nError = CopyToNewFile(copy.first, copy.second, true);
        if (result.nError != 0) {
            LogPrintf("CDBEnv: Cannot copy %s to %s: %s\n", copy.first.string(), copy.second.string(),
                      std::strerror(result.nError));
        }
    }
    if (result.nError == 0 && !SyncDirectory(pathWork)) result.nError = EIO;
    if (result.nError == 0) {
        result.pathKept = FreeNameToKeepTheLogAside(pathHome);
        boost::system::error_code ec;
        fs::rename(pathWork, result.pathKept, ec);
        if (ec) {
            LogPrintf("CDBEnv: Cannot rename %s to %s: %s\n", pathWork.string(), result.pathKept.string(),
                      ec.message());
            result.nError = ec.value() != 0 ? ec.value() : EIO;
            result.pathFailed = result.pathKept;
            result.pathKept.clear();
        }
    } else {
        result.pathFailed = pathWork;
    }
    if (result.nError == 0) {
        SyncDirectory(pathHome);
        return result;
    }
    // What the copy holds is the log's records, keys in the clear among them.
    if (!WipeLogFolderAside(pathWork)) {
        LogPrintf("CDBEnv: %s could not be wiped whole; the next open wipes it\n", pathWork.string());
    }
    return result;
}
