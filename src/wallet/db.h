// The wallet's Berkeley DB environment (CDBEnv, the one instance bitdb) and
// the short-lived handle on one database file inside it (CDB): typed record
// access, cursors, transactions, the idle flush and the rewrite of a file.
//
// bitdb may be used from any thread; cs_env guards its maps and comes after
// cs_main and the wallet lock. A CDB belongs to the thread that made it.
// Every buffer carrying record bytes to or from the library is wiped before
// it is released, and the library's own blocks are handed out zeroed and
// wiped when it frees them.
#ifndef TAVRIN_WALLET_DB_H
#define TAVRIN_WALLET_DB_H

#include "base/cleanse.h"
#include "base/clientversion.h"
#include "base/fs.h"
#include "base/streams.h"
#include "base/sync.h"
#include "base/version.h"
#include "base/zeroafterfree.h"

#include <db_cxx.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cassert>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

static const unsigned int DEFAULT_WALLET_DBLOGSIZE = 100;
static const bool DEFAULT_WALLET_PRIVDB = true;

/** Releases a block the library allocated (DB_DBT_MALLOC), wiping it first. */
void DBFree(void* p);

/** The write and positioned write the library is given for its files. Each
 *  writes all n bytes: after a call cut short it calls again for the rest,
 *  from where that call stopped, and it makes an interrupted call again. A
 *  call that takes nothing (a disk without room may say no more) fails the
 *  write with ENOSPC, one that fails with the disk's errno with that errno;
 *  either is noted as the disk's error (GetOpenDiskError). Given a plain
 *  write, the library seeks and writes its pages rather than write them at
 *  their offset: a test gives it none to reach the positioned one. */
ssize_t DBWrite(int fd, const void* buf, size_t n);
ssize_t DBPwrite(int fd, const void* buf, size_t n, off_t offset);

/** A path as the filesystem library prints it, for messages: in double
 *  quotes, with each double quote or ampersand inside preceded by an ampersand. */
std::string QuotedPath(const fs::path& path);

/** For the user after an encryption: the old wallet logs the node kept
 *  aside in pathHome (a log it could not recover from, one holding records
 *  it did not apply, a wipe it could not finish), which may still hold
 *  keys in the clear, as a sentence; empty when there are none. */
std::string KeysMayRemainInLogsAside(const fs::path& pathHome);
/** For the user after an encryption: the originals that salvages saved in
 *  pathHome ("wallet.<time>.bak"), each a whole copy of a wallet file from
 *  before the salvage, which holds its keys in the clear, as a sentence;
 *  empty when there are none. */
std::string KeysMayRemainInSalvageOriginals(const fs::path& pathHome);
/** Both sentences above, as the encryption's answer gives them, and the start
 *  that finishes an encryption a stop cut short. */
std::string KeysMayRemainAside(const fs::path& pathHome);

/** A file for messages: its quoted path and, when pathLink is not empty, the
 *  quoted path of the link (in the data folder) that leads to it. */
std::string QuotedPathAndLink(const fs::path& path, const fs::path& pathLink);

/** Test seam: when set, CDB::Write and CDB::Erase call it with the operation
 *  ("write" or "erase") and the serialised key before the library call, and
 *  CDB::Rewrite with "rewrite" and each record's key before copying it; true
 *  fails that call as a library error would. Nothing in the node sets it. */
extern std::function<bool(const char* pszOperation, const CDataStream& ssKey)> g_dbWriteFailureHook;

/** Test seam: when set, every write, positioned write, sync and truncation
 *  the library makes to a file calls it first; a non-zero result fails that
 *  call with the result as its errno, as a full or failing disk would.
 *  Nothing in the node sets it. */
extern std::function<int()> g_dbDiskFailureHook;

/** Test seam: when set, each call to the system that the library's writes
 *  and positioned writes make (one of them may take several) calls it first
 *  with the bytes the call is to write. A result from 0 up caps the call at
 *  that many bytes (0: it writes nothing and reports no error, as a disk
 *  without room may); a negative one fails the call unmade, with the errno
 *  the seam set (EINTR for an interrupted call, say). Nothing in the node
 *  sets it. */
extern std::function<ssize_t(size_t nBytes)> g_dbWriteCallHook;

