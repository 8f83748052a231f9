// The peer connection without threads: framing a python3-made stream cut in
// every way, sending with its bytes read back by python3, the node's own
// bookkeeping, the manager's state (ids, counts, bans, lists, upload target),
// the eviction choice over built candidate lists and the clock-driven rules.
#include "net/net.h"

#include "base/node_env.h"
#include "base/utilstrencodings.h"
#include "base/utiltime.h"
#include "connman_util.h"
#include "loopback.h"
#include "support/helpers.h"
#include "support/oracle.h"
#include "types/chainparams.h"
#include "validation/ui_interface.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <limits>
#include <random>
#include <sstream>

namespace {

using namespace test;
using ::testing::HasSubstr;
using ::testing::Not;

// Nodes are built directly, without a real connection: most have no socket, the sending ones own
// one end of a socketpair whose other end is read here. Incoming bytes go through ReceiveMsgBytes
// into the node's message list; outgoing ones go through PushMessage to the socket or the send
// queue, and SocketSendData drains the rest. Python makes or checks the wire bytes, which works
// because the fixture selects regtest and so fixes the message start. The later fixture adds a
// manager with a mocked clock and a counter of ban notices. Clock, chain parameters and the local
// address map are process-wide, so they are put back after use.
CAddress Addr(const char* ip, unsigned short port = 18444)
{
    return CAddress(LookupNumeric(ip, port), NODE_NONE);
}

int Count(const std::string& text, const std::string& what)
{
    int n = 0;
    // Moves on by one character after a hit, so overlapping hits count too: "aa" is found twice in
    // "aaa".
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) n++;
    return n;
}

class NodeTest : public NodeEnvTest
{
protected:
    // -1 marks an end that is not open or no longer ours to close.
    int fds[2] = {-1, -1};

    void SetUp() override
    {
        NodeEnvTest::SetUp();
        // Regtest's message start is the fabfb5da that the sending check expects.
        SelectParams(CBaseChainParams::REGTEST);
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    }
    void TearDown() override
    {
        // Closes the reading end; the other one belongs to the node once PairNode has handed it
        // over.
        if (fds[1] >= 0) close(fds[1]);
        // The clock shift and the chain are global, so both are undone for whatever runs next in
        // the process.
        SetWallClockOffsetForTest(0);
        SelectParams(CBaseChainParams::MAIN);
        NodeEnvTest::TearDown();
    }
    /** A node owning our end of the pair. */
    std::unique_ptr<CNode> PairNode(NodeId id = 0)
    {
        const int fd = fds[0];
        // The node owns the descriptor from here on. The pair has one such end, so PairNode can
        // give a connected node just once per fixture.
        fds[0] = -1;
        return std::make_unique<CNode>(id, NODE_NONE, 0, fd, Addr("1.2.3.4"), 0, 0, "", false);
    }
};

// One line of python's answer: the command, the payload size without the 24 header bytes, and the
// hash in the reversed order that GetHex prints.
struct Framed {
    std::string command;
    uint32_t size;
    std::string hash;
};

