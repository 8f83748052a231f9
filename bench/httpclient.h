// The benchmarks' HTTP client: HTTP_BENCH_CONNECTIONS keep-alive connections
// to one loopback port, each iteration sending one request on every
// connection and then reading and checking the replies, and a free loopback
// port for the servers. Benchmark threads only.
#ifndef TAVRIN_BENCH_HTTPCLIENT_H
#define TAVRIN_BENCH_HTTPCLIENT_H

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

const int HTTP_BENCH_CONNECTIONS = 4;

inline sockaddr_in LoopbackAddr(unsigned short port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(port);
    return sa;
}

inline unsigned short FreePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa = LoopbackAddr(0);
    bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
    socklen_t len = sizeof(sa);
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    close(fd);
    return ntohs(sa.sin_port);
}

/** The connections, the request text each iteration sends on every one, and
 *  the body every reply must carry (with status 200 and a length). */
class CBenchClient
{
public:
    CBenchClient(unsigned short port, const std::string& strRequestIn, const std::string& strExpectedBody)
        : strRequest(strRequestIn), strExpected(strExpectedBody)
    {
        for (int i = 0; i < HTTP_BENCH_CONNECTIONS; i++) {
            const int fd = socket(AF_INET, SOCK_STREAM, 0);
            const int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
            sockaddr_in sa = LoopbackAddr(port);
            if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
                close(fd);
                Close();
                throw std::runtime_error("connect failed");
            }
            vFds.push_back(fd);
            vBuffers.emplace_back();
        }
    }
    ~CBenchClient() { Close(); }
    CBenchClient(const CBenchClient&) = delete;
    CBenchClient& operator=(const CBenchClient&) = delete;

    /** One request on every connection, then every reply; false on any
     *  failure, a status other than 200 or a body other than the expected. */
    bool Round()
    {
        for (const int fd : vFds) {
            if (!SendAll(fd, strRequest)) return false;
        }
        for (size_t i = 0; i < vFds.size(); i++) {
            if (!ReadReply(vFds[i], vBuffers[i])) return false;
        }
        return true;
    }

    void Close()
    {
        for (const int fd : vFds) close(fd);
        vFds.clear();
    }

private:
    std::string strRequest;
    std::string strExpected;
    std::vector<int> vFds;
    std::vector<std::string> vBuffers;

    static bool SendAll(int fd, const std::string& data)
    {
        size_t nDone = 0;
        while (nDone < data.size()) {
            const ssize_t n = send(fd, data.data() + nDone, data.size() - nDone, MSG_NOSIGNAL);
            if (n <= 0) return false;
            nDone += n;
        }
        return true;
    }

    static bool Fill(int fd, std::string& buf)
    {
        char chunk[65536];
        const ssize_t n = recv(fd, chunk, sizeof(chunk), 0);
        if (n <= 0) return false;
        buf.append(chunk, n);
        return true;
    }

    bool ReadReply(int fd, std::string& buf)
    {
        size_t nHeaderEnd;
        while ((nHeaderEnd = buf.find("\r\n\r\n")) == std::string::npos) {
            if (!Fill(fd, buf)) return false;
        }
        std::string strHeaders = buf.substr(0, nHeaderEnd);
        std::transform(strHeaders.begin(), strHeaders.end(), strHeaders.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (strHeaders.compare(0, 13, "http/1.1 200 ") != 0) return false;
        const size_t nLengthAt = strHeaders.find("\r\ncontent-length:");
        if (nLengthAt == std::string::npos) return false;
        const size_t nLength = std::strtoul(strHeaders.c_str() + nLengthAt + 17, nullptr, 10);
        const size_t nEnd = nHeaderEnd + 4 + nLength;
        while (buf.size() < nEnd) {
            if (!Fill(fd, buf)) return false;
        }
        const bool fSame = buf.compare(nHeaderEnd + 4, nLength, strExpected) == 0;
        buf.erase(0, nEnd);
        return fSame;
    }
};

/** Runs the benchmark's iterations as rounds of the client; items are requests. */
inline void DriveHTTP(benchmark::State& state, unsigned short port, const std::string& strRequest,
                      const std::string& strExpected)
{
    CBenchClient client(port, strRequest, strExpected);
    for (auto _ : state) {
        if (!client.Round()) {
            state.SkipWithError("a request failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * HTTP_BENCH_CONNECTIONS);
}

} // namespace bench

#endif
