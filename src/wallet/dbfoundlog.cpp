// The log an earlier run left, from the open that finds it to its end:
// the files it names, each checked before the recovery (a file that cannot
// be reached, or that is not the database the log registered, refuses the
// start and leaves everything as it was, as does a file lacking pages the
// log does not give), the detach of each once the recovery brought it up to
// date, the hold on the log's files while one is not, the fresh log begun
// once none needs it, the log kept aside when it holds records the recovery
// left out (wiped once an encryption's rewrite spent them) or could not
// read (one that ends on damage copied aside as found, before the recovery
// changes it), and the texts that tell the user what a file lacks without it.
// Called with the environment's own locking,
// as CDBEnv's members say.
#include "wallet/db.h"

#include "base/datafiles.h"
#include "base/logging.h"
#include "base/strformat.h"
#include "base/translation.h"
#include "wallet/dbfiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

/** Adds the names of the database files the environment's log names, as
 *  they were opened, to setFiles; false (logged) when the library cannot
 *  list them. */
bool ListFilesOfLog(DbEnv& env, std::set<std::string>& setFiles)
{
    char** listp = nullptr;
    const int ret = env.log_archive(&listp, DB_ARCH_DATA);
    if (ret != 0) {
        LogPrintf("CDBEnv: Error %d listing the files the log names: %s\n", ret, DbEnv::strerror(ret));
        return false;
    }
    for (char** p = listp; p != nullptr && *p != nullptr; ++p) setFiles.insert(*p);
    if (listp != nullptr) DBFree(listp);
    return true;
}

/** The names of the database files that the log in pathLogDir of the
 *  environment at pathHome names anywhere (as they were opened, relative to
 *  the home directory), each with the identities it registered them under,
 *  before any recovery, read through an environment of the log alone, kept
 *  in memory, which changes nothing on disk. A recovery skips every file it
 *  cannot open, and the library's own list leaves out every name that leads
 *  to no file: both are read off the records that register a file with the
 *  log. The position of the last record read goes into posLastRead (file
 *  0: none). False (logged) when the log cannot be read to its end. */
bool ListFilesOfUnrecoveredLog(const fs::path& pathHome, const fs::path& pathLogDir, FILE* fileErr,
                               std::map<std::string, std::set<std::vector<unsigned char>>>& mapFiles,
                               std::pair<uint32_t, uint32_t>& posLastRead)
{
    DbEnv env(DB_CXX_NO_EXCEPTIONS);
    if (fileErr != nullptr) env.set_errfile(fileErr);
    env.set_lg_dir(pathLogDir.string().c_str());
    env.set_lg_max(LOG_FILE_BYTES);
    int ret = env.open(pathHome.string().c_str(), DB_CREATE | DB_INIT_LOG | DB_PRIVATE, S_IRUSR | S_IWUSR);
    DbLogc* pcursor = nullptr;
    if (ret == 0) ret = env.log_cursor(&pcursor, 0);
    if (ret == 0) {
        DbLsn lsn;
        Dbt rec;
        for (u_int32_t nFlags = DB_FIRST; (ret = pcursor->get(&lsn, &rec, nFlags)) == 0; nFlags = DB_NEXT) {
            posLastRead = std::make_pair(lsn.file, lsn.offset);
            const auto* pch = static_cast<const unsigned char*>(rec.get_data());
            std::string strName;
            if (!RegisteredFileName(pch, rec.get_size(), strName)) continue;
            std::vector<unsigned char> vchUid;
            auto& setUids = mapFiles[strName];
            if (RegisteredFileIdentity(pch, rec.get_size(), vchUid)) setUids.insert(vchUid);
        }
        if (ret == DB_NOTFOUND) ret = 0;
        pcursor->close(0);
    }
    if (ret != 0) LogPrintf("CDBEnv: Error %d reading the log: %s\n", ret, DbEnv::strerror(ret));
    env.close(0);
    return ret == 0;
}

/** Whether strName, under which a log names a file of the environment at
 *  pathHome, is one the node builds a file under before renaming it over
 *  another (a rewrite's or a salvage's), and nothing bears it now. */
bool IsGoneWorkingName(const fs::path& pathHome, const std::string& strName)
{
    const std::string strFile = fs::path(strName).filename().string();
    const auto endsWith = [&strFile](const std::string& strSuffix) {
        return strFile.size() > strSuffix.size() &&
               strFile.compare(strFile.size() - strSuffix.size(), strSuffix.size(), strSuffix) == 0;
    };
    if (!endsWith(WALLET_REWRITE_SUFFIX) && !endsWith(WALLET_SALVAGE_SUFFIX)) return false;
    struct stat st;
    return ::lstat((pathHome / strName).c_str(), &st) != 0 && errno == ENOENT;
}

/** What the user does about a file a log names that cannot be reached. */
std::string AdviceToPutItBack()
{
    return _("make the file available under that name (put it back, or mount the disk holding it)");
}

std::string AdviceToMoveWhatIsThere()
{
    return _("move what bears that name now elsewhere, and put the wallet file the log holds records for back "
             "under it");
}

