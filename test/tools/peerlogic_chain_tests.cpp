// The peer logic on copies of the long chain, across the layout switches:
// announcements, "getdata" answers and the compact-block messages for blocks
// of each layout, whatever layout the tip has. A socket-less peer; what the
// node queued for it is read back and decoded.
#include "tools/chain_fixture.h"

#include "base/strformat.h"
#include "base/utiltime.h"
#include "net/blockencodings.h"
#include "net/certificates.h"
#include "net/net_processing_getdata.h"
#include "net/net_processing_listener.h"
#include "net/net_processing_receive.h"
#include "net/net_processing_send.h"
#include "net/net_processing_state.h"
#include "storage/blockstore.h"

#include "net/log_capture.h"
#include "net/peerlogic_env.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace test;

template <typename T>
std::vector<unsigned char> Payload(const T& obj)
{
    std::vector<unsigned char> v;
    CVectorWriter(STREAM_NETWORK, PROTOCOL_VERSION, v, 0, obj);
    return v;
}

template <typename T>
T Decode(const std::vector<unsigned char>& payload)
{
    CDataStream ss(payload.begin(), payload.end(), STREAM_NETWORK, PROTOCOL_VERSION);
    T obj;
    ss >> obj;
    EXPECT_TRUE(ss.empty());
    return obj;
}

/** The payloads of the messages of one command. */
std::vector<std::vector<unsigned char>> OfCommand(const std::vector<SentMsg>& v, const std::string& strCommand)
{
    std::vector<std::vector<unsigned char>> out;
    for (const SentMsg& msg : v) {
        if (msg.first == strCommand) out.push_back(msg.second);
    }
    return out;
}

/** A stored block as the node reads it, with what every layout has. */
struct StoredBlock {
    CBlockHeader header;
    std::vector<SharedTransaction> vtx;
    std::string strCertificate;
};

template <typename Block>
StoredBlock ReadAs(const CBlockIndex* pindex)
{
    Block block;
    EXPECT_TRUE(ReadBlockFromDisk(block, pindex, Params().Consensus()));
    StoredBlock stored;
    stored.header = block.GetBlockHeader();
    stored.vtx = block.vtx;
    if constexpr (!std::is_same<Block, CBlock>::value) stored.strCertificate = block.strCertificate;
    return stored;
}

StoredBlock ReadOwnLayout(const CBlockIndex* pindex)
{
    switch (GetBlockLayout(pindex->nHeight)) {
    case BlockLayout::BLOCK:
        return ReadAs<CBlock>(pindex);
    case BlockLayout::BLOCK2:
        return ReadAs<CBlock2>(pindex);
    case BlockLayout::BLOCK3:
        return ReadAs<CBlock3>(pindex);
    }
    return StoredBlock();
}

class PeerLogicChainTest : public ChainFixtureTest
{
protected:
    void TearDown() override
    {
        {
            LOCK(cs_most_recent_block);
            most_recent_block_hash.SetNull();
            most_recent_block.reset();
            most_recent_block2.reset();
            most_recent_block3.reset();
        }
        {
            LOCK(cs_main);
            ClearCertificateTables();
        }
        env.reset();
        SetMockTime(0);
        ChainFixtureTest::TearDown();
    }

    /** Loads the fixture and connects one handshaken peer that wants compact blocks with witness ids. */
    void Start(const std::string& strFixture)
    {
        ASSERT_NO_FATAL_FAILURE(LoadChainFixture(strFixture));
        env.reset(new PeerLogicEnv());
        pnode = env->AddPeer(true, "127.0.0.1:34000");
        PeerLogicEnv::Handshake(pnode);
        pnode->SetSendVersion(PROTOCOL_VERSION);
        LOCK(cs_main);
        CNodeState* state = FindNodeState(pnode->GetId());
        state->fCompactVersionOk = true;
        state->fWantsCompactWitness = true;
    }

    static const CBlockIndex* At(int nHeight)
    {
        LOCK(cs_main);
        return chainActive[nHeight];
    }

