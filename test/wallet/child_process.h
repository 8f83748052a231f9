// Runs a piece of a test in a forked child that may be killed at a chosen
// moment or after a chosen amount of reported work, reporting back through a
// pipe.
#ifndef TAVRIN_TEST_WALLET_CHILD_PROCESS_H
#define TAVRIN_TEST_WALLET_CHILD_PROCESS_H

#include <poll.h>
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

/** Forks a child that runs body with the write end of a pipe (exit code 0,
 *  or 2 when body throws); returns its id and the read end in *pfdRead. */
inline pid_t StartChild(const std::function<void(int fdReport)>& body, int* pfdRead)
{
    int fds[2];
    if (::pipe(fds) != 0) return -1;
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
    *pfdRead = fds[0];
    return pid;
}

/** Runs body in a child process with a pipe to report on. With nKillAfterMs
 *  >= 0 the child is killed (SIGKILL) after that long; otherwise it runs to
 *  its end (exit code 0, or 2 when body throws). Returns what it reported;
 *  *pnStatus gets its wait status. */
inline std::string RunChild(const std::function<void(int fdReport)>& body, int nKillAfterMs, int* pnStatus)
{
    int fd = -1;
    const pid_t pid = StartChild(body, &fd);
    if (pid < 0) return "";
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
    for (ssize_t n; (n = ::read(fd, buf, sizeof(buf))) > 0;) strReported.append(buf, n);
    ::close(fd);
    if (!fReaped) ::waitpid(pid, pnStatus, 0);
    return strReported;
}

/** Runs body in a child process with a pipe to report its steps on, and
 *  kills it (SIGKILL) nDelayMicros after it has reported nBytes bytes: the
 *  kill comes after that much of its work however slowly a busy machine runs
 *  it, and a random delay lands it at a random point of the steps that
 *  follow. A child that ends first keeps its exit status; one that reports
 *  nothing for a minute before that (a hang, or a child that ran out of work)
 *  is killed then. Returns what it reported; *pnStatus gets its wait status. */
inline std::string RunChildKilledAfter(const std::function<void(int fdReport)>& body, size_t nBytes, int nDelayMicros,
                                       int* pnStatus)
{
    int fd = -1;
    const pid_t pid = StartChild(body, &fd);
    if (pid < 0) return "";
    std::string strReported;
    char buf[4096];
    while (strReported.size() < nBytes) {
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, 60000) <= 0) break;
        const ssize_t n = ::read(fd, buf, sizeof(buf));
        if (n <= 0) break;
        strReported.append(buf, n);
    }
    if (strReported.size() >= nBytes) std::this_thread::sleep_for(std::chrono::microseconds(nDelayMicros));
    // A child that has already ended is a zombie until reaped: the kill does not touch its status.
    ::kill(pid, SIGKILL);
    for (ssize_t n; (n = ::read(fd, buf, sizeof(buf))) > 0;) strReported.append(buf, n);
    ::close(fd);
    ::waitpid(pid, pnStatus, 0);
    return strReported;
}

} // namespace test

#endif
