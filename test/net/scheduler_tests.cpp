// The outgoing scheduler in-process: socket-less peers of a test connection
// manager over index-only chains, the scheduler's clock and the seconds
// clock in the test's hands, and what each pass queued read back.
#include "net/net_processing_send.h"

#include "base/strformat.h"
#include "base/sync.h"
#include "base/utiltime.h"
#include "net/net_processing.h"
#include "net/net_processing_listener.h"
#include "net/net_processing_relay.h"
#include "net/net_processing_state.h"
#include "mempool/pool_helpers.h"
#include "types/arith_uint256.h"
#include "util/indextree.h"
#include "validation/validation.h"

#include "log_capture.h"
#include "peerlogic_env.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

namespace {

// Time in microseconds, at namespace scope because FakeMicros is a plain function with no object
// to read from. A test moves time by changing this value; it does not advance by itself, so
// several passes can run at the very same microsecond.
int64_t g_nSchedulerNow = 0;

int64_t FakeMicros()
{
    return g_nSchedulerNow;
}

// Keeps the messages whose command matches, in the order they were queued. The result is a copy,
// and an empty one is how the tests show that a pass sent nothing of that kind.
std::vector<test::SentMsg> Of(const std::vector<test::SentMsg>& v, const std::string& strCommand)
{
    std::vector<test::SentMsg> out;
    for (const test::SentMsg& msg : v) {
        if (msg.first == strCommand) out.push_back(msg);
    }
    return out;
}

// Decodes one object from the front of a payload. T has to match the wire type, since it decides
// how many bytes are read; bytes left over go unnoticed, while a payload that is too short makes
// the stream throw and the test fail.
template <typename T>
T Read(const std::vector<unsigned char>& payload)
{
    CDataStream ss(payload.begin(), payload.end(), STREAM_NETWORK, PROTOCOL_VERSION);
    T obj;
    ss >> obj;
    return obj;
}

// Fixture that gives each test a one-block active chain, a fixed time on two clocks and peers past
// their handshake. A test sets node state directly, calls Pass, and inspects the messages, the log
// lines and the state that this one pass left behind.
class SchedulerTest : public ::testing::Test
{
protected:
    SchedulerTest() : tree(true) {}

    void SetUp() override
    {
        SetMockTime(1700000000);
        // The same instant as the mock time above, in microseconds. The LL suffix is needed
        // because 1700000000 * 1000000 does not fit in a 32-bit int.
        g_nSchedulerNow = 1700000000LL * 1000000;
        SetSchedulerClockForTest(FakeMicros);
        pgenesis = tree.Add(nullptr, 1, 1700000000 - 100);
        test::IndexTree::Activate(pgenesis);
    }

    // Undoes what outlives a test: both clocks and the globals that the passes or the tests fill.
    // The global mempool is not among them, so a test that adds transactions has to clear it
    // itself.
    void TearDown() override
    {
        SetSchedulerClockForTest(nullptr);
        SetMockTime(0);
        LOCK(cs_main);
        // May point into this fixture's tree, whose member is destroyed after TearDown, so it must
        // not keep its value.
        pindexBestHeader = nullptr;
        mapRelay.clear();
        vRelayExpiration.clear();
        mapMiniBlocksInFlight.clear();
        LOCK(cs_most_recent_block);
        most_recent_block_hash.SetNull();
        most_recent_block2.reset();
        most_recent_compact_block.reset();
    }

    // Makes a peer that is ready for SendMessages. What the handshake queued is taken and dropped
    // here, so the first Pass returns just what the scheduler itself sent.
    CNode* Peer(int nVersion = PROTOCOL_VERSION, bool fInbound = true)
    {
        // The running count gives each peer of a test its own port: 32000, 32001 and so on.
        CNode* pnode = env.AddPeer(fInbound, strprintf("127.0.0.1:%d", 32000 + nPeers++));
        test::PeerLogicEnv::Handshake(pnode, nVersion);
        pnode->SetSendVersion(std::min(nVersion, PROTOCOL_VERSION));
        test::PeerLogicEnv::TakeSent(pnode);
        return pnode;
    }

