#include "wallet/db.h"

#include "base/args.h"
#include "base/datadir.h"
#include "base/datafiles.h"
#include "base/logging.h"
#include "base/strformat.h"
#include "base/translation.h"
#include "base/utilstrencodings.h"
#include "base/utiltime.h"
#include "wallet/dbfiles.h"
#include "wallet/nodefiles.h"

#include <boost/thread/thread.hpp>

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <set>
#include <sstream>
#include <stdexcept>

std::function<bool(const char* pszOperation, const CDataStream& ssKey)> g_dbWriteFailureHook;
std::function<int()> g_dbDiskFailureHook;
std::function<ssize_t(size_t nBytes)> g_dbWriteCallHook;
std::function<int()> g_dbLogReadFailureHook;

namespace {

/** The blocks the library holds that it allocated on this thread during a
 *  check of a file apart from the environment (VerifyApart); null outside
 *  one. */
thread_local std::set<void*>* psetCheckBlocks = nullptr;

// The library builds pages and record copies in blocks of its own; these
// hooks hand them out zeroed and wipe them before they go back, so no record
// bytes (private keys among them) reach freed memory or a file's free space.
void* DBMalloc(size_t n)
{
    void* p = std::calloc(1, n == 0 ? 1 : n);
    if (p != nullptr && psetCheckBlocks != nullptr) psetCheckBlocks->insert(p);
    return p;
}

void DBWipeFree(void* p)
{
    if (p == nullptr) return;
    if (psetCheckBlocks != nullptr) psetCheckBlocks->erase(p);
    memory_cleanse(p, malloc_usable_size(p));
    std::free(p);
}

void* DBRealloc(void* p, size_t n)
{
    if (p == nullptr) return DBMalloc(n);
    void* pNew = DBMalloc(n);
    if (pNew == nullptr) return nullptr;
    const size_t nOld = malloc_usable_size(p);
    std::memcpy(pNew, p, nOld < n ? nOld : n);
    DBWipeFree(p);
    return pNew;
}

/** The first error of the disk that a file call of the library met on this
 *  thread since it was last cleared: 0 for none. */
thread_local int nThreadDiskError = 0;

} // namespace

bool IsDiskError(int nError)
{
    return nError == ENOSPC || nError == EDQUOT || nError == EFBIG || nError == EIO;
}

void ClearThreadDiskError()
{
    nThreadDiskError = 0;
}

int TakeThreadDiskError()
{
    const int nError = nThreadDiskError;
    nThreadDiskError = 0;
    return nError;
}

void TrackLibraryBlocks(std::set<void*>* psetBlocks)
{
    psetCheckBlocks = psetBlocks;
}

namespace {

/** Notes the errno of a failed call when the disk caused it; errno stays. */
template <typename T>
T NoteDiskError(T result)
{
    if (result < 0 && nThreadDiskError == 0 && IsDiskError(errno)) nThreadDiskError = errno;
    return result;
}

/** A failure the test seam injects in place of a call that writes. */
bool InjectedDiskFailure()
{
    const int nError = g_dbDiskFailureHook ? g_dbDiskFailureHook() : 0;
    if (nError == 0) return false;
    errno = nError;
    NoteDiskError(-1);
    return true;
}

/** One call of fnWrite for nBytes from nDone on, as the test seam lets it through. */
template <typename Write>
ssize_t WriteCall(size_t nDone, size_t nBytes, Write& fnWrite)
{
    if (g_dbWriteCallHook) {
        const ssize_t nCap = g_dbWriteCallHook(nBytes);
        if (nCap < 0) return -1;
        nBytes = std::min(nBytes, static_cast<size_t>(nCap));
    }
    return fnWrite(nDone, nBytes);
}

/** Writes all n bytes through fnWrite (which writes the given count from the
 *  given offset into the buffer), as the library takes a replaced write to
 *  do: it checks only for the whole count. A disk that fills up cuts a write
 *  short; the call for the rest then fails with the disk's errno, which is
 *  noted. A call that writes nothing and reports no error finds no room
 *  either. */
template <typename Write>
ssize_t WriteAll(size_t n, Write fnWrite)
{
    size_t nDone = 0;
    while (nDone < n) {
        if (InjectedDiskFailure()) return -1;
        const ssize_t nWritten = WriteCall(nDone, n - nDone, fnWrite);
        if (nWritten < 0 && errno == EINTR) continue;
        if (nWritten < 0) return NoteDiskError(nWritten);
        if (nWritten == 0) {
            errno = ENOSPC;
            return NoteDiskError(-1);
        }
        nDone += static_cast<size_t>(nWritten);
    }
    return static_cast<ssize_t>(n);
}

} // namespace

// The library's file calls, as it would make them, watched for the disk's errors.
ssize_t DBWrite(int fd, const void* buf, size_t n)
{
    const char* pch = static_cast<const char*>(buf);
    return WriteAll(n, [&](size_t nDone, size_t nBytes) { return ::write(fd, pch + nDone, nBytes); });
}

ssize_t DBPwrite(int fd, const void* buf, size_t n, off_t offset)
{
    const char* pch = static_cast<const char*>(buf);
    return WriteAll(n, [&](size_t nDone, size_t nBytes) { return ::pwrite(fd, pch + nDone, nBytes, offset + nDone); });
}

namespace {

int DBFsync(int fd)
{
    if (InjectedDiskFailure()) return -1;
    return NoteDiskError(::fsync(fd));
}

int DBFtruncate(int fd, off_t length)
{
    if (InjectedDiskFailure()) return -1;
    return NoteDiskError(::ftruncate(fd, length));
}

ssize_t DBPread(int fd, void* buf, size_t n, off_t offset) { return NoteDiskError(::pread(fd, buf, n, offset)); }

/** The disk's error met reading every file of the folder to its end, else 0.
 *  The library reads its log with calls it lets no one watch (a replaced
 *  read must fill the whole buffer, also at the end of a file). */
int ReadErrorIn(const fs::path& pathDir)
{
    boost::system::error_code ec;
    for (fs::directory_iterator it(pathDir, ec), end; !ec && it != end; it.increment(ec)) {
        // A FIFO among them holds nothing up.
        const int fd = ::open(it->path().c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) continue;
        static thread_local char buf[1 << 16];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof(buf))) > 0 || (n < 0 && errno == EINTR)) {
        }
        int nError = n < 0 ? errno : 0;
        if (nError == 0 && g_dbLogReadFailureHook) nError = g_dbLogReadFailureHook();
        ::close(fd);
        if (IsDiskError(nError)) return nError;
    }
    return 0;
}

