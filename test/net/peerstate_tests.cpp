// The peer logic's per-peer records and block download bookkeeping over an
// in-memory block index: one table of steps run in order on two peers, each
// with the state it must leave; then the clean-up when peers go away.
#include "net/net_processing.h"
#include "net/net_processing_state.h"

#include "base/sync.h"
#include "base/utiltime.h"
#include "util/indextree.h"
#include "validation/validation.h"

#include "peerlogic_env.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

/** What one step must leave behind. */
struct Expect {
    // What the step's lambda returns: for some steps the answer of the function under test, for
    // others a check the lambda makes itself, such as whether the stored hash is null.
    bool fResult;
    // The counters of both peers. A's request count is also compared with the length of its
    // in-flight list, so list and counter cannot drift apart unnoticed.
    int nRequestedA, nValidA, nRequestedB, nValidB;
    // Counts peers, not blocks, and requests without an index entry do not add to it.
    int nPeersWithValidated;
    // Requests of both peers together. It is 2 when A waits for ptip and an unindexed hash, and 1
    // again once the latter is received.
    size_t nInFlight;
    int nBestHeightA; //!< height of A's pindexPeerBest, -1: none
    // Steps set this flag to true beforehand, so that an expected false proves the call cleared
    // it.
    bool fMiniSyncedA;
};

// A step starts from the state the previous one left, so inserting, removing or reordering steps
// changes the expected values of those after it.
struct Step {
    std::string strName;
    std::function<bool()> act;
    Expect expect;
};

} // namespace

