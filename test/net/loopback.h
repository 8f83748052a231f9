// Helpers of the network tests, all on 127.0.0.1: a listening socket (with an
// optional echo thread), a child process whose standard output the test reads
// (the python3 fake proxy, microsocks), and exact sends and receives with a
// deadline on non-blocking sockets.
#ifndef TAVRIN_TEST_NET_LOOPBACK_H
#define TAVRIN_TEST_NET_LOOPBACK_H

#include "base/logging.h"
#include "base/node_env.h"
#include "net/netbase.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace test {

/** The bound on a wait for something a test expects (bytes sent or received,
 *  a state): it only catches a hang, however busy the machine. */
const std::chrono::seconds HANG_BOUND{120};

inline CService Loopback(unsigned short port)
{
    in_addr a;
    a.s_addr = htonl(INADDR_LOOPBACK);
    return CService(a, port);
}

/** Sends all bytes, waiting for room up to HANG_BOUND. */
inline bool SendExactly(SOCKET s, const std::string& data)
{
    size_t done = 0;
    const auto end = std::chrono::steady_clock::now() + HANG_BOUND;
    while (done < data.size() && std::chrono::steady_clock::now() < end) {
        const ssize_t n = send(s, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
        pollfd pfd{s, POLLOUT, 0};
        poll(&pfd, 1, 100);
    }
    return done == data.size();
}

/** Receives exactly n bytes within HANG_BOUND; fewer on close or time-out. */
inline std::string RecvExactly(SOCKET s, size_t n)
{
    std::string out;
    const auto end = std::chrono::steady_clock::now() + HANG_BOUND;
    while (out.size() < n && std::chrono::steady_clock::now() < end) {
        char buf[4096];
        const ssize_t r = recv(s, buf, std::min(sizeof(buf), n - out.size()), 0);
        if (r > 0) {
            out.append(buf, static_cast<size_t>(r));
            continue;
        }
        if (r == 0 || (errno != EAGAIN && errno != EINTR)) break;
        pollfd pfd{s, POLLIN, 0};
        poll(&pfd, 1, 100);
    }
    return out;
}

/** A listening TCP socket on 127.0.0.1 with an ephemeral port. With fEcho, a
 *  thread accepts connections one at a time and sends back what it receives. */
class LoopbackListener
{
public:
    explicit LoopbackListener(int backlog = 16, bool fEcho = false)
    {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)), 0);
        EXPECT_EQ(listen(fd, backlog), 0);
        socklen_t len = sizeof(sa);
        getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
        nPort = ntohs(sa.sin_port);
        if (fEcho) echo = std::thread([this] { Echo(); });
    }

    ~LoopbackListener()
    {
        fStop = true;
        if (echo.joinable()) echo.join();
        close(fd);
    }

    unsigned short port() const { return nPort; }
    int socket_fd() const { return fd; }

private:
    int fd;
    unsigned short nPort;
    std::atomic<bool> fStop{false};
    std::thread echo;

    void Echo()
    {
        while (!fStop) {
            pollfd pfd{fd, POLLIN, 0};
            if (poll(&pfd, 1, 50) <= 0) continue;
            const int c = accept(fd, nullptr, nullptr);
            if (c < 0) continue;
            while (!fStop) {
                pollfd pc{c, POLLIN, 0};
                if (poll(&pc, 1, 50) <= 0) continue;
                char buf[4096];
                const ssize_t n = recv(c, buf, sizeof(buf), 0);
                if (n <= 0) break;
                send(c, buf, static_cast<size_t>(n), MSG_NOSIGNAL);
            }
            close(c);
        }
    }
};

/** A port on 127.0.0.1 that was free a moment ago. */
inline unsigned short FreeLoopbackPort()
{
    LoopbackListener l;
    return l.port();
}

/** A child process with its standard output on a pipe; killed (by its own id)
 *  when still running at destruction. Its environment is this process's, with
 *  the "NAME=value" entries of vEnvironment in place of those of the same
 *  names. A child that cannot be started throws, which ends the test that
 *  asked for it (GoogleTest reports the exception as its failure) and no
 *  other. */
class ChildProcess
{
public:
    explicit ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& vEnvironment = {})
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("no pipe for " + argv[0] + ": " + strerror(errno));
        out = fdopen(fds[0], "r");
        if (!out) {
            const int nError = errno;
            close(fds[0]);
            close(fds[1]);
            throw std::runtime_error("no pipe for " + argv[0] + ": " + strerror(nError));
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        std::vector<char*> env;
        for (char** pVar = environ; *pVar; ++pVar) {
            const std::string strName(*pVar, std::strcspn(*pVar, "=") + 1);
            const auto fReplaces = [&](const std::string& strEntry) { return strEntry.compare(0, strName.size(), strName) == 0; };
            if (std::none_of(vEnvironment.begin(), vEnvironment.end(), fReplaces)) env.push_back(*pVar);
        }
        for (const std::string& strEntry : vEnvironment) env.push_back(const_cast<char*>(strEntry.c_str()));
        env.push_back(nullptr);
        const int nError = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (nError != 0) {
            fclose(out);
            throw std::runtime_error("could not start " + argv[0] + ": " + strerror(nError));
        }
    }

    ~ChildProcess()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            Wait();
        }
        if (out) fclose(out);
    }

    /** The next line of its standard output, without the line end ("" at the end). */
    std::string ReadLine()
    {
        std::string line;
        int c;
        while ((c = fgetc(out)) != EOF && c != '\n') line += static_cast<char>(c);
        return line;
    }

    /** The port a helper prints as its first line once it listens; throws,
     *  ending the test, when the helper ended or printed something else. */
    unsigned short ReadPort()
    {
        const std::string line = ReadLine();
        const unsigned long nPort = std::strtoul(line.c_str(), nullptr, 10);
        if (line.empty() || line.find_first_not_of("0123456789") != std::string::npos || nPort == 0 || nPort > 65535) {
            throw std::runtime_error("the helper did not print its port: \"" + line + "\"");
        }
        return static_cast<unsigned short>(nPort);
    }

    /** Waits for the process to end; its exit status. */
    int Wait()
    {
        int status = 0;
        if (pid > 0) {
            waitpid(pid, &status, 0);
            pid = 0;
        }
        return status;
    }

private:
    pid_t pid = 0;
    FILE* out = nullptr;
};

} // namespace test

#endif
