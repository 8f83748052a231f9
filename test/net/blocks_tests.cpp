// "headers" and "block" in-process, with the steps every message runs first
// (the take-up of approved records and the clean-up of the mini-block
// request tables): socket-less peers over a connected regtest chain of recent
// blocks, each message through ProcessMessage, the answers read back from the
// peer's send queue.
#include "net/certificates.h"
#include "net/net_processing.h"
#include "net/net_processing_blocks.h"
#include "net/net_processing_miniblocks.h"
#include "net/net_processing_receive.h"
#include "net/net_processing_state.h"

#include "base/args.h"
#include "base/strformat.h"
#include "base/sync.h"
#include "base/utiltime.h"
#include "types/chainparamsbase.h"
#include "util/blockbuilder.h"
#include "util/indextree.h"
#include "validation/connected_chain_env.h"
#include "validation/validation.h"

#include "log_capture.h"
#include "peerlogic_env.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

namespace {

const uint32_t BLK_TIME_NOW = 1700000000;

/** A "headers" payload: each header followed by a zero transaction count. */
std::vector<unsigned char> BlkHeadersPayload(const std::vector<CBlockHeader>& vHeaders)
{
    CDataStream ss(STREAM_NETWORK, PROTOCOL_VERSION);
    WriteCompactSize(ss, vHeaders.size());
    for (const CBlockHeader& header : vHeaders) {
        ss << header;
        WriteCompactSize(ss, 0);
    }
    return std::vector<unsigned char>(ss.begin(), ss.end());
}

std::vector<CBlockHeader> BlkHeadersOf(const std::vector<CBlock>& vBlocks)
{
    std::vector<CBlockHeader> v;
    for (const CBlock& block : vBlocks) v.push_back(block.GetBlockHeader());
    return v;
}

template <typename T>
std::vector<unsigned char> BlkPayload(const T& obj)
{
    std::vector<unsigned char> v;
    // The writer serialises obj in its constructor and grows the vector from position 0, so the
    // unnamed temporary has done its work when the statement ends.
    CVectorWriter(STREAM_NETWORK, PROTOCOL_VERSION, v, 0, obj);
    return v;
}

std::vector<std::string> BlkCommandsOf(const std::vector<test::SentMsg>& v)
{
    std::vector<std::string> out;
    for (const test::SentMsg& msg : v) out.push_back(msg.first);
    return out;
}

bool BlkHasLine(const std::vector<std::string>& vLines, const std::string& strPart)
{
    return std::any_of(vLines.begin(), vLines.end(),
                       [&](const std::string& s) { return s.find(strPart) != std::string::npos; });
}

size_t BlkCountLines(const std::vector<std::string>& vLines, const std::string& strPart)
{
    return std::count_if(vLines.begin(), vLines.end(),
                         [&](const std::string& s) { return s.find(strPart) != std::string::npos; });
}

/** The locator and stop hash of a "getheaders". */
std::pair<CBlockLocator, uint256> BlkReadGetHeaders(const std::vector<unsigned char>& payload)
{
    CDataStream ss(payload.begin(), payload.end(), STREAM_NETWORK, PROTOCOL_VERSION);
    CBlockLocator locator;
    uint256 hashStop;
    ss >> locator >> hashStop;
    return std::make_pair(locator, hashStop);
}

// Base for the tests that need a connected chain and one ready peer. Process hands a message
// straight to the handler, Logged does the same and collects the log, and Score and State read the
// peer's record afterwards.
class BlocksTest : public test::ConnectedChainTest
{
protected:
    // The chain comes first, because messages are judged against its tip. Its twelve blocks lie
    // close to the mock time, which keeps the tip recent; without that, headers on it would lead
    // to no direct block requests.
    void SetUp() override
    {
        test::ConnectedChainTest::SetUp();
        SetMockTime(BLK_TIME_NOW);
        Extend(12, BLK_TIME_NOW - 100);
        env.reset(new test::PeerLogicEnv());
        pnode = env->AddPeer(true, "127.0.0.1:33100");
        test::PeerLogicEnv::Handshake(pnode);
        pnode->SetSendVersion(PROTOCOL_VERSION);
    }

    // The tables are globals and would carry records into the next test. They are emptied before
    // the peer environment goes, and the lock has its own block so that it is released by then.
    // Mock time 0 hands the clock back to the system.
    void TearDown() override
    {
        ClearCertificateTables();
        {
            LOCK(cs_main);
            mapMiniBlocksInFlight.clear();
            mapBlockSource.clear();
        }
        env.reset();
        SetMockTime(0);
        test::ConnectedChainTest::TearDown();
    }

    // No framing or receive queue is involved: the payload goes to ProcessMessage as if just taken
    // from the wire, with a receive time of 0. A null pfrom stands for the fixture's peer.
    bool Process(const std::string& strCommand, const std::vector<unsigned char>& payload = {}, CNode* pfrom = nullptr)
    {
        std::atomic<bool> interrupt(false);
        CDataStream vRecv(payload.begin(), payload.end(), STREAM_NETWORK, PROTOCOL_VERSION);
        return ProcessMessage(pfrom ? pfrom : pnode, strCommand, vRecv, 0, Params(), env->connman, interrupt);
    }

    /** The lines logged (always and under "net") while handling a message. */
    std::vector<std::string> Logged(const std::string& strCommand, const std::vector<unsigned char>& payload = {},
                                    bool* pfResult = nullptr)
    {
        bool fResult = false;
        std::vector<std::string> vLines = test::CategoryLines({"net"}, [&] { fResult = Process(strCommand, payload); });
        if (pfResult) *pfResult = fResult;
        return vLines;
    }

    // The score adds up over the messages of a peer, so the tests below expect running totals such
    // as 20, then 40.
    int Score()
    {
        CNodeStateStats stats;
        EXPECT_TRUE(GetNodeStateStats(pnode->GetId(), stats));
        return stats.nMisbehaviorScore;
    }

