// Runs part of a test in a forked child, for what the test process itself must
// not undergo: a file-size limit that makes writes fail.
#ifndef TAVRIN_TEST_STORAGE_CHILD_H
#define TAVRIN_TEST_STORAGE_CHILD_H

#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test {

/** The exit code of body run in a forked child; an exception that leaves
 *  body gives 100, a child that does not exit normally -1. */
inline int RunInChild(const std::function<int()>& body)
{
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        int code = 100;
        try {
            code = body();
        } catch (...) {
        }
        _exit(code);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

/** From now on this process cannot grow a file beyond nBytes: the write
 *  fails (SIGXFSZ is ignored) instead. For children only. */
inline void LimitFileSize(rlim_t nBytes)
{
    std::signal(SIGXFSZ, SIG_IGN);
    const struct rlimit lim = {nBytes, nBytes};
    setrlimit(RLIMIT_FSIZE, &lim);
}

} // namespace test

#endif
