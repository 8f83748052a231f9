// Misbehaviour scores and their log lines, the ban threshold option, and
// what a pending ban does to local, whitelisted, added and other peers after
// their queued block rejects went out.
#include "net/net_processing.h"
#include "net/net_processing_misbehaviour.h"
#include "net/net_processing_state.h"

#include "base/args.h"
#include "base/strformat.h"
#include "base/sync.h"
#include "validation/validation.h"

#include "log_capture.h"
#include "peerlogic_env.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

using testing::ElementsAre;

namespace {

/** Sets "-banscore" for the life of the object. */
struct BanScore {
    explicit BanScore(const std::string& strValue) { ForceSetArg("-banscore", strValue); }
    ~BanScore()
    {
        LOCK(cs_args);
        mapArgs.erase("-banscore");
    }
};

/** The lines of Misbehaving: "net" lines, since a peer can earn a point with
 *  every message. */
std::vector<std::string> MisbehavingLines(NodeId id, int nPoints)
{
    return test::CategoryLines({"net"}, [&] {
        LOCK(cs_main);
        Misbehaving(id, nPoints);
    });
}

} // namespace

TEST(Misbehaviour, ScoresLinesAndThreshold)
{
    test::PeerLogicEnv env;
    const NodeId id = env.AddPeer()->GetId();
    CNodeState* state;
    {
        LOCK(cs_main);
        state = FindNodeState(id);
    }
    const std::string strPeer = strprintf("Misbehaving: 127.0.0.1:18444 peer=%d ", id);

    EXPECT_TRUE(MisbehavingLines(id, 0).empty());
    EXPECT_EQ(state->nMisbehaviorScore, 0);
    // An unknown peer is ignored.
    EXPECT_TRUE(MisbehavingLines(id + 1000, 5).empty());

    state->nMisbehaviorScore = 99999;
    EXPECT_THAT(MisbehavingLines(id, 1), ElementsAre(strPeer + "(99999 -> 100000) BAN THRESHOLD EXCEEDED"));
    EXPECT_TRUE(state->fBanPending);
    state->fBanPending = false;
    EXPECT_THAT(MisbehavingLines(id, 1), ElementsAre(strPeer + "(100000 -> 100001)"));
    EXPECT_FALSE(state->fBanPending);

    // The score stops at the top of its range, and the line shows where it stopped.
    state->nMisbehaviorScore = INT_MAX - 5;
    EXPECT_THAT(MisbehavingLines(id, 100), ElementsAre(strPeer + "(2147483642 -> 2147483647)"));
    EXPECT_THAT(MisbehavingLines(id, INT_MAX), ElementsAre(strPeer + "(2147483647 -> 2147483647)"));
    EXPECT_EQ(state->nMisbehaviorScore, INT_MAX);

    // One jump from 0 past the threshold marks the peer.
    state->nMisbehaviorScore = 0;
    EXPECT_THAT(MisbehavingLines(id, 250000), ElementsAre(strPeer + "(0 -> 250000) BAN THRESHOLD EXCEEDED"));

    // "-banscore" 1: the first point of any size marks.
    state->nMisbehaviorScore = 0;
    state->fBanPending = false;
    {
        BanScore banscore("1");
        EXPECT_THAT(MisbehavingLines(id, 1), ElementsAre(strPeer + "(0 -> 1) BAN THRESHOLD EXCEEDED"));
    }

    // Outside the 32-bit range the threshold saturates.
    const struct {
        const char* pszValue;
        int32_t nThreshold;
    } thresholds[] = {{"3", 3}, {"2147483647", INT_MAX}, {"2147483648", INT_MAX}, {"99999999999999", INT_MAX},
                      {"-2147483649", INT_MIN}, {"-5", -5}};
    for (const auto& t : thresholds) {
        BanScore banscore(t.pszValue);
        EXPECT_EQ(GetBanScoreThreshold(), t.nThreshold) << t.pszValue;
    }
    EXPECT_EQ(GetBanScoreThreshold(), DEFAULT_BANSCORE_THRESHOLD);
    {
        // At the top threshold only the saturated score reaches it.
        BanScore banscore("99999999999999");
        state->nMisbehaviorScore = INT_MAX - 1;
        state->fBanPending = false;
        EXPECT_THAT(MisbehavingLines(id, 10), ElementsAre(strPeer + "(2147483646 -> 2147483647) BAN THRESHOLD EXCEEDED"));
    }
}