    // The lock covers the lookup and is released on return. The reference goes stale once the peer
    // is finalised.
    CNodeState& State(CNode* pfrom = nullptr)
    {
        LOCK(cs_main);
        return *FindNodeState((pfrom ? pfrom : pnode)->GetId());
    }

    std::unique_ptr<test::PeerLogicEnv> env;
    CNode* pnode = nullptr;
};

} // namespace

// Both faults cost the peer 20 and make the handler return false. vBlocks[0] would connect to the
// tip, so the checks for a null entry show that the message was refused before its headers were
// stored.
TEST_F(BlocksTest, HeadersCountAndSequenceFaults)
{
    const std::vector<CBlock> vBlocks = Build(Tip(), 2);
    std::vector<CBlockHeader> vHeaders(2001, vBlocks[0].GetBlockHeader());
    bool fResult = true;
    std::vector<std::string> vLines = Logged("headers", BlkHeadersPayload(vHeaders), &fResult);
    EXPECT_FALSE(fResult);
    EXPECT_TRUE(BlkHasLine(vLines, "ERROR: headers message size = 2001"));
    EXPECT_EQ(Score(), 20);
    EXPECT_EQ(Entry(vBlocks[0].GetHash()), nullptr);

    // Empty: nothing more to have, nothing sent.
    EXPECT_TRUE(Process("headers", BlkHeadersPayload({})));
    EXPECT_TRUE(test::PeerLogicEnv::TakeSent(pnode).empty());

    // Two headers that do not chain to one another.
    vLines = Logged("headers", BlkHeadersPayload({vBlocks[0].GetBlockHeader(), vBlocks[0].GetBlockHeader()}), &fResult);
    EXPECT_FALSE(fResult);
    EXPECT_TRUE(BlkHasLine(vLines, "ERROR: non-continuous headers sequence"));
    EXPECT_EQ(Score(), 40);
    EXPECT_EQ(Entry(vBlocks[0].GetHash()), nullptr);
}

// A header with an unknown parent is answered with "getheaders" and raises a count on the peer.
// Nine of them cost nothing; the tenth adds 20. The steps build on each other, so score and count
// carry through to the end of the test.
TEST_F(BlocksTest, UnconnectingAnnouncementsCountedAndReset)
{
    const std::vector<CBlock> vBlocks = Build(Tip(), 12);
    // Without the first block, the second does not connect.
    const std::vector<unsigned char> lone = BlkHeadersPayload({vBlocks[1].GetBlockHeader()});
    for (int i = 1; i <= 9; i++) {
        const std::vector<std::string> vLines = Logged("headers", lone);
        if (i == 1) {
            EXPECT_TRUE(BlkHasLine(vLines, strprintf("received header %s: missing prev block %s, sending getheaders (%d) "
                                                  "to end (peer=%d, nUnconnectingHeaders=1)",
                                                  vBlocks[1].GetHash().ToString(), vBlocks[0].GetHash().ToString(),
                                                  Tip()->nHeight, pnode->GetId())));
        }
        const std::vector<test::SentMsg> vSent = test::PeerLogicEnv::TakeSent(pnode);
        ASSERT_EQ(BlkCommandsOf(vSent), std::vector<std::string>{"getheaders"});
        const auto locator = BlkReadGetHeaders(vSent[0].second);
        EXPECT_EQ(locator.first.vBlockHashes.front(), Tip()->GetBlockHash());
        EXPECT_TRUE(locator.second.IsNull());
    }
    EXPECT_EQ(Score(), 0);
    EXPECT_TRUE(Process("headers", lone));
    EXPECT_EQ(Score(), 20);
    EXPECT_EQ(State().nUnconnectingHeaders, 10);

    // Eight or more are no announcement: header acceptance refuses them.
    const std::vector<CBlockHeader> vAll = BlkHeadersOf(vBlocks);
    // Blocks 1 to 8, the first of which still has an unknown parent. The score goes from 20 to 30,
    // while the unconnecting count stays at 10, as the next log line shows.
    const std::vector<CBlockHeader> vEight(vAll.begin() + 1, vAll.begin() + 9);
    bool fResult = true;
    std::vector<std::string> vLines = Logged("headers", BlkHeadersPayload(vEight), &fResult);
    EXPECT_FALSE(fResult);
    EXPECT_TRUE(BlkHasLine(vLines, "ERROR: invalid header received"));
    EXPECT_EQ(Score(), 30);

    // A connecting message sets the count back.
    vLines = Logged("headers", BlkHeadersPayload({vBlocks[0].GetBlockHeader()}), &fResult);
    EXPECT_TRUE(fResult);
    EXPECT_TRUE(BlkHasLine(vLines, strprintf("peer=%d: resetting nUnconnectingHeaders (10 -> 0)", pnode->GetId())));
    EXPECT_EQ(State().nUnconnectingHeaders, 0);
}

// The reset does not need the count to have reached ten. The last message brings both headers, so
// the one that failed to connect three times finds its parent in the same message and is indexed.
TEST_F(BlocksTest, ResetAfterThreeUnconnecting)
{
    const std::vector<CBlock> vBlocks = Build(Tip(), 2);
    for (int i = 0; i < 3; i++) EXPECT_TRUE(Process("headers", BlkHeadersPayload({vBlocks[1].GetBlockHeader()})));
    const std::vector<std::string> vLines = Logged("headers", BlkHeadersPayload(BlkHeadersOf(vBlocks)));
    EXPECT_TRUE(BlkHasLine(vLines, strprintf("peer=%d: resetting nUnconnectingHeaders (3 -> 0)", pnode->GetId())));
    EXPECT_NE(Entry(vBlocks[1].GetHash()), nullptr);
}

