// What the wallet database's code shares between the environment and the
// rewrite (db.cpp), the checks of a log found at the open (dbfoundlog.cpp,
// dblogfolder.cpp, dbscratch.cpp) and the check and salvage of a wallet file
// (dbsalvage.cpp): the disk's errors the library's file calls met, the
// files a replacement is built under, and the texts that name a wallet file
// the node cannot use. Any thread may call these.
#ifndef TAVRIN_WALLET_DBFILES_H
#define TAVRIN_WALLET_DBFILES_H

#include "base/fs.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

class DbEnv;

/** The most bytes one log file of the wallet's environment holds. */
static const uint32_t LOG_FILE_BYTES = 1048576;

/** The log file size and lock table of the wallet's environment, which a
 *  recovery of its log (also of a copy) needs alike, and the library's
 *  complaints sent to fileErr (none when null). Before the open. */
void SetLogAndLockLimits(DbEnv& env, FILE* fileErr);

/** Errors that say the disk is full or failing, not that a file is damaged. */
bool IsDiskError(int nError);
/** Forgets the disk's error the library's file calls met on this thread. */
void ClearThreadDiskError();
/** The first error of the disk that a file call of the library met on this
 *  thread since it was last cleared (0 for none); clears it. */
int TakeThreadDiskError();
/** While psetBlocks is set, every block the library allocates on this
 *  thread is added to it, and removed as the library frees it; null ends it. */
void TrackLibraryBlocks(std::set<void*>* psetBlocks);

/** Whether the first bytes of a file (the first 16 at least) begin a
 *  database of the library's B-tree access method: its magic number, in the
 *  byte order of the machine that made the file. */
bool IsBtreeFirstPage(const unsigned char* pch, size_t nSize);
/** The identity (the 20-byte uid of its metadata page) that the first bytes
 *  of a B-tree database file carry; false when they are too few or begin no
 *  such file. */
bool IdentityOfFirstPage(const unsigned char* pch, size_t nSize, std::vector<unsigned char>& vchUid);
/** The name under which a record of the log, as a log cursor reads it,
 *  registers a database file (relative to the environment's home, without
 *  its ending zero byte); false for any other record, and for one too short
 *  for the name it announces. */
bool RegisteredFileName(const unsigned char* pch, size_t nSize, std::string& strName);
/** The identity (the 20-byte uid that follows the name) with which such a
 *  record registers its file; false for any other record, and for one too
 *  short for it. */
bool RegisteredFileIdentity(const unsigned char* pch, size_t nSize, std::vector<unsigned char>& vchUid);

/** The page size and the number of the last page that the first bytes of
 *  a B-tree database file give, in its byte order; false when they are too
 *  few (36), begin no such file, or give a page size the library never
 *  makes. */
bool PageGeometryOfFirstPage(const unsigned char* pch, size_t nSize, uint32_t& nPageSize, uint32_t& nLastPage);

/** What the pages of a database file say of the log that last wrote them. */
struct PagePositions {
    /** The highest position in a log that a page carries (the log file's
     *  number, the offset in it); file 0 when no page carries one: the file
     *  is detached from every log. */
    uint32_t nFile = 0;
    uint32_t nOffset = 0;
    /** The file lacks pages: it is shorter than its first page says, or a
     *  page in it was never written (a copy cut short, say). */
    bool fCutShort = false;
};
/** Reads the header of every page of the B-tree database file at `path`
 *  (links followed; nothing but a regular file is read, and no record's
 *  bytes). False when it begins no such file or cannot be read. */
bool ReadPagePositions(const fs::path& path, PagePositions& positions);