// Runs the table under one hold of cs_main, with the lambdas working directly on the two peer
// records, then checks the statistics and PeerHasHeader on the state the last step leaves.
TEST(PeerState, DownloadBookkeepingTable)
{
    test::PeerLogicEnv env;
    // The blocks of this tree can be looked up by hash in mapBlockIndex, unlike those of the tree
    // made with false below.
    test::IndexTree tree(true);
    CBlockIndex* pgenesis = tree.Add(nullptr, 1, 1600000000);
    CBlockIndex* ptip = tree.Extend(pgenesis, 5);             // heights 1..5
    CBlockIndex* pfork = tree.Extend(ptip->GetAncestor(4), 1); // height 5, same work as ptip
    CBlockIndex* plow = ptip->GetAncestor(2);
    test::IndexTree unindexed(false);
    CBlockIndex* plater = unindexed.Extend(ptip, 2); // height 7, not in mapBlockIndex yet
    const uint256 hashUnknown = uint256S("ab");

    const NodeId a = env.AddPeer()->GetId();
    const NodeId b = env.AddPeer()->GetId();
    // Declared after env, so the lock is released before env's destructor finalizes the peers.
    LOCK(cs_main);
    // These pointers serve the whole test. They stay usable because neither peer is finalized
    // before the end.
    CNodeState* pa = FindNodeState(a);
    CNodeState* pb = FindNodeState(b);
    ASSERT_TRUE(pa && pb);

    CNodeStateStats fresh;
    ASSERT_TRUE(GetNodeStateStats(a, fresh));
    EXPECT_EQ(fresh.nMisbehaviorScore, 0);
    // -1 stands for "no such block", as height 0 would be a real one, the genesis block.
    EXPECT_EQ(fresh.nPeerBestHeight, -1);
    EXPECT_EQ(fresh.nCommonAncestorHeight, -1);
    EXPECT_TRUE(fresh.vInFlightHeights.empty());
    CNodeStateStats untouched;
    // A preset score shows that a failed lookup leaves the caller's value alone. No peer has the
    // id 9999.
    untouched.nMisbehaviorScore = 7;
    EXPECT_FALSE(GetNodeStateStats(9999, untouched));
    EXPECT_EQ(untouched.nMisbehaviorScore, 7);

    std::list<QueuedBlock>::iterator itFirst;
    int64_t nStartA = 0;
    const std::vector<Step> steps{
        {"first request to an idle peer",
         [&] {
             const bool f = MarkBlockAsInFlight(a, ptip->GetBlockHash(), ptip);
             EXPECT_NE(pa->nDownloadStartMicros, 0);
             return f;
         },
         {true, 1, 1, 0, 0, 1, 1, -1, false}},
        {"same block from the same peer changes nothing",
         [&] {
             std::list<QueuedBlock>::iterator it;
             // Although the answer is false, the iterator is still set, to the entry that already
             // exists, so a caller can go on with it.
             const bool f = MarkBlockAsInFlight(a, ptip->GetBlockHash(), ptip, &it);
             EXPECT_EQ(it->hashRequested, ptip->GetBlockHash());
             EXPECT_EQ(it->pPartialBlock, nullptr);
             return f;
         },
         {false, 1, 1, 0, 0, 1, 1, -1, false}},
        {"a request without index entry counts no validated header",
         [&] { return MarkBlockAsInFlight(a, hashUnknown, nullptr, &itFirst); },
         {true, 2, 1, 0, 0, 1, 2, -1, false}},
        {"receiving an entry that is not the first keeps the start time",
         [&] {
             nStartA = pa->nDownloadStartMicros;
             pa->fMiniSynced = true;
             // Five seconds forward, so that a start time wrongly reset to now would differ from
             // nStartA. The shift stays in force for the following steps and is taken back after
             // the loop.
             SetWallClockOffsetForTest(5000000);
             const bool f = MarkBlockAsReceived(hashUnknown);
             EXPECT_EQ(pa->nDownloadStartMicros, nStartA);
             return f;
         },
         {true, 1, 1, 0, 0, 1, 1, -1, false}},
        {"an unknown hash is not received and leaves fMiniSynced",
         [&] {
             // Set again because the previous step cleared it. It must survive this call, since
             // nothing was received, and is cleared by the next step, when A loses its block to B.
             pa->fMiniSynced = true;
             return MarkBlockAsReceived(uint256S("cd"));
         },
         {false, 1, 1, 0, 0, 1, 1, -1, true}},
        {"another peer takes the block over",
         [&] { return MarkBlockAsInFlight(b, ptip->GetBlockHash(), ptip); }, {true, 0, 0, 1, 1, 1, 1, -1, false}},
        {"receiving the first entry moves the start to now",
         [&] {
             // The takeover left A without requests, so plow becomes the first entry of its list
             // and the unindexed hash the second.
             MarkBlockAsInFlight(a, plow->GetBlockHash(), plow);
             MarkBlockAsInFlight(a, hashUnknown, nullptr);
             // Values that cannot come from the clock: after plow is received the start must be
             // close to now, with one second allowed for the time between the two readings, and
             // the stall time must be back to 0.
             pa->nDownloadStartMicros = 1;
             pa->nStallStartMicros = 42;
             const bool f = MarkBlockAsReceived(plow->GetBlockHash());
             EXPECT_GE(pa->nDownloadStartMicros, GetTimeMicros() - 1000000);
             EXPECT_EQ(pa->nStallStartMicros, 0);
             // Never moved back.
             const int64_t nFuture = GetTimeMicros() + 3600000000LL;
             // The unindexed hash is now A's first entry, so receiving it would move the start to
             // now. With a start an hour ahead the later time must win.
             pa->nDownloadStartMicros = nFuture;
             MarkBlockAsReceived(hashUnknown);
             EXPECT_EQ(pa->nDownloadStartMicros, nFuture);
             return f;
         },
         {true, 0, 0, 1, 1, 1, 1, -1, false}},
        {"an announced indexed block becomes the best",
         [&] {
             // plow is indexed, so it becomes the best block at height 2 at once and no hash is
             // left waiting.
             UpdateBlockAvailability(a, plow->GetBlockHash());
             return pa->hashPeerUnindexedBest.IsNull();
         },
         {true, 0, 0, 1, 1, 1, 1, 2, false}},
        {"an unindexed hash is stored, a second replaces it",
         [&] {
             // Neither hash is in mapBlockIndex. There is room for one waiting hash, so the later
             // one stays, and the best block remains at height 2.
             UpdateBlockAvailability(a, hashUnknown);
             UpdateBlockAvailability(a, plater->GetBlockHash());
             return pa->hashPeerUnindexedBest == plater->GetBlockHash();
         },
         {true, 0, 0, 1, 1, 1, 1, 2, false}},
        {"the stored hash is adopted once indexed with work",
         [&] {
             // The map entry is needed just for the lookup by hash and is taken out again.
             // pindexPeerBest goes on pointing at plater, which the next step relies on.
             mapBlockIndex[plater->GetBlockHash()] = plater;
             ProcessBlockAvailability(a);
             mapBlockIndex.erase(plater->GetBlockHash());
             return pa->hashPeerUnindexedBest.IsNull();
         },
         {true, 0, 0, 1, 1, 1, 1, 7, false}},
        {"less work does not replace the best",
         [&] {
             // ptip at height 5 has less work than plater at height 7, so the announcement is
             // found in the index but changes nothing.
             UpdateBlockAvailability(a, ptip->GetBlockHash());
             return pa->pindexPeerBest == plater;
         },
         {true, 0, 0, 1, 1, 1, 1, 7, false}},
        {"equal work replaces the best",
         [&] {
             // Put back by hand, since pfork could not replace plater with its greater work. ptip
             // and pfork tie at height 5, and on a tie the newly announced block wins.
             pa->pindexPeerBest = ptip;
             UpdateBlockAvailability(a, pfork->GetBlockHash());
             return pa->pindexPeerBest == pfork;
         },
         {true, 0, 0, 1, 1, 1, 1, 5, false}},
    };

    for (const Step& step : steps) {
        SCOPED_TRACE(step.strName);
        EXPECT_EQ(step.act(), step.expect.fResult);
        EXPECT_EQ(pa->nBlocksRequested, step.expect.nRequestedA);
        EXPECT_EQ(pa->nBlocksRequestedValidHeaders, step.expect.nValidA);
        EXPECT_EQ(pb->nBlocksRequested, step.expect.nRequestedB);
        EXPECT_EQ(pb->nBlocksRequestedValidHeaders, step.expect.nValidB);
        EXPECT_EQ(static_cast<int>(pa->lBlocksInFlight.size()), step.expect.nRequestedA);
        // These totals cover both peers, so a takeover must leave them unchanged while the
        // counters of A and B swap.
        const CPeerLogicCounters counters = GetPeerLogicCountersForTest();
        EXPECT_EQ(counters.nPeersWithValidatedDownloads, step.expect.nPeersWithValidated);
        EXPECT_EQ(counters.nBlocksInFlight, step.expect.nInFlight);
        EXPECT_EQ(pa->pindexPeerBest ? pa->pindexPeerBest->nHeight : -1, step.expect.nBestHeightA);
        EXPECT_EQ(pa->fMiniSynced, step.expect.fMiniSyncedA);
    }
    SetWallClockOffsetForTest(0);

    // The statistics copy the heights of the entries with an index entry, in order.
    MarkBlockAsInFlight(b, uint256S("ef"), nullptr);
    // B now holds ptip from the takeover, a hash without an index entry, and plow.
    MarkBlockAsInFlight(b, plow->GetBlockHash(), plow);
    pb->pindexCommonAncestor = plow;
    CNodeStateStats stats;
    // A value already in the vector shows that heights are appended: -9 stays in front, then come
    // 5 and 2, and the unindexed request is left out.
    stats.vInFlightHeights.push_back(-9);
    ASSERT_TRUE(GetNodeStateStats(b, stats));
    EXPECT_EQ(stats.vInFlightHeights, (std::vector<int32_t>{-9, 5, 2}));
    EXPECT_EQ(stats.nCommonAncestorHeight, 2);

    // A's best is pfork, which branches off at height 4. It therefore has plow at height 2 below
    // it, but not ptip, which has the same height on the other branch.
    EXPECT_TRUE(PeerHasHeader(pa, plow));
    EXPECT_FALSE(PeerHasHeader(pa, ptip));
    // B has announced nothing, and its pindexCommonAncestor being plow does not count. A header we
    // sent it does: with ptip as the best sent header, its ancestor plow is known too.
    EXPECT_FALSE(PeerHasHeader(pb, plow));
    pb->pindexBestSentHeader = ptip;
    EXPECT_TRUE(PeerHasHeader(pb, plow));
}