TEST_F(NodeTest, FramingInAnyCuts)
{
    // The list mixes an empty payload, an empty command, commands of the full 12 characters, an
    // unknown one and a block of 1 MiB, so cuts fall inside headers as well as payloads. The fixed
    // seed keeps the block's bytes the same on every run.
    const std::string out = RunPython(std::string(PY_FRAME) + R"PY(
random.seed(43)
msgs = [('ping', bytes(8)), ('version', b''), ('validatereqs', b'abc'), ('foobar', bytes(range(256)) * 3),
        ('block', random.randbytes(1 << 20)), ('', b'x'), ('inv', b''), ('zzzzzzzzzzzz', b'12')]
stream = b''.join(msg(c, p) for c, p in msgs)
print(stream.hex())
for c, p in msgs: print(c or '-', len(p), dsha(p)[::-1].hex())
)PY");
    std::istringstream lines(out);
    std::string hex;
    std::getline(lines, hex);
    const std::vector<unsigned char> stream = ParseHex(hex);
    std::vector<Framed> expect;
    std::vector<size_t> ends;
    size_t pos = 0;
    for (Framed f; lines >> f.command >> f.size >> f.hash;) {
        // Python prints "-" for the empty command, since the stream operator skips blanks and
        // would read the size as the command.
        if (f.command == "-") f.command = "";
        expect.push_back(f);
        // A header is 24 bytes: start 4, command 12, size 4, checksum 4. So ends begins with 32
        // for the ping and 56 for the empty version message.
        pos += 24 + f.size;
        ends.push_back(pos);
    }
    ASSERT_EQ(expect.size(), 8u);
    ASSERT_EQ(pos, stream.size());

    std::mt19937_64 rng(7);
    // Mode 0 feeds the stream in one call, mode 1 in random pieces of 1 to 70000 bytes, mode 2
    // byte by byte. Each must give the same messages and the same counts.
    for (int mode = 0; mode < 3; mode++) {
        CNode node(mode, NODE_NONE, 0, INVALID_SOCKET, Addr("1.2.3.4"), 0, 0, "", true);
        size_t at = 0;
        while (at < stream.size()) {
            size_t n = mode == 0 ? stream.size() : mode == 1 ? 1 + rng() % 70000 : 1;
            n = std::min(n, stream.size() - at);
            // Starts as true, so a piece that finishes no message shows that the call itself
            // clears the flag.
            bool complete = true;
            ASSERT_TRUE(node.ReceiveMsgBytes(reinterpret_cast<const char*>(stream.data() + at), n, complete));
            bool fEnds = false;
            // An end counts if it lies after at and not after at + n. With at = 32 and n = 24, the
            // end at 56 counts and the one at 32, reported with the piece before, does not.
            for (size_t e : ends) fEnds |= e > at && e <= at + n;
            ASSERT_EQ(complete, fEnds) << "mode " << mode << " at " << at;
            at += n;
        }
        const std::list<CNetMessage>& msgs = node.GetRecvMsgs();
        ASSERT_EQ(msgs.size(), expect.size());
        size_t i = 0;
        for (const CNetMessage& m : msgs) {
            ASSERT_TRUE(m.complete());
            EXPECT_EQ(m.hdr.GetCommand(), expect[i].command);
            EXPECT_EQ(m.vRecv.size(), expect[i].size);
            EXPECT_EQ(m.GetMessageHash().GetHex(), expect[i].hash) << i;
            i++;
        }
        CNodeStats stats;
        node.copyStats(stats);
        EXPECT_EQ(stats.nRecvBytes, stream.size());
        // The counts include the header: 8 + 24 for the ping and 24 alone for the empty version
        // message.
        EXPECT_EQ(stats.mapRecvBytesPerMsgCmd["ping"], 32u);
        EXPECT_EQ(stats.mapRecvBytesPerMsgCmd["version"], 24u);
        EXPECT_EQ(stats.mapRecvBytesPerMsgCmd["validatereqs"], 27u); // 12 characters, its own name
        EXPECT_EQ(stats.mapRecvBytesPerMsgCmd["block"], (1u << 20) + 24);
        // Commands the node does not know share one entry: foobar with 768 + 24, the empty one
        // with 1 + 24 and zzzzzzzzzzzz with 2 + 24. This keeps a peer from growing the map with
        // invented names.
        EXPECT_EQ(stats.mapRecvBytesPerMsgCmd[NET_MESSAGE_COMMAND_OTHER], 768u + 24 + 25 + 26);
        // Uses count, because reading with [] would insert the entry it looks for.
        EXPECT_EQ(stats.mapRecvBytesPerMsgCmd.count("foobar"), 0u);
    }
}

TEST_F(NodeTest, AnnouncedSizeLimitAndBuffer)
{
    // Makes the header alone, so the announced size can be far larger than what is ever sent.
    auto header = [](uint32_t size) {
        CMessageHeader hdr(Params().MessageStart(), "block", size);
        CDataStream ss(STREAM_NETWORK, INIT_PROTO_VERSION);
        ss << hdr;
        return ss.str();
    };
    CNode ok(0, NODE_NONE, 0, INVALID_SOCKET, Addr("1.2.3.4"), 0, 0, "", true);
    bool complete;
    // MAX_SIZE itself is still accepted.
    const std::string h = header(MAX_SIZE);
    ASSERT_TRUE(ok.ReceiveMsgBytes(h.data(), h.size(), complete));
    const std::string payload(1000, 'x');
    ASSERT_TRUE(ok.ReceiveMsgBytes(payload.data(), payload.size(), complete));
    EXPECT_FALSE(complete);
    // The buffer grows with the bytes that arrive and not with the 32 MiB announced: 1000 received
    // plus at most 262144 ahead give 263144.
    EXPECT_LE(ok.GetRecvMsgs().back().vRecv.size(), 263144u);
    EXPECT_EQ(MAX_SIZE, 33554432u);

    CNode bad(1, NODE_NONE, 0, INVALID_SOCKET, Addr("1.2.3.4"), 0, 0, "", true);
    // One byte over the limit is refused from the header alone, before any payload arrives.
    const std::string h2 = header(MAX_SIZE + 1);
    EXPECT_FALSE(bad.ReceiveMsgBytes(h2.data(), h2.size(), complete));
}