    // Runs the scheduler once for one peer and takes what it queued. The clock stays where it is,
    // so a second Pass without a clock change shows what the first one left undone.
    std::vector<test::SentMsg> Pass(CNode* pnode)
    {
        std::atomic<bool> interrupt(false);
        EXPECT_TRUE(SendMessages(pnode, env.connman, interrupt));
        return test::PeerLogicEnv::TakeSent(pnode);
    }

    // The result of the lookup is dereferenced unchecked, so the peer must still have a node
    // state; do not call this after the peer was finalized.
    static CNodeState& State(CNode* pnode)
    {
        LOCK(cs_main);
        return *FindNodeState(pnode->GetId());
    }

    test::PeerLogicEnv env;
    test::IndexTree tree;
    // Height 0 of every test's chain and the active tip until a test activates a longer one.
    CBlockIndex* pgenesis = nullptr;
    int nPeers = 0;
};

} // namespace

TEST_F(SchedulerTest, PingsEvery120Seconds)
{
    CNode* pnew = Peer();
    // A peer of version 60000 gets a ping without a nonce, so the node never counts it as owing an
    // answer. That makes it the peer on which the interval alone can be tested.
    CNode* pold = Peer(60000);
    std::vector<test::SentMsg> v = Of(Pass(pnew), "ping");
    ASSERT_EQ(v.size(), 1u);
    const uint64_t nonce = Read<uint64_t>(v[0].second);
    EXPECT_NE(nonce, 0u);
    // The nonce sent has to be the one remembered, or the peer's answer could not be matched to
    // this ping.
    EXPECT_EQ(pnew->nPingNonceSent.load(), nonce);
    v = Of(Pass(pold), "ping");
    ASSERT_EQ(v.size(), 1u);
    EXPECT_TRUE(v[0].second.empty());
    EXPECT_EQ(pold->nPingNonceSent.load(), 0u);

    // 120 s later: the old peer again (no nonce outstanding), not the one
    // whose ping is unanswered.
    g_nSchedulerNow += 120 * 1000000LL;
    // The comparison is strict: at exactly 120,000,000 microseconds after the last ping nothing
    // goes out, and one microsecond later it does.
    EXPECT_TRUE(Of(Pass(pold), "ping").empty());
    g_nSchedulerNow += 1;
    EXPECT_EQ(Of(Pass(pold), "ping").size(), 1u);
    // The interval has passed for this peer too, but its nonce from the first pass is still
    // outstanding, which holds back a second ping.
    EXPECT_TRUE(Of(Pass(pnew), "ping").empty());
}

TEST_F(SchedulerTest, DeadlinesOnTheSystemClock)
{
    // The node's own clocks, stepped ten days ahead as a test may step them.
    SetSchedulerClockForTest(nullptr);
    // TearDown does not reset this offset, so the last line of the test does. The checks in
    // between are EXPECTs, which do not leave the function early.
    SetWallClockOffsetForTest(10 * 24 * 3600 * 1000000LL);
    CNode* pnode = Peer(60000); // no nonce outstanding: only the time decides
    Pass(pnode);
    const struct {
        int64_t nDue; // the ping's due time relative to now
        bool fPing;
    } cases[] = {{3600 * 1000000LL, false}, {10 * 1000000LL, false}, {-1000, true}, {-3600 * 1000000LL, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nDue);
        const int64_t nBefore = GetTimeMicros();
        // Turns a due time into the start of the previous ping. With nDue = -1000 the last ping
        // lies 120.001 s back and a new one is due; with nDue = 10,000,000 it lies 110 s back and
        // none is.
        pnode->nPingUsecStart = nBefore + c.nDue - PING_INTERVAL_MICROS;
        const bool fPing = !Of(Pass(pnode), "ping").empty();
        const int64_t nAfter = GetTimeMicros();
        EXPECT_EQ(fPing, c.fPing);
        // A ping keeps the exact time it went out.
        if (fPing) {
            // The clock is real here, so the exact value is unknown; readings before and after the
            // pass bracket it.
            EXPECT_GE(pnode->nPingUsecStart.load(), nBefore);
            EXPECT_LE(pnode->nPingUsecStart.load(), nAfter);
        }
    }
    SetWallClockOffsetForTest(0);
}

