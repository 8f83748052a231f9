// The compact-block messages in-process: a socket-less peer over a connected
// regtest chain of recent blocks stored on disk, each message through
// ProcessMessage and the answers read back from the peer's send queue.
#include "net/net_processing_compact.h"
#include "net/net_processing_listener.h"
#include "net/net_processing_receive.h"
#include "net/net_processing_state.h"

#include "base/strformat.h"
#include "base/sync.h"
#include "base/utiltime.h"
#include "validation/connected_chain_env.h"

#include "log_capture.h"
#include "peerlogic_env.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

// Builds the compact-block messages a peer would send, runs them through the real handler and
// checks the reply, the misbehaviour score, the in-flight map and the log. The fixture sets up a
// short chain and one handshaken peer for each test. Process carries a serialized object in and
// hands back what the peer was sent. The cached-block globals outlive a test, so the fixture
// clears them.
template <typename T>
std::vector<unsigned char> Payload(const T& obj)
{
    std::vector<unsigned char> v;
    // The writer starts at position 0 and grows the vector as it goes, so the result is exactly
    // the serialized object with no message header.
    CVectorWriter(STREAM_NETWORK, PROTOCOL_VERSION, v, 0, obj);
    return v;
}

std::vector<std::string> CommandsOf(const std::vector<test::SentMsg>& v)
{
    std::vector<std::string> out;
    for (const test::SentMsg& msg : v) out.push_back(msg.first);
    return out;
}

class CompactTest : public test::ConnectedChainTest
{
protected:
    void SetUp() override
    {
        test::ConnectedChainTest::SetUp();
        SetMockTime(1700000000);
        // Block times start 100 seconds behind the mocked clock, so the chain counts as recent.
        // The last element is the tip, and index 0 lies eleven blocks below it.
        vBlocks = Extend(12, 1700000000 - 100);
        env.reset(new test::PeerLogicEnv());
        pnode = env->AddPeer(true, "127.0.0.1:33000");
        test::PeerLogicEnv::Handshake(pnode);
        pnode->SetSendVersion(PROTOCOL_VERSION);
        // Held to the end of SetUp, because the node state found here is shared data guarded by
        // cs_main.
        LOCK(cs_main);
        CNodeState* state = FindNodeState(pnode->GetId());
        // Set directly, in place of the sendcmpct exchange that would normally settle these flags.
        state->fCompactVersionOk = true;
        state->fWantsCompactWitness = true;
    }

    void TearDown() override
    {
        {
            // These globals belong to the process, not the fixture; left filled, they would let a
            // later test be answered from this test's block.
            LOCK(cs_most_recent_block);
            most_recent_block_hash.SetNull();
            most_recent_block.reset();
            most_recent_block2.reset();
        }
        env.reset();
        SetMockTime(0);
        test::ConnectedChainTest::TearDown();
    }

    std::vector<test::SentMsg> Process(const std::string& strCommand, const std::vector<unsigned char>& payload)
    {
        std::atomic<bool> interrupt(false);
        CDataStream vRecv(payload.begin(), payload.end(), STREAM_NETWORK, PROTOCOL_VERSION);
        // True is expected even for messages that earn a penalty: punishment shows in Score, not
        // in the return value.
        EXPECT_TRUE(ProcessMessage(pnode, strCommand, vRecv, 0, Params(), env->connman, interrupt));
        // Taking the messages empties the queue, so each call returns only the answers to its own
        // message.
        return test::PeerLogicEnv::TakeSent(pnode);
    }

    int Score()
    {
        CNodeStateStats stats;
        EXPECT_TRUE(GetNodeStateStats(pnode->GetId(), stats));
        return stats.nMisbehaviorScore;
    }

    std::vector<CBlock> vBlocks;
    std::unique_ptr<test::PeerLogicEnv> env;
    // Not owned here: the peer comes from env and must not be used after env is reset.
    CNode* pnode = nullptr;
};

} // namespace

TEST_F(CompactTest, EveryTransactionKnownCompletesAtOnce)
{
    // Build only makes the block; the tip moves to it when the message is processed, which the
    // check below relies on.
    const CBlock block = Build(Tip(), 1).front();
    const std::vector<test::SentMsg> v = Process("cmpctblock", Payload(CBlockHeaderAndShortTxIDs(block, true)));
    EXPECT_THAT(CommandsOf(v), testing::Not(testing::Contains("getblocktxn")));
    EXPECT_EQ(Tip()->GetBlockHash(), block.GetHash());
    LOCK(cs_main);
    EXPECT_EQ(mapBlocksInFlight.count(block.GetHash()), 0u);
}

