// Answering "getdata" in-process: a socket-less peer whose request queue the
// test fills, over a connected regtest chain stored on disk; the answers read
// back from its send queue.
#include "net/net_processing_getdata.h"
#include "net/net_processing_relay.h"
#include "net/net_processing_state.h"

#include "base/sync.h"
#include "base/utiltime.h"
#include "net/merkleblock.h"
#include "storage/blockstore.h"
#include "validation/connected_chain_env.h"

#include "log_capture.h"
#include "peerlogic_env.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

template <typename T>
std::vector<unsigned char> SerFlags(int nFlags, const T& obj)
{
    // Gives the bytes a peer at PROTOCOL_VERSION should receive. The flags are or-ed into the
    // version, which is how leaving out the witness is asked for.
    std::vector<unsigned char> v;
    CVectorWriter(STREAM_NETWORK, PROTOCOL_VERSION | nFlags, v, 0, obj);
    return v;
}

// Joins a connected regtest chain of twelve new blocks with one inbound peer past its handshake.
// Tests fill the peer's request queue with Ask and read the answers of one call with Serve.
class GetDataTest : public test::ConnectedChainTest
{
protected:
    void SetUp() override
    {
        test::ConnectedChainTest::SetUp();
        // Forty days after genesis, so a stale block from then is old.
        vBlocks = Extend(12, Tip()->nTime + 40 * 24 * 60 * 60);
        // Made after the chain exists and torn down before it. The environment owns the peer, so
        // pnode is dead once it is reset.
        env.reset(new test::PeerLogicEnv());
        pnode = env->AddPeer(true, "127.0.0.1:31000");
        test::PeerLogicEnv::Handshake(pnode);
        pnode->SetSendVersion(PROTOCOL_VERSION);
    }

    void TearDown() override
    {
        {
            // The relay tables are global: entries left behind would answer requests in a later
            // test.
            LOCK(cs_main);
            mapRelay.clear();
            vRelayExpiration.clear();
        }
        env.reset();
        test::ConnectedChainTest::TearDown();
    }

    /** One call; what it sent. */
    std::vector<test::SentMsg> Serve()
    {
        // Never raised, so a call ends by its own rules and not by an interrupt.
        std::atomic<bool> interrupt(false);
        ProcessGetData(pnode, Params().Consensus(), env->connman, interrupt);
        return test::PeerLogicEnv::TakeSent(pnode);
    }

    // Puts the request straight into the queue, past the parsing of a "getdata" message.
    void Ask(uint32_t nType, const uint256& hash) { pnode->vRecvGetData.emplace_back(nType, hash); }

    std::vector<CBlock> vBlocks;
    std::unique_ptr<test::PeerLogicEnv> env;
    CNode* pnode = nullptr;
};

} // namespace

TEST_F(GetDataTest, BlocksOnePerCallThenTransactions)
{
    const CBlock& block1 = vBlocks[10];
    const CBlock& block2 = vBlocks[11];
    CMutableTransaction mtx;
    mtx.vin.resize(1);
    mtx.vin[0].prevout = COutPoint(uint256S("ab"), 0);
    // The witness makes the two serialisations differ, so the check below can tell whether it was
    // left out.
    mtx.vin[0].scriptWitness.stack.push_back({1, 2, 3});
    mtx.vout.resize(1);
    const SharedTransaction tx = MakeSharedTransaction(mtx);
    {
        LOCK(cs_main);
        // Goes directly into the relay table; the input is made up, and no validation takes place
        // on this way.
        AddToRelay(tx, GetTimeMicros());
    }
    Ask(INV_BLOCK, block1.GetHash());
    Ask(INV_WITNESS_BLOCK, block2.GetHash());
    Ask(INV_TX, tx->GetHash());
    Ask(INV_TX, uint256S("cd"));

    std::vector<test::SentMsg> v = Serve();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0], test::SentMsg("block", SerFlags(SERIALIZE_WITHOUT_WITNESS, block1)));
    // Four were asked and one block was answered: a call stops after a block and leaves the other
    // three queued, in order.
    EXPECT_EQ(pnode->vRecvGetData.size(), 3u);
    v = Serve();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0], test::SentMsg("block", SerFlags(0, block2)));
    // The transaction from the relay table (without witness, as type 1 asks);
    // the unknown one is named in "notfound".
    v = Serve();
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0], test::SentMsg("tx", SerFlags(SERIALIZE_WITHOUT_WITNESS, *tx)));
    EXPECT_EQ(v[1], test::SentMsg("notfound", SerFlags(0, std::vector<CInv>{CInv(INV_TX, uint256S("cd"))})));
    EXPECT_TRUE(pnode->vRecvGetData.empty());
}