TEST_F(SchedulerTest, FirstPassStartsHeaderSyncAndAsksForMiniBlocks)
{
    CBlockIndex* ptip = tree.Extend(pgenesis, 5);
    test::IndexTree::Activate(ptip);
    {
        LOCK(cs_main);
        pindexBestHeader = ptip;
    }
    CNode* pnode = Peer();
    std::vector<test::SentMsg> v;
    // The pass runs inside the capture, so that its log lines and its messages come from the same
    // call.
    const std::vector<std::string> vLines = test::CategoryLines({"net"}, [&] { v = Pass(pnode); });
    EXPECT_THAT(vLines, testing::Contains(strprintf("initial getheaders (4) to peer=%d (startheight:-1)", pnode->GetId())));
    const std::vector<test::SentMsg> vGetHeaders = Of(v, "getheaders");
    ASSERT_EQ(vGetHeaders.size(), 1u);
    // Read would decode just the first object, but this payload holds two in a row: the locator
    // and then the stop hash.
    CDataStream ss(vGetHeaders[0].second.begin(), vGetHeaders[0].second.end(), STREAM_NETWORK, PROTOCOL_VERSION);
    CBlockLocator locator;
    uint256 hashStop;
    ss >> locator >> hashStop;
    // The locator starts one block below the best header, at height 4 of 5, so that a peer with
    // the same tip still has a header to answer with.
    EXPECT_EQ(locator.vBlockHashes.front(), ptip->pprev->GetBlockHash());
    EXPECT_TRUE(hashStop.IsNull());
    // No mini chain: "askmblk" carries 0; then nothing while a mini block is
    // in flight or the peer is in step with us.
    const std::vector<test::SentMsg> vAsk = Of(v, "askmblk");
    ASSERT_EQ(vAsk.size(), 1u);
    EXPECT_EQ(Read<int32_t>(vAsk[0].second), 0);
    pnode->fWhitelisted = true; // a trickle on every pass
    State(pnode).nMiniBlocksInFlight = 1;
    EXPECT_TRUE(Of(Pass(pnode), "askmblk").empty());
    State(pnode).nMiniBlocksInFlight = 0;
    State(pnode).fMiniSynced = true;
    EXPECT_TRUE(Of(Pass(pnode), "askmblk").empty());
    State(pnode).fMiniSynced = false;
    // With both conditions cleared the request comes back, which shows that the two silent passes
    // were due to them and not to the timer.
    EXPECT_EQ(Of(Pass(pnode), "askmblk").size(), 1u);
}