/** Why the database file at `path`, which a log names, cannot be reached to
 *  be brought up to date and detached from the log, for the user, and in
 *  strAdvice what to do about it: the name leads to no file (nor through a
 *  link), to no regular file, or to one that cannot be both read and
 *  written. Empty when it can be reached. */
std::string WhyUnreachable(const fs::path& path, std::string& strAdvice)
{
    strAdvice = AdviceToPutItBack();
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        return errno == ENOENT ? _("does not exist") : strprintf(_("cannot be looked at (%s)"), std::strerror(errno));
    }
    if (S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) != 0) {
        const int nError = errno;
        if (nError == ENOENT || nError == ENOTDIR) {
            return strprintf(_("is a symbolic link leading to %s, which does not exist (is the disk holding it not "
                               "mounted?)"),
                             QuotedPath(EndOfLinks(path)));
        }
        return strprintf(_("is a symbolic link that cannot be followed (%s)"), std::strerror(nError));
    }
    if (!S_ISREG(st.st_mode)) {
        strAdvice = AdviceToMoveWhatIsThere();
        return _("is no file");
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        const int nError = errno;
        if (nError == EACCES || nError == EPERM || nError == EROFS) {
            strAdvice = _("make the file writable (its permissions, or the disk or mount holding it, allow it only "
                          "to be read)");
        }
        return strprintf(_("cannot be read and written (%s)"), std::strerror(nError));
    }
    ::close(fd);
    return "";
}

/** Why the regular file at `path`, which the log names as a database it
 *  registered under one of setUids, is no file the log's records are for,
 *  for the user: no database of the library begins it (a file of another
 *  kind bears the name), so no recovery can bring it up to date nor any
 *  detach end the log's need of it. Empty for a database; fAnother then tells one
 *  of another identity, which replaced the registered file (a backup
 *  restored over it, a salvaged file), whose records the recovery leaves
 *  out (logged). What its pages say of the log goes into positions. */
std::string WhyNotTheLoggedFile(const fs::path& path, const std::set<std::vector<unsigned char>>& setUids,
                                bool& fAnother, PagePositions& positions)
{
    fAnother = false;
    unsigned char head[72];
    const ssize_t nRead = ReadFirstBytes(path, head, sizeof(head));
    if (nRead < 0) return strprintf(_("cannot be read and written (%s)"), std::strerror(errno));
    std::vector<unsigned char> vchUid;
    if (!IdentityOfFirstPage(head, static_cast<size_t>(nRead), vchUid) || !ReadPagePositions(path, positions)) {
        return _("is not the wallet file the log holds records for: no wallet database begins it");
    }
    fAnother = !setUids.empty() && setUids.count(vchUid) == 0;
    if (fAnother) {
        LogPrintf("CDBEnv: %s is another database than the one the log found names under that name (one put in "
                  "its place); the log's records are not for it\n",
                  path.string());
    }
    return "";
}

/** Whether no page of the database file at `path` carries a position in a
 *  log: a detach made it independent of every log, and it lacks nothing
 *  without one. */
bool IsDetachedFile(const fs::path& path)
{
    PagePositions positions;
    return ReadPagePositions(path, positions) && positions.nFile == 0;
}

/** The files named (relative to pathHome), quoted, with commas between. */
std::string QuotedFiles(const fs::path& pathHome, const std::set<std::string>& setFiles)
{
    std::string strFiles;
    for (const std::string& strFile : setFiles) {
        strFiles += (strFiles.empty() ? "" : ", ") + QuotedPath(pathHome / strFile);
    }
    return strFiles;
}

/** What moving the log folder of the environment at pathHome aside costs,
 *  for the user, while strFile (one of vNamed, the files its log names)
 *  cannot be brought up to date from it: that file, and every other one
 *  the log names that is not detached from it, lack the records only the
 *  log holds for good, and their pages carry positions in a log that is
 *  gone, so they do not open without a salvage. */
std::string CostOfMovingTheLogAside(const fs::path& pathHome, const std::string& strFile,
                                    const std::vector<std::string>& vNamed)
{
    std::string strOthers;
    for (const std::string& strOther : vNamed) {
        if (strOther == strFile || IsDetachedFile(pathHome / strOther)) continue;
        strOthers += (strOthers.empty() ? "" : ", ") + QuotedPath(pathHome / strOther);
    }
    const std::string strSalvage = _("which keeps only its keys, not its labels");
    if (strOthers.empty()) {
        return strprintf(_("%s then lacks them for good, and may open again only through a salvage "
                           "(-salvagewallet), %s"),
                         QuotedPath(pathHome / strFile), strSalvage);
    }
    return strprintf(_("%s then lacks them for good, and so does %s, which the log holds records of too: each may "
                       "open again only through a salvage (-salvagewallet), %s"),
                     QuotedPath(pathHome / strFile), strOthers, strSalvage);
}

} // namespace

