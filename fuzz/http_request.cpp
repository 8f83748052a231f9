// Writes the input as raw request bytes to a live HTTP server on loopback,
// reads until the server closes or goes quiet, and then checks that a
// well-formed request is still answered.
#include "base/args.h"
#include "rpc/httpserver.h"
#include "support/scratch_dir.h"
#include "types/chainparamsbase.h"

#include <event2/event.h>

#include <arpa/inet.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

uint16_t nPort = 0;

bool EchoPath(HTTPRequest* req, const std::string& strPath)
{
    req->ReadBody();
    req->WriteReply(200, strPath);
    return true;
}

void Setup()
{
    const fs::path dir = MakeFuzzScratchDir("http_request");
    // A port of our own: bind one, note it, let the server take it.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    assert(::bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0);
    socklen_t len = sizeof(addr);
    assert(::getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len) == 0);
    nPort = ntohs(addr.sin_port);
    ::close(probe);

    const std::vector<std::string> args{"fuzz", "-datadir=" + dir.string(), "-regtest",
                                        "-rpcport=" + std::to_string(nPort), "-rpcservertimeout=1", "-rpcthreads=2"};
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    ParseParameters(static_cast<int>(argv.size()), argv.data());
    SelectBaseParams(CBaseChainParams::REGTEST);
    assert(InitHTTPServer());
    RegisterHTTPHandler("/", false, EchoPath);
    assert(StartHTTPServer());
    std::atexit([] {
        InterruptHTTPServer();
        UnregisterHTTPHandler("/", false);
        StopHTTPServer();
    });
}

std::string Exchange(const uint8_t* data, size_t size)
{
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
    // Generous: a loaded machine must not pass for a server that stopped answering.
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    size_t sent = 0;
    while (sent < size) {
        const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    std::string reply;
    char buf[4096];
    while (true) {
        const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        reply.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return reply;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool fSetUp = (Setup(), true);
    (void)fSetUp;
    Exchange(data, size);
    static const std::string good = "GET /ok HTTP/1.0\r\n\r\n";
    const std::string reply = Exchange(reinterpret_cast<const uint8_t*>(good.data()), good.size());
    assert(reply.compare(0, 12, "HTTP/1.0 200") == 0 || reply.compare(0, 12, "HTTP/1.1 200") == 0);
    assert(reply.size() >= 2 && reply.compare(reply.size() - 2, 2, "ok") == 0);
    return 0;
}