// A message of exactly 2000 headers is a full one, so the peer may have more. The follow-up starts
// its locator at the last header received, not at the active tip, which has not moved because no
// block came. The single "getheaders" also shows that no "getdata" went out.
TEST_F(BlocksTest, FullBatchAsksForMoreFromItsLastHeader)
{
    // Old blocks: the tip is not recent after them, so nothing is fetched directly.
    const std::vector<CBlock> vBlocks = Build(Tip(), 2000);
    pnode->nStartingHeight = 4321;
    const std::vector<std::string> vLines = Logged("headers", BlkHeadersPayload(BlkHeadersOf(vBlocks)));
    const CBlockIndex* pindexLast = Entry(vBlocks.back().GetHash());
    ASSERT_NE(pindexLast, nullptr);
    EXPECT_TRUE(BlkHasLine(vLines, strprintf("more getheaders (%d) to end to peer=%d (startheight:4321)",
                                          pindexLast->nHeight, pnode->GetId())));
    const std::vector<test::SentMsg> vSent = test::PeerLogicEnv::TakeSent(pnode);
    ASSERT_EQ(BlkCommandsOf(vSent), std::vector<std::string>{"getheaders"});
    const auto locator = BlkReadGetHeaders(vSent[0].second);
    EXPECT_EQ(locator.first.vBlockHashes.front(), vBlocks.back().GetHash());
    EXPECT_TRUE(locator.second.IsNull());
}

// The peer may have 16 blocks in flight. The first ten headers lead to ten requests; after the
// next ten just 6 places are left, so 10 + 6 = 16 and four blocks wait.
TEST_F(BlocksTest, DirectFetchOldestFirstWithinTheLimit)
{
    const std::vector<CBlock> vBlocks = Build(Tip(), 20);
    const std::vector<CBlockHeader> vHeaders = BlkHeadersOf(vBlocks);
    const std::vector<std::string> vLines =
        Logged("headers", BlkHeadersPayload(std::vector<CBlockHeader>(vHeaders.begin(), vHeaders.begin() + 10)));
    std::vector<test::SentMsg> vSent = test::PeerLogicEnv::TakeSent(pnode);
    ASSERT_EQ(BlkCommandsOf(vSent), std::vector<std::string>{"getdata"});
    std::vector<CInv> vInv;
    CDataStream(vSent[0].second.begin(), vSent[0].second.end(), STREAM_NETWORK, PROTOCOL_VERSION) >> vInv;
    ASSERT_EQ(vInv.size(), 10u);
    for (size_t i = 0; i < vInv.size(); i++) {
        EXPECT_EQ(vInv[i].type, static_cast<int>(INV_BLOCK));
        EXPECT_EQ(vInv[i].hash, vBlocks[i].GetHash());
    }
    EXPECT_TRUE(BlkHasLine(vLines, strprintf("Requesting block %s from  peer=%d", vBlocks[0].GetHash().ToString(),
                                          pnode->GetId())));
    EXPECT_EQ(State().nBlocksRequested, 10);

    // The next ten connect to the first ten: six more reach the limit of 16.
    EXPECT_TRUE(Process("headers", BlkHeadersPayload(std::vector<CBlockHeader>(vHeaders.begin() + 10, vHeaders.end()))));
    vSent = test::PeerLogicEnv::TakeSent(pnode);
    ASSERT_EQ(BlkCommandsOf(vSent), std::vector<std::string>{"getdata"});
    // Reading into vInv replaces the ten entries from before, so the size is that of the second
    // request alone.
    CDataStream(vSent[0].second.begin(), vSent[0].second.end(), STREAM_NETWORK, PROTOCOL_VERSION) >> vInv;
    EXPECT_EQ(vInv.size(), 6u);
    EXPECT_EQ(State().nBlocksRequested, 16);
}

// The twenty blocks extend the tip and replace nothing, yet they take the "Large reorg" route: the
// run of missing blocks is longer than the limit of 16. Split into two messages of ten, as in the
// test above, such a chain is fetched up to the limit.
TEST_F(BlocksTest, LargeReorgIsNotFetchedDirectly)
{
    const std::vector<CBlock> vBlocks = Build(Tip(), 20);
    const std::vector<std::string> vLines = Logged("headers", BlkHeadersPayload(BlkHeadersOf(vBlocks)));
    EXPECT_TRUE(BlkHasLine(vLines, strprintf("Large reorg, won't direct fetch to %s (%d)",
                                          vBlocks.back().GetHash().ToString(), Entry(vBlocks.back().GetHash())->nHeight)));
    EXPECT_TRUE(test::PeerLogicEnv::TakeSent(pnode).empty());
}

// Two conditions are changed one at a time: whether the peer speaks the compact version wanted,
// and whether another block is in flight. The second covers other peers too, as the last step asks
// pother while the request to pnode is open.
TEST_F(BlocksTest, LoneRequestBecomesCompactOnlyWhenNothingElseInFlight)
{
    const std::vector<CBlock> vBlocks = Build(Tip(), 2);
    CNode* pother = env->AddPeer(true, "127.0.0.1:33101");
    test::PeerLogicEnv::Handshake(pother);
    pother->SetSendVersion(PROTOCOL_VERSION);
    State().fCompactVersionOk = true;
    State(pother).fCompactVersionOk = true;

    // Returns the type of the one entry in the one message sent. The -1 for anything else equals
    // neither of the types compared below, so a missing or extra message fails the check.
    const auto TypeAsked = [&](CNode* pfrom, const CBlock& block) {
        EXPECT_TRUE(Process("headers", BlkHeadersPayload({block.GetBlockHeader()}), pfrom));
        const std::vector<test::SentMsg> vSent = test::PeerLogicEnv::TakeSent(pfrom);
        std::vector<CInv> vInv;
        if (vSent.size() != 1) return -1;
        CDataStream(vSent[0].second.begin(), vSent[0].second.end(), STREAM_NETWORK, PROTOCOL_VERSION) >> vInv;
        return vInv.size() == 1 ? static_cast<int>(vInv[0].type) : -1;
    };
    // Without the compact version we want, whole.
    State().fCompactVersionOk = false;
    EXPECT_EQ(TypeAsked(pnode, vBlocks[0]), static_cast<int>(INV_BLOCK));
    {
        LOCK(cs_main);
        // Takes back the open request without the block arriving. The header can then lead to a
        // request again with nothing else in flight, and the flag is the one difference from the
        // step before.
        MarkBlockAsReceived(vBlocks[0].GetHash());
    }
    State().fCompactVersionOk = true;
    EXPECT_EQ(TypeAsked(pnode, vBlocks[0]), static_cast<int>(INV_CMPCT_BLOCK));
    // One block is in flight already: the second comes whole.
    EXPECT_EQ(TypeAsked(pother, vBlocks[1]), static_cast<int>(INV_BLOCK));
}