TEST_F(NodeTest, SendingWritesAtOnceAndQueuesWhenFull)
{
    TestConnman connman;
    CConnman::Options options;
    // Small enough that a few blocks of 50000 bytes exceed it once the socket itself is full.
    options.nSendBufferMaxSize = 100000;
    connman.Init(options);
    std::unique_ptr<CNode> node = PairNode(5);

    CSerializedNetMsg ping;
    ping.command = "ping";
    ping.data = {1, 2, 3, 4, 5, 6, 7, 8};
    connman.PushMessage(node.get(), std::move(ping));
    CSerializedNetMsg verack;
    verack.command = "verack";
    connman.PushMessage(node.get(), std::move(verack));
    // No socket thread runs here, so these bytes can be read only because PushMessage writes at
    // once when the queue is empty. The ping takes 24 + 8 bytes and the verack 24.
    const std::string wire = RecvExactly(fds[1], 32 + 24);
    ASSERT_EQ(wire.size(), 56u);
    const std::string parsed = RunPython(std::string(PY_FRAME) + R"PY(
b = bytes.fromhex(sys.stdin.read().strip())
for raw in (b[:32], b[32:]):
    n = struct.unpack('<I', raw[16:20])[0]
    print(raw[:4].hex(), raw[4:16].hex(), n, raw[20:24].hex(), raw[24:].hex(), raw[20:24] == dsha(raw[24:24 + n])[:4])
)PY", HexStr(wire));
    const uint256 pingHash = Hash(wire.begin() + 24, wire.begin() + 32);
    // Commands are padded with zeros to 12 bytes. The checksum is the first 4 bytes of the double
    // SHA-256, 5df6e0e2 for an empty payload. The two blanks before the last True surround that
    // empty payload.
    EXPECT_EQ(parsed, "fabfb5da 70696e670000000000000000 8 " + HexStr(pingHash.begin(), pingHash.begin() + 4) +
                          " 0102030405060708 True\n"
                          "fabfb5da 76657261636b000000000000 0 5df6e0e2  True\n");
    CNodeStats stats;
    node->copyStats(stats);
    EXPECT_EQ(stats.mapSendBytesPerMsgCmd["ping"], 32u);
    EXPECT_EQ(stats.mapSendBytesPerMsgCmd["verack"], 24u);
    EXPECT_EQ(stats.nSendBytes, 56u);
    EXPECT_EQ(connman.GetTotalBytesSent(), 56u);

    // With the reader stopped, the rest stays queued and pauses sending.
    std::string sent;
    // The kernel's socket buffer takes the first messages, and its size is not known here. So
    // blocks are pushed until the node pauses, at most 40 of them, about 2 MB.
    for (int i = 0; i < 40 && !node->fPauseSend; i++) {
        CSerializedNetMsg big;
        big.command = "block";
        big.data.assign(50000, static_cast<unsigned char>(i));
        // Zeros hold the place of the header: they keep the offsets right, and the comparison
        // below skips them.
        sent += std::string(24, '\0') + std::string(50000, static_cast<char>(i));
        connman.PushMessage(node.get(), std::move(big));
    }
    {
        // The send queue and its size are guarded by this lock, which must be let go again before
        // the loop below takes it.
        LOCK(node->cs_vSend);
        EXPECT_TRUE(node->fPauseSend);
        EXPECT_GT(node->nSendSize, 100000u);
        EXPECT_FALSE(node->vSendMsg.empty());
    }
    std::string got;
    // Each round reads what the socket holds and then lets the node refill it. The read does not
    // wait, so an empty socket returns -1 and is skipped; the bound of 1000 ends the loop if bytes
    // go missing.
    for (int round = 0; round < 1000; round++) {
        char buf[65536];
        const ssize_t n = recv(fds[1], buf, sizeof(buf), MSG_DONTWAIT);
        if (n > 0) got.append(buf, n);
        LOCK(node->cs_vSend);
        connman.SocketSendData(node.get());
        if (node->vSendMsg.empty() && got.size() == sent.size()) break;
    }
    ASSERT_EQ(got.size(), sent.size());
    // A message takes 24 + 50000 bytes. The command sits behind the 4 start bytes and the payload
    // behind the header; since every payload is filled with its own number, lost or swapped blocks
    // show.
    for (size_t at = 0; at < sent.size(); at += 50024) {
        EXPECT_EQ(got.substr(at + 4, 5), "block");
        EXPECT_EQ(got.substr(at + 24, 50000), sent.substr(at + 24, 50000)) << at;
    }
    LOCK(node->cs_vSend);
    // Draining the queue must lift the pause, or the node would never be served again.
    EXPECT_FALSE(node->fPauseSend);
    EXPECT_EQ(node->nSendSize, 0u);
}