void InstallLibraryHooks()
{
    static const bool fInstalled = [] {
        int ret = db_env_set_func_malloc(DBMalloc);
        ret |= db_env_set_func_realloc(DBRealloc);
        ret |= db_env_set_func_free(DBWipeFree);
        ret |= db_env_set_func_write(DBWrite);
        ret |= db_env_set_func_pwrite(DBPwrite);
        ret |= db_env_set_func_fsync(DBFsync);
        ret |= db_env_set_func_ftruncate(DBFtruncate);
        ret |= db_env_set_func_pread(DBPread);
        assert(ret == 0);
        return true;
    }();
    (void)fInstalled;
}

} // namespace

void DBFree(void* p)
{
    DBWipeFree(p);
}

CDBEnv bitdb;

CDBEnv::CDBEnv()
    : fEnvOpen(false), fInMemory(false), fHandleSpent(false), fileErr(nullptr), nOpenDiskError(0), nOpenRoomNeeded(0),
      fLogFound(false), fFoundLogUnlisted(false), fFoundLogHeld(false)
{
    InstallLibraryHooks();
    Reset();
}

CDBEnv::~CDBEnv()
{
    EnvShutdown();
    penv.reset();
    if (fileErr != nullptr) fclose(fileErr);
}

void CDBEnv::Reset()
{
    penv.reset(new DbEnv(DB_CXX_NO_EXCEPTIONS));
    fEnvOpen = false;
    fInMemory = false;
    fHandleSpent = false;
}

void CDBEnv::Close()
{
    EnvShutdown();
}

void CDBEnv::EnvShutdown()
{
    if (!fEnvOpen) return;
    fEnvOpen = false;
    fHandleSpent = true;
    int ret = penv->close(0);
    if (ret != 0) {
        LogPrintf("CDBEnv::EnvShutdown: Error %d shutting down database environment: %s\n", ret, DbEnv::strerror(ret));
    }
    if (!fInMemory) {
        try {
            DbEnv(0).remove(strHomeDir.c_str(), 0);
        } catch (const std::exception& e) {
            LogPrintf("CDBEnv::EnvShutdown: Error removing database environment: %s\n", e.what());
        }
    }
}

fs::path EndOfLinks(fs::path path)
{
    // The kernel follows no more than 40 links either.
    for (int i = 0; i < 40; i++) {
        boost::system::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(path, ec))) break;
        const fs::path pathTarget = fs::read_symlink(path, ec);
        if (ec) break;
        path = pathTarget.is_absolute() ? pathTarget : path.parent_path() / pathTarget;
    }
    return path;
}

ssize_t ReadFirstBytes(const fs::path& path, unsigned char* pch, size_t nSize, struct stat* pst)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    ssize_t nRead;
    do {
        nRead = ::pread(fd, pch, nSize, 0);
    } while (nRead < 0 && errno == EINTR);
    if (nRead >= 0 && pst != nullptr && ::fstat(fd, pst) != 0) nRead = -1;
    const int nError = errno;
    ::close(fd);
    errno = nError;
    return nRead;
}

void SetLogAndLockLimits(DbEnv& env, FILE* fileErr)
{
    env.set_lg_max(LOG_FILE_BYTES);
    env.set_lk_max_locks(40000);
    env.set_lk_max_objects(40000);
    if (fileErr != nullptr) env.set_errfile(fileErr);
}

bool CDBEnv::Open(const fs::path& pathIn)
{
    if (fEnvOpen) return true;
    boost::this_thread::interruption_point();
    // The library refuses a handle that failed to open or was closed.
    if (fHandleSpent) Reset();

    // What a start did with the logs of one data folder is nothing to
    // another's.
    if (pathIn.string() != strHomeDir) {
        LOCK(cs_env);
        pathUnrecoveredLog.clear();
        pathKeptLog.clear();
        setLeftOutFiles.clear();
        mapKeptLogUids.clear();
        strKeptLogWarning.clear();
    }
    strHomeDir = pathIn.string();
    fs::path pathLogDir = pathIn / WALLET_LOG_DIRNAME;
    boost::system::error_code ecLog;
    fLogFound = !fs::is_empty(pathLogDir, ecLog) && !ecLog;
    TryCreateDirectory(pathLogDir);
    fs::path pathErrorFile = pathIn / WALLET_DB_ERROR_FILENAME;
    LogPrintf("CDBEnv::Open: LogDir=%s ErrorFile=%s\n", pathLogDir.string(), pathErrorFile.string());

    unsigned int nEnvFlags = 0;
    if (GetBoolArg("-privdb", DEFAULT_WALLET_PRIVDB)) nEnvFlags |= DB_PRIVATE;

    if (fileErr != nullptr) fclose(fileErr);
    fileErr = OpenPrivateFileForAppend(pathErrorFile);

    // A wipe of an old log that a kill or a failure cut short is finished:
    // no file needed that log any more. An earlier open of this run that
    // could not finish it told so; once it is done, that is taken back.
    const std::string strLeftoverStays =
        strprintf(_("Warning: The wallet's old log in %s, which no wallet file needs, could not be wiped whole (see "
                    "debug.log); it may hold keys in the clear. Delete that folder."),
                  QuotedPath(pathIn / WALLET_LOG_WIPE_DIRNAME));
    if (!WipeLeftoverLogFolder(pathIn)) {
        AddOpenWarning(strLeftoverStays);
    } else {
        TakeBackOpenWarning(strLeftoverStays);
    }

    strOpenRefusal.clear();
    nOpenDiskError = 0;
    pathLogAsFound.clear();
    nOpenRoomNeeded = 0;
    FoundLog found;
    if (fLogFound && !CheckFoundLog(found)) return false;

    penv->set_lg_dir(pathLogDir.string().c_str());
    penv->set_cachesize(0, 0x100000, 1);
    penv->set_lg_bsize(0x10000);
    SetLogAndLockLimits(*penv, fileErr);
    penv->set_flags(DB_AUTO_COMMIT, 1);
    penv->set_flags(DB_TXN_WRITE_NOSYNC, 1);
    penv->log_set_config(DB_LOG_AUTO_REMOVE, 1);
    fFoundLogHeld = false;
    // The recovery runs on this thread: a full or failing disk it meets is
    // told apart from a damaged log, which the library reports alike.
    nThreadDiskError = 0;
    int ret = penv->open(strHomeDir.c_str(),
                         DB_CREATE | DB_INIT_LOCK | DB_INIT_LOG | DB_INIT_MPOOL | DB_INIT_TXN | DB_THREAD | DB_RECOVER |
                             nEnvFlags,
                         S_IRUSR | S_IWUSR);
    nOpenDiskError = ret != 0 ? nThreadDiskError : 0;
    nThreadDiskError = 0;
    if (ret != 0 && nOpenDiskError == 0) nOpenDiskError = ReadErrorIn(pathLogDir);
    if (ret != 0) {
        // A handle whose open failed still holds what it allocated until closed.
        penv->close(0);
        fHandleSpent = true;
        pathLogAsFound = found.pathAsFound;
        if (nOpenDiskError != 0) {
            LogPrintf("CDBEnv::Open: the disk failed the recovery: %s\n", std::strerror(nOpenDiskError));
        }
        return error("CDBEnv::Open: Error %d opening database environment: %s\n", ret, DbEnv::strerror(ret));
    }

    // The open's recovery has brought every file up to date with the log.
    fEnvOpen = true;
    fInMemory = false;
    LOCK(cs_env);
    setLogNeeded.clear();
    setPagesChecked.clear();
    return TakeOverFoundLog(found);
}