/** Test seam: when set, each read of a log file that the start-up check
 *  makes after a failed recovery (the library's own reads of the log cannot
 *  be watched) calls it at the end of the file; a non-zero result is taken
 *  as the errno of that read, as a failing disk would give it. Nothing in
 *  the node sets it. */
extern std::function<int()> g_dbLogReadFailureHook;

class CDBEnv
{
private:
    bool fEnvOpen;
    bool fInMemory;
    /** The library handle failed to open or was closed: the next open renews it. */
    bool fHandleSpent;
    /** The files whose close, checkpoint or detach failed (a full disk,
     *  say) and has not succeeded since: each may lack pages only the log
     *  holds, so the log stays until a later write-out of the file succeeds
     *  or an open has recovered from it. Guarded by cs_env. */
    std::set<std::string> setLogNeeded;
    /** The error file of the current handle, kept open while it lives. */
    FILE* fileErr;
    /** The errno of the disk (full, over quota, a file past its size limit,
     *  an I/O error) that made the last failed Open fail; 0 when that open
     *  failed for another reason or succeeded. */
    int nOpenDiskError;
    /** The room free (bytes) that a check before the last failed Open's
     *  recovery found the disk to lack (nOpenDiskError ENOSPC); else 0. */
    uintmax_t nOpenRoomNeeded;
    /** The log folder held files when the environment last opened: a log
     *  left by an earlier run, which files this run never opens may need. */
    bool fLogFound;
    /** The files that the log found at the last open names (as they were
     *  opened, relative to the home directory) and that no detach since has
     *  made independent of it. That open's recovery brought each up to date,
     *  but its pages still carry positions in this log: a log removed before
     *  they are reset would leave them past the end of the next one, and the
     *  file unopenable. Listed before the recovery (which drops a file it
     *  cannot open) and detached right after it; what is left here could not
     *  be. Guarded by cs_env. */
    std::set<std::string> setFoundLogFiles;
    /** The library could not list the files the found log names: the log
     *  stays, as any of them may need it. Guarded by cs_env. */
    bool fFoundLogUnlisted;
    /** The library removes no log file, even one no recovery of its own
     *  needs: a file the found log names is not detached (or they are not
     *  all known), and the log files that register it must stay, so that
     *  the next open lists it and detaches it before a fresh log begins.
     *  Guarded by cs_env. */
    bool fFoundLogHeld;
    /** A file the environment has opened under a name since it opened, or
     *  that the log found at the open named: the name, where the file is
     *  kept, and whether a handle of the environment opened it. */
    struct KnownFile {
        std::string strFile;
        dev_t nDev;
        ino_t nIno;
        bool fOpened;
    };
    /** The identity (the uid its metadata pages carry) of each file the
     *  environment has opened since it opened, the recovery's files among
     *  them. The library's cache shares one entry, pages and all, between
     *  the files that carry one identity, and a plain copy of a file carries
     *  the original's: a second file with a known identity must get one of
     *  its own before it is opened. Guarded by cs_env. */
    std::map<std::vector<unsigned char>, KnownFile> mapKnownFiles;
    /** The files whose pages were found within the log since the
     *  environment opened: one it has opened carries no position past the
     *  end of its log. Guarded by cs_env. */
    std::set<std::string> setPagesChecked;