TEST_F(GetDataTest, FilteredAndCompactRequests)
{
    // No filter loaded: the default one matches every transaction.
    const CBlock& block = vBlocks[11];
    Ask(INV_FILTERED_BLOCK, block.GetHash());
    std::vector<test::SentMsg> v = Serve();
    // One "merkleblock" and then a "tx" for each transaction of the block, as all of them match.
    ASSERT_EQ(v.size(), 1u + block.vtx.size());
    CBloomFilter all;
    EXPECT_EQ(v[0], test::SentMsg("merkleblock", SerFlags(0, CMerkleBlock(block, all))));
    for (size_t i = 0; i < block.vtx.size(); i++) {
        EXPECT_EQ(v[1 + i], test::SentMsg("tx", SerFlags(SERIALIZE_WITHOUT_WITNESS, *block.vtx[i])));
    }
    // Six below the tip: the whole block, not a compact one.
    Ask(INV_CMPCT_BLOCK, vBlocks[5].GetHash());
    v = Serve();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0], test::SentMsg("block", SerFlags(SERIALIZE_WITHOUT_WITNESS, vBlocks[5])));
}

TEST_F(GetDataTest, OldOffChainBlockIgnored)
{
    // A fork block at height 1, forty days older than the best header.
    const std::vector<CBlock> vFork = Build(Entry(vBlocks[0].hashPrevBlock), 1, 0, [](int, test::BlockContents& c) {
        // Another coinbase output gives this block a hash different from the main chain's block at
        // height 1.
        c.vCoinbaseOut = {CTxOut(1, test::TrueScript())};
    });
    // Stored but not connected, so the request finds the block yet must see that it is off the
    // main chain.
    ASSERT_NE(Store(vFork[0]), nullptr);
    Ask(INV_BLOCK, vFork[0].GetHash());
    std::vector<test::SentMsg> v;
    // The log line is checked as well, since an empty answer alone would not tell this refusal
    // from an unknown hash.
    const std::vector<std::string> vLines = test::CategoryLines({"net"}, [&] { v = Serve(); });
    EXPECT_TRUE(v.empty());
    EXPECT_THAT(vLines, testing::Contains(strprintf(
                            "ProcessGetData: ignoring request from peer=%i for old block that isn't in the main chain",
                            pnode->GetId())));
}

TEST_F(GetDataTest, UnreadableBlockLoggedAndSkipped)
{
    FlushStateToDisk();
    const CBlockIndex* pindex = Entry(vBlocks[11].GetHash());
    const CDiskBlockPos pos = pindex->GetBlockPos();
    // Cuts the file 40 bytes into the data of the last block. The blocks written before it stay
    // whole, so the next request can still be served.
    ASSERT_EQ(truncate(GetBlockPosFilename(pos, "blk").string().c_str(), pos.nPos + 40), 0);
    Ask(INV_BLOCK, vBlocks[11].GetHash());
    Ask(INV_BLOCK, vBlocks[10].GetHash());
    std::vector<test::SentMsg> v;
    const std::vector<std::string> vLines = test::CategoryLines({}, [&] { v = Serve(); });
    // The failed request is used up and also ends the call: the readable block behind it is sent
    // only by the second one.
    EXPECT_TRUE(v.empty());
    EXPECT_THAT(vLines, testing::Contains("ERROR: ProcessGetData: cannot load block from disk"));
    v = Serve();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0], test::SentMsg("block", SerFlags(SERIALIZE_WITHOUT_WITNESS, vBlocks[10])));
}
