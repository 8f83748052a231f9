// Announcements, data requests and transaction relay in-process: socket-less
// peers of a test connection manager over a connected regtest chain whose
// coinbases pay the script hash of OP_TRUE; the messages go through
// ProcessMessage (or the receive step where its failure line matters) and
// the answers are read back from the peers' send queues.
#include "net/net_processing.h"
#include "net/net_processing_branches.h"
#include "net/net_processing_relay.h"
#include "net/net_processing_send.h"
#include "net/net_processing_state.h"

#include "base/args.h"
#include "base/sync.h"
#include "base/utiltime.h"
#include "mempool/txmempool.h"
#include "util/blockbuilder.h"
#include "util/indextree.h"
#include "validation/connected_chain_env.h"
#include "validation/validation.h"

#include "log_capture.h"
#include "peerlogic_env.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using testing::Contains;
using testing::HasSubstr;
using testing::Not;

namespace {

// Serializes at the type and version that Stream reads with, so a payload made here can be read
// back by the tests. The version carries no witness flag, so a transaction is written in the form
// PROTOCOL_VERSION alone selects; a test that expects the witness-free form has to write it
// itself.
template <typename T>
std::vector<unsigned char> Ser(const T& obj)
{
    std::vector<unsigned char> v;
    CVectorWriter(STREAM_NETWORK, PROTOCOL_VERSION, v, 0, obj);
    return v;
}

// The stream gets its own copy of the bytes, so reading from it leaves the caller's payload whole
// and its size can still be checked afterwards.
CDataStream Stream(const std::vector<unsigned char>& v)
{
    return CDataStream(v.begin(), v.end(), STREAM_NETWORK, PROTOCOL_VERSION);
}

/** The locator and stop hash of a "getheaders" payload. */
std::pair<CBlockLocator, uint256> ReadGetHeaders(const std::vector<unsigned char>& v)
{
    // Reads the fields in wire order, the locator first and then the stop hash. Bytes left over
    // after the hash are not noticed here.
    CDataStream ss = Stream(v);
    std::pair<CBlockLocator, uint256> request;
    ss >> request.first >> request.second;
    return request;
}

/** A "getblocks" or "getheaders" payload. */
std::vector<unsigned char> LocatorPayload(const CBlockLocator& locator, const uint256& hashStop = uint256())
{
    // The wire form has nothing between its two fields, so joining their separate serializations
    // gives the whole payload. With the default null hash the request has no stop block.
    std::vector<unsigned char> v = Ser(locator);
    const std::vector<unsigned char> vStop = Ser(hashStop);
    v.insert(v.end(), vStop.begin(), vStop.end());
    return v;
}

// Makes n entries with distinct made-up hashes. Bytes 0 to 3 hold the seed, bytes 8 to 15 the
// index and byte 31 is 0x5a, so two calls with different seeds share no hash and even seed 0 with
// index 0 is not the null hash. The same arguments give the same hashes again, which lets a test
// rebuild an entry it sent earlier.
std::vector<CInv> Invs(uint32_t nType, size_t n, uint32_t nSeed = 0)
{
    std::vector<CInv> v;
    for (uint64_t i = 0; i < n; i++) {
        uint256 hash;
        std::memcpy(hash.begin(), &nSeed, sizeof(nSeed));
        std::memcpy(hash.begin() + 8, &i, sizeof(i));
        hash.begin()[31] = 0x5a;
        v.emplace_back(nType, hash);
    }
    return v;
}

// Matches a part of a line, so the expected text may leave out a prefix or a tail that varies.
bool HasLine(const std::vector<std::string>& vLines, const std::string& strPart)
{
    return std::any_of(vLines.begin(), vLines.end(),
                       [&](const std::string& s) { return s.find(strPart) != std::string::npos; });
}

// Uses EXPECT because a fatal ASSERT cannot be used in a function that returns a value. A peer
// without state thus fails the test, but the test goes on.
int Score(const CNode* pnode)
{
    CNodeStateStats stats;
    EXPECT_TRUE(GetNodeStateStats(pnode->GetId(), stats));
    return stats.nMisbehaviorScore;
}

// Takes cs_inventory itself, so it reads the set of transactions waiting to be announced to this
// peer without the caller holding that lock.
bool Queued(CNode* pnode, const uint256& hash)
{
    LOCK(pnode->cs_inventory);
    return pnode->setInventoryTxToSend.count(hash) != 0;
}

// mapAskFor is keyed by a number and not by hash, so the whole map is searched. The inventory type
// is not compared: an entry of another type with the same hash would count too.
bool Scheduled(const CNode* pnode, const uint256& hash)
{
    return std::any_of(pnode->mapAskFor.begin(), pnode->mapAskFor.end(),
                       [&](const std::pair<const int64_t, CInv>& e) { return e.second.hash == hash; });
}

// Joins the connected chain with a peer environment and the listener for one test. Much of what
// the message code changes is global (orphans, rejects, the relay map, the clock), so TearDown has
// to put it back, or one test would see what another left behind. Tests reach the message code
// through Process, Logged and TxAnnounced and look at the effect on the peer, the pool or the send
// queue.
class InventoryTest : public test::ConnectedChainTest
{
protected:
    /** Blocks on the genesis; the clock a minute past the tip, so the node
     *  is out of initial download. */
    void SetUpChain(int nBlocks)
    {
        // The genesis is not in vBlocks, so the block at height h is vBlocks[h - 1]: after 110
        // blocks, vBlocks[109] is the tip.
        vBlocks = Extend(nBlocks);
        SetMockTime(Tip()->nTime + 60);
        // Comes after the clock is set: the latch keeps an earlier answer about initial download,
        // and clearing it makes the next question look at the new time.
        ResetInitialBlockDownloadLatchForTest();
        env.reset(new test::PeerLogicEnv());
        // Takes a pointer to the connection manager inside env, so env has to be built first and
        // must outlive the listener.
        listener.reset(new PeerLogicValidation(&env->connman));
    }

    // With 110 blocks the coinbases at heights 1 to 3, which the tests spend, are deep enough to
    // be accepted as inputs.
    void SetUp() override
    {
        test::ConnectedChainTest::SetUp();
        SetUpChain(110);
    }

