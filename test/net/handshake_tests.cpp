// The handshake, control, filter and address branches of the peer logic, run
// in-process on socket-less peers of a test connection manager.
#include "net/net_processing.h"
#include "net/net_processing_branches.h"
#include "net/net_processing_receive.h"
#include "net/net_processing_state.h"

#include "base/strformat.h"
#include "base/sync.h"
#include "base/utiltime.h"
#include "net/bloom.h"
#include "net/timedata.h"
#include "validation/validation.h"

#include "log_capture.h"
#include "peerlogic_env.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

using testing::Contains;
using testing::ElementsAre;

namespace {

/** The arguments serialised for the network at nVersion. */
template <typename... Args>
std::vector<unsigned char> Ser(int nVersion, Args&&... args)
{
    std::vector<unsigned char> v;
    CVectorWriter(STREAM_NETWORK, nVersion, v, 0, std::forward<Args>(args)...);
    return v;
}

/** A "version" of the four fields every peer sends, then optional ones. */
template <typename... Args>
std::vector<unsigned char> VersionPayload(int nVersion, uint64_t nServices, int64_t nTime, Args&&... optional)
{
    // Serialised at the initial version, since nothing has been agreed when this message is sent.
    // Further arguments follow in the order given, so a test can stop after any field.
    return Ser(INIT_PROTO_VERSION, nVersion, nServices, nTime, CAddress(CService(), NODE_NONE),
               std::forward<Args>(optional)...);
}

// Hands one message straight to the peer logic, without the receive queue or a frame. The payload
// is read at the version the peer has reached, and the result is the handler's own. fInterrupt
// raises the flag before the call.
bool Process(test::PeerLogicEnv& env, CNode* pnode, const std::string& strCommand,
             const std::vector<unsigned char>& payload, int64_t nTimeReceived = 0, bool fInterrupt = false)
{
    std::atomic<bool> interrupt(fInterrupt);
    CDataStream vRecv(payload.begin(), payload.end(), STREAM_NETWORK, pnode->GetRecvVersion());
    return ProcessMessage(pnode, strCommand, vRecv, nTimeReceived, Params(), env.connman, interrupt);
}

std::vector<std::string> Commands(const std::vector<test::SentMsg>& vSent)
{
    // Keeps the order of sending, which the tests compare.
    std::vector<std::string> v;
    for (const test::SentMsg& msg : vSent) v.push_back(msg.first);
    return v;
}

// Reads the misbehaviour points through the public statistics. For an id without state the
// expectation fails and the test goes on.
int PeerScore(NodeId id)
{
    CNodeStateStats stats;
    EXPECT_TRUE(GetNodeStateStats(id, stats));
    return stats.nMisbehaviorScore;
}

// StateFlags fills this by position, so the order of the fields must match its return statement.
struct CompactFlags {
    bool fSendsCompactBlocks, fWantsCompactWitness, fWantsCompactAnnounce, fCompactVersionOk, fPreferredPeer;
};

CompactFlags StateFlags(NodeId id)
{
    // The state is guarded by cs_main. The flags are copied out, so callers may compare them after
    // the lock is gone.
    LOCK(cs_main);
    const CNodeState* state = FindNodeState(id);
    EXPECT_NE(state, nullptr);
    return {state->fSendsCompactBlocks, state->fWantsCompactWitness, state->fWantsCompactAnnounce,
            state->fCompactVersionOk, state->fPreferredPeer};
}

/** Pins the clock for the life of the object. */
struct PinnedClock {
    explicit PinnedClock(int64_t nTime) { SetMockTime(nTime); }
    // Zero turns mocking off again, so later tests see the real clock.
    ~PinnedClock() { SetMockTime(0); }
};

} // namespace

