// The receive step on socket-less peers: one message per call and the
// more-work answer, the receive pause, the interrupt, broken headers and
// checksums, the turning of handler failures into "reject" messages and log
// lines, and the gates and end of the command chain.
#include "net/net_processing.h"
#include "net/net_processing_receive.h"
#include "net/net_processing_state.h"

#include "base/args.h"
#include "base/strformat.h"
#include "base/sync.h"
#include "base/utilstrencodings.h"
#include "types/hash.h"
#include "validation/validation.h"

#include "log_capture.h"
#include "peerlogic_env.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <ios>
#include <stdexcept>
#include <string>
#include <vector>

using testing::ElementsAre;
using testing::HasSubstr;

namespace {

int Score(NodeId id)
{
    CNodeStateStats stats;
    EXPECT_TRUE(GetNodeStateStats(id, stats));
    return stats.nMisbehaviorScore;
}

/** The unconditional lines (and those of "net") a call writes. */
template <typename F>
std::vector<std::string> LinesOf(F f)
{
    return test::CategoryLines({"net"}, f);
}

} // namespace

TEST(ReceiveLoop, OneMessagePerCallAndMoreWork)
{
    test::PeerLogicEnv env;
    CNode* pnode = env.AddPeer();
    std::atomic<bool> interrupt(false);

    env.Receive(pnode, "ping", std::vector<unsigned char>(8, 1));
    env.Receive(pnode, "ping", std::vector<unsigned char>(8, 2));
    bool fMore = false;
    // The first fails (no "version" yet), yet a message waits behind it.
    const std::vector<std::string> vLines = LinesOf([&] { fMore = ProcessMessages(pnode, env.connman, interrupt); });
    EXPECT_TRUE(fMore);
    // Every message is logged under "net" before any gate.
    EXPECT_THAT(vLines, ElementsAre(strprintf("received: ping (8 bytes) peer=%d", pnode->GetId()),
                                    strprintf("Misbehaving: 127.0.0.1:18444 peer=%d (0 -> 1)", pnode->GetId()),
                                    strprintf("ProcessMessages(ping, 8 bytes) FAILED peer=%d", pnode->GetId())));
    EXPECT_FALSE(ProcessMessages(pnode, env.connman, interrupt));
    EXPECT_EQ(Score(pnode->GetId()), 2);
    // Nothing queued: nothing to do.
    EXPECT_FALSE(ProcessMessages(pnode, env.connman, interrupt));
    EXPECT_EQ(Score(pnode->GetId()), 2);
    EXPECT_TRUE(env.TakeSent(pnode).empty());
}

TEST(ReceiveLoop, PauseFollowsTheFloodSizeAndInterruptEnds)
{
    test::PeerLogicEnv env;
    CNode* pnode = env.AddPeer();
    test::PeerLogicEnv::Handshake(pnode);
    std::atomic<bool> interrupt(false);

    // Flood size 5000: two messages of 2024 bytes fit, three do not.
    const std::vector<unsigned char> payload(2000, 0);
    env.Receive(pnode, "notfound", payload);
    env.Receive(pnode, "notfound", payload);
    EXPECT_FALSE(pnode->fPauseRecv);
    env.Receive(pnode, "notfound", payload);
    EXPECT_TRUE(pnode->fPauseRecv);
    EXPECT_TRUE(ProcessMessages(pnode, env.connman, interrupt));
    EXPECT_FALSE(pnode->fPauseRecv);
    EXPECT_EQ(pnode->nProcessQueueSize, 2u * 2024);

    // An interrupt ends the call with false, whatever waits behind.
    interrupt = true;
    EXPECT_FALSE(ProcessMessages(pnode, env.connman, interrupt));
    EXPECT_EQ(pnode->nProcessQueueSize, 2024u);
    interrupt = false;

    // A peer marked for disconnection or with its sending paused is left alone.
    pnode->fPauseSend = true;
    EXPECT_FALSE(ProcessMessages(pnode, env.connman, interrupt));
    pnode->fPauseSend = false;
    pnode->fDisconnect = true;
    EXPECT_FALSE(ProcessMessages(pnode, env.connman, interrupt));
    EXPECT_EQ(pnode->nProcessQueueSize, 2024u);
    pnode->fDisconnect = false;
    // Queued "getdata" answers go first: one block request is served per
    // call, and while others wait no message is taken.
    pnode->vRecvGetData.emplace_back(INV_BLOCK, uint256S("01"));
    pnode->vRecvGetData.emplace_back(INV_BLOCK, uint256S("02"));
    EXPECT_TRUE(ProcessMessages(pnode, env.connman, interrupt));
    EXPECT_EQ(pnode->vRecvGetData.size(), 1u);
    EXPECT_EQ(pnode->nProcessQueueSize, 2024u);
}