    // Empties the shared state under cs_main first, then takes the fixture apart in the reverse
    // order of its building, and leaves the chain to the base class at the end.
    void TearDown() override
    {
        {
            LOCK(cs_main);
            while (!mapOrphanTransactions.empty()) EraseOrphanTx(mapOrphanTransactions.begin()->first);
            vExtraTxnForCompact.clear();
            // This position belongs to the vector just cleared. Left at its old value, it would
            // point past the end of the empty vector.
            vExtraTxnForCompactIt = 0;
            while (mapAlreadyAskedFor.size() != 0) mapAlreadyAskedFor.erase(mapAlreadyAskedFor.begin()->first);
            // The relay map and its expiry list go together, so no expiry entry is left for a
            // transaction that is no longer in the map.
            mapRelay.clear();
            vRelayExpiration.clear();
        }
        // The listener holds a pointer into env, so it goes first.
        listener.reset();
        env.reset();
        recentRejects.reset();
        // BlocksOnlyInvAndTx turns this global off; restoring it here covers that test even if it
        // ends early.
        fRelayTxes = true;
        // Zero switches the mock clock off. The latch is cleared after it, as in SetUpChain, so
        // that no answer given under the mock time stays.
        SetMockTime(0);
        ResetInitialBlockDownloadLatchForTest();
        test::ConnectedChainTest::TearDown();
    }

    // A peer past its handshake, ready to have messages processed. The counter gives the peers of
    // one test different ports (31000, 31001 and so on). nLocal is the set of services the node
    // offers this peer, which decides, for instance, whether a mempool request is allowed. The
    // whitelist flag is set after the handshake, so both kinds of peer go through the same one.
    CNode* Peer(bool fWhitelisted = false, ServiceFlags nLocal = NODE_NONE)
    {
        CNode* pnode = env->AddPeer(true, "127.0.0.1:" + std::to_string(31000 + nPeers++), nLocal);
        test::PeerLogicEnv::Handshake(pnode);
        pnode->SetSendVersion(PROTOCOL_VERSION);
        pnode->fWhitelisted = fWhitelisted;
        return pnode;
    }

    // Calls the message handler directly, without the peer's receive queue. A false result
    // therefore comes back to the test, and the failure line that ProcessMessages writes does not
    // appear.
    bool Process(CNode* pnode, const std::string& strCommand, const std::vector<unsigned char>& payload)
    {
        CDataStream ss = Stream(payload);
        std::atomic<bool> interrupt(false);
        return ProcessMessage(pnode, strCommand, ss, GetTimeMicros(), Params(), env->connman, interrupt);
    }

    /** The lines of the given categories that processing the message writes. */
    std::vector<std::string> Logged(const std::vector<std::string>& vCategories, CNode* pnode,
                                    const std::string& strCommand, const std::vector<unsigned char>& payload,
                                    bool* pfResult = nullptr)
    {
        // The lambda stores the handler's result here while CategoryLines collects the log, so one
        // call yields both. An empty category list still returns the lines that are logged
        // whatever the categories, such as the "ERROR:" ones.
        bool fResult = false;
        auto lines = test::CategoryLines(vCategories, [&] { fResult = Process(pnode, strCommand, payload); });
        if (pfResult) *pfResult = fResult;
        return lines;
    }

    /** One scheduler pass for the peer: the transaction ids it announced. */
    std::vector<uint256> TxAnnounced(CNode* pnode)
    {
        // SendMessages may queue other messages as well, so the loop below picks out the inv
        // messages. TakeSent empties the send queue: what else the pass sent is gone for the test
        // afterwards.
        std::atomic<bool> interrupt(false);
        SendMessages(pnode, env->connman, interrupt);
        std::vector<uint256> vIds;
        for (const test::SentMsg& msg : test::PeerLogicEnv::TakeSent(pnode)) {
            if (msg.first != NetMsgType::INV) continue;
            std::vector<CInv> vInv;
            Stream(msg.second) >> vInv;
            for (const CInv& inv : vInv) {
                // Blocks are announced with the same message, so the type of the entry is checked
                // too.
                if (inv.type == INV_TX) vIds.push_back(inv.hash);
            }
        }
        return vIds;
    }

    /** The coinbase output of the block at height nHeight. */
    COutPoint Coin(int nHeight) const { return COutPoint(vBlocks[nHeight - 1].vtx[0]->GetHash(), 0); }

    /** A spend of a coinbase (or any 50-coin output to the script hash of OP_TRUE). */
    static SharedTransaction Spend(const COutPoint& prevout, CAmount nValue = 50 * PELLARDS_PER_COIN - 10000)
    {
        // The default value leaves a fee of 10,000 on a 50-coin input. The output goes to the same
        // script hash, so the result can be spent by another call: a child of it with 50 coins
        // less 20,000 again pays 10,000.
        return MakeSharedTransaction(test::SpendTrueScriptHash(prevout, nValue, test::TrueScriptHash()));
    }

    // Blocks from height 1 upwards, which is why Coin(1) reads vBlocks[0]. Height 0 is not a valid
    // argument there.
    std::vector<CBlock> vBlocks;
    std::unique_ptr<test::PeerLogicEnv> env;
    std::unique_ptr<PeerLogicValidation> listener;
    int nPeers = 0;
};

} // namespace

