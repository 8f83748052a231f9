// Requests per second of "testecho" over 4 keep-alive connections with Basic
// credentials through the node's HTTP server and JSON-RPC handler, beside a
// bare libevent evhttp server in the same program that answers every request
// with the same JSON bytes. One small client drives both over loopback: each
// iteration sends one request on every connection, then reads the 4 replies
// and checks each body.
#include "environment.h"

#include "base/args.h"
#include "base/datadir.h"
#include "base/fs.h"
#include "base/logging.h"
#include "base/utilstrencodings.h"
#include "net/libevent_setup.h"
#include "rpc/httprpc.h"
#include "rpc/httpserver.h"
#include "rpc/protocol.h"
#include "rpc/server.h"
#include "testcommands.h"
#include "types/chainparamsbase.h"

#include <benchmark/benchmark.h>
#include <event2/buffer.h>
#include <event2/event.h>
#include <event2/http.h>
#include <univalue.h>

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
#include <thread>
#include <vector>

namespace {

const int N_CONNECTIONS = 4;
const std::string USER = "bench";
const std::string PASSWORD = "a password of the usual kind";
const std::string REQUEST_BODY = R"({"method":"testecho","params":["tavrin",16,true],"id":7})";

/** The reply body the node gives to REQUEST_BODY; the bare server sends it too. */
std::string ReplyBody()
{
    UniValue request;
    if (!request.read(REQUEST_BODY)) throw std::runtime_error("bad request body");
    return JSONRPCReply(find_value(request, "params"), NullUniValue, find_value(request, "id"));
}

sockaddr_in LoopbackAddr(unsigned short port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(port);
    return sa;
}

unsigned short FreePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa = LoopbackAddr(0);
    bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
    socklen_t len = sizeof(sa);
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    close(fd);
    return ntohs(sa.sin_port);
}

/** The client: N_CONNECTIONS keep-alive connections to one loopback port. */
class CBenchClient
{
public:
    CBenchClient(unsigned short port, const std::string& strExpectedBody) : strExpected(strExpectedBody)
    {
        strRequest = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n"
                     "Authorization: Basic " + EncodeBase64(USER + ":" + PASSWORD) + "\r\n"
                     "Content-Type: application/json\r\nContent-Length: " + std::to_string(REQUEST_BODY.size()) +
                     "\r\n\r\n" + REQUEST_BODY;
        for (int i = 0; i < N_CONNECTIONS; i++) {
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
        char chunk[4096];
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

void Drive(benchmark::State& state, unsigned short port, const std::string& strExpected)
{
    CBenchClient client(port, strExpected);
    for (auto _ : state) {
        if (!client.Round()) {
            state.SkipWithError("a request failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * N_CONNECTIONS);
}

void HTTPEchoOurs(benchmark::State& state)
{
    static const bool fRegistered = [] {
        RegisterTestCommands();
        return true;
    }();
    (void)fRegistered;
    if (RPCIsInWarmup(nullptr)) SetRPCWarmupFinished();

    const bench::Environment restoreArgs;
    const fs::path dir = fs::temp_directory_path() / fs::unique_path("tavrin-bench-%%%%-%%%%");
    fs::create_directories(dir);
    const unsigned short port = FreePort();
    const std::vector<std::string> args = {"bench", "-datadir=" + dir.string(), "-rpcport=" + std::to_string(port),
                                           "-rpcuser=" + USER, "-rpcpassword=" + PASSWORD};
    std::vector<const char*> argv;
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    ParseParameters(static_cast<int>(argv.size()), argv.data());
    SelectBaseParams(CBaseChainParams::REGTEST);
    ClearDatadirCache();
    fPrintToDebugLog = false;

    if (!InitHTTPServer() || !StartHTTPRPC()) {
        state.SkipWithError("the HTTP server did not start");
    } else {
        StartHTTPServer();
        Drive(state, port, ReplyBody());
        InterruptHTTPServer();
        InterruptHTTPRPC();
        StopHTTPRPC();
        StopHTTPServer();
    }
    fs::remove_all(dir);
}

void BareReply(struct evhttp_request* req, void* arg)
{
    const std::string& strBody = *static_cast<const std::string*>(arg);
    evhttp_add_header(evhttp_request_get_output_headers(req), "Content-Type", "application/json");
    evbuffer_add(evhttp_request_get_output_buffer(req), strBody.data(), strBody.size());
    evhttp_send_reply(req, 200, "OK", nullptr);
}

void HTTPEchoBare(benchmark::State& state)
{
    SetupLibeventThreads();
    const std::string strBody = ReplyBody();
    struct event_base* base = event_base_new();
    struct evhttp* http = evhttp_new(base);
    evhttp_set_gencb(http, BareReply, const_cast<std::string*>(&strBody));
    struct evhttp_bound_socket* bound = evhttp_bind_socket_with_handle(http, "127.0.0.1", 0);
    if (!bound) {
        state.SkipWithError("the bare server could not bind");
    } else {
        sockaddr_in sa{};
        socklen_t len = sizeof(sa);
        getsockname(evhttp_bound_socket_get_fd(bound), reinterpret_cast<sockaddr*>(&sa), &len);
        std::thread loop([base] { event_base_loop(base, EVLOOP_NO_EXIT_ON_EMPTY); });
        Drive(state, ntohs(sa.sin_port), strBody);
        event_base_loopbreak(base);
        loop.join();
    }
    evhttp_free(http);
    event_base_free(base);
}

} // namespace

BENCHMARK(HTTPEchoOurs)->Name("HTTPTestEcho_4conn/ours")->UseRealTime();
BENCHMARK(HTTPEchoBare)->Name("HTTPTestEcho_4conn/evhttp")->UseRealTime();