TEST_F(SchedulerTest, BlockAnnouncements)
{
    CBlockIndex* pbase = tree.Extend(pgenesis, 3);
    // The tip is at height 12, so the nine-hash case announces heights 4 to 12 and the peer's best
    // block is then pbase at height 3.
    CBlockIndex* ptip = tree.Extend(pbase, 9);
    test::IndexTree::Activate(ptip);
    // Walks from the tip backwards and stores the hashes reversed, oldest first: n = 2 collects
    // heights 12 and 11 and queues 11, 12. The loop has no null check, so n must not exceed the
    // length of the chain.
    auto announce = [&](CNode* pnode, int n) {
        LOCK(pnode->cs_inventory);
        std::vector<uint256> v;
        for (const CBlockIndex* p = ptip; static_cast<int>(v.size()) < n; p = p->pprev) v.push_back(p->GetBlockHash());
        pnode->vBlockHashesToAnnounce.assign(v.rbegin(), v.rend());
    };
    struct Case {
        const char* strName;
        bool fWantsHeaders, fWantsCompact;
        int nHashes;
        bool fPeerHasTip;
        std::vector<std::string> vCommands;
    } cases[] = {
        {"prefers headers", true, false, 2, false, {"headers"}},
        {"neither preference", false, false, 2, false, {"inv"}},
        {"neither, header known", false, false, 2, true, {}},
        {"nine hashes", true, false, 9, false, {"inv"}},
        {"compact, two blocks, headers too", true, true, 2, false, {"headers"}},
        {"compact, two blocks", false, true, 2, false, {"inv"}},
    };
    for (const Case& c : cases) {
        // A new peer for each case, because a pass records which headers it has sent and that
        // would change the next case.
        CNode* pnode = Peer();
        pnode->fWhitelisted = true;
        Pass(pnode);
        {
            LOCK(cs_main);
            CNodeState& state = *FindNodeState(pnode->GetId());
            state.fWantsHeaders = c.fWantsHeaders;
            state.fWantsCompactAnnounce = c.fWantsCompact;
            // Unless the peer is to know the tip, its best block is the parent of the first
            // announced one, so the headers connect: with two hashes it is height 10 and the
            // announced blocks are 11 and 12.
            state.pindexPeerBest = c.fPeerHasTip ? ptip : ptip->GetAncestor(ptip->nHeight - c.nHashes);
        }
        announce(pnode, c.nHashes);
        std::vector<std::string> vCommands;
        for (const test::SentMsg& msg : Pass(pnode)) {
            if (msg.first != "headers" && msg.first != "inv" && msg.first != "cmpctblock") continue;
            vCommands.push_back(msg.first);
            if (msg.first == "inv") {
                // Only the last block.
                const std::vector<CInv> vInv = Read<std::vector<CInv>>(msg.second);
                ASSERT_EQ(vInv.size(), 1u) << c.strName;
                EXPECT_EQ(vInv[0].type, static_cast<uint32_t>(INV_BLOCK));
                EXPECT_EQ(vInv[0].hash, ptip->GetBlockHash()) << c.strName;
            }
            if (msg.first == "headers") {
                // Each entry of a headers message is a header followed by a transaction count of
                // zero, which reads back as a CBlock without transactions.
                EXPECT_EQ(Read<std::vector<CBlock>>(msg.second).size(), static_cast<size_t>(c.nHashes)) << c.strName;
            }
        }
        EXPECT_EQ(vCommands, c.vCommands) << c.strName;
    }

    // One block to a compact peer: the cached compact block.
    CNode* pcmpct = Peer();
    Pass(pcmpct);
    {
        LOCK(cs_main);
        CNodeState& state = *FindNodeState(pcmpct->GetId());
        state.fWantsCompactAnnounce = true;
        state.fWantsCompactWitness = true;
        state.pindexPeerBest = ptip->pprev;
    }
    auto pblock = std::make_shared<const CBlock2>(ptip->GetBlockHeader());
    {
        LOCK(cs_most_recent_block);
        // The hash must be that of the announced block for the cached copy to be used. The chain
        // is index-only, so there is no stored block from which a compact one could be built.
        most_recent_block_hash = ptip->GetBlockHash();
        most_recent_block2 = pblock;
        most_recent_compact_block = std::make_shared<const CBlockHeaderAndShortTxIDs>(*pblock, true);
    }
    announce(pcmpct, 1);
    const std::vector<test::SentMsg> v = Of(Pass(pcmpct), "cmpctblock");
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(Read<CBlockHeaderAndShortTxIDs>(v[0].second).header.GetHash(), ptip->GetBlockHash());
    // Sending the compact block also counts as sending its header, so the tip is recorded as the
    // latest header this peer got.
    EXPECT_EQ(State(pcmpct).pindexBestSentHeader, ptip);
}

TEST_F(SchedulerTest, RelayEntriesExpireAfter15Minutes)
{
    CMutableTransaction a, b;
    // The lock time is the only difference between the two transactions; it gives them different
    // hashes.
    a.nLockTime = 1;
    b.nLockTime = 2;
    LOCK(cs_main);
    AddToRelay(MakeSharedTransaction(a), 1000);
    // The same transaction again adds no second expiry entry; the time of the first insert stays
    // in force.
    AddToRelay(MakeSharedTransaction(a), 5000);
    EXPECT_EQ(vRelayExpiration.size(), 1u);
    // The first entry expires at 1000 + RELAY_TX_CACHE_TIME. At exactly that time it is still
    // kept, so both are present.
    AddToRelay(MakeSharedTransaction(b), 1000 + RELAY_TX_CACHE_TIME);
    EXPECT_EQ(mapRelay.size(), 2u);
    // One microsecond later the call drops the expired entry, even though the transaction it was
    // asked to add is already there.
    AddToRelay(MakeSharedTransaction(b), 1001 + RELAY_TX_CACHE_TIME);
    EXPECT_EQ(mapRelay.size(), 1u);
    EXPECT_EQ(mapRelay.count(CTransaction(b).GetHash()), 1u);
}