    void EnvShutdown();
    void Flush(bool fShutdown, bool fKeepFoundLog);
    /** What an open read off the log it found, before its recovery. */
    struct FoundLog {
        /** Every file the log registers anywhere, by name, with the
         *  identities it registered it under. */
        std::map<std::string, std::set<std::vector<unsigned char>>> mapNamed;
        /** Those names but the node's working names that nothing bears. */
        std::vector<std::string> vNamed;
        /** The names borne now by another database than the one
         *  registered: the recovery leaves their records out. */
        std::set<std::string> setLeftOut;
        /** The log could be read to its end. */
        bool fListed = false;
        /** What the log could be read to is not its end: it ends on damage. */
        bool fEndsOnDamage = false;
        /** The names whose file (the one registered) carries a position past
         *  the last record the log could be read to: the recovery cannot give
         *  it what it lacks. */
        std::set<std::string> setPastTheEnd;
        /** Those of vNamed whose pages say they lack pages (shorter than
         *  their first page says, or with a page never written). */
        std::vector<std::string> vLacking;
        /** Where a log the recovery cannot read whole was copied aside as
         *  found. */
        fs::path pathAsFound;
    };
    /** Before the recovery from a log found at the open: every file it
     *  names must be there as the database the log registered, as the
     *  recovery would skip one it cannot open, and the next checkpoint
     *  would leave that file's records behind for good (only the node's
     *  working names, gone after their rename, may be missing). Fills
     *  `found`; false, with strOpenRefusal saying why and what it costs to
     *  go on without the records, when one cannot be reached or is no such
     *  database, or lacks pages the log does not give
     *  (RefuseFilesLackingPages). Reads whether the log ends on damage, and
     *  which files carry positions past where it could be read. */
    bool CheckFoundLog(FoundLog& found);
    /** Before the recovery: a file the log names that lacks pages is
     *  recovered first as a copy, with a copy of the log; one whose copy
     *  still lacks pages is no file the log's records were written for (a
     *  copy cut short): false with strOpenRefusal saying so, the log and
     *  every file as they were. False also when the copies cannot be made
     *  (strOpenRefusal, or nOpenDiskError for the disk's error) or
     *  recovered (the log is damaged). */
    bool RefuseFilesLackingPages(const FoundLog& found);
    /** Whether the recovery cannot bring what the log found names up to
     *  date: it ends on damage, or before positions a file it names carries. */
    static bool IsUnrecoveredWhole(const FoundLog& found);
    /** Before the recovery from a log it cannot read whole
     *  (IsUnrecoveredWhole): copies it aside as found (CopyLogAsFound) into
     *  found.pathAsFound, since the recovery changes what lies past the
     *  damage and writes on past the end. False, the log as it was, when the
     *  copy cannot be made: nOpenDiskError for the disk's error, else
     *  strOpenRefusal saying why. */
    bool KeepTheUnrecoveredLogAsFound(FoundLog& found);
    /** Right after a recovery: detaches every file the log found names
     *  (but those past its end), then begins a fresh log
     *  (ReopenOnAFreshLog), or keeps one holding records the recovery left
     *  out aside (KeepTheLogAsideAndReopen), or one it could not read whole
     *  (KeepTheUnrecoveredLogAsideAndReopen).
     *  Caller holds cs_env. */
    bool TakeOverFoundLog(const FoundLog& found);
    /** Resets the log positions of each file in setFoundLogFiles (through
     *  links, where it is kept), which takes it off the list; a working name
     *  of the node's that nothing bears any more needs nothing. False,
     *  logged, when a file could not be reached or reset, or the found log's
     *  files are not all known: the log must then stay. Called right after
     *  the open's recovery, and again before the log goes. Caller holds
     *  cs_env; the environment is open and no file the list names is in use. */
    bool DetachFoundLogFiles();
    /** Holds every log file (no automatic removal) while setFoundLogFiles
     *  is not empty or fFoundLogUnlisted; else lets the library remove
     *  those no recovery needs. Caller holds cs_env; the environment is open. */
    void HoldFoundLog();
    /** Closes the open environment, wipes its log, which no file needs, and
     *  opens it again on a fresh one; the identities known stay known. What
     *  a wipe leaves under its working name, that open tells (a start
     *  warning); false, logged, when the log folder itself could not be
     *  emptied or the open fails. Caller holds cs_env. */
    bool ReopenOnAFreshLog();
    /** Closes the open environment and wipes its log, which no file needs
     *  (WipeLogFolder, the emptied folder kept); false, logged, when the log
     *  folder itself could not be emptied. Caller holds cs_env. */
    bool CloseAndWipeTheLog();
    /** Closes the open environment and keeps its log, every file of which
     *  is detached but which holds records that were not applied (of
     *  found.setLeftOut, files put in the place of those the records were
     *  written for), aside under a name of its own, told in a start warning; then
     *  opens it again on a fresh one. False, logged, when it cannot be kept
     *  aside (the start is refused) or the open fails. Caller holds cs_env. */
    bool KeepTheLogAsideAndReopen(const FoundLog& found);
    /** Closes the open environment and wipes its log, which the recovery
     *  could not read whole (it ends on damage, or before positions the
     *  files it names carry): its copy made as found before the recovery
     *  (found.pathAsFound) is kept instead, as one the start could not
     *  recover from, told in a start warning, with the files past its end,
     *  which were not detached and need a salvage (when there are none, no
     *  salvage is spoken of); then opens it again on a fresh one. False,
     *  logged, when the log cannot be wiped or the open fails. Caller holds
     *  cs_env. */
    bool KeepTheUnrecoveredLogAsideAndReopen(const FoundLog& found);
    /** Closes the open environment and renames its log folder to a free
     *  "database.<time>.bak", synced. The name it was kept as; empty, with
     *  strOpenRefusal saying so (strWhatOfIt: what the log is, as a clause),
     *  when the rename failed and the folder stays. Caller holds cs_env. */
    fs::path CloseAndKeepTheLogAside(const std::string& strWhatOfIt);
    /** Opens the environment again after one of the above, the identities
     *  in mapKnown known again. Caller holds cs_env. */
    bool ReopenKnowing(const std::map<std::vector<unsigned char>, KnownFile>& mapKnown);
    /** Why the last Open refused to recover from the log it found, for the
     *  user: the log names a file that cannot be reached. Empty otherwise. */
    std::string strOpenRefusal;
    /** What the opens of this run told the user to know (a log kept aside,
     *  one the node could not wipe whole), not yet taken. Guarded by cs_env. */
    std::vector<std::string> vOpenWarnings;
    /** The log folder that this run could not recover from (whole) and
     *  kept aside; empty when none. This and the log kept aside below are
     *  forgotten when the environment opens in another folder. */
    fs::path pathUnrecoveredLog;
    /** The copy kept aside as found of the log, not readable whole, that
     *  the last Open's recovery failed on; empty otherwise. */
    fs::path pathLogAsFound;
    /** The log folder that this run kept aside, as it holds records of
     *  setLeftOutFiles that were not applied; empty when none. */
    fs::path pathKeptLog;
    std::set<std::string> setLeftOutFiles;
    /** The identities under which the log kept aside registered each of
     *  setLeftOutFiles, and the warning that told of it. */
    std::map<std::string, std::set<std::vector<unsigned char>>> mapKeptLogUids;
    std::string strKeptLogWarning;
    void AddOpenWarning(const std::string& strWarning);
    /** Drops strWarning from the warnings not yet taken: it no longer holds. */
    void TakeBackOpenWarning(const std::string& strWarning);

public:
    std::string strHomeDir;
    mutable CCriticalSection cs_env;
    std::unique_ptr<DbEnv> penv;
    std::map<std::string, int> mapFileUseCount;
    std::map<std::string, Db*> mapHandles;