// A compact block three above the tip is not rebuilt but passed on as a "headers" message made
// from its header. The log shows this as a further "received" line with the size of a one-header
// payload.
TEST_F(BlocksTest, CompactBlockFarAheadReentersAsHeaders)
{
    const std::vector<CBlock> vBlocks = Build(Tip(), 3);
    CNode* pother = env->AddPeer(true, "127.0.0.1:33103");
    test::PeerLogicEnv::Handshake(pother);
    pother->SetSendVersion(PROTOCOL_VERSION);
    // The first two are known (and asked of the other peer); the third comes
    // as a compact block three above the tip.
    EXPECT_TRUE(Process("headers", BlkHeadersPayload(BlkHeadersOf({vBlocks[0], vBlocks[1]})), pother));
    const std::vector<std::string> vLines =
        Logged("cmpctblock", BlkPayload(CBlockHeaderAndShortTxIDs(vBlocks[2], true)));
    EXPECT_TRUE(BlkHasLine(vLines, strprintf("received: headers (%u bytes) peer=%d",
                                             BlkHeadersPayload({vBlocks[2].GetBlockHeader()}).size(), pnode->GetId())));
    EXPECT_TRUE(BlkHasLine(vLines, strprintf("Requesting block %s from  peer=%d", vBlocks[2].GetHash().ToString(),
                                             pnode->GetId())));
    // Blocks 0 and 1 are already asked of pother, so this peer is asked for the third alone.
    EXPECT_EQ(State().nBlocksRequested, 1);
}

TEST_F(BlocksTest, PlainBlockValidatedAndSourceRecorded)
{
    const CBlock block = Build(Tip(), 1).front();
    pnode->nLastBlockTime = 0;
    EXPECT_TRUE(Process("block", BlkPayload(block)));
    EXPECT_EQ(Tip()->GetBlockHash(), block.GetHash());
    EXPECT_EQ(pnode->nLastBlockTime, BLK_TIME_NOW);
    // No listener of checked blocks runs here to take the entry out again.
    LOCK(cs_main);
    const auto it = mapBlockSource.find(block.GetHash());
    ASSERT_NE(it, mapBlockSource.end());
    EXPECT_EQ(it->second, std::make_pair(pnode->GetId(), true));
}

TEST_F(BlocksTest, ImportingLeavesBlockMessagesUnhandled)
{
    const CBlock block = Build(Tip(), 1).front();
    // The flag is global and has to be set back before the test ends, since TearDown does not
    // touch it.
    fImporting = true;
    // The payload is a block for the three commands alike. Its form does not matter, because while
    // importing they end in the branch for unknown commands, which returns true.
    for (const std::string strCommand : {"block", "headers", "miniblock"}) {
        bool fResult = false;
        const std::vector<std::string> vLines = Logged(strCommand, BlkPayload(block), &fResult);
        EXPECT_TRUE(fResult);
        EXPECT_TRUE(BlkHasLine(vLines, strprintf("Unknown command \"%s\" from peer=%d", strCommand, pnode->GetId())));
    }
    fImporting = false;
    EXPECT_NE(Tip()->GetBlockHash(), block.GetHash());
}

TEST_F(BlocksTest, DropMessagesTestDropsAfterTheLogLine)
{
    const CBlock block = Build(Tip(), 1).front();
    // The two values give the same outcome. The "received: block" line is still expected, as it is
    // written before the message is dropped, and the unchanged tip shows that the block went no
    // further.
    for (const std::string strValue : {"1", ""}) {
        mapArgs["-dropmessagestest"] = strValue;
        bool fResult = false;
        const std::vector<std::string> vLines = Logged("block", BlkPayload(block), &fResult);
        EXPECT_TRUE(fResult);
        EXPECT_TRUE(BlkHasLine(vLines, strprintf("received: block (%u bytes) peer=%d", BlkPayload(block).size(), pnode->GetId())));
        EXPECT_TRUE(BlkHasLine(vLines, "dropmessagestest DROPPING RECV MESSAGE"));
    }
    // mapArgs is global too. Left in, the option would drop the messages of later tests.
    mapArgs.erase("-dropmessagestest");
    EXPECT_NE(Tip()->GetBlockHash(), block.GetHash());
}