// The limit is 50,000 entries, and the test stands on both sides of it. A message over the limit
// costs 20 points, so the one inv and the two data requests bring the score to 60.
TEST_F(InventoryTest, EntryLimitsOfInvGetdataAndGetminidata)
{
    CNode* pnode = Peer();
    bool fResult = false;
    // 50,000 known block entries: processed, nothing asked.
    std::vector<CInv> vKnown(50000, CInv(INV_BLOCK, Tip()->GetBlockHash()));
    Logged({}, pnode, NetMsgType::INV, Ser(vKnown), &fResult);
    EXPECT_TRUE(fResult);
    EXPECT_EQ(Score(pnode), 0);

    // One more: 20 points and the failure line of the receive step (a "net" line).
    vKnown.emplace_back(INV_BLOCK, Tip()->GetBlockHash());
    // Goes through the receive queue and ProcessMessages, because the "FAILED" line is written
    // there and not by the handler that Process calls.
    std::vector<std::string> vLines = test::CategoryLines({"net"}, [&] {
        env->Receive(pnode, NetMsgType::INV, Ser(vKnown));
        std::atomic<bool> interrupt(false);
        ProcessMessages(pnode, env->connman, interrupt);
    });
    EXPECT_TRUE(HasLine(vLines, "ERROR: message inv size() = 50001"));
    // The size is a 3-byte count and 50,001 entries of 36 bytes (a 4-byte type and a 32-byte
    // hash): 3 + 1,800,036 = 1,800,039.
    EXPECT_TRUE(HasLine(vLines, "ProcessMessages(inv, 1800039 bytes) FAILED peer=" + std::to_string(pnode->GetId())));
    EXPECT_EQ(Score(pnode), 20);

    // Both commands report the limit with the same "getdata" text, so the command name in the
    // failure output tells which one broke.
    for (const char* strCommand : {NetMsgType::GETDATA, NetMsgType::GETMINIDATA}) {
        vLines = Logged({}, pnode, strCommand, Ser(Invs(INV_TX, 50001)), &fResult);
        EXPECT_FALSE(fResult) << strCommand;
        EXPECT_TRUE(HasLine(vLines, "ERROR: message getdata size() = 50001")) << strCommand;
    }
    EXPECT_EQ(Score(pnode), 60);
    // A request over the limit is refused as a whole: it is not cut down to its first 50,000
    // entries.
    EXPECT_TRUE(pnode->vRecvGetData.empty());
    EXPECT_TRUE(pnode->vRecvGetMiniData.empty());
}

// The line about the paused state belongs to the "net" category. A thousand requests with just
// "mempool" enabled must not write it, while one request under "net" must.
TEST_F(InventoryTest, GetdataPauseLineOnlyUnderNet)
{
    CNode* pnode = Peer();
    std::vector<std::string> vLines = test::CategoryLines({"mempool"}, [&] {
        // The seed changes with each request, so no two ask for the same id.
        for (int i = 0; i < 1000; i++) Process(pnode, NetMsgType::GETDATA, Ser(Invs(INV_TX, 1, i)));
    });
    EXPECT_FALSE(HasLine(vLines, "fPauseSend("));
    vLines = Logged({"net"}, pnode, NetMsgType::GETDATA, Ser(Invs(INV_TX, 1)));
    EXPECT_TRUE(HasLine(vLines, "fPauseSend(false) interruptMsgProc(false) peer(" + std::to_string(pnode->GetId()) + ")"));
}

// Twenty requests offer 1,000,000 entries in all. Each is within the limit of 50,000 for one
// message, so it is accepted without points, and the bound on the queue alone has to keep the
// memory in check.
TEST_F(InventoryTest, GetminidataQueueStaysBounded)
{
    CNode* pnode = Peer();
    // A full send buffer holds the answers back, so the queue only grows.
    pnode->fPauseSend = true;
    for (int i = 0; i < 20; i++) EXPECT_TRUE(Process(pnode, NetMsgType::GETMINIDATA, Ser(Invs(INV_MINI_BLOCK, 50000, i))));
    EXPECT_EQ(pnode->vRecvGetMiniData.size(), MAX_MINIDATA_QUEUE);
    // The first request fills it, in order; the rest is dropped.
    EXPECT_EQ(pnode->vRecvGetMiniData.front().hash, Invs(INV_MINI_BLOCK, 1, 0)[0].hash);
    EXPECT_EQ(Score(pnode), 0);
}

// An unknown block is not asked for by hash. The node asks for the headers that lead to it, and
// the block can be fetched once its header is known.
TEST_F(InventoryTest, InvOfABlockAsksForHeadersOnly)
{
    CNode* pnode = Peer();
    {
        LOCK(cs_main);
        // The locator of the request and the height 110 in its log line both come from the best
        // known header, so that is set to the tip here.
        pindexBestHeader = Tip();
    }
    const uint256 hashNew = uint256S("0badb10c");
    const std::vector<std::string> vLines = Logged({"net"}, pnode, NetMsgType::INV, Ser(std::vector<CInv>{CInv(INV_BLOCK, hashNew)}));
    EXPECT_TRUE(HasLine(vLines, "got inv: block " + hashNew.ToString() + "  new peer=" + std::to_string(pnode->GetId())));
    EXPECT_TRUE(HasLine(vLines, "getheaders (110) " + hashNew.ToString() + " to peer=" + std::to_string(pnode->GetId())));

    const std::vector<test::SentMsg> vSent = test::PeerLogicEnv::TakeSent(pnode);
    ASSERT_EQ(vSent.size(), 1u);
    EXPECT_EQ(vSent[0].first, NetMsgType::GETHEADERS);
    const std::pair<CBlockLocator, uint256> request = ReadGetHeaders(vSent[0].second);
    // A locator lists its newest block first, so the front entry shows where the request starts.
    // The announced hash is the stop hash, so the answer can end at that block.
    EXPECT_EQ(request.first.vBlockHashes.front(), Tip()->GetBlockHash());
    EXPECT_EQ(request.second, hashNew);

    LOCK(cs_main);
    // The hash has no index entry yet, so it is kept in the peer's state as the best block it
    // announced that is still unknown.
    EXPECT_EQ(FindNodeState(pnode->GetId())->hashPeerUnindexedBest, hashNew);
    EXPECT_TRUE(pnode->mapAskFor.empty());
}

