// Runs a piece of a test in a forked child that may be killed at a chosen
// moment, reporting back through a pipe.
#ifndef TAVRIN_TEST_WALLET_CHILD_PROCESS_H
#define TAVRIN_TEST_WALLET_CHILD_PROCESS_H

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

namespace test {

/** Runs body in a child process with a pipe to report on. With nKillAfterMs
 *  >= 0 the child is killed (SIGKILL) after that long; otherwise it runs to
 *  its end (exit code 0, or 2 when body throws). Returns what it reported;
 *  *pnStatus gets its wait status. */
inline std::string RunChild(const std::function<void(int fdReport)>& body, int nKillAfterMs, int* pnStatus)
{
    int fds[2];
    if (::pipe(fds) != 0) return "";
    fflush(stdout);
    fflush(stderr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        int rc = 0;
        try {
            body(fds[1]);
        } catch (...) {
            rc = 2;
        }
        ::_exit(rc);
    }
    ::close(fds[1]);
    // A child that ends before its kill time is not waited for: the kill
    // would find it gone and leave its exit status as it is.
    bool fReaped = false;
    if (nKillAfterMs >= 0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nKillAfterMs);
        while (!(fReaped = ::waitpid(pid, pnStatus, WNOHANG) == pid)) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline) {
                ::kill(pid, SIGKILL);
                break;
            }
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::milliseconds(1)));
        }
    }
    std::string strReported;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof(buf))) > 0;) strReported.append(buf, n);
    ::close(fds[0]);
    if (!fReaped) ::waitpid(pid, pnStatus, 0);
    return strReported;
}

} // namespace test

#endif