namespace {

/** An approved second-layout record of a block on hashPrev. */
CValidate BlkApproved2(const uint256& hashPrev, uint32_t nNonce, NodeId nodeFrom)
{
    // The nonce is there to give records on the same parent different hashes.
    CBlockHeader header;
    header.nVersion = 4;
    header.hashPrevBlock = hashPrev;
    header.nTime = BLK_TIME_NOW;
    header.nBits = 0x207fffff;
    header.nNonce = nNonce;
    CValidate record;
    // The block has a header and no transactions. That is enough for the take-up, which looks at
    // the parent, but not for validation, so a record taken up does not move the tip.
    record.pblock = std::make_shared<CBlock2>(header);
    record.hashBlock = record.pblock->GetHash();
    record.strCertificate = "cert";
    record.nodeFrom = nodeFrom;
    return record;
}

/** An approved third-layout record: a full block on hashPrev, or a mini
 *  block announced at nMiniHeight. */
CValidate2 BlkApproved3(const uint256& hashPrev, uint32_t nNonce, NodeId nodeFrom, bool fMiniBlock, int nMiniHeight)
{
    CBlockHeader header;
    header.nVersion = 4;
    header.hashPrevBlock = hashPrev;
    header.nTime = BLK_TIME_NOW;
    header.nBits = 0x207fffff;
    header.nNonce = nNonce;
    CValidate2 record;
    record.pblock = std::make_shared<CBlock3>(header);
    record.hashBlock = record.pblock->GetHash();
    record.strCertificate = "cert";
    record.strMiniBlocks = "none";
    // For a full block the caller passes -1 as the mini height. For a mini block the height
    // decides whether its record fits.
    record.fMiniBlock = fMiniBlock;
    record.nMiniHeight = nMiniHeight;
    record.nodeFrom = nodeFrom;
    return record;
}

CQueuedMiniBlock BlkAnnounced(const uint256& hash, int nHeight, int64_t nTimeout = 0)
{
    CQueuedMiniBlock entry;
    entry.strHash = hash.ToString();
    entry.nHeight = nHeight;
    entry.nTimeout = nTimeout;
    // A time-out of 0 makes an entry that was announced but not requested; another value makes it
    // a request that lapses at that time.
    entry.fRequested = nTimeout != 0;
    return entry;
}

} // namespace

// The take-up runs ahead of the message itself, so a "ping" is enough to trigger it. The first
// takes A; the second finds no second-layout record that fits and takes the third-layout one. B
// waits through both.
TEST_F(BlocksTest, ApprovedRecordsTakenOneAMessageWhenTheyFit)
{
    const uint256 hashTip = Tip()->GetBlockHash();
    const CValidate recordA = BlkApproved2(hashTip, 1, pnode->GetId());
    // B is built on A and would fit only with A as the tip. A has no transactions and does not get
    // there, so B is still in the table at the end.
    const CValidate recordB = BlkApproved2(recordA.hashBlock, 2, pnode->GetId());
    {
        LOCK(cs_main);
        // B's id sorts first; only A fits the tip.
        AddApprovedRecord("_sync_1_1", recordB);
        AddApprovedRecord("_sync_1_2", recordA);
        AddApprovedRecord("_sync_1_0", BlkApproved3(hashTip, 3, pnode->GetId(), false, -1));
    }
    std::vector<std::string> vLines = Logged("ping", BlkPayload(uint64_t{1}));
    EXPECT_TRUE(BlkHasLine(vLines, strprintf("Received block %s peer=%d", recordA.hashBlock.ToString(), pnode->GetId())));
    EXPECT_TRUE(BlkHasLine(vLines, strprintf("ProcessNewBlock %s peer=%d fNewBlock=", recordA.hashBlock.ToString(),
                                          pnode->GetId())));
    {
        LOCK(cs_main);
        EXPECT_EQ(mapValidateListValid.count("_sync_1_2"), 0u);
        EXPECT_EQ(mapValidateListValid.count("_sync_1_1"), 1u);
        // The third-layout block waits for a message that takes up no second-layout one.
        EXPECT_EQ(mapValidateListValid2.count("_sync_1_0"), 1u);
    }
    vLines = Logged("ping", BlkPayload(uint64_t{2}));
    EXPECT_EQ(BlkCountLines(vLines, "Received block "), 1u);
    LOCK(cs_main);
    EXPECT_EQ(mapValidateListValid2.count("_sync_1_0"), 0u);
    EXPECT_EQ(mapValidateListValid.count("_sync_1_1"), 1u);
}

// The peer's queue is empty in both passes, hence the count of 0 for "received: " lines. Without
// such a pass, a record approved after a peer's last message would wait until the peer sent
// something again.
TEST_F(BlocksTest, ApprovalOfTheLastMessageTakenUpOnAPassWithoutMessage)
{
    // The handler's pass for a peer with no message: one record that fits
    // enters and the pass asks for another; with none fitting it rests.
    const uint256 hashTip = Tip()->GetBlockHash();
    CValidate recordA = BlkApproved2(hashTip, 1, pnode->GetId());
    CValidate recordOff = BlkApproved2(uint256S("ab"), 2, pnode->GetId());
    // Approved just now: the pass's sweep of old records keeps them.
    recordA.nTimeEntered = recordOff.nTimeEntered = BLK_TIME_NOW;
    {
        LOCK(cs_main);
        AddApprovedRecord("_sync_1_1", recordA);
        AddApprovedRecord("_sync_1_2", recordOff);
    }
    std::atomic<bool> interrupt(false);
    bool fMoreWork = false;
    std::vector<std::string> vLines =
        test::CategoryLines({"net"}, [&] { fMoreWork = ProcessMessages(pnode, env->connman, interrupt); });
    EXPECT_TRUE(fMoreWork);
    EXPECT_TRUE(BlkHasLine(vLines, strprintf("Received block %s peer=%d", recordA.hashBlock.ToString(), pnode->GetId())));
    EXPECT_EQ(BlkCountLines(vLines, "received: "), 0u);
    vLines = test::CategoryLines({"net"}, [&] { fMoreWork = ProcessMessages(pnode, env->connman, interrupt); });
    EXPECT_FALSE(fMoreWork);
    EXPECT_EQ(BlkCountLines(vLines, "Received block "), 0u);
    LOCK(cs_main);
    EXPECT_EQ(mapValidateListValid.count("_sync_1_1"), 0u);
    EXPECT_EQ(mapValidateListValid.count("_sync_1_2"), 1u);
}