void CDBEnv::MakeMock()
{
    if (fEnvOpen) throw std::runtime_error("CDBEnv::MakeMock: Already initialized");
    boost::this_thread::interruption_point();
    if (fHandleSpent) Reset();

    LogPrint("db", "CDBEnv::MakeMock\n");

    penv->set_cachesize(1, 0, 1);
    penv->set_lg_bsize(10485760 * 4);
    penv->set_lg_max(10485760);
    penv->set_lk_max_locks(10000);
    penv->set_lk_max_objects(10000);
    penv->set_flags(DB_AUTO_COMMIT, 1);
    penv->log_set_config(DB_LOG_IN_MEMORY, 1);
    int ret = penv->open(nullptr,
                         DB_CREATE | DB_INIT_LOCK | DB_INIT_LOG | DB_INIT_MPOOL | DB_INIT_TXN | DB_THREAD | DB_PRIVATE,
                         S_IRUSR | S_IWUSR);
    if (ret > 0) {
        penv->close(0);
        fHandleSpent = true;
        throw std::runtime_error(strprintf("CDBEnv::MakeMock: Error %d opening database environment.", ret));
    }

    fEnvOpen = true;
    fInMemory = true;
    fLogFound = false;
    fFoundLogHeld = false;
    {
        LOCK(cs_env);
        setLogNeeded.clear();
        setFoundLogFiles.clear();
        fFoundLogUnlisted = false;
        mapKnownFiles.clear();
    }
}

bool CDBEnv::CloseDb(const std::string& strFile)
{
    LOCK(cs_env);
    auto it = mapHandles.find(strFile);
    if (it == mapHandles.end() || it->second == nullptr) return true;
    const int ret = it->second->close(0);
    delete it->second;
    it->second = nullptr;
    if (ret != 0) {
        LogPrintf("CDBEnv::CloseDb: Error %d closing %s: %s\n", ret, strFile, DbEnv::strerror(ret));
        setLogNeeded.insert(strFile);
    }
    return ret == 0;
}

bool CDBEnv::RemoveDb(const std::string& strFile)
{
    CloseDb(strFile);
    LOCK(cs_env);
    int rc = penv->dbremove(nullptr, strFile.c_str(), nullptr, DB_AUTO_COMMIT);
    return rc == 0;
}

bool CDBEnv::CheckpointLSN(const std::string& strFile)
{
    // A closed handle must not be used; closing the environment ran its own
    // flush, which detached every file not in use.
    if (!fEnvOpen) return true;
    int ret = penv->txn_checkpoint(0, 0, 0);
    // A page the checkpoint could not write is only in the log: a detach
    // would cut the file off from it for good.
    if (ret == 0 && !fInMemory) ret = penv->lsn_reset(strFile.c_str(), 0);
    if (ret != 0) {
        LogPrintf("CDBEnv::CheckpointLSN: Error %d writing out %s: %s\n", ret, strFile, DbEnv::strerror(ret));
        setLogNeeded.insert(strFile);
        return false;
    }
    // The file no longer depends on any log.
    if (setFoundLogFiles.erase(strFile) > 0) {
        LogPrintf("CDBEnv: %s, which the log found at the open names, is detached from it by its write-out\n",
                  strFile);
        HoldFoundLog();
    }
    if (setLogNeeded.erase(strFile) > 0) {
        // The pages an earlier close or checkpoint could not write stayed in
        // the cache, and this checkpoint wrote them.
        LogPrintf("CDBEnv::CheckpointLSN: %s is written out whole again\n", strFile);
    }
    return true;
}

namespace {

/** The identity the B-tree database file at `path` carries, read from its
 *  first page, and where it is kept (links followed) into st; false for a
 *  name that leads to no such file or one that cannot be read, which the
 *  library's open then judges. */
bool ReadFileIdentity(const fs::path& path, std::vector<unsigned char>& vchUid, struct stat& st)
{
    unsigned char meta[72];
    const ssize_t nRead = ReadFirstBytes(path, meta, sizeof(meta), &st);
    return nRead > 0 && IdentityOfFirstPage(meta, static_cast<size_t>(nRead), vchUid);
}

} // namespace

void CDBEnv::NoteFileIdentity(const std::string& strFile, Db* pdb)
{
    const fs::path path = fs::path(strHomeDir) / strFile;
    std::vector<unsigned char> vchUid(DB_FILE_ID_LEN);
    struct stat st;
    if (pdb != nullptr) {
        if (pdb->get_mpf()->get_fileid(vchUid.data()) != 0 || ::stat(path.c_str(), &st) != 0) return;
    } else if (!ReadFileIdentity(path, vchUid, st)) {
        return;
    }
    LOCK(cs_env);
    // A second name of a known file (a link, a hard link) shares its entry.
    const auto it = mapKnownFiles.emplace(vchUid, KnownFile{strFile, st.st_dev, st.st_ino, pdb != nullptr}).first;
    if (pdb != nullptr) it->second.fOpened = true;
}