TEST(ReceiveLoop, BrokenHeadersAndChecksums)
{
    test::PeerLogicEnv env;
    CNode* pnode = env.AddPeer();
    test::PeerLogicEnv::Handshake(pnode);
    std::atomic<bool> interrupt(false);
    const int id = pnode->GetId();

    // A wrong checksum: dropped with its line, the peer stays.
    std::vector<char> bad = test::PeerLogicEnv::Frame("ping", std::vector<unsigned char>(8, 7));
    const std::vector<unsigned char> payload(8, 7);
    const uint256 hash = Hash(payload.begin(), payload.end());
    bad[20] ^= 0x55;
    const std::string strExpected = HexStr(hash.begin(), hash.begin() + 4);
    const std::string strWas = test::Hex(std::vector<unsigned char>(bad.begin() + 20, bad.begin() + 24));
    env.Receive(pnode, bad);
    env.Receive(pnode, "notfound");
    bool fMore = false;
    EXPECT_THAT(LinesOf([&] { fMore = ProcessMessages(pnode, env.connman, interrupt); }),
                ElementsAre("ProcessMessages(ping, 8 bytes): CHECKSUM ERROR expected " + strExpected + " was " + strWas));
    EXPECT_TRUE(fMore);
    EXPECT_FALSE(pnode->fDisconnect);
    EXPECT_FALSE(ProcessMessages(pnode, env.connman, interrupt));

    // A command holding a byte outside the printable range.
    std::vector<char> badcmd = test::PeerLogicEnv::Frame("pi\x01g", {});
    env.Receive(pnode, badcmd);
    EXPECT_THAT(LinesOf([&] { ProcessMessages(pnode, env.connman, interrupt); }),
                ElementsAre(strprintf("PROCESSMESSAGE: ERRORS IN HEADER pig peer=%d", id)));
    EXPECT_FALSE(pnode->fDisconnect);

    // Another network's start bytes: the peer is dropped.
    std::vector<char> othernet = test::PeerLogicEnv::Frame("ping", {});
    othernet[0] = static_cast<char>(0xf9);
    env.Receive(pnode, othernet);
    env.Receive(pnode, "notfound");
    EXPECT_THAT(LinesOf([&] { fMore = ProcessMessages(pnode, env.connman, interrupt); }),
                ElementsAre(strprintf("PROCESSMESSAGE: INVALID MESSAGESTART ping peer=%d", id)));
    EXPECT_FALSE(fMore);
    EXPECT_TRUE(pnode->fDisconnect);
    EXPECT_EQ(Score(id), 0);
    EXPECT_TRUE(env.TakeSent(pnode).empty());
}