// With no mini tip the next mini height is 1. The records at 0 and 2 stay behind, one below and
// one above, and the one at 1 enters although its id sorts last.
TEST_F(BlocksTest, MiniRecordsEnterAtTheNextMiniHeightOnly)
{
    const uint256 hashTip = Tip()->GetBlockHash();
    {
        LOCK(cs_main);
        ASSERT_EQ(miniChainActive.Tip(), nullptr);
        AddApprovedRecord("_sync_1_1", BlkApproved3(hashTip, 1, pnode->GetId(), true, 0));
        AddApprovedRecord("_sync_1_2", BlkApproved3(hashTip, 2, pnode->GetId(), true, 2));
    }
    std::vector<std::string> vLines = Logged("ping", BlkPayload(uint64_t{1}));
    EXPECT_FALSE(BlkHasLine(vLines, "Received miniblock"));
    const CValidate2 next = BlkApproved3(hashTip, 3, pnode->GetId(), true, 1);
    {
        LOCK(cs_main);
        AddApprovedRecord("_sync_1_3", next);
    }
    vLines = Logged("ping", BlkPayload(uint64_t{2}));
    EXPECT_TRUE(BlkHasLine(vLines, strprintf("Received miniblock %s peer=%d", next.hashBlock.ToString(), pnode->GetId())));
    // Not a valid mini block: refused by validation, and the peer counts as in step.
    EXPECT_TRUE(BlkHasLine(vLines, "from(MINIBLOCK Index error.) End"));
    EXPECT_TRUE(State().fMiniSynced);
    LOCK(cs_main);
    // The records at 0 and 2 are left. The one at 1 is gone although its block was refused: a
    // record leaves the table when it is taken up, not when validation succeeds.
    EXPECT_EQ(mapValidateListValid2.size(), 2u);
    EXPECT_EQ(mapValidateListValid2.count("_sync_1_3"), 0u);
}

// A mini block that is already indexed is not validated again, but its record and the requests for
// it still have to leave the peer's two tables, the global one and the in-flight count. An entry
// left behind would keep the block marked as asked for.
TEST_F(BlocksTest, IndexedMiniBlockLeavesEveryTableUnvalidated)
{
    const CValidate2 record = BlkApproved3(Tip()->GetBlockHash(), 1, pnode->GetId(), true, 1);
    {
        LOCK(cs_main);
        InsertMiniBlockIndex(record.hashBlock);
        CNodeState& state = *FindNodeState(pnode->GetId());
        // The tables hold the block under height 7 while the record gives 1. The entry in the
        // height-keyed table therefore cannot be found through the record's own height.
        state.mapMiniAnnouncedByHash[record.hashBlock.ToString()] = BlkAnnounced(record.hashBlock, 7, BLK_TIME_NOW + 600);
        state.mapOrderedMiniBlock[7] = BlkAnnounced(record.hashBlock, 7, BLK_TIME_NOW + 600);
        state.nMiniBlocksInFlight = 1;
        mapMiniBlocksInFlight[record.hashBlock.ToString()] = BlkAnnounced(record.hashBlock, 7, BLK_TIME_NOW + 600);
        AddApprovedRecord("_sync_1_1", record);
    }
    const std::vector<std::string> vLines = Logged("ping", BlkPayload(uint64_t{1}));
    EXPECT_TRUE(BlkHasLine(vLines, "from(MINIBLOCK Already on the blockchain validated.) End"));
    EXPECT_FALSE(BlkHasLine(vLines, "ProcessNewMiniBlock "));
    LOCK(cs_main);
    const CNodeState& state = *FindNodeState(pnode->GetId());
    EXPECT_TRUE(state.mapMiniAnnouncedByHash.empty());
    EXPECT_TRUE(state.mapOrderedMiniBlock.empty());
    EXPECT_TRUE(mapMiniBlocksInFlight.empty());
    EXPECT_TRUE(mapValidateListValid2.empty());
    EXPECT_EQ(state.nMiniBlocksInFlight, 0);
}

// Six entries go into a table, three to clean up and three to time out, and one message removes
// one of either kind: 6 - 1 - 1 = 4. The by-hash table has no log line checked here; it shrinks
// together with the by-height one.
TEST_F(BlocksTest, CleanUpAndTimeOutOneEntryPerTablePerMessage)
{
    {
        LOCK(cs_main);
        CNodeState& state = *FindNodeState(pnode->GetId());
        // At or below the mini tip (0 without one), and expired above it; the
        // peer's entries and the global ones under hashes of their own.
        for (int i = 0; i < 3; i++) {
            const uint256 hashLow = uint256S(strprintf("a%d", i)), hashLate = uint256S(strprintf("b%d", i));
            // Heights 0, -1 and -2 are at or below the mini tip, which counts as 0 here. These
            // entries have no time-out, so the height is the reason to remove them.
            state.mapMiniAnnouncedByHash[hashLow.ToString()] = BlkAnnounced(hashLow, -i);
            state.mapOrderedMiniBlock[-i] = BlkAnnounced(hashLow, -i);
            state.mapMiniAnnouncedByHash[hashLate.ToString()] = BlkAnnounced(hashLate, 10 + i, BLK_TIME_NOW - 1);
            state.mapOrderedMiniBlock[10 + i] = BlkAnnounced(hashLate, 10 + i, BLK_TIME_NOW - 1);
            const uint256 hashLowGlobal = uint256S(strprintf("c%d", i)), hashLateGlobal = uint256S(strprintf("d%d", i));
            // This time-out is still 600 seconds away, so here too the height decides. The late
            // entries are the reverse: heights above the tip and a time-out that passed a second
            // ago.
            mapMiniBlocksInFlight[hashLowGlobal.ToString()] = BlkAnnounced(hashLowGlobal, -i, BLK_TIME_NOW + 600);
            mapMiniBlocksInFlight[hashLateGlobal.ToString()] = BlkAnnounced(hashLateGlobal, 10 + i, BLK_TIME_NOW - 1);
        }
    }
    const std::vector<std::string> vLines = Logged("ping", BlkPayload(uint64_t{1}));
    for (const char* strFrom : {"cleanup nodestate->mapOrderedMiniBlock.", "cleanup mapMiniBlocksInFlight.",
                                "timeout nodestate->mapOrderedMiniBlock.", "timeout mapMiniBlocksInFlight."}) {
        EXPECT_EQ(BlkCountLines(vLines, strprintf("from(%s) End", strFrom)), 1u) << strFrom;
    }
    LOCK(cs_main);
    const CNodeState& state = *FindNodeState(pnode->GetId());
    EXPECT_EQ(state.mapOrderedMiniBlock.size(), 4u);
    EXPECT_EQ(state.mapMiniAnnouncedByHash.size(), 4u);
    EXPECT_EQ(mapMiniBlocksInFlight.size(), 4u);
    // The lowest height first; the global table in hash-text order.
    EXPECT_EQ(state.mapOrderedMiniBlock.count(-2), 0u);
    EXPECT_EQ(state.mapOrderedMiniBlock.count(10), 0u);
    // The global table has no height order: c0 has height 0, yet it goes before c2 with height -2.
    EXPECT_EQ(mapMiniBlocksInFlight.count(uint256S("c0").ToString()), 0u);
    EXPECT_EQ(mapMiniBlocksInFlight.count(uint256S("d0").ToString()), 0u);
}