bool CDBEnv::ClaimOwnIdentity(const std::string& strFile, std::string& strError)
{
    if (fInMemory) return true;
    const fs::path path = fs::path(strHomeDir) / strFile;
    std::vector<unsigned char> vchUid;
    struct stat st;
    if (!ReadFileIdentity(path, vchUid, st)) return true;
    const auto it = mapKnownFiles.find(vchUid);
    // A link or a second hard link leads to the very file, which shares the entry.
    if (it == mapKnownFiles.end() || (it->second.nDev == st.st_dev && it->second.nIno == st.st_ino)) return true;
    // The same name may have held another file then (one copied over it).
    const std::string& strKnown = it->second.strFile;
    const std::string strOther = strKnown == strFile ? "the file " + strFile + " was before" : strKnown;
    std::string strWhy;
    if (!ResetFileIdentity(path, strWhy)) {
        const std::string strHeld = it->second.fOpened ? _("which the wallet database has open")
                                                       : _("which the wallet's log named at this start");
        strError = strprintf(_("The wallet file %s is a copy of %s, %s, and it could not be given an identity of its "
                               "own (%s): opened as it is, its records would be written into %s. Nothing was "
                               "changed; check the disk holding it, or start the node once with -wallet=%s and stop "
                               "it, then start it with -wallet=%s again."),
                             QuotedPath(path), strOther, strHeld, strWhy, strOther, strKnown, strFile);
        return false;
    }
    LogPrintf("CDBEnv: gave %s an identity of its own: it carried that of %s\n", strFile, strOther);
    return true;
}

bool CDBEnv::ResetFileIdentity(const fs::path& path, std::string& strError)
{
    // An environment of its own, whose cache has never held another file:
    // the file is opened there only once its first page carries the new
    // identity, and its pages never join this environment's cache. That
    // also serves while this environment is closed.
    DbEnv envReset(DB_CXX_NO_EXCEPTIONS);
    if (fileErr != nullptr) envReset.set_errfile(fileErr);
    int ret = envReset.open(nullptr, DB_CREATE | DB_INIT_MPOOL | DB_PRIVATE, S_IRUSR | S_IWUSR);
    if (ret == 0) ret = envReset.fileid_reset(path.c_str(), 0);
    const int retClose = envReset.close(0);
    if (ret == 0) ret = retClose;
    if (ret != 0) {
        strError = DbEnv::strerror(ret);
        LogPrintf("CDBEnv: Error %d giving %s an identity of its own: %s\n", ret, path.string(), strError);
        return false;
    }
    return true;
}

bool CDBEnv::IsLogNeeded()
{
    LOCK(cs_env);
    // A closed environment kept its log for the next open's recovery.
    if (!fEnvOpen) return !setLogNeeded.empty();
    const std::set<std::string> setFiles = setLogNeeded;
    for (const std::string& strFile : setFiles) {
        const auto it = mapFileUseCount.find(strFile);
        if (it != mapFileUseCount.end() && it->second > 0) continue;
        if (CloseDb(strFile)) CheckpointLSN(strFile);
    }
    return !setLogNeeded.empty();
}

void CDBEnv::Flush(bool fShutdown)
{
    Flush(fShutdown, false);
}

void CDBEnv::Flush(bool fShutdown, bool fKeepFoundLog)
{
    int64_t nStart = GetTimeMillis();
    const char* pszShutdown = fShutdown ? "true" : "false";
    const char* pszStarted = fEnvOpen ? "" : " database not started";
    LogPrint("db", "CDBEnv::Flush: Flush(%s)%s\n", pszShutdown, pszStarted);
    if (!fEnvOpen) return;
    {
        LOCK(cs_env);
        auto mi = mapFileUseCount.begin();
        while (mi != mapFileUseCount.end()) {
            const std::string strFile = mi->first;
            int nRefCount = mi->second;
            LogPrint("db", "CDBEnv::Flush: Flushing %s (refcount = %d)...\n", strFile, nRefCount);
            if (nRefCount == 0) {
                // A file whose pages did not all reach it keeps the log that
                // holds them (CloseDb and CheckpointLSN mark it needed).
                const bool fClosed = CloseDb(strFile);
                LogPrint("db", "CDBEnv::Flush: %s checkpoint\n", strFile);
                LogPrint("db", "CDBEnv::Flush: %s detach\n", strFile);
                if (fClosed) CheckpointLSN(strFile);
                LogPrint("db", "CDBEnv::Flush: %s closed\n", strFile);
                mapHandles.erase(strFile);
                mi = mapFileUseCount.erase(mi);
            } else {
                ++mi;
            }
        }
        LogPrint("db", "CDBEnv::Flush: Flush(%s)%s took %15dms\n", pszShutdown, pszStarted, GetTimeMillis() - nStart);
        if (fShutdown && mapFileUseCount.empty()) {
            const bool fFoundLogStays = fKeepFoundLog && fLogFound;
            const bool fLogNeeded = IsLogNeeded();
            bool fKeepLog = true;
            if (fFoundLogStays) {
                LogPrintf("CDBEnv::Flush: the start was refused; the log it found stays for the files it did not open\n");
            } else if (fLogNeeded) {
                LogPrintf("CDBEnv::Flush: a file was not written out whole; the log stays for the next start to complete it\n");
            } else if (DetachFoundLogFiles()) {
                // No file depends on the log any more.
                fKeepLog = false;
                char** listp = nullptr;
                penv->log_archive(&listp, DB_ARCH_REMOVE);
            }
            const bool fWasInMemory = fInMemory;
            Close();
            // The next start finishes a wipe a kill cuts short.
            if (!fWasInMemory && !fKeepLog) WipeLogFolder(fs::path(strHomeDir), false);
        }
    }
}

bool OverwriteAndRemove(const fs::path& path)
{
    static const unsigned char zeros[1 << 16] = {};
    int nError = 0;
    // A FIFO bearing the name holds nothing up: it is no file to overwrite.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) nError = errno;
    if (fd >= 0) {
        struct stat st;
        if (::fstat(fd, &st) != 0) nError = errno;
        for (off_t nDone = 0; nError == 0 && nDone < st.st_size;) {
            const size_t nChunk = static_cast<size_t>(std::min<off_t>(st.st_size - nDone, sizeof(zeros)));
            const ssize_t nWritten = ::pwrite(fd, zeros, nChunk, nDone);
            if (nWritten < 0 && errno == EINTR) continue;
            if (nWritten <= 0) nError = nWritten < 0 ? errno : EIO;
            if (nWritten > 0) nDone += nWritten;
        }
        if (nError == 0 && ::fdatasync(fd) != 0) nError = errno;
        ::close(fd);
    }
    const bool fOverwritten = nError == 0;
    if (!fOverwritten) LogPrintf("Cannot overwrite %s: %s\n", path.string(), std::strerror(nError));
    boost::system::error_code ec;
    fs::remove(path, ec);
    if (ec) LogPrintf("Cannot remove %s: %s\n", path.string(), ec.message());
    return fOverwritten && !ec;
}