// Gives four peers different roles, then finalizes them one by one and checks that the global
// counters lose exactly what each had added.
TEST(PeerState, PreferredPeersFetchFlagsAndCleanUp)
{
    test::PeerLogicEnv env;
    test::IndexTree tree(true);
    CBlockIndex* ptip = tree.Extend(tree.Add(nullptr, 1, 1600000000), 3);

    CNode* pin = env.AddPeer(true);
    CNode* pout = env.AddPeer(false, "127.0.0.1:18445");
    CNode* pwhite = env.AddPeer(true, "127.0.0.1:18446");
    // Set after AddPeer has already initialized the record, which is why the preference is
    // recomputed explicitly below.
    pwhite->fWhitelisted = true;
    CNode* poneshot = env.AddPeer(false, "127.0.0.1:18447");
    poneshot->fOneShot = true;
    {
        LOCK(cs_main);
        for (CNode* pnode : {pin, pout, pwhite, poneshot}) RecomputePreferredPeer(FindNodeState(pnode->GetId()), pnode);
        EXPECT_FALSE(FindNodeState(pin->GetId())->fPreferredPeer);
        EXPECT_TRUE(FindNodeState(pout->GetId())->fPreferredPeer);
        EXPECT_TRUE(FindNodeState(pwhite->GetId())->fPreferredPeer);
        EXPECT_FALSE(FindNodeState(poneshot->GetId())->fPreferredPeer);
        // The outbound peer and the whitelisted inbound one. The one-shot peer is outbound too but
        // does not count.
        EXPECT_EQ(GetPeerLogicCountersForTest().nPreferredDownload, 2);
        // Recomputing does not count a peer twice.
        RecomputePreferredPeer(FindNodeState(pout->GetId()), pout);
        EXPECT_EQ(GetPeerLogicCountersForTest().nPreferredDownload, 2);

        // The witness flag needs both our service bit and the peer's.
        FindNodeState(pin->GetId())->fWitnessPeer = true;
        // This peer was added with NODE_NONE as our offered services, so its own witness flag is
        // not enough.
        EXPECT_EQ(GetFetchFlags(pin, ptip, Params().Consensus()), 0u);

        // Work that FinalizeNode must undo.
        CNodeState* pstate = FindNodeState(pout->GetId());
        pstate->fHeaderSyncStarted = true;
        // The flag and the global counter belong together: finalizing a peer with the flag set
        // must bring the counter back to 0.
        nSyncStarted++;
        pstate->fConnectedOutbound = true;
        MarkBlockAsInFlight(pout->GetId(), ptip->GetBlockHash(), ptip);
        MarkBlockAsInFlight(pin->GetId(), uint256S("77"), nullptr);
        CNodeState* pmis = FindNodeState(poneshot->GetId());
        pmis->fConnectedOutbound = true;
        // One point is enough to lose the address book update, even for a connected outbound peer.
        pmis->nMisbehaviorScore = 1;
    }
    {
        // This node is not in env's list of ids, so env would not clean up its record. It has to
        // be finalized here, before the node goes out of scope.
        CNode node(99, NODE_WITNESS, 0, INVALID_SOCKET, CAddress(), 0, 0, "", true);
        InitializeNode(&node, env.connman);
        LOCK(cs_main);
        FindNodeState(99)->fWitnessPeer = true;
        EXPECT_EQ(GetFetchFlags(&node, ptip, Params().Consensus()), static_cast<uint32_t>(INV_WITNESS_FLAG));
        FindNodeState(99)->fWitnessPeer = false;
        EXPECT_EQ(GetFetchFlags(&node, ptip, Params().Consensus()), 0u);
        // Starts as true to show that FinalizeNode writes the answer itself instead of leaving the
        // caller's value.
        bool fUpdate = true;
        FinalizeNode(99, fUpdate);
        EXPECT_FALSE(fUpdate);
    }

    // Only a connected outbound peer with no points asks for the address book update.
    EXPECT_TRUE(env.Finalize(pout));
    EXPECT_FALSE(env.Finalize(poneshot));
    EXPECT_FALSE(env.Finalize(pin));
    CPeerLogicCounters counters = GetPeerLogicCountersForTest();
    EXPECT_EQ(counters.nSyncStarted, 0);
    EXPECT_EQ(counters.nBlocksInFlight, 0u);
    // The whitelisted peer is the one still counted.
    EXPECT_EQ(counters.nPreferredDownload, 1);
    EXPECT_FALSE(env.Finalize(pwhite));
    counters = GetPeerLogicCountersForTest();
    EXPECT_EQ(counters.nPreferredDownload, 0);
    EXPECT_EQ(counters.nPeersWithValidatedDownloads, 0);
    // Taken just for reading the map. With all peers finalized, env's destructor has no ids left
    // to finalize.
    LOCK(cs_main);
    EXPECT_TRUE(mapNodeState.empty());
}