// When a peer leaves, a global entry is dropped if the peer's own request matches it. hashMine
// does, with the same time-out in both places. hashLater has 100 seconds here and 700 in the
// global table, so the open request is another peer's. hashTheirs was announced by this peer but
// not asked of it.
TEST_F(BlocksTest, LeavingPeerTakesItsRequestsOutOfFlight)
{
    CNode* pother = env->AddPeer(true, "127.0.0.1:33102");
    const uint256 hashMine = uint256S("c1"), hashTheirs = uint256S("c2"), hashLater = uint256S("c3");
    {
        LOCK(cs_main);
        CNodeState& state = *FindNodeState(pother->GetId());
        // Announced by hash and by height; requests are marked by height.
        state.mapMiniAnnouncedByHash[hashMine.ToString()] = BlkAnnounced(hashMine, 1);
        state.mapMiniAnnouncedByHash[hashLater.ToString()] = BlkAnnounced(hashLater, 2);
        state.mapMiniAnnouncedByHash[hashTheirs.ToString()] = BlkAnnounced(hashTheirs, 3);
        state.mapOrderedMiniBlock[1] = BlkAnnounced(hashMine, 1, BLK_TIME_NOW + 600);
        state.mapOrderedMiniBlock[2] = BlkAnnounced(hashLater, 2, BLK_TIME_NOW + 100);
        state.mapOrderedMiniBlock[3] = BlkAnnounced(hashTheirs, 3);
        mapMiniBlocksInFlight[hashMine.ToString()] = BlkAnnounced(hashMine, 1, BLK_TIME_NOW + 600);
        // Asked of another peer after this one's request had expired.
        mapMiniBlocksInFlight[hashLater.ToString()] = BlkAnnounced(hashLater, 2, BLK_TIME_NOW + 700);
        mapMiniBlocksInFlight[hashTheirs.ToString()] = BlkAnnounced(hashTheirs, 3, BLK_TIME_NOW + 600);
    }
    env->Finalize(pother);
    LOCK(cs_main);
    EXPECT_EQ(mapMiniBlocksInFlight.count(hashMine.ToString()), 0u);
    EXPECT_EQ(mapMiniBlocksInFlight.size(), 2u);
}

namespace {

/** The entries of a "getdata", in order. */
std::vector<CInv> BlkGetDataOf(const std::vector<test::SentMsg>& vSent)
{
    std::vector<CInv> vInv;
    for (const test::SentMsg& msg : vSent) {
        if (msg.first != "getdata") continue;
        std::vector<CInv> v;
        CDataStream(msg.second.begin(), msg.second.end(), STREAM_NETWORK, PROTOCOL_VERSION) >> v;
        vInv.insert(vInv.end(), v.begin(), v.end());
    }
    return vInv;
}

/** Headers of n regtest blocks on pindex, not indexed. */
std::vector<CBlockHeader> BlkHeadersOn(const CBlockIndex* pindex, int n)
{
    std::vector<CBlockHeader> v;
    for (const test::AnyBlock& block : test::BuildChain(test::BlockParent::Of(pindex), n)) {
        v.push_back(test::HeaderOf(block));
    }
    return v;
}

} // namespace

