// The live HTTP server of the fuzz targets that talk to it over loopback, and
// one request-and-reply exchange with it that keeps what a failed check needs
// to be understood: the bytes sent and received, how the reading ended and
// how long the exchange took. One thread; set up once per process.
#ifndef TAVRIN_FUZZ_SUPPORT_HTTP_EXCHANGE_H
#define TAVRIN_FUZZ_SUPPORT_HTTP_EXCHANGE_H

#include "base/args.h"
#include "rpc/httpserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

/** Starts the HTTP server on a free loopback port, with the options already
 *  parsed (data directory, network) and a short request time limit, two
 *  workers and the handlers the caller registers in `registerHandlers`; stops
 *  it at exit. Returns the port. */
template <typename Register>
uint16_t StartFuzzHTTPServer(Register registerHandlers)
{
    // A port of our own: bind one, note it, let the server take it.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    assert(::bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0);
    socklen_t len = sizeof(addr);
    assert(::getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len) == 0);
    const uint16_t nPort = ntohs(addr.sin_port);
    ::close(probe);

    ForceSetArg("-rpcport", std::to_string(nPort));
    ForceSetArg("-rpcservertimeout", "1");
    ForceSetArg("-rpcthreads", "2");
    assert(InitHTTPServer());
    registerHandlers();
    assert(StartHTTPServer());
    return nPort;
}

/** What one exchange with the server gave. */
struct CFuzzHTTPExchange {
    size_t nSent = 0;
    std::string strReply;
    /** 0 when the server closed the connection, else the errno that ended the
     *  reading (EAGAIN: nothing came within the time limit). */
    int nReadErrno = 0;
    double dSeconds = 0;

    /** The reply's status line, or "(none)". */
    std::string StatusLine() const
    {
        const size_t nEnd = strReply.find("\r\n");
        if (strReply.empty()) return "(none)";
        return strReply.substr(0, nEnd == std::string::npos ? std::min<size_t>(strReply.size(), 80) : nEnd);
    }

    /** One line for the log of a failed check. */
    std::string Describe() const
    {
        return "sent " + std::to_string(nSent) + " bytes; reply " + std::to_string(strReply.size()) +
               " bytes, status line \"" + StatusLine() + "\"; reading ended by " +
               (nReadErrno == 0 ? std::string("the server's close") : std::string(std::strerror(nReadErrno))) +
               " after " + std::to_string(dSeconds) + " s";
    }
};

/** Sends the bytes on a fresh connection, half-closes it and reads until the
 *  server closes or stays quiet for `nQuietSeconds` (generous by default: a
 *  loaded machine must not pass for a server that stopped answering). */
inline CFuzzHTTPExchange FuzzHTTPExchange(uint16_t nPort, const uint8_t* data, size_t size, int nQuietSeconds = 10)
{
    CFuzzHTTPExchange result;
    const auto start = std::chrono::steady_clock::now();
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    assert(fd >= 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(nPort);
    // libFuzzer's timer signal may interrupt any of these calls: each is
    // taken up again (an interrupted connect goes on by itself).
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        assert(errno == EINTR);
        pollfd pfd{fd, POLLOUT, 0};
        while (::poll(&pfd, 1, -1) < 0) assert(errno == EINTR);
        int nErr = 0;
        socklen_t nLen = sizeof(nErr);
        assert(::getsockopt(fd, SOL_SOCKET, SO_ERROR, &nErr, &nLen) == 0 && nErr == 0);
    }
    timeval tv{nQuietSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    while (result.nSent < size) {
        const ssize_t n = ::send(fd, data + result.nSent, size - result.nSent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        result.nSent += static_cast<size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    char buf[4096];
    while (true) {
        const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) result.nReadErrno = errno;
        if (n <= 0) break;
        result.strReply.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    result.dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return result;
}

inline CFuzzHTTPExchange FuzzHTTPExchange(uint16_t nPort, const std::string& strRequest, int nQuietSeconds = 10)
{
    return FuzzHTTPExchange(nPort, reinterpret_cast<const uint8_t*>(strRequest.data()), strRequest.size(),
                            nQuietSeconds);
}

#endif