// A request for each unknown entry would turn one inv into 49,999 answers. The message has exactly
// 50,000 entries, still within the limit.
TEST_F(InventoryTest, OneInvOfManyUnknownBlocksAsksForHeadersOnce)
{
    CNode* pnode = Peer();
    // 49,999 unknown blocks, then a known one: one request, for the last unknown.
    std::vector<CInv> vInv = Invs(INV_BLOCK, 49999, 7);
    vInv.emplace_back(INV_BLOCK, Tip()->GetBlockHash());
    EXPECT_TRUE(Process(pnode, NetMsgType::INV, Ser(vInv)));
    const std::vector<test::SentMsg> vSent = test::PeerLogicEnv::TakeSent(pnode);
    ASSERT_EQ(vSent.size(), 1u);
    EXPECT_EQ(vSent[0].first, NetMsgType::GETHEADERS);
    // Index 49,998 is the last of the 49,999 unknown blocks. The known block behind it does not
    // take its place as the stop hash.
    EXPECT_EQ(ReadGetHeaders(vSent[0].second).second, vInv[49998].hash);

    // Only known blocks: none.
    EXPECT_TRUE(Process(pnode, NetMsgType::INV, Ser(std::vector<CInv>(3, CInv(INV_BLOCK, Tip()->GetBlockHash())))));
    EXPECT_TRUE(test::PeerLogicEnv::TakeSent(pnode).empty());
}

// Of the two entries only the transaction is scheduled to be asked for. Both are remembered as
// known to the peer, so that the node does not announce them back.
TEST_F(InventoryTest, InvOfTransactionsAndMiniBlocks)
{
    CNode* pnode = Peer();
    const SharedTransaction tx = Spend(Coin(1));
    const CInv invTx(INV_TX, tx->GetHash());
    const CInv invMini(INV_MINI_BLOCK, uint256S("5151"));

    std::vector<std::string> vLines = Logged({"net"}, pnode, NetMsgType::INV, Ser(std::vector<CInv>{invTx, invMini}));
    EXPECT_TRUE(Scheduled(pnode, tx->GetHash()));
    EXPECT_FALSE(Scheduled(pnode, invMini.hash));
    // The hash is made up, yet the line says "have": an announced mini block is treated as one the
    // node needs no request for.
    EXPECT_TRUE(HasLine(vLines, "got inv: miniblock " + invMini.hash.ToString() + "  have peer=" + std::to_string(pnode->GetId())));
    EXPECT_TRUE(pnode->filterInventoryKnown.contains(invMini.hash));

    // Entries are recorded as known in batches: a message of 150 (two full
    // batches and part of a third) leaves every one known and scheduled.
    const std::vector<CInv> vMany = Invs(INV_TX, 150, 7);
    EXPECT_TRUE(Process(pnode, NetMsgType::INV, Ser(vMany)));
    for (const CInv& inv : vMany) {
        EXPECT_TRUE(pnode->filterInventoryKnown.contains(inv.hash)) << inv.ToString();
        EXPECT_TRUE(Scheduled(pnode, inv.hash)) << inv.ToString();
    }

    // In initial download nothing is scheduled.
    CNode* pOther = Peer();
    // The tip is now 48 hours old, which puts the node back into initial download. The latch has
    // to be cleared, or it would keep the earlier answer that the download is over.
    SetMockTime(Tip()->nTime + 48 * 60 * 60);
    ResetInitialBlockDownloadLatchForTest();
    Process(pOther, NetMsgType::INV, Ser(std::vector<CInv>{invTx}));
    EXPECT_TRUE(pOther->mapAskFor.empty());
}

// With transaction relay off, the same announcement is tried by a plain peer, a whitelisted one
// and a whitelisted one with -whitelistrelay off. Only the second gets its transaction scheduled.
TEST_F(InventoryTest, BlocksOnlyInvAndTx)
{
    fRelayTxes = false;
    CNode* pPlain = Peer();
    CNode* pWhite = Peer(true);
    const SharedTransaction tx = Spend(Coin(1));
    const std::vector<CInv> vInv{CInv(INV_TX, tx->GetHash())};

    std::vector<std::string> vLines = Logged({"net"}, pPlain, NetMsgType::INV, Ser(vInv));
    EXPECT_TRUE(HasLine(vLines, "transaction (" + tx->GetHash().ToString() + ") inv sent in violation of protocol peer=" +
                                    std::to_string(pPlain->GetId())));
    EXPECT_TRUE(pPlain->mapAskFor.empty());
    Process(pWhite, NetMsgType::INV, Ser(vInv));
    EXPECT_TRUE(Scheduled(pWhite, tx->GetHash()));

    // The arguments are global and TearDown does not restore them, so the entry is erased below.
    // The check in between is an EXPECT, so a failure still reaches the erase.
    mapArgs["-whitelistrelay"] = "0";
    CNode* pWhiteNoRelay = Peer(true);
    Process(pWhiteNoRelay, NetMsgType::INV, Ser(vInv));
    EXPECT_TRUE(pWhiteNoRelay->mapAskFor.empty());
    mapArgs.erase("-whitelistrelay");

    // The transaction itself is not even read.
    vLines = Logged({"net"}, pPlain, NetMsgType::TX, {0xde, 0xad});
    EXPECT_TRUE(HasLine(vLines, "transaction sent in violation of protocol peer=" + std::to_string(pPlain->GetId())));
    EXPECT_EQ(mempool.size(), 0u);
}

// Follows one accepted transaction to the other peers' queues, and checks that the marks of the
// request for it are taken back at the sender and in the global map.
TEST_F(InventoryTest, AcceptedTransactionIsQueuedOnEveryPeer)
{
    CNode* pFrom = Peer();
    CNode* pOther = Peer();
    CNode* pLeaving = Peer();
    pLeaving->fDisconnect = true;
    const SharedTransaction tx = Spend(Coin(1));
    {
        LOCK(cs_main);
        // Stands in for an earlier request to this peer, so that there is something to clear when
        // the transaction arrives.
        mapAlreadyAskedFor.insert(std::make_pair(tx->GetHash(), 1));
        pFrom->setAskFor.insert(tx->GetHash());
    }
    const std::vector<std::string> vLines = Logged({"mempool"}, pFrom, NetMsgType::TX, Ser(*tx));
    EXPECT_TRUE(HasLine(vLines, "AcceptToMemoryPool: peer=" + std::to_string(pFrom->GetId()) + ": accepted " +
                                    tx->GetHash().ToString() + " (poolsz 1 txn, "));
    EXPECT_TRUE(mempool.exists(tx->GetHash()));
    EXPECT_TRUE(Queued(pOther, tx->GetHash()));
    EXPECT_FALSE(Queued(pFrom, tx->GetHash())); // known to the sender
    EXPECT_FALSE(Queued(pLeaving, tx->GetHash()));
    // The mock clock stands still during the test, so the two times can be compared exactly.
    EXPECT_EQ(pFrom->nLastTXTime, GetTime());
    EXPECT_EQ(pFrom->setAskFor.count(tx->GetHash()), 0u);
    LOCK(cs_main);
    EXPECT_EQ(mapAlreadyAskedFor.count(tx->GetHash()), 0u);
}

