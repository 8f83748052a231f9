// The HTTP server's decisions without sockets (endpoints, the address check,
// the authorisation of one header value), its timers on a live event loop,
// its accepting while the process is out of descriptors, and how much of a
// client's input it reads.
#include "base/fs.h"
#include "base/node_env.h"
#include "base/utilstrencodings.h"
#include "support/descriptor_limit.h"
#include "support/helpers.h"
#include "rpc/httprpc.h"
#include "rpc/httpserver.h"
#include "rpc/server.h"
#include "validation/ui_interface.h"
#include "net/netbase.h"

#include <gtest/gtest.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <fstream>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Endpoints = std::vector<std::pair<std::string, uint16_t>>;

class HTTPOptionsTest : public test::NodeEnvTest
{
protected:
    void SetUp() override
    {
        NodeEnvTest::SetUp();
        SelectBaseParams(CBaseChainParams::REGTEST);
    }
    void Args(std::vector<std::string> args)
    {
        args.insert(args.begin(), "-datadir=" + tmp.path());
        SetArgs(args);
    }
};

TEST_F(HTTPOptionsTest, EndpointsFromOptions)
{
    struct Case {
        std::vector<std::string> args;
        Endpoints endpoints;
        bool fIgnored;
    };
    const std::vector<Case> cases = {
        {{}, {{"::1", 7777}, {"127.0.0.1", 7777}}, false},
        {{"-rpcport=9000"}, {{"::1", 9000}, {"127.0.0.1", 9000}}, false},
        {{"-rpcbind=1.2.3.4"}, {{"::1", 7777}, {"127.0.0.1", 7777}}, true},
        {{"-rpcallowip=10.0.0.1"}, {{"::", 7777}, {"0.0.0.0", 7777}}, false},
        {{"-rpcallowip=10.0.0.1", "-rpcbind=10.0.0.2", "-rpcbind=[::1]:9001", "-rpcbind=10.0.0.3:9002"},
         {{"10.0.0.2", 7777}, {"::1", 9001}, {"10.0.0.3", 9002}},
         false},
    };
    for (const Case& c : cases) {
        Args(c.args);
        bool fIgnored = !c.fIgnored;
        EXPECT_EQ(GetHTTPBindEndpoints(&fIgnored), c.endpoints) << c.args.size();
        EXPECT_EQ(fIgnored, c.fIgnored);
    }
}

TEST_F(HTTPOptionsTest, AddressCheck)
{
    struct Case {
        const char* addr;
        bool fDefault;
        bool fWithAllow;
    };
    const std::vector<Case> cases = {
        {"127.0.0.1", true, true}, {"127.255.0.9", true, true}, {"::1", true, true},
        {"10.1.2.9", false, true}, {"10.1.3.9", false, false}, {"::2", false, false},
        {"128.0.0.1", false, false},
    };
    Args({});
    ASSERT_TRUE(InitHTTPAllowList());
    for (const Case& c : cases) EXPECT_EQ(ClientAllowed(LookupNumeric(c.addr)), c.fDefault) << c.addr;
    EXPECT_FALSE(ClientAllowed(CNetAddr()));

    Args({"-rpcallowip=10.1.2.0/24"});
    ASSERT_TRUE(InitHTTPAllowList());
    for (const Case& c : cases) EXPECT_EQ(ClientAllowed(LookupNumeric(c.addr)), c.fWithAllow) << c.addr;
}