    /** The bytes of the block's record in the fixture's own blk file. */
    std::vector<unsigned char> FixtureRecord(const std::string& strFixture, const CBlockIndex* pindex)
    {
        const fs::path path =
            ChainFixtureDir(strFixture) / "blocks" / strprintf("blk%05u.dat", static_cast<unsigned>(pindex->nFile));
        std::ifstream in(path.string(), std::ios::binary);
        in.seekg(static_cast<std::streamoff>(pindex->nDataPos) - 4);
        unsigned char size[4] = {};
        in.read(reinterpret_cast<char*>(size), 4);
        const uint32_t nSize = size[0] | size[1] << 8 | size[2] << 16 | static_cast<uint32_t>(size[3]) << 24;
        std::vector<unsigned char> bytes(nSize);
        in.read(reinterpret_cast<char*>(bytes.data()), nSize);
        EXPECT_TRUE(in.good()) << path.string();
        return bytes;
    }

    std::vector<SentMsg> ServeGetData()
    {
        std::atomic<bool> interrupt(false);
        ProcessGetData(pnode, Params().Consensus(), env->connman, interrupt);
        return PeerLogicEnv::TakeSent(pnode);
    }

    std::vector<SentMsg> Process(const std::string& strCommand, const std::vector<unsigned char>& payload)
    {
        std::atomic<bool> interrupt(false);
        CDataStream vRecv(payload.begin(), payload.end(), STREAM_NETWORK, PROTOCOL_VERSION);
        EXPECT_TRUE(ProcessMessage(pnode, strCommand, vRecv, 0, Params(), env->connman, interrupt));
        return PeerLogicEnv::TakeSent(pnode);
    }

    std::unique_ptr<PeerLogicEnv> env;
    CNode* pnode = nullptr;
};

/** The last heights of the first and second layouts and the first of the third. */
const int LAST_LAYOUT1 = 218018;
const int FIRST_LAYOUT2 = 218019;
const int FIRST_LAYOUT3 = 305522;

} // namespace

TEST_F(PeerLogicChainTest, GetDataAnswersEachLayoutByteForByteWhateverTheTip)
{
    // On "full" the tip is of the third layout; on "boundary" of the second.
    const std::vector<std::pair<std::string, std::vector<int>>> vCases = {
        {"full", {LAST_LAYOUT1, FIRST_LAYOUT2, FIRST_LAYOUT3}},
        {"boundary", {LAST_LAYOUT1, FIRST_LAYOUT2}},
    };
    for (const auto& fixtureCase : vCases) {
        SCOPED_TRACE(fixtureCase.first);
        env.reset();
        ASSERT_NO_FATAL_FAILURE(Start(fixtureCase.first));
        for (int nHeight : fixtureCase.second) {
            SCOPED_TRACE(nHeight);
            const CBlockIndex* pindex = At(nHeight);
            ASSERT_NE(pindex, nullptr);
            pnode->vRecvGetData.emplace_back(INV_WITNESS_BLOCK, pindex->GetBlockHash());
            const std::vector<SentMsg> v = ServeGetData();
            ASSERT_EQ(v.size(), 1u);
            EXPECT_EQ(v[0].first, "block");
            EXPECT_EQ(v[0].second, FixtureRecord(fixtureCase.first, pindex));
        }
    }
}

TEST_F(PeerLogicChainTest, CompactAnnouncementReadsEachBlockInItsOwnLayout)
{
    // Tip 305,530: one block of each layout announced alone to a peer that
    // has its parent's header, nothing cached, so each is read from disk.
    ASSERT_NO_FATAL_FAILURE(Start("full"));
    for (int nHeight : {LAST_LAYOUT1, FIRST_LAYOUT2, FIRST_LAYOUT3}) {
        SCOPED_TRACE(nHeight);
        const CBlockIndex* pindex = At(nHeight);
        {
            LOCK(cs_main);
            CNodeState* state = FindNodeState(pnode->GetId());
            state->fWantsCompactAnnounce = true;
            state->pindexBestSentHeader = pindex->pprev;
        }
        {
            LOCK(pnode->cs_inventory);
            pnode->vBlockHashesToAnnounce = {pindex->GetBlockHash()};
        }
        std::atomic<bool> interrupt(false);
        SendMessages(pnode, env->connman, interrupt);
        const std::vector<std::vector<unsigned char>> vCompact = OfCommand(PeerLogicEnv::TakeSent(pnode), "cmpctblock");
        ASSERT_EQ(vCompact.size(), 1u);
        const CBlockHeaderAndShortTxIDs cmpct = Decode<CBlockHeaderAndShortTxIDs>(vCompact[0]);
        const StoredBlock stored = ReadOwnLayout(pindex);
        EXPECT_EQ(cmpct.header.GetHash(), pindex->GetBlockHash());
        EXPECT_EQ(cmpct.BlockTxCount(), stored.vtx.size());
        EXPECT_EQ(cmpct.certificate, stored.strCertificate);
        ASSERT_FALSE(cmpct.prefilled.empty());
        EXPECT_EQ(cmpct.prefilled[0].tx->GetHash(), stored.vtx[0]->GetHash());
        LOCK(cs_main);
        EXPECT_EQ(FindNodeState(pnode->GetId())->pindexBestSentHeader, pindex);
    }
}