// The child comes first and waits as an orphan while its parent is asked for from the same peer.
// When the parent is accepted, the orphans that spend it are tried again, so the child enters the
// pool and is relayed without being sent twice.
TEST_F(InventoryTest, OrphanThenParent)
{
    CNode* pFrom = Peer();
    CNode* pOther = Peer();
    const SharedTransaction parent = Spend(Coin(1));
    const SharedTransaction child = Spend(COutPoint(parent->GetHash(), 0), 50 * PELLARDS_PER_COIN - 20000);

    Process(pFrom, NetMsgType::TX, Ser(*child));
    {
        LOCK(cs_main);
        EXPECT_EQ(mapOrphanTransactions.count(child->GetHash()), 1u);
    }
    EXPECT_TRUE(Scheduled(pFrom, parent->GetHash()));

    const std::vector<std::string> vLines = Logged({"mempool"}, pFrom, NetMsgType::TX, Ser(*parent));
    EXPECT_TRUE(HasLine(vLines, "   accepted orphan tx " + child->GetHash().ToString()));
    EXPECT_TRUE(mempool.exists(parent->GetHash()));
    EXPECT_TRUE(mempool.exists(child->GetHash()));
    EXPECT_TRUE(Queued(pOther, parent->GetHash()));
    EXPECT_TRUE(Queued(pOther, child->GetHash()));
    LOCK(cs_main);
    EXPECT_TRUE(mapOrphanTransactions.empty());
    // The index by spent output has to be emptied along with the orphans themselves, or it would
    // keep entries for a transaction that is gone.
    EXPECT_TRUE(mapOrphanTransactionsByPrev.empty());
}

// Two invalid orphans of one peer wait for a parent that another peer sends. The first costs its
// sender 100 points and the second is passed over, so the score is 100 and not 200, and the sender
// of the parent gets none.
TEST_F(InventoryTest, InvalidOrphansPunishTheirSenderOnce)
{
    CNode* pOrphans = Peer();
    CNode* pParent = Peer();
    CMutableTransaction mparent = test::SpendTrueScriptHash(Coin(1), 20 * PELLARDS_PER_COIN, test::TrueScriptHash());
    // Two outputs of 20 coins from a 50-coin input. Each orphan spends its own, so they do not
    // conflict with each other. The input script is a plain push without a signature, so adding an
    // output does not make it invalid.
    mparent.vout.push_back(mparent.vout[0]);
    const SharedTransaction parent = MakeSharedTransaction(mparent);
    // Both push 52 where the script hash asks for 51.
    std::vector<SharedTransaction> vBad;
    for (uint32_t n = 0; n < 2; n++) {
        CMutableTransaction m = test::SpendTrueScriptHash(COutPoint(parent->GetHash(), n), 19 * PELLARDS_PER_COIN,
                                                          test::TrueScriptHash());
        m.vin[0].scriptSig = CScript() << std::vector<unsigned char>{0x52};
        vBad.push_back(MakeSharedTransaction(m));
        Process(pOrphans, NetMsgType::TX, Ser(*vBad.back()));
    }
    const std::vector<std::string> vLines = Logged({"mempool"}, pParent, NetMsgType::TX, Ser(*parent));
    EXPECT_TRUE(mempool.exists(parent->GetHash()));
    EXPECT_EQ(Score(pParent), 0);
    EXPECT_EQ(Score(pOrphans), 100);
    EXPECT_TRUE(HasLine(vLines, "   invalid orphan tx "));
    LOCK(cs_main);
    // The second orphan of the punished peer was skipped: still waiting.
    EXPECT_EQ(mapOrphanTransactions.size(), 1u);
}

TEST_F(InventoryTest, OrphanOfARejectedParentIsNotKept)
{
    CNode* pnode = Peer();
    const SharedTransaction parent = Spend(Coin(1));
    const SharedTransaction child = Spend(COutPoint(parent->GetHash(), 0), 50 * PELLARDS_PER_COIN - 20000);
    {
        LOCK(cs_main);
        // Called for its side effect. The reject filter is emptied when it is first consulted at a
        // new tip; without this call that would happen inside the handler and wipe out the id
        // inserted on the next line.
        AlreadyHave(CInv(INV_TX, parent->GetHash())); // binds the filter to this tip
        recentRejects->insert(parent->GetHash());
    }
    const std::vector<std::string> vLines = Logged({"mempool"}, pnode, NetMsgType::TX, Ser(*child));
    EXPECT_TRUE(HasLine(vLines, "not keeping orphan with rejected parents " + child->GetHash().ToString()));
    LOCK(cs_main);
    EXPECT_TRUE(mapOrphanTransactions.empty());
    // The child's own id joins the rejects, so it is not asked for again, and its parent is not
    // requested either.
    EXPECT_TRUE(recentRejects->contains(child->GetHash()));
    EXPECT_TRUE(pnode->mapAskFor.empty());
}