/** Whether the log in pathLogDir ends on damage rather than at its end:
 *  past the record at (nFile, nOffset), the last one a log cursor read
 *  from it (file 0: none), its files hold bytes that no record the cursor
 *  reads explains. A kill may cut the log's last write short, which leaves
 *  the record begun there incomplete and nothing after it: a log file made
 *  at its full size is zero past it, one the library could not make so (a
 *  full disk, a file system without sparse files) ends within it. So the
 *  file may end within that record's 12-byte header; a whole header whose
 *  length a log file can hold (LOG_FILE_BYTES) begins the cut record, which
 *  may hold bytes up to that length or the file's end, whichever comes
 *  first. Where the last file read holds nothing past the last record
 *  read, the cut record may instead follow the first record (the file's
 *  own header) of the next log file, alike. A whole header of any other
 *  length that holds a byte other than zero, anything past the cut record,
 *  or anything in a later log file, is what a damaged record hid. False
 *  also when the files cannot be read. */
bool LogEndsOnDamage(const fs::path& pathLogDir, uint32_t nFile, uint32_t nOffset);

/** What the recovery of a scratch copy tells of files lacking pages. */
struct ScratchRecovery {
    /** The scratch folder (the log wipe's working name), wiped after. */
    fs::path pathScratch;
    /** The errno of what failed to make the copies; 0 when they were made. */
    int nCopyError = 0;
    /** The room free (bytes) that the disk lacked for the copies and their
     *  recovery, none of which were then made (nCopyError ENOSPC); else 0. */
    uintmax_t nRoomNeeded = 0;
    /** The disk's error the library met recovering them; 0 for none. */
    int nDiskError = 0;
    /** The library recovered the copies. */
    bool fRecovered = false;
    /** The files whose recovered copy still lacks pages. */
    std::set<std::string> setCutShort;
};
/** Copies the log in pathLogDir and the database files vFiles it names
 *  (relative to pathHome, links followed) flat into a scratch folder in
 *  pathHome, recovers the copies there (the log and every file stay as
 *  they are) and reads which still lack pages, then wipes the folder: its
 *  files hold the log's records. Nothing is copied unless the disk has the
 *  room the copies and their recovery may take. The library's complaints
 *  go to fileErr. */
ScratchRecovery RecoverScratchCopies(const fs::path& pathHome, const fs::path& pathLogDir,
                                     const std::vector<std::string>& vFiles, FILE* fileErr);

/** What the copy of a log kept aside as it was found left. */
struct LogCopyAsFound {
    /** The folder the copy was kept as ("database.<time>.bak"); empty when
     *  it could not be made. */
    fs::path pathKept;
    /** The errno of what failed to make it; 0 when it was made. */
    int nError = 0;
    /** Where it failed: the working folder, or the kept name. */
    fs::path pathFailed;
    /** The room free (bytes) that the disk lacked for the copy and the
     *  recovery after it, neither of which was then begun (nError ENOSPC);
     *  else 0. */
    uintmax_t nRoomNeeded = 0;
};
/** Copies the files of the log in pathLogDir byte for byte, synced, into a
 *  folder under the log wipe's working name in pathHome, then renames that
 *  to a free "database.<time>.bak" (FreeNameToKeepTheLogAside): a log the
 *  recovery cannot read whole kept as found, before the recovery changes it. Nothing is begun
 *  without room free for the copy and the recovery after it (the log's
 *  size twice, and a new log file). The log stays as it was. What a failed
 *  copy made is wiped (or, failing that, left to the
 *  next open under the working name). */
LogCopyAsFound CopyLogAsFound(const fs::path& pathHome, const fs::path& pathLogDir);

/** Where a chain of symbolic links starting at `path` ends: the first path
 *  on it that is no link (or one that cannot be read). */
fs::path EndOfLinks(fs::path path);
/** Up to nSize bytes from the start of the file at `path` (links followed)
 *  into pch, and where the file is kept into *pst when given: the count
 *  read, or -1 with errno set. A FIFO bearing the name holds nothing up. */
ssize_t ReadFirstBytes(const fs::path& path, unsigned char* pch, size_t nSize, struct stat* pst = nullptr);

/** Overwrites the file with zeros down to the disk, then removes it. */
bool OverwriteAndRemove(const fs::path& path);

