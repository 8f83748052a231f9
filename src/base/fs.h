// The node's own thin layer over the operating system's file interfaces:
// the user's application-data folder, safe replacement and syncing of files,
// truncation, pre-allocation, the descriptor limit and the program's path.
#ifndef TAVRIN_BASE_FS_H
#define TAVRIN_BASE_FS_H

#include <boost/filesystem.hpp>

#include <cstdio>
#include <functional>
#include <string>

namespace fs = boost::filesystem;

class CAutoFile;

/** The user's application-data folder: $XDG_DATA_HOME when it is set to an
 *  absolute path, else $HOME/.local/share. Empty when neither can be found. */
fs::path GetAppDataFolder();

/** Creates `path` and every missing parent with mode 0700; existing
 *  directories are left as they are. Throws fs::filesystem_error on failure. */
void CreatePrivateDirectories(const fs::path& path);

/** Creates one directory level (mode 0700). True when it was created, false when
 *  a directory of that name already exists; any other failure (a file of that
 *  name among them) throws fs::filesystem_error. */
bool TryCreateDirectory(const fs::path& path);

/** Renames `src` to `dest`, atomically replacing an existing `dest`, then syncs
 *  the destination's directory so the rename survives a crash. True on success. */
bool RenameOver(const fs::path& src, const fs::path& dest);

/** Replaces the file `path` without ever leaving it torn: `fill` writes the new
 *  content into a fresh temporary file in the same directory, seen as a
 *  CAutoFile of stream type `nType` and version `nVersion` (`fill` must not
 *  close it); the temporary is then flushed to disk and renamed over `path`.
 *  With `fPrivate` the temporary is created with mode 0600 whatever the
 *  umask. With `fOnlyOverAFile` (a path the user named: a backup, a key
 *  dump) a symbolic link at `path` is followed (FileBehindLinks): the
 *  temporary is made beside the file it leads to and renamed over that
 *  file, and the link stays. And the file is only replaced while
 *  WhyNotAFileDestination finds nothing against it: that is checked before
 *  the temporary is made and again just before the rename, and a refusal is
 *  logged with its reason. When the
 *  temporary cannot be created or `path` is refused first, `fill` is not
 *  called. When `fill` returns false or any step fails, the temporary is
 *  removed, `path` keeps its old content and the result is false; an
 *  exception thrown by `fill` leaves the same way and is passed on. True
 *  once the new content is in place. With `pstrError`, a step of its own
 *  that fails (not `fill`) puts why there: the system's error text, or
 *  WhyNotAFileDestination's. With `ppathTemp`, the temporary's path is put
 *  there before `fill` is called, for a fill that must also change the
 *  written file by its name. */
bool ReplaceFileAtomically(const fs::path& path, int nType, int nVersion,
                           const std::function<bool(CAutoFile&)>& fill, bool fPrivate = false,
                           bool fOnlyOverAFile = false, std::string* pstrError = nullptr,
                           fs::path* ppathTemp = nullptr);

/** Why a file may not be written at `path` for the user: empty when `path`
 *  names nothing or a regular file (symbolic links followed); else what is
 *  there instead ("a folder", "a FIFO", "a device", "a socket"), a link
 *  whose target is missing ("a link to <target>, which does not exist": its
 *  disk may not be mounted, and a file written there would land unseen on
 *  the disk below), or why the path cannot be looked at (a link loop, a
 *  name too long). */
std::string WhyNotAFileDestination(const fs::path& path);

/** Where a file named `path` is written so that a symbolic link there
 *  stays: the file the link leads to, through any further links; else
 *  `path` itself, also when the path cannot be looked at or its link not
 *  followed (a link to nothing, a loop): ec then tells why, and
 *  WhyNotAFileDestination refuses such a path. */
fs::path FileBehindLinks(const fs::path& path, boost::system::error_code& ec);
fs::path FileBehindLinks(const fs::path& path);

/** Syncs the entries of directory `dir` (empty: the current one) to disk, so
 *  that a rename in it survives a crash. Failures are logged and reported by
 *  returning false. */
bool SyncDirectory(fs::path dir);

/** Flushes the C library's buffer of `file` and forces its data to disk.
 *  Failures are logged and reported by returning false, errno telling why. */
bool FileCommit(FILE* file);

/** Sets the length of `file`. True on success. */
bool TruncateFile(FILE* file, unsigned int length);

/** Makes sure `file` reaches at least `offset` + `length` bytes (summed in 64
 *  bits), reserving disk space for that range where the file system allows;
 *  a file that is already longer is never shortened. */
void AllocateFileRange(FILE* file, unsigned int offset, unsigned int length);

/** Raises the soft limit of open descriptors towards `nMinFD` (up to the hard
 *  limit) and returns the limit now in force. */
int RaiseFileDescriptorLimit(int nMinFD);

/** Full path of the running program; empty when it cannot be read. */
std::string GetExecutablePath();

/** Opens `path` for appending, creating it with mode 0600 when missing. */
FILE* OpenPrivateFileForAppend(const fs::path& path);

/** Opens `path` for writing from scratch, creating it with mode 0600 when missing. */
FILE* OpenPrivateFileForWrite(const fs::path& path);

#endif