bool CDBEnv::EraseLog()
{
    while (true) {
        {
            LOCK(cs_env);
            if (fInMemory) return true;
            if (!fEnvOpen && !Open(GetDataDir())) return false;
            bool fIdle = true;
            for (const auto& entry : mapFileUseCount) fIdle = fIdle && entry.second == 0;
            if (fIdle) {
                bool fDetached = true;
                for (const auto& entry : mapHandles) fDetached = CloseDb(entry.first) && fDetached;
                mapHandles.clear();
                // Each file is made independent of the log before the log
                // goes; a file that could not be written out whole may still
                // need records only the log holds.
                for (const auto& entry : mapFileUseCount) fDetached = fDetached && CheckpointLSN(entry.first);
                fDetached = fDetached && !IsLogNeeded() && DetachFoundLogFiles();
                if (!fDetached) {
                    LogPrintf("CDBEnv::EraseLog: a file could not be detached from the log; the log stays\n");
                    return false;
                }
                mapFileUseCount.clear();
                const fs::path pathHome(strHomeDir);
                Close();
                const bool fWiped = WipeLogFolder(pathHome, true);
                const bool fOpen = Open(pathHome);
                return fWiped && fOpen;
            }
        }
        MilliSleep(100);
    }
}


CDB::CDB(const std::string& strFilename, const char* pszMode, bool fCheckpointOnCloseIn)
    : pdbFile(nullptr), ptxnActive(nullptr)
{
    fNoWrite = (!strchr(pszMode, '+') && !strchr(pszMode, 'w'));
    fCheckpointOnClose = fCheckpointOnCloseIn;
    if (strFilename.empty()) return;

    const bool fCreate = strchr(pszMode, 'c') != nullptr;
    unsigned int nFlags = DB_THREAD;
    if (fCreate) nFlags |= DB_CREATE;

    LOCK(bitdb.cs_env);
    if (!bitdb.Open(GetDataDir())) throw std::runtime_error("CDB: Failed to open database environment.");

    strFile = strFilename;
    ++bitdb.mapFileUseCount[strFile];
    pdbFile = bitdb.mapHandles[strFile];
    if (pdbFile != nullptr) return;

    const auto fail = [&](const std::string& strError) {
        pdbFile = nullptr;
        // A file the environment never opened is no file of its to write
        // out or detach.
        if (--bitdb.mapFileUseCount[strFile] == 0) {
            bitdb.mapFileUseCount.erase(strFile);
            bitdb.mapHandles.erase(strFile);
        }
        strFile.clear();
        throw std::runtime_error(strError);
    };
    // A file that lacks what only a log that is not there held is never
    // opened: its first write-out would fail, and every one after it.
    if (const std::string strLogAway = bitdb.IsMock() ? "" : bitdb.WhyTheFileLacksItsLogOnce(strFile);
        !strLogAway.empty()) {
        fail(strprintf("CDB: can't open database %s. %s", strFilename, strLogAway));
    }
    std::string strIdentityError;
    if (!bitdb.ClaimOwnIdentity(strFile, strIdentityError)) fail(strIdentityError);
    std::unique_ptr<Db> pdbNew(new Db(bitdb.penv.get(), 0));
    const bool fMockDb = bitdb.IsMock();
    if (fMockDb) {
        DbMpoolFile* mpf = pdbNew->get_mpf();
        if (mpf->set_flags(DB_MPOOL_NOFILE, 1) != 0) {
            fail(strprintf("CDB: Failed to configure for no temp file backing for database %s", strFilename));
        }
    }
    // The file is created for its owner only: it holds private keys.
    int ret = pdbNew->open(nullptr, fMockDb ? nullptr : strFilename.c_str(), fMockDb ? strFilename.c_str() : "main",
                           DB_BTREE, nFlags, S_IRUSR | S_IWUSR);
    if (ret != 0) fail(strprintf("CDB: Error %d, can't open database %s", ret, strFilename));
    if (!fMockDb) bitdb.NoteFileIdentity(strFile, pdbNew.get());

    pdbFile = pdbNew.release();
    if (fCreate && !Exists(std::string("version"))) {
        const bool fTmp = fNoWrite;
        fNoWrite = false;
        Write(std::string("version"), CLIENT_VERSION);
        fNoWrite = fTmp;
    }
    bitdb.mapHandles[strFile] = pdbFile;
}

void CDB::Flush()
{
    if (ptxnActive) return;
    unsigned int nMinutes = 0;
    if (fNoWrite) nMinutes = 1;
    const unsigned int nKbyte = fNoWrite ? static_cast<unsigned int>(GetArg("-dblogsize", DEFAULT_WALLET_DBLOGSIZE) * 1024) : 0;
    bitdb.penv->txn_checkpoint(nKbyte, nMinutes, 0);
}

void CDB::Close()
{
    if (!pdbFile) return;
    if (ptxnActive) ptxnActive->abort();
    ptxnActive = nullptr;
    pdbFile = nullptr;
    if (fCheckpointOnClose) Flush();
    LOCK(bitdb.cs_env);
    --bitdb.mapFileUseCount[strFile];
}

Dbc* CDB::NewCursor()
{
    if (!pdbFile) return nullptr;
    Dbc* pcursor = nullptr;
    int ret = pdbFile->cursor(nullptr, &pcursor, 0);
    if (ret != 0) return nullptr;
    return pcursor;
}

namespace {

/** Makes `ss` a disk stream holding the bytes of `dat` (its storage is kept
 *  when it already is one). */
void FillDiskStream(CDataStream& ss, const Dbt& dat)
{
    if (ss.GetStreamType() != STREAM_DISK) ss = CDataStream(STREAM_DISK, ss.GetStreamVersion());
    ss.clear();
    ss.write(static_cast<const char*>(dat.get_data()), dat.get_size());
}

} // namespace

int CDB::ReadAtCursor(Dbc* pcursor, CDataStream& ssKey, CDataStream& ssValue, bool fSetRange)
{
    Dbt datKey;
    unsigned int fFlags = DB_NEXT;
    if (fSetRange) {
        datKey.set_data(ssKey.data());
        datKey.set_size(ssKey.size());
        fFlags = DB_SET_RANGE;
    }
    Dbt datValue;
    datKey.set_flags(DB_DBT_MALLOC);
    datValue.set_flags(DB_DBT_MALLOC);
    int ret = pcursor->get(&datKey, &datValue, fFlags);
    if (ret != 0) return ret;
    if (datKey.get_data() == nullptr || datValue.get_data() == nullptr) {
        DBFree(datKey.get_data());
        DBFree(datValue.get_data());
        return 99999;
    }

    FillDiskStream(ssKey, datKey);
    FillDiskStream(ssValue, datValue);

    // DBFree wipes both blocks.
    DBFree(datKey.get_data());
    DBFree(datValue.get_data());
    return 0;
}