TEST_F(SchedulerTest, TrickleAnnouncesAtMost175)
{
    std::vector<uint256> vIds;
    {
        LOCK2(cs_main, mempool.cs);
        for (uint32_t i = 0; i < 200; i++) {
            // Each transaction spends an outpoint of its own, so none conflicts with or depends on
            // another.
            const SharedTransaction tx = test::MakeTx({test::ConfirmedOutpoint(i)}, 1, i);
            mempool.addUnchecked(tx->GetHash(), test::MakeEntry(tx, 10000 + i));
            vIds.push_back(tx->GetHash());
        }
    }
    CNode* pnode = Peer();
    pnode->fWhitelisted = true; // trickles on every pass
    {
        LOCK(pnode->cs_filter);
        // The peer has to want transactions, or the pass would announce none of them.
        pnode->fRelayTxes = true;
    }
    Pass(pnode);
    const uint256 gone = uint256S("6e");
    {
        LOCK(pnode->cs_inventory);
        pnode->setInventoryTxToSend.insert(vIds.begin(), vIds.end());
        pnode->setInventoryTxToSend.insert(gone);
    }
    std::set<uint256> announced;
    // 200 pool transactions leave in passes of 175 and 25, and the third pass finds nothing. The
    // unknown hash must not take one of those places.
    for (size_t nExpected : {size_t{175}, size_t{25}, size_t{0}}) {
        size_t nThisPass = 0;
        // A pass may split its hashes over several inv messages, so the count runs over all of
        // them.
        for (const test::SentMsg& msg : Of(Pass(pnode), "inv")) {
            for (const CInv& inv : Read<std::vector<CInv>>(msg.second)) {
                EXPECT_EQ(inv.type, static_cast<uint32_t>(INV_TX));
                announced.insert(inv.hash);
                nThisPass++;
            }
        }
        EXPECT_EQ(nThisPass, nExpected);
    }
    EXPECT_EQ(announced, std::set<uint256>(vIds.begin(), vIds.end()));
    {
        LOCK(pnode->cs_inventory);
        EXPECT_TRUE(pnode->setInventoryTxToSend.empty()) << "the one gone from the pool is dropped";
    }
    LOCK(cs_main);
    // Each announced transaction is also kept for relay, so that a peer asking for it can be
    // served; the unknown hash adds none.
    EXPECT_EQ(mapRelay.size(), 200u);
    mempool.clear();
}

// Two heights, 218018 and 305521, act as gates: a request may reach up to a gate but not beyond it
// until the tip stands on that gate. With the tip at 218017, height 218018 is allowed and 218019
// is not; with the tip at 218018, everything up to 305521 is.
TEST(SchedulerLayout, RequestGuardTable)
{
    const struct {
        int nTip, nHeight;
        bool fAllowed;
    } cases[] = {
        {218017, 218018, true},   {218017, 218019, false}, {218018, 218019, true}, {218018, 305521, true},
        {218018, 305522, false},  {305520, 305521, true},  {305520, 305522, false}, {305521, 305522, true},
        {305521, 400000, true},   {0, 1, true},
    };
    for (const auto& c : cases) {
        // The table lists the tip first, the function takes the requested height first.
        EXPECT_EQ(LayoutAllowsRequest(c.nHeight, c.nTip), c.fAllowed) << c.nTip << " " << c.nHeight;
    }
}