bool CDBEnv::CheckFoundLog(FoundLog& found)
{
    // Each file a log left by an earlier run names must be there for the
    // recovery, as the database the log registered: it would skip a file it
    // cannot open, and the next checkpoint would leave that file's records
    // in the log behind for good. Only the node's working names, gone after
    // their rename, may be missing.
    const fs::path pathIn(strHomeDir);
    const fs::path pathLogDir = pathIn / WALLET_LOG_DIRNAME;
    std::pair<uint32_t, uint32_t> posLastRead(0, 0);
    found.fListed = ListFilesOfUnrecoveredLog(pathIn, pathLogDir, fileErr, found.mapNamed, posLastRead);
    for (const auto& entry : found.mapNamed) {
        if (!IsGoneWorkingName(pathIn, entry.first)) found.vNamed.push_back(entry.first);
    }
    for (const std::string& strFile : found.vNamed) {
        const fs::path path = pathIn / strFile;
        std::string strAdvice;
        std::string strWhy = WhyUnreachable(path, strAdvice);
        bool fAnother = false;
        PagePositions positions;
        if (strWhy.empty()) {
            strAdvice = AdviceToMoveWhatIsThere();
            strWhy = WhyNotTheLoggedFile(path, found.mapNamed[strFile], fAnother, positions);
        }
        if (fAnother) found.setLeftOut.insert(strFile);
        if (strWhy.empty()) {
            if (positions.fCutShort) found.vLacking.push_back(strFile);
            // A log that ends before the positions the pages of a file it
            // names carry (the file registered) is not recovered whole.
            if (found.fListed && !fAnother &&
                std::make_pair(positions.nFile, positions.nOffset) > posLastRead) {
                LogPrintf("CDBEnv::Open: %s carries log position %u/%u, past the last record read from the log, "
                          "%u/%u\n",
                          strFile, positions.nFile, positions.nOffset, posLastRead.first, posLastRead.second);
                found.setPastTheEnd.insert(strFile);
            }
            continue;
        }
        strOpenRefusal = strprintf(_("The wallet's log in %s holds records of %s, which %s. Nothing was changed: %s, "
                                     "then restart. To go on without those records, move the folder %s aside, then "
                                     "restart: %s."),
                                   QuotedPath(pathLogDir), QuotedPath(path), strWhy, strAdvice,
                                   QuotedPath(pathLogDir), CostOfMovingTheLogAside(pathIn, strFile, found.vNamed));
        return error("CDBEnv::Open: the log names %s, which %s\n", path.string(), strWhy);
    }
    // Nor is one that ends on damage, or before what last wrote a file it
    // names: what the recovery cannot read must not be wiped with it, nor
    // changed by it (it zeroes what lies past the damage, removes or
    // rewrites later log files, and writes on past the end): it is kept
    // aside as found first.
    found.fEndsOnDamage = found.fListed && LogEndsOnDamage(pathLogDir, posLastRead.first, posLastRead.second);
    if (!RefuseFilesLackingPages(found)) return false;
    return !IsUnrecoveredWhole(found) || KeepTheUnrecoveredLogAsFound(found);
}

bool CDBEnv::IsUnrecoveredWhole(const FoundLog& found)
{
    return found.fEndsOnDamage || !found.setPastTheEnd.empty();
}

bool CDBEnv::KeepTheUnrecoveredLogAsFound(FoundLog& found)
{
    const fs::path pathIn(strHomeDir);
    const fs::path pathLogDir = pathIn / WALLET_LOG_DIRNAME;
    const LogCopyAsFound copy = CopyLogAsFound(pathIn, pathLogDir);
    if (IsDiskError(copy.nError)) {
        nOpenDiskError = copy.nError;
        nOpenRoomNeeded = copy.nRoomNeeded;
        return error("CDBEnv::Open: the disk failed the copy of the log, kept as found: %s\n",
                     std::strerror(nOpenDiskError));
    }
    if (copy.nError != 0) {
        strOpenRefusal = strprintf(_("The wallet's log in %s cannot be recovered whole, and could not be copied "
                                     "aside as it was found, before its recovery changes it, to %s (%s). Nothing was "
                                     "changed: move what bears that name elsewhere, then restart."),
                                   QuotedPath(pathLogDir), QuotedPath(copy.pathFailed), std::strerror(copy.nError));
        return error("CDBEnv::Open: cannot copy the log to keep as found to %s: %s\n", copy.pathFailed.string(),
                     std::strerror(copy.nError));
    }
    LogPrintf("CDBEnv::Open: the log found cannot be recovered whole; it was copied aside as found to %s\n",
              copy.pathKept.string());
    found.pathAsFound = copy.pathKept;
    return true;
}