TEST_F(HTTPOptionsTest, InvalidAllowIPShowsErrorAndFails)
{
    std::vector<std::string> shown;
    boost::signals2::scoped_connection conn = uiInterface.ThreadSafeMessageBox.connect(
        [&](const std::string& msg, const std::string& caption, unsigned int style) {
            EXPECT_EQ(caption, "");
            EXPECT_EQ(style, static_cast<unsigned int>(CClientUIInterface::MSG_ERROR));
            shown.push_back(msg);
            return false;
        });
    for (const char* value : {"1.2.3.4/33", "notanip"}) {
        Args({"-rpcallowip=10.0.0.1", std::string("-rpcallowip=") + value});
        EXPECT_FALSE(InitHTTPAllowList());
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.back(), std::string("Invalid -rpcallowip subnet specification: ") + value +
                                    ". Valid are a single IP (e.g. 1.2.3.4), a network/netmask (e.g. "
                                    "1.2.3.4/255.255.255.0) or a network/CIDR (e.g. 1.2.3.4/24).");
    }
}

TEST(HTTPRPC, TimingResistantEqual)
{
    EXPECT_TRUE(TimingResistantEqual("", ""));
    EXPECT_FALSE(TimingResistantEqual("a", ""));
    EXPECT_FALSE(TimingResistantEqual("", "a"));
    EXPECT_TRUE(TimingResistantEqual("abc", "abc"));
    EXPECT_FALSE(TimingResistantEqual("abcabc", "abc")); // repeats of the reference
    EXPECT_FALSE(TimingResistantEqual("ab", "abc"));
    EXPECT_FALSE(TimingResistantEqual("abd", "abc"));
}

TEST(HTTPRPC, TimingResistantEqualTakesAsLongWherever4MiBTextsDiffer)
{
    // A comparison that stops at the first differing byte answers the first
    // pair about a thousand times sooner than the second; one that reads
    // every byte takes as long for both. Medians of interleaved runs.
    const std::string strSecret(4 << 20, 'p');
    std::string strFirst = strSecret, strLast = strSecret;
    strFirst.front() = 'q';
    strLast.back() = 'q';
    auto seconds = [&](const std::string& strTry) {
        const auto start = std::chrono::steady_clock::now();
        const bool fEqual = TimingResistantEqual(strTry, strSecret);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        EXPECT_FALSE(fEqual);
        return took.count();
    };
    std::vector<double> vFirst, vLast;
    for (int i = 0; i < 21; i++) {
        vFirst.push_back(seconds(strFirst));
        vLast.push_back(seconds(strLast));
    }
    auto median = [](std::vector<double>& v) {
        std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
        return v[v.size() / 2];
    };
    const double ratio = median(vFirst) / median(vLast);
    EXPECT_GT(ratio, 0.5);
    EXPECT_LT(ratio, 2.0);
}

/** A live server on a port of its own choosing, with "-rpcpassword". */
class HTTPServerTest : public HTTPOptionsTest
{
protected:
    void Start(const std::vector<std::string>& args)
    {
        std::vector<std::string> all{"-rpcport=0"};
        all.insert(all.end(), args.begin(), args.end());
        Args(all);
        ASSERT_TRUE(InitHTTPServer());
        ASSERT_TRUE(StartHTTPRPC());
        ASSERT_TRUE(StartHTTPServer());
        fStarted = true;
    }
    void TearDown() override
    {
        if (fStarted) {
            InterruptHTTPServer();
            InterruptHTTPRPC();
            StopHTTPRPC();
            StopHTTPServer();
        }
        HTTPOptionsTest::TearDown();
    }
    bool fStarted = false;
};

std::string Basic(const std::string& userPass)
{
    return "Basic " + EncodeBase64(userPass);
}

std::string OpenSSLHmacHex(const std::string& key, const std::string& data)
{
    unsigned char out[32];
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
         data.size(), out, &len);
    return test::Hex(std::vector<unsigned char>(out, out + len));
}