TEST(Misbehaviour, RejectsGoFirstThenTheBan)
{
    test::PeerLogicEnv env;
    CNode* plocal = env.AddPeer(true, "127.0.0.1:18444");
    CNode* premote = env.AddPeer(true, "203.0.113.5:18444");
    CNode* pwhite = env.AddPeer(true, "203.0.113.6:18444");
    pwhite->fWhitelisted = true;
    CNode* padded = env.AddPeer(true, "203.0.113.7:18444");
    padded->fAddnode = true;

    uint256 hash1, hash2;
    hash1.begin()[0] = 1;
    hash2.begin()[31] = 2;

    struct Case {
        CNode* pnode;
        std::string strLine;
        bool fDisconnect;
        bool fBanned;
    };
    const std::vector<Case> cases{
        {plocal, "Warning: not banning local peer 127.0.0.1:18444!", true, false},
        {premote, "", true, true},
        {pwhite, "Warning: not punishing whitelisted peer 203.0.113.6:18444!", false, false},
        {padded, "Warning: not punishing addnoded peer 203.0.113.7:18444!", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pnode->addr.ToString());
        {
            LOCK(cs_main);
            CNodeState* state = FindNodeState(c.pnode->GetId());
            state->vPendingRejects.push_back(CBlockReject{0x10, "bad-blk", hash1});
            state->vPendingRejects.push_back(CBlockReject{0x43, "second", hash2});
            // Without a pending ban only the rejects go out.
            EXPECT_FALSE(SendRejectsAndCheckIfBanned(c.pnode, env.connman));
            EXPECT_TRUE(state->vPendingRejects.empty());
            state->vPendingRejects.push_back(CBlockReject{0x10, "bad-blk", hash1});
            state->vPendingRejects.push_back(CBlockReject{0x43, "second", hash2});
            state->fBanPending = true;
        }
        bool fRet = false;
        const std::vector<std::string> vLines = test::CategoryLines({}, [&] {
            LOCK(cs_main);
            fRet = SendRejectsAndCheckIfBanned(c.pnode, env.connman);
        });
        EXPECT_TRUE(fRet);
        if (c.strLine.empty()) {
            EXPECT_TRUE(vLines.empty());
        } else {
            EXPECT_THAT(vLines, ElementsAre(c.strLine));
        }
        EXPECT_EQ(c.pnode->fDisconnect.load(), c.fDisconnect);
        EXPECT_EQ(env.connman.IsBanned(c.pnode->addr), c.fBanned);
        {
            LOCK(cs_main);
            EXPECT_TRUE(FindNodeState(c.pnode->GetId())->vPendingRejects.empty());
            EXPECT_FALSE(FindNodeState(c.pnode->GetId())->fBanPending);
        }

        const std::string strReject1 = "05" + test::Hex(std::string("block")) + "10" + "07" +
                                       test::Hex(std::string("bad-blk")) + test::Hex(std::vector<unsigned char>(hash1.begin(), hash1.end()));
        const std::string strReject2 = "05" + test::Hex(std::string("block")) + "43" + "06" +
                                       test::Hex(std::string("second")) + test::Hex(std::vector<unsigned char>(hash2.begin(), hash2.end()));
        const std::vector<test::SentMsg> vSent = env.TakeSent(c.pnode);
        ASSERT_EQ(vSent.size(), 4u);
        for (size_t i = 0; i < 4; i++) {
            EXPECT_EQ(vSent[i].first, "reject");
            EXPECT_EQ(test::Hex(vSent[i].second), i % 2 == 0 ? strReject1 : strReject2);
        }
        // The ban is acted on once.
        LOCK(cs_main);
        EXPECT_FALSE(SendRejectsAndCheckIfBanned(c.pnode, env.connman));
    }
}