bool CDBEnv::RefuseFilesLackingPages(const FoundLog& found)
{
    // A file that lacks pages before the recovery may be one whose growth a
    // full disk failed, whose pages the log holds, or a copy cut short,
    // which no recovery completes and which the recovery would change, and
    // the log with it. A recovery of copies tells, and changes nothing; a
    // file that is whole before the recovery is whole after it.
    const fs::path pathIn(strHomeDir);
    const fs::path pathLogDir = pathIn / WALLET_LOG_DIRNAME;
    const std::vector<std::string>& vLacking = found.vLacking;
    if (vLacking.empty()) return true;
    const ScratchRecovery scratch = RecoverScratchCopies(pathIn, pathLogDir, vLacking, fileErr);
    if (IsDiskError(scratch.nCopyError) || scratch.nDiskError != 0) {
        nOpenDiskError = scratch.nDiskError != 0 ? scratch.nDiskError : scratch.nCopyError;
        nOpenRoomNeeded = scratch.nRoomNeeded;
        return error("CDBEnv::Open: the disk failed the recovery of a copy of the log: %s\n",
                     std::strerror(nOpenDiskError));
    }
    if (scratch.nCopyError != 0) {
        // Not the disk's: something of the user's is in the way, or the
        // node may not write there.
        const int nError = scratch.nCopyError;
        const std::string strAdvice = nError == EEXIST || nError == ENOTDIR || nError == EISDIR
                                          ? _("move what that folder holds elsewhere")
                                          : _("let the node make that folder in the data folder and write in it");
        strOpenRefusal = strprintf(_("The wallet's log in %s holds records of %s, which lacks pages; whether the log "
                                     "completes it could not be checked, as a copy of them could not be made in %s "
                                     "(%s). Nothing was changed: %s, then restart."),
                                   QuotedPath(pathLogDir), QuotedPath(pathIn / vLacking.front()),
                                   QuotedPath(scratch.pathScratch), std::strerror(nError), strAdvice);
        return error("CDBEnv::Open: cannot copy the log to %s: %s\n", scratch.pathScratch.string(),
                     std::strerror(scratch.nCopyError));
    }
    // A log the library cannot recover from fails the recovery of the
    // files themselves alike, before it changes them.
    if (!scratch.fRecovered) return error("CDBEnv::Open: the copy of the log could not be recovered from\n");
    for (const std::string& strFile : scratch.setCutShort) {
        const fs::path path = pathIn / strFile;
        strOpenRefusal = strprintf(_("The wallet's log in %s holds records of %s, which is not the wallet file the "
                                     "log holds records for: it lacks pages (a copy cut short?). Nothing was "
                                     "changed: %s, then restart."),
                                   QuotedPath(pathLogDir), QuotedPath(path), AdviceToMoveWhatIsThere());
        return error("CDBEnv::Open: the log names %s, which lacks pages\n", path.string());
    }
    return true;
}

bool CDBEnv::TakeOverFoundLog(const FoundLog& found)
{
    // Each file its recovery brought up to date is detached from the log
    // found at once, while nothing holds it: the log files that name it
    // may go while this run goes on (the library removes those it no
    // longer needs), and a kill, a salvage's renames or a clean stop
    // with another wallet can then no longer cut the file off from them.
    // A file whose pages carry positions past what the log could give is
    // not, though the library lists it: a reset of its positions would hide
    // what it lacks, and it would open at this start or a later one.
    setFoundLogFiles.clear();
    for (const auto& entry : found.mapNamed) setFoundLogFiles.insert(entry.first);
    fFoundLogUnlisted = fLogFound && (!found.fListed || !ListFilesOfLog(*penv, setFoundLogFiles));
    // The cache knows each file the recovery opened by its identity.
    mapKnownFiles.clear();
    for (const std::string& strFile : setFoundLogFiles) NoteFileIdentity(strFile);
    for (const std::string& strFile : found.setPastTheEnd) setFoundLogFiles.erase(strFile);
    // Once every file it names is detached, the log found serves none:
    // it goes, so that a later start's log names only what runs since
    // wrote, and no file this start could not detach (none here) or a
    // later start does not open can be held up by it. Unless it holds
    // records the recovery left out: those are for files that are not
    // under their names now, and may be put back.
    if (!fLogFound) return true;
    const bool fDetached = DetachFoundLogFiles();
    // A log not recovered whole is kept, for what it holds past where it
    // could be read; the files it names must do without that.
    if (IsUnrecoveredWhole(found)) return KeepTheUnrecoveredLogAsideAndReopen(found);
    if (fDetached) {
        return found.setLeftOut.empty() ? ReopenOnAFreshLog() : KeepTheLogAsideAndReopen(found);
    }
    return true;
}