TEST(Handshake, RefusedVersionsGetTheirRejectAndAreDropped)
{
    test::PeerLogicEnv env;
    struct Case {
        int nVersion;
        uint64_t nServices;
        uint64_t nExpected;
        unsigned char nCode;
        std::string strReason;
    };
    // First a peer whose services lack one bit of those expected: 1 | 8 gives the 00000009 of the
    // text. Then a version one below the minimum, 31799 against 31800.
    const std::vector<Case> cases{
        {PROTOCOL_VERSION, NODE_NETWORK, NODE_NETWORK | NODE_WITNESS, 0x40, "Expected to offer services 00000009"},
        {MIN_PEER_PROTO_VERSION - 1, NODE_NETWORK, NODE_NONE, 0x11, "Version must be 31800 or greater"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strReason);
        CNode* pnode = env.AddPeer(false, "127.0.0.1:20010");
        // Set before the "version" arrives, because the offer is compared while that message is
        // handled.
        pnode->nServicesExpected = static_cast<ServiceFlags>(c.nExpected);
        // An outbound peer is sent our "version" as soon as it is added. Taking it here leaves
        // just the reject for the check below.
        EXPECT_THAT(Commands(env.TakeSent(pnode)), ElementsAre("version"));

        EXPECT_FALSE(Process(env, pnode, "version", VersionPayload(c.nVersion, c.nServices, GetTime())));
        EXPECT_TRUE(pnode->fDisconnect);
        // A refused version is not stored, so the peer still counts as one that has not introduced
        // itself.
        EXPECT_EQ(pnode->nVersion, 0);
        EXPECT_THAT(env.TakeSent(pnode),
                    ElementsAre(test::SentMsg("reject", Ser(INIT_PROTO_VERSION, std::string("version"), c.nCode,
                                                            c.strReason))));
    }
}

TEST(Handshake, FourFieldVersionTakesTheDefaults)
{
    test::PeerLogicEnv env;
    CNode* pnode = env.AddPeer(true, "127.0.0.1:20011");
    // Turned off beforehand, so that the true found below must come from handling a message
    // without the relay field.
    pnode->fRelayTxes = false;
    EXPECT_TRUE(Process(env, pnode, "version", VersionPayload(70001, NODE_NETWORK, GetTime())));
    EXPECT_FALSE(pnode->fDisconnect);
    // Old enough for the fixed "alert" as well.
    const std::vector<test::SentMsg> vSent = env.TakeSent(pnode);
    // To an inbound peer our own "version" goes out only in answer to its one, ahead of the
    // "verack".
    EXPECT_THAT(Commands(vSent), ElementsAre("version", "verack", "alert"));
    EXPECT_EQ(vSent.back().second, std::vector<unsigned char>(168, 0));
    EXPECT_EQ(pnode->nVersion, 70001);
    EXPECT_EQ(pnode->GetSendVersion(), 70001);
    // Fields the message leaves out get fixed values: height -1, an empty name and relaying on.
    EXPECT_EQ(pnode->nStartingHeight, -1);
    EXPECT_EQ(pnode->cleanSubVer, "");
    EXPECT_TRUE(pnode->fRelayTxes);
    EXPECT_FALSE(pnode->fClient);

    // A second one is a duplicate.
    EXPECT_FALSE(Process(env, pnode, "version", VersionPayload(70001, NODE_NETWORK, GetTime())));
    // The duplicate costs one point and is answered by the reject alone; no second "version" or
    // "verack" goes out.
    EXPECT_EQ(PeerScore(pnode->GetId()), 1);
    EXPECT_THAT(env.TakeSent(pnode),
                ElementsAre(test::SentMsg("reject", Ser(INIT_PROTO_VERSION, std::string("version"),
                                                        static_cast<unsigned char>(0x12),
                                                        std::string("Duplicate version message")))));
}