    /** Record bytes held outside the library: wiped when released. */
    typedef std::vector<unsigned char, zero_after_free_allocator<unsigned char>> RecordBytes;
    typedef std::pair<RecordBytes, RecordBytes> KeyValPair;
    /** The library's dump text of a salvage, wiped when released. */
    typedef std::basic_string<char, std::char_traits<char>, zero_after_free_allocator<char>> DumpText;

    /** What a salvage (CDB::Recover) left. */
    struct SalvageOutcome {
        /** The damaged file's second name, beside the file where it is kept;
         *  empty when none is left. */
        fs::path pathSaved;
        /** The data folder's link to pathSaved when that is elsewhere; else empty. */
        fs::path pathSavedLink;
        /** Why the salvage could not go ahead, for the user; empty when it
         *  went ahead (also when the library found damage). */
        std::string strError;
        /** pathSaved is still a second name of the wallet file: the failed
         *  salvage could not remove it. */
        bool fSecondNameStays = false;
        /** What the salvage read replaced the wallet file, also when the
         *  library found damage it could not read past: the original is then
         *  kept under pathSaved. */
        bool fReplaced = false;

        /** The error of a failed salvage of strFile, the wallet file in
         *  dataDir: strError, or that the file is damaged beyond what the
         *  salvage mends; then the second name it could not remove, when one
         *  is left, or what replaced the file and where the original is kept. */
        std::string FailureText(const std::string& strFile, const fs::path& dataDir) const;
        /** Where a salvage of strFile, the wallet file in dataDir, saved
         *  the original, and how to open it, for the user. */
        std::string SavedText(const std::string& strFile, const fs::path& dataDir) const;
    };
    /** The last salvage's outcome. Guarded by cs_env. */
    SalvageOutcome salvageLast;