bool CDBEnv::KeepTheUnrecoveredLogAsideAndReopen(const FoundLog& found)
{
    const fs::path pathHome(strHomeDir);
    const auto mapKnown = mapKnownFiles;
    // It was copied aside as found before the recovery changed it: the log
    // recovered from holds nothing that copy does not, and goes as a log no
    // file needs does.
    const fs::path pathKept = found.pathAsFound;
    if (!CloseAndWipeTheLog()) return false;
    LogPrintf("CDBEnv::Open: the log found could not be recovered whole; it was kept aside as %s\n",
              pathKept.string());
    pathUnrecoveredLog = pathKept;
    const std::string strWhy = found.fEndsOnDamage ? _("it is damaged, and its records past the damage could not be "
                                                       "read")
                                                   : _("it ends before the records that last wrote the files it "
                                                       "names");
    // Past the damage, the log may name files the listing never read of:
    // each is told when it opens.
    const std::string strOthers = found.fEndsOnDamage
                                      ? _("Each wallet file it names before the damage opens without those it could "
                                          "not give.")
                                      : _("Each wallet file it holds records of opens without those it could not "
                                          "give.");
    const std::string strWhat =
        found.setPastTheEnd.empty()
            ? strOthers
            : strprintf(found.setPastTheEnd.size() == 1
                            ? _("%s was last written with records it could not give, and does not open without "
                                "them: only a salvage (-salvagewallet) remains for it, which keeps its keys, not its "
                                "labels. Another wallet file it holds records of opens without those it could not "
                                "give.")
                            : _("%s were last written with records it could not give, and do not open without them: "
                                "only a salvage (-salvagewallet) remains for each, which keeps its keys, not its "
                                "labels. Another wallet file it holds records of opens without those it could not "
                                "give."),
                        QuotedFiles(pathHome, found.setPastTheEnd));
    AddOpenWarning(strprintf(_("Warning: The wallet's log could not be recovered whole: %s (see debug.log). Its "
                               "records up to there were applied, and it was kept aside, as it was found, as %s. %s "
                               "That folder may hold keys in the clear: delete it once you no longer need it."),
                             strWhy, QuotedPath(pathKept), strWhat));
    return ReopenKnowing(mapKnown);
}

fs::path CDBEnv::CloseAndKeepTheLogAside(const std::string& strWhatOfIt)
{
    const fs::path pathHome(strHomeDir);
    const fs::path pathLogDir = pathHome / WALLET_LOG_DIRNAME;
    const fs::path pathKept = FreeNameToKeepTheLogAside(pathHome);
    Close();
    boost::system::error_code ec;
    fs::rename(pathLogDir, pathKept, ec);
    if (ec) {
        strOpenRefusal = strprintf(_("The wallet's log in %s %s, and it could not be kept aside as %s (%s). Nothing "
                                     "was moved; check the disk holding the data folder, then restart."),
                                   QuotedPath(pathLogDir), strWhatOfIt, QuotedPath(pathKept), ec.message());
        error("CDBEnv::Open: cannot keep the log aside as %s: %s\n", pathKept.string(), ec.message());
        return fs::path();
    }
    SyncDirectory(pathHome);
    return pathKept;
}

bool CDBEnv::ReopenKnowing(const std::map<std::vector<unsigned char>, KnownFile>& mapKnown)
{
    if (!Open(fs::path(strHomeDir))) return false;
    // A copy of a file the found log named still gets an identity of its own.
    mapKnownFiles.insert(mapKnown.begin(), mapKnown.end());
    return true;
}

bool CDBEnv::ReopenOnAFreshLog()
{
    LogPrintf("CDBEnv::Open: every file the log found names is up to date and detached from it; the log is removed "
              "and a fresh one begun\n");
    const auto mapKnown = mapKnownFiles;
    return CloseAndWipeTheLog() && ReopenKnowing(mapKnown);
}

bool CDBEnv::CloseAndWipeTheLog()
{
    const fs::path pathHome(strHomeDir);
    const fs::path pathLogDir = pathHome / WALLET_LOG_DIRNAME;
    Close();
    // Its records may hold keys in the clear (of a wallet encrypted since):
    // they are wiped as an encryption wipes the log. What the wipe leaves
    // under its working name the open that follows tells, and the next one
    // wipes; what stays in the log folder itself would be found again, as a
    // log, for good.
    boost::system::error_code ec;
    if (!WipeLogFolder(pathHome, true) && !fs::is_empty(pathLogDir, ec) && !ec) {
        return error("CDBEnv::Open: cannot wipe the log no file needs any more, %s\n", pathLogDir.string());
    }
    return true;
}

bool CDBEnv::KeepTheLogAsideAndReopen(const FoundLog& found)
{
    const std::set<std::string>& setLeftOut = found.setLeftOut;
    const fs::path pathHome(strHomeDir);
    const fs::path pathLogDir = pathHome / WALLET_LOG_DIRNAME;
    const std::string strFiles = QuotedFiles(pathHome, setLeftOut);
    const auto mapKnown = mapKnownFiles;
    const fs::path pathKept = CloseAndKeepTheLogAside(strprintf(
        _("holds records of %s that were written for another file than the one under that name now"), strFiles));
    if (pathKept.empty()) return false;
    LogPrintf("CDBEnv::Open: the log found holds records the recovery left out; it was kept aside as %s\n",
              pathKept.string());
    pathKeptLog = pathKept;
    setLeftOutFiles = setLeftOut;
    mapKeptLogUids.clear();
    for (const std::string& strFile : setLeftOut) mapKeptLogUids[strFile] = found.mapNamed.at(strFile);
    strKeptLogWarning = strprintf(
        _("Warning: The wallet's log held records of %s that were written for another file than the one under that "
          "name now (a backup or a salvaged file put in its place, say), so they were not applied. The log was kept "
          "aside as %s. To apply them to the file they were written for: stop the node, put that file back under its "
          "name, and, while there is no folder %s (a clean stop removes it), put %s back under that name; then "
          "restart. Otherwise delete %s once you no longer need it: it may hold keys in the clear."),
        strFiles, QuotedPath(pathKept), QuotedPath(pathLogDir), QuotedPath(pathKept), QuotedPath(pathKept));
    AddOpenWarning(strKeptLogWarning);
    return ReopenKnowing(mapKnown);
}

