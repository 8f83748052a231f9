// The peer logic's listener of validation events, in-process on socket-less
// peers of a test connection manager over index-only chains: tip
// announcements, orphans settled by blocks, rejects of invalid blocks, the
// choice of compact-block announcers and fast announcements.
#include "net/net_processing.h"
#include "net/net_processing_listener.h"
#include "net/net_processing_state.h"

#include "base/sync.h"
#include "base/utiltime.h"
#include "util/indextree.h"
#include "validation/validation.h"
#include "validation/validationstate.h"

#include "log_capture.h"
#include "peerlogic_env.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

// Returns a copy taken under cs_inventory, so callers can compare the list after the lock is
// released.
std::vector<uint256> Announced(CNode* pnode)
{
    LOCK(pnode->cs_inventory);
    return pnode->vBlockHashesToAnnounce;
}

// Walks back from pto and reverses, giving the hashes oldest first, without pfrom and with pto.
// pfrom must be pto itself (empty result), an ancestor of it, or null; otherwise the walk runs
// past genesis into a null pointer.
std::vector<uint256> Hashes(const CBlockIndex* pfrom, const CBlockIndex* pto)
{
    std::vector<uint256> v;
    for (const CBlockIndex* p = pto; p != pfrom; p = p->pprev) v.push_back(p->GetBlockHash());
    std::reverse(v.begin(), v.end());
    return v;
}

// Keeps the command names and drops the payloads; a test that compares payloads calls TakeSent
// itself. Messages returned once are not returned again, so each call shows what was sent since
// the last one.
std::vector<std::string> Commands(CNode* pnode)
{
    std::vector<std::string> v;
    for (const test::SentMsg& msg : test::PeerLogicEnv::TakeSent(pnode)) v.push_back(msg.first);
    return v;
}

class ListenerTest : public ::testing::Test
{
protected:
    ListenerTest() : listener(&env.connman), tree(true) {}

    void SetUp() override
    {
        // A fixed clock keeps the block times below, all given relative to 1700000000, recent or
        // old in the same way on every run.
        SetMockTime(1700000000);
        // The latch outlives a test: once initial download has ended it stays ended, so it is
        // reset both here and in TearDown.
        ResetInitialBlockDownloadLatchForTest();
        pgenesis = tree.Add(nullptr, 1, 1700000000 - 5000);
    }

    void TearDown() override
    {
        SetMockTime(0);
        ResetInitialBlockDownloadLatchForTest();
        // These containers are globals, not fixture members. Peer ids or block hashes left in them
        // would leak into the next test.
        LOCK(cs_main);
        lNodesAnnouncingHeaderAndIDs.clear();
        mapBlockSource.clear();
    }

    // Each call takes a new port (30000, 30001, ...), so the peers have distinct addresses. The
    // starting height is set after the handshake so that the handshake cannot overwrite it.
    CNode* Peer(int nStartingHeight = -1)
    {
        CNode* pnode = env.AddPeer(true, "127.0.0.1:" + std::to_string(30000 + nPeers++));
        test::PeerLogicEnv::Handshake(pnode);
        pnode->nStartingHeight = nStartingHeight;
        return pnode;
    }

    /** The tip recent, so the node is out of initial download. */
    CBlockIndex* ActiveRecentChain(int nLength)
    {
        CBlockIndex* ptip = tree.Extend(pgenesis, nLength, 0x20000000, 1700000000 - nLength);
        test::IndexTree::Activate(ptip);
        EXPECT_FALSE(IsInitialBlockDownload());
        return ptip;
    }

    // Writes the flags straight into the node state instead of exchanging messages. The peer must
    // already have a node state, as one made by Peer() does, since the lookup is not checked.
    void CompactPeer(CNode* pnode)
    {
        LOCK(cs_main);
        CNodeState* state = FindNodeState(pnode->GetId());
        state->fCompactVersionOk = true;
        state->fSendsCompactBlocks = true;
    }

    // Must stay declared before listener: members are built in this order, and listener is given
    // the address of env.connman.
    test::PeerLogicEnv env;
    PeerLogicValidation listener;
    test::IndexTree tree;
    CBlockIndex* pgenesis = nullptr;
    int nPeers = 0;
};

} // namespace