// A transaction with an invalid script is answered with a reject message and costs 100 points. One
// that merely conflicts with the pool is refused silently.
TEST_F(InventoryTest, RefusedTransactionsAndTheirRejects)
{
    CNode* pnode = Peer();
    CMutableTransaction mbad = test::SpendTrueScriptHash(Coin(2), 49 * PELLARDS_PER_COIN, test::TrueScriptHash());
    mbad.vin[0].scriptSig = CScript() << std::vector<unsigned char>{0x52};
    const SharedTransaction bad = MakeSharedTransaction(mbad);
    const std::vector<std::string> vLines = Logged({"mempoolrej"}, pnode, NetMsgType::TX, Ser(*bad));
    EXPECT_TRUE(HasLine(vLines, bad->GetHash().ToString() + " from peer=" + std::to_string(pnode->GetId()) +
                                    " was not accepted: mandatory-script-verify-flag-failed"));
    std::vector<test::SentMsg> vSent = test::PeerLogicEnv::TakeSent(pnode);
    ASSERT_EQ(vSent.size(), 1u);
    EXPECT_EQ(vSent[0].first, NetMsgType::REJECT);
    CDataStream ss = Stream(vSent[0].second);
    std::string strMsg, strReason;
    unsigned char nCode = 0;
    uint256 hash;
    // The fields in wire order: the refused command, the code, the reason and the transaction id.
    // The check for an empty stream below shows that nothing follows them.
    ss >> strMsg >> nCode >> strReason >> hash;
    EXPECT_EQ(strMsg, "tx");
    EXPECT_EQ(nCode, REJECT_INVALID);
    EXPECT_LE(strReason.size(), MAX_REJECT_MESSAGE_LENGTH);
    // The 35 characters are exactly the length of this text; the reason goes on with the details
    // of the script error and may be cut at the maximum length.
    EXPECT_EQ(strReason.substr(0, 35), "mandatory-script-verify-flag-failed");
    EXPECT_EQ(hash, bad->GetHash());
    EXPECT_TRUE(ss.empty());
    EXPECT_EQ(Score(pnode), 100);
    {
        LOCK(cs_main);
        EXPECT_TRUE(recentRejects->contains(bad->GetHash()));
    }

    // A conflict with the pool is refused with an internal code: no reject.
    ASSERT_TRUE(Process(pnode, NetMsgType::TX, Ser(*Spend(Coin(3)))));
    // Spends the same coin as the line before with a lower value, so its id differs and it is
    // refused for the conflict, not as a duplicate. The pool keeps the first one.
    ASSERT_TRUE(Process(pnode, NetMsgType::TX, Ser(*Spend(Coin(3), 49 * PELLARDS_PER_COIN))));
    vSent = test::PeerLogicEnv::TakeSent(pnode);
    EXPECT_TRUE(std::none_of(vSent.begin(), vSent.end(), [](const test::SentMsg& m) { return m.first == NetMsgType::REJECT; }));
    EXPECT_EQ(mempool.size(), 1u);
}

// A whitelisted peer can have a transaction relayed that the node already has, but not one that is
// invalid, and not with -whitelistforcerelay off.
TEST_F(InventoryTest, WhitelistedPeersForceRelay)
{
    CNode* pWhite = Peer(true);
    CNode* pFirst = Peer();
    CNode* pOther = Peer();
    const SharedTransaction tx = Spend(Coin(1));
    ASSERT_TRUE(Process(pFirst, NetMsgType::TX, Ser(*tx)));
    {
        LOCK(pOther->cs_inventory);
        // The first acceptance queued the transaction here. With the queue emptied, finding it
        // again proves that the second sending relayed it.
        pOther->setInventoryTxToSend.clear();
    }
    // Known already: relayed again for the whitelisted sender, and its id enters the rejects.
    std::vector<std::string> vLines = Logged({}, pWhite, NetMsgType::TX, Ser(*tx));
    EXPECT_TRUE(HasLine(vLines, "Force relaying tx " + tx->GetHash().ToString() + " from whitelisted peer=" +
                                    std::to_string(pWhite->GetId())));
    EXPECT_TRUE(Queued(pOther, tx->GetHash()));
    {
        LOCK(cs_main);
        EXPECT_TRUE(recentRejects->contains(tx->GetHash()));
    }

    CMutableTransaction mbad = test::SpendTrueScriptHash(Coin(2), 49 * PELLARDS_PER_COIN, test::TrueScriptHash());
    mbad.vin[0].scriptSig = CScript() << std::vector<unsigned char>{0x52};
    const SharedTransaction bad = MakeSharedTransaction(mbad);
    vLines = Logged({}, pWhite, NetMsgType::TX, Ser(*bad));
    EXPECT_TRUE(HasLine(vLines, "Not relaying invalid transaction " + bad->GetHash().ToString() + " from whitelisted peer=" +
                                    std::to_string(pWhite->GetId()) + " (mandatory-script-verify-flag-failed"));
    EXPECT_FALSE(Queued(pOther, bad->GetHash()));

    mapArgs["-whitelistforcerelay"] = "0";
    vLines = Logged({}, pWhite, NetMsgType::TX, Ser(*tx));
    mapArgs.erase("-whitelistforcerelay");
    EXPECT_FALSE(HasLine(vLines, "Force relaying"));
}

// Two conditions lead to a disconnect, no bloom service and a spent upload limit. Each is tested
// alone, and a whitelisted peer then passes although both hold.
TEST_F(InventoryTest, MempoolRequest)
{
    CNode* pNoBloom = Peer(false, NODE_NONE);
    std::vector<std::string> vLines = Logged({"net"}, pNoBloom, NetMsgType::MEMPOOL, {});
    EXPECT_TRUE(HasLine(vLines, "mempool request with bloom filters disabled, disconnect peer=" + std::to_string(pNoBloom->GetId())));
    EXPECT_TRUE(pNoBloom->fDisconnect);

    CNode* pBloom = Peer(false, NODE_BLOOM);
    Process(pBloom, NetMsgType::MEMPOOL, {});
    EXPECT_FALSE(pBloom->fDisconnect);
    {
        LOCK(pBloom->cs_inventory);
        // The request just sets a flag; the ids go out in a later SendMessages pass.
        EXPECT_TRUE(pBloom->fSendMempool);
    }

    // A target of one byte with ten already sent is over the limit. The next peer has the bloom
    // service, so the limit is the one reason left to disconnect it.
    env->connman.SetMaxOutboundTarget(1);
    env->connman.RecordBytesSent(10);
    CNode* pOver = Peer(false, NODE_BLOOM);
    vLines = Logged({"net"}, pOver, NetMsgType::MEMPOOL, {});
    EXPECT_TRUE(HasLine(vLines, "mempool request with bandwidth limit reached, disconnect peer=" + std::to_string(pOver->GetId())));
    EXPECT_TRUE(pOver->fDisconnect);
    CNode* pWhite = Peer(true, NODE_NONE);
    Process(pWhite, NetMsgType::MEMPOOL, {});
    EXPECT_FALSE(pWhite->fDisconnect);
}