bool CDBEnv::IsLogKeptAsideFor(const std::string& strFile) const
{
    LOCK(cs_env);
    return !pathKeptLog.empty() && setLeftOutFiles.count(strFile) > 0;
}

void CDBEnv::NoteKeptLogSpentByEncryption(const std::string& strFile, const std::vector<unsigned char>& vchPlainFileUid,
                                          const std::set<std::vector<unsigned char>>& setRewrittenFileUids)
{
    LOCK(cs_env);
    const auto it = mapKeptLogUids.find(strFile);
    if (pathKeptLog.empty() || setLeftOutFiles.size() != 1 || it == mapKeptLogUids.end() || it->second.empty()) {
        return;
    }
    const bool fPlain = it->second.count(vchPlainFileUid) > 0;
    for (const std::vector<unsigned char>& vchUid : it->second) {
        if (vchUid != vchPlainFileUid && setRewrittenFileUids.count(vchUid) == 0) return;
    }
    const auto itWarning = std::find(vOpenWarnings.begin(), vOpenWarnings.end(), strKeptLogWarning);
    if (itWarning == vOpenWarnings.end()) return;
    LogPrintf("CDBEnv: the log kept aside as %s holds records of %s that the encryption's rewrite spent\n",
              pathKeptLog.string(), strFile);
    const fs::path pathFile = fs::path(strHomeDir) / strFile;
    strKeptLogWarning =
        fPlain ? strprintf(_("Warning: The wallet's log held the records that the encryption of %s wrote in its "
                             "unencrypted file, before the encryption's rewrite, which a stop cut short, replaced "
                             "that file: spent records, which hold keys in the clear, so they were not applied. The "
                             "log was kept aside as %s, and is wiped once the rewrite is done (this start does it); "
                             "should it stay, delete it: no wallet file needs it."),
                           QuotedPath(pathFile), QuotedPath(pathKeptLog))
               : strprintf(_("Warning: The wallet's log held the records that an earlier start wrote in %s before "
                             "the rewrite that finishes its encryption, which a stop cut short, replaced that file: "
                             "spent records, so they were not applied. The log was kept aside as %s, and is wiped "
                             "once the rewrite is done (this start does it); should it stay, delete it: no wallet "
                             "file needs it."),
                           QuotedPath(pathFile), QuotedPath(pathKeptLog));
    *itWarning = strKeptLogWarning;
}

namespace {

/** Whether the folder at `path` holds a file of a log (which a wipe cut
 *  short may have left without any). */
bool HoldsLogFiles(const fs::path& path)
{
    boost::system::error_code ec;
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().compare(0, 4, "log.") == 0) return true;
    }
    return false;
}

/** A log folder the node kept aside (not an unfinished wipe's leftover)
 *  whose log registers the database file strFile of the environment at
 *  pathHome under the identity the file carries, and cannot give it the
 *  records up to `positions`, which its pages carry: the log ends before
 *  them, on damage, or cannot be read to its end. Read apart from the
 *  environment, changing nothing in the folder. Empty when there is none. */
fs::path UnrecoveredLogAsideFor(const fs::path& pathHome, const std::string& strFile,
                                const PagePositions& positions, FILE* fileErr)
{
    unsigned char head[72];
    const ssize_t nRead = ReadFirstBytes(pathHome / strFile, head, sizeof(head));
    std::vector<unsigned char> vchUid;
    if (nRead < 0 || !IdentityOfFirstPage(head, static_cast<size_t>(nRead), vchUid)) return fs::path();
    for (const fs::path& pathFolder : LogFoldersAside(pathHome)) {
        if (pathFolder.filename() == WALLET_LOG_WIPE_DIRNAME || !HoldsLogFiles(pathFolder)) continue;
        std::map<std::string, std::set<std::vector<unsigned char>>> mapNamed;
        std::pair<uint32_t, uint32_t> posLastRead(0, 0);
        const bool fListed = ListFilesOfUnrecoveredLog(pathHome, pathFolder, fileErr, mapNamed, posLastRead);
        const auto it = mapNamed.find(strFile);
        if (it == mapNamed.end() || it->second.count(vchUid) == 0) continue;
        if (!fListed || std::make_pair(positions.nFile, positions.nOffset) > posLastRead ||
            LogEndsOnDamage(pathFolder, posLastRead.first, posLastRead.second)) {
            return pathFolder;
        }
    }
    return fs::path();
}

} // namespace

