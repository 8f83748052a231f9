/*
 * Finds, creates and caches the data directory. GetDataDir fills one of two paths under
 * csPathCached, and GetConfigFile places relative names in the base one. An empty path means "not
 * found yet", so a failed lookup is tried again on the next call. After "-datadir" changes,
 * ClearDatadirCache has to run, as ReadConfigFile does.
 */
#include "base/datadir.h"

#include "base/args.h"
#include "base/logging.h"
#include "types/chainparamsbase.h"

CCriticalSection csPathCached;

namespace {

fs::path pathCached;
fs::path pathCachedNetSpecific;

} // namespace

fs::path GetDefaultDataDir()
{
    const fs::path pathAppData = GetAppDataFolder();
    if (pathAppData.empty()) {
        LogPrintf("Cannot find the application-data folder: neither XDG_DATA_HOME nor HOME is set.\n");
        return fs::path("TAVRIN");
    }
    return pathAppData / "TAVRIN";
}

const fs::path& GetDataDir(bool fNetSpecific)
{
    LOCK(csPathCached);
    // Callers receive a reference to the cached path itself, so one kept across ClearDatadirCache
    // turns empty; copy it to keep it.
    fs::path& path = fNetSpecific ? pathCachedNetSpecific : pathCached;
    if (!path.empty()) return path;

    if (IsArgSet("-datadir")) {
        path = fs::system_complete(GetArg("-datadir", ""));
        boost::system::error_code ec;
        // A directory named by the user must already exist; only the network's subdirectory is
        // created below it.
        if (!fs::is_directory(path, ec)) {
            path = fs::path();
            return path;
        }
    } else {
        path = GetDefaultDataDir();
    }
    if (fNetSpecific && !BaseParams().DataSubdir().empty()) path /= BaseParams().DataSubdir();

    CreatePrivateDirectories(path);
    return path;
}

void ClearDatadirCache()
{
    LOCK(csPathCached);
    pathCached = fs::path();
    pathCachedNetSpecific = fs::path();
}

fs::path GetConfigFile(const std::string& confPath)
{
    fs::path pathConfigFile(confPath);
    if (!pathConfigFile.is_absolute()) pathConfigFile = GetDataDir(false) / pathConfigFile;
    return pathConfigFile;
}