bool CDB::StartTxn()
{
    if (!pdbFile || ptxnActive) return false;
    DbTxn* ptxn = bitdb.TxnBegin();
    if (!ptxn) return false;
    ptxnActive = ptxn;
    return true;
}

bool CDB::CommitTxn()
{
    if (!pdbFile || !ptxnActive) return false;
    int ret = ptxnActive->commit(0);
    ptxnActive = nullptr;
    return ret == 0;
}

bool CDB::AbortTxn()
{
    if (!pdbFile || !ptxnActive) return false;
    int ret = ptxnActive->abort();
    ptxnActive = nullptr;
    return ret == 0;
}

bool CDB::PeriodicFlush(std::string strFile)
{
    TRY_LOCK(bitdb.cs_env, lockDb);
    if (!lockDb) return false;
    for (const auto& entry : bitdb.mapFileUseCount) {
        if (entry.second > 0) return false;
    }
    boost::this_thread::interruption_point();
    auto mi = bitdb.mapFileUseCount.find(strFile);
    if (mi == bitdb.mapFileUseCount.end()) return false;

    LogPrint("db", "Flushing %s\n", strFile);
    int64_t nStart = GetTimeMillis();
    // A failure leaves the file tied to the log, which then stays.
    const bool fFlushed = bitdb.CloseDb(strFile) && bitdb.CheckpointLSN(strFile);
    bitdb.mapFileUseCount.erase(mi);
    LogPrint("db", "Flushed %s %dms\n", strFile, GetTimeMillis() - nStart);
    return fFlushed;
}

namespace {

/** Copies every record of `db` except those starting with pszSkip into
 *  pdbCopy, with "version" set to this client's. False on any failure. */
bool CopyRecords(CDB& db, Db& dbCopy, const char* pszSkip)
{
    Dbc* pcursor = db.NewCursor();
    if (!pcursor) return false;
    const size_t nSkip = pszSkip ? strlen(pszSkip) : 0;
    CDataStream ssKey(STREAM_DISK, CLIENT_VERSION);
    CDataStream ssValue(STREAM_DISK, CLIENT_VERSION);
    bool fSuccess = true;
    while (true) {
        int ret = db.ReadAtCursor(pcursor, ssKey, ssValue);
        if (ret == DB_NOTFOUND) break;
        if (ret != 0) {
            fSuccess = false;
            break;
        }
        if (pszSkip && strncmp(ssKey.data(), pszSkip, std::min(ssKey.size(), nSkip)) == 0) continue;
        if (g_dbWriteFailureHook && g_dbWriteFailureHook("rewrite", ssKey)) {
            fSuccess = false;
            break;
        }
        if (ssKey.size() >= 8 && memcmp(ssKey.data(), "\x07version", 8) == 0) {
            ssValue.clear();
            ssValue << CLIENT_VERSION;
        }
        Dbt datKey(ssKey.data(), ssKey.size());
        Dbt datValue(ssValue.data(), ssValue.size());
        int ret2 = dbCopy.put(nullptr, &datKey, &datValue, DB_NOOVERWRITE);
        if (ret2 != 0) {
            fSuccess = false;
            break;
        }
    }
    pcursor->close();
    memory_cleanse(ssKey.data(), ssKey.size());
    memory_cleanse(ssValue.data(), ssValue.size());
    return fSuccess;
}

} // namespace

bool IsBtreeFirstPage(const unsigned char* pch, size_t nSize)
{
    // 0x053162 at offset 12, in either byte order.
    static const unsigned char MAGIC_BIG[4] = {0x00, 0x05, 0x31, 0x62}, MAGIC_LITTLE[4] = {0x62, 0x31, 0x05, 0x00};
    return nSize >= 16 && (std::memcmp(pch + 12, MAGIC_BIG, 4) == 0 || std::memcmp(pch + 12, MAGIC_LITTLE, 4) == 0);
}

bool IdentityOfFirstPage(const unsigned char* pch, size_t nSize, std::vector<unsigned char>& vchUid)
{
    static const size_t UID_OFFSET = 52;
    if (nSize < UID_OFFSET + DB_FILE_ID_LEN || !IsBtreeFirstPage(pch, nSize)) return false;
    vchUid.assign(pch + UID_OFFSET, pch + UID_OFFSET + DB_FILE_ID_LEN);
    return true;
}

bool RegisteredFileName(const unsigned char* pch, size_t nSize, std::string& strName)
{
    // A registration record (DB___dbreg_register): its type, transaction,
    // previous position and operation, then the name, its length first and
    // ending in a zero byte, in the byte order of the machine that wrote it.
    static const uint32_t REGISTER_RECORD = 2;
    static const size_t NAME_OFFSET = 20;
    uint32_t nType = 0, nNameSize = 0;
    if (nSize < NAME_OFFSET + 4) return false;
    std::memcpy(&nType, pch, 4);
    std::memcpy(&nNameSize, pch + NAME_OFFSET, 4);
    if (nType != REGISTER_RECORD || nNameSize < 2 || nNameSize > nSize - NAME_OFFSET - 4) return false;
    const char* pszName = reinterpret_cast<const char*>(pch + NAME_OFFSET + 4);
    strName.assign(pszName, strnlen(pszName, nNameSize));
    return !strName.empty();
}

bool RegisteredFileIdentity(const unsigned char* pch, size_t nSize, std::vector<unsigned char>& vchUid)
{
    // The name's length and bytes, then the identity's length and bytes.
    std::string strName;
    if (!RegisteredFileName(pch, nSize, strName)) return false;
    uint32_t nNameSize = 0, nUidSize = 0;
    std::memcpy(&nNameSize, pch + 20, 4);
    const size_t nUidAt = 24 + static_cast<size_t>(nNameSize);
    if (nSize - nUidAt < 4) return false;
    std::memcpy(&nUidSize, pch + nUidAt, 4);
    if (nUidSize != DB_FILE_ID_LEN || nSize - nUidAt - 4 < DB_FILE_ID_LEN) return false;
    vchUid.assign(pch + nUidAt + 4, pch + nUidAt + 4 + DB_FILE_ID_LEN);
    return true;
}

bool ReplacementPaths(const fs::path& path, const std::string& strSuffix, fs::path& pathKept, fs::path& pathNew)
{
    boost::system::error_code ec;
    pathKept = FileBehindLinks(path, ec);
    if (ec) {
        LogPrintf("%s cannot be followed to the file it names: %s\n", path.string(), ec.message());
        return false;
    }
    pathNew = pathKept.parent_path() / (pathKept.filename().string() + strSuffix);
    return true;
}