    enum VerifyStatus {
        VERIFY_PASSED,
        REPAIRED,
        UNRECOVERABLE,
    };

    CDBEnv();
    ~CDBEnv();
    CDBEnv(const CDBEnv&) = delete;
    CDBEnv& operator=(const CDBEnv&) = delete;

    /** Drops the library handle and makes a fresh one; the environment is closed. */
    void Reset();

    /** Opens the environment on disk in `path` (log directory "database",
     *  error file "db.log"); true when open, also when it already was. A log
     *  left there by an earlier run is recovered from only when every file it
     *  names can be reached as the database it registered (else false, and
     *  GetOpenRefusal says why); each of those files is then detached from
     *  it at once, and once every one is, the log is removed and a fresh one
     *  begun. */
    bool Open(const fs::path& path);
    /** Why the last failed Open failed, when the disk was the cause: the
     *  errno (ENOSPC, EDQUOT, EFBIG or EIO) its recovery met writing, or a
     *  read of the log met; else 0. The log is then still needed. */
    int GetOpenDiskError() const { return nOpenDiskError; }
    /** The room free (bytes) the last failed Open found the disk to lack
     *  before it began a recovery, when it did; else 0. */
    uintmax_t GetOpenRoomNeeded() const { return nOpenRoomNeeded; }
    /** Why the last Open refused to begin a recovery, for the user: the log
     *  it found names a file that cannot be reached (missing, a link leading
     *  nowhere, unreadable, read-only), is no database (a file of another
     *  kind bears its name) or lacks pages the log does not give (a copy cut
     *  short), whose records only the log holds; what to do,
     *  and what moving the log aside would cost. The log and every file are
     *  left as they were. Empty when it did not refuse. */
    const std::string& GetOpenRefusal() const { return strOpenRefusal; }
    /** For the user, when the log found at the open must stay for files it
     *  names that could not be detached from it (so no wipe of the log, as
     *  an encryption makes, can be done): which files, as a clause. Empty
     *  otherwise. Takes cs_env. */
    std::string WhyTheLogStays() const;
    /** What the opens of this run told the user to know (a log kept aside,
     *  one the node could not wipe whole) since last asked: each a start
     *  warning. Takes cs_env. */
    std::vector<std::string> TakeOpenWarnings();
    /** Whether this run kept the log it found aside holding records of
     *  strFile that were not applied. Takes cs_env. */
    bool IsLogKeptAsideFor(const std::string& strFile) const;
    /** strFile carries the mark of an encryption whose rewrite is still due,
     *  written in the unencrypted file of identity vchPlainFileUid (empty:
     *  not known), which names the encrypted files a start's rewrite began
     *  from, setRewrittenFileUids: when the log this run kept aside
     *  registered strFile under those identities alone, its records of it
     *  are spent by the rewrite that replaced the file (the encryption's
     *  own, or those of the start whose rewrite a stop cut short), and the
     *  warning that told of the log kept aside says so instead of blaming a
     *  file put in its place. Takes cs_env. */
    void NoteKeptLogSpentByEncryption(const std::string& strFile, const std::vector<unsigned char>& vchPlainFileUid,
                                      const std::set<std::vector<unsigned char>>& setRewrittenFileUids);
    /** Once an encryption's rewrite of strFile is done: wipes every log
     *  folder kept aside (LogFoldersAside) whose records are all of strFile
     *  under identities of setSpentFileUids (the unencrypted file's, those
     *  a start's rewrite began from), which the rewrite spent, whichever
     *  start kept it. Each folder is read through
     *  an environment of its log alone, which changes nothing; one that
     *  cannot be read, or holds other records, stays. Takes cs_env. */
    void WipeLogsAsideSpentBy(const std::string& strFile, const std::set<std::vector<unsigned char>>& setSpentFileUids);
    /** Where the last failed Open copied the log its recovery failed on,
     *  not readable whole, aside as found, before that recovery; empty
     *  otherwise. */
    const fs::path& GetLogKeptAsFound() const { return pathLogAsFound; }
    /** The start moved the log folder, which it could not recover from,
     *  aside to `path` (or, fCopiedAsFound, wiped it, as its copy made as
     *  found before the recovery is there): told in a start warning, and to
     *  a file that lacks what only that log held. */
    void NoteUnrecoveredLog(const fs::path& path, bool fCopiedAsFound);
    /** The environment's error file (db.log), for the library's complaints
     *  about files it handles apart from the environment; null before the
     *  first Open. */
    FILE* GetErrorFile() const { return fileErr; }
    /** Opens the environment in memory; throws std::runtime_error on failure. */
    void MakeMock();
    void Close();
    bool IsMock() const { return fInMemory; }
    bool IsOpen() const { return fEnvOpen; }