TEST_F(NodeTest, SendingLineOnlyWithNetCategory)
{
    for (const bool fNet : {false, true}) {
        ResetLog();
        SetArgs(fNet ? std::vector<std::string>{"-datadir=" + tmp.path(), "-debug=net"}
                     : std::vector<std::string>{"-datadir=" + tmp.path()});
        // Takes the switches over from the arguments just set; the log would otherwise keep those
        // of the round before.
        SetLogSwitchesFromArgs();
        TestConnman connman;
        connman.Init(CConnman::Options());
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        // The node takes over pair[0], while pair[1] is closed by hand below. Nobody reads it, but
        // three pings of 32 bytes fit in the socket's buffer.
        CNode node(9, NODE_NONE, 0, pair[0], Addr("1.2.3.4"), 0, 0, "", false);
        OnNewThread([&] {
            for (int i = 0; i < 3; i++) {
                CSerializedNetMsg ping;
                ping.command = "ping";
                ping.data.assign(8, 0);
                connman.PushMessage(&node, std::move(ping));
            }
        });
        // Three equal lines are expected three times, so repeats must not be merged.
        EXPECT_EQ(Count(LogText(), "sending ping (8 bytes) peer=9"), fNet ? 3 : 0);
        close(pair[1]);
    }
}

TEST_F(NodeTest, NodeBookkeeping)
{
    CNode named(1, NODE_NONE, 0, INVALID_SOCKET, Addr("1.2.3.4", 77), 0, 0, "", false);
    EXPECT_EQ(named.GetAddrName(), "1.2.3.4:77");
    // The constructor got an empty name and made one from address and port; a name once set is
    // kept.
    named.MaybeSetAddrName("other");
    EXPECT_EQ(named.GetAddrName(), "1.2.3.4:77");

    // Reading the send version before it is set gives 209, the version used before the handshake,
    // and logs a line.
    EXPECT_EQ(named.GetSendVersion(), 209);
    named.SetSendVersion(70015);
    // The first value stays: the second call is logged and ignored, and the local address below
    // behaves the same way.
    named.SetSendVersion(70002);
    EXPECT_EQ(named.GetSendVersion(), 70015);
    named.SetAddrLocal(LookupNumeric("5.6.7.8", 9));
    named.SetAddrLocal(LookupNumeric("9.9.9.9", 9));
    EXPECT_EQ(named.GetAddrLocal().ToString(), "5.6.7.8:9");
    const std::string log = LogText();
    EXPECT_THAT(log, HasSubstr("Requesting unset send version for node: 1. Using 209"));
    EXPECT_THAT(log, HasSubstr("Send version already set for node: 1. Refusing to change from 70015 to 70002"));
    EXPECT_THAT(log, HasSubstr("Addr local already set for node: 1. Refusing to change from 5.6.7.8:9 to 9.9.9.9:9"));

    // An inventory of this type goes into neither queue.
    named.PushInventory(CInv(INV_MINI_BLOCK, uint256S("05")));
    EXPECT_TRUE(named.setInventoryTxToSend.empty());
    EXPECT_TRUE(named.vInventoryBlockToSend.empty());
    named.PushInventory(CInv(INV_TX, uint256S("01")));
    named.PushInventory(CInv(INV_BLOCK, uint256S("02")));
    EXPECT_EQ(named.setInventoryTxToSend.size(), 1u);
    EXPECT_EQ(named.vInventoryBlockToSend.size(), 1u);
    // A hash the peer is known to have is not queued for it again, so the size stays at 1.
    named.AddInventoryKnown(CInv(INV_TX, uint256S("03")));
    named.PushInventory(CInv(INV_TX, uint256S("03")));
    EXPECT_EQ(named.setInventoryTxToSend.size(), 1u);

    FastRandomContext rand(true);
    for (int i = 0; i < 1001; i++) {
        CAddress a(CService(LookupNumeric(strprintf("8.%d.%d.1", i / 256, i % 256).c_str(), 1)), NODE_NETWORK);
        named.PushAddress(a, rand);
    }
    EXPECT_EQ(named.vAddrToSend.size(), 1000u);
    bool fLastQueued = false;
    for (const CAddress& a : named.vAddrToSend) fLastQueued |= a.ToStringIP() == "8.3.232.1";
    EXPECT_TRUE(fLastQueued);

    CNode other(2, NODE_NONE, 0, INVALID_SOCKET, Addr("1.2.3.5"), 0, 0, "", false);
    const CInv inv(INV_TX, uint256S("abcdef"));
    // The time of the last request for a hash is shared by all nodes. The second node is therefore
    // scheduled at least two minutes, 120000000 microseconds, after the first, while asking the
    // first again adds nothing.
    named.AskFor(inv);
    other.AskFor(inv);
    named.AskFor(inv);
    ASSERT_EQ(named.mapAskFor.size(), 1u);
    ASSERT_EQ(other.mapAskFor.size(), 1u);
    EXPECT_GE(other.mapAskFor.begin()->first - named.mapAskFor.begin()->first, 120000000);
    // The shared map outlives both nodes, so the entry is taken out by hand.
    mapAlreadyAskedFor.erase(inv.hash);
}