std::vector<fs::path> ReplacementNames(const fs::path& pathNew)
{
    return {pathNew, pathNew.parent_path() / (DB_LIBRARY_PREFIX + pathNew.filename().string())};
}

void RemoveReplacement(const fs::path& pathNew)
{
    for (const fs::path& path : ReplacementNames(pathNew)) {
        boost::system::error_code ec;
        fs::remove(path, ec);
    }
}

bool CDB::Rewrite(const std::string& strFile, const char* pszSkip)
{
    while (true) {
        {
            LOCK(bitdb.cs_env);
            auto it = bitdb.mapFileUseCount.find(strFile);
            if (it == bitdb.mapFileUseCount.end() || it->second == 0) {
                if (!bitdb.Open(GetDataDir())) return false;
                if (bitdb.CloseDb(strFile)) bitdb.CheckpointLSN(strFile);
                bitdb.mapFileUseCount.erase(strFile);
                // A copy of a file that was not written out whole (now or
                // earlier since the environment opened) could miss records
                // only the log holds, and the log does not follow the copy.
                if (bitdb.IsLogNeeded()) {
                    LogPrintf("CDB::Rewrite: %s could not be written out; it is not rewritten\n", strFile);
                    return false;
                }

                LogPrintf("CDB::Rewrite: Rewriting %s...\n", strFile);
                const std::string strFileRes = strFile + WALLET_REWRITE_SUFFIX;
                fs::path pathFile, pathCopy;
                if (!ReplacementPaths(fs::path(bitdb.strHomeDir) / strFile, WALLET_REWRITE_SUFFIX, pathFile, pathCopy)) {
                    LogPrintf("CDB::Rewrite: Failed to rewrite database file %s\n", strFileRes);
                    return false;
                }
                // A copy left by an earlier failed rewrite may hold records erased since.
                RemoveReplacement(pathCopy);

                bool fSuccess = true;
                {
                    CDB db(strFile, "r");
                    // The copy belongs to no environment, so that it can
                    // replace the old file by a rename without the environment
                    // serving stale pages of either; it is for its owner only.
                    Db dbCopy(nullptr, DB_CXX_NO_EXCEPTIONS);
                    if (bitdb.GetErrorFile() != nullptr) dbCopy.set_errfile(bitdb.GetErrorFile());
                    int ret = dbCopy.open(nullptr, pathCopy.string().c_str(), "main", DB_BTREE, DB_CREATE | DB_EXCL,
                                          S_IRUSR | S_IWUSR);
                    if (ret > 0) {
                        LogPrintf("CDB::Rewrite: Can't create database file %s\n", strFileRes);
                        fSuccess = false;
                    }
                    if (fSuccess) fSuccess = CopyRecords(db, dbCopy, pszSkip);
                    db.Close();
                    bitdb.CloseDb(strFile);
                    if (dbCopy.close(0) != 0) fSuccess = false;
                }
                if (fSuccess) {
                    FILE* file = fopen(pathCopy.string().c_str(), "rb");
                    fSuccess = file != nullptr && FileCommit(file);
                    if (file != nullptr) fclose(file);
                }
                if (fSuccess) fSuccess = RenameOver(pathCopy, pathFile);
                if (!fSuccess) {
                    RemoveReplacement(pathCopy);
                    LogPrintf("CDB::Rewrite: Failed to rewrite database file %s\n", strFileRes);
                    return false;
                }
                return true;
            }
        }
        MilliSleep(100);
    }
}

std::string QuotedPath(const fs::path& path)
{
    std::string strOut = "\"";
    for (char c : path.string()) {
        if (c == '"' || c == '&') strOut += '&';
        strOut += c;
    }
    return strOut + "\"";
}

std::string QuotedPathAndLink(const fs::path& path, const fs::path& pathLink)
{
    if (pathLink.empty()) return QuotedPath(path);
    return strprintf(_("%s (linked from %s)"), QuotedPath(path), QuotedPath(pathLink));
}


std::string WhyTheWalletFileIsUnusable(const fs::path& path)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return "";
    const bool fLink = S_ISLNK(st.st_mode);
    if (fLink && ::stat(path.c_str(), &st) != 0) {
        const int nError = errno;
        if (nError == ENOENT || nError == ENOTDIR) {
            return strprintf(_("The wallet file %s is a symbolic link leading to %s, which does not exist (is the "
                               "disk holding it not mounted?). The link was left as it is and no new wallet was "
                               "made; make the file it leads to available, then restart."),
                             QuotedPath(path), QuotedPath(EndOfLinks(path)));
        }
        return strprintf(_("The wallet file %s is a symbolic link that cannot be followed (%s). The link was left "
                           "as it is and no new wallet was made; mend the link, then restart."),
                         QuotedPath(path), std::strerror(nError));
    }
    // Named as it is kept, with the link the data folder has to it.
    const auto Named = [&]() {
        boost::system::error_code ec;
        const fs::path pathKept = fLink ? fs::canonical(path, ec) : path;
        return ec ? QuotedPath(path) : QuotedPathAndLink(pathKept, fLink ? path : fs::path());
    };
    // A folder, FIFO, socket or device is refused before anything opens it:
    // the open of a FIFO would wait for a writer for good.
    if (!S_ISREG(st.st_mode)) {
        return strprintf(_("The wallet file %s is no file but %s. Nothing was changed and no new wallet was made; "
                           "choose another name for -wallet, or move what bears this one elsewhere, then restart."),
                         Named(), WhyNotAFileDestination(path));
    }
    // Opened for writing and closed again at once, as the library would open it.
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return "";
    }
    const int nError = errno;
    if (nError != EROFS && nError != EACCES && nError != EPERM) return "";
    return strprintf(_("The wallet file %s is read-only (%s): the node must be able to write to it. Nothing was "
                       "changed; make the file writable, then restart."),
                     Named(), std::strerror(nError));
}

std::string DiskErrorText(const fs::path& pathDir, int nError, const std::string& strFailed)
{
    const std::string strReason = std::strerror(nError);
    if (nError == ENOSPC || nError == EDQUOT || nError == EFBIG) {
        return strprintf(_("The disk holding %s is full (%s): %s. Nothing was moved or deleted; free some disk "
                           "space and restart."),
                         QuotedPath(pathDir), strReason, strFailed);
    }
    return strprintf(_("The disk holding %s reported an error (%s): %s. Nothing was moved or deleted; check the "
                       "disk, free some space if it is full, and restart."),
                     QuotedPath(pathDir), strReason, strFailed);
}

