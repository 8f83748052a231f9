// The connection manager with its threads on 127.0.0.1: many python3 peers,
// a corrupt stream, a peer that never reads, bans, the network switch,
// binding a held port, eviction with full slots, the life cycle, and
// accepting while the process is out of descriptors.
#include "net/net.h"

#include "base/alloc_watch.h"
#include "base/node_env.h"
#include "base/scheduler.h"
#include "base/utiltime.h"
#include "connman_util.h"
#include "loopback.h"
#include "support/descriptor_limit.h"
#include "support/oracle.h"
#include "types/chainparams.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

// Everything of this file in a namespace of its own: its helpers may share
// names with another file's compiled in the same unity batch.
namespace connman_tests {

namespace {

using namespace test;
using ::testing::HasSubstr;

/** A blocking-free client socket connected to 127.0.0.1:port. */
SOCKET Connect(unsigned short port)
{
    SOCKET s = INVALID_SOCKET;
    // A fatal ASSERT can't stand in a function that returns a value, so a failed connect is
    // recorded and the socket is returned as it is.
    EXPECT_TRUE(ConnectSocketDirectly(Loopback(port), s, 2000));
    return s;
}

/** Waits (bounded) until pred holds. */
template <typename P>
bool WaitFor(P pred, int ms = 120000)
{
    // The deadline runs on the steady clock, so neither a mocked time nor a change of the system
    // clock can stretch or cut the wait.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last look after the deadline. It also makes ms = 0 mean "check once without sleeping",
    // which the eviction test relies on.
    return pred();
}

/** Whether the peer closed the socket within the time (reads and drops data). */
bool ClosedByPeer(SOCKET s, int ms = 120000)
{
    return WaitFor([&] {
        char buf[4096];
        // One poll takes at most 4096 bytes and never blocks. Unread data hides the end of the
        // stream, so it is drained over successive polls and lost to the caller.
        const ssize_t n = recv(s, buf, sizeof(buf), MSG_DONTWAIT);
        // Zero is an orderly close and an error such as a reset counts as closed too; EAGAIN
        // merely means that the connection is open with nothing to read.
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }, ms);
}

/** How often `what` occurs in `text`. */
int CountOf(const std::string& text, const std::string& what)
{
    int n = 0;
    // The search resumes one character after the last hit, so overlapping hits count: "aa" occurs
    // twice in "aaa".
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) n++;
    return n;
}

// Builds a whole message by hand: the header, with the first four bytes of the payload's hash as
// checksum, then the payload. The magic comes from the selected chain, so call it after SetUp has
// chosen regtest.
std::string Frame(const std::string& command, const std::string& payload)
{
    CMessageHeader hdr(Params().MessageStart(), command.c_str(), payload.size());
    const uint256 h = Hash(payload.begin(), payload.end());
    std::memcpy(hdr.pchChecksum, h.begin(), 4);
    CDataStream ss(STREAM_NETWORK, INIT_PROTO_VERSION);
    ss << hdr;
    return ss.str() + payload;
}

// Runs a real manager with its threads on a free loopback port. The echo handler answers pings in
// place of the peer logic, and the fixture owns the manager and the client sockets. A test that
// restarts the manager in a loop has to stop it, close the clients and clear the list itself.
class ConnmanThreadsTest : public DebugLogTest
{
protected:
    CScheduler scheduler;
    EchoHandler echo;
    std::unique_ptr<TestConnman> connman;
    unsigned short port = 0;
    std::vector<SOCKET> clients;