TEST_F(SchedulerTest, BlockRequestsStallingAndTimeouts)
{
    CBlockIndex* ptip = tree.Extend(pgenesis, 40);
    CNode* pnode = Peer();
    Pass(pnode);
    {
        LOCK(cs_main);
        FindNodeState(pnode->GetId())->pindexPeerBest = ptip;
    }
    std::vector<test::SentMsg> v = Of(Pass(pnode), "getdata");
    ASSERT_EQ(v.size(), 1u);
    const std::vector<CInv> vInv = Read<std::vector<CInv>>(v[0].second);
    ASSERT_EQ(vInv.size(), static_cast<size_t>(MAX_BLOCKS_IN_TRANSIT_PER_PEER));
    // Requests start with the oldest block the node lacks, the one right above genesis.
    EXPECT_EQ(vInv[0].hash, ptip->GetAncestor(1)->GetBlockHash());
    EXPECT_EQ(State(pnode).nBlocksRequested, MAX_BLOCKS_IN_TRANSIT_PER_PEER);
    // All of the peer's slots are taken, so a pass at the same time asks for nothing more,
    // although 40 blocks were on offer.
    EXPECT_TRUE(Of(Pass(pnode), "getdata").empty());

    // Past the download time-out (one peer: the target spacing).
    std::vector<std::string> vLines;
    // Exactly at the limit the peer is kept; the increment below takes the clock one microsecond
    // past it.
    g_nSchedulerNow = State(pnode).nDownloadStartMicros + Params().Consensus().nTargetSpacing * 1000000;
    EXPECT_TRUE(test::CategoryLines({}, [&] { Pass(pnode); }).empty());
    EXPECT_FALSE(pnode->fDisconnect);
    g_nSchedulerNow++;
    vLines = test::CategoryLines({}, [&] { Pass(pnode); });
    EXPECT_THAT(vLines, testing::Contains(strprintf("Timeout downloading block %s from peer=%d, disconnecting",
                                                    vInv[0].hash.ToString(), pnode->GetId())));
    EXPECT_TRUE(pnode->fDisconnect);

    // A peer holding up the window for more than 2 s.
    CNode* pstall = Peer();
    Pass(pstall);
    // One microsecond over the 2,000,000 allowed. The stall is set by hand here;
    // DownloadWindowAndStaller lets the scheduler start it.
    State(pstall).nStallStartMicros = g_nSchedulerNow - 2000001;
    vLines = test::CategoryLines({}, [&] { Pass(pstall); });
    EXPECT_THAT(vLines, testing::Contains(strprintf("Peer=%d is stalling block download, disconnecting", pstall->GetId())));
    EXPECT_TRUE(pstall->fDisconnect);
}

TEST_F(SchedulerTest, DownloadWindowAndStaller)
{
    // The chain has to be longer than the download window, or there would be no block past it to
    // hold back.
    CBlockIndex* ptip = tree.Extend(pgenesis, 1100);
    CNode* pslow = Peer();
    CNode* pfast = Peer();
    Pass(pslow);
    Pass(pfast);
    {
        LOCK(cs_main);
        FindNodeState(pslow->GetId())->pindexPeerBest = ptip;
        FindNodeState(pfast->GetId())->pindexPeerBest = ptip;
        // The slow peer holds every block of the window but the first.
        for (int h = 2; h <= static_cast<int>(BLOCK_DOWNLOAD_WINDOW); h++) {
            // Marked directly instead of through passes, which would stop at the limit of blocks
            // per peer.
            ASSERT_TRUE(MarkBlockAsInFlight(pslow->GetId(), ptip->GetAncestor(h)->GetBlockHash()));
        }
    }
    // The fast peer gets the one free block of the window, and nothing past it.
    std::vector<test::SentMsg> v = Of(Pass(pfast), "getdata");
    ASSERT_EQ(v.size(), 1u);
    const std::vector<CInv> vInv = Read<std::vector<CInv>>(v[0].second);
    ASSERT_EQ(vInv.size(), 1u);
    EXPECT_EQ(vInv[0].hash, ptip->GetAncestor(1)->GetBlockHash());
    // The fast peer still got a block, so nobody is holding it up yet.
    EXPECT_EQ(State(pslow).nStallStartMicros, 0);
    // Its block received, it has nothing in flight and waits for the slow
    // one: the stall clock of the slow peer starts.
    {
        LOCK(cs_main);
        MarkBlockAsReceived(vInv[0].hash);
        // Without this flag the block would be neither in flight nor on hand, and the next pass
        // would ask for it again instead of finding nothing to do.
        ptip->GetAncestor(1)->nStatus |= BLOCK_HAVE_DATA;
    }
    const std::vector<std::string> vLines = test::CategoryLines({"net"}, [&] { v = Of(Pass(pfast), "getdata"); });
    EXPECT_TRUE(v.empty());
    EXPECT_THAT(vLines, testing::Contains(strprintf("Stall started peer=%d", pslow->GetId())));
    // The stall is charged to the slow peer during the fast peer's pass; the slow peer's own pass
    // later acts on it.
    EXPECT_EQ(State(pslow).nStallStartMicros, g_nSchedulerNow);
    // Two seconds of it are allowed; past them the slow peer is dropped.
    const std::string strStalling = strprintf("Peer=%d is stalling block download, disconnecting", pslow->GetId());
    // The full timeout may elapse without a disconnect; it takes one microsecond more.
    g_nSchedulerNow += BLOCK_STALLING_TIMEOUT_MICROS;
    EXPECT_THAT(test::CategoryLines({}, [&] { Pass(pslow); }), testing::Not(testing::Contains(strStalling)));
    EXPECT_FALSE(pslow->fDisconnect);
    g_nSchedulerNow++;
    EXPECT_THAT(test::CategoryLines({}, [&] { Pass(pslow); }), testing::Contains(strStalling));
    EXPECT_TRUE(pslow->fDisconnect);
}