int LackOfRoomOn(const fs::path& pathDir, uintmax_t nNeeded)
{
    boost::system::error_code ec;
    const fs::space_info space = fs::space(pathDir, ec);
    if (ec) {
        LogPrintf("CDBEnv: the room free on the disk of %s cannot be read: %s\n", pathDir.string(), ec.message());
        return ec.value() != 0 ? ec.value() : EIO;
    }
    if (space.available >= nNeeded) return 0;
    LogPrintf("CDBEnv: %u bytes free on the disk of %s, a recovery may need %u\n", space.available, pathDir.string(),
              nNeeded);
    return ENOSPC;
}

/** ENOSPC when the log folder of dataDir holds a log to recover from and a
 *  disk that an open's recovery writes has less room free than it may write
 *  there: the log's disk every page the log holds and a new log file, and
 *  the wallet file's, when that is another disk (a link keeps the file
 *  there), every page the log holds. The error of a disk whose room cannot
 *  be read; else 0. pathDisk gets the folder on the disk that lacks the
 *  room: the data folder, or the wallet file's; nNeeded the room free it
 *  lacks, when it does. */
static int LackOfRoomFor(const fs::path& dataDir, const std::string& walletFile, fs::path& pathDisk,
                         uintmax_t& nNeeded)
{
    const fs::path pathLogDir = dataDir / WALLET_LOG_DIRNAME;
    boost::system::error_code ec;
    uintmax_t nLogBytes = 0;
    for (fs::directory_iterator it(pathLogDir, ec), end; !ec && it != end; it.increment(ec)) {
        boost::system::error_code ecSize;
        const uintmax_t nSize = fs::file_size(it->path(), ecSize);
        if (!ecSize) nLogBytes += nSize;
    }
    pathDisk = dataDir;
    if (nLogBytes == 0) return 0;
    const int nError = LackOfRoomOn(pathLogDir, nLogBytes + LOG_FILE_BYTES);
    if (nError == ENOSPC) nNeeded = nLogBytes + LOG_FILE_BYTES;
    if (nError != 0) return nError;
    fs::path pathKept, pathUnused;
    if (!ReplacementPaths(dataDir / walletFile, "", pathKept, pathUnused)) return 0;
    const fs::path pathKeptDir = pathKept.parent_path();
    struct stat stLog, stKept;
    if (::stat(pathLogDir.c_str(), &stLog) != 0 || ::stat(pathKeptDir.c_str(), &stKept) != 0 ||
        stLog.st_dev == stKept.st_dev) {
        return 0;
    }
    const int nKeptError = LackOfRoomOn(pathKeptDir, nLogBytes);
    if (nKeptError == ENOSPC) nNeeded = nLogBytes;
    if (nKeptError != 0) pathDisk = pathKeptDir;
    return nKeptError;
}

bool CDB::VerifyEnvironment(const std::string& walletFile, const fs::path& dataDir, std::string& errorStr)
{
    LogPrintf("Using BerkeleyDB version %s\n", DbEnv::version(nullptr, nullptr, nullptr));
    LogPrintf("Using wallet %s\n", walletFile);

    // Only a bare file name: any directory or root part puts the file elsewhere.
    const fs::path pathWallet(walletFile);
    if (pathWallet.stem().string() + pathWallet.extension().string() != walletFile) {
        errorStr = strprintf(_("Wallet %s resides outside data directory %s"), walletFile, dataDir.string());
        return false;
    }
    errorStr = WhyTheWalletFileIsUnusable(dataDir / walletFile);
    if (!errorStr.empty()) return false;

    // A log left by an unclean stop may hold records the wallet file lacks.
    // A full or failing disk that keeps it from being recovered is no sign
    // of damage: the log stays for a start with room to recover from it.
    // A recovery is not begun without the room it may need (one cut off
    // part way leaves the files changed), nor is one that failed taken for
    // damage while the room is short (the library may give up on a stale
    // errno rather than the disk's). The disk named is the one short of
    // room: the recovery also writes the wallet file, which a link may keep
    // on another disk. A start that checks files lacking pages through
    // copies of the log and of them first needs room for those too. The
    // refusal names the room a check found short.
    fs::path pathDisk = dataDir;
    uintmax_t nNeeded = 0;
    int nDiskError = bitdb.IsOpen() ? 0 : LackOfRoomFor(dataDir, walletFile, pathDisk, nNeeded);
    if (nDiskError == 0) {
        if (bitdb.Open(dataDir)) return true;
        // A log naming a file that cannot be reached is no damaged log: it
        // stays where it is, as does every file.
        if (!bitdb.GetOpenRefusal().empty()) {
            errorStr = bitdb.GetOpenRefusal();
            return false;
        }
        nDiskError = bitdb.GetOpenDiskError();
        nNeeded = bitdb.GetOpenRoomNeeded();
        if (nDiskError == 0) nDiskError = LackOfRoomFor(dataDir, walletFile, pathDisk, nNeeded);
    }
    if (nDiskError != 0) {
        // In whole MiB, rounded up.
        errorStr = DiskErrorText(pathDisk, nDiskError,
                                 nNeeded == 0 ? _("the wallet database could not be recovered")
                                              : strprintf(_("the wallet database could not be recovered without %u "
                                                            "MiB free on it"),
                                                          (nNeeded + (1 << 20) - 1) >> 20));
        return false;
    }

    // A log directory the library cannot recover from is moved aside once;
    // one it cannot read whole was copied aside as found before the
    // recovery that failed on it, which may have changed it: it goes, as a
    // log no file can be recovered from, and the copy is the one kept.
    const fs::path pathDatabase = dataDir / WALLET_LOG_DIRNAME;
    const fs::path pathAsFound = bitdb.GetLogKeptAsFound();
    if (!pathAsFound.empty() && WipeLogFolder(dataDir, false)) {
        LogPrintf("Wiped old %s, whose copy as found is %s. Retrying.\n", pathDatabase.string(), pathAsFound.string());
        bitdb.NoteUnrecoveredLog(pathAsFound, true);
    } else {
        const fs::path pathDatabaseBak = FreeNameToKeepTheLogAside(dataDir);
        boost::system::error_code ec;
        fs::rename(pathDatabase, pathDatabaseBak, ec);
        if (!ec) {
            LogPrintf("Moved old %s to %s. Retrying.\n", pathDatabase.string(), pathDatabaseBak.string());
            SyncDirectory(dataDir);
            bitdb.NoteUnrecoveredLog(pathDatabaseBak, false);
        }
    }

    if (!bitdb.Open(dataDir)) {
        // The path is written quoted, as the filesystem library prints it.
        errorStr = strprintf(_("Error initializing wallet database environment %s!"), QuotedPath(GetDataDir()));
        return false;
    }
    return true;
}
