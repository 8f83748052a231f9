// The SOCKS5 client against a scripted python3 proxy that records every byte it
// receives, and against Debian's microsocks in front of a loopback echo
// listener, with and without a password. Everything stays on 127.0.0.1.
#include "net/netbase.h"

#include "base/node_env.h"
#include "base/utilstrencodings.h"
#include "base/utiltime.h"
#include "loopback.h"
#include "support/helpers.h"
#include "support/oracle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <netdb.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::string HexOf(const std::string& s)
{
    return test::Hex(s);
}

/** A step that makes the fake proxy end its side of the connection. */
const std::string CLOSE = "close";

/** The CONNECT request for host:port as the client sends it. */
std::string Request(const std::string& host, int port)
{
    // The explicit length keeps the zero reserved byte; built from the bare literal, the string
    // would end after two bytes. The fourth byte, 0x03, announces a host name.
    std::string r("\x05\x01\x00\x03", 4);
    // The length takes one byte, so host may hold at most 255 characters: 255 goes out as 0xff,
    // while 256 would wrap to 0.
    r += static_cast<char>(host.size());
    r += host;
    // High byte first, as the protocol has it: 6666 is 0x1a0a and goes out as 0x1a, 0x0a.
    r += static_cast<char>(port >> 8);
    r += static_cast<char>(port & 0xff);
    return r;
}

/** The python3 proxy, scripted with one list of [threshold, hex] steps per connection. */
using Steps = std::vector<std::pair<size_t, std::string>>;

// Reads the child's output in a fixed order: the port in the constructor, then the received bytes
// in Records. The tests give each threshold as a running total for the connection, so a CONNECT
// reply waits for greeting plus request.
class FakeProxy
{
public:
    // Command runs while child is being initialised and sets nConnections on the way. That holds
    // only because nConnections is declared before child; declared after it, its own "= 0" would
    // run later and wipe the count, and Records would return nothing.
    explicit FakeProxy(const std::vector<Steps>& connections)
        : child(Command(connections))
    {
        port = child.ReadPort();
    }

    /** The bytes received on each connection, as hex, once all have closed. */
    std::vector<std::string> Records()
    {
        std::vector<std::string> out;
        // A connection on which the client sent nothing still yields a line, an empty one. The
        // lines are used up here, so call this once for a proxy.
        for (size_t i = 0; i < nConnections; i++) out.push_back(child.ReadLine());
        child.Wait();
        return out;
    }

    proxyType Proxy(bool fRandomize = false) const { return proxyType(test::Loopback(port), fRandomize); }

    unsigned short port = 0;

private:
    size_t nConnections = 0;
    test::ChildProcess child;

    // Writes the steps as nested JSON arrays, connections outside and steps inside. One connection
    // with the single step {3, CLOSE} becomes [[[3,"close"]]], and one without steps becomes [[]],
    // which leaves the client without an answer.
    std::vector<std::string> Command(const std::vector<Steps>& connections)
    {
        nConnections = connections.size();
        std::ostringstream json;
        json << '[';
        for (size_t i = 0; i < connections.size(); i++) {
            json << (i ? "," : "") << '[';
            for (size_t j = 0; j < connections[i].size(); j++) {
                const std::string& step = connections[i][j].second;
                json << (j ? "," : "") << '[' << connections[i][j].first << ",\"" << (step == CLOSE ? step : HexOf(step))
                     << "\"]";
            }
            json << ']';
        }
        json << ']';
        return {test::PythonProgram(), test::TestDir() + "/net/fake_socks5.py", json.str()};
    }
};

// The interrupt flag, the proxies and the credential counter are process-wide, so each test starts
// by putting them back. Without the last reset the credentials "0" and "1" expected in
// RandomizedCredentialsDifferPerConnection would depend on the tests run before it.
class Socks5Test : public test::DebugLogTest
{
protected:
    void SetUp() override
    {
        DebugLogTest::SetUp();
        InterruptSocks5(false);
        ClearProxies();
        ResetRandomizedCredentialsForTest();
    }
};