/** Wipes the log folder of the closed environment at pathHome, every file
 *  of which is detached from its log: the folder is renamed to a working
 *  name first (and that synced), so that a kill cannot leave part of a log
 *  where a start recovers from one; then each of its files is overwritten
 *  with zeros down to the disk (it may hold keys in the clear) and removed,
 *  then the folder, or with fKeepFolder the emptied folder is renamed back,
 *  for a fresh log without room to make a folder. A wipe that an earlier
 *  one left under the working name is finished first; what of it cannot be
 *  (a folder of the user's inside) stays there, logged, and is among the
 *  folders kept aside (LogFoldersAside), not this wipe's failure. False,
 *  logged, when anything of the log could not be wiped: it stays under the
 *  working name (or, where the rename failed, in place). */
bool WipeLogFolder(const fs::path& pathHome, bool fKeepFolder);
/** Wipes a log folder the node kept aside as WipeLogFolder wipes the log
 *  folder; true when nothing is left of it. */
bool WipeLogFolderAside(const fs::path& pathFolder);
/** Finishes the wipe of what an earlier wipe left under the working name
 *  (a kill cut it, say), or a recovery of copies there
 *  (RecoverScratchCopies); true when nothing is left there. */
bool WipeLeftoverLogFolder(const fs::path& pathHome);
/** A name in pathHome no file has, for a log folder the node keeps aside:
 *  "database.<time>.bak". */
fs::path FreeNameToKeepTheLogAside(const fs::path& pathHome);
/** The folders in pathHome that may hold an old wallet log, with keys in the
 *  clear from before an encryption: those the node kept aside
 *  ("database.<time>.bak") and a wipe's working name it could not finish. */
std::vector<fs::path> LogFoldersAside(const fs::path& pathHome);

/** Where the file that `path` names is kept, and the name beside it under
 *  which a replacement is built (the file's own name and strSuffix), to be
 *  renamed over it. For a symbolic link that is the file the link leads to:
 *  a rename over the link would put the new file in the link's place and
 *  leave the old one, with every record it held, where the user keeps the
 *  wallet; and a rename across disks would fail. False when the link cannot
 *  be followed. */
bool ReplacementPaths(const fs::path& path, const std::string& strSuffix, fs::path& pathKept, fs::path& pathNew);
/** The names a replacement built at pathNew may have: its own, and the one
 *  the library creates it under first ("__db." and its name). */
std::vector<fs::path> ReplacementNames(const fs::path& pathNew);
/** Removes a replacement an earlier try left, under either of its names: a
 *  creation that a full disk cut short leaves the library's name behind,
 *  and every later creation would wait on it for 100 seconds, then fail,
 *  also once there is room again. */
void RemoveReplacement(const fs::path& pathNew);

/** Why the wallet file at `path` cannot be used as it is, for the user: a
 *  symbolic link (or a chain of them) that leads to nothing (its disk not
 *  mounted, say) or cannot be followed, no regular file (a folder, a FIFO,
 *  a socket or a device, which nothing opens: a FIFO's open would wait for
 *  good), or a file the node may not write to. A link leading nowhere is no
 *  missing wallet file: a new wallet made in its place would replace the
 *  link. Empty when `path` names nothing (a new wallet is made there), a
 *  file the node may write, or one it cannot look at or open for another
 *  reason, which the library judges. */
std::string WhyTheWalletFileIsUnusable(const fs::path& path);
/** ENOSPC when the disk holding pathDir has less than nNeeded bytes free
 *  for a recovery (of the log, or of copies of it); the error of the disk
 *  when its room cannot be read; else 0. */
int LackOfRoomOn(const fs::path& pathDir, uintmax_t nNeeded);
/** The text of a full or failing disk (errno nError) holding pathDir, which
 *  kept strFailed from being done. */
std::string DiskErrorText(const fs::path& pathDir, int nError, const std::string& strFailed);

#endif // TAVRIN_WALLET_DBFILES_H