TEST_F(PeerLogicChainTest, GetBlockTxnOfTheEarlierLayoutAfterTheSwitch)
{
    // Tip 218,020 (second layout): a block of the first layout two below it
    // is read in its own layout and its transactions sent; the node goes on.
    ASSERT_NO_FATAL_FAILURE(Start("boundary"));
    const CBlockIndex* pindex = At(LAST_LAYOUT1);
    const StoredBlock stored = ReadAs<CBlock>(pindex);
    BlockTransactionsRequest req;
    req.block_hash = pindex->GetBlockHash();
    req.indexes = {0};
    const std::vector<SentMsg> v = Process("getblocktxn", Payload(req));
    ASSERT_EQ(v.size(), 1u);
    ASSERT_EQ(v[0].first, "blocktxn");
    const BlockTransactions resp = Decode<BlockTransactions>(v[0].second);
    EXPECT_EQ(resp.block_hash, pindex->GetBlockHash());
    EXPECT_TRUE(resp.certificate.empty());
    ASSERT_EQ(resp.txs.size(), 1u);
    EXPECT_EQ(resp.txs[0]->GetHash(), stored.vtx[0]->GetHash());

    // And one of the second layout, with its certificate.
    const CBlockIndex* pindex2 = At(FIRST_LAYOUT2);
    const StoredBlock stored2 = ReadAs<CBlock2>(pindex2);
    req.block_hash = pindex2->GetBlockHash();
    const std::vector<SentMsg> v2 = Process("getblocktxn", Payload(req));
    ASSERT_EQ(v2.size(), 1u);
    const BlockTransactions resp2 = Decode<BlockTransactions>(v2[0].second);
    EXPECT_EQ(resp2.certificate, stored2.strCertificate);
    ASSERT_EQ(resp2.txs.size(), 1u);
    EXPECT_EQ(resp2.txs[0]->GetHash(), stored2.vtx[0]->GetHash());
}