TEST_F(ListenerTest, TipAnnouncements)
{
    CNode* pAny = Peer(-1);
    // These two peers sit on either side of the limit, which is the starting height less 2,000:
    // 3,000 here and 2,999 for the next peer, against a new tip at 3,000.
    CNode* pHigh = Peer(5000);
    CNode* pLow = Peer(4999);
    CBlockIndex* pfork = tree.Extend(pgenesis, 2988);
    CBlockIndex* p12 = tree.Extend(pfork, 12); // height 3000

    // Twelve connected: the eight newest, oldest first; not to a peer that
    // started at 5,000 (3,000 is not above 3,000), to one at 4,999.
    listener.UpdatedBlockTip(p12, pfork, false);
    // Hashes leaves out its start, so starting from height 2992 gives 2993 to 3000, eight hashes;
    // 2989 to 2992 are connected but not announced.
    const std::vector<uint256> vNewest8 = Hashes(p12->GetAncestor(2992), p12);
    EXPECT_EQ(Announced(pAny), vNewest8);
    EXPECT_TRUE(Announced(pHigh).empty());
    EXPECT_EQ(Announced(pLow), vNewest8);
    EXPECT_EQ(env.connman.GetBestHeight(), 3000);

    // Three connected: those three, oldest first, after the earlier ones.
    CBlockIndex* p3 = tree.Extend(p12, 3);
    listener.UpdatedBlockTip(p3, p12, false);
    std::vector<uint256> vExpected = vNewest8;
    // Nothing has sent the queue in between, so the new hashes are appended to the eight, making
    // eleven.
    for (const uint256& h : Hashes(p12, p3)) vExpected.push_back(h);
    EXPECT_EQ(Announced(pAny), vExpected);

    // During initial download: nothing queued, the best height and time move.
    SetMockTime(1700000500);
    CBlockIndex* p1 = tree.Extend(p3, 1);
    listener.UpdatedBlockTip(p1, p3, true);
    EXPECT_EQ(Announced(pAny), vExpected);
    EXPECT_EQ(env.connman.GetBestHeight(), 3004);
    EXPECT_EQ(nTimeBestReceived.load(), 1700000500);
}

TEST_F(ListenerTest, BlockTransactionErasesOrphans)
{
    CNode* pnode = Peer();
    const COutPoint spent(uint256S("aa"), 1);
    // All these transactions spend the same outpoint and differ only in nSequence, which gives
    // each its own txid; with equal ones the second AddOrphanTx would meet a duplicate.
    auto orphan = [&](uint32_t n) {
        CMutableTransaction mtx;
        mtx.vin.resize(1);
        mtx.vin[0].prevout = spent;
        mtx.vin[0].nSequence = n;
        mtx.vout.resize(1);
        mtx.vout[0].nValue = 1;
        return MakeSharedTransaction(mtx);
    };
    {
        LOCK(cs_main);
        ASSERT_TRUE(AddOrphanTx(orphan(1), pnode->GetId()));
        ASSERT_TRUE(AddOrphanTx(orphan(2), pnode->GetId()));
    }
    // This one is never added as an orphan, so the two stored ones can go only because they
    // conflict with it over the shared input.
    const CTransaction tx(*orphan(3));
    // Outside a block: nothing.
    EXPECT_TRUE(test::CategoryLines({"mempool"}, [&] { listener.SyncTransaction(tx, nullptr, -1); }).empty());
    EXPECT_EQ(mapOrphanTransactions.size(), 2u);
    EXPECT_THAT(test::CategoryLines({"mempool"}, [&] { listener.SyncTransaction2(tx, nullptr, 3); }),
                testing::ElementsAre("Erased 2 orphan tx included or conflicted by block"));
    LOCK(cs_main);
    EXPECT_TRUE(mapOrphanTransactions.empty());
    // The index by spent outpoint has to empty together with the main map, or it would still refer
    // to erased orphans.
    EXPECT_TRUE(mapOrphanTransactionsByPrev.empty());
}

TEST_F(ListenerTest, InvalidBlockRejectedAndPunished)
{
    CNode* pnode = Peer();
    pnode->fWhitelisted = true;
    CBlock2 block;
    block.nNonce = 77;
    {
        LOCK(cs_main);
        // BlockChecked2 receives only the block and its state, so this entry is what links the
        // block to the peer that sent it.
        mapBlockSource.emplace(block.GetHash(), std::make_pair(pnode->GetId(), true));
    }
    CValidationState state;
    state.DoS(100, false, REJECT_INVALID, std::string(120, 'r'));
    listener.BlockChecked2(block, state);
    LOCK(cs_main);
    const CNodeState* nodestate = FindNodeState(pnode->GetId());
    ASSERT_EQ(nodestate->vPendingRejects.size(), 1u);
    // The reason of 120 characters is cut to 111 before it is queued.
    EXPECT_EQ(nodestate->vPendingRejects[0].strReason, std::string(111, 'r'));
    EXPECT_EQ(nodestate->vPendingRejects[0].hashRejected, block.GetHash());
    // Whitelisting does not keep the score from rising by the full 100.
    EXPECT_EQ(nodestate->nMisbehaviorScore, 100);
    EXPECT_TRUE(mapBlockSource.empty());
}