TEST_F(SchedulerTest, FeeFilter)
{
    // Fee filters came with protocol version 70013, so a peer at 70012 must not be sent one.
    CNode* pold = Peer(70012);
    EXPECT_TRUE(Of(Pass(pold), "feefilter").empty());
    CNode* pnode = Peer();
    std::vector<test::SentMsg> v = Of(Pass(pnode), "feefilter");
    ASSERT_EQ(v.size(), 1u);
    // An empty pool rounds to 0, raised to the minimum relay fee.
    EXPECT_EQ(Read<int64_t>(v[0].second), ::minRelayTxFee.GetFeePerKB());
    EXPECT_EQ(pnode->lastSentFeeFilter, ::minRelayTxFee.GetFeePerKB());
    // Unchanged: not sent again, though its time came.
    g_nSchedulerNow = pnode->nextSendTimeFeeFilter + 1;
    EXPECT_TRUE(Of(Pass(pnode), "feefilter").empty());
    // The next time is moved on even when nothing is sent, so an unchanged fee is not looked at
    // again on every pass.
    EXPECT_GT(pnode->nextSendTimeFeeFilter, g_nSchedulerNow);
}

TEST_F(SchedulerTest, MiniBlockRequests)
{
    // The peer lists mini heights 2 to 4 (the mini chain is empty: 1 is next).
    const auto List = [](CNode* pnode, int nHeight) {
        CQueuedMiniBlock entry;
        entry.strParentHash = uint256().GetHex();
        // The hash follows from the height, 1001 for height 1 up to 1004 for height 4, so a check
        // on a hash tells which height was asked for.
        entry.strHash = ArithToUint256(arith_uint256(1000 + nHeight)).GetHex();
        entry.nHeight = nHeight;
        State(pnode).mapOrderedMiniBlock[nHeight] = entry;
    };
    CNode* pnode = Peer();
    for (int nHeight = 2; nHeight <= 4; nHeight++) List(pnode, nHeight);
    // Height 1 is missing from the list, and without the next height nothing above it is requested
    // either.
    EXPECT_TRUE(Of(Pass(pnode), "getminidata").empty());

    // With the next height listed: two requests, oldest first, then none.
    List(pnode, 1);
    std::vector<test::SentMsg> v = Of(Pass(pnode), "getminidata");
    ASSERT_EQ(v.size(), 1u);
    std::vector<CInv> vInv = Read<std::vector<CInv>>(v[0].second);
    ASSERT_EQ(vInv.size(), 2u);
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(vInv[i].type, static_cast<uint32_t>(INV_MINI_BLOCK));
        EXPECT_EQ(vInv[i].hash, ArithToUint256(arith_uint256(1001 + i)));
    }
    EXPECT_EQ(State(pnode).nMiniBlocksInFlight, 2);
    {
        LOCK(cs_main);
        ASSERT_EQ(mapMiniBlocksInFlight.size(), 2u);
        // The map is keyed by the hash as hex text, while the request carries it in binary, hence
        // the conversion.
        const CQueuedMiniBlock& queued = mapMiniBlocksInFlight.at(vInv[0].hash.GetHex());
        EXPECT_EQ(queued.nHeight, 1);
        // The copy in the flight map keeps the flag unset; it is the entry in the peer's own list
        // that is marked as requested.
        EXPECT_FALSE(queued.fRequested);
        // This deadline is on the seconds clock, not the scheduler's: the mock time 1700000000
        // gives 1700000600.
        EXPECT_EQ(queued.nTimeout, GetTime() + 600);
        EXPECT_TRUE(State(pnode).mapOrderedMiniBlock.at(1).fRequested);
        EXPECT_EQ(State(pnode).mapOrderedMiniBlock.at(1).nTimeout, GetTime() + 600);
        // Two requests are the limit for a peer, so height 3 stays unmarked and can still be asked
        // of someone else.
        EXPECT_FALSE(State(pnode).mapOrderedMiniBlock.at(3).fRequested);
    }
    EXPECT_TRUE(Of(Pass(pnode), "getminidata").empty());

    // A second peer listing the same mini blocks: those in flight are passed
    // over; one slot left takes one; none while a full block is in flight.
    CNode* pother = Peer();
    for (int nHeight = 1; nHeight <= 4; nHeight++) List(pother, nHeight);
    // One of the two slots is taken, so at most one mini block may be requested.
    State(pother).nMiniBlocksInFlight = 1;
    State(pother).nBlocksRequested = 1;
    EXPECT_TRUE(Of(Pass(pother), "getminidata").empty());
    State(pother).nBlocksRequested = 0;
    v = Of(Pass(pother), "getminidata");
    ASSERT_EQ(v.size(), 1u);
    vInv = Read<std::vector<CInv>>(v[0].second);
    ASSERT_EQ(vInv.size(), 1u);
    // Heights 1 and 2 are in flight from the first peer, so the single free slot goes to height 3,
    // hash 1003.
    EXPECT_EQ(vInv[0].hash, ArithToUint256(arith_uint256(1003)));
    EXPECT_EQ(State(pother).nMiniBlocksInFlight, 2);

    // A peer in step with our mini chain is asked for none.
    CNode* psynced = Peer();
    for (int nHeight = 1; nHeight <= 4; nHeight++) List(psynced, nHeight + 10);
    // Height 1 meets the next-height condition, and hashes 1011 to 1014 are in flight from nobody,
    // so neither rule explains the silence; the synced flag does.
    List(psynced, 1);
    State(psynced).fMiniSynced = true;
    EXPECT_TRUE(Of(Pass(psynced), "getminidata").empty());
}