// The transaction is queued for two peers, and one of them announces it before its turn comes. The
// other is the control: it shows that the pass does announce what is still unknown to a peer.
TEST_F(InventoryTest, TransactionAPeerAnnouncedIsNotAnnouncedBackToIt)
{
    CNode* pFrom = Peer();
    // Whitelisted: both trickle on every pass.
    CNode* pAnnouncer = Peer(true);
    CNode* pQuiet = Peer(true);
    for (CNode* pnode : {pAnnouncer, pQuiet}) {
        LOCK(pnode->cs_filter);
        pnode->fRelayTxes = true; // as its version message asked
    }
    const SharedTransaction tx = Spend(Coin(1));
    ASSERT_TRUE(Process(pFrom, NetMsgType::TX, Ser(*tx)));
    ASSERT_TRUE(Queued(pAnnouncer, tx->GetHash()));
    ASSERT_TRUE(Queued(pQuiet, tx->GetHash()));

    // Queued for it, then announced by it before the trickle.
    ASSERT_TRUE(Process(pAnnouncer, NetMsgType::INV, Ser(std::vector<CInv>{CInv(INV_TX, tx->GetHash())})));
    EXPECT_EQ(TxAnnounced(pAnnouncer), std::vector<uint256>{});
    // The entry has left the queue, so it was dropped in that pass and not merely held back for
    // the next one.
    EXPECT_FALSE(Queued(pAnnouncer, tx->GetHash()));
    EXPECT_EQ(TxAnnounced(pQuiet), std::vector<uint256>{tx->GetHash()});
}

// A mempool request lets a peer fetch from the pool what was there when it was answered. A
// transaction that entered later and was not announced to anyone is answered with notfound, so the
// peer cannot probe the pool for it.
TEST_F(InventoryTest, AfterAMempoolRequestOnlyWhatItCouldListIsServedFromThePool)
{
    CNode* pFrom = Peer();
    CNode* pAsker = Peer(false, NODE_BLOOM);
    {
        LOCK(pAsker->cs_filter);
        pAsker->fRelayTxes = true;
    }
    const SharedTransaction before = Spend(Coin(1));
    ASSERT_TRUE(Process(pFrom, NetMsgType::TX, Ser(*before)));
    ASSERT_TRUE(Process(pAsker, NetMsgType::MEMPOOL, {}));
    // The first pass trickles and answers the request in the second "before" entered.
    EXPECT_EQ(TxAnnounced(pAsker), std::vector<uint256>{before->GetHash()});

    // Entry times count in seconds, so without this step "later" would have the same time as the
    // answer to the mempool request and could not be told apart from "before".
    SetMockTime(GetTime() + 1);
    const SharedTransaction later = Spend(Coin(2));
    ASSERT_TRUE(Process(pFrom, NetMsgType::TX, Ser(*later)));
    {
        LOCK(cs_main);
        // A transaction in the relay map would be served from there, whatever its time of entry,
        // so the map has to be empty for the request to test the pool.
        ASSERT_TRUE(mapRelay.empty()); // neither was trickled to any peer
    }
    ASSERT_TRUE(mempool.exists(later->GetHash()));

    ASSERT_TRUE(Process(pAsker, NetMsgType::GETDATA,
                        Ser(std::vector<CInv>{CInv(INV_TX, later->GetHash()), CInv(INV_TX, before->GetHash())})));
    std::vector<unsigned char> vBefore;
    // The request names the plain transaction type, so the answer is written without witness data.
    // The notfound message follows the transaction, although "later" was asked for first.
    CVectorWriter(STREAM_NETWORK, PROTOCOL_VERSION | SERIALIZE_WITHOUT_WITNESS, vBefore, 0, *before);
    EXPECT_EQ(test::PeerLogicEnv::TakeSent(pAsker),
              (std::vector<test::SentMsg>{{NetMsgType::TX, vBefore},
                                          {NetMsgType::NOTFOUND, Ser(std::vector<CInv>{CInv(INV_TX, later->GetHash())})}}));
}

// The 600 blocks are more than the 500 that one getblocks is answered with, and fit into one
// headers message.
class LocatorTest : public InventoryTest
{
protected:
    // Calls the base of InventoryTest directly, since InventoryTest::SetUp would first build its
    // own chain of 110 blocks. TearDown is inherited unchanged.
    void SetUp() override
    {
        test::ConnectedChainTest::SetUp();
        SetUpChain(600);
    }

    CBlockLocator LocatorAt(int nHeight)
    {
        LOCK(cs_main);
        return chainActive.GetLocator(chainActive[nHeight]);
    }

    // A headers entry is a header followed by a transaction count of zero, so it reads as a block
    // without transactions.
    static std::vector<CBlock> Headers(const test::SentMsg& msg)
    {
        EXPECT_EQ(msg.first, NetMsgType::HEADERS);
        CDataStream ss = Stream(msg.second);
        std::vector<CBlock> v;
        ss >> v;
        return v;
    }
};

// From the genesis the walk covers heights 1 to 500 (vBlocks[0] to vBlocks[499]) and stops there,
// with 100 blocks left. The last hash is kept in hashContinue to mark where the peer has to go on.
TEST_F(LocatorTest, GetblocksAnnouncesFiveHundred)
{
    CNode* pnode = Peer();
    Process(pnode, NetMsgType::GETBLOCKS, LocatorPayload(LocatorAt(0)));
    {
        LOCK(pnode->cs_inventory);
        ASSERT_EQ(pnode->vInventoryBlockToSend.size(), 500u);
        EXPECT_EQ(pnode->vInventoryBlockToSend.front(), vBlocks[0].GetHash());
        EXPECT_EQ(pnode->vInventoryBlockToSend.back(), vBlocks[499].GetHash());
        pnode->vInventoryBlockToSend.clear();
    }
    EXPECT_EQ(pnode->hashContinue, vBlocks[499].GetHash());

    // A stop hash ends the walk before that block.
    Process(pnode, NetMsgType::GETBLOCKS, LocatorPayload(LocatorAt(100), vBlocks[110].GetHash()));
    {
        LOCK(pnode->cs_inventory);
        EXPECT_EQ(pnode->vInventoryBlockToSend.size(), 10u);
        pnode->vInventoryBlockToSend.clear();
    }

    CNode* pAtTip = Peer();
    Process(pAtTip, NetMsgType::GETBLOCKS, LocatorPayload(LocatorAt(600)));
    LOCK(pAtTip->cs_inventory);
    EXPECT_TRUE(pAtTip->vInventoryBlockToSend.empty());
    EXPECT_TRUE(pAtTip->hashContinue.IsNull());
}