TEST(Handshake, ClockOffsetSaturatesAtTheInt64Range)
{
    // Plain subtraction would overflow here, which is undefined for signed numbers. The result
    // stays at the nearer end of the range, as min - 1 gives min, while results that fit are
    // exact, as in the third line.
    EXPECT_EQ(SaturatingSubtract(std::numeric_limits<int64_t>::min(), 1), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(SaturatingSubtract(std::numeric_limits<int64_t>::max(), -1), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(SaturatingSubtract(1700000000, 1700000100), -100);
    // The true result is four below the smallest value, so it is held at the minimum.
    EXPECT_EQ(SaturatingSubtract(-5, std::numeric_limits<int64_t>::max()), std::numeric_limits<int64_t>::min());

    // With the clock pinned the offset can be compared exactly. A running clock could tick between
    // building the message and handling it.
    PinnedClock mock(1700000000);
    test::PeerLogicEnv env;
    // The offset is the peer's time less ours. The smallest time saturates, the largest minus
    // 1700000000 still fits, and 70 seconds behind gives -70.
    const struct {
        int64_t nTime;
        int64_t nOffset;
    } cases[] = {
        {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::min()},
        {std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max() - 1700000000},
        {1700000000 - 70, -70},
    };
    // Counts up so that the peers, which stay connected in the same environment, have different
    // addresses.
    int nPort = 20020;
    for (const auto& c : cases) {
        CNode* pnode = env.AddPeer(true, strprintf("127.0.0.1:%d", nPort++));
        EXPECT_TRUE(Process(env, pnode, "version", VersionPayload(PROTOCOL_VERSION, NODE_NETWORK, c.nTime)));
        EXPECT_EQ(pnode->nTimeOffset, c.nOffset);
    }
}

TEST(Handshake, PreferredDownloadFollowsTheKindOfPeer)
{
    test::PeerLogicEnv env;
    struct Case {
        std::string strName;
        bool fInbound;
        bool fWhitelisted;
        bool fOneShot;
        uint64_t nServices;
        bool fPreferred;
    };
    // The table spells out the rule: a peer is preferred if it is outbound or whitelisted, and
    // neither one-shot nor without NODE_NETWORK. The last two rows fail on the service alone, even
    // for a whitelisted peer.
    const std::vector<Case> cases{
        {"outbound", false, false, false, NODE_NETWORK, true},
        {"inbound", true, false, false, NODE_NETWORK, false},
        {"inbound whitelisted", true, true, false, NODE_NETWORK, true},
        {"outbound one-shot", false, false, true, NODE_NETWORK, false},
        {"outbound client", false, false, false, NODE_WITNESS, false},
        {"whitelisted client", true, true, false, NODE_NONE, false},
    };
    int nPort = 20030;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strName);
        CNode* pnode = env.AddPeer(c.fInbound, strprintf("127.0.0.1:%d", nPort++));
        // Both flags have to be in place before the "version", since the preference is decided
        // while it is handled.
        pnode->fWhitelisted = c.fWhitelisted;
        pnode->fOneShot = c.fOneShot;
        // The counter covers every connected peer, including those of earlier rows, so only the
        // difference tells about this one.
        const int32_t nBefore = GetPeerLogicCountersForTest().nPreferredDownload;
        EXPECT_TRUE(Process(env, pnode, "version", VersionPayload(PROTOCOL_VERSION, c.nServices, GetTime())));
        EXPECT_EQ(StateFlags(pnode->GetId()).fPreferredPeer, c.fPreferred);
        EXPECT_EQ(GetPeerLogicCountersForTest().nPreferredDownload - nBefore, c.fPreferred ? 1 : 0);
        EXPECT_EQ(pnode->fClient, !(c.nServices & NODE_NETWORK));
    }
}