    void SetUp() override
    {
        DebugLogTest::SetUp();
        // No seeding, and validators on a port nobody listens on.
        SetArgs({"-datadir=" + tmp.path(), "-debug", "-dnsseed=0",
                 "-connvalidate=127.0.0.1:" + std::to_string(FreeLoopbackPort())});
        // Reads the arguments set just above, so it has to follow SetArgs.
        SetLogSwitchesFromArgs();
        SelectParams(CBaseChainParams::REGTEST);
    }
    void TearDown() override
    {
        // A test may already have reset the manager. Otherwise it is interrupted and stopped
        // before it is destroyed, since its threads still use it.
        if (connman) {
            connman->Interrupt();
            connman->Stop();
            connman.reset();
        }
        // Closed after the manager has stopped, so no test sees its peers leave early.
        for (SOCKET& s : clients) CloseSocket(s);
        SelectParams(CBaseChainParams::MAIN);
        DebugLogTest::TearDown();
    }
    // Binds first and starts second, so the listening socket exists when the threads begin.
    // nSendBuffer is the amount of queued replies at which a peer is paused.
    void StartManager(int nMaxConnections, unsigned int nSendBuffer = 1000000)
    {
        connman = std::make_unique<TestConnman>();
        port = FreeLoopbackPort();
        std::string strError;
        ASSERT_TRUE(connman->BindListenPort(Loopback(port), strError)) << strError;
        CConnman::Options options;
        options.nMaxConnections = nMaxConnections;
        options.nSendBufferMaxSize = nSendBuffer;
        options.nReceiveFloodSize = 5000000;
        ASSERT_TRUE(connman->Start(scheduler, strError, options));
    }
    // The returned handle is a copy; the list keeps ownership and closes it. Connecting succeeds
    // as soon as the kernel has queued the connection, so the manager may not have a node for it
    // yet.
    SOCKET Client()
    {
        clients.push_back(Connect(port));
        return clients.back();
    }
    // Waits rather than compares once, because nodes are added and removed on the manager's own
    // threads.
    bool NodeCountIs(size_t n)
    {
        return WaitFor([&] { return connman->GetNodeCount(CConnman::CONNECTIONS_ALL) == n; });
    }
};

TEST_F(ConnmanThreadsTest, ManyPeersEachGetTheirPong)
{
    StartManager(125);
    // All 120 pings go out before the first answer is read, so the peers are served side by side.
    // Each nonce is the peer's index, so a pong sent to the wrong socket isn't counted.
    const std::string out = RunPython(std::string(PY_FRAME) + strprintf(R"PY(
socks = []
for i in range(120):
    s = socket.create_connection(('127.0.0.1', %u), timeout=10)
    socks.append(s)
for i, s in enumerate(socks): s.sendall(msg('ping', struct.pack('<Q', i)))
ok = 0
for i, s in enumerate(socks):
    cmd, p = read_msg(s)
    ok += cmd == 'pong' and p == struct.pack('<Q', i)
print(ok)
)PY", port));
    EXPECT_EQ(out, "120\n");
}

TEST_F(ConnmanThreadsTest, OversizedHeaderClosesOnlyThatPeer)
{
    StartManager(125);
    const SOCKET good = Client();
    const SOCKET bad = Client();
    ASSERT_TRUE(NodeCountIs(2));
    // One byte over the limit. Only the header is sent, so the close must follow from the
    // announced size and not from any payload.
    CMessageHeader hdr(Params().MessageStart(), "block", MAX_SIZE + 1);
    CDataStream ss(STREAM_NETWORK, INIT_PROTO_VERSION);
    ss << hdr;
    ASSERT_TRUE(SendExactly(bad, ss.str()));
    EXPECT_TRUE(ClosedByPeer(bad));
    ASSERT_TRUE(SendExactly(good, Frame("ping", "12345678")));
    // 32 bytes are the 24 of the header and the 8 of the payload.
    EXPECT_EQ(RecvExactly(good, 32), Frame("pong", "12345678"));
    EXPECT_TRUE(NodeCountIs(1));
}

TEST_F(ConnmanThreadsTest, PeerThatNeverReads)
{
    // A framed pong here is 100024 bytes, so two queued ones make 200048 and pass the send limit
    // of 200000.
    StartManager(125, 200000);
    // A small receive window, set before connecting so that it holds.
    SOCKET s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int small = 4096;
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    struct sockaddr_storage sa;
    socklen_t len = sizeof(sa);
    ASSERT_TRUE(Loopback(port).GetSockAddr(reinterpret_cast<struct sockaddr*>(&sa), &len));
    ASSERT_EQ(connect(s, reinterpret_cast<struct sockaddr*>(&sa), len), 0);
    clients.push_back(s);
    const int nPings = 120;
    std::string out;
    // The letter changes from one ping to the next, so swapped or mixed answers show up in the
    // final comparison. The whole stream is 120 * 100024 = 12002880 bytes.
    for (int i = 0; i < nPings; i++) out += Frame("ping", std::string(100000, static_cast<char>('A' + i % 26)));

    // Send without reading until nothing more goes through.
    size_t sent = 0;
    // Sends what the kernel accepts and stops at the first refusal. The count is kept outside, so
    // the next call goes on in the middle of a frame if need be.
    auto push = [&] {
        while (sent < out.size()) {
            const ssize_t n = send(s, out.data() + sent, out.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n <= 0) break;
            sent += n;
        }
    };
    auto paused = [&] {
        bool f = false;
        // The flag is read under the node list's lock; the size check comes first so that v[0] is
        // not touched on an empty list.
        connman->WithNodes([&](const std::vector<CNode*>& v) { f = v.size() == 1 && v[0]->fPauseSend; });
        return f;
    };
    // Pushing is repeated inside the wait: the manager goes on taking pings until its unsent pongs
    // pass the limit, and one push may not be enough for that.
    ASSERT_TRUE(WaitFor([&] { push(); return paused(); }));
    auto recvBytes = [&] {
        std::vector<CNodeStats> stats;
        connman->GetNodeStats(stats);
        return stats.empty() ? 0 : stats[0].nRecvBytes;
    };
    const uint64_t nBefore = recvBytes();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Offers more bytes between the two sleeps, so that an unchanged count means the manager has
    // stopped reading from this peer.
    push();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(recvBytes(), nBefore); // not read while data is queued for it
    EXPECT_TRUE(paused());

    // Once it reads, every pong arrives intact.
    std::string in;
    const std::string expect = [&] {
        std::string e;
        for (int i = 0; i < nPings; i++) e += Frame("pong", std::string(100000, static_cast<char>('A' + i % 26)));
        return e;
    }();
    // Writes and reads in turn, because the rest of the pings get through only after pongs have
    // been drained. The result of the wait is dropped, since the size check below reports a
    // timeout.
    WaitFor([&] {
        push();
        char buf[65536];
        ssize_t n;
        while ((n = recv(s, buf, sizeof(buf), MSG_DONTWAIT)) > 0) in.append(buf, n);
        return in.size() >= expect.size();
    }, 10000);
    ASSERT_EQ(in.size(), expect.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 12 MB.
    EXPECT_TRUE(in == expect);
    // The pause is lifted on another thread, possibly just after the last byte has arrived here,
    // hence the wait.
    EXPECT_TRUE(WaitFor([&] { return !paused(); }));
}

TEST_F(ConnmanThreadsTest, BanAndNetworkSwitch)
{
    StartManager(125);
    const SOCKET a = Client();
    const SOCKET b = Client();
    ASSERT_TRUE(NodeCountIs(2));
    // Both clients come from this address, so one ban has to drop the two of them.
    connman->Ban(LookupNumeric("127.0.0.1"), BanReasonManuallyAdded);
    EXPECT_TRUE(ClosedByPeer(a));
    EXPECT_TRUE(ClosedByPeer(b));
    EXPECT_TRUE(NodeCountIs(0));
    // The connect itself succeeds, as the kernel completes it; the refusal shows as a close after
    // the manager has accepted.
    EXPECT_TRUE(ClosedByPeer(Client()));
    EXPECT_THAT(LogText(), HasSubstr("dropped (banned)"));

    // The ban is still in force here, so the client that stays shows that a whitelisted range
    // outranks it.
    connman->AddWhitelistedRange(CSubNet(LookupNumeric("127.0.0.1")));
    const SOCKET w = Client();
    ASSERT_TRUE(NodeCountIs(1));
    EXPECT_FALSE(ClosedByPeer(w, 300));
    // Lifted before the next part, so the refusals there can come from the network switch alone.
    connman->ClearBanned();

    connman->SetNetworkActive(false);
    // The whitelisting still holds, yet the switch drops the connected peer and turns away a new
    // one.
    EXPECT_TRUE(ClosedByPeer(w));
    EXPECT_TRUE(ClosedByPeer(Client()));
    EXPECT_TRUE(NodeCountIs(0));
    EXPECT_THAT(LogText(), HasSubstr("dropped: not accepting new connections"));
    connman->SetNetworkActive(true);
    Client();
    EXPECT_TRUE(NodeCountIs(1));
}

TEST_F(ConnmanThreadsTest, RefusedConnectionLinesUnderNet)
{
    // A banned peer, or any peer while the network is off, may reconnect at
    // will: its lines appear only with the "net" category.
    for (const char* pszCategory : {"net", "tor"}) {
        ResetLog();
        // Replaces the "-debug" of SetUp by a single category; "tor" stands for a log where "net"
        // is off.
        SetArgs({"-datadir=" + tmp.path(), std::string("-debug=") + pszCategory, "-dnsseed=0",
                 "-connvalidate=127.0.0.1:" + std::to_string(FreeLoopbackPort())});
        SetLogSwitchesFromArgs();
        StartManager(125);
        connman->Ban(LookupNumeric("127.0.0.1"), BanReasonManuallyAdded);
        for (int i = 0; i < 3; i++) EXPECT_TRUE(ClosedByPeer(Client()));
        // Without this the next client would be refused for the ban, giving four such lines
        // instead of three and none for the switch.
        connman->ClearBanned();
        connman->SetNetworkActive(false);
        EXPECT_TRUE(ClosedByPeer(Client()));
        // The threads are stopped before the log is read, so no line can still be on its way.
        connman->Interrupt();
        connman->Stop();
        connman.reset();
        const std::string log = LogText();
        const int nExpect = std::string(pszCategory) == "net" ? 1 : 0;
        // With "net" on, three banned attempts give three lines and the one attempt with the
        // network off gives one; with "tor" both counts are zero.
        EXPECT_EQ(CountOf(log, " dropped (banned)\n"), 3 * nExpect) << pszCategory;
        EXPECT_EQ(CountOf(log, " dropped: not accepting new connections\n"), nExpect) << pszCategory;
        for (SOCKET& s : clients) CloseSocket(s);
        // The handles are closed already; emptying the list keeps TearDown and the next pass from
        // handling them again.
        clients.clear();
    }
}

TEST_F(ConnmanThreadsTest, UnfinishedMessagesHoldLittleMoreThanSent)
{
    // Four peers each send part of a message announcing 32 MiB and stop: the
    // heap grows by at most 1.25 times what they sent plus one step each (at
    // 31 MiB sent, about 160 MiB in all).
    CMessageHeader hdr(Params().MessageStart(), "block", MAX_SIZE);
    CDataStream ss(STREAM_NETWORK, INIT_PROTO_VERSION);
    ss << hdr;
    // The bound without the steps is 4 * 38.75 = 155 MiB for 31 MiB sent and 4 * 26.25 = 105 MiB
    // for 21 MiB. The second is below the 128 MiB the four peers announce, so it limits memory
    // taken ahead of the data.
    for (const size_t nSent : {size_t(31) << 20, size_t(21) << 20}) {
        const std::string stream = ss.str() + std::string(nSent, 'b');
        StartManager(125);
        // Taken after the stream is built and the manager has started, so their memory is not
        // charged to the peers.
        const size_t nBefore = allocwatch::HeapInUse();
        for (int i = 0; i < 4; i++) ASSERT_TRUE(SendExactly(Client(), stream));
        ASSERT_TRUE(WaitFor([&] {
            std::vector<CNodeStats> stats;
            connman->GetNodeStats(stats);
            size_t nDone = 0;
            // A peer is done when header and payload have been counted. Measuring earlier would
            // look at buffers that are still growing.
            for (const CNodeStats& st : stats) nDone += st.nRecvBytes == stream.size();
            return nDone == 4;
        }));
        const size_t nAfter = allocwatch::HeapInUse();
        // The sizes are unsigned, so a heap that shrank is taken as zero growth instead of
        // wrapping round.
        const size_t nAdded = nAfter > nBefore ? nAfter - nBefore : 0;
        EXPECT_LE(nAdded, 4 * (nSent + nSent / 4 + RECEIVE_PREALLOC_STEP)) << (nSent >> 20) << " MiB sent";
        connman->Interrupt();
        connman->Stop();
        connman.reset();
        for (SOCKET& s : clients) CloseSocket(s);
        clients.clear();
    }
}

TEST_F(ConnmanThreadsTest, BindingAHeldPort)
{
    // Holds its port until the end of the test, so the bind below must fail. The second manager is
    // never started.
    LoopbackListener held;
    TestConnman c;
    std::string strError;
    EXPECT_FALSE(c.BindListenPort(Loopback(held.port()), strError));
    EXPECT_EQ(strError, strprintf("Unable to bind to 127.0.0.1:%u on this computer. TAVRIN Core is probably already running.",
                                  held.port()));
}

TEST_F(ConnmanThreadsTest, FullInboundSlots)
{
    // The two sizes lie on either side of a boundary: with 20 inbound peers no candidate for
    // eviction is found and the newcomer goes, with 21 there is one and an old peer goes.
    for (const int nSlots : {20, 21}) {
        ResetLog();
        SetLogSwitchesFromArgs();
        StartManager(nSlots);
        // A list without the newcomer, so that an evicted old peer can be told from a refused new
        // one.
        std::vector<SOCKET> first;
        for (int i = 0; i < nSlots; i++) first.push_back(Client());
        ASSERT_TRUE(NodeCountIs(nSlots));
        const SOCKET extra = Client();
        if (nSlots == 20) {
            EXPECT_TRUE(ClosedByPeer(extra));
            EXPECT_THAT(LogText(), HasSubstr("failed to find an eviction candidate - connection dropped (full)"));
        } else {
            int nClosed = 0;
            WaitFor([&] {
                // Counted afresh at each poll: a closed socket reports closed every time, so
                // adding up over polls would count it twice.
                nClosed = 0;
                for (SOCKET s : first) nClosed += ClosedByPeer(s, 0);
                return nClosed == 1;
            });
            EXPECT_EQ(nClosed, 1);
            EXPECT_FALSE(ClosedByPeer(extra, 300));
            // One peer left and one joined, so the number is back at 21.
            EXPECT_TRUE(NodeCountIs(nSlots));
        }
        connman->Interrupt();
        connman->Stop();
        connman.reset();
        for (SOCKET& s : clients) CloseSocket(s);
        clients.clear();
    }
}

TEST_F(ConnmanThreadsTest, LifeCycle)
{
    const fs::path peers = GetDataDir() / "peers.dat";
    const fs::path bans = GetDataDir() / "banlist.dat";
    StartManager(125);
    EXPECT_TRUE(fs::exists(peers) && fs::exists(bans));
    const std::string log = LogText();
    EXPECT_THAT(log, HasSubstr("Invalid or missing peers.dat; recreating"));
    EXPECT_THAT(log, HasSubstr("Invalid or missing banlist.dat; recreating"));
    Client();
    ASSERT_TRUE(NodeCountIs(1));

    connman->Ban(LookupNumeric("9.9.9.9"), BanReasonNodeMisbehaving); // left for the dump
    // Start has just written both files. Removing them means that what is found after Stop was
    // written by the shutdown.
    fs::remove(peers);
    fs::remove(bans);
    connman->Interrupt();
    // A repeated Interrupt has to be harmless.
    connman->Interrupt();
    connman->Stop();
    EXPECT_TRUE(fs::exists(peers));
    banmap_t written;
    EXPECT_TRUE(CBanDB().Read(written));
    EXPECT_EQ(written.size(), 1u);
    // Stop leaves an object without nodes, listening sockets or semaphores, which is what lets the
    // same object be started again below.
    EXPECT_EQ(connman->GetNodeCount(CConnman::CONNECTIONS_ALL), 0u);
    EXPECT_EQ(connman->DisconnectedCount(), 0u);
    EXPECT_EQ(connman->ListenSocketCount(), 0u);
    EXPECT_FALSE(connman->HaveSemaphores());
    EXPECT_TRUE(ClosedByPeer(clients[0]));

    // A second start reads both files.
    ResetLog();
    std::string strError;
    // Default options and no new bind: this start serves only to read the files back. TearDown
    // stops it.
    ASSERT_TRUE(connman->Start(scheduler, strError, CConnman::Options()));
    EXPECT_THAT(LogText(), HasSubstr("Loaded 0 addresses from peers.dat"));
}

TEST_F(ConnmanThreadsTest, DeleteNodeRecordsConnectionOnlyWhenAsked)
{
    SetMockTime(1700000000);
    TestConnman c;
    CAddress addr(LookupNumeric("8.8.4.4", 18444), NODE_NETWORK);
    // Lies 100000 seconds in the past, so recording a connection now changes the stored time and
    // with it the serialised book.
    addr.nTime = 1700000000 - 100000;
    ASSERT_TRUE(c.AddrMan().Add(addr, LookupNumeric("8.8.8.8")));
    auto bytes = [&] {
        CDataStream ss(STREAM_DISK, 0);
        ss << c.AddrMan();
        return ss.str();
    };
    // The pass that must change nothing comes first. The handler is connected anew in each pass
    // and leaves with it, so only one answers.
    for (const bool fAsk : {false, true}) {
        boost::signals2::scoped_connection conn =
            GetNodeSignals().FinalizeNode.connect([&](NodeId, bool& fUpdate) { fUpdate = fAsk; });
        const std::string before = bytes();
        c.DeleteNode(new CNode(c.GetNewNodeId(), NODE_NONE, 0, INVALID_SOCKET, addr, 0, 0, "", false));
        EXPECT_EQ(bytes() != before, fAsk);
    }
}

TEST_F(ConnmanThreadsTest, AcceptOutOfDescriptorsDoesNotSpin)
{
    StartManager(8);
    // The threads get going first: the sanitizers' checks on a thread's
    // start want descriptors of their own.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Taken after the threads have settled, so their start is not counted.
    const double cpu = ProcessCpuSeconds();
    {
        DescriptorsExhausted exhausted(port);
        ASSERT_TRUE(exhausted.fExhausted);
        std::this_thread::sleep_for(std::chrono::seconds(2));
        // An accept loop that retried without a pause would use close to two seconds of processor
        // time in this span; 0.2 leaves room for ordinary wakeups.
        EXPECT_LT(ProcessCpuSeconds() - cpu, 0.2);
    }
    // A descriptor is back: the waiting connections are taken, then new ones.
    Client();
    EXPECT_TRUE(WaitFor([&] { return connman->GetNodeCount(CConnman::CONNECTIONS_IN) > 0; }));
    const std::string log = LogText();
    size_t nLines = 0;
    for (size_t pos = log.find("socket error accept failed"); pos != std::string::npos;
         pos = log.find("socket error accept failed", pos + 1)) {
        ++nLines;
    }
    // Accept keeps failing during the two seconds, but the failure is logged once and not at every
    // retry.
    EXPECT_EQ(nLines, 1u);
}

} // namespace

} // namespace connman_tests