const std::string GREETING = std::string("\x05\x01\x00", 3);
const std::string GREETING_AUTH = std::string("\x05\x02\x00\x02", 4);
const std::string NO_AUTH = std::string("\x05\x00", 2);
const std::string REPLY_V4 = std::string("\x05\x00\x00\x01\x7f\x00\x00\x01\x12\x34", 10);

TEST_F(Socks5Test, ExchangesAsTheProxyRecordsThem)
{
    const std::string host = "127.0.0.1";
    const std::string req = Request(host, 6666);
    struct Case
    {
        const char* name;
        std::string reply; // everything after the greeting answer
        bool fOk;
        std::string log;
        // Needed where the reply is cut short: with the connection left open the client would go
        // on waiting for the missing bytes.
        bool fClose = false; // the proxy ends its side after the reply
    };
    // The successful replies end in "!", a byte that belongs to the target's stream. The refusals
    // are settled by the first four bytes, so those replies stop there. The domain literal is
    // split after \x03 because a, b and c are hex digits and would be read as part of the escape;
    // its 11 bytes are 4 + 1 + 3 + 2 and the "!".
    const Case cases[] = {
        {"IPv4 bound address", REPLY_V4 + "!", true, "SOCKS5 connected 127.0.0.1\n"},
        {"domain bound address", std::string("\x05\x00\x00\x03\x03" "abc\x00\x50!", 11), true, ""},
        {"IPv6 bound address", std::string("\x05\x00\x00\x04", 4) + std::string(16, '\x01') + std::string("\x00\x50!", 3), true, ""},
        {"refused", std::string("\x05\x05\x00\x01", 4), false,
         "Socks5() connect to 127.0.0.1:6666 failed: connection refused\n"},
        {"reserved byte", std::string("\x05\x00\x01\x01", 4), false, "ERROR: Error: malformed proxy response\n"},
        {"bound address type", std::string("\x05\x00\x00\x02", 4), false, "ERROR: Error: malformed proxy response\n"},
        {"version", std::string("\x04\x00\x00\x01", 4), false, "ERROR: Proxy failed to accept request\n"},
        {"short bound address", std::string("\x05\x00\x00\x01\x7f", 5), false, "ERROR: Error reading from proxy\n", true},
        {"short reply", std::string("\x05\x00", 2), false, "ERROR: Error while reading proxy response\n", true},
    };
    // One proxy process serves the cases in turn, one connection each.
    std::vector<Steps> connections;
    for (const Case& c : cases) {
        Steps steps = {{GREETING.size(), NO_AUTH}, {GREETING.size() + req.size(), c.reply}};
        if (c.fClose) steps.push_back({GREETING.size() + req.size(), CLOSE});
        connections.push_back(steps);
    }
    FakeProxy proxy(connections);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SOCKET s = INVALID_SOCKET;
        bool fProxyFailed = true;
        bool fOk = false;
        // fOk and s are captured by reference and read right after, which relies on OnNewThread
        // returning only when the thread is done. The cases must run in the order scripted, as the
        // proxy picks its replies by connection.
        test::OnNewThread([&] { fOk = ConnectThroughProxy(proxy.Proxy(), host, 6666, s, 5000, &fProxyFailed); });
        EXPECT_EQ(fOk, c.fOk);
        EXPECT_TRUE(fProxyFailed); // untouched: the proxy itself was reached
        if (fOk) {
            // Exactly the reply was consumed: the next byte is the target's.
            EXPECT_EQ(test::RecvExactly(s, 1), "!");
            CloseSocket(s);
        } else {
            EXPECT_EQ(s, INVALID_SOCKET);
        }
    }
    EXPECT_EQ(proxy.Records(), std::vector<std::string>(connections.size(), HexOf(GREETING + req)));
    const std::string log = LogText();
    for (const Case& c : cases) EXPECT_THAT(log, HasSubstr(c.log)) << c.name;
}