TEST(Handshake, SendCmpctVersionsAndTheFirstChoice)
{
    test::PeerLogicEnv env;
    struct Step {
        bool fAnnounce;
        uint64_t nVersion;
        // The four flags afterwards: sends, wants witness, wants announce, version ok.
        bool fSends, fWitness, fAnnounceAfter, fOk;
    };
    // Steps of one peer build on each other. Without local witness service only version 1 is
    // taken: 0, 3 and 2 leave the flags false. With it, the first accepted version fixes
    // fWantsCompactWitness, and a later message with the other version does not change the
    // announce flag. The last flag becomes true once the version matching our own services, here
    // 2, has been seen, even if 1 came first.
    const std::vector<std::pair<ServiceFlags, std::vector<Step>>> peers{
        {NODE_NONE,
         {{true, 0, false, false, false, false},
          {true, 3, false, false, false, false},
          {true, 2, false, false, false, false},
          {true, 1, true, false, true, true},
          {false, 1, true, false, false, true}}},
        {NODE_WITNESS,
         {{true, 2, true, true, true, true},
          {false, 1, true, true, true, true},
          {false, 2, true, true, false, true}}},
        {NODE_WITNESS,
         {{true, 1, true, false, true, false},
          {false, 2, true, false, true, true}}},
    };
    int nPort = 20040;
    for (const auto& peer : peers) {
        CNode* pnode = env.AddPeer(true, strprintf("127.0.0.1:%d", nPort++), peer.first);
        test::PeerLogicEnv::Handshake(pnode);
        for (const Step& s : peer.second) {
            // Names the step in a failure; without it, the same four comparisons could not be told
            // apart.
            SCOPED_TRACE(strprintf("local services %d, sendcmpct %d %d", peer.first, s.fAnnounce, s.nVersion));
            EXPECT_TRUE(Process(env, pnode, "sendcmpct", Ser(PROTOCOL_VERSION, s.fAnnounce, s.nVersion)));
            const CompactFlags state = StateFlags(pnode->GetId());
            EXPECT_EQ(state.fSendsCompactBlocks, s.fSends);
            EXPECT_EQ(state.fWantsCompactWitness, s.fWitness);
            EXPECT_EQ(state.fWantsCompactAnnounce, s.fAnnounceAfter);
            EXPECT_EQ(state.fCompactVersionOk, s.fOk);
        }
    }
}

TEST(Handshake, PongEndsOrKeepsTheOutstandingPing)
{
    test::PeerLogicEnv env;
    CNode* pnode = env.AddPeer(true, "127.0.0.1:20050");
    test::PeerLogicEnv::Handshake(pnode);
    struct Case {
        std::string strName;
        uint64_t nSent;
        std::vector<unsigned char> payload;
        uint64_t nSentAfter;
        std::string strLine;
    };
    // A payload under eight bytes and a zero nonce end the outstanding ping, while a wrong nonce
    // leaves it waiting, as the right pong may still come. Just the matching case ends it
    // silently. The nonces appear in hexadecimal in the log, so 0x55 is written as 55.
    const std::vector<Case> cases{
        {"short", 0x55, std::vector<unsigned char>(7, 0x55), 0,
         strprintf("pong peer=%d: Short payload, 55 expected, 0 received, 7 bytes", pnode->GetId())},
        {"mismatch", 0x55, Ser(PROTOCOL_VERSION, uint64_t{0x66}), 0x55,
         strprintf("pong peer=%d: Nonce mismatch, 55 expected, 66 received, 8 bytes", pnode->GetId())},
        {"zero", 0x55, Ser(PROTOCOL_VERSION, uint64_t{0}), 0,
         strprintf("pong peer=%d: Nonce zero, 55 expected, 0 received, 8 bytes", pnode->GetId())},
        {"unsolicited", 0, Ser(PROTOCOL_VERSION, uint64_t{0x77}), 0,
         strprintf("pong peer=%d: Unsolicited pong without ping, 0 expected, 77 received, 8 bytes", pnode->GetId())},
        {"match", 0x55, Ser(PROTOCOL_VERSION, uint64_t{0x55}), 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strName);
        // The same peer serves all the cases, so the ping is set up again for each one.
        pnode->nPingNonceSent = c.nSent;
        pnode->nPingUsecStart = 1000;
        pnode->nPingUsecTime = 0;
        const std::vector<std::string> vLines = test::CategoryLines({"net"}, [&] {
            // 1250 is the time of receipt in microseconds; against the start at 1000, the match
            // gives a ping time of 250.
            EXPECT_TRUE(Process(env, pnode, "pong", c.payload, 1250));
        });
        EXPECT_EQ(pnode->nPingNonceSent, c.nSentAfter);
        const std::string strReceived = strprintf("received: pong (%u bytes) peer=%d", c.payload.size(), pnode->GetId());
        if (c.strLine.empty()) {
            // ElementsAre demands exactly these lines, so an extra complaint about a good pong
            // would fail.
            EXPECT_THAT(vLines, ElementsAre(strReceived));
            EXPECT_EQ(pnode->nPingUsecTime, 250);
            EXPECT_EQ(pnode->nMinPingUsecTime, 250);
        } else {
            EXPECT_THAT(vLines, ElementsAre(strReceived, c.strLine));
        }
    }
}

