/*
 * Wraps POSIX file calls, reporting failures through return values, exceptions or the log.
 * ReplaceFileAtomically ties most helpers together: FileBehindLinks finds the real target,
 * WhyNotAFileDestination vets it, the caller fills a temporary, FileCommit forces it to disk, and
 * only then does a rename put it in place, followed by SyncDirectory on the parent. That order is
 * what keeps a crash from exposing half-written content.
 */
#include "base/fs.h"

#include "base/logging.h"
#include "base/random.h"
#include "base/streams.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

fs::filesystem_error SystemError(const char* what, const fs::path& path, int nErr)
{
    return fs::filesystem_error(what, path, boost::system::error_code(nErr, boost::system::system_category()));
}

FILE* OpenPrivate(const fs::path& path, int flags, const char* mode)
{
    // The mode counts only when the file is created; an existing file keeps its permissions.
    // O_CLOEXEC keeps the descriptor out of programs started by exec.
    const int fd = ::open(path.c_str(), flags | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    FILE* file = ::fdopen(fd, mode);
    // A failed fdopen does not take over the descriptor, so it must be closed here.
    if (!file) ::close(fd);
    return file;
}

} // namespace

fs::path GetAppDataFolder()
{
    const char* pszXdg = std::getenv("XDG_DATA_HOME");
    // A relative value would depend on the current directory, so it is passed over and HOME is
    // tried.
    if (pszXdg && pszXdg[0] == '/') return fs::path(pszXdg);
    const char* pszHome = std::getenv("HOME");
    if (pszHome && pszHome[0] != '\0') return fs::path(pszHome) / ".local" / "share";
    return fs::path();
}

void CreatePrivateDirectories(const fs::path& path)
{
    if (path.empty()) return;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return;
        throw SystemError("CreatePrivateDirectories", path, ENOTDIR);
    }
    // Parents come first: for "/a/b/c" with only "/a" present, "/a/b" is made and then "/a/b/c".
    // The comparison ends the recursion at a path that is its own parent.
    if (path.has_parent_path() && path.parent_path() != path) CreatePrivateDirectories(path.parent_path());
    // EEXIST is accepted because another process may have made the directory since the stat above.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) throw SystemError("CreatePrivateDirectories", path, errno);
}

bool TryCreateDirectory(const fs::path& path)
{
    if (::mkdir(path.c_str(), 0700) == 0) return true;
    // Saved because the stat below may overwrite errno, and the exception has to carry mkdir's
    // reason.
    const int nErr = errno;
    struct stat st;
    if (nErr == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return false;
    throw SystemError("TryCreateDirectory", path, nErr);
}

bool RenameOver(const fs::path& src, const fs::path& dest)
{
    if (std::rename(src.c_str(), dest.c_str()) != 0) return false;
    // At this point the rename has already happened, so a false result from the sync does not mean
    // that dest is unchanged.
    return SyncDirectory(dest.parent_path());
}

std::string WhyNotAFileDestination(const fs::path& path)
{
    struct stat st;
    // stat follows links, so ENOENT means either that nothing is there or that a link leads
    // nowhere; symlink_status looks at the link itself to tell the two apart.
    if (::stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) return std::strerror(errno);
        boost::system::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(path, ec))) return "";
        const fs::path target = fs::read_symlink(path, ec);
        return "a link to " + (ec ? std::string("a file") : target.string()) + ", which does not exist";
    }
    if (S_ISREG(st.st_mode)) return "";
    if (S_ISDIR(st.st_mode)) return "a folder";
    if (S_ISFIFO(st.st_mode)) return "a FIFO";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device";
    if (S_ISSOCK(st.st_mode)) return "a socket";
    return "not a regular file";
}

fs::path FileBehindLinks(const fs::path& path, boost::system::error_code& ec)
{
    if (!fs::is_symlink(fs::symlink_status(path, ec))) {
        // A missing file is no link that cannot be followed.
        if (ec == boost::system::errc::no_such_file_or_directory) ec.clear();
        return path;
    }
    // canonical resolves the whole chain of links but needs an existing target, so a dangling link
    // or a loop sets ec and the original path is returned.
    const fs::path target = fs::canonical(path, ec);
    return ec ? path : target;
}