TEST_F(HTTPServerTest, AuthorisationOfOneHeader)
{
    const std::string hash = OpenSSLHmacHex("salt", "pw");
    Start({"-rpcuser=u", "-rpcpassword=p", "-rpcauth=a:salt$" + hash, "-rpcauth=b:salt:" + hash,
           "-rpcauth=c$salt$" + hash, "-rpcauth=d:salt$" + hash + "$x", "-rpcauth=broken"});
    struct Case {
        std::string header;
        bool fAuthorized;
        std::string user;
    };
    const std::vector<Case> cases = {
        {Basic("u:p"), true, "u"},
        {"Basic   " + EncodeBase64("u:p") + "  ", true, "u"},
        {"basic " + EncodeBase64("u:p"), false, ""},
        {"Basic" + EncodeBase64("u:p"), false, ""},
        {Basic("u:q"), false, "u"},
        {Basic("u:p:"), false, "u"},
        {Basic("up"), false, ""},
        {Basic("a:pw"), true, "a"},
        {Basic("b:pw"), true, "b"},
        {Basic("c:pw"), true, "c"},
        {Basic("d:pw"), false, "d"},
        {Basic("a:pw2"), false, "a"},
        {Basic("x:pw"), false, "x"},
        {Basic(":pw"), false, ""},
    };
    for (const Case& c : cases) {
        std::string user;
        EXPECT_EQ(RPCAuthorized(c.header, user), c.fAuthorized) << c.header;
        EXPECT_EQ(user, c.user) << c.header;
    }
}

TEST_F(HTTPServerTest, TimersRunOnTheEventThreadOnce)
{
    Start({"-rpcpassword=p"});
    HTTPRPCTimerInterface factory(EventBase());
    EXPECT_STREQ(factory.Name(), "HTTP");

    std::atomic<int> nFired{0};
    std::atomic<bool> fCancelledFired{false};
    std::thread::id firedOn;
    std::thread::id reference;
    const auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration firedAfter{};
    std::function<void()> reference_fn = [&] { reference = std::this_thread::get_id(); };
    HTTPEvent probe(EventBase(), false, reference_fn);
    probe.trigger(nullptr);

    std::function<void()> fn = [&] {
        firedAfter = std::chrono::steady_clock::now() - start;
        firedOn = std::this_thread::get_id();
        ++nFired;
    };
    std::function<void()> cancelled = [&] { fCancelledFired = true; };
    std::unique_ptr<RPCTimerBase> timer(factory.NewTimer(fn, 1500));
    std::unique_ptr<RPCTimerBase> dropped(factory.NewTimer(cancelled, 100));
    dropped.reset();

    while (nFired == 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(nFired, 1);
    // libevent counts the delay from the time it cached at its last wake-up,
    // which may be a little before start was taken.
    EXPECT_GE(firedAfter, std::chrono::milliseconds(1400));
    EXPECT_EQ(firedOn, reference);
    EXPECT_NE(firedOn, std::this_thread::get_id());
    EXPECT_FALSE(fCancelledFired);
}

/** The threads of this process whose name begins with `prefix`. */
int ThreadsNamed(const std::string& prefix)
{
    int n = 0;
    for (fs::directory_iterator it("/proc/self/task"); it != fs::directory_iterator(); ++it) {
        std::ifstream comm((it->path() / "comm").string());
        std::string name;
        if (std::getline(comm, name) && name.compare(0, prefix.size(), prefix) == 0) n++;
    }
    return n;
}

// A stop right after the start waits for every worker, also for one the
// system has not run yet: a worker left behind takes the lock of the queue
// the stop deleted, writing into freed memory, and (the lock's bytes being
// garbage) never returns.
TEST_F(HTTPOptionsTest, StopRightAfterStartOutwaitsEveryWorker)
{
    Args({"-rpcport=0", "-rpcpassword=p", "-rpcthreads=4"});
    const std::string worker = "TAVRIN-httpwork";
    ASSERT_EQ(ThreadsNamed(worker), 0);
    for (int i = 0; i < 50; i++) {
        ASSERT_TRUE(InitHTTPServer());
        ASSERT_TRUE(StartHTTPServer());
        InterruptHTTPServer();
        StopHTTPServer();
    }
    // A worker's task may outlast its join by a moment.
    for (int i = 0; i < 100 && ThreadsNamed(worker) > 0; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(ThreadsNamed(worker), 0);
}

} // namespace

namespace {

/** A loopback port free at the time of asking. */
unsigned short FreePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    ::close(fd);
    return ntohs(addr.sin_port);
}

/** A connection to the loopback port, with a receive buffer of nReceiveBuffer
 *  bytes when that is above 0. */
int Connect(unsigned short port, int nReceiveBuffer = 0)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_GE(fd, 0);
    if (nReceiveBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &nReceiveBuffer, sizeof(nReceiveBuffer));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    return fd;
}