TEST(Filters, FilterClearKeepsTheFilterWithoutBloomService)
{
    test::PeerLogicEnv env;
    const std::vector<unsigned char> vKey{1, 2, 3};
    const std::vector<unsigned char> vOther{9, 9, 9, 9};
    // The service offered to the peer decides what the message may do, so the same steps run
    // without and with NODE_BLOOM.
    for (const ServiceFlags nLocal : {NODE_NONE, NODE_BLOOM}) {
        SCOPED_TRACE(nLocal);
        CNode* pnode = env.AddPeer(true, nLocal == NODE_NONE ? "127.0.0.1:20060" : "127.0.0.1:20061", nLocal);
        test::PeerLogicEnv::Handshake(pnode);
        {
            LOCK(pnode->cs_filter);
            // Holds vKey alone. The tiny false positive rate keeps vOther from matching by chance,
            // which the last check needs.
            pnode->pfilter.reset(new CBloomFilter(10, 0.000001, 0, BLOOM_UPDATE_NONE));
            pnode->pfilter->insert(vKey);
            pnode->fRelayTxes = false;
        }
        EXPECT_TRUE(Process(env, pnode, "filterclear", {}));
        LOCK(pnode->cs_filter);
        // Relaying is switched on in both cases; the kind of service affects just the filter.
        EXPECT_TRUE(pnode->fRelayTxes);
        // True either way: the old filter contains the key, and a cleared one matches anything.
        EXPECT_TRUE(pnode->pfilter->contains(vKey));
        // Only a cleared filter matches everything.
        EXPECT_EQ(pnode->pfilter->contains(vOther), nLocal == NODE_BLOOM);
    }
}

namespace {

/** A sender and four other fully connected peers, one fully connected peer
 *  too old for address times and one still in its handshake. */
class AddrRelayTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The sender is a full peer like the four others and may be chosen as a relay target too,
        // which the tests have to allow for.
        pSender = env.AddPeer(true, "127.0.0.1:20100");
        test::PeerLogicEnv::Handshake(pSender);
        for (int i = 0; i < 4; i++) {
            vPeers.push_back(env.AddPeer(true, strprintf("127.0.0.1:%d", 20101 + i)));
            test::PeerLogicEnv::Handshake(vPeers.back());
        }
        pOld = env.AddPeer(true, "127.0.0.1:20110");
        // One below the version from which addresses carry a time, so the handshake is complete
        // and the age of the version alone keeps this peer out.
        test::PeerLogicEnv::Handshake(pOld, CADDR_TIME_VERSION - 1);
        pShaking = env.AddPeer(true, "127.0.0.1:20111");
        // The version is recent enough but the handshake was never run, so only its unfinished
        // state can keep this peer from being chosen.
        pShaking->nVersion = PROTOCOL_VERSION;
    }

    static CAddress Addr(const std::string& strIp, uint32_t nTime, ServiceFlags nServices = NODE_NETWORK)
    {
        CAddress addr(LookupNumeric(strIp.c_str(), 18444), nServices);
        addr.nTime = nTime;
        return addr;
    }

    // Writes 1 to nCount into the format and stamps the entries with the current time, so that
    // their age cannot stop the relay.
    std::vector<CAddress> Fresh(int nCount, const std::string& strFormat = "5.6.7.%d")
    {
        std::vector<CAddress> v;
        for (int i = 1; i <= nCount; i++) v.push_back(Addr(strprintf(strFormat, i), static_cast<uint32_t>(GetAdjustedTime())));
        return v;
    }

    // Serialises the list as an "addr" message and returns the handler's verdict: false means that
    // the message was refused.
    bool Send(CNode* pfrom, const std::vector<CAddress>& vAddr, bool fInterrupt = false)
    {
        return Process(env, pfrom, "addr", Ser(PROTOCOL_VERSION, vAddr), 0, fInterrupt);
    }

    /** For each address, the ids of the peers whose queue holds it. */
    std::map<std::string, std::set<NodeId>> Landed()
    {
        // Keyed by address and port. It looks at what is queued, as nothing in these tests sends
        // the queues off.
        std::map<std::string, std::set<NodeId>> m;
        env.connman.WithNodes([&](std::vector<CNode*>& vNodes) {
            for (CNode* pnode : vNodes) {
                for (const CAddress& addr : pnode->vAddrToSend) m[addr.ToStringIPPort()].insert(pnode->GetId());
            }
        });
        return m;
    }

    // Empties the queues without touching what the peers are known to have seen.
    void ClearQueues()
    {
        env.connman.WithNodes([](std::vector<CNode*>& vNodes) {
            for (CNode* pnode : vNodes) pnode->vAddrToSend.clear();
        });
    }

    // Declared before the environment, so the clock is pinned before any peer exists and released
    // after the last one is gone.
    PinnedClock mock{1700000000};
    test::PeerLogicEnv env;
    CNode* pSender = nullptr;
    std::vector<CNode*> vPeers;
    CNode* pOld = nullptr;
    CNode* pShaking = nullptr;
};

} // namespace

