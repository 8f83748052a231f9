// The Tor control client: reply parsing, the line reader over a buffer-event
// pair, the dialogue against a python3 fake control port (which computes the
// SAFECOOKIE hashes with hmac), reconnect delays and the Tor thread.
#include "net/torcontrol.h"

#include "base/node_env.h"
#include "base/scheduler.h"
#include "loopback.h"
#include "net/libevent_setup.h"
#include "net/net.h"
#include "net/netbase.h"
#include "types/chainparams.h"

#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/event.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <thread>

// Everything of this file in a namespace of its own: its helpers may share
// names with another file's compiled in the same unity batch.
namespace torcontrol_tests {

namespace {

using namespace test;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(TorReplyParsing, SplitAndMapping)
{
    EXPECT_EQ(SplitTorReplyLine("AUTH METHODS=NULL"), std::make_pair(std::string("AUTH"), std::string("METHODS=NULL")));
    EXPECT_EQ(SplitTorReplyLine("OK"), std::make_pair(std::string("OK"), std::string()));
    EXPECT_EQ(SplitTorReplyLine(" x"), std::make_pair(std::string(), std::string("x")));

    typedef std::map<std::string, std::string> M;
    // A malformed text gives an empty map as a whole: in "A=1 B" the A already read is dropped
    // too. A caller cannot tell this from an empty text. In the case with two backslashes the
    // second is escaped, so the quote after it closes the value. A repeated key keeps its last
    // value.
    const std::vector<std::pair<std::string, M>> cases{
        {"A=1 B=\"x y\" C=", {{"A", "1"}, {"B", "x y"}, {"C", ""}}},
        {"no equals sign", {}},
        {"A=\"unclosed", {}},
        {"A=1 B", {}},
        {"A=\"x\\\"y\" B=2", {{"A", "x\\\"y"}, {"B", "2"}}}, // the escape stays as it is
        {"A=\"x\\\\\"", {{"A", "x\\\\"}}},
        {"A=1 A=2", {{"A", "2"}}},
        {"COOKIEFILE=\"/a b/c\"", {{"COOKIEFILE", "/a b/c"}}},
        {"", {}},
        {"=v", {{"", "v"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseTorReplyMapping(c.first), c.second) << c.first;
}

/** A test-owned event base whose loop runs on its own thread until Stop. */
class EventLoop
{
public:
    EventLoop()
    {
        // Libevent's locking has to be switched on before the base is created, or the base gets no
        // locks and Stop could not reach it from another thread.
        SetupLibeventThreads();
        base = event_base_new();
        // Without a descriptor or a time-out and never added, this event fires only when Stop
        // activates it; its callback then runs on the loop's thread.
        stopEvent = event_new(base, -1, 0, [](evutil_socket_t, short, void* b) {
            event_base_loopbreak(static_cast<event_base*>(b));
        }, base);
    }
    ~EventLoop()
    {
        // The thread has to be out of the loop before the event and the base it uses are freed.
        Stop();
        event_free(stopEvent);
        event_base_free(base);
    }
    void Run()
    {
        // The flag keeps the loop alive while no event is pending. Run is separate from the
        // constructor so that a controller can be set up on the base before another thread touches
        // it.
        thread = std::thread([this] { event_base_loop(base, EVLOOP_NO_EXIT_ON_EMPTY); });
    }
    void Stop()
    {
        // Makes a second call do nothing, as the destructor calls Stop again after tests that
        // already did.
        if (!thread.joinable()) return;
        event_active(stopEvent, 0, 0);
        thread.join();
    }
    event_base* base;

private:
    event* stopEvent;
    std::thread thread;
};

// Opens members of the base class to the tests. The loop's thread changes them, so read them after
// EventLoop::Stop or, as ReconnectDelays does, from the thread that runs the loop.
class TestTorController : public TorController
{
public:
    using TorController::TorController;
    using TorController::nReconnectTimeout;
    using TorController::pReconnectEvent;
    using TorController::serviceOnion;
};

/** The python3 fake control port; its port is read at start. */
class FakeControlPort
{
public:
    // json is either one object, which serves connection after connection, or an array with one
    // object for each connection in turn.
    explicit FakeControlPort(const std::string& json)
        : child({PythonProgram(), TestDir() + "/net/fake_torcontrol.py", json})
    {
        port = child.ReadPort();
    }
    /** Lines printed up to and including `marker` (all of them at its end). */
    std::vector<std::string> LinesUntil(const std::string& marker)
    {
        std::vector<std::string> lines;
        while (true) {
            const std::string line = child.ReadLine();
            // An empty line stands for the end of the output; a caller then gets the lines so far
            // without the marker. Lines after the marker stay for the next call.
            if (line.empty()) break;
            lines.push_back(line);
            if (line == marker) break;
        }
        return lines;
    }
    std::string Target() const { return "127.0.0.1:" + std::to_string(port); }

    ChildProcess child;
    int port;
};

std::string JsonString(const std::string& s)
{
    std::string out = "\"";
    for (const char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

template <typename P>
bool WaitFor(P pred, int ms = 5000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
}

bool Contains(const std::vector<std::string>& v, const std::string& s)
{
    return std::find(v.begin(), v.end(), s) != v.end();
}

/** The lines starting with `prefix`. */
std::vector<std::string> Starting(const std::vector<std::string>& v, const std::string& prefix)
{
    std::vector<std::string> out;
    for (const std::string& s : v) {
        if (s.compare(0, prefix.size(), prefix) == 0) out.push_back(s);
    }
    return out;
}

class TorControlTest : public DebugLogTest
{
protected:
    const int nPort = 18555;

    void SetUp() override
    {
        DebugLogTest::SetUp();
        SelectParams(CBaseChainParams::REGTEST);
        Args({});
    }
    void TearDown() override
    {
        SelectParams(CBaseChainParams::MAIN);
        DebugLogTest::TearDown();
    }
    // AuthenticationChoice relies on each call replacing the options of the one before, so the
    // fixed ones are added every time.
    void Args(std::vector<std::string> extra)
    {
        extra.insert(extra.end(), {"-datadir=" + tmp.path(), "-debug", "-port=" + std::to_string(nPort)});
        SetArgs(extra);
        SetLogSwitchesFromArgs();
    }
    std::string CookiePath() const { return tmp.path() + "/control_auth_cookie"; }
    std::string KeyPath() { return (GetDataDir() / "onion_private_key").string(); }

    /** One controller against the fake until the fake is idle: the fake's lines. */
    std::vector<std::string> Dialogue(FakeControlPort& fake, std::function<void(TestTorController&)> check = {})
    {
        // The loop is declared first so that the controller is destroyed before the base it was
        // built on.
        EventLoop loop;
        std::unique_ptr<TestTorController> ctrl(new TestTorController(loop.base, fake.Target()));
        loop.Run();
        std::vector<std::string> lines = fake.LinesUntil("idle");
        // Stopped before check reads the controller, so nothing changes its members meanwhile. The
        // controller itself goes away on return, which withdraws its onion address.
        loop.Stop();
        if (check) check(*ctrl);
        return lines;
    }
};

TEST_F(TorControlTest, SafeCookieDialogueAndOnionService)
{
    WriteFile(CookiePath(), std::string(32, '\x5a'));
    const std::string json = "{\"methods\": \"COOKIE,SAFECOOKIE\", \"cookiefile\": " + JsonString(CookiePath()) + "}";
    const std::string P = std::to_string(nPort);
    // Starts out limited so that the check below can show that authentication lifts it.
    SetLimited(NET_TOR, true);
    // With this mask a file created the ordinary way would get mode 0644, so the 0600 checked
    // below cannot come from the mask.
    const mode_t oldMask = umask(022);

    FakeControlPort fake(json);
    CService onion;
    std::vector<std::string> lines = Dialogue(fake, [&](TestTorController& c) {
        onion = c.serviceOnion;
        EXPECT_EQ(onion.ToString(), "abcdefghijklmnop.onion:" + P);
        EXPECT_EQ(GetnScore(onion), LOCAL_SCORE_MANUAL);
    });
    umask(oldMask);
    EXPECT_EQ(GetnScore(onion), 0) << "withdrawn when the controller goes";

    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "connect");
    EXPECT_EQ(lines[1], "recv PROTOCOLINFO 1");
    const std::vector<std::string> challenge = Starting(lines, "recv AUTHCHALLENGE SAFECOOKIE ");
    ASSERT_EQ(challenge.size(), 1u);
    // 64 hex digits for a 32-byte client nonce.
    EXPECT_EQ(challenge[0].size(), std::string("recv AUTHCHALLENGE SAFECOOKIE ").size() + 64);
    const std::vector<std::string> expect = Starting(lines, "expect AUTHENTICATE ");
    ASSERT_EQ(expect.size(), 1u);
    // The fake prints the line it works out itself as "expect ..." and the line it gets as "recv
    // ...". Cutting the seven characters of "expect " and putting "recv " in front turns one into
    // the other.
    EXPECT_TRUE(Contains(lines, "recv " + expect[0].substr(7))) << "the client hash equals python's hmac";
    EXPECT_TRUE(Contains(lines, "recv ADD_ONION NEW:RSA1024 Port=" + P + ",127.0.0.1:" + P));

    const std::string log = LogText();
    EXPECT_THAT(log, HasSubstr("tor: Supported authentication method: COOKIE\n"));
    EXPECT_THAT(log, HasSubstr("tor: Supported authentication method: SAFECOOKIE\n"));
    EXPECT_THAT(log, HasSubstr("tor: Connected to Tor version 0.4.7.13\n"));
    EXPECT_THAT(log, HasSubstr("reading cookie authentication from " + CookiePath() + "\n"));
    EXPECT_THAT(log, HasSubstr("tor: Got service ID abcdefghijklmnop, advertising service abcdefghijklmnop.onion:" + P));

    proxyType proxy;
    ASSERT_TRUE(GetProxy(NET_TOR, proxy));
    EXPECT_EQ(proxy.proxy.ToString(), "127.0.0.1:9050");
    EXPECT_TRUE(proxy.fRandomizeCredentials);
    EXPECT_FALSE(IsLimited(NET_TOR));

    EXPECT_EQ(ReadFile(KeyPath()), "RSA1024:S2V5IQ==");
    struct stat st;
    ASSERT_EQ(stat(KeyPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The next start offers the cached key; when the connection is lost the
    // address is withdrawn and a reconnect armed.
    FakeControlPort dropping("{\"drop\": true}");
    EventLoop loop;
    TestTorController ctrl(loop.base, dropping.Target());
    loop.Run();
    lines = dropping.LinesUntil("closed");
    EXPECT_TRUE(Contains(lines, "recv ADD_ONION RSA1024:S2V5IQ== Port=" + P + ",127.0.0.1:" + P));
    // The loop's thread may handle the lost connection some time after the fake prints "closed",
    // so the log is polled.
    EXPECT_TRUE(WaitFor([&] { return LogText().find("trying to reconnect") != std::string::npos; }));
    EXPECT_EQ(GetnScore(onion), 0);
    loop.Stop();
    EXPECT_FALSE(ctrl.serviceOnion.IsValid());
}

TEST_F(TorControlTest, WrongServerHashStopsTheDialogue)
{
    WriteFile(CookiePath(), std::string(32, '\x01'));
    FakeControlPort fake("{\"methods\": \"SAFECOOKIE\", \"badhash\": true, \"cookiefile\": " +
                         JsonString(CookiePath()) + "}");
    const std::vector<std::string> lines = Dialogue(fake);
    // The client checks the server's hash first: the challenge is asked for once, and with a wrong
    // answer its own hash is never sent.
    EXPECT_EQ(Starting(lines, "recv AUTHCHALLENGE").size(), 1u);
    EXPECT_TRUE(Starting(lines, "recv AUTHENTICATE").empty());
    EXPECT_THAT(LogText(), HasSubstr("tor: ServerHash " + std::string(64, '0') + " does not match expected ServerHash "));
}

TEST_F(TorControlTest, AuthenticationChoice)
{
    struct Case {
        std::string methods;
        std::string password;
        std::string onion;
        std::string sent; //!< the AUTHENTICATE line, or "" for none
        std::string logged;
    };
    const std::vector<Case> cases{
        {"NULL", "", "127.0.0.1:9999", "recv AUTHENTICATE", "tor: Authentication successful"}, // first: no proxy yet
        {"NULL", "", "", "recv AUTHENTICATE", "tor: Authentication successful"},
        {"HASHEDPASSWORD,NULL", "a\"b\\c", "", "recv AUTHENTICATE \"a\\\"b\\\\c\"", "Using HASHEDPASSWORD"},
        {"HASHEDPASSWORD", "plain", "", "recv AUTHENTICATE \"plain\"", "Using HASHEDPASSWORD"},
        {"NULL", "pw", "", "",
         "tor: Password provided with -torpassword, but HASHEDPASSWORD authentication is not available\n"},
        {"HASHEDPASSWORD", "", "", "",
         "tor: The only supported authentication mechanism left is password, but no password provided with "
         "-torpassword\n"},
        {"COOKIE", "", "", "", "tor: No supported authentication method\n"},
    };
    std::string json = "[";
    // json is one character long, just the bracket, until the first object is in, so the comma
    // starts with the second. Each object belongs to the connection of the same position; the loop
    // below must keep to that order.
    for (const Case& c : cases) json += std::string(json.size() > 1 ? ", " : "") + "{\"methods\": \"" + c.methods + "\"}";
    FakeControlPort fake(json + "]");
    for (const Case& c : cases) {
        std::vector<std::string> args;
        if (!c.password.empty()) args.push_back("-torpassword=" + c.password);
        if (!c.onion.empty()) args.push_back("-onion=" + c.onion);
        ResetLog();
        Args(args);
        // Set again for each case, as a successful one before it may have lifted the limit.
        SetLimited(NET_TOR, true);
        const std::vector<std::string> lines = Dialogue(fake);
        const std::vector<std::string> auth = Starting(lines, "recv AUTHENTICATE");
        if (c.sent.empty()) {
            EXPECT_TRUE(auth.empty()) << c.methods;
        } else {
            EXPECT_EQ(auth, std::vector<std::string>{c.sent}) << c.methods;
        }
        const std::string log = LogText();
        EXPECT_THAT(log, HasSubstr(c.logged)) << c.methods;
        // Every text contains the empty string, so a case without a password looks for "\x01"
        // instead; searching for "" would make this check fail.
        EXPECT_THAT(log, Not(HasSubstr(c.password.empty() ? "\x01" : c.password))) << "the password is never logged";
        // Only a successful authentication without "-onion" opens the onion network.
        EXPECT_EQ(IsLimited(NET_TOR), c.sent.empty() || !c.onion.empty()) << c.methods;
        proxyType proxy;
        if (!c.onion.empty()) {
            EXPECT_FALSE(GetProxy(NET_TOR, proxy)) << "with -onion no proxy is registered";
        }
    }
}

TEST_F(TorControlTest, CookieFileChecks)
{
    FakeControlPort fake("{\"methods\": \"SAFECOOKIE\", \"cookiefile\": " + JsonString(CookiePath()) + "}");
    // One byte too few, one too many, and -1 for no file at all.
    for (const int nSize : {31, 33, -1}) {
        fs::remove(CookiePath());
        if (nSize >= 0) WriteFile(CookiePath(), std::string(nSize, 'c'));
        ResetLog();
        const std::vector<std::string> lines = Dialogue(fake);
        // The prefix covers both AUTHCHALLENGE and AUTHENTICATE: with a bad cookie file the client
        // sends neither.
        EXPECT_TRUE(Starting(lines, "recv AUTH").empty()) << nSize;
        const std::string log = LogText();
        if (nSize >= 0) {
            EXPECT_THAT(log, HasSubstr("tor: Authentication cookie " + CookiePath() +
                                       " is not exactly 32 bytes, as is required by the spec\n"));
        } else {
            EXPECT_THAT(log, HasSubstr("tor: Authentication cookie " + CookiePath() +
                                       " could not be opened (check permissions)\n"));
        }
    }
}

TEST_F(TorControlTest, AddOnionFailures)
{
    const std::vector<std::pair<std::string, std::string>> cases{
        {"510 Unrecognized command",
         "tor: Add onion failed with unrecognized command (You probably need to upgrade Tor)\n"},
        {"550 Failed", "tor: Add onion failed; error code 550\n"},
    };
    FakeControlPort fake("[{\"add_onion\": [\"" + cases[0].first + "\"]}, {\"add_onion\": [\"" + cases[1].first +
                         "\"]}]");
    for (const auto& c : cases) {
        ResetLog();
        Dialogue(fake);
        const std::string log = LogText();
        EXPECT_THAT(log, HasSubstr(c.second));
        EXPECT_THAT(log, Not(HasSubstr("Got service ID")));
        // A key is cached only once the service exists, so a failed request leaves no file for the
        // next start to offer.
        EXPECT_FALSE(fs::exists(KeyPath()));
    }
}

/** A connection on one end of a buffer-event pair; the test plays Tor on the other. */
class PairFixture
{
public:
    // conn needs a base when it is constructed, so the threads and the base are set up inside its
    // initialiser. base is declared before conn and has no initialiser of its own that could
    // overwrite the pointer.
    PairFixture() : conn((SetupLibeventThreads(), base = event_base_new()))
    {
        bufferevent* pair[2];
        EXPECT_EQ(bufferevent_pair_new(base, 0, pair), 0);
        tor = pair[1];
        bufferevent_enable(tor, EV_READ | EV_WRITE);
        // conn takes over pair[0], so the destructor frees only the other end. The counter shows
        // whether a disconnect was reported; drops made by the reader itself leave it at 0.
        conn.Attach(pair[0], {}, [this](TorControlConnection&) { nDisconnected++; });
        conn.asyncHandler.connect([this](TorControlConnection&, const TorControlReply& r) { vAsync.push_back(r); });
    }
    ~PairFixture()
    {
        // conn lets go of its buffer event while the base still exists; its own destructor runs
        // only after this body, when the base is gone.
        conn.Disconnect();
        bufferevent_free(tor);
        event_base_free(base);
    }
    void Feed(const std::string& s)
    {
        bufferevent_write(tor, s.data(), s.size());
        // Everything runs on the calling thread: a few non-blocking passes move the bytes across
        // the pair and run the callbacks, so results can be checked as soon as Feed returns.
        for (int i = 0; i < 4; i++) event_base_loop(base, EVLOOP_NONBLOCK);
    }
    std::string Sent()
    {
        evbuffer* in = bufferevent_get_input(tor);
        std::string s(evbuffer_get_length(in), '\0');
        // Takes the bytes out of the buffer, so the next call returns only what was sent since.
        evbuffer_remove(in, &s[0], s.size());
        return s;
    }

    event_base* base;
    TorControlConnection conn;
    bufferevent* tor;
    int nDisconnected = 0;
    std::vector<TorControlReply> vAsync;
};

TEST_F(TorControlTest, LineReader)
{
    PairFixture f;
    std::vector<TorControlReply> vReplies;
    auto record = [&](TorControlConnection&, const TorControlReply& r) { vReplies.push_back(r); };
    ASSERT_TRUE(f.conn.Command("GETINFO version", record));
    ASSERT_TRUE(f.conn.Command("GETINFO other", record));
    EXPECT_EQ(f.Sent(), "GETINFO version\r\nGETINFO other\r\n");

    // Short lines are skipped; middle lines gather; a blank fourth character
    // ends the reply; an event in between goes to the async handler.
    f.Feed("25\r\n250-version=1\r\n250+data\r\n");
    EXPECT_TRUE(vReplies.empty());
    // "line" is taken as a middle line: its fourth character is not blank and nothing follows it,
    // hence the empty string in the result. "." is too short and is skipped. The final "ab" has no
    // line end and waits for the next Feed.
    f.Feed("line\r\n.\r\n250 OK\r\n650 STATUS_CLIENT x\r\nab");
    ASSERT_EQ(vReplies.size(), 1u);
    EXPECT_EQ(vReplies[0].nCode, 250);
    EXPECT_EQ(vReplies[0].vLines, (std::vector<std::string>{"version=1", "data", "", "OK"}));
    ASSERT_EQ(f.vAsync.size(), 1u);
    EXPECT_EQ(f.vAsync[0].nCode, 650);
    // Completes the waiting text to "abc 552 no". The code is read from "abc", which gives 0, and
    // the text starts after the blank.
    f.Feed("c 552 no\r\n");
    ASSERT_EQ(vReplies.size(), 2u);
    EXPECT_EQ(vReplies[1].nCode, 0) << "a non-numeric code";
    EXPECT_EQ(vReplies[1].vLines, std::vector<std::string>{"552 no"});

    // Nothing waiting: logged and dropped.
    OnNewThread([&] { SetLogSwitchesFromArgs(); f.Feed("250 OK\r\n"); });
    EXPECT_THAT(LogText(), HasSubstr("tor: Received unexpected sync reply 250\n"));

    // Up to 100,000 bytes of an unfinished line wait; one more drops the
    // connection without the disconnected callback.
    f.Feed(std::string(MAX_LINE_LENGTH, 'x'));
    EXPECT_TRUE(f.conn.IsConnected());
    f.Feed("x");
    EXPECT_FALSE(f.conn.IsConnected());
    EXPECT_EQ(f.nDisconnected, 0);
    EXPECT_THAT(LogText(), HasSubstr("tor: Disconnecting because MAX_LINE_LENGTH exceeded\n"));
    EXPECT_FALSE(f.conn.Command("GETINFO version", record));
}

TEST_F(TorControlTest, ReplyBounds)
{
    // A reply filling a bound exactly is delivered; one line or one byte more
    // drops the connection, without the disconnected callback.
    auto reply = [](size_t nLines, size_t nText, size_t nExtra) {
        std::string s;
        for (size_t i = 0; i + 1 < nLines; i++) s += "250-" + std::string(nText, 'a') + "\r\n";
        return s + "250 " + std::string(nText + nExtra, 'a') + "\r\n";
    };
    struct Case {
        std::string strReply;
        const char* pszDrop; //!< the log line when the connection drops
    };
    // Twenty lines of this many characters add up to the bound. The code, the separator and the
    // line end are not counted, or the reply with nExtra 0 would be dropped as well.
    const size_t nWide = MAX_REPLY_BYTES / 20;
    const std::vector<Case> cases{
        {reply(MAX_REPLY_LINES, 1, 0), nullptr},
        {reply(MAX_REPLY_LINES + 1, 1, 0), "tor: Disconnecting because MAX_REPLY_LINES exceeded\n"},
        {reply(20, nWide, 0), nullptr},
        {reply(20, nWide, 1), "tor: Disconnecting because MAX_REPLY_BYTES exceeded\n"},
    };
    for (const Case& c : cases) {
        ResetLog();
        PairFixture f;
        std::vector<TorControlReply> vReplies;
        ASSERT_TRUE(f.conn.Command("GETINFO x", [&](TorControlConnection&, const TorControlReply& r) {
            vReplies.push_back(r);
        }));
        f.Feed(c.strReply);
        EXPECT_EQ(f.conn.IsConnected(), c.pszDrop == nullptr) << c.strReply.size();
        EXPECT_EQ(f.nDisconnected, 0);
        if (c.pszDrop) {
            EXPECT_TRUE(vReplies.empty());
            EXPECT_THAT(LogText(), HasSubstr(c.pszDrop));
        } else {
            ASSERT_EQ(vReplies.size(), 1u);
            EXPECT_EQ(vReplies[0].nCode, 250);
        }
    }
}

TEST_F(TorControlTest, EndlessReplyIsDropped)
{
    // A control port whose PROTOCOLINFO reply never ends: the controller
    // drops it long before the fake's 64 MiB, short lines by their count and
    // long ones by their bytes.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"ServiceID=abcdefghijklmnop", "MAX_REPLY_LINES"},
        {std::string(50000, 'v'), "MAX_REPLY_BYTES"},
    };
    for (const auto& c : cases) {
        ResetLog();
        FakeControlPort fake("{\"endless\": \"" + c.first + "\"}");
        EventLoop loop;
        TestTorController ctrl(loop.base, fake.Target());
        loop.Run();
        const std::vector<std::string> lines = fake.LinesUntil("closed");
        loop.Stop();
        const std::vector<std::string> sent = Starting(lines, "sent ");
        ASSERT_EQ(sent.size(), 1u);
        // The fake reports "sent " and a byte count. 16 << 20 is 16 MiB, a quarter of what it
        // would send; the margin leaves room for bytes already in the socket buffers when the
        // controller drops the connection.
        EXPECT_LT(std::stoll(sent[0].substr(5)), 16 << 20) << c.second;
        EXPECT_THAT(LogText(), HasSubstr("tor: Disconnecting because " + c.second + " exceeded\n"));
    }
}

/** Seconds until the armed reconnect fires, or -1 when it is not armed. */
double ArmedDelay(TestTorController& c)
{
    struct timeval tv, now;
    // event_pending fills tv with the point in time at which the event fires, not with the time
    // left, so the current time is taken off below.
    if (!event_pending(c.pReconnectEvent, EV_TIMEOUT, &tv)) return -1;
    gettimeofday(&now, nullptr);
    // The microsecond part may be negative and the sum still holds: 10.2 s less 8.9 s is 2 +
    // (-0.7) = 1.3.
    return (tv.tv_sec - now.tv_sec) + (tv.tv_usec - now.tv_usec) / 1e6;
}

TEST_F(TorControlTest, ReconnectDelays)
{
    // Refused connects arm the timer with 1, 1.5, 2.25, 3.375 s; the test
    // fires it at once instead of waiting. The loop runs on a thread of its
    // own, which reads the debug categories of this test's options.
    OnNewThread([&] {
        const unsigned short nTorPort = FreeLoopbackPort();
        SetupLibeventThreads();
        event_base* base = event_base_new();
        {
            // The inner block destroys the controller before the base is freed.
            TestTorController ctrl(base, "127.0.0.1:" + std::to_string(nTorPort));
            auto waitArmed = [&] {
                // Up to 200 passes with 5 ms pauses, about a second. If the timer is still not
                // armed, ArmedDelay returns -1 and the comparison fails.
                for (int i = 0; i < 200 && !event_pending(ctrl.pReconnectEvent, EV_TIMEOUT, nullptr); i++) {
                    event_base_loop(base, EVLOOP_ONCE | EVLOOP_NONBLOCK);
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                return ArmedDelay(ctrl);
            };
            auto fireNow = [&] {
                // Takes the timer out of the queue and activates the event by hand; the pass that
                // follows runs its callback as if the delay had run out.
                event_del(ctrl.pReconnectEvent);
                event_active(ctrl.pReconnectEvent, EV_TIMEOUT, 0);
                event_base_loop(base, EVLOOP_ONCE | EVLOOP_NONBLOCK);
            };
            for (const double expected : {1.0, 1.5, 2.25, 3.375}) {
                EXPECT_NEAR(waitArmed(), expected, 0.2);
                fireNow();
            }

            // A listener appears: the connection succeeds and the delay starts again at 1 s.
            SOCKET listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            int one = 1;
            setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            sa.sin_port = htons(nTorPort);
            ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)), 0);
            ASSERT_EQ(listen(listener, 4), 0);
            // The fourth attempt failed before the listener was there, so the timer is armed with
            // 3.375 x 1.5 = 5.0625 s.
            EXPECT_NEAR(waitArmed(), 5.0625, 0.2);
            fireNow();
            const int peer = [&] {
                for (int i = 0; i < 400; i++) {
                    // The controller connects only while the loop turns, so passes of the loop
                    // alternate with looking for a connection; after 400 rounds of up to 5 ms the
                    // result is -1.
                    event_base_loop(base, EVLOOP_ONCE | EVLOOP_NONBLOCK);
                    pollfd pfd{listener, POLLIN, 0};
                    if (poll(&pfd, 1, 5) > 0) return accept(listener, nullptr, nullptr);
                }
                return -1;
            }();
            ASSERT_GE(peer, 0);
            EXPECT_EQ(RecvExactly(peer, 16), "PROTOCOLINFO 1\r\n");
            close(peer); // the connection is lost
            // Back to 1 s rather than 5.0625 x 1.5, as the successful connection reset the delay.
            EXPECT_NEAR(waitArmed(), 1.0, 0.2);
            EXPECT_THAT(LogText(), HasSubstr("trying to reconnect"));
            CloseSocket(listener);
        }
        event_base_free(base);
    });
}

TEST_F(TorControlTest, ThreadStartsTalksAndStops)
{
    FakeControlPort fake("{}");
    Args({"-torcontrol=" + fake.Target()});
    boost::thread_group group;
    CScheduler scheduler;
    StartTorControl(group, scheduler);
    const std::vector<std::string> lines = fake.LinesUntil("recv PROTOCOLINFO 1");
    EXPECT_EQ(lines.back(), "recv PROTOCOLINFO 1");
    InterruptTorControl();
    StopTorControl();

    // An interrupt right after the start still ends the thread.
    Args({"-torcontrol=127.0.0.1:" + std::to_string(FreeLoopbackPort())});
    StartTorControl(group, scheduler);
    InterruptTorControl();
    StopTorControl();
    EXPECT_THAT(LogText(), HasSubstr("tor: Thread interrupt\n"));
}

} // namespace

} // namespace torcontrol_tests