TEST_F(CompactTest, MissingTransactionsAskedThenShortAnswerPunished)
{
    CMutableTransaction mtx;
    mtx.vin.resize(1);
    // Spends an output of a made-up transaction, so the node cannot already hold this one and has
    // to ask for it.
    mtx.vin[0].prevout = COutPoint(uint256S("77"), 0);
    mtx.vout.resize(1);
    mtx.vout[0].nValue = 1;
    const CBlock block = Build(Tip(), 1, 0, [&](int, test::BlockContents& c) { c.vtx = {mtx}; }).front();
    std::vector<test::SentMsg> v = Process("cmpctblock", Payload(CBlockHeaderAndShortTxIDs(block, true)));
    ASSERT_EQ(CommandsOf(v), std::vector<std::string>{"getblocktxn"});
    // The hash, one index, written as the difference from the previous one.
    std::vector<unsigned char> expected = Payload(block.GetHash());
    // First the count of indexes, then the index itself. The coinbase is prefilled at position 0,
    // so the missing transaction is at 1, and the first index is written unchanged: 32 bytes of
    // hash, then 01 01.
    expected.push_back(1);
    expected.push_back(1);
    EXPECT_EQ(v[0].second, expected);

    // Names the right block but carries no transactions where one was requested, so the block
    // cannot be filled in.
    BlockTransactions shortAnswer;
    shortAnswer.block_hash = block.GetHash();
    std::vector<std::string> vLines = test::CategoryLines({"net"}, [&] { v = Process("blocktxn", Payload(shortAnswer)); });
    EXPECT_THAT(vLines, testing::Contains(strprintf(
                            "Peer %d sent us invalid compact block/non-matching block transactions", pnode->GetId())));
    EXPECT_EQ(Score(), 100);
    LOCK(cs_main);
    // The failed block must leave the in-flight map, or it would still count as being fetched from
    // this peer.
    EXPECT_EQ(mapBlocksInFlight.count(block.GetHash()), 0u);
}

TEST_F(CompactTest, UnexpectedBlockTransactionsLoggedOnly)
{
    BlockTransactions resp;
    // No compact block with this hash was announced, so no request is pending for the answer to
    // match.
    resp.block_hash = uint256S("1234");
    const std::vector<std::string> vLines = test::CategoryLines({"net"}, [&] { Process("blocktxn", Payload(resp)); });
    EXPECT_THAT(vLines, testing::Contains(strprintf(
                            "Peer %d sent us block transactions for block we weren't expecting", pnode->GetId())));
    EXPECT_EQ(Score(), 0);
}

TEST_F(CompactTest, GetBlockTxnAnswers)
{
    // Out of range: 100 points and no answer.
    BlockTransactionsRequest req;
    req.block_hash = vBlocks.back().GetHash();
    // The tip block has far fewer than six transactions, so index 5 points past its end.
    req.indexes = {5};
    EXPECT_TRUE(Process("getblocktxn", Payload(req)).empty());
    EXPECT_EQ(Score(), 100);

    // Eleven below the tip: the whole block.
    req.block_hash = vBlocks[0].GetHash();
    req.indexes = {0};
    // The same peer is still answered although its score already stands at 100.
    std::vector<test::SentMsg> v = Process("getblocktxn", Payload(req));
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].first, "block");
    EXPECT_EQ(v[0].second, Payload(vBlocks[0]));

    // The cached block, not on disk: answered from the cache, and from the
    // slot holding the block of that hash, not from the slot of the tip's
    // layout, which holds an older block (the newest block is cached before
    // it is connected, so it may be of the next layout).
    const CBlock built = Build(Tip(), 1, 0, [](int, test::BlockContents& c) { c.nTime = 1700000001; }).front();
    // Only the header is converted here; transactions and certificate are filled in separately,
    // before the hash is taken for the cache.
    auto pcached = std::make_shared<CBlock2>(built.GetBlockHeader());
    pcached->vtx = built.vtx;
    pcached->strCertificate = "certificate of the cached block";
    {
        // The scope ends before Process is called, so the handler does not run with this lock held
        // by the test.
        LOCK(cs_most_recent_block);
        most_recent_block_hash = pcached->GetHash();
        // A decoy: index 0 is valid in this block too, so reading the wrong slot would still give
        // an answer, only with another transaction. The last check rules that out.
        most_recent_block = std::make_shared<const CBlock>(vBlocks[3]);
        most_recent_block2 = pcached;
    }
    req.block_hash = pcached->GetHash();
    v = Process("getblocktxn", Payload(req));
    ASSERT_EQ(v.size(), 1u);
    ASSERT_EQ(v[0].first, "blocktxn");
    BlockTransactions resp;
    CDataStream ss(v[0].second.begin(), v[0].second.end(), STREAM_NETWORK, PROTOCOL_VERSION);
    ss >> resp;
    EXPECT_EQ(resp.block_hash, pcached->GetHash());
    // The certificate was set only on the cached CBlock2, so finding it in the answer shows which
    // object was read.
    EXPECT_EQ(resp.certificate, pcached->strCertificate);
    ASSERT_EQ(resp.txs.size(), 1u);
    EXPECT_EQ(resp.txs[0]->GetHash(), built.vtx[0]->GetHash());
    EXPECT_NE(resp.txs[0]->GetHash(), vBlocks[3].vtx[0]->GetHash());
}