TEST_F(AddrRelayTest, ListSizesAndTheGetAddressFlag)
{
    struct Case {
        int nCount;
        bool fResult;
        bool fGetAddrAfter;
        int nPoints;
    };
    // A full list of 1000 keeps the flag, since more may follow; a shorter one clears it. With
    // 1001 the message is refused before the flag is touched and costs 20 points.
    const std::vector<Case> cases{{1000, true, true, 0}, {999, true, false, 0}, {1001, false, true, 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nCount);
        pSender->fGetAddr = true;
        // The score carries over from row to row, so the difference is compared.
        const int nBefore = PeerScore(pSender->GetId());
        std::vector<CAddress> vAddr;
        for (int i = 0; i < c.nCount; i++) {
            // Spreads the index over two bytes to keep the addresses distinct: 999 becomes
            // 10.3.231.1.
            vAddr.push_back(Addr(strprintf("10.%d.%d.1", i / 256, i % 256), static_cast<uint32_t>(GetAdjustedTime())));
        }
        std::vector<std::string> vLines = test::CategoryLines({}, [&] { EXPECT_EQ(Send(pSender, vAddr), c.fResult); });
        EXPECT_EQ(pSender->fGetAddr, c.fGetAddrAfter);
        EXPECT_EQ(PeerScore(pSender->GetId()) - nBefore, c.nPoints);
        if (c.nPoints) EXPECT_THAT(vLines, Contains("ERROR: message addr size() = 1001"));
    }
    // 10.x addresses are private: stored nowhere, relayed to nobody.
    EXPECT_EQ(env.connman.GetAddressCount(), 0u);
    EXPECT_TRUE(Landed().empty());
}

TEST_F(AddrRelayTest, EntriesWithoutFullNodeServiceAreIgnored)
{
    // The address is good in every other way: it is fresh and routable, and what is missing is
    // NODE_NETWORK.
    const CAddress addr = Addr("5.6.7.8", static_cast<uint32_t>(GetAdjustedTime()), NODE_WITNESS);
    EXPECT_TRUE(Send(pSender, {addr}));
    EXPECT_EQ(env.connman.GetAddressCount(), 0u);
    // It must not be marked as known either. Otherwise a later entry for the same address, now
    // with the service, could be taken for old news.
    EXPECT_FALSE(pSender->addrKnown.contains(addr.GetKey()));
    EXPECT_TRUE(Landed().empty());

    // The same with the service: stored and known.
    EXPECT_TRUE(Send(pSender, {Addr("5.6.7.8", static_cast<uint32_t>(GetAdjustedTime()))}));
    EXPECT_EQ(env.connman.GetAddressCount(), 1u);
    // The key does not cover services or time, so the first object can be used to look up the
    // second.
    EXPECT_TRUE(pSender->addrKnown.contains(addr.GetKey()));
}