void CDBEnv::WipeLogsAsideSpentBy(const std::string& strFile,
                                  const std::set<std::vector<unsigned char>>& setSpentFileUids)
{
    LOCK(cs_env);
    const fs::path pathHome(strHomeDir);
    const auto isSpent = [&](const std::map<std::string, std::set<std::vector<unsigned char>>>& mapNamed) {
        return mapNamed.size() == 1 && mapNamed.begin()->first == strFile && !mapNamed.begin()->second.empty() &&
               std::includes(setSpentFileUids.begin(), setSpentFileUids.end(), mapNamed.begin()->second.begin(),
                             mapNamed.begin()->second.end());
    };
    for (const fs::path& pathFolder : LogFoldersAside(pathHome)) {
        // Read apart from the environment, changing nothing in the folder;
        // what a damaged log holds past the damage is not known.
        std::map<std::string, std::set<std::vector<unsigned char>>> mapNamed;
        std::pair<uint32_t, uint32_t> posLastRead(0, 0);
        if (!HoldsLogFiles(pathFolder) ||
            !ListFilesOfUnrecoveredLog(pathHome, pathFolder, fileErr, mapNamed, posLastRead) || !isSpent(mapNamed) ||
            LogEndsOnDamage(pathFolder, posLastRead.first, posLastRead.second)) {
            continue;
        }
        if (WipeLogFolderAside(pathFolder)) {
            LogPrintf("CDBEnv: the log kept aside as %s held only records of %s that its encryption spent; it was "
                      "wiped\n",
                      pathFolder.string(), strFile);
        } else {
            LogPrintf("CDBEnv: the log kept aside as %s, which held only records of %s that its encryption spent, "
                      "could not be wiped whole\n",
                      pathFolder.string(), strFile);
        }
        if (pathFolder == pathKeptLog) {
            pathKeptLog.clear();
            setLeftOutFiles.clear();
            mapKeptLogUids.clear();
        }
    }
}

void CDBEnv::AddOpenWarning(const std::string& strWarning)
{
    LOCK(cs_env);
    LogPrintf("CDBEnv: %s\n", strWarning);
    if (std::find(vOpenWarnings.begin(), vOpenWarnings.end(), strWarning) == vOpenWarnings.end()) {
        vOpenWarnings.push_back(strWarning);
    }
}

void CDBEnv::TakeBackOpenWarning(const std::string& strWarning)
{
    LOCK(cs_env);
    vOpenWarnings.erase(std::remove(vOpenWarnings.begin(), vOpenWarnings.end(), strWarning), vOpenWarnings.end());
}

std::vector<std::string> CDBEnv::TakeOpenWarnings()
{
    LOCK(cs_env);
    std::vector<std::string> vWarnings;
    vWarnings.swap(vOpenWarnings);
    return vWarnings;
}

void CDBEnv::NoteUnrecoveredLog(const fs::path& path, bool fCopiedAsFound)
{
    pathUnrecoveredLog = path;
    const std::string strAside = fCopiedAsFound ? _("it was kept aside, as it was found, as %s")
                                                : _("it was moved aside to %s");
    AddOpenWarning(strprintf(_("Warning: The wallet's log could not be recovered from (see debug.log), so %s. A wallet "
                               "file whose records it held does not open without them: only a salvage "
                               "(-salvagewallet) remains for it. That folder may hold keys in the clear: delete it "
                               "once you no longer need it."),
                             strprintf(strAside, QuotedPath(path))));
}

bool CDBEnv::DetachFoundLogFiles()
{
    bool fDetached = true;
    for (auto it = setFoundLogFiles.begin(); it != setFoundLogFiles.end();) {
        const std::string& strFile = *it;
        const fs::path path = fs::path(strHomeDir) / strFile;
        // A working name of the node's is gone once renamed over its file.
        if (IsGoneWorkingName(fs::path(strHomeDir), strFile)) {
            it = setFoundLogFiles.erase(it);
            continue;
        }
        // A link is followed to the file where it is kept. Any other file
        // that cannot be reached may still lack what only the log holds.
        std::string strAdvice;
        const std::string strWhy = WhyUnreachable(path, strAdvice);
        if (!strWhy.empty()) {
            LogPrintf("CDBEnv: %s, which the log found at the open names, %s; the log stays for it\n", path.string(),
                      strWhy);
            fDetached = false;
            ++it;
            continue;
        }
        const int ret = penv->lsn_reset(strFile.c_str(), 0);
        if (ret != 0) {
            LogPrintf("CDBEnv: Error %d detaching %s, which the log found at the open names: %s; the log stays for "
                      "it\n",
                      ret, strFile, DbEnv::strerror(ret));
            fDetached = false;
            ++it;
            continue;
        }
        LogPrintf("CDBEnv: %s, which the log found at the open names, is detached from it\n", strFile);
        it = setFoundLogFiles.erase(it);
    }
    HoldFoundLog();
    if (fFoundLogUnlisted) {
        LogPrintf("CDBEnv: the files the log found at the open names are not all known; the log stays for them\n");
        return false;
    }
    return fDetached;
}