TEST_F(Socks5Test, GreetingFailures)
{
    struct Case
    {
        std::string answer;
        std::string log;
    };
    const Case cases[] = {
        {std::string("\x05\xff", 2), "ERROR: Proxy requested wrong authentication method ff\n"},
        {std::string("\x05\x02", 2), "ERROR: Proxy requested wrong authentication method 02\n"},
        {std::string("\x04\x00", 2), "ERROR: Proxy failed to initialize\n"},
        {std::string("\x05", 1), "Socks5() connect to 127.0.0.1:80 failed: InterruptibleRecv() timeout or other failure\n"},
    };
    std::vector<Steps> connections;
    // Both steps wait for the same three bytes. The close matters for the last case, where one of
    // two answer bytes arrives and the end of the connection, not the time-out, has to end the
    // wait.
    for (const Case& c : cases) connections.push_back({{GREETING.size(), c.answer}, {GREETING.size(), CLOSE}});
    FakeProxy proxy(connections);
    for (size_t i = 0; i < connections.size(); i++) {
        test::OnNewThread([&] {
            SOCKET p = INVALID_SOCKET;
            ASSERT_TRUE(ConnectSocketDirectly(test::Loopback(proxy.port), p, 5000));
            EXPECT_FALSE(Socks5("127.0.0.1", 80, nullptr, p));
            EXPECT_EQ(p, INVALID_SOCKET);
        });
    }
    EXPECT_EQ(proxy.Records(), std::vector<std::string>(connections.size(), HexOf(GREETING)));
    const std::string log = LogText();
    for (const Case& c : cases) EXPECT_THAT(log, HasSubstr(c.log));
}

TEST_F(Socks5Test, RandomizedCredentialsDifferPerConnection)
{
    const std::string req = Request("example.onion", 6666);
    // Version 1, then user name and password, each behind its length byte. The literals are split
    // because "\x010" would be read as a single escape.
    const std::string auth0 = std::string("\x01\x01" "0" "\x01" "0", 5);
    const std::string auth1 = std::string("\x01\x01" "1" "\x01" "1", 5);
    const std::string accept = std::string("\x05\x02", 2), authOk = std::string("\x01\x00", 2);
    // Running totals again: 4 for the greeting, 9 with the five bytes of credentials, and 29 with
    // the 20-byte request for example.onion.
    FakeProxy proxy({{{4, accept}, {4 + 5, authOk}, {4 + 5 + req.size(), REPLY_V4}},
                     {{4, accept}, {4 + 5, authOk}, {4 + 5 + req.size(), REPLY_V4}}});
    for (int i = 0; i < 2; i++) {
        SOCKET s = INVALID_SOCKET;
        test::OnNewThread([&] { EXPECT_TRUE(ConnectThroughProxy(proxy.Proxy(true), "example.onion", 6666, s, 5000, nullptr)); });
        CloseSocket(s);
    }
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments. SetUp restarted the counter, so the first connection uses "0" and the second "1".
    EXPECT_EQ(proxy.Records(), (std::vector<std::string>{HexOf(GREETING_AUTH + auth0 + req), HexOf(GREETING_AUTH + auth1 + req)}));
    // The user name is logged, the password never.
    const std::string log = LogText();
    EXPECT_THAT(log, HasSubstr("SOCKS5 sending proxy authentication 0\n"));
    EXPECT_THAT(log, HasSubstr("SOCKS5 sending proxy authentication 1\n"));
    EXPECT_THAT(log, Not(HasSubstr("authentication 0:0")));
}