    /** Detaches every file not in use; with fShutdown and no file in use
     *  also closes the environment and removes the log directory, unless a
     *  file could not be written out whole: then the log stays, for the next
     *  open's recovery to complete the file from it. The files that a log
     *  found at the open names and that its detach at the open missed are
     *  tried again first (DetachFoundLogFiles); one that still cannot be
     *  keeps the log too. */
    void Flush(bool fShutdown);
    /** Flush(true) at the end of a start the wallet refused: the files this
     *  start opened are detached and the environment is closed, but a log
     *  that was there before it opened stays as it is (a file this start did
     *  not open, the wallet of the next start, may still need it); a log it
     *  made itself is removed. */
    void CloseAfterRefusedStart() { Flush(true, true); }
    /** Detaches every file, closes the environment, overwrites and removes
     *  its log files and opens it again, so that no record written before
     *  (a plain key among them) stays in the log. Waits while a file is in
     *  use; nothing for an environment in memory. False, with the log kept,
     *  when a file cannot be made independent of it (one that a log found at
     *  the open names among them); false also when the log cannot be wiped
     *  or the environment does not open again. */
    bool EraseLog();
    /** Closes the file's handle, writing out its pages; false when the
     *  library reports a failure (the handle is gone either way). */
    bool CloseDb(const std::string& strFile);
    bool RemoveDb(const std::string& strFile);
    /** Checkpoint, then make the file independent of the log; true without
     *  anything to do when the environment is closed. False when either
     *  fails: the file is then left tied to the log. A checkpoint writes out
     *  every page the cache holds, so once both succeed the file is whole
     *  again, also after a close or checkpoint that failed before. Caller
     *  holds cs_env. */
    bool CheckpointLSN(const std::string& strFile);
    /** Whether the log must be kept for the next open to recover from it.
     *  Each file whose write-out failed and that no handle uses is written
     *  out again first: a disk that has room again ends the need without a
     *  restart. Takes cs_env. */
    bool IsLogNeeded();

    /** Notes the identity of the file strFile (relative to the home
     *  directory): the one the cache knows it by when pdb, a handle open on
     *  it, is given; else the one it carries on disk now (nothing for a name
     *  that leads to no database file). Takes cs_env. */
    void NoteFileIdentity(const std::string& strFile, Db* pdb = nullptr);
    /** Before strFile is opened in the environment: when the file carries
     *  the identity of another file that was opened (a copy of it, made
     *  outside the node), gives it an identity of its own, so that its
     *  records never land in the other file. True when it may be opened;
     *  false, with strError for the user naming both files, when it could
     *  not be given one. Nothing for an environment in memory. Caller holds
     *  cs_env. */
    bool ClaimOwnIdentity(const std::string& strFile, std::string& strError);
    /** For the user, before strFile is opened: a page of it carries a
     *  position past the end of the environment's log, so it was last
     *  written with a log that is not there (a log folder moved aside or
     *  removed while the file still needed it), and it must not be opened:
     *  its first write-out would fail for good. What it needs: that log put
     *  back (the one this start kept aside, under the name whose records it
     *  holds), or a salvage, the only way left when the log a start could
     *  not recover from whole (this one, or an earlier one: a folder kept
     *  aside that names the file under its identity) was its last. Empty
     *  otherwise. Caller holds cs_env; the
     *  environment is open. */
    std::string WhyTheFileLacksItsLog(const std::string& strFile) const;
    /** WhyTheFileLacksItsLog, read once for each file since the environment
     *  opened (again while it lacks the log). Caller holds cs_env. */
    std::string WhyTheFileLacksItsLogOnce(const std::string& strFile);
    /** Gives the database file at `path`, which no handle of the
     *  environment has open, an identity no other file carries; the
     *  environment may be closed. False, with the library's error in
     *  strError, when it cannot. */
    bool ResetFileIdentity(const fs::path& path, std::string& strError);

