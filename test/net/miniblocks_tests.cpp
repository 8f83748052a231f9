// The mini-block exchange in-process: "askmblk" over a mini chain of index
// entries, "recmblk" into a peer's tables and their bounds, the answers to
// "getminidata", the refusals of "miniblock" and MarkMiniBlockAsReceived.
#include "net/certificates.h"
#include "net/net_processing_miniblocks.h"
#include "net/net_processing_receive.h"
#include "net/net_processing_state.h"

#include "base/strformat.h"
#include "base/sync.h"
#include "base/utiltime.h"
#include "storage/blockstore.h"
#include "util/blockbuilder.h"
#include "validation/connected_chain_env.h"
#include "validation/validation.h"

#include "log_capture.h"
#include "peerlogic_env.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace {

// Serializes the arguments from left to right, an order that the braced list guarantees. The width
// of a field follows the argument's type, which is why callers spell out int32_t for heights.
template <typename... Args>
std::vector<unsigned char> MbPayload(const Args&... args)
{
    CDataStream ss(STREAM_NETWORK, PROTOCOL_VERSION);
    (void)std::initializer_list<int>{(ss << args, 0)...};
    return std::vector<unsigned char>(ss.begin(), ss.end());
}

// Looks for a part of a line, so a test need not know what the log puts around it.
bool MbHasLine(const std::vector<std::string>& vLines, const std::string& strPart)
{
    return std::any_of(vLines.begin(), vLines.end(),
                       [&](const std::string& s) { return s.find(strPart) != std::string::npos; });
}

/** A "recmblk" answer as read back. */
struct CMbMiniList
{
    // A start value that no test expects, so a height that was not read shows up as a failure.
    int32_t nHeight = -7;
    std::map<std::string, CQueuedMiniBlock> mapEntries;
};

CMbMiniList MbReadMiniList(const std::vector<unsigned char>& payload)
{
    CMbMiniList list;
    CDataStream ss(payload.begin(), payload.end(), STREAM_NETWORK, PROTOCOL_VERSION);
    ss >> list.nHeight >> list.mapEntries;
    // Left-over bytes mean that the answer holds more than the height and the list.
    EXPECT_TRUE(ss.empty());
    return list;
}

/** The hash text of a made-up mini block. */
std::string MbMiniHash(uint32_t nSeed, uint32_t n)
{
    // Both numbers are padded to eight digits, so for one seed the texts sort in the order of n:
    // seed 1 and n 0 give a hash ending in 0000000100000001. ToString yields the full 64-digit
    // lower-case spelling that the node compares with.
    return uint256S(strprintf("%08x%08x", nSeed, n + 1)).ToString();
}

/** n announcements from the seed on, at heights from nFirstHeight. */
std::map<std::string, CQueuedMiniBlock> MbAnnouncements(uint32_t nSeed, uint32_t n, int nFirstHeight)
{
    std::map<std::string, CQueuedMiniBlock> mapList;
    for (uint32_t i = 0; i < n; i++) {
        CQueuedMiniBlock entry;
        entry.strHash = MbMiniHash(nSeed, i);
        // The height rises together with the hash text, so the first k entries in key order are
        // also the k lowest heights.
        entry.nHeight = nFirstHeight + static_cast<int>(i);
        mapList.emplace(entry.strHash, entry);
    }
    return mapList;
}

// A connected chain with one peer past its handshake. Tests hand messages straight to the message
// handler, take what was sent to the peer, and look at the peer's state under cs_main.
class MiniBlocksTest : public test::ConnectedChainTest
{
protected:
    void SetUp() override
    {
        test::ConnectedChainTest::SetUp();
        SetMockTime(1700000000);
        env.reset(new test::PeerLogicEnv());
        pnode = env->AddPeer(true, "127.0.0.1:33200");
        test::PeerLogicEnv::Handshake(pnode);
        pnode->SetSendVersion(PROTOCOL_VERSION);
    }