TEST_F(Socks5Test, CredentialFailures)
{
    const ProxyCredentials creds{"user", "secret-password"};
    const std::string auth = std::string("\x01\x04" "user" "\x0f" "secret-password", 22);
    {
        FakeProxy proxy({{{4, std::string("\x05\x02", 2)}, {4 + auth.size(), std::string("\x01\x01", 2)}}});
        test::OnNewThread([&] {
            SOCKET p = INVALID_SOCKET;
            ASSERT_TRUE(ConnectSocketDirectly(test::Loopback(proxy.port), p, 5000));
            EXPECT_FALSE(Socks5("127.0.0.1", 80, &creds, p));
        });
        // After a status other than 0 the client stops: the credentials are the last bytes it
        // sends, with no CONNECT behind them.
        EXPECT_EQ(proxy.Records(), std::vector<std::string>{HexOf(GREETING_AUTH + auth)});
        const std::string log = LogText();
        EXPECT_THAT(log, HasSubstr("ERROR: Proxy authentication unsuccessful\n"));
        EXPECT_THAT(log, HasSubstr("SOCKS5 sending proxy authentication user\n"));
        EXPECT_THAT(log, Not(HasSubstr("secret-password")));
    }
    {
        // One more than the length byte can hold. The check comes after the proxy has picked the
        // method, so the greeting is on record but no credentials are.
        const ProxyCredentials longUser{std::string(256, 'u'), "p"};
        FakeProxy proxy({{{4, std::string("\x05\x02", 2)}}});
        test::OnNewThread([&] {
            SOCKET p = INVALID_SOCKET;
            ASSERT_TRUE(ConnectSocketDirectly(test::Loopback(proxy.port), p, 5000));
            EXPECT_FALSE(Socks5("127.0.0.1", 80, &longUser, p));
        });
        EXPECT_EQ(proxy.Records(), std::vector<std::string>{HexOf(GREETING_AUTH)});
        EXPECT_THAT(LogText(), HasSubstr("ERROR: Proxy username or password too long\n"));
    }
}

TEST_F(Socks5Test, HostLengthLimit)
{
    const std::string host255(255, 'h'), host256(256, 'h');
    const std::string req = Request(host255, 443);
    // The second connection has no steps because the client leaves before it needs an answer: it
    // connects, finds the name too long and closes without sending even the greeting, hence the
    // empty record below.
    FakeProxy proxy({Steps{{3, NO_AUTH}, {3 + req.size(), REPLY_V4}}, Steps{}});
    SOCKET s = INVALID_SOCKET;
    test::OnNewThread([&] {
        EXPECT_TRUE(ConnectThroughProxy(proxy.Proxy(), host255, 443, s, 5000, nullptr));
        CloseSocket(s);
        EXPECT_FALSE(ConnectThroughProxy(proxy.Proxy(), host256, 443, s, 5000, nullptr));
    });
    EXPECT_EQ(proxy.Records(), (std::vector<std::string>{HexOf(GREETING + req), ""}));
    EXPECT_THAT(LogText(), HasSubstr("ERROR: Hostname too long\n"));
}

/** A client connecting through a proxy on a thread of its own; Stop
 *  interrupts the wait (if it still goes on) and joins. */
class ProxyClient
{
public:
    // The thread starts inside the initialiser list, and thread is the last member so that fDone,
    // fOk and done already have their initial values when it writes to them.
    explicit ProxyClient(const proxyType& proxy)
        : thread([this, proxy] {
              SOCKET s = INVALID_SOCKET;
              fOk = ConnectThroughProxy(proxy, "127.0.0.1", 80, s, 5000, nullptr);
              done = std::chrono::steady_clock::now();
              fDone = true;
          })
    {
    }
    void Stop()
    {
        // The interrupt stays raised until the join; lowered earlier, the thread could miss it and
        // wait on. It is cleared again for later connections. Each ProxyClient has to be stopped
        // once before it goes away, since destroying a thread that was not joined ends the
        // program.
        InterruptSocks5(true);
        thread.join();
        InterruptSocks5(false);
    }

    std::atomic<bool> fDone{false};
    // Starts as true so that a false can only come from the connection attempt.
    bool fOk = true;
    std::chrono::steady_clock::time_point done;

private:
    std::thread thread;
};

TEST_F(Socks5Test, SilentProxyGivesUpSoonAfterTheInterrupt)
{
    FakeProxy proxy(std::vector<Steps>{Steps{}});
    ProxyClient client(proxy.Proxy());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto interrupted = std::chrono::steady_clock::now();
    client.Stop();
    EXPECT_FALSE(client.fOk);
    // Well before the 20 s time-out that would end the wait without it.
    EXPECT_LT(client.done - interrupted, std::chrono::seconds(15));
    EXPECT_EQ(proxy.Records(), std::vector<std::string>{HexOf(GREETING)});
}