    typedef bool (*recoverFunc_type)(const std::string& strFile);
    /** Verifies a file not in use; on damage calls recoverFunc when given.
     *  The library reads the file apart from this environment (Salvage too),
     *  so no damage of the file can make it fail or keep its memory. */
    VerifyStatus Verify(const std::string& strFile, recoverFunc_type recoverFunc = nullptr);
    /** Appends every record the library can read from a file not in use to
     *  vResult; false when the library reports damage or the dump is cut short. */
    bool Salvage(const std::string& strFile, bool fAggressive, std::vector<KeyValPair>& vResult);
    /** The parse of a salvage dump: the pairs of the first data section after
     *  "HEADER=END", each a complete key line and value line in hex. False,
     *  with the warnings logged, when the text ends before "DATA=END". */
    static bool ParseSalvageDump(std::string_view text, std::vector<KeyValPair>& vResult);

    DbTxn* TxnBegin(int flags = DB_TXN_WRITE_NOSYNC)
    {
        DbTxn* ptxn = nullptr;
        int ret = penv->txn_begin(nullptr, &ptxn, flags);
        if (!ptxn || ret != 0) return nullptr;
        return ptxn;
    }
};

extern CDBEnv bitdb;

/** A handle on one database file of bitdb, made for one operation or one
 *  group of writes. */
class CDB
{
protected:
    Db* pdbFile;
    std::string strFile;
    DbTxn* ptxnActive;
    bool fNoWrite;
    bool fCheckpointOnClose;

public:
    explicit CDB(const std::string& strFilename, const char* pszMode = "r+", bool fCheckpointOnCloseIn = true);
    ~CDB() { Close(); }

    CDB(const CDB&) = delete;
    CDB& operator=(const CDB&) = delete;

    void Flush();
    void Close();

    /** Flushes and detaches a file no handle uses; never waits for cs_env. */
    static bool PeriodicFlush(std::string strFile);
    /** Copies every record not starting with skipPrefix into a fresh file
     *  that then replaces the old one at once. Waits until the file is idle. */
    static bool Rewrite(const std::string& strFile, const char* skipPrefix = nullptr);

    /** Start-up check of the environment: the wallet name must be a bare file
     *  name; a wallet file there must be usable (a symbolic link must lead to
     *  a file, which the node may write); and the environment must open in
     *  dataDir (a log directory that will not open is moved to
     *  "database.<time>.bak" once, unless the disk was what failed: a log
     *  that a full or failing disk kept from being recovered stays where it
     *  is for the next start; a disk short of the room a recovery may need,
     *  the data folder's or the wallet file's when a link keeps that on
     *  another disk, is named). False with errorStr set otherwise; a wallet
     *  file that is not usable is refused before anything is made or
     *  changed. */
    static bool VerifyEnvironment(const std::string& walletFile, const fs::path& dataDir, std::string& errorStr);
    /** Start-up check of the wallet file: a missing file passes (a link
     *  leading nowhere is no missing file: it fails); a damaged one is handed
     *  to recoverFunc, and a salvage sets warningStr, a failed one errorStr
     *  (and false). */
    static bool VerifyDatabaseFile(const std::string& walletFile, const fs::path& dataDir, std::string& warningStr,
                                   std::string& errorStr, CDBEnv::recoverFunc_type recoverFunc = nullptr);
    /** Salvages the records of a damaged file not in use. The damaged bytes
     *  get a second name "wallet.<time>.bak"; the records that `callback`
     *  keeps (all of them without one), one value for each key (the one the
     *  library reads through the tree when it has one: see CSalvageChoice),
     *  go into a new file that replaces the file under its own name in one
     *  rename, so the name always holds either the damaged file or the whole
     *  salvage. True only when the library found no damage and every kept
     *  record was written. What it left, and why a salvage that could not go
     *  ahead did not (the second name is then taken back), is in
     *  bitdb.salvageLast. */
    static bool Recover(const std::string& filename, void* callbackData,
                        bool (*callback)(void* callbackData, CDataStream ssKey, CDataStream ssValue));
    /** Removes what a salvage of walletFile that was cut short (a kill, a
     *  power loss) left: its new file beside the file where the wallet is
     *  kept, under either name it may have, which holds every kept record in
     *  the clear; and each "wallet.<time>.bak" beside it that is still a
     *  second name of the wallet file, with the data folder's link to it. A
     *  "wallet.<time>.bak" that is a file of its own (damaged bytes a
     *  salvage replaced) stays. Each removal is logged. */
    static void RemoveSalvageLeftovers(const std::string& walletFile, const fs::path& dataDir);