TEST_F(NodeTest, AdvertisingOurAddress)
{
    {
        // Starts from an empty map, since addresses left by earlier code could be advertised here.
        LOCK(cs_mapLocalHost);
        mapLocalHost.clear();
    }
    fDiscover = true;
    fListen = true;
    ASSERT_TRUE(AddLocal(LookupNumeric("1.2.3.4", 18444), LOCAL_SCORE_MANUAL));
    CNode node(4, NODE_NETWORK, 0, INVALID_SOCKET, Addr("8.8.8.8"), 0, 0, "", false);
    EXPECT_FALSE(IsPeerAddrLocalGood(&node)); // the peer reported nothing yet
    node.SetAddrLocal(LookupNumeric("5.6.7.8", 18444));
    EXPECT_TRUE(IsPeerAddrLocalGood(&node));
    // The address a peer reports counts only while discovery is on and its network is not limited;
    // each condition is switched off and on again by itself.
    fDiscover = false;
    EXPECT_FALSE(IsPeerAddrLocalGood(&node));
    fDiscover = true;
    SetLimited(NET_IPV4);
    EXPECT_FALSE(IsPeerAddrLocalGood(&node));
    SetLimited(NET_IPV4, false);

    AdvertiseLocal(&node); // before the handshake: nothing
    EXPECT_TRUE(node.vAddrToSend.empty());
    node.fSuccessfullyConnected = true;
    AdvertiseLocal(&node);
    ASSERT_EQ(node.vAddrToSend.size(), 1u);
    const std::string sent = node.vAddrToSend[0].ToStringIP();
    // Either the address added by hand or the one the peer reported may be chosen, so both are
    // accepted.
    EXPECT_TRUE(sent == "1.2.3.4" || sent == "5.6.7.8") << sent;
    // The services are those the node was constructed with.
    EXPECT_EQ(node.vAddrToSend[0].nServices, NODE_NETWORK);
    LOCK(cs_mapLocalHost);
    mapLocalHost.clear();
}

// The manager's state

class ConnmanStateTest : public NodeTest
{
protected:
    // Members are destroyed in reverse order, so the manager goes first, then the signal
    // connection, and last the interface both refer to. Keep this order of declaration.
    CClientUIInterface ui;
    int nBanNotices = 0;
    boost::signals2::scoped_connection conn;
    TestConnman connman;

    void SetUp() override
    {
        NodeTest::SetUp();
        // A fixed time makes the ends of bans exact numbers.
        SetMockTime(1700000000);
        conn = ui.BannedListChanged.connect([this] { nBanNotices++; });
        CConnman::Options options;
        options.uiInterface = &ui;
        connman.Init(options);
    }
    fs::path BanFile() const { return GetDataDir() / "banlist.dat"; }
    size_t BanFileEntries()
    {
        // Reads the file and not the manager's list, so it shows what has reached the disk. The
        // read must succeed, so a missing file fails here.
        banmap_t m;
        EXPECT_TRUE(CBanDB().Read(m));
        return m.size();
    }
};