TEST(ReceiveLoop, HandlerFailuresBecomeRejectsAndLines)
{
    test::PeerLogicEnv env;
    CNode* pnode = env.AddPeer();
    // Handlers that read a payload as the real ones do.
    const auto Reading = [](const std::vector<unsigned char>& payload) {
        return [payload]() -> bool {
            CDataStream vRecv(payload.begin(), payload.end(), STREAM_NETWORK, PROTOCOL_VERSION);
            std::vector<unsigned char> vData;
            vRecv >> vData;
            uint32_t n;
            vRecv >> n;
            return true;
        };
    };
    const auto WhatOf = [](const std::function<bool()>& f) { return test::FailureText(f); };
    const std::function<bool()> fShort = Reading({0x01, 0xaa, 0x01});
    const std::function<bool()> fTooLarge = Reading({0xfe, 0x01, 0x00, 0x00, 0x02});
    const std::function<bool()> fNonCanonical = Reading({0xfd, 0x10, 0x00});

    struct Case {
        std::function<bool()> handler;
        bool fReject;
        std::string strLine; //!< the line written to the log ("" for the generic report)
    };
    const std::vector<Case> cases{
        {fShort, true,
         "ProcessMessages(tx, 9 bytes): Exception '" + WhatOf(fShort) +
             "' caught, normally caused by a message being shorter than its stated length"},
        {fTooLarge, true, "ProcessMessages(tx, 9 bytes): Exception '" + WhatOf(fTooLarge) + "' caught"},
        {fNonCanonical, true, "ProcessMessages(tx, 9 bytes): Exception '" + WhatOf(fNonCanonical) + "' caught"},
        {[]() -> bool { throw std::ios_base::failure("String length limit exceeded"); }, true, ""},
        {[]() -> bool { throw std::runtime_error("boom"); }, false, ""},
        {[]() -> bool { throw 5; }, false, ""},
        {[] { return true; }, false, "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strLine);
        bool fRet = true;
        testing::internal::CaptureStderr();
        const std::vector<std::string> vLines =
            test::CategoryLines({}, [&] { fRet = CallMessageHandler(pnode, "tx", 9, env.connman, c.handler); });
        const std::string strErr = testing::internal::GetCapturedStderr();
        EXPECT_EQ(fRet, c.strLine == "-");
        if (c.strLine == "-") {
            EXPECT_TRUE(vLines.empty());
        } else if (!c.strLine.empty()) {
            EXPECT_THAT(vLines, ElementsAre(c.strLine));
        } else {
            EXPECT_THAT(strErr, HasSubstr("ProcessMessages()"));
        }
        const std::vector<test::SentMsg> vSent = env.TakeSent(pnode);
        if (!c.fReject) {
            EXPECT_TRUE(vSent.empty());
            continue;
        }
        // "reject": the command, code 0x01, the reason.
        ASSERT_EQ(vSent.size(), 1u);
        EXPECT_EQ(vSent[0].first, "reject");
        EXPECT_EQ(test::Hex(vSent[0].second), "02" + test::Hex(std::string("tx")) + "01" + "15" +
                                                  test::Hex(std::string("error parsing message")));
    }
}

TEST(ReceiveLoop, CommandChainGatesAndEnd)
{
    test::PeerLogicEnv env;
    CNode* pfresh = env.AddPeer(true, "127.0.0.1:20001");
    CNode* pversioned = env.AddPeer(true, "127.0.0.1:20002");
    pversioned->nVersion = PROTOCOL_VERSION;
    CNode* pconnected = env.AddPeer(true, "127.0.0.1:20003");
    test::PeerLogicEnv::Handshake(pconnected);
    std::atomic<bool> interrupt(false);

    struct Case {
        CNode* pnode;
        std::string strCommand;
        bool fResult;
        int nPoints;
        bool fUnknownLine;
    };
    const std::vector<Case> cases{
        {pfresh, "ping", false, 1, false},       {pfresh, "verack", false, 1, false},
        {pfresh, "reject", false, 1, false},     {pversioned, "version", false, 1, false},
        {pversioned, "ping", false, 1, false},   {pversioned, "notfound", false, 1, false},
        {pversioned, "verack", true, 0, false},
        {pconnected, "notfound", true, 0, false}, {pconnected, "foo", true, 0, true},
        {pconnected, "reject", true, 0, true}, {pconnected, "verack", true, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strCommand + " from peer " + std::to_string(c.pnode->GetId()));
        const int nBefore = Score(c.pnode->GetId());
        CDataStream vRecv(STREAM_NETWORK, PROTOCOL_VERSION);
        bool fRet = !c.fResult;
        const std::vector<std::string> vLines = LinesOf([&] {
            fRet = ProcessMessage(c.pnode, c.strCommand, vRecv, 0, Params(), env.connman, interrupt);
        });
        EXPECT_EQ(fRet, c.fResult);
        EXPECT_EQ(Score(c.pnode->GetId()) - nBefore, c.nPoints);
        // One line per point; the branches may log more of their own.
        EXPECT_EQ(std::count_if(vLines.begin(), vLines.end(),
                                [](const std::string& strLine) { return strLine.rfind("Misbehaving: ", 0) == 0; }),
                  c.nPoints);
        const std::string strUnknown = strprintf("Unknown command \"%s\" from peer=%d", c.strCommand, c.pnode->GetId());
        EXPECT_EQ(std::count(vLines.begin(), vLines.end(), strUnknown), c.fUnknownLine ? 1 : 0);
    }
}

TEST(ReceiveLoop, LinesAnyPeerCanCauseAtWillAreNetLines)
{
    test::PeerLogicEnv env;
    CNode* pnode = env.AddPeer();
    std::atomic<bool> interrupt(false);
    std::vector<char> bad = test::PeerLogicEnv::Frame("ping", std::vector<unsigned char>(8, 7));
    bad[20] ^= 0x55;
    // A wrong checksum, a broken command, a message before "version" (a
    // point and a failure): without "net" none writes a line.
    env.Receive(pnode, bad);
    env.Receive(pnode, test::PeerLogicEnv::Frame("pi\x01g", {}));
    env.Receive(pnode, "ping", std::vector<unsigned char>(8, 1));
    const std::vector<std::string> vLines = test::CategoryLines({}, [&] {
        while (ProcessMessages(pnode, env.connman, interrupt)) {
        }
    });
    EXPECT_THAT(vLines, testing::IsEmpty());
    EXPECT_EQ(Score(pnode->GetId()), 1);
}
