// The node's own addresses: scores, refusals, limited network kinds and the
// choice of the address advertised to a peer.
#include "net/net.h"

#include "addrman_util.h"
#include "base/node_env.h"
#include "base/utiltime.h"
#include "types/chainparams.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace test;

// The address table, the limited networks and the two flags are process-wide, so the fixture puts
// them back before and after a test; otherwise one test's addresses would compete in the next
// one's choice.
class LocalAddressTest : public NodeEnvTest
{
protected:
    void SetUp() override
    {
        NodeEnvTest::SetUp();
        SelectParams(CBaseChainParams::MAIN);
        Reset();
    }
    void TearDown() override
    {
        // Undone while the base environment still stands, in the reverse order of SetUp.
        Reset();
        NodeEnvTest::TearDown();
    }
    static void Reset()
    {
        LOCK(cs_mapLocalHost);
        mapLocalHost.clear();
        for (int n = 0; n < NET_MAX; n++) SetLimited(static_cast<Network>(n), false);
        fDiscover = true;
        fListen = true;
    }
};

TEST_F(LocalAddressTest, ScoresAndRefusals)
{
    const CService a = Svc("1.2.3.4:5555");
    EXPECT_TRUE(AddLocal(a, 1));
    EXPECT_EQ(GetnScore(a), 1);
    // A score equal to the stored one still counts as a confirmation: the entry takes 1 + 1 = 2.
    // The next call offers 1 against 2 and changes nothing.
    EXPECT_TRUE(AddLocal(a, 1));
    EXPECT_EQ(GetnScore(a), 2);
    EXPECT_TRUE(AddLocal(a, 1)); // below the stored score: unchanged
    EXPECT_EQ(GetnScore(a), 2);
    EXPECT_TRUE(AddLocal(a, 2));
    EXPECT_EQ(GetnScore(a), 3);
    EXPECT_TRUE(AddLocal(Svc("1.2.3.4:7"), 1)); // weaker: unchanged, port kept
    EXPECT_EQ(GetnScore(a), 3);
    EXPECT_TRUE(SeenLocal(a));
    EXPECT_EQ(GetnScore(a), 4);
    EXPECT_TRUE(AddLocal(CNetAddr(a), 4)); // at least the stored score: +1, the listen port
    EXPECT_EQ(GetnScore(a), 5);
    CService chosen;
    // The entry is found by address without its port, so adding the bare address above replaced
    // port 5555 by the listen port 6666.
    ASSERT_TRUE(GetLocal(chosen));
    EXPECT_EQ(chosen.ToString(), "1.2.3.4:6666");

    fDiscover = false;
    // With discovery off, a score below LOCAL_SCORE_MANUAL is refused, while an address given by
    // hand still gets in.
    EXPECT_FALSE(AddLocal(Svc("5.6.7.8"), LOCAL_SCORE_UPNP));
    EXPECT_TRUE(AddLocal(Svc("5.6.7.8"), LOCAL_SCORE_MANUAL));
    fDiscover = true;
    // A private address cannot be reached from outside, so even the manual score does not help it.
    EXPECT_FALSE(AddLocal(Svc("10.0.0.1"), LOCAL_SCORE_MANUAL));
    SetLimited(NET_IPV6);
    EXPECT_FALSE(AddLocal(Svc("[2001:470::1]"), LOCAL_SCORE_MANUAL));
    EXPECT_FALSE(IsReachable(Net("2001:470::1")));
    SetLimited(NET_IPV6, false);
    EXPECT_TRUE(AddLocal(Svc("[2001:470::1]"), LOCAL_SCORE_MANUAL));

    SetLimited(NET_UNROUTABLE, true);
    EXPECT_FALSE(IsLimited(NET_UNROUTABLE));
    EXPECT_FALSE(IsLimited(Net("10.0.0.1")));
    EXPECT_TRUE(IsReachable(Net("10.0.0.1")));

    // Unknown addresses: 0 and false, and they are not added.
    const CService unknown = Svc("9.9.9.9");
    EXPECT_EQ(GetnScore(unknown), 0);
    EXPECT_FALSE(SeenLocal(unknown));
    EXPECT_FALSE(IsLocal(unknown));
    // Removing an address that is not held also reports true.
    EXPECT_TRUE(RemoveLocal(unknown));
    EXPECT_TRUE(IsLocal(a));
    EXPECT_TRUE(RemoveLocal(a));
    EXPECT_FALSE(IsLocal(a));
    EXPECT_THAT(LogText(), ::testing::HasSubstr("AddLocal(1.2.3.4:5555,1)\n"));
}

TEST_F(LocalAddressTest, TheAddressAdvertisedToAPeer)
{
    CService v4 = Svc("1.2.3.4:1111"), v6 = Svc("[2001:470::1]:2222");
    CService onion;
    ASSERT_TRUE(onion.SetSpecial("abcdefghijklmnop.onion"));
    onion.SetPort(3333);
    // The scores 1, 4 and 2 would make IPv6 win for any peer if the peer's network did not come
    // first.
    ASSERT_TRUE(AddLocal(v4, 1));
    ASSERT_TRUE(AddLocal(v6, 4));
    ASSERT_TRUE(AddLocal(onion, 2));

    const struct
    {
        const char* peer;
        std::string expected;
    } cases[] = {
        {"8.8.8.8", "1.2.3.4:1111"},                 // IPv4 over a better-scored IPv6
        {"2001:4860::8888", "[2001:470::1]:2222"},
        {"bbbbbbbbbbbbbbbb.onion", onion.ToString()}, // the onion one
    };
    for (const auto& c : cases) {
        CNetAddr peer;
        // SetSpecial takes the onion name and fails on plain IP text, which Net then parses.
        if (!peer.SetSpecial(c.peer)) peer = Net(c.peer);
        CService chosen;
        ASSERT_TRUE(GetLocal(chosen, &peer)) << c.peer;
        EXPECT_EQ(chosen.ToString(), c.expected) << c.peer;
        SetMockTime(1700000000);
        const CAddress rec = GetLocalAddress(&peer, NODE_NETWORK);
        EXPECT_EQ(rec.ToString(), c.expected);
        EXPECT_EQ(rec.nServices, NODE_NETWORK);
        EXPECT_EQ(rec.nTime, 1700000000u);
    }

    // The three addresses are still stored, but without listening none is offered: the record
    // falls back to the unspecified address with no services, and still carries the current time.
    fListen = false;
    SetMockTime(1700000123);
    CService chosen;
    EXPECT_FALSE(GetLocal(chosen));
    const CNetAddr peer = Net("8.8.8.8");
    const CAddress rec = GetLocalAddress(&peer, NODE_NETWORK);
    EXPECT_EQ(rec.ToString(), "[::]:6666");
    EXPECT_EQ(rec.nServices, NODE_NONE);
    EXPECT_EQ(rec.nTime, 1700000123u);
}

} // namespace