TEST_F(ConnmanStateTest, IdsCountsAndForNode)
{
    CNode* a = connman.AddTestNode(Addr("10.1.2.3"), true);
    CNode* b = connman.AddTestNode(Addr("11.0.0.1"), false);
    CNode* c = connman.AddTestNode(Addr("10.200.0.9"), true);
    // Ids start at 0 and follow the order of adding; the second argument of AddTestNode marks a
    // node as inbound.
    EXPECT_EQ(a->GetId(), 0);
    EXPECT_EQ(b->GetId(), 1);
    EXPECT_EQ(c->GetId(), 2);
    EXPECT_EQ(connman.GetNodeCount(CConnman::CONNECTIONS_IN), 2u);
    EXPECT_EQ(connman.GetNodeCount(CConnman::CONNECTIONS_OUT), 1u);
    EXPECT_EQ(connman.GetNodeCount(CConnman::CONNECTIONS_ALL), 3u);

    int calls = 0;
    auto f = [&](CNode*) { calls++; return true; };
    // ForNode passes over a node before its handshake, one marked for disconnect and an unknown
    // id. The callback count of 1 at the end shows that it ran for none of them.
    EXPECT_FALSE(connman.ForNode(0, f));
    a->fSuccessfullyConnected = true;
    EXPECT_TRUE(connman.ForNode(0, f));
    a->fDisconnect = true;
    EXPECT_FALSE(connman.ForNode(0, f));
    EXPECT_FALSE(connman.ForNode(77, f));
    EXPECT_EQ(calls, 1);
    // Cleared so that the ban below must set it again.
    a->fDisconnect = false;

    connman.Ban(CSubNet(LookupNumeric("10.0.0.0"), 8), BanReasonNodeMisbehaving);
    EXPECT_TRUE(a->fDisconnect && c->fDisconnect);
    EXPECT_FALSE(b->fDisconnect);
    EXPECT_TRUE(connman.IsBanned(LookupNumeric("10.1.2.3")));
    EXPECT_FALSE(connman.IsBanned(CSubNet(LookupNumeric("10.1.2.3"), 32)));
    EXPECT_TRUE(connman.IsBanned(CSubNet(LookupNumeric("10.0.0.0"), 8)));
    EXPECT_FALSE(fs::exists(BanFile())); // not by hand: written by the periodic dump
}

TEST_F(ConnmanStateTest, BanTimesNoticesAndFiles)
{
    const int64_t now = GetTime();
    const CSubNet net(LookupNumeric("20.0.0.0"), 16);
    banmap_t bans;
    // An offset of 0 means the default of 86400 seconds, even when the value is marked as an
    // absolute time; taken literally it would end in 1970.
    for (const bool fEpoch : {false, true}) {
        connman.ClearBanned();
        connman.Ban(net, BanReasonNodeMisbehaving, 0, fEpoch);
        connman.GetBanned(bans);
        EXPECT_EQ(bans[net].nBanEndTime, now + 86400) << fEpoch;
    }
    connman.Ban(net, BanReasonNodeMisbehaving, now + 500000, true);
    connman.GetBanned(bans);
    EXPECT_EQ(bans[net].nBanEndTime, now + 500000);

    // From here the notices and the dirty flag show only what the next call does. That ban would
    // end at now + 100, before now + 500000, so it must change nothing.
    nBanNotices = 0;
    connman.SetBannedSetDirty(false);
    connman.Ban(net, BanReasonManuallyAdded, 100); // shorter: nothing
    connman.GetBanned(bans);
    EXPECT_EQ(bans[net].nBanEndTime, now + 500000);
    EXPECT_EQ(nBanNotices, 0);
    EXPECT_FALSE(connman.BannedSetIsDirty());

    // With the file gone, the one read below must have been written by the ban by hand. It holds
    // both entries, since the whole list is saved.
    fs::remove(BanFile());
    const CSubNet one(LookupNumeric("30.1.1.1"));
    connman.Ban(one, BanReasonManuallyAdded, 1000);
    EXPECT_EQ(nBanNotices, 1);
    EXPECT_EQ(BanFileEntries(), 2u);
    EXPECT_FALSE(connman.Unban(CSubNet(LookupNumeric("30.0.0.0"), 8))); // only the exact subnet
    EXPECT_TRUE(connman.IsBanned(LookupNumeric("30.1.1.1")));
    EXPECT_TRUE(connman.Unban(one));
    EXPECT_EQ(nBanNotices, 2);
    EXPECT_EQ(BanFileEntries(), 1u);
    connman.ClearBanned();
    EXPECT_EQ(nBanNotices, 3);
    EXPECT_EQ(BanFileEntries(), 0u);

    // The largest ban time: the end saturates instead of wrapping into the past.
    connman.Ban(one, BanReasonManuallyAdded, std::numeric_limits<int64_t>::max());
    EXPECT_TRUE(connman.IsBanned(LookupNumeric("30.1.1.1")));
    connman.GetBanned(bans);
    // The maximum added to the current time does not fit in 64 bits, so the end must be the
    // maximum itself.
    EXPECT_EQ(bans[one].nBanEndTime, std::numeric_limits<int64_t>::max());

    // After the end the address is free at once; the sweep at the next dump removes it.
    connman.Ban(LookupNumeric("40.0.0.1"), BanReasonManuallyAdded, 10);
    // One second past the end at now + 10.
    SetMockTime(now + 11);
    EXPECT_FALSE(connman.IsBanned(LookupNumeric("40.0.0.1")));
    EXPECT_EQ(BanFileEntries(), 2u);
    connman.DumpData();
    // The entry that never ends is the one that remains.
    EXPECT_EQ(BanFileEntries(), 1u);
}