TEST_F(AddrRelayTest, ImplausibleTimesAreAgedAndNotRelayed)
{
    const int64_t nNow = GetAdjustedTime();
    // Two of them: short enough to be relayed if they were fresh.
    EXPECT_TRUE(Send(pSender, {Addr("5.6.7.1", 100000000), Addr("5.6.7.2", static_cast<uint32_t>(nNow + 601))}));
    EXPECT_TRUE(Landed().empty());

    std::vector<CAddress> vAddr;
    // Odd entries get the ancient time, even ones times from 601 to 699 seconds ahead. A hundred
    // are sent because the book hands out only a share of what it holds, and that share must not
    // be empty.
    for (int i = 0; i < 100; i++) {
        vAddr.push_back(Addr(strprintf("5.6.8.%d", i + 1), i % 2 ? 100000000 : static_cast<uint32_t>(nNow + 601 + i)));
    }
    EXPECT_TRUE(Send(pSender, vAddr));
    // The book's sample: every time is now - 5 days, less the book's two-hour
    // penalty for addresses heard from another peer.
    const std::vector<CAddress> vSample = env.connman.GetAddresses();
    ASSERT_FALSE(vSample.empty());
    // Five days are 432000 seconds and the penalty is 7200, so both kinds end up at nNow - 439200.
    for (const CAddress& addr : vSample) EXPECT_EQ(addr.nTime, nNow - 432000 - 7200) << addr.ToString();
}

TEST_F(AddrRelayTest, FreshEntriesReachAtMostTwoPeersTheSameForADay)
{
    // Ten is the largest list that is still relayed; the end of this test sends eleven.
    const std::vector<CAddress> vAddr = Fresh(10);
    EXPECT_TRUE(Send(pSender, vAddr));
    const std::map<std::string, std::set<NodeId>> first = Landed();
    ASSERT_EQ(first.size(), 10u);
    std::set<NodeId> setAllowed;
    // The sender, the old peer and the one in its handshake are left out, so an address queued for
    // one of them fails the check.
    for (CNode* pnode : vPeers) setAllowed.insert(pnode->GetId());
    for (const auto& entry : first) {
        SCOPED_TRACE(entry.first);
        // Two chosen; the sender may be one of them, and knows the address already.
        EXPECT_GE(entry.second.size(), 1u);
        EXPECT_LE(entry.second.size(), 2u);
        for (NodeId id : entry.second) EXPECT_TRUE(setAllowed.count(id)) << id;
    }

    // Later the same day the same choice, from another sender too.
    ClearQueues();
    // One second later, still within the same day, so the choice of peers must not move.
    SetMockTime(1700000001);
    EXPECT_TRUE(Send(vPeers[0], vAddr));
    // Both senders know the addresses, so neither queues them.
    const auto withoutSenders = [this](std::map<std::string, std::set<NodeId>> m) {
        // Takes both senders out of each set and drops addresses left without a peer; otherwise an
        // empty set on one side would make equal choices look different. erase returns the next
        // position, which keeps the loop valid.
        for (auto it = m.begin(); it != m.end();) {
            it->second.erase(pSender->GetId());
            it->second.erase(vPeers[0]->GetId());
            it = it->second.empty() ? m.erase(it) : std::next(it);
        }
        return m;
    };
    EXPECT_EQ(withoutSenders(first), withoutSenders(Landed()));
    // Guards the comparison above, which would also hold for two empty maps.
    EXPECT_FALSE(withoutSenders(first).empty());

    // Eleven entries relay none.
    ClearQueues();
    // Uses another range, so the silence can't be put down to addresses the sender is already
    // known to have.
    EXPECT_TRUE(Send(pSender, Fresh(11, "5.6.9.%d")));
    EXPECT_TRUE(Landed().empty());
}

TEST_F(AddrRelayTest, UnreachableNetworksGoToOnePeerAndAreNotStored)
{
    // A global setting. It is put back right after the message, before any check, so that it does
    // not reach other tests.
    SetLimited(NET_IPV6, true);
    const std::vector<CAddress> vAddr = Fresh(10, "2a01:%d::1");
    EXPECT_TRUE(Send(pSender, vAddr));
    SetLimited(NET_IPV6, false);
    const std::map<std::string, std::set<NodeId>> landed = Landed();
    // The sender may be the one peer chosen for an address and then nothing is queued, so fewer
    // than ten may have landed.
    EXPECT_FALSE(landed.empty());
    for (const auto& entry : landed) EXPECT_EQ(entry.second.size(), 1u) << entry.first;
    EXPECT_EQ(env.connman.GetAddressCount(), 0u);
}