TEST_F(LocatorTest, GetheadersAnswers)
{
    CNode* pnode = Peer();
    Process(pnode, NetMsgType::GETHEADERS, LocatorPayload(LocatorAt(0)));
    std::vector<test::SentMsg> vSent = test::PeerLogicEnv::TakeSent(pnode);
    ASSERT_EQ(vSent.size(), 1u);
    std::vector<CBlock> vHeaders = Headers(vSent[0]);
    ASSERT_EQ(vHeaders.size(), 600u);
    // A count of 600 takes 3 bytes, and each entry is an 80-byte header with one byte for the zero
    // count: 3 + 48,600 = 48,603.
    EXPECT_EQ(vSent[0].second.size(), 3 + 600 * 81u);
    EXPECT_EQ(vHeaders.back().GetHash(), vBlocks.back().GetHash());
    {
        LOCK(cs_main);
        EXPECT_EQ(FindNodeState(pnode->GetId())->pindexBestSentHeader, chainActive.Tip());
    }

    // An empty locator with a known stop hash: that header alone.
    Process(pnode, NetMsgType::GETHEADERS, LocatorPayload(CBlockLocator(), vBlocks[41].GetHash()));
    vSent = test::PeerLogicEnv::TakeSent(pnode);
    ASSERT_EQ(vSent.size(), 1u);
    vHeaders = Headers(vSent[0]);
    ASSERT_EQ(vHeaders.size(), 1u);
    EXPECT_EQ(vHeaders[0].GetHash(), vBlocks[41].GetHash());
    {
        LOCK(cs_main);
        // The header at height 42 replaces the tip recorded above: the state follows the last
        // header sent, not the highest.
        EXPECT_EQ(FindNodeState(pnode->GetId())->pindexBestSentHeader->GetBlockHash(), vBlocks[41].GetHash());
    }

    // An unknown one: no answer.
    Process(pnode, NetMsgType::GETHEADERS, LocatorPayload(CBlockLocator(), uint256S("0badb10c")));
    EXPECT_TRUE(test::PeerLogicEnv::TakeSent(pnode).empty());

    // In initial download only a whitelisted peer is answered.
    SetMockTime(Tip()->nTime + 48 * 60 * 60);
    ResetInitialBlockDownloadLatchForTest();
    const std::vector<std::string> vLines =
        Logged({"net"}, pnode, NetMsgType::GETHEADERS, LocatorPayload(LocatorAt(500)));
    EXPECT_TRUE(HasLine(vLines, "Ignoring getheaders from peer=" + std::to_string(pnode->GetId()) +
                                    " because node is in initial block download"));
    EXPECT_TRUE(test::PeerLogicEnv::TakeSent(pnode).empty());
    CNode* pWhite = Peer(true);
    Process(pWhite, NetMsgType::GETHEADERS, LocatorPayload(LocatorAt(500)));
    vSent = test::PeerLogicEnv::TakeSent(pWhite);
    ASSERT_EQ(vSent.size(), 1u);
    // The locator is at height 500 and the tip at 600, so the answer holds heights 501 to 600.
    EXPECT_EQ(Headers(vSent[0]).size(), 100u);
}

// Index-only: the walk is capped at 2,000 and the entries past the layouts'
// start heights are plain headers with a zero count.
TEST(GetheadersIndexOnly, TwoThousandPlainEntriesPastTheThirdLayout)
{
    SelectParams(CBaseChainParams::REGTEST);
    test::PeerLogicEnv env;
    PeerLogicValidation listener(&env.connman);
    CNode* pnode = env.AddPeer();
    test::PeerLogicEnv::Handshake(pnode);
    pnode->SetSendVersion(PROTOCOL_VERSION);
    pnode->fWhitelisted = true; // answered whatever the download state
    {
        // The index entries belong to this scope, and so does all use of the chain built from
        // them.
        test::IndexTree tree(true);
        CBlockIndex* pgenesis = tree.Add(nullptr, 1, 1600000000);
        CBlockIndex* ptip = tree.Extend(pgenesis, BLOCK3_START_HEIGHT + 2000);
        test::IndexTree::Activate(ptip);
        CBlockLocator locator;
        {
            LOCK(cs_main);
            locator = chainActive.GetLocator(chainActive[BLOCK3_START_HEIGHT - 500]);
        }
        CDataStream ss = Stream(LocatorPayload(locator));
        std::atomic<bool> interrupt(false);
        // The locator is 500 below the third start height H. The 2,000 headers run from H - 499 to
        // H + 1500, so they cross that height, and the chain goes on to H + 2000, so the cap ends
        // the walk and not the tip.
        ASSERT_TRUE(ProcessMessage(pnode, NetMsgType::GETHEADERS, ss, 0, Params(), env.connman, interrupt));
        const std::vector<test::SentMsg> vSent = test::PeerLogicEnv::TakeSent(pnode);
        ASSERT_EQ(vSent.size(), 1u);
        EXPECT_EQ(vSent[0].second.size(), 3 + 2000 * 81u);
        CDataStream sh = Stream(vSent[0].second);
        std::vector<CBlock> vHeaders;
        sh >> vHeaders;
        EXPECT_EQ(vHeaders.back().GetHash(), chainActive[BLOCK3_START_HEIGHT + 1500]->GetBlockHash());
        // The peer's state points at the last header sent, an entry of the tree, so it is
        // finalized while the tree still exists.
        env.Finalize(pnode);
    }
    // This test has no fixture to clear the global filter, so it does so itself.
    recentRejects.reset();
}