TEST_F(ConnmanStateTest, ListsAndUploadTarget)
{
    EXPECT_TRUE(connman.AddNode("a.example:1"));
    EXPECT_FALSE(connman.AddNode("a.example:1"));
    // Names are compared exactly, so another case makes another entry.
    EXPECT_TRUE(connman.AddNode("A.example:1"));
    EXPECT_TRUE(connman.RemoveAddedNode("a.example:1"));
    EXPECT_FALSE(connman.RemoveAddedNode("a.example:1"));
    connman.AddWhitelistedRange(CSubNet(LookupNumeric("192.168.0.0"), 16));
    EXPECT_TRUE(connman.IsWhitelistedRange(LookupNumeric("192.168.4.4")));
    EXPECT_FALSE(connman.IsWhitelistedRange(LookupNumeric("192.169.4.4")));

    // Without a target the limit is never reached, and the zeros for bytes and time left mean that
    // there is none.
    EXPECT_FALSE(connman.OutboundTargetReached(false));
    EXPECT_FALSE(connman.OutboundTargetReached(true));
    EXPECT_EQ(connman.GetOutboundTargetBytesLeft(), 0u);
    EXPECT_EQ(connman.GetMaxOutboundTimeLeftInCycle(), 0u);

    connman.SetMaxOutboundTimeframe(86400);
    connman.SetMaxOutboundTarget(45000000);
    // Asked with true, the check keeps a reserve for the rest of the cycle, so 45000000 counts as
    // reached although nothing was sent. Asked with false it looks only at the bytes sent.
    EXPECT_TRUE(connman.OutboundTargetReached(true));
    EXPECT_FALSE(connman.OutboundTargetReached(false));
    connman.SetMaxOutboundTarget(100000000);
    EXPECT_EQ(connman.GetOutboundTargetBytesLeft(), 100000000u);
}

TEST(RandomizerIds, DerivedFromTheirTexts)
{
    // python3's hashlib recomputes each: SHA-256 of the text, its first 8
    // bytes read little-endian.
    const std::string out = RunPython(R"PY(
import hashlib
for text in ('net group', 'local host nonce'):
    print('%016x' % int.from_bytes(hashlib.sha256(text.encode()).digest()[:8], 'little'))
)PY");
    // Padding to 16 digits on both sides keeps a leading zero from making equal numbers differ as
    // text.
    EXPECT_EQ(out, strprintf("%016x\n%016x\n", RANDOMIZER_ID_NETGROUP, RANDOMIZER_ID_LOCALHOSTNONCE));
}

TEST(EvictionTest, ProtectionsThenLargestGroupYoungest)
{
    // Candidates that differ only in id and connect time; a higher id connected later and so is
    // younger.
    auto make = [](int n) {
        std::vector<NodeEvictionCandidate> v;
        for (int id = 0; id < n; id++) {
            NodeEvictionCandidate c{};
            c.id = id;
            c.nTimeConnected = 1000 + id;
            c.nMinPingUsecTime = 1000;
            c.nKeyedNetGroup = 1;
            v.push_back(c);
        }
        return v;
    };
    EXPECT_FALSE(SelectNodeToEvict({}));
    // 4 by network group, 8 by ping, 4 by transactions and 4 by blocks are protected, 20 in all.
    // With 21 one is left, and half of one rounds down to 0, so its age does not save it.
    EXPECT_FALSE(SelectNodeToEvict(make(20))); // every one protected
    EXPECT_TRUE(SelectNodeToEvict(make(21)));

    // Of 30, the ranges below use up the 20 protected places in turn: ids 0 to 3, 4 to 11, 12 to
    // 15 and 16 to 19. Ten are left, of which the older five are kept too.
    std::vector<NodeEvictionCandidate> v = make(30);
    for (int id = 0; id < 4; id++) v[id].nKeyedNetGroup = 100 + id;     // distinct groups
    for (int id = 4; id < 12; id++) v[id].nMinPingUsecTime = 1;         // fastest
    for (int id = 12; id < 16; id++) v[id].nLastTXTime = 50;            // recent transactions
    for (int id = 16; id < 20; id++) v[id].nLastBlockTime = 50;         // recent blocks
    // 20..24 are the oldest half of the rest; 25..29 remain in three groups.
    const uint64_t groups[] = {2, 2, 3, 3, 4};
    for (int id = 25; id < 30; id++) v[id].nKeyedNetGroup = groups[id - 25];
    // Groups 3 (27, 28) and 2 (25, 26) tie on size; 3's youngest is younger.
    EXPECT_EQ(SelectNodeToEvict(v), std::optional<NodeId>(28));
    // Group 3 now has 25, 27 and 28 and wins by size alone; 28 is still its youngest.
    v[25].nKeyedNetGroup = 3;
    EXPECT_EQ(SelectNodeToEvict(v), std::optional<NodeId>(28));
    v[29].nKeyedNetGroup = 2;
    v[28].nKeyedNetGroup = 2;
    // Group 2: 26, 28, 29 is the largest; its youngest is 29.
    EXPECT_EQ(SelectNodeToEvict(v), std::optional<NodeId>(29));
}