void CDBEnv::HoldFoundLog()
{
    const bool fHeld = !setFoundLogFiles.empty() || fFoundLogUnlisted;
    if (fHeld == fFoundLogHeld) return;
    fFoundLogHeld = fHeld;
    const int ret = penv->log_set_config(DB_LOG_AUTO_REMOVE, fHeld ? 0 : 1);
    if (ret != 0) {
        LogPrintf("CDBEnv: Error %d setting the removal of log files no recovery needs: %s\n", ret,
                  DbEnv::strerror(ret));
    } else if (fHeld) {
        LogPrintf("CDBEnv: no log file is removed while a file the log found at the open names is not detached\n");
    }
}

std::string CDBEnv::WhyTheLogStays() const
{
    LOCK(cs_env);
    if (fFoundLogUnlisted) {
        return _("the wallet's log must stay, as the files it holds records of could not be listed (see debug.log)");
    }
    if (setFoundLogFiles.empty()) return "";
    const std::string strFiles = QuotedFiles(fs::path(strHomeDir), setFoundLogFiles);
    return strprintf(_("the wallet's log must stay for %s, which it holds records of and which could not be "
                       "detached from it (see debug.log)"),
                     strFiles);
}

std::string CDBEnv::WhyTheFileLacksItsLogOnce(const std::string& strFile)
{
    if (setPagesChecked.count(strFile) > 0) return "";
    std::string strWhy = WhyTheFileLacksItsLog(strFile);
    if (strWhy.empty()) setPagesChecked.insert(strFile);
    return strWhy;
}

std::string CDBEnv::WhyTheFileLacksItsLog(const std::string& strFile) const
{
    const fs::path path = fs::path(strHomeDir) / strFile;
    PagePositions positions;
    if (!ReadPagePositions(path, positions) || positions.nFile == 0) return "";
    DB_LOG_STAT* pstat = nullptr;
    if (penv->log_stat(&pstat, 0) != 0 || pstat == nullptr) return "";
    const bool fPastTheEnd = std::make_pair(positions.nFile, positions.nOffset) >
                             std::make_pair(pstat->st_cur_file, pstat->st_cur_offset);
    DBFree(pstat);
    if (!fPastTheEnd) return "";
    const fs::path pathLogDir = fs::path(strHomeDir) / WALLET_LOG_DIRNAME;
    const std::string strSalvage = _("start with -salvagewallet, which keeps only the file's keys, not its labels");
    // Moved aside whole after a failed recovery, or kept aside after one
    // that could not read it to its end: by this start, or, found by what
    // it holds, an earlier one.
    const fs::path pathUnrecovered = !pathUnrecoveredLog.empty()
                                         ? pathUnrecoveredLog
                                         : UnrecoveredLogAsideFor(fs::path(strHomeDir), strFile, positions, fileErr);
    if (!pathUnrecovered.empty()) {
        return strprintf(_("The wallet file %s was last written with a wallet log that a start could not recover "
                           "from whole and kept aside as %s, and does not open without it. That log cannot give it "
                           "what it lacks: only a salvage remains: %s."),
                         QuotedPath(path), QuotedPath(pathUnrecovered), strSalvage);
    }
    const std::string strLacks = strprintf(_("The wallet file %s was last written with a wallet log that is not in "
                                             "%s, and does not open without it."),
                                           QuotedPath(path), QuotedPath(pathLogDir));
    if (!pathKeptLog.empty()) {
        const std::string strFiles = QuotedFiles(fs::path(strHomeDir), setLeftOutFiles);
        return strprintf(_("%s This start kept the log it found aside as %s, as it holds records of %s that were "
                           "written for another file than the one under that name now. If this file is that one (a "
                           "copy of it): stop the node, move what bears that name now elsewhere and put this file "
                           "back under it, and, while there is no folder %s (a clean stop removes it), put %s back "
                           "under that name; then restart without -wallet, or with -wallet naming that name. Or %s."),
                         strLacks, QuotedPath(pathKeptLog), strFiles, QuotedPath(pathLogDir), QuotedPath(pathKeptLog),
                         strSalvage);
    }
    // Both leave a file whose pages point past the end of the log there: a
    // log folder moved aside, and a copy taken while a run's log held
    // records the file did not, which that run's clean stop ended.
    return strprintf(_("%s (Was that folder moved aside, or is this file a copy made while the node ran?) If the "
                       "folder was moved aside, to open the file as it was: stop the node and, while there is no "
                       "folder %s (a clean stop removes it), put the folder that was moved aside back under that "
                       "name, then restart. A copy made while the node ran lacks records only the log of that run "
                       "held, which no start can give it: put a backup the node made (RPC backupwallet, or File > "
                       "Backup Wallet... in the window) in its place instead. Or %s."),
                     strLacks, QuotedPath(pathLogDir), strSalvage);
}