    void TearDown() override
    {
        // The certificate tables and the in-flight map are global and outlive the peer, so they
        // are emptied here, before the environment goes. A mock time of 0 brings the real clock
        // back.
        ClearCertificateTables();
        {
            LOCK(cs_main);
            mapMiniBlocksInFlight.clear();
        }
        env.reset();
        SetMockTime(0);
        test::ConnectedChainTest::TearDown();
    }

    // Runs one message as if it had just arrived from pnode and returns the handler's verdict.
    // Answers stay queued at the peer until TakeSent fetches them.
    bool Process(const std::string& strCommand, const std::vector<unsigned char>& payload)
    {
        std::atomic<bool> interrupt(false);
        CDataStream vRecv(payload.begin(), payload.end(), STREAM_NETWORK, PROTOCOL_VERSION);
        return ProcessMessage(pnode, strCommand, vRecv, 0, Params(), env->connman, interrupt);
    }

    // The handler runs on a second thread that is joined here, so the caller must not hold cs_main
    // or another lock the handler needs: the join would wait forever. This is why tests close
    // their lock scopes before calling it.
    std::vector<std::string> Logged(const std::string& strCommand, const std::vector<unsigned char>& payload)
    {
        return test::CategoryLines({"net"}, [&] { EXPECT_TRUE(Process(strCommand, payload)); });
    }

    /** Mini entries at heights 1..n on the genesis block, made the mini tip. */
    static std::vector<CMiniBlockIndex*> FakeMiniChain(int n)
    {
        LOCK(cs_main);
        std::vector<CMiniBlockIndex*> v;
        for (int i = 1; i <= n; i++) {
            CMiniBlockIndex* pindex = InsertMiniBlockIndex(uint256S(strprintf("d0%d", i)));
            pindex->nHeight = i;
            // The two links differ on purpose: pprev names the main-chain block a mini block sits
            // on, here genesis for each entry, while pprevMini names the mini block before it.
            pindex->pprev = chainActive.Genesis();
            pindex->pprevMini = v.empty() ? nullptr : v.back();
            v.push_back(pindex);
        }
        // Needs n to be at least 1, as v.back() has no meaning on an empty vector. The entry at
        // height h is v[h - 1].
        miniChainActive.SetTip(v.back());
        return v;
    }

    // The lock covers the lookup alone, so this is for a glance between messages. The peer must
    // have a state, because the pointer is dereferenced directly.
    CNodeState& State()
    {
        LOCK(cs_main);
        return *FindNodeState(pnode->GetId());
    }

    std::unique_ptr<test::PeerLogicEnv> env;
    CNode* pnode = nullptr;
};

} // namespace

TEST_F(MiniBlocksTest, AskWithoutMiniChainGetsHeightZeroAndNothing)
{
    // Covers both ends of the integer range; the smallest value is written as a subtraction
    // because 2147483648 does not fit an int literal.
    for (const int32_t nHeight : {-1, 0, 5, 2147483647, -2147483647 - 1}) {
        EXPECT_TRUE(Process("askmblk", MbPayload(nHeight)));
        const std::vector<test::SentMsg> vSent = test::PeerLogicEnv::TakeSent(pnode);
        ASSERT_EQ(vSent.size(), 1u);
        EXPECT_EQ(vSent[0].first, "recmblk");
        const CMbMiniList list = MbReadMiniList(vSent[0].second);
        EXPECT_EQ(list.nHeight, 0);
        EXPECT_TRUE(list.mapEntries.empty());
    }
}