TEST_F(NodeTest, ClockDrivenRules)
{
    TestConnman connman;
    // Each rule is tried just past its limit, and some just before it: 60 seconds for the first
    // message and the handshake, 1200 for sending, receiving and an open ping. A peer of version
    // 60000 gets 5400 for receiving, so 1201 passes and 5401 does not. The two zeros in the
    // "silent" line say that nothing was received and nothing sent.
    struct Case {
        const char* name;
        int64_t nOffset;   // clock shift after connecting, seconds
        int64_t nRecvAgo;  // -1: never
        int64_t nSendAgo;
        int nVersion;
        int64_t nPingAgo;  // -1: none outstanding
        bool fHandshake;
        const char* line;  // nullptr: stays
    } cases[] = {
        {"grace", 59, -1, -1, 0, -1, false, nullptr},
        {"silent", 62, -1, -1, 0, -1, false, "socket no message in first 60 seconds, 0 0 from"},
        {"no handshake", 62, 1, 1, 70015, -1, false, "version handshake timeout from"},
        {"send", 2000, 1, 1201, 70015, -1, true, "socket sending timeout: 1201s"},
        {"recv", 2000, 1201, 1, 70015, -1, true, "socket receive timeout: 1201s"},
        {"old recv kept", 6000, 1201, 1, 60000, -1, true, nullptr},
        {"old recv", 6000, 5401, 1, 60000, -1, true, "socket receive timeout: 5401s"},
        {"ping", 2000, 1, 1, 70015, 1201, true, "ping timeout: 1201"},
        {"ping young", 2000, 1, 1, 70015, 1199, true, nullptr},
    };
    SetArgs({"-datadir=" + tmp.path(), "-debug=net"});
    SetLogSwitchesFromArgs();
    // The test and the check read the same clock: held still, the ages it
    // sets are the ones the check finds, however slowly the machine runs.
    const CFrozenWallClockForTest frozen(1700000000LL * 1000000);
    for (const Case& c : cases) {
        // Each case must find its line in its own log and not in that of the case before.
        ResetLog();
        SetLogSwitchesFromArgs();
        // Back to no shift before the node is built, so its connect time is the frozen one; the
        // shift set afterwards then makes it exactly nOffset seconds old.
        SetWallClockOffsetForTest(0);
        CNode node(3, NODE_NONE, 0, INVALID_SOCKET, Addr("1.2.3.4"), 0, 0, "", true);
        SetWallClockOffsetForTest(c.nOffset * 1000000);
        const int64_t now = GetSystemTimeInSeconds();
        // 0 stands for never received or sent, the same value a new node has.
        node.nLastRecv = c.nRecvAgo < 0 ? 0 : now - c.nRecvAgo;
        node.nLastSend = c.nSendAgo < 0 ? 0 : now - c.nSendAgo;
        node.nVersion = c.nVersion;
        node.fSuccessfullyConnected = c.fHandshake;
        if (c.nPingAgo >= 0) {
            node.nPingNonceSent = 42;
            // In microseconds, unlike the two times above, which are in seconds. A nonce other
            // than 0 marks a ping as outstanding.
            node.nPingUsecStart = GetTimeMicros() - c.nPingAgo * 1000000;
        }
        OnNewThread([&] { connman.InactivityCheck(&node); });
        EXPECT_EQ(node.fDisconnect.load(), c.line != nullptr) << c.name;
        if (c.line) {
            EXPECT_THAT(LogText(), HasSubstr(c.line)) << c.name;
        }
    }
}

} // namespace