fs::path FileBehindLinks(const fs::path& path)
{
    boost::system::error_code ec;
    return FileBehindLinks(path, ec);
}

bool ReplaceFileAtomically(const fs::path& path, int nType, int nVersion,
                           const std::function<bool(CAutoFile&)>& fill, bool fPrivate,
                           bool fOnlyOverAFile, std::string* pstrError, fs::path* ppathTemp)
{
    const auto failed = [&](const std::string& strWhy) {
        if (pstrError) *pstrError = strWhy;
    };
    // Nothing but a regular file is replaced for the user: a FIFO's or a
    // device's readers would get nothing while the content landed on disk.
    const auto refused = [&](const fs::path& pathChecked) {
        // Without fOnlyOverAFile both checks pass unseen, and a link at the path is itself
        // replaced by the rename.
        if (!fOnlyOverAFile) return false;
        const std::string strWhy = WhyNotAFileDestination(pathChecked);
        if (strWhy.empty()) return false;
        LogPrintf("ReplaceFileAtomically: %s is not replaced: %s\n", pathChecked.string(), strWhy);
        failed(strWhy);
        return true;
    };
    if (refused(path)) return false;
    // A link the user keeps (to another disk, say) keeps leading to the new
    // content: renamed over the link, the file would take the link's place
    // and leave the old content where the link led.
    const fs::path pathFile = fOnlyOverAFile ? FileBehindLinks(path) : path;

    // A fresh name each time, so that two writers of one file never share a temporary.
    fs::path tmpPath;
    int fd = -1;
    // Only a name collision is worth another try; any other error would recur, so it ends the loop
    // with errno intact for the report below.
    for (int nTry = 0; nTry < 16 && fd < 0; ++nTry) {
        char suffix[32];
        std::snprintf(suffix, sizeof(suffix), ".%08x.tmp", static_cast<unsigned int>(GetRand(0x100000000ULL)));
        tmpPath = pathFile;
        tmpPath += suffix;
        // O_EXCL refuses a name that already exists, links included. The temporary sits beside the
        // target because rename cannot cross file systems. The mode 0666 is still narrowed by the
        // umask.
        fd = ::open(tmpPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, fPrivate ? 0600 : 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        // Copied at once, since building and logging the messages may change errno.
        const int nErr = errno;
        failed(std::strerror(nErr));
        LogPrintf("%s: cannot create %s: %s\n", __func__, tmpPath.string(), std::strerror(nErr));
        return false;
    }
    FILE* stream = ::fdopen(fd, "wb");
    if (!stream) {
        const int nErr = errno;
        failed(std::strerror(nErr));
        LogPrintf("%s: cannot open %s: %s\n", __func__, tmpPath.string(), std::strerror(nErr));
        ::close(fd);
        ::unlink(tmpPath.c_str());
        return false;
    }

    if (ppathTemp) *ppathTemp = tmpPath;
    bool fDone = false;
    {
        CAutoFile file(stream, nType, nVersion);
        try {
            fDone = fill(file);
        } catch (...) {
            file.Close();
            ::unlink(tmpPath.c_str());
            throw;
        }
        // Committing before the rename matters: otherwise a crash could leave the name on a file
        // whose data never reached the disk. When fill returns false, the commit is skipped and
        // pstrError stays untouched.
        if (fDone && (file.IsClosed() || !FileCommit(file.GetFile()))) {
            failed(file.IsClosed() ? "the file was closed before it was complete" : std::strerror(errno));
            fDone = false;
        }
    }
    // What the name holds may have changed while the content was written.
    if (fDone && refused(pathFile)) {
        ::unlink(tmpPath.c_str());
        return false;
    }
    if (fDone && std::rename(tmpPath.c_str(), pathFile.c_str()) == 0) {
        // The new content is in place; a failed directory sync only makes the rename less durable.
        SyncDirectory(pathFile.parent_path());
        return true;
    }
    // Still true here only if the rename failed; failures of fill or the commit arrive with false
    // and were dealt with above.
    if (fDone) {
        const int nErr = errno;
        failed(std::strerror(nErr));
        LogPrintf("%s: cannot rename %s to %s: %s\n", __func__, tmpPath.string(), pathFile.string(),
                  std::strerror(nErr));
    }
    ::unlink(tmpPath.c_str());
    return false;
}

bool SyncDirectory(fs::path dir)
{
    // The parent path of a bare file name such as "peers.dat" is empty, which open would reject.
    if (dir.empty()) dir = ".";
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        LogPrintf("%s: cannot open directory %s: %s\n", __func__, dir.string(), std::strerror(errno));
        return false;
    }
    const bool fSynced = ::fsync(fd) == 0;
    if (!fSynced) LogPrintf("%s: fsync of directory %s failed: %s\n", __func__, dir.string(), std::strerror(errno));
    ::close(fd);
    return fSynced;
}