// The answer lists the mini blocks above the height asked: 1 gives heights 2 and 3, and 3 or more
// gives none. Negative values act like 0, and the largest integer must not overflow when one is
// added.
TEST_F(MiniBlocksTest, AskAnsweredFromTheNextHeightWhateverTheInteger)
{
    const std::vector<CMiniBlockIndex*> vChain = FakeMiniChain(3);
    struct Case
    {
        int32_t nAsked;
        std::vector<int> vHeights;
    };
    const std::vector<Case> cases = {
        {-1, {1, 2, 3}}, {0, {1, 2, 3}}, {1, {2, 3}}, {3, {}}, {2147483647, {}}, {-2147483647 - 1, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        const auto tStart = std::chrono::steady_clock::now();
        EXPECT_TRUE(Process("askmblk", MbPayload(c.nAsked)));
        // A walk over the two billion heights up to the one asked would take
        // far longer than this bound, which catches only that.
        EXPECT_LT(std::chrono::steady_clock::now() - tStart, std::chrono::seconds(20)) << c.nAsked;
        const std::vector<test::SentMsg> vSent = test::PeerLogicEnv::TakeSent(pnode);
        ASSERT_EQ(vSent.size(), 1u);
        const CMbMiniList list = MbReadMiniList(vSent[0].second);
        // The height reported is our own mini tip, whatever was asked and even when the list is
        // empty.
        EXPECT_EQ(list.nHeight, 3);
        std::vector<int> vHeights;
        for (const auto& entry : list.mapEntries) {
            const CMiniBlockIndex* pindex = vChain[entry.second.nHeight - 1];
            EXPECT_EQ(entry.first, pindex->GetBlockHash().ToString());
            EXPECT_EQ(entry.second.strHash, entry.first);
            // The parent sent is the main-chain block, not the previous mini block: the entry at
            // height 3 also names genesis.
            EXPECT_EQ(entry.second.strParentHash, Params().Genesis().GetHash().ToString());
            vHeights.push_back(entry.second.nHeight);
        }
        // The map is ordered by hash text, so the heights are sorted before the comparison.
        std::sort(vHeights.begin(), vHeights.end());
        EXPECT_EQ(vHeights, c.vHeights) << c.nAsked;
    }
}

TEST_F(MiniBlocksTest, ReceivedListStoredBoundedAndFirstHeightKept)
{
    // 150 entries: the first 100 in key order are kept.
    const std::map<std::string, CQueuedMiniBlock> mapList = MbAnnouncements(1, 150, 1);
    EXPECT_TRUE(Process("recmblk", MbPayload(int32_t{150}, mapList)));
    {
        LOCK(cs_main);
        const CNodeState& state = *FindNodeState(pnode->GetId());
        // The peer's claimed height is kept as sent, although the list is cut to 100 entries.
        EXPECT_EQ(state.nPeerMiniHeight, 150);
        EXPECT_FALSE(state.fMiniSynced);
        ASSERT_EQ(state.mapMiniAnnouncedByHash.size(), 100u);
        auto itList = mapList.begin();
        // Both maps are ordered by hash text, so walking them side by side proves that the first
        // 100 were kept and not just some 100.
        for (const auto& entry : state.mapMiniAnnouncedByHash) EXPECT_EQ(entry.first, (itList++)->first);
        EXPECT_EQ(state.mapOrderedMiniBlock.size(), 100u);
    }

    // Another hash at a height already announced: by hash only. A height
    // equal to our mini tip (0) puts the peer in step.
    std::map<std::string, CQueuedMiniBlock> mapOther = MbAnnouncements(2, 1, mapList.begin()->second.nHeight);
    // A sender's deadline must not enter our table: the stored entry is expected with 0 below.
    mapOther.begin()->second.nTimeout = 99;
    EXPECT_TRUE(Process("recmblk", MbPayload(int32_t{0}, mapOther)));
    LOCK(cs_main);
    const CNodeState& state = *FindNodeState(pnode->GetId());
    EXPECT_TRUE(state.fMiniSynced);
    // The new hash joins the 100 kept before. Height 1 was already taken, so the table by height
    // goes on naming the first hash.
    EXPECT_EQ(state.mapMiniAnnouncedByHash.size(), 101u);
    EXPECT_EQ(state.mapMiniAnnouncedByHash.at(MbMiniHash(2, 0)).nTimeout, 0);
    EXPECT_EQ(state.mapOrderedMiniBlock.at(mapList.begin()->second.nHeight).strHash, mapList.begin()->first);
}

TEST_F(MiniBlocksTest, PeerAtOrBelowOurMiniTipIsInStep)
{
    FakeMiniChain(3);
    for (const int32_t nHeight : {-2147483647 - 1, 0, 2, 3, 4}) {
        // Cleared each round, so that the value checked afterwards comes from this message and not
        // from the one before.
        State().fMiniSynced = false;
        EXPECT_TRUE(Process("recmblk", MbPayload(nHeight, std::map<std::string, CQueuedMiniBlock>())));
        // Our mini tip is at 3: a peer at 3 or below is in step, and one at 4 is ahead of us.
        EXPECT_EQ(State().fMiniSynced, nHeight <= 3) << nHeight;
    }
}

TEST_F(MiniBlocksTest, FloodOfAnnouncementsStopsAtTheCap)
{
    // Each message has its own seed and its own range of heights, 1 to 10000, then 10001 to 20000
    // and so on, so no entry repeats an earlier one. At 100 kept per message, 50 messages can add
    // up to 5000, which has to be enough to reach the cap.
    for (uint32_t nMsg = 0; nMsg < 50; nMsg++) {
        EXPECT_TRUE(Process("recmblk", MbPayload(int32_t{100000}, MbAnnouncements(100 + nMsg, 10000, 1 + 10000 * nMsg))));
    }
    LOCK(cs_main);
    const CNodeState& state = *FindNodeState(pnode->GetId());
    EXPECT_EQ(state.mapMiniAnnouncedByHash.size(), MAX_MINI_ANNOUNCEMENTS_PER_PEER);
    // The table by height holds one entry per height, so it may be smaller than the table by hash
    // but must not outgrow the cap.
    EXPECT_LE(state.mapOrderedMiniBlock.size(), MAX_MINI_ANNOUNCEMENTS_PER_PEER);
}

TEST_F(MiniBlocksTest, HashTextsOfAnotherSpellingAreNotStored)
{
    std::map<std::string, CQueuedMiniBlock> mapList = MbAnnouncements(3, 2, 1);
    CQueuedMiniBlock upper = mapList.begin()->second;
    std::transform(upper.strHash.begin(), upper.strHash.end(), upper.strHash.begin(), ::toupper);
    // The made-up hash consists of digits, which upper-casing leaves alone; the F provides the
    // letter that makes the spelling differ.
    upper.strHash[0] = 'F';
    mapList[upper.strHash] = upper;
    CQueuedMiniBlock shortText = upper;
    // A short text could still be parsed as a number, but it is not the 64-digit form a hash
    // prints as, so it must be dropped too.
    shortText.strHash = "ab";
    mapList[shortText.strHash] = shortText;
    EXPECT_TRUE(Process("recmblk", MbPayload(int32_t{2}, mapList)));
    LOCK(cs_main);
    EXPECT_EQ(FindNodeState(pnode->GetId())->mapMiniAnnouncedByHash.size(), 2u);
}

TEST_F(MiniBlocksTest, GetMiniDataAnswersOneEntryPerCall)
{
    // The transaction entry is of a kind this queue does not serve. It is skipped in the same call
    // that takes the first mini-block entry, which leaves the third one.
    const std::vector<CInv> vInv = {CInv(INV_TX, uint256S("01")), CInv(INV_MINI_BLOCK, uint256S("02")),
                                    CInv(INV_MINI_BLOCK, uint256S("03"))};
    EXPECT_TRUE(Process("getminidata", MbPayload(vInv)));
    // Neither is held: no answer, no "notfound"; one entry and the one before it are gone.
    EXPECT_TRUE(test::PeerLogicEnv::TakeSent(pnode).empty());
    ASSERT_EQ(pnode->vRecvGetMiniData.size(), 1u);
    EXPECT_EQ(pnode->vRecvGetMiniData.front().hash, uint256S("03"));
    std::atomic<bool> interrupt(false);
    // While sending is paused the call must take nothing from the queue, or the request would be
    // lost without an answer.
    pnode->fPauseSend = true;
    ProcessGetMiniData(pnode, Params().Consensus(), env->connman, interrupt);
    EXPECT_EQ(pnode->vRecvGetMiniData.size(), 1u);
    pnode->fPauseSend = false;
    ProcessGetMiniData(pnode, Params().Consensus(), env->connman, interrupt);
    EXPECT_TRUE(pnode->vRecvGetMiniData.empty());
}

TEST_F(MiniBlocksTest, MiniBlockRefusals)
{
    CBlock3 mini(Params().Genesis().GetBlockHeader());
    // This parent is in no index, so the message is refused at the first check and the peer is
    // left out of step.
    mini.hashPrevBlock = uint256S("e1");
    mini.strCertificate = "c";
    mini.strMiniBlocks = "Empty";
    std::vector<std::string> vLines = Logged("miniblock", MbPayload(int32_t{1}, mini));
    EXPECT_TRUE(MbHasLine(vLines, "Received MINIBLOCK " + mini.GetHash().ToString()));
    EXPECT_TRUE(MbHasLine(vLines, "from(MINIBLOCK pblock->hashPrevBlock not in the mapBlockIndex.) End"));
    EXPECT_FALSE(State().fMiniSynced);

    // The genesis block is no third-layout block: its parent cannot be read.
    mini.hashPrevBlock = Params().Genesis().GetHash();
    vLines = Logged("miniblock", MbPayload(int32_t{1}, mini));
    EXPECT_TRUE(MbHasLine(vLines, "from(MINIBLOCK ReadBlockFromDiskCheck could not read.) End"));
    EXPECT_TRUE(State().fMiniSynced);

    {
        LOCK(cs_main);
        // The block's own hash is now indexed. Its parent is still the unreadable genesis, yet the
        // message changes to the one for a known block, which shows that this check comes before
        // the parent is looked at.
        InsertMiniBlockIndex(mini.GetHash());
    }
    vLines = Logged("miniblock", MbPayload(int32_t{1}, mini));
    EXPECT_TRUE(MbHasLine(vLines, "from(MINIBLOCK Already on the blockchain.) End"));
    EXPECT_FALSE(State().fMiniSynced);
    LOCK(cs_main);
    // None of the refusals may leave a request waiting for validators.
    EXPECT_TRUE(mapValidateList2.empty());
}

TEST_F(MiniBlocksTest, ClosingAMiniBlock)
{
    const std::string strHash = MbMiniHash(4, 0);
    {
        LOCK(cs_main);
        CNodeState& state = *FindNodeState(pnode->GetId());
        // Values other than zero, so that the checks below can tell an untouched field from a
        // cleared one.
        state.nMiniBlocksInFlight = 1;
        state.nStallStartMicros = 5;
        // Nothing holds it: only the flag changes.
        EXPECT_FALSE(MarkMiniBlockAsReceived(uint256S(strHash), pnode->GetId(), "test.", true));
        EXPECT_TRUE(state.fMiniSynced);
        EXPECT_EQ(state.nMiniBlocksInFlight, 1);
        EXPECT_EQ(state.nStallStartMicros, 5);
    }
    // Announces the very hash closed above, as entry 0 of seed 4, at height 9. The lock scope ends
    // before this call.
    EXPECT_TRUE(Process("recmblk", MbPayload(int32_t{9}, MbAnnouncements(4, 1, 9))));
    LOCK(cs_main);
    CNodeState& state = *FindNodeState(pnode->GetId());
    // Copies the announced entry into the global map, as if the block had been requested from the
    // peer.
    mapMiniBlocksInFlight[strHash] = state.mapMiniAnnouncedByHash.at(strHash);
    // The counter starts at 0 although a block is in flight: closing it must leave 0 and not go
    // negative.
    state.nMiniBlocksInFlight = 0;
    // This time the hash is held, so the call returns true, removes it from the three tables and
    // resets the stall timer from 5 to 0. The last argument again becomes the peer's in-step flag.
    EXPECT_TRUE(MarkMiniBlockAsReceived(uint256S(strHash), pnode->GetId(), "test.", false));
    EXPECT_TRUE(state.mapMiniAnnouncedByHash.empty());
    EXPECT_TRUE(state.mapOrderedMiniBlock.empty());
    EXPECT_TRUE(mapMiniBlocksInFlight.empty());
    EXPECT_EQ(state.nMiniBlocksInFlight, 0);
    EXPECT_EQ(state.nStallStartMicros, 0);
    EXPECT_FALSE(state.fMiniSynced);
}

namespace {

/** Writes a block record; its data position. */
CDiskBlockPos MbWrite(const CBlock3& block, int nHeight)
{
    CValidationState state;
    CDiskBlockPos pos;
    const unsigned int nSize = ::GetSerializeSize(block, STREAM_DISK, CLIENT_VERSION);
    // The extra 8 bytes are the message start and the size, four bytes each, written ahead of the
    // block. The write moves pos past them, so the position returned is that of the block data, as
    // an index entry needs it.
    EXPECT_TRUE(FindBlockPos(state, pos, nSize + 8, nHeight, block.GetBlockTime()));
    EXPECT_TRUE(WriteBlockToDisk(block, pos, Params().MessageStart()));
    return pos;
}

/** A ground third-layout block on the genesis block, told apart by nSalt. */
CBlock3 MbBlock3(uint32_t nSalt, const std::string& strMiniBlocks = "Empty")
{
    test::BlockParent parent = test::BlockParent::Of(Params().Genesis(), 0);
    test::BlockContents contents;
    // The salt goes into the header time and so changes the hash. Blocks of one test need
    // different salts, or they would share an index entry.
    contents.nTime = parent.nTime + nSalt;
    contents.strCertificate = "c";
    contents.strMiniBlocks = strMiniBlocks;
    return test::BuildBlock<CBlock3>(parent, contents);
}

/** The height and block of a "miniblock". */
std::pair<int32_t, CBlock3> MbReadMiniBlock(const std::vector<unsigned char>& payload)
{
    // The stream flags must agree with the way the answer was written, without witness data; the
    // check for left-over bytes catches a difference.
    CDataStream ss(payload.begin(), payload.end(), STREAM_NETWORK, PROTOCOL_VERSION | SERIALIZE_WITHOUT_WITNESS);
    std::pair<int32_t, CBlock3> out;
    ss >> out.first >> out.second;
    EXPECT_TRUE(ss.empty());
    return out;
}

} // namespace

TEST_F(MiniBlocksTest, GetMiniDataServesTheActiveMiniChainOnly)
{
    std::vector<CBlock3> vMini;
    {
        LOCK(cs_main);
        CMiniBlockIndex* pprevMini = nullptr;
        for (uint32_t i = 1; i <= 3; i++) {
            vMini.push_back(MbBlock3(i));
            const CDiskBlockPos pos = MbWrite(vMini.back(), 1);
            CMiniBlockIndex* pindex = InsertMiniBlockIndex(vMini.back().GetHash());
            pindex->pprev = chainActive.Genesis();
            // The entries point at real records and are marked as stored, the third included. Only
            // its place off the active chain can then keep it from being served.
            pindex->nFile = pos.nFile;
            pindex->nDataPos = pos.nPos;
            pindex->nStatus |= BLOCK_HAVE_DATA;
            // The third shares the second's height off the chain.
            pindex->nHeight = i < 3 ? static_cast<int>(i) : 2;
            // Hangs the third block on the first, beside the second. The active tip is moved for
            // the first two alone.
            pindex->pprevMini = i < 3 ? pprevMini : miniChainActive[1];
            if (i < 3) {
                pprevMini = pindex;
                miniChainActive.SetTip(pindex);
            }
        }
    }
    std::vector<CInv> vInv;
    for (const CBlock3& mini : vMini) vInv.emplace_back(INV_MINI_BLOCK, mini.GetHash());
    // The handler makes one pass over the queue and answers the first entry; the later ones need
    // the direct calls below.
    EXPECT_TRUE(Process("getminidata", MbPayload(vInv)));
    std::vector<test::SentMsg> vSent = test::PeerLogicEnv::TakeSent(pnode);
    ASSERT_EQ(vSent.size(), 1u);
    EXPECT_EQ(vSent[0].first, "miniblock");
    auto answer = MbReadMiniBlock(vSent[0].second);
    EXPECT_EQ(answer.first, 1);
    EXPECT_EQ(answer.second.GetHash(), vMini[0].GetHash());
    EXPECT_EQ(answer.second.strMiniBlocks, "Empty");

    std::atomic<bool> interrupt(false);
    ProcessGetMiniData(pnode, Params().Consensus(), env->connman, interrupt);
    vSent = test::PeerLogicEnv::TakeSent(pnode);
    ASSERT_EQ(vSent.size(), 1u);
    answer = MbReadMiniBlock(vSent[0].second);
    EXPECT_EQ(answer.first, 2);
    EXPECT_EQ(answer.second.GetHash(), vMini[1].GetHash());

    // Indexed, but off the active mini chain: nothing.
    ProcessGetMiniData(pnode, Params().Consensus(), env->connman, interrupt);
    EXPECT_TRUE(test::PeerLogicEnv::TakeSent(pnode).empty());
    // The entry off the chain is used up without an answer, so it cannot block the queue.
    EXPECT_TRUE(pnode->vRecvGetMiniData.empty());
}

TEST_F(MiniBlocksTest, MiniBlockOnAReadableParentGoesToTheValidators)
{
    CNode* pvalidator = env->AddPeer(false, "127.0.0.1:33201");
    // Marks the second peer as one that validation requests go to. Its handshake messages are
    // taken away below, so that the later count sees the request alone.
    pvalidator->fValidator = true;
    test::PeerLogicEnv::Handshake(pvalidator);
    test::PeerLogicEnv::TakeSent(pvalidator);

    const CBlock3 parent = MbBlock3(1, "none");
    CBlock3 mini = MbBlock3(2);
    {
        LOCK(cs_main);
        const CDiskBlockPos pos = MbWrite(parent, 1);
        // Read in the layout of its height: an entry of the third layout.
        CBlockIndex* pindex = InsertBlockIndex(parent.GetHash());
        // The height decides the layout a stored block is read in, so the entry claims the first
        // height of the third layout, although the record was written with height 1.
        pindex->nHeight = BLOCK3_START_HEIGHT;
        pindex->nFile = pos.nFile;
        pindex->nDataPos = pos.nPos;
        pindex->nStatus |= BLOCK_HAVE_DATA;
    }
    mini.hashPrevBlock = parent.GetHash();
    // Taken after the parent is set: the parent hash is part of the header, and an earlier value
    // would name another block.
    const std::string strHash = mini.GetHash().ToString();
    // The peer announced it at height 3.
    const auto Announce = [&] {
        LOCK(cs_main);
        CNodeState& state = *FindNodeState(pnode->GetId());
        CQueuedMiniBlock entry;
        entry.strHash = strHash;
        entry.nHeight = 3;
        // Fills both tables with the same entry, as a received "recmblk" would, so that each can
        // be checked for removal.
        state.mapMiniAnnouncedByHash[strHash] = entry;
        state.mapOrderedMiniBlock[3] = entry;
    };
    Announce();

    std::vector<std::string> vLines = test::CategoryLines({"net"}, [&] {
        // Apart from the height this is the message that is accepted below: -1 is refused and 3 is
        // taken. The refusal also drops the peer's announcement, hence the second Announce.
        EXPECT_TRUE(Process("miniblock", MbPayload(int32_t{-1}, mini)));
    });
    EXPECT_TRUE(MbHasLine(vLines, "from(MINIBLOCK  RequestCertificateValidation Not Accepted Empty Message.) End"));
    EXPECT_TRUE(State().mapMiniAnnouncedByHash.empty());

    // Accepted for validation: the tables wait for the take-up or the deadline.
    Announce();
    EXPECT_TRUE(Process("miniblock", MbPayload(int32_t{3}, mini)));
    const std::vector<test::SentMsg> vSent = test::PeerLogicEnv::TakeSent(pvalidator);
    ASSERT_EQ(vSent.size(), 1u);
    EXPECT_EQ(vSent[0].first, "validatereqs");
    CDataStream ss(vSent[0].second.begin(), vSent[0].second.end(), STREAM_NETWORK, PROTOCOL_VERSION);
    CRequestValidate request;
    ss >> request;
    EXPECT_THAT(request.strRequestId, testing::MatchesRegex("_sync_[0-9]+_[0-9]+"));
    EXPECT_EQ(request.strBlockHash, strHash);
    // The certificate travels in three parts; a single character fits into the first, and the
    // others stay empty.
    EXPECT_EQ(request.strCertPart1, "c");
    EXPECT_EQ(request.strCertPart2, "");
    EXPECT_EQ(request.strCertPart3, "");
    LOCK(cs_main);
    ASSERT_EQ(mapValidateList2.size(), 1u);
    // The pending request remembers that it is for a mini block and at which height, since the
    // block message is gone by the time an answer arrives.
    EXPECT_TRUE(mapValidateList2.begin()->second.fMiniBlock);
    EXPECT_EQ(mapValidateList2.begin()->second.nMiniHeight, 3);
    const CNodeState& state = *FindNodeState(pnode->GetId());
    EXPECT_EQ(state.mapMiniAnnouncedByHash.size(), 1u);
    EXPECT_EQ(state.mapOrderedMiniBlock.size(), 1u);
}

TEST_F(MiniBlocksTest, MiniBlockParentJudgedByItsIndexEntryAlone)
{
    CNode* pvalidator = env->AddPeer(false, "127.0.0.1:33202");
    pvalidator->fValidator = true;
    test::PeerLogicEnv::Handshake(pvalidator);
    test::PeerLogicEnv::TakeSent(pvalidator);

    struct Case {
        int nHeight;
        bool fHaveData;
        bool fAccepted;
    };
    // The entries point into a block file that does not exist: the parent
    // is never read, so one that says it is stored is taken at its word.
    const Case cases[] = {
        {BLOCK3_START_HEIGHT, true, true},
        {BLOCK3_START_HEIGHT, false, false},
        {BLOCK3_START_HEIGHT - 1, true, false},
    };
    // Two blocks are built per case, with salts 10 to 15 in turn, so no parent or mini block of
    // one case is already known in the next.
    uint32_t nSalt = 10;
    for (const Case& c : cases) {
        const CBlock3 parent = MbBlock3(nSalt++, "none");
        {
            LOCK(cs_main);
            CBlockIndex* pindex = InsertBlockIndex(parent.GetHash());
            pindex->nHeight = c.nHeight;
            pindex->nFile = 9999;
            pindex->nDataPos = 8;
            // Without this mark the parent counts as missing even at the right height; with it,
            // one height below the third layout is still refused. Acceptance needs both.
            if (c.fHaveData) pindex->nStatus |= BLOCK_HAVE_DATA;
        }
        CBlock3 mini = MbBlock3(nSalt++);
        mini.hashPrevBlock = parent.GetHash();
        const std::vector<std::string> vLines = Logged("miniblock", MbPayload(int32_t{3}, mini));
        EXPECT_EQ(MbHasLine(vLines, "from(MINIBLOCK ReadBlockFromDiskCheck could not read.) End"), !c.fAccepted)
            << c.nHeight << " " << c.fHaveData;
        // An accepted block sends one request to the validator and a refused one sends none.
        // TakeSent also empties the queue, so each case counts from zero.
        EXPECT_EQ(test::PeerLogicEnv::TakeSent(pvalidator).size(), c.fAccepted ? 1u : 0u)
            << c.nHeight << " " << c.fHaveData;
    }
}