    template <typename K, typename T>
    bool Read(const K& key, T& value)
    {
        if (!pdbFile) return false;
        CDataStream ssKey(STREAM_DISK, CLIENT_VERSION);
        ssKey << key;
        Dbt datKey(ssKey.data(), ssKey.size());
        Dbt datValue;
        datValue.set_flags(DB_DBT_MALLOC);
        int ret = pdbFile->get(ptxnActive, &datKey, &datValue, 0);
        memory_cleanse(datKey.get_data(), datKey.get_size());
        bool fDecoded = false;
        if (datValue.get_data() != nullptr) {
            try {
                const char* p = static_cast<const char*>(datValue.get_data());
                CDataStream ssValue(p, p + datValue.get_size(), STREAM_DISK, CLIENT_VERSION);
                ssValue >> value;
                fDecoded = true;
            } catch (const std::exception&) {
                // A value that does not decode reads as absent.
            }
            DBFree(datValue.get_data());
        }
        return ret == 0 && fDecoded;
    }

    template <typename K, typename T>
    bool Write(const K& key, const T& value, bool fOverwrite = true)
    {
        if (!pdbFile) return false;
        if (fNoWrite) assert(!"Write called on database in read-only mode");
        CDataStream ssKey(STREAM_DISK, CLIENT_VERSION);
        ssKey << key;
        CDataStream ssValue(STREAM_DISK, CLIENT_VERSION);
        ssValue << value;
        if (g_dbWriteFailureHook && g_dbWriteFailureHook("write", ssKey)) return false;
        Dbt datKey(ssKey.data(), ssKey.size());
        Dbt datValue(ssValue.data(), ssValue.size());
        int ret = pdbFile->put(ptxnActive, &datKey, &datValue, fOverwrite ? 0 : DB_NOOVERWRITE);
        memory_cleanse(datKey.get_data(), datKey.get_size());
        memory_cleanse(datValue.get_data(), datValue.get_size());
        return ret == 0;
    }

    template <typename K>
    bool Erase(const K& key)
    {
        if (!pdbFile) return false;
        if (fNoWrite) assert(!"Erase called on database in read-only mode");
        CDataStream ssKey(STREAM_DISK, CLIENT_VERSION);
        ssKey << key;
        if (g_dbWriteFailureHook && g_dbWriteFailureHook("erase", ssKey)) return false;
        Dbt datKey(ssKey.data(), ssKey.size());
        int ret = pdbFile->del(ptxnActive, &datKey, 0);
        memory_cleanse(datKey.get_data(), datKey.get_size());
        return ret == 0 || ret == DB_NOTFOUND;
    }

    template <typename K>
    bool Exists(const K& key)
    {
        if (!pdbFile) return false;
        CDataStream ssKey(STREAM_DISK, CLIENT_VERSION);
        ssKey << key;
        Dbt datKey(ssKey.data(), ssKey.size());
        int ret = pdbFile->exists(ptxnActive, &datKey, 0);
        memory_cleanse(datKey.get_data(), datKey.get_size());
        return ret == 0;
    }

    /** A cursor over the file (outside any transaction), or null; the caller
     *  closes it. */
    Dbc* NewCursor();
    /** The next record (or, with fSetRange, the first at or after ssKey's
     *  bytes) into the two streams: 0, the library's code (DB_NOTFOUND at the
     *  end), or 99999 when the library returned no bytes. */
    int ReadAtCursor(Dbc* pcursor, CDataStream& ssKey, CDataStream& ssValue, bool fSetRange = false);

    bool StartTxn();
    bool CommitTxn();
    bool AbortTxn();
};

#endif // TAVRIN_WALLET_DB_H