bool FileCommit(FILE* file)
{
    const char* pszStep = nullptr;
    // fflush has to come first, because fdatasync covers only what the kernel has already
    // received.
    if (std::fflush(file) != 0) {
        pszStep = "fflush";
    } else if (::fdatasync(::fileno(file)) != 0) {
        pszStep = "fdatasync";
    }
    if (!pszStep) return true;
    // The caller may still read why.
    const int nErr = errno;
    LogPrintf("%s: %s failed: %s\n", __func__, pszStep, std::strerror(nErr));
    errno = nErr;
    return false;
}

bool TruncateFile(FILE* file, unsigned int length)
{
    // Acts on the descriptor, so bytes still in the C library's buffer are not counted; flush
    // pending writes first. A length beyond the end extends the file with zeros.
    return ::ftruncate(::fileno(file), static_cast<off_t>(length)) == 0;
}

void AllocateFileRange(FILE* file, unsigned int offset, unsigned int length)
{
    const int fd = ::fileno(file);
    // Both operands are widened before adding; as 32-bit unsigned values, 4294967295 + 1 would
    // wrap to 0.
    const off_t nEnd = static_cast<off_t>(offset) + static_cast<off_t>(length);
    // posix_fallocate rejects a zero length, hence the test; such a call still extends the file to
    // offset below.
    if (length > 0 && ::posix_fallocate(fd, static_cast<off_t>(offset), static_cast<off_t>(length)) == 0) return;
    // No space could be reserved: still make the file long enough, as a sparse file.
    struct stat st;
    // The size comparison is what prevents shortening, since ftruncate would cut a longer file
    // down to nEnd.
    if (::fstat(fd, &st) == 0 && st.st_size < nEnd && ::ftruncate(fd, nEnd) != 0) {
        LogPrintf("%s: cannot extend file to %d bytes: %s\n", __func__, static_cast<int64_t>(nEnd), std::strerror(errno));
    }
}

int RaiseFileDescriptorLimit(int nMinFD)
{
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return nMinFD;
    if (nMinFD > 0 && limit.rlim_cur < static_cast<rlim_t>(nMinFD)) {
        limit.rlim_cur = static_cast<rlim_t>(nMinFD);
        // A soft limit above the hard one would be refused outright. With soft 1024, hard 4096 and
        // nMinFD 8192, 4096 is requested.
        if (limit.rlim_max != RLIM_INFINITY && limit.rlim_cur > limit.rlim_max) limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        // Read back instead of assumed, so when setrlimit fails the old limit is returned.
        if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return nMinFD;
    }
    // Unlimited or very large limits do not fit an int and are reported as INT32_MAX.
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > static_cast<rlim_t>(INT32_MAX)) return INT32_MAX;
    return static_cast<int>(limit.rlim_cur);
}

std::string GetExecutablePath()
{
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf));
    // readlink cuts a long path silently and adds no terminator, so a completely filled buffer
    // counts as failure and the string is built from the returned length.
    if (n <= 0 || static_cast<size_t>(n) >= sizeof(buf)) return std::string();
    return std::string(buf, static_cast<size_t>(n));
}

FILE* OpenPrivateFileForAppend(const fs::path& path)
{
    // With O_APPEND each write lands at the current end of the file, even if something else has
    // extended it meanwhile.
    return OpenPrivate(path, O_WRONLY | O_APPEND, "a");
}

FILE* OpenPrivateFileForWrite(const fs::path& path)
{
    // O_TRUNC drops the old content at the moment of opening; where that content must survive a
    // failed write, ReplaceFileAtomically is the one to use.
    return OpenPrivate(path, O_WRONLY | O_TRUNC, "w");
}