/** Everything a server sends back on one connection for `request`, until it closes. */
std::string Exchange(unsigned short port, const std::string& request)
{
    const int fd = Connect(port);
    timeval tv{60, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    EXPECT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    std::string reply;
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof(buf), 0)) > 0) reply.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return reply;
}

TEST_F(HTTPServerTest, AcceptOutOfDescriptorsRestsAndResumes)
{
    const unsigned short port = FreePort();
    Start({"-rpcpassword=p", "-rpcport=" + std::to_string(port)});
    // The server's threads get going first: the sanitizers' checks on a
    // thread's start want descriptors of their own.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double cpu = test::ProcessCpuSeconds();
    {
        test::DescriptorsExhausted exhausted(port);
        ASSERT_TRUE(exhausted.fExhausted);
        std::this_thread::sleep_for(std::chrono::seconds(2));
        EXPECT_LT(test::ProcessCpuSeconds() - cpu, 0.2);
    }
    // Descriptors are back: a new client is answered.
    EXPECT_EQ(Exchange(port, "POST / HTTP/1.0\r\n\r\n").substr(0, 12), "HTTP/1.0 401");
    const std::string log = LogText();
    EXPECT_EQ(log.find("accepting a connection failed"), log.rfind("accepting a connection failed"));
    EXPECT_NE(log.find("accepting a connection failed"), std::string::npos);
    EXPECT_EQ(log.find("Error from accept"), std::string::npos);
}

} // namespace