TEST_F(AddrRelayTest, InterruptStoresNothingAndOneShotsLeave)
{
    // The flag is already raised when handling starts. The message still counts as accepted, but
    // no entry is stored or relayed.
    EXPECT_TRUE(Send(pSender, Fresh(3), true));
    EXPECT_EQ(env.connman.GetAddressCount(), 0u);
    EXPECT_TRUE(Landed().empty());
    EXPECT_FALSE(pSender->fDisconnect);

    vPeers[1]->fOneShot = true;
    // Even an empty list completes the errand of a one-shot peer, which is then marked for
    // disconnection.
    EXPECT_TRUE(Send(vPeers[1], {}));
    EXPECT_TRUE(vPeers[1]->fDisconnect);
}

TEST_F(AddrRelayTest, GetAddrAnsweredOnceToInboundPeersOnly)
{
    std::vector<CAddress> vBook;
    for (int i = 1; i <= 100; i++) vBook.push_back(Addr(strprintf("%d.7.%d.1", 20 + i, i), static_cast<uint32_t>(GetAdjustedTime())));
    env.connman.AddNewAddresses(vBook, CAddress(LookupNumeric("5.8.0.1", 18444), NODE_NETWORK));
    // Some may share a slot of the book.
    const size_t nBook = env.connman.GetAddressCount();
    ASSERT_GT(nBook, 90u);
    std::set<std::string> setBook;
    for (const CAddress& addr : vBook) setBook.insert(addr.ToStringIPPort());

    // Queued beforehand to show that the answer replaces the queue: this address is not in setBook
    // and would fail the loop below.
    pSender->vAddrToSend.push_back(Addr("5.9.0.1", static_cast<uint32_t>(GetAdjustedTime())));
    std::vector<std::string> vLines = test::CategoryLines({"net"}, [&] { EXPECT_TRUE(Process(env, pSender, "getaddr", {})); });
    EXPECT_THAT(vLines, ElementsAre(strprintf("received: getaddr (0 bytes) peer=%d", pSender->GetId())));
    EXPECT_TRUE(pSender->fSentAddr);
    // The book's sample of 23 in 100, and nothing that was queued before.
    ASSERT_EQ(pSender->vAddrToSend.size(), nBook * 23 / 100);
    for (const CAddress& addr : pSender->vAddrToSend) EXPECT_TRUE(setBook.count(addr.ToStringIPPort())) << addr.ToString();

    const std::vector<CAddress> vQueued = pSender->vAddrToSend;
    // The second request is logged and ignored, so the queue keeps its size and no fresh sample is
    // drawn.
    vLines = test::CategoryLines({"net"}, [&] { EXPECT_TRUE(Process(env, pSender, "getaddr", {})); });
    EXPECT_THAT(vLines, ElementsAre(strprintf("received: getaddr (0 bytes) peer=%d", pSender->GetId()),
                                    strprintf("Ignoring repeated \"getaddr\". peer=%d", pSender->GetId())));
    EXPECT_EQ(pSender->vAddrToSend.size(), vQueued.size());

    // This peer has not asked before, so its refusal rests on the direction of the connection and
    // not on a repeat.
    CNode* pOutbound = env.AddPeer(false, "127.0.0.1:20120");
    test::PeerLogicEnv::Handshake(pOutbound);
    vLines = test::CategoryLines({"net"}, [&] { EXPECT_TRUE(Process(env, pOutbound, "getaddr", {})); });
    EXPECT_THAT(vLines, ElementsAre(strprintf("received: getaddr (0 bytes) peer=%d", pOutbound->GetId()),
                                    strprintf("Ignoring \"getaddr\" from outbound connection. peer=%d",
                                              pOutbound->GetId())));
    EXPECT_TRUE(pOutbound->vAddrToSend.empty());
}