// Index-only, around the layout boundaries: a chain of index entries up to
// the third layout, whose tip each case moves.
TEST(BlocksIndexOnly, LayoutBoundaries)
{
    // There is no fixture here, so the test itself selects the chain, sets and resets the clock
    // and removes the index entries it caused.
    SelectParams(CBaseChainParams::REGTEST);
    test::PeerLogicEnv env;
    test::IndexTree tree(true);
    CBlockIndex* pgenesis = tree.Add(nullptr, 1, 1600000000);
    CBlockIndex* pend = tree.Extend(pgenesis, BLOCK3_START_HEIGHT + 8);
    const auto At = [&](int nHeight) { return pend->GetAncestor(nHeight); };
    const auto NewPeer = [&](const std::string& strAddr) {
        CNode* pnode = env.AddPeer(true, strAddr);
        test::PeerLogicEnv::Handshake(pnode);
        pnode->SetSendVersion(PROTOCOL_VERSION);
        return pnode;
    };
    const auto Send = [&](CNode* pnode, const std::string& strCommand, const std::vector<unsigned char>& payload) {
        std::atomic<bool> interrupt(false);
        CDataStream vRecv(payload.begin(), payload.end(), STREAM_NETWORK, PROTOCOL_VERSION);
        EXPECT_TRUE(ProcessMessage(pnode, strCommand, vRecv, 0, Params(), env.connman, interrupt));
        return test::PeerLogicEnv::TakeSent(pnode);
    };
    const auto ActivateAt = [&](int nHeight) {
        // The clock is set 60 seconds past the tip's time, so that the tip counts as recent
        // wherever it is moved, which direct fetching needs.
        test::IndexTree::Activate(At(nHeight));
        SetMockTime(At(nHeight)->GetBlockTime() + 60);
    };

    // Headers to 14 above a tip nine below the third layout: the blocks of
    // the third layout cannot be read yet, so only the nine below are asked.
    ActivateAt(BLOCK3_START_HEIGHT - 10);
    CNode* pfetcher = NewPeer("127.0.0.1:33110");
    // The headers cover heights BLOCK3_START_HEIGHT - 9 to BLOCK3_START_HEIGHT + 4: nine below the
    // boundary and five from it on.
    const std::vector<CBlockHeader> vHeaders = BlkHeadersOn(At(BLOCK3_START_HEIGHT - 10), 14);
    // Remembers the hashes that header acceptance puts into the global index, for removal at the
    // end.
    std::vector<uint256> vIndexed;
    for (const CBlockHeader& h : vHeaders) vIndexed.push_back(h.GetHash());
    const std::vector<CInv> vInv = BlkGetDataOf(Send(pfetcher, "headers", BlkHeadersPayload(vHeaders)));
    ASSERT_EQ(vInv.size(), 9u);
    for (size_t i = 0; i < vInv.size(); i++) {
        EXPECT_EQ(vInv[i].type, static_cast<int>(INV_BLOCK));
        EXPECT_EQ(vInv[i].hash, vHeaders[i].GetHash());
    }
    // Its nine open requests must go, because a lone request becomes a compact one only with
    // nothing else in flight.
    env.Finalize(pfetcher);

    // A lone request becomes a compact one below the third layout only.
    for (const int nTip : {BLOCK3_START_HEIGHT - 2, BLOCK3_START_HEIGHT - 1}) {
        ActivateAt(nTip);
        // Changes the validity level and keeps the other status bits, so that the lone header's
        // parent counts as checked up to its scripts.
        At(nTip)->nStatus = (At(nTip)->nStatus & ~BLOCK_VALID_MASK) | BLOCK_VALID_SCRIPTS;
        CNode* pcompact = NewPeer("127.0.0.1:33111");
        {
            LOCK(cs_main);
            FindNodeState(pcompact->GetId())->fCompactVersionOk = true;
        }
        const std::vector<CBlockHeader> vLoneHeader = BlkHeadersOn(At(nTip), 1);
        vIndexed.push_back(vLoneHeader[0].GetHash());
        const std::vector<CInv> vLone = BlkGetDataOf(Send(pcompact, "headers", BlkHeadersPayload(vLoneHeader)));
        ASSERT_EQ(vLone.size(), 1u) << nTip;
        EXPECT_EQ(vLone[0].type, static_cast<int>(nTip + 1 < BLOCK3_START_HEIGHT ? INV_CMPCT_BLOCK : INV_BLOCK)) << nTip;
        env.Finalize(pcompact);
    }

    // A "block" is read in the layout of the block after the tip, whatever its
    // own height: header, empty certificate, empty list, no transactions
    // reads in every layout.
    CBlockHeader header;
    header.nVersion = 4;
    // The parent is unknown to the index, so the block itself gives no height from which a layout
    // could be told.
    header.hashPrevBlock = uint256S("77");
    header.nTime = 1600000000;
    header.nBits = test::REGTEST_BITS;
    // The three zeros are read differently: a first-layout block takes one as its transaction
    // count and leaves two unread, the second layout uses two, the third all three.
    std::vector<unsigned char> payload = BlkPayload(header);
    payload.insert(payload.end(), {0, 0, 0});
    CNode* psender = NewPeer("127.0.0.1:33112");
    struct Case
    {
        int nTip;
        bool fPlain;
    };
    // The block after the tip is at BLOCK2_START_HEIGHT - 2, BLOCK2_START_HEIGHT and
    // BLOCK3_START_HEIGHT, one case for each layout. fPlain tells the direct route from the one
    // through certificate validation, which does not accept the empty certificate.
    for (const Case& c : std::vector<Case>{{BLOCK2_START_HEIGHT - 3, true},
                                           {BLOCK2_START_HEIGHT - 1, false},
                                           {BLOCK3_START_HEIGHT - 1, false}}) {
        ActivateAt(c.nTip);
        {
            LOCK(cs_main);
            // The request is entered by hand in each round, so that the count of 0 below shows the
            // message closing it on both routes.
            MarkBlockAsInFlight(psender->GetId(), header.GetHash());
        }
        const std::vector<std::string> vLines =
            test::CategoryLines({"net"}, [&] { Send(psender, "block", payload); });
        EXPECT_EQ(BlkHasLine(vLines, "received block " + header.GetHash().ToString()), c.fPlain) << c.nTip;
        EXPECT_EQ(BlkHasLine(vLines, strprintf("RequestCertificateValidation Not Accepted Empty Message (%s) "
                                               "NetMsgType::BLOCK",
                                               header.GetHash().ToString())),
                  !c.fPlain)
            << c.nTip;
        LOCK(cs_main);
        EXPECT_EQ(mapBlocksInFlight.count(header.GetHash()), 0u) << c.nTip;
        mapBlockSource.clear();
    }
    CNodeStateStats stats;
    EXPECT_TRUE(GetNodeStateStats(psender->GetId(), stats));
    EXPECT_EQ(stats.nMisbehaviorScore, 0);
    env.Finalize(psender);
    SetMockTime(0);
    // The entries header acceptance made go before the tree's own.
    LOCK(cs_main);
    // Header acceptance may have left this pointing at an entry that is deleted below.
    pindexBestHeader = nullptr;
    for (const uint256& hash : vIndexed) {
        const auto it = mapBlockIndex.find(hash);
        ASSERT_NE(it, mapBlockIndex.end());
        delete it->second;
        mapBlockIndex.erase(it);
    }
}
