// Requests per second of "testecho" over 4 keep-alive connections with Basic
// credentials through the node's HTTP server and JSON-RPC handler, beside a
// bare libevent evhttp server in the same program that answers every request
// with the same JSON bytes. One small client drives both over loopback: each
// iteration sends one request on every connection, then reads the 4 replies
// and checks each body.
#include "environment.h"
#include "httpclient.h"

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

const std::string USER = "bench";
const std::string PASSWORD = "a password of the usual kind";
const std::string REQUEST_BODY = R"({"method":"testecho","params":["tavrin",16,true],"id":7})";

/** The reply body the node gives to REQUEST_BODY; the bare server sends it too. */
std::string ReplyBody()
{
    // The expected reply is derived from the request itself: its "params" array becomes the result
    // and its id, 7, is echoed. An edit to REQUEST_BODY therefore changes both sides together, as
    // long as "testecho" returns its parameters unchanged.
    UniValue request;
    if (!request.read(REQUEST_BODY)) throw std::runtime_error("bad request body");
    return JSONRPCReply(find_value(request, "params"), NullUniValue, find_value(request, "id"));
}

// Builds the request text once, before the timed loop, so encoding the credentials costs the
// iterations nothing. Content-Length is taken from the body, 56 bytes at present, and follows any
// edit to it.
void Drive(benchmark::State& state, unsigned short port, const std::string& strExpected)
{
    const std::string strRequest = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n"
                                   "Authorization: Basic " + EncodeBase64(USER + ":" + PASSWORD) + "\r\n"
                                   "Content-Type: application/json\r\nContent-Length: " +
                                   std::to_string(REQUEST_BODY.size()) + "\r\n\r\n" + REQUEST_BODY;
    bench::DriveHTTP(state, port, strRequest, strExpected);
}

void HTTPEchoOurs(benchmark::State& state)
{
    // The benchmark library may call this function several times while it settles the iteration
    // count; the static makes the registration happen once per process.
    static const bool fRegistered = [] {
        RegisterTestCommands();
        return true;
    }();
    (void)fRegistered;
    if (RPCIsInWarmup(nullptr)) SetRPCWarmupFinished();

    const bench::Environment restoreArgs;
    const fs::path dir = fs::temp_directory_path() / fs::unique_path("tavrin-bench-%%%%-%%%%");
    fs::create_directories(dir);
    const unsigned short port = bench::FreePort();
    const std::vector<std::string> args = {"bench", "-datadir=" + dir.string(), "-rpcport=" + std::to_string(port),
                                           "-rpcuser=" + USER, "-rpcpassword=" + PASSWORD};
    // These pointers refer to the strings in args, so args must be complete before this loop and
    // stay unchanged until the parameters are parsed.
    std::vector<const char*> argv;
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    ParseParameters(static_cast<int>(argv.size()), argv.data());
    SelectBaseParams(CBaseChainParams::REGTEST);
    // An earlier benchmark in this process may have left another data directory cached; dropping
    // it after parsing makes the new -datadir count.
    ClearDatadirCache();
    fPrintToDebugLog = false;

    if (!InitHTTPServer() || !StartHTTPRPC()) {
        state.SkipWithError("the HTTP server did not start");
    } else {
        StartHTTPServer();
        // The client lives inside this call, so its connections are closed before the shutdown
        // below begins. Both parts are interrupted before either is stopped, and the directory
        // goes last.
        Drive(state, port, ReplyBody());
        InterruptHTTPServer();
        InterruptHTTPRPC();
        StopHTTPRPC();
        StopHTTPServer();
    }
    fs::remove_all(dir);
}

// Runs on the event loop's thread. arg points at the caller's string, which must outlive the loop;
// evbuffer_add copies the bytes, and evhttp adds the Content-Length that the client insists on.
void BareReply(struct evhttp_request* req, void* arg)
{
    const std::string& strBody = *static_cast<const std::string*>(arg);
    evhttp_add_header(evhttp_request_get_output_headers(req), "Content-Type", "application/json");
    evbuffer_add(evhttp_request_get_output_buffer(req), strBody.data(), strBody.size());
    evhttp_send_reply(req, 200, "OK", nullptr);
}

void HTTPEchoBare(benchmark::State& state)
{
    // Must precede event_base_new: libevent equips a base for use across threads only when it is
    // created, and event_base_loopbreak is called below from another thread than the loop's.
    SetupLibeventThreads();
    const std::string strBody = ReplyBody();
    struct event_base* base = event_base_new();
    struct evhttp* http = evhttp_new(base);
    evhttp_set_gencb(http, BareReply, const_cast<std::string*>(&strBody));
    // Port 0 lets the kernel choose; the handle is kept so that getsockname can tell which port it
    // was.
    struct evhttp_bound_socket* bound = evhttp_bind_socket_with_handle(http, "127.0.0.1", 0);
    if (!bound) {
        state.SkipWithError("the bare server could not bind");
    } else {
        sockaddr_in sa{};
        socklen_t len = sizeof(sa);
        getsockname(evhttp_bound_socket_get_fd(bound), reinterpret_cast<sockaddr*>(&sa), &len);
        std::thread loop([base] { event_base_loop(base, EVLOOP_NO_EXIT_ON_EMPTY); });
        Drive(state, ntohs(sa.sin_port), strBody);
        // The loop's thread must have ended before the server and its base are freed, hence the
        // join, and the server goes before the base it runs on.
        event_base_loopbreak(base);
        loop.join();
    }
    evhttp_free(http);
    event_base_free(base);
}

} // namespace

// Wall time is used because the serving is done on other threads, which the benchmark thread's CPU
// time would leave out.
BENCHMARK(HTTPEchoOurs)->Name("HTTPTestEcho_4conn/ours")->UseRealTime();
BENCHMARK(HTTPEchoBare)->Name("HTTPTestEcho_4conn/evhttp")->UseRealTime();
