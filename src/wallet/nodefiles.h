// Which paths are among the node's own files and folders in its data
// directory, so that a wallet backup or key dump never replaces or lands
// among them. Any thread may call these; they only read the file system.
#ifndef TAVRIN_WALLET_NODEFILES_H
#define TAVRIN_WALLET_NODEFILES_H

#include "base/fs.h"

#include <string>

/** Whether strName is "<strPrefix><decimal digits>.bak": the name a salvage
 *  gives the damaged wallet file ("wallet.") or a damaged log folder is moved
 *  aside to ("database."). */
bool IsMovedAsideName(const std::string& strName, const std::string& strPrefix);

/** Whether strName is a name a file gets while it is replaced whole
 *  (ReplaceFileAtomically): a name not empty, "." eight hexadecimal digits
 *  and ".tmp"; with strFile not empty, only strFile's. */
bool IsReplacementTemporary(const std::string& strName, const std::string& strFile = "");

/** Whether writing a file at `path` would replace or add to what the node
 *  keeps in the data directory `dataDir`: the directory itself, its folders
 *  "blocks" (block and undo files, the block indexes), "chainstate",
 *  "database" (the wallet's log) and "mini" (the chart viewer), the wallet file
 *  `strWalletFile`, the database environment's "db.log" and "__db.*" files,
 *  the lock, cookie, debug log (and the tail a shrink writes), address, ban,
 *  pool, fee-estimate, onion-key and bootstrap files (base/datafiles.h), the
 *  copy a rewrite or salvage builds beside any wallet ("<name>.rewrite",
 *  "<name>.salvage"), the temporary of any file replaced whole, and the
 *  "wallet.<t>.bak" and "database.<t>.bak" that a salvage or a damaged log
 *  leaves. The path is resolved first ("." and
 *  "..", relative to the working directory, symbolic links followed as far
 *  as the path exists); a path that cannot be resolved counts as the node's.
 *  Where one of those folders or files at the top is a symbolic link (the
 *  block folder kept on another disk, say), what it leads to and all below
 *  it counts, however the path names it. A hard link to one of the files at
 *  the top or in "database" counts too. Without fSavedOriginals the
 *  "wallet.<t>.bak" do not count: the file a -wallet name leads to may bear
 *  such a name, or have it as a second name that the start removes. */
bool IsNodeFilePath(const fs::path& path, const fs::path& dataDir, const std::string& strWalletFile,
                    bool fSavedOriginals = true);

/** IsNodeFilePath for the running node: the base directory and every
 *  network's folder in it (the running network's among them; in the others
 *  a wallet of the default name counts too), and the cookie and
 *  configuration files wherever their options put them. */
bool IsNodeFile(const fs::path& path, const std::string& strWalletFile, bool fSavedOriginals = true);

/** Whether a wallet file of the bare name strName in the running network's
 *  data directory would be one of the names IsNodeFilePath gives the node,
 *  whatever the wallet's own name, another network's folder, or the cookie
 *  or configuration file: the node would overwrite, move, delete or misread
 *  a wallet there. Only the name counts: nothing is looked at on disk. */
bool IsNodeFileName(const std::string& strName);

#endif