TEST_F(ListenerTest, CompactAnnouncerChoice)
{
    ActiveRecentChain(3);
    CNode* vPeers[4];
    for (CNode*& p : vPeers) {
        p = Peer();
        CompactPeer(p);
    }
    CBlock3 block;
    block.nNonce = 5;
    // The source is entered anew for each call because the listener removes it when it handles the
    // block. emplace does not overwrite, so a leftover entry would credit the earlier peer.
    auto checked = [&](NodeId source) {
        {
            LOCK(cs_main);
            mapBlockSource.emplace(block.GetHash(), std::make_pair(source, true));
        }
        listener.BlockChecked3(block, CValidationState());
    };
    // Two other blocks in flight: no choice.
    {
        LOCK(cs_main);
        ASSERT_TRUE(MarkBlockAsInFlight(vPeers[1]->GetId(), uint256S("01")));
        ASSERT_TRUE(MarkBlockAsInFlight(vPeers[1]->GetId(), uint256S("02")));
    }
    checked(vPeers[0]->GetId());
    EXPECT_TRUE(Commands(vPeers[0]).empty());
    {
        LOCK(cs_main);
        MarkBlockAsReceived(uint256S("01"));
        MarkBlockAsReceived(uint256S("02"));
    }
    // Nothing else in flight: the first three are chosen; a fourth stops the oldest.
    for (int i = 0; i < 3; i++) checked(vPeers[i]->GetId());
    // Reading the commands also empties the queues, so the check of peer 0 below finds just the
    // stop message.
    for (int i = 0; i < 3; i++) EXPECT_THAT(Commands(vPeers[i]), testing::ElementsAre("sendcmpct"));
    checked(vPeers[3]->GetId());
    const std::vector<test::SentMsg> vStop = test::PeerLogicEnv::TakeSent(vPeers[0]);
    ASSERT_EQ(vStop.size(), 1u);
    EXPECT_EQ(vStop[0].first, "sendcmpct");
    // The first byte is the announce flag of sendcmpct: 00 asks the peer to stop, 01 in the
    // message to peer 3 asks it to start.
    EXPECT_EQ(HexStr(vStop[0].second.begin(), vStop[0].second.end()), "000000000000000000");
    const std::vector<test::SentMsg> vStart = test::PeerLogicEnv::TakeSent(vPeers[3]);
    ASSERT_EQ(vStart.size(), 1u);
    EXPECT_EQ(HexStr(vStart[0].second.begin(), vStart[0].second.end()), "010000000000000000");
    LOCK(cs_main);
    // The list runs from oldest to newest choice: 0, 1, 2 loses its front and gains 3 at the back.
    EXPECT_THAT(lNodesAnnouncingHeaderAndIDs,
                testing::ElementsAre(vPeers[1]->GetId(), vPeers[2]->GetId(), vPeers[3]->GetId()));
}

TEST_F(ListenerTest, FastAnnouncementOncePerHeight)
{
    CBlockIndex* pparent = ActiveRecentChain(2);
    // Siblings at height 3; the differing times give them different hashes.
    CBlockIndex* pA = tree.Add(pparent, 0x20000000, 1700000001);
    CBlockIndex* pB = tree.Add(pparent, 0x20000000, 1700000002);
    CNode* pnode = Peer();
    {
        LOCK(cs_main);
        CNodeState* state = FindNodeState(pnode->GetId());
        state->fWantsCompactAnnounce = true;
        state->fWantsCompactWitness = true;
        // A compact block is sent only to a peer known to have the parent, so the parent is set as
        // its best block.
        state->pindexPeerBest = pparent;
    }
    auto pblockA = std::make_shared<const CBlock2>(pA->GetBlockHeader());
    auto pblockB = std::make_shared<const CBlock2>(pB->GetBlockHeader());
    const std::vector<std::string> vLines = test::CategoryLines({"net"}, [&] {
        listener.NewPoWValidBlock2(pA, pblockA);
        listener.NewPoWValidBlock2(pB, pblockB);
    });
    EXPECT_THAT(Commands(pnode), testing::ElementsAre("cmpctblock"));
    EXPECT_THAT(vLines, testing::Contains(testing::HasSubstr("PeerLogicValidation::NewPoWValidBlock2 sending header-and-ids " +
                                                             pA->GetBlockHash().ToString())));
    {
        // The second block at the same height must not replace the cached one. Comparing the
        // shared pointers also shows that the very object passed in is kept, not a copy.
        LOCK(cs_most_recent_block);
        EXPECT_EQ(most_recent_block_hash, pA->GetBlockHash());
        EXPECT_EQ(most_recent_block2, pblockA);
    }
    LOCK(cs_main);
    EXPECT_EQ(FindNodeState(pnode->GetId())->pindexBestSentHeader, pA);
}
