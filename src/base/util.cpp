#include "base/util.h"

#include "base/translation.h"

#include <boost/thread/thread.hpp>

#include <clocale>
#include <csignal>
#include <cstdlib>
#include <locale>

#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

const char* const COPYRIGHT_HOLDERS = "The %s developers";
const char* const COPYRIGHT_HOLDERS_SUBSTITUTION = "TAVRIN";
const char* const COPYRIGHT_HOLDERS_FIXED = "The TAVRIN developers";

} // namespace

void SetupEnvironment()
{
    // A broken locale in the environment would make every locale use throw:
    // fall back to the C locale.
    try {
        std::locale("");
    } catch (const std::runtime_error&) {
        ::setenv("LC_ALL", "C", 1);
    }
    // Create the path library's locale once, here, and keep it as its default.
    const std::locale loc = fs::path::imbue(std::locale::classic());
    fs::path::imbue(loc);
    ::umask(077);
}

bool SetupNetworking()
{
    // A peer that closes its end must not end the process: writes report
    // EPIPE instead (every send also passes MSG_NOSIGNAL).
    return ::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
}

int GetNumCores()
{
    return static_cast<int>(boost::thread::physical_concurrency());
}

void runCommand(const std::string& strCommand)
{
    const int nStatus = std::system(strCommand.c_str());
    int nResult = nStatus;
    if (nStatus != -1) {
        if (WIFEXITED(nStatus)) nResult = WEXITSTATUS(nStatus);
        else if (WIFSIGNALED(nStatus)) nResult = 128 + WTERMSIG(nStatus);
    }
    if (nResult != 0) LogPrintf("runCommand error: system(%s) returned %d\n", strCommand, nResult);
}

void RenameThread(const char* name)
{
    // The kernel keeps at most 15 characters of a thread's name.
    const std::string strName = std::string(name).substr(0, 15);
    ::pthread_setname_np(::pthread_self(), strName.c_str());
}

std::string CopyrightHolders(const std::string& strPrefix)
{
    std::string strCopyrightHolders = strPrefix + strprintf(_(COPYRIGHT_HOLDERS), _(COPYRIGHT_HOLDERS_SUBSTITUTION));
    if (strprintf(COPYRIGHT_HOLDERS, COPYRIGHT_HOLDERS_SUBSTITUTION).find(COPYRIGHT_HOLDERS_SUBSTITUTION) == std::string::npos) {
        strCopyrightHolders += "\n" + strPrefix + COPYRIGHT_HOLDERS_FIXED;
    }
    return strCopyrightHolders;
}