TEST_F(PeerLogicChainTest, CompactBlockWithEveryTransactionKnown)
{
    // Second layout (tip 218,020): the block completes at once and goes to
    // the certificate exchange with the certificate the compact block carried.
    {
        ASSERT_NO_FATAL_FAILURE(Start("boundary"));
        const CBlockIndex* ptip = At(CHAIN_FIXTURE_BOUNDARY_TIP);
        SetMockTime(ptip->GetBlockTime() + 60);
        BlockContents contents;
        contents.nTime = ptip->nTime + 2;
        contents.strCertificate = "travelling|certificate|text";
        const CBlock2 block = BuildBlock<CBlock2>(BlockParent::Of(ptip), contents);
        const std::vector<SentMsg> v = Process("cmpctblock", Payload(CBlockHeaderAndShortTxIDs(block, true)));
        EXPECT_TRUE(OfCommand(v, "getblocktxn").empty());
        EXPECT_TRUE(OfCommand(v, "getdata").empty());
        LOCK(cs_main);
        bool fFound = false;
        for (const auto& entry : mapValidateList) {
            if (entry.second.hashBlock != block.GetHash()) continue;
            fFound = true;
            ASSERT_TRUE(entry.second.pblock);
            EXPECT_EQ(entry.second.pblock->strCertificate, "travelling|certificate|text");
            EXPECT_EQ(entry.second.pblock->vtx.size(), 1u);
        }
        EXPECT_TRUE(fFound);
        EXPECT_EQ(mapBlocksInFlight.count(block.GetHash()), 0u);
    }

    // Third layout (tip 305,530): no compact message carries the mini-block
    // list, so the rebuilt block is refused and the whole one asked for.
    SetMockTime(0);
    env.reset();
    ASSERT_NO_FATAL_FAILURE(Start("full"));
    const CBlockIndex* ptip = At(CHAIN_FIXTURE_HEIGHT);
    SetMockTime(ptip->GetBlockTime() + 60);
    BlockContents contents;
    contents.nTime = ptip->nTime + 2;
    const CBlock3 block = BuildBlock<CBlock3>(BlockParent::Of(ptip), contents);
    std::vector<SentMsg> v;
    const std::vector<std::string> vLines =
        CategoryLines({"net"}, [&] { v = Process("cmpctblock", Payload(CBlockHeaderAndShortTxIDs(block, true))); });
    EXPECT_THAT(vLines, testing::Contains(strprintf(
                            "RequestCertificateValidation Not Accepted Empty Message (%s) NetMsgType::BLOCKTXN",
                            block.GetHash().ToString())));
    EXPECT_TRUE(OfCommand(v, "getblocktxn").empty());
    const std::vector<std::vector<unsigned char>> vGetData = OfCommand(v, "getdata");
    ASSERT_EQ(vGetData.size(), 1u);
    uint32_t nFetchFlags = 0;
    {
        LOCK(cs_main);
        nFetchFlags = GetFetchFlags(pnode, ptip, Params().Consensus());
    }
    EXPECT_EQ(vGetData[0], Payload(std::vector<CInv>{CInv(INV_BLOCK | nFetchFlags, block.GetHash())}));
}

namespace {

/** An approved record of a third-layout block, delivered by nodeFrom. */
CValidate2 ApprovedFullBlock(const CBlock3& block, NodeId nodeFrom)
{
    CValidate2 record;
    record.pblock = std::make_shared<CBlock3>(block);
    record.hashBlock = block.GetHash();
    record.strHashText = block.GetHash().ToString();
    record.strCertificate = block.strCertificate;
    record.strMiniBlocks = block.strMiniBlocks;
    record.nodeFrom = nodeFrom;
    // The strings travel in the record: the exchange may have left the block without them.
    record.pblock->strCertificate.clear();
    record.pblock->strMiniBlocks.clear();
    return record;
}

} // namespace

TEST_F(PeerLogicChainTest, ApprovedBlocksEnterOneAMessageInChainOrderWhateverTheirIds)
{
    ASSERT_NO_FATAL_FAILURE(Start("full"));
    const CBlockIndex* ptip = At(CHAIN_FIXTURE_HEIGHT);
    const CBlock3 blockA = BuildBlock<CBlock3>(BlockParent::Of(ptip));
    const CBlock3 blockB = BuildBlock<CBlock3>(BlockParent::Of(blockA, ptip->nHeight + 1));
    {
        LOCK(cs_main);
        // B's id sorts first; it fits only once A is the tip.
        AddApprovedRecord("_sync_1_1", ApprovedFullBlock(blockB, pnode->GetId()));
        AddApprovedRecord("_sync_1_2", ApprovedFullBlock(blockA, pnode->GetId()));
    }
    pnode->nLastBlockTime = 0;
    for (const CBlock3& block : {blockA, blockB}) {
        const std::vector<std::string> vLines = CategoryLines({"net"}, [&] { Process("ping", Payload(uint64_t{7})); });
        EXPECT_THAT(vLines, testing::Contains(strprintf("ProcessNewBlock %s peer=%d fNewBlock=True",
                                                        block.GetHash().ToString(), pnode->GetId())));
        LOCK(cs_main);
        EXPECT_EQ(chainActive.Tip()->GetBlockHash(), block.GetHash());
    }
    EXPECT_NE(pnode->nLastBlockTime, 0);
    LOCK(cs_main);
    EXPECT_TRUE(mapValidateListValid2.empty());
}