TEST_F(Socks5Test, SilentProxyTimeOutIgnoresAWallClockStep)
{
    // The wall clock goes back an hour while the client waits for the
    // greeting's answer; it still gives up after the 20 s time-out. The test
    // takes that long (CTest allows each test 300 s).
    FakeProxy proxy(std::vector<Steps>{Steps{}});
    const auto start = std::chrono::steady_clock::now();
    ProxyClient client(proxy.Proxy());
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // The offset is in microseconds. The LL suffix makes the product 64 bits wide, as 3.6 billion
    // does not fit in 32.
    SetWallClockOffsetForTest(-3600 * 1000000LL);
    // A client still waiting well past the time-out is interrupted, so that a
    // failure ends the test instead of holding it for the hour.
    while (!client.fDone && std::chrono::steady_clock::now() - start < std::chrono::seconds(50)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    client.Stop();
    SetWallClockOffsetForTest(0);
    EXPECT_FALSE(client.fOk);
    const int64_t nWaitMillis = std::chrono::duration_cast<std::chrono::milliseconds>(client.done - start).count();
    EXPECT_GE(nWaitMillis, 19000);
    // Below the 50 s at which the loop above gives up, so a client that only ended because Stop
    // interrupted it fails here.
    EXPECT_LT(nWaitMillis, 45000);
    EXPECT_EQ(proxy.Records(), std::vector<std::string>{HexOf(GREETING)});
    EXPECT_THAT(LogText(), HasSubstr("Socks5() connect to 127.0.0.1:80 failed: InterruptibleRecv() timeout or other failure\n"));
}

/** The names given to the resolver; numeric texts are parsed as usual, and
 *  no name resolves. */
std::vector<std::string> vLookedUp;
int RecordingResolver(const char* node, const char* service, const struct addrinfo* hints, struct addrinfo** res)
{
    // Such queries only parse a numeric text and ask no name server, so the real function can
    // answer them without being recorded.
    if (hints && (hints->ai_flags & AI_NUMERICHOST)) return getaddrinfo(node, service, hints, res);
    vLookedUp.push_back(node);
    return EAI_NONAME;
}

TEST_F(Socks5Test, NameProxyGetsTheNameUnresolved)
{
    const bool fSaved = fNameLookup;
    fNameLookup = true;
    vLookedUp.clear();
    SetResolverFunction(RecordingResolver);
    const std::string name = "seed.tavrin.invalid";
    const std::string dest = name + ":6666";
    CService addr;
    SOCKET s = INVALID_SOCKET;
    // Without a name proxy the name is looked up (by the stand-in, which knows none).
    EXPECT_FALSE(ConnectSocketByName(addr, s, dest.c_str(), 8333, 5000));
    EXPECT_EQ(vLookedUp, std::vector<std::string>{name});

    // With one, the proxy gets the name and nothing is looked up here.
    const std::string req = Request(name, 6666);
    FakeProxy proxy({{{GREETING.size(), NO_AUTH}, {GREETING.size() + req.size(), REPLY_V4 + "!"}}});
    ASSERT_TRUE(SetNameProxy(proxy.Proxy()));
    // Starts as true so the false expected below shows that ConnectSocketByName wrote it.
    // ConnectThroughProxy by itself leaves the flag alone when the proxy was reached, as the first
    // test shows.
    bool fProxyFailed = true;
    test::OnNewThread([&] { EXPECT_TRUE(ConnectSocketByName(addr, s, dest.c_str(), 8333, 5000, &fProxyFailed)); });
    EXPECT_EQ(vLookedUp, std::vector<std::string>{name});
    EXPECT_FALSE(fProxyFailed);
    EXPECT_EQ(addr, CService());
    EXPECT_EQ(test::RecvExactly(s, 1), "!");
    CloseSocket(s);
    EXPECT_EQ(proxy.Records(), std::vector<std::string>{HexOf(GREETING + req)});
    SetResolverFunction(nullptr);
    fNameLookup = fSaved;
}

TEST_F(Socks5Test, ProxyFailedFlagOnlyWhenTheProxyIsUnreachable)
{
    CNetAddr onion;
    ASSERT_TRUE(onion.SetSpecial("pg6mmjiyjmcrsslp.onion"));
    const CService target(onion, 6666);

    // Unreachable proxy.
    ASSERT_TRUE(SetProxy(NET_TOR, proxyType(test::Loopback(test::FreeLoopbackPort()))));
    SOCKET s = INVALID_SOCKET;
    bool fProxyFailed = false;
    EXPECT_FALSE(ConnectSocket(target, s, 5000, &fProxyFailed));
    EXPECT_TRUE(fProxyFailed);

    // A proxy that is reached but refuses: not a proxy failure. The onion
    // name goes to the proxy as a name.
    const std::string req = Request("pg6mmjiyjmcrsslp.onion", 6666);
    FakeProxy refusing({{{3, NO_AUTH}, {3 + req.size(), std::string("\x05\x05\x00\x01", 4)}}});
    ASSERT_TRUE(SetProxy(NET_TOR, refusing.Proxy()));
    // The flag is still true from the call above, so the false checked next has to be written by
    // this call.
    EXPECT_FALSE(ConnectSocket(target, s, 5000, &fProxyFailed));
    EXPECT_FALSE(fProxyFailed);
    EXPECT_EQ(refusing.Records(), std::vector<std::string>{HexOf(GREETING + req)});
}

/** Debian's microsocks on 127.0.0.1, optionally requiring a user and password. */
class Microsocks
{
public:
    // port comes before child among the members because Command reads it while child is being
    // initialised. The loop then tries to connect up to 100 times, 50 ms apart, about 5 s when
    // each attempt is refused at once.
    explicit Microsocks(const std::vector<std::string>& extra)
        : port(test::FreeLoopbackPort()), child(Command(extra))
    {
        // Wait until it listens.
        for (int i = 0; i < 100; i++) {
            SOCKET s = INVALID_SOCKET;
            if (ConnectSocketDirectly(test::Loopback(port), s, 1000)) {
                CloseSocket(s);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "microsocks did not start";
    }

    unsigned short port;

private:
    test::ChildProcess child;

    std::vector<std::string> Command(const std::vector<std::string>& extra)
    {
        std::vector<std::string> argv = {"microsocks", "-i", "127.0.0.1", "-p", std::to_string(port)};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return argv;
    }
};

// Takes over a connection that has passed the handshake and closes it. The 17 bytes coming back
// show that no byte of the proxy's reply was left unread in front of the target's data.
void ExpectEcho(SOCKET& s)
{
    ASSERT_TRUE(test::SendExactly(s, "through the proxy"));
    EXPECT_EQ(test::RecvExactly(s, 17), "through the proxy");
    CloseSocket(s);
}

TEST_F(Socks5Test, ThroughMicrosocks)
{
    test::LoopbackListener echo(16, true);
    {
        Microsocks proxy({});
        SOCKET s = INVALID_SOCKET;
        ASSERT_TRUE(ConnectThroughProxy(proxyType(test::Loopback(proxy.port)), "127.0.0.1", echo.port(), s, 5000, nullptr));
        ExpectEcho(s);
    }
    {
        Microsocks proxy({"-u", "alice", "-P", "wonderland"});
        const ProxyCredentials good{"alice", "wonderland"}, bad{"alice", "mirror"};
        SOCKET s = INVALID_SOCKET;
        ASSERT_TRUE(ConnectSocketDirectly(test::Loopback(proxy.port), s, 5000));
        ASSERT_TRUE(Socks5("127.0.0.1", echo.port(), &good, s));
        ExpectEcho(s);

        ASSERT_TRUE(ConnectSocketDirectly(test::Loopback(proxy.port), s, 5000));
        EXPECT_FALSE(Socks5("127.0.0.1", echo.port(), &bad, s));
        EXPECT_EQ(s, INVALID_SOCKET);
        // Without credentials this proxy offers no method we accept.
        ASSERT_TRUE(ConnectSocketDirectly(test::Loopback(proxy.port), s, 5000));
        EXPECT_FALSE(Socks5("127.0.0.1", echo.port(), nullptr, s));
    }
}

} // namespace