namespace {

// The limiter of log lines: a window's allowance, its first skip, more
// skips, their count taken once, and a new window that allows again.
TEST(HTTPLogLimit, WindowsAllowAgainAndCountTheRest)
{
    using std::chrono::milliseconds;
    CLogLimit limit(2, milliseconds(100), true);
    const auto t0 = std::chrono::steady_clock::now();
    struct Step {
        int nAt;
        bool fAllowed;
        bool fFirstSkipped;
    };
    const std::vector<Step> steps = {
        {0, true, false}, {10, true, false}, {20, false, true}, {99, false, false},
        // A new window: allowed again, then a first skip of its own.
        {100, true, false}, {150, true, false}, {150, false, true},
    };
    for (size_t i = 0; i < steps.size(); i++) {
        bool fFirstSkipped = !steps[i].fFirstSkipped;
        EXPECT_EQ(limit.Allow(fFirstSkipped, t0 + milliseconds(steps[i].nAt)), steps[i].fAllowed) << i;
        EXPECT_EQ(fFirstSkipped, steps[i].fFirstSkipped) << i;
        if (i == 3) {
            EXPECT_EQ(limit.WindowEnd(), t0 + milliseconds(100));
            EXPECT_EQ(limit.TakeSkipped(), 2);
            EXPECT_EQ(limit.TakeSkipped(), 0);
        }
    }
    EXPECT_EQ(limit.WindowEnd(), t0 + milliseconds(200));
    EXPECT_EQ(limit.TakeSkipped(), 1);

    // A limiter whose skipped lines no line reports does not count them.
    CLogLimit uncounted(1, milliseconds(100), false);
    bool fFirstSkipped = false;
    for (int i = 0; i < 5; i++) uncounted.Allow(fFirstSkipped, t0);
    EXPECT_EQ(uncounted.TakeSkipped(), 0);
}

// A request whose head the server did not check (here a head check that
// lets everything through stands in for a framing the head reader does not
// follow) has its credentials checked by the handler: without them, or with
// wrong ones, it is answered 401 and runs nothing.
TEST_F(HTTPServerTest, HandlerChecksCredentialsTheHeadCheckDidNot)
{
    const unsigned short port = FreePort();
    Start({"-rpcpassword=p", "-rpcport=" + std::to_string(port)});
    UnregisterHTTPHandler("/", true);
    RegisterHTTPHandler("/", true, HTTPReq_JSONRPC, [](HTTPRequestHead&, HTTPHeadRefusal&) { return true; });
    std::atomic<int> nRun{0};
    boost::signals2::scoped_connection counter = RPCServer::OnPreCommand([&nRun](const CRPCCommand&) { ++nRun; });
    const std::string body = "{\"method\":\"help\",\"params\":[],\"id\":1}";
    for (const std::string& auth : {std::string(), "Authorization: " + Basic(":wrong") + "\r\n"}) {
        const std::string reply = Exchange(port, "POST / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + auth +
                                                     "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
        EXPECT_EQ(reply.substr(0, 13), "HTTP/1.1 401 ") << auth;
        EXPECT_NE(reply.find("WWW-Authenticate: Basic realm=\"jsonrpc\"\r\n"), std::string::npos) << reply;
    }
    EXPECT_EQ(nRun, 0);
    // The right credentials reach the command table (which answers the call,
    // or refuses it during the start's warm-up).
    const std::string reply = Exchange(port, "POST / HTTP/1.1\r\nHost: x\r\nConnection: close\r\nAuthorization: " +
                                                 Basic(":p") + "\r\nContent-Length: " + std::to_string(body.size()) +
                                                 "\r\n\r\n" + body);
    EXPECT_NE(reply.find("\"id\":1"), std::string::npos) << reply;
}

} // namespace

namespace {

/** Bytes a client that reads nothing gets to send after `head` before the
 *  server has taken nothing more for 2 s (or 40 MiB). */
size_t SentWithoutReading(unsigned short port, const std::string& head)
{
    const int fd = Connect(port, 4096);
    EXPECT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
    const std::string data(1 << 20, '{');
    size_t nSent = 0;
    auto lastProgress = std::chrono::steady_clock::now();
    while (nSent < (40u << 20) && std::chrono::steady_clock::now() - lastProgress < std::chrono::seconds(2)) {
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        nSent += static_cast<size_t>(n);
        lastProgress = std::chrono::steady_clock::now();
    }
    ::close(fd);
    return nSent;
}

// A head let through whose body the server does not follow (a GET with a
// length, which libevent reads no body for) leaves the read bound raised to
// libevent's body limit only for a client that showed valid credentials.
// Any other is read within the usual bound while its reply (8 MiB, more than
// the kernel's buffers take) waits unread: what it sends beyond waits in the
// kernel, a few MiB.
TEST_F(HTTPServerTest, OnlyAClientWithCredentialsIsReadPastTheUsualBound)
{
    const unsigned short port = FreePort();
    Start({"-rpcpassword=p", "-rpcport=" + std::to_string(port)});
    RegisterHTTPHandler(
        "/large", false, [](HTTPRequest* req, const std::string&) { req->WriteReply(200, std::string(8 << 20, 'x')); return true; },
        [](HTTPRequestHead& head, HTTPHeadRefusal&) {
            head.fCredentialsChecked = head.GetHeader("authorization").first;
            return true;
        });
    for (const bool fCredentials : {false, true}) {
        const std::string head = "GET /large HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\n" +
                                 (fCredentials ? "Authorization: " + Basic(":p") + "\r\n" : std::string()) + "\r\n";
        const size_t nSent = SentWithoutReading(port, head);
        if (fCredentials) {
            EXPECT_GT(nSent, 24u << 20) << nSent;
        } else {
            EXPECT_LT(nSent, 24u << 20) << nSent;
        }
    }
    UnregisterHTTPHandler("/large", false);
}

} // namespace