TEST_F(SchedulerTest, MiniBlocksAskedOfALeavingPeerLeaveFlightAtOnce)
{
    // Listed as a "recmblk" stores it: by hash and by height.
    CNode* pnode = Peer();
    for (int nHeight = 1; nHeight <= 2; nHeight++) {
        CQueuedMiniBlock entry;
        entry.strParentHash = uint256().GetHex();
        entry.strHash = ArithToUint256(arith_uint256(2000 + nHeight)).GetHex();
        entry.nHeight = nHeight;
        // Both maps are filled because a listed mini block is found by hash as well as by height.
        State(pnode).mapMiniAnnouncedByHash[entry.strHash] = entry;
        State(pnode).mapOrderedMiniBlock[nHeight] = entry;
    }
    ASSERT_EQ(Of(Pass(pnode), "getminidata").size(), 1u);
    const std::string strOther = ArithToUint256(arith_uint256(2003)).GetHex();
    {
        LOCK(cs_main);
        ASSERT_EQ(mapMiniBlocksInFlight.size(), 2u);
        // An entry this peer never listed. It has to survive, which shows that only the leaving
        // peer's requests are removed and the map is not simply emptied.
        mapMiniBlocksInFlight[strOther].strHash = strOther;
    }
    // Its requests go with it, not after their deadline; another's stays.
    env.Finalize(pnode);
    LOCK(cs_main);
    ASSERT_EQ(mapMiniBlocksInFlight.size(), 1u);
    EXPECT_EQ(mapMiniBlocksInFlight.begin()->first, strOther);
}
