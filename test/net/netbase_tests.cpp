// Name lookups (numeric texts, onion names and "localhost" from /etc/hosts
// only), host and port splitting, subnet texts, error texts, the proxy
// registry and direct connects to loopback listeners.
#include "net/netbase.h"

#include "base/node_env.h"
#include "loopback.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <vector>

// Everything of this file in a namespace of its own: its helpers may share
// names with another file's compiled in the same unity batch.
namespace netbase_tests {

namespace {

using ::testing::HasSubstr;

// Each block calls the name, address, proxy and socket routines directly and compares the results
// with literals; the first two walk tables of texts, the others run in steps that reuse one
// address, socket or service. Host and port splitting and the lookups take a default port, 6666 in
// nearly every call, so that number in a result means the text gave no usable port. The proxy
// registry and the name lookup switch outlive a single block, so order and restoring matter there.
// The connect blocks at the end use a fixture that captures the log, because the reason for a
// failed connect shows only there.
const char* const ONION = "pg6mmjiyjmcrsslp.onion";

TEST(NetBaseTest, SplitHostPort)
{
    struct Case
    {
        const char* text;
        const char* host;
        int port;
    };
    const Case cases[] = {
        {"1.2.3.4:8333", "1.2.3.4", 8333},
        {"[::1]:8333", "::1", 8333},
        {"::1", "::1", 6666},
        {"[::1]", "::1", 6666},
        {"www.example.com:0", "www.example.com:0", 6666},
        {"www.example.com:65536", "www.example.com:65536", 6666},
        {"www.example.com:65535", "www.example.com", 65535},
        {"www.example.com:-1", "www.example.com:-1", 6666},
        {":8333", "", 8333},
        {"", "", 6666},
        {"[::ffff:1.2.3.4]:1", "::ffff:1.2.3.4", 1},
        {"a:b:8333", "a:b:8333", 6666},
        {"1.2.3.4: 8333", "1.2.3.4: 8333", 6666},
    };
    for (const Case& c : cases) {
        // Set anew for each row, because a text without a port leaves the caller's value alone; a
        // port left from the row before would otherwise look like a result.
        int port = 6666;
        // A text no row expects, so the row for "" proves that the host is written even when it
        // comes out empty.
        std::string host = "unchanged";
        SplitHostPort(c.text, port, host);
        EXPECT_EQ(host, c.host) << c.text;
        EXPECT_EQ(port, c.port) << c.text;
    }
}

TEST(NetBaseTest, SubnetTexts)
{
    struct Case
    {
        const char* text;
        bool fValid;
        // Null in the rows that must fail: they have no printed form to compare.
        const char* printed;
    };
    const Case cases[] = {
        {"1.2.3.4", true, "1.2.3.4/32"},
        {"1.2.3.0/24", true, "1.2.3.0/24"},
        {"1.2.3.0/255.255.255.0", true, "1.2.3.0/24"},
        {"1.2.3.4/255.0.255.0", true, "1.0.3.0/255.0.255.0"},
        {"1.2.3.0/33", false, nullptr},
        {"1.2.3.0/-1", false, nullptr},
        {"1.2.3.0/", false, nullptr},
        {"::1", true, "::1/128"},
        {"[::1]", true, "::1/128"},
        {"2a00::/16", true, "2a00::/16"},
        {"2a00::/129", false, nullptr},
        {"0.0.0.0", false, nullptr},
        {"localhost", false, nullptr},
        {"localhost/8", false, nullptr},
        {"1.2.3.4/localhost", false, nullptr},
        {"", false, nullptr},
        {"/24", false, nullptr},
        {ONION, true, "pg6mmjiyjmcrsslp.onion/128"},
        {"2a00::1/ffff:0:ffff::", true, "2a00::/ffff:0:ffff:0:0:0:0:0"},
        {"pg6mmjiyjmcrsslp.onion/ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", true, "pg6mmjiyjmcrsslp.onion/128"},
        // A mask of another family would move the rule to other peers.
        {"1:2:3:4:5:ffff:6:7/255.255.255.255", false, nullptr},
        {"pg6mmjiyjmcrsslp.onion/255.255.255.255", false, nullptr},
        {"p77777777777sslp.onion/2.2", false, nullptr},
        {"1.2.3.4/ffff::", false, nullptr},
        {"1.2.3.4/pg6mmjiyjmcrsslp.onion", false, nullptr},
        {"2a00::/pg6mmjiyjmcrsslp.onion", false, nullptr},
        // An IPv6 mask clearing bit 79 would leave ::ffff:1.2.3.4.
        {"::1:ffff:102:304/ffff:ffff:ffff:ffff:fffe:ffff:ffff:ffff", false, nullptr},
    };
    for (const Case& c : cases) {
        CSubNet subnet;
        EXPECT_EQ(LookupSubNet(c.text, subnet), c.fValid) << c.text;
        if (c.printed) {
            EXPECT_EQ(subnet.ToString(), c.printed) << c.text;
            // The printed text reads back as the same subnet.
            CSubNet back;
            EXPECT_TRUE(LookupSubNet(c.printed, back)) << c.printed;
            EXPECT_EQ(back, subnet) << c.printed;
        }
    }
}

// Parsing ignores case and takes both "tor" and "onion" for NET_TOR, but printing gives just
// "onion". An unknown text yields NET_UNROUTABLE, whose own name is empty.
TEST(NetBaseTest, NetworkNames)
{
    EXPECT_EQ(ParseNetwork("IPv4"), NET_IPV4);
    EXPECT_EQ(ParseNetwork("iPV6"), NET_IPV6);
    EXPECT_EQ(ParseNetwork("ToR"), NET_TOR);
    EXPECT_EQ(ParseNetwork("onion"), NET_TOR);
    EXPECT_EQ(ParseNetwork("ONION"), NET_TOR);
    EXPECT_EQ(ParseNetwork("ipv5"), NET_UNROUTABLE);
    EXPECT_EQ(ParseNetwork(""), NET_UNROUTABLE);
    EXPECT_EQ(GetNetworkName(NET_IPV4), "ipv4");
    EXPECT_EQ(GetNetworkName(NET_IPV6), "ipv6");
    EXPECT_EQ(GetNetworkName(NET_TOR), "onion");
    EXPECT_EQ(GetNetworkName(NET_UNROUTABLE), "");
}

TEST(NetBaseTest, LookupsWithAndWithoutNameResolution)
{
    CNetAddr addr;
    // The last argument permits name resolution. With false, a text must be an address already, so
    // even "localhost" fails.
    EXPECT_FALSE(LookupHost("localhost", addr, false));
    EXPECT_TRUE(LookupHost("127.0.0.1", addr, false));
    EXPECT_EQ(addr.ToString(), "127.0.0.1");
    // An onion name passes with resolution off, because it is decoded straight into an address and
    // no resolver is asked.
    EXPECT_TRUE(LookupHost(ONION, addr, false));
    EXPECT_TRUE(addr.IsTor());
    EXPECT_TRUE(LookupHost("[::1]", addr, false));
    EXPECT_EQ(addr.ToString(), "::1");
    EXPECT_FALSE(LookupHost("", addr, true));
    // Resolution is off here too, so no query leaves the machine.
    EXPECT_FALSE(LookupHost("no-such-host.invalid", addr, false));

    // "localhost" comes from /etc/hosts, never from DNS.
    std::vector<CNetAddr> vIP;
    // Must stop on failure: with an empty vector the loop below would pass without checking an
    // address.
    ASSERT_TRUE(LookupHost("localhost", vIP, 0, true));
    for (const CNetAddr& a : vIP) EXPECT_TRUE(a.IsLocal()) << a.ToString();

    CService service;
    // The port in the text wins over the default 6666; the "[::1]" lookup below has none and takes
    // the default.
    EXPECT_TRUE(Lookup("127.0.0.1:8333", service, 6666, false));
    EXPECT_EQ(service.ToString(), "127.0.0.1:8333");
    EXPECT_TRUE(Lookup("[::1]", service, 6666, false));
    EXPECT_EQ(service.ToString(), "[::1]:6666");
    EXPECT_FALSE(Lookup("", service, 6666, true));
    std::vector<CService> vService;
    EXPECT_TRUE(Lookup(ONION, vService, 9050, false, 0));
    // Guards the index on the next line.
    ASSERT_EQ(vService.size(), 1u);
    EXPECT_EQ(vService[0].ToString(), std::string(ONION) + ":9050");

    EXPECT_EQ(LookupNumeric("1.2.3.4:5", 6666).ToString(), "1.2.3.4:5");
    EXPECT_EQ(LookupNumeric("1.2.3.4", 6666).ToString(), "1.2.3.4:6666");
    // A text that is not numeric gives the default service with port 0, not the default port 6666,
    // so callers can tell failure by comparing with CService().
    const CService none = LookupNumeric("localhost", 6666);
    EXPECT_EQ(none, CService());
    EXPECT_EQ(none.GetPort(), 0);
}

TEST(NetBaseTest, ErrorTextsAndSocketRoutines)
{
    // 111 is Linux's number for ECONNREFUSED, which ties this text to that platform.
    EXPECT_EQ(NetworkErrorString(ECONNREFUSED), "Connection refused (111)");
    EXPECT_EQ(NetworkErrorString(9999), "Unknown error (9999)");
    EXPECT_EQ(NetworkErrorString(-1), "Unknown error (-1)");
    EXPECT_EQ(Socks5ErrorString(0x05), "connection refused");
    EXPECT_EQ(Socks5ErrorString(0x06), "TTL expired");
    // SOCKS5 defines failure replies 0x01 to 0x08; 0x09 lies past them and 0x00 means success, so
    // neither has an error text.
    EXPECT_EQ(Socks5ErrorString(0x09), "unknown");
    EXPECT_EQ(Socks5ErrorString(0x00), "unknown");

    // 2345 ms splits into 2 whole seconds and 345 ms, and 345 * 1000 gives 345000 microseconds.
    const timeval tv = MillisToTimeval(2345);
    EXPECT_EQ(tv.tv_sec, 2);
    EXPECT_EQ(tv.tv_usec, 345000);

    SOCKET s = INVALID_SOCKET;
    EXPECT_FALSE(CloseSocket(s));
    s = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_NE(s, INVALID_SOCKET);
    EXPECT_TRUE(SetSocketNonBlocking(s, true));
    EXPECT_TRUE(fcntl(s, F_GETFL) & O_NONBLOCK);
    EXPECT_TRUE(SetSocketNonBlocking(s, false));
    EXPECT_FALSE(fcntl(s, F_GETFL) & O_NONBLOCK);
    // Keeps the number, because CloseSocket overwrites its argument with INVALID_SOCKET.
    const int fd = s;
    EXPECT_TRUE(CloseSocket(s));
    EXPECT_EQ(s, INVALID_SOCKET);
    // fcntl fails only if the descriptor is really closed. Nothing may open a file or socket
    // between the close and this line, or the kernel could hand out the same number again.
    EXPECT_EQ(fcntl(fd, F_GETFL), -1);

    // A failing switch closes the socket.
    SOCKET bad = 100000;
    // 100000 is taken as a number with no open descriptor behind it, so the fcntl inside fails.
    EXPECT_FALSE(SetSocketNonBlocking(bad, true));
    EXPECT_EQ(bad, INVALID_SOCKET);
}

TEST(NetBaseTest, ProxyRegistry)
{
    proxyType out;
    // A default proxyType holds no valid address and is refused. The next check expects that no
    // IPv6 proxy was registered earlier in the process.
    EXPECT_FALSE(SetProxy(NET_IPV6, proxyType()));
    EXPECT_FALSE(GetProxy(NET_IPV6, out));
    EXPECT_FALSE(SetNameProxy(proxyType()));

    const proxyType proxy(test::Loopback(9050), true);
    ASSERT_TRUE(SetProxy(NET_IPV6, proxy));
    ASSERT_TRUE(GetProxy(NET_IPV6, out));
    EXPECT_EQ(out.proxy, proxy.proxy);
    EXPECT_TRUE(out.fRandomizeCredentials);
    // A refused call must leave the registered proxy as it was, which the following lines read
    // back.
    EXPECT_FALSE(SetProxy(NET_IPV6, proxyType()));
    ASSERT_TRUE(GetProxy(NET_IPV6, out));
    EXPECT_EQ(out.proxy, proxy.proxy);

    // Any port of a proxy's address counts as the proxy.
    EXPECT_TRUE(IsProxy(test::Loopback(1)));
    CNetAddr other;
    ASSERT_TRUE(LookupHost("127.0.0.2", other, false));
    EXPECT_FALSE(IsProxy(other));
}

class NetBaseLogTest : public test::DebugLogTest
{
};

TEST_F(NetBaseLogTest, DirectConnects)
{
    test::LoopbackListener listener;
    SOCKET s = INVALID_SOCKET;
    ASSERT_TRUE(ConnectSocketDirectly(test::Loopback(listener.port()), s, 5000));
    EXPECT_TRUE(fcntl(s, F_GETFL) & O_NONBLOCK);
    EXPECT_TRUE(fcntl(s, F_GETFD) & FD_CLOEXEC);
    // The handshake completes in the listener's queue before anybody accepts, which is why one
    // thread can connect first and accept afterwards.
    const int peer = accept(listener.socket_fd(), nullptr, nullptr);
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(test::SendExactly(s, "hi"));
    EXPECT_EQ(test::RecvExactly(peer, 2), "hi");
    close(peer);
    CloseSocket(s);

    // Refused: nobody listens on a port that was just free.
    const unsigned short closed = test::FreeLoopbackPort();
    test::OnNewThread([&] { EXPECT_FALSE(ConnectSocketDirectly(test::Loopback(closed), s, 5000)); });
    EXPECT_EQ(s, INVALID_SOCKET);
    // The connect is non-blocking, so the refusal is picked up once poll() returns, as the line
    // says.
    EXPECT_THAT(LogText(), HasSubstr("connect() to 127.0.0.1:" + std::to_string(closed) +
                                     " failed after poll(): Connection refused (111)\n"));

    CNetAddr onion;
    ASSERT_TRUE(onion.SetSpecial(ONION));
    // An onion address has no socket address to connect to, so the call fails by network type and
    // s keeps the INVALID_SOCKET of the step before.
    EXPECT_FALSE(ConnectSocketDirectly(CService(onion, 1), s, 5000));
    EXPECT_THAT(LogText(), HasSubstr("Cannot connect to " + std::string(ONION) + ":1: unsupported network\n"));
}

TEST_F(NetBaseLogTest, ConnectTimesOutAgainstAFullAcceptQueue)
{
    // With a backlog of 0 the queue holds one connection nobody accepts;
    // the kernel drops further handshakes, so the next connect waits.
    test::LoopbackListener listener(0);
    // The connections stay open until the end, so that they go on filling the queue.
    std::vector<SOCKET> held;
    bool fTimedOut = false;
    test::OnNewThread([&] {
        // How many connects succeed is up to the kernel, so up to 8 are tried and the first
        // time-out ends the loop. If the queue holds one, i = 0 connects and i = 1 waits its 300
        // ms and fails.
        for (int i = 0; i < 8 && !fTimedOut; i++) {
            SOCKET s = INVALID_SOCKET;
            const auto start = std::chrono::steady_clock::now();
            if (ConnectSocketDirectly(test::Loopback(listener.port()), s, 300)) {
                held.push_back(s);
            } else {
                fTimedOut = true;
                EXPECT_EQ(s, INVALID_SOCKET);
                // 10 ms less than the 300 asked for, as slack for timer rounding.
                EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(290));
                // Not the system's own connect time-out of minutes.
                EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
            }
        }
    });
    EXPECT_TRUE(fTimedOut);
    EXPECT_THAT(LogText(), HasSubstr("connection to 127.0.0.1:" + std::to_string(listener.port()) + " timeout\n"));
    for (SOCKET& s : held) CloseSocket(s);
}

TEST_F(NetBaseLogTest, ConnectByName)
{
    test::LoopbackListener listener;
    CService addr;
    SOCKET s = INVALID_SOCKET;
    const std::string dest = "127.0.0.1:" + std::to_string(listener.port());
    ASSERT_TRUE(ConnectSocketByName(addr, s, dest.c_str(), 6666, 5000));
    EXPECT_EQ(addr.ToString(), dest);
    CloseSocket(s);

    // A name that does not resolve, with no name proxy, fails and leaves the
    // all-zero address.
    const bool fSaved = fNameLookup;
    // The switch is global. It is restored below, and the checks in between are EXPECTs, which do
    // not leave the function before that happens.
    fNameLookup = false;
    // Starts as true, so the false found later must have been written by the call: the name
    // failed, not a proxy.
    bool fProxyFailed = true;
    EXPECT_FALSE(ConnectSocketByName(addr, s, "localhost:1", 6666, 5000, &fProxyFailed));
    EXPECT_EQ(addr, CService());
    EXPECT_FALSE(fProxyFailed);
    fNameLookup = fSaved;
}

} // namespace

} // namespace netbase_tests
