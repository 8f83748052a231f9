// The data directory: the base directory of the node's files and the
// network-specific directory below it, cached once found, and the place of
// the configuration file.
#ifndef TAVRIN_BASE_DATADIR_H
#define TAVRIN_BASE_DATADIR_H

#include "base/fs.h"
#include "base/sync.h"

#include <string>

/** Guards the two cached data-directory paths. */
extern CCriticalSection csPathCached;

/** The base directory (false) or the selected network's directory (true),
 *  found on first use and created on disk with mode 0700. Empty when
 *  "-datadir" names something that is not an existing directory. */
const fs::path& GetDataDir(bool fNetSpecific = true);

/** Forgets both cached paths, so the next GetDataDir finds them again. */
void ClearDatadirCache();

/** The "TAVRIN" folder in the user's application-data folder (the relative
 *  path "TAVRIN" when that folder cannot be found). */
fs::path GetDefaultDataDir();

/** An absolute name unchanged; any other name inside the base data directory. */
fs::path GetConfigFile(const std::string& confPath);

#endif
