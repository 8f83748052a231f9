// Process environment and thread helpers: environment set-up, the number of
// cores, external commands, thread names and the thread wrapper that logs a
// thread's life. Also brings in the data directory, file layer, debug log and
// configuration file, which most callers want together.
#ifndef TAVRIN_BASE_UTIL_H
#define TAVRIN_BASE_UTIL_H

#include "base/config.h"
#include "base/datadir.h"
#include "base/fs.h"
#include "base/logging.h"
#include "base/strformat.h"

#include <boost/thread/exceptions.hpp>

#include <exception>
#include <string>

/** First call of the program entry: a usable C++ locale, the path library's
 *  locale, and the umask 077 that keeps every file the node writes private. */
void SetupEnvironment();

/** Prepares the socket layer (a closed peer raises no SIGPIPE); true when
 *  sockets can be used. */
bool SetupNetworking();

/** The number of physical processor cores. */
int GetNumCores();

/** Runs `strCommand` through the shell and logs a non-zero exit status. */
void runCommand(const std::string& strCommand);

/** Gives the calling thread a name the operating system shows (at most 15
 *  characters are kept). */
void RenameThread(const char* name);

/** The holders line of the splash screen and the licence and version texts. */
std::string CopyrightHolders(const std::string& strPrefix);

/** Runs a long-lived thread's body as "TAVRIN-<name>", logging its start and
 *  its exit or interruption; an exception is reported and passed on. */
template <typename Callable>
void TraceThread(const char* name, Callable func)
{
    const std::string strThreadName = strprintf("TAVRIN-%s", name);
    RenameThread(strThreadName.c_str());
    try {
        LogPrintf("%s thread start\n", name);
        func();
        LogPrintf("%s thread exit\n", name);
    } catch (const boost::thread_interrupted&) {
        LogPrintf("%s thread interrupt\n", name);
        throw;
    } catch (const std::exception& e) {
        PrintExceptionContinue(&e, name);
        throw;
    } catch (...) {
        PrintExceptionContinue(nullptr, name);
        throw;
    }
}

#endif
