// The private folder of a fuzz target that works on files. libFuzzer ends a
// process with _Exit on a crash, a time-out or an interrupt, when no clean-up
// runs: so every process of a target makes its folder, named by its process
// id, under one folder of the target, and first empties that folder of what
// processes no longer running left behind. Processes of the same target
// running beside it (parallel jobs, other work trees) keep theirs.
#ifndef TAVRIN_FUZZ_SUPPORT_SCRATCH_DIR_H
#define TAVRIN_FUZZ_SUPPORT_SCRATCH_DIR_H

#include "base/args.h"
#include "base/datadir.h"
#include "base/fs.h"
#include "base/logging.h"
#include "types/chainparams.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <unistd.h>

/** Makes the empty folder <temp>/tavrin-fuzz-<target>/<process id> and
 *  returns it, after removing every folder there whose process has ended; a
 *  normal exit removes it. Once per process. */
inline fs::path MakeFuzzScratchDir(const std::string& strTarget)
{
    const fs::path parent = fs::temp_directory_path() / ("tavrin-fuzz-" + strTarget);
    CreatePrivateDirectories(parent);
    boost::system::error_code ec;
    for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        char* pEnd = nullptr;
        const long nPid = std::strtol(name.c_str(), &pEnd, 10);
        const bool fRunning = !name.empty() && *pEnd == '\0' && nPid > 0 &&
                              (::kill(static_cast<pid_t>(nPid), 0) == 0 || errno == EPERM);
        // Another process may be removing the same leftover: its errors are ignored.
        boost::system::error_code ecRemove;
        if (!fRunning) fs::remove_all(it->path(), ecRemove);
    }

    static std::string strDir;
    const fs::path dir = parent / std::to_string(::getpid());
    fs::remove_all(dir);
    CreatePrivateDirectories(dir);
    strDir = dir.string();
    std::atexit([] {
        boost::system::error_code ecRemove;
        fs::remove_all(strDir, ecRemove);
    });
    return dir;
}

/** Makes the target's scratch folder (MakeFuzzScratchDir) the data directory
 *  of a node of network strNetwork that logs nowhere (lines kept for a debug
 *  log that is never opened would pile up input after input); returns the
 *  folder. Once per process. */
inline fs::path UseFuzzDataDir(const std::string& strTarget, const std::string& strNetwork)
{
    const fs::path dir = MakeFuzzScratchDir(strTarget);
    const std::string strArg = "-datadir=" + dir.string();
    const char* argv[] = {"fuzz", strArg.c_str()};
    ParseParameters(2, argv);
    SelectParams(strNetwork);
    ClearDatadirCache();
    fPrintToDebugLog = false;
    fPrintToConsole = false;
    return dir;
}

#endif
