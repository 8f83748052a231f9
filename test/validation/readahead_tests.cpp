// Reading ahead during long activations: the same chain, notices and log
// lines as without it, whatever happens on the way (a damaged or cut block
// file, an invalid block that turns the activation to another branch,
// descriptors let go); a helper only for long activations, and none left
// behind by a shutdown request or an interruption.
#include "connected_chain_env.h"

#include "base/utiltime.h"
#include "storage/blockfileio.h"
#include "validation/readahead.h"

#include <gmock/gmock.h>

#include <boost/thread/thread.hpp>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <regex>
#include <thread>

namespace readahead_tests {

using ::testing::HasSubstr;
using namespace test;

const int64_t MOCK_NOW = 1600000000;

/** Whether a read-ahead helper thread runs in this process now. */
bool HelperRuns()
{
    for (const auto& entry : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm((entry.path() / "comm").string());
        std::string strName;
        std::getline(comm, strName);
        if (strName == "tavrin-readahd") return true;
    }
    return false;
}

/** Whether no helper runs once a joined one has left the system's list of
 *  threads (it may linger there a moment after the join). */
bool NoHelperRuns()
{
    for (int i = 0; i < 2000; i++) {
        if (!HelperRuns()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

/** What an activation showed: its notices in order and its log lines, with
 *  time stamps and measured times taken out. */
struct Outcome {
    bool fActivated = false;
    int nTipHeight = -1;
    uint256 hashTip;
    std::vector<std::string> vNotices;
    std::string strLog;
    bool fHelperSeen = false;
};

class ReadAheadTest : public ConnectedChainTest
{
public:
    void SetUp() override
    {
        // Before the genesis block is activated, as everything after.
        SetMockTime(MOCK_NOW);
        ConnectedChainTest::SetUp();
    }

    void TearDown() override
    {
        GetMainSignals().BlockChecked.disconnect_all_slots();
        GetMainSignals().BlockChecked2.disconnect_all_slots();
        GetMainSignals().BlockChecked3.disconnect_all_slots();
        fBlockReadAhead = true;
        ConnectedChainTest::TearDown();
    }

    /** Starts again on an empty data directory. */
    void Fresh()
    {
        TearDown();
        for (const auto& entry : fs::directory_iterator(tmp.path())) fs::remove_all(entry.path());
        SetUp();
    }

    static CBlockIndex* Entry(const CBlock& block) { return ConnectedChainTest::Entry(block.GetHash()); }

    /** Build's blocks, the one at height nBadHeight spending a coin that does not exist. */
    static std::vector<CBlock> Chain(const CBlockIndex* pparent, int n, uint32_t nTimeFirst, int nBadHeight = -1)
    {
        return Build(pparent, n, nTimeFirst, [nBadHeight](int nHeight, BlockContents& contents) {
            if (nHeight == nBadHeight)
                contents.vtx = {SpendTrueScriptHash(COutPoint(uint256S("01"), 0), PELLARDS_PER_COIN, TrueScriptHash())};
        });
    }

    /** Stores the blocks without connecting any: a shutdown request keeps
     *  every activation from starting meanwhile. */
    static void Store(const std::vector<CBlock>& blocks)
    {
        if (blocks.empty()) return;
        StartShutdown();
        for (const CBlock& block : blocks)
            ASSERT_TRUE(ProcessNewBlock(Params(), std::make_shared<const CBlock>(block), true, nullptr));
        fRequestShutdown = false;
    }

    /** Records the notices and looks for the helper at every new tip, runs
     *  one activation and gives what it showed. */
    Outcome Activate(const std::function<void(const CBlockIndex*)>& onTip = nullptr)
    {
        Outcome outcome;
        std::vector<std::string>& v = outcome.vNotices;
        GetMainSignals().BlockChecked.connect([&](const CBlock& block, const CValidationState& state) {
            v.push_back("checked " + block.GetHash().ToString() + " " + FormatStateMessage(state));
        });
        GetMainSignals().BlockChecked2.connect(
            [&](const CBlock2& block, const CValidationState&) { v.push_back("checked2 " + block.GetHash().ToString()); });
        GetMainSignals().BlockChecked3.connect(
            [&](const CBlock3& block, const CValidationState&) { v.push_back("checked3 " + block.GetHash().ToString()); });
        GetMainSignals().SyncTransaction.connect([&](const CTransaction& tx, const CBlockIndex* pindex, int nPos) {
            v.push_back(strprintf("tx %s %d %d", tx.GetHash().ToString(), pindex ? pindex->nHeight : -1, nPos));
        });
        GetMainSignals().UpdatedBlockTip.connect([&](const CBlockIndex* pnew, const CBlockIndex* pfork, bool fIBD) {
            v.push_back(strprintf("tip %d %d %d", pnew->nHeight, pfork ? pfork->nHeight : -1, fIBD));
            outcome.fHelperSeen |= HelperRuns();
            if (onTip) onTip(pnew);
        });

        const size_t nLogBefore = LogText().size();
        CValidationState state;
        outcome.fActivated = ActivateBestChain(state, Params(), std::shared_ptr<const CBlock>());
        const std::string strLog = LogText().substr(nLogBefore);
        outcome.strLog = std::regex_replace(
            std::regex_replace(strLog, std::regex("(^|\n)[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8} "), "$1"),
            std::regex("[0-9]+\\.[0-9]+"), "#");
        outcome.nTipHeight = Tip()->nHeight;
        outcome.hashTip = Tip()->GetBlockHash();

        GetMainSignals().BlockChecked.disconnect_all_slots();
        GetMainSignals().BlockChecked2.disconnect_all_slots();
        GetMainSignals().BlockChecked3.disconnect_all_slots();
        GetMainSignals().SyncTransaction.disconnect_all_slots();
        GetMainSignals().UpdatedBlockTip.disconnect_all_slots();
        return outcome;
    }

    /** Writes nBytes of zeros into the block file over the data of block from nOffset on. */
    void Damage(const CBlock& block, int64_t nOffset, size_t nBytes)
    {
        // The records still gathered in memory go to the file first.
        ASSERT_TRUE(WriteAllGatheredRecords());
        const CDiskBlockPos pos = Entry(block)->GetBlockPos();
        std::fstream file(GetBlockPosFilename(pos, "blk").string(), std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(pos.nPos + nOffset);
        file.write(std::string(nBytes, '\0').data(), nBytes);
    }

    /** Cuts the block file at the start of block's record. */
    void Cut(const CBlock& block)
    {
        ASSERT_TRUE(WriteAllGatheredRecords());
        const CDiskBlockPos pos = Entry(block)->GetBlockPos();
        fs::resize_file(GetBlockPosFilename(pos, "blk"), pos.nPos - 8);
    }

    static size_t Count(const std::string& str, const std::string& strWhat)
    {
        size_t n = 0;
        for (size_t i = str.find(strWhat); i != std::string::npos; i = str.find(strWhat, i + 1)) n++;
        return n;
    }
};

/** The blocks of a case, built once for both runs of it. */
struct Blocks {
    std::vector<CBlock> best;    //!< 150 blocks on the genesis block
    std::vector<CBlock> shorter; //!< 70 other blocks on it, stored first when the case has them
};

struct Case {
    const char* name;
    int nBadHeight;      //!< the height of the best branch's invalid block, or -1
    int nExpectedHeight; //!< the tip's height after the activation
    bool fFails;         //!< whether the activation fails with "Failed to read block"
    /** Prepares the stored blocks' files and the notices' hook. */
    std::function<void(ReadAheadTest&, const Blocks&, std::function<void(const CBlockIndex*)>&)> prepare;
};

class ReadAheadCaseTest : public ReadAheadTest, public ::testing::WithParamInterface<Case>
{
};

TEST_P(ReadAheadCaseTest, SameChainNoticesAndLinesAsWithout)
{
    const Case& c = GetParam();
    Blocks blocks;
    blocks.best = Chain(Tip(), 150, MOCK_NOW - 1000, c.nBadHeight);
    if (c.nBadHeight >= 0) blocks.shorter = Chain(Tip(), 70, MOCK_NOW - 2000);
    const std::vector<CBlock>& tipChain = c.nBadHeight >= 0 ? blocks.shorter : blocks.best;

    Outcome outcomes[2];
    for (const bool fReadAhead : {false, true}) {
        if (fReadAhead) Fresh();
        Store(blocks.shorter);
        Store(blocks.best);
        std::function<void(const CBlockIndex*)> onTip;
        c.prepare(*this, blocks, onTip);
        fBlockReadAhead = fReadAhead;
        Outcome& outcome = outcomes[fReadAhead];
        outcome = Activate(onTip);
        fRequestShutdown = false;

        EXPECT_EQ(outcome.fActivated, !c.fFails) << c.name;
        ASSERT_EQ(outcome.nTipHeight, c.nExpectedHeight) << c.name;
        if (c.nExpectedHeight > 0) EXPECT_EQ(outcome.hashTip, tipChain[c.nExpectedHeight - 1].GetHash()) << c.name;
        EXPECT_EQ(Count(outcome.strLog, "*** Failed to read block\n"), c.fFails ? 1u : 0u) << c.name;
        EXPECT_EQ(Count(outcome.strLog, "ERROR: ReadBlockFromDisk"), c.fFails ? 1u : 0u) << c.name;
        EXPECT_EQ(outcome.fHelperSeen, fReadAhead && c.nExpectedHeight > 0) << c.name;
        EXPECT_TRUE(NoHelperRuns()) << c.name;
    }
    EXPECT_EQ(outcomes[0].vNotices, outcomes[1].vNotices) << c.name;
    EXPECT_EQ(outcomes[0].strLog, outcomes[1].strLog) << c.name;
}

using Notices = std::function<void(const CBlockIndex*)>;

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadAheadCaseTest,
    ::testing::Values(
        Case{"plain", -1, 150, false, [](ReadAheadTest&, const Blocks&, Notices&) {}},
        // A block's header zeroed: it fails its proof of work.
        Case{"damaged", -1, 79, true,
             [](ReadAheadTest& t, const Blocks& b, Notices&) { t.Damage(b.best[79], 0, 80); }},
        // The file ends before a block's record: it and every later one are gone.
        Case{"cut", -1, 99, true, [](ReadAheadTest& t, const Blocks& b, Notices&) { t.Cut(b.best[99]); }},
        // No block file at all: the open fails, and only the activation says so.
        Case{"removed", -1, 0, true,
             [](ReadAheadTest&, const Blocks& b, Notices&) {
                 fs::remove(GetBlockPosFilename(ReadAheadTest::Entry(b.best[0])->GetBlockPos(), "blk"));
             }},
        // An invalid block in the middle of the best branch: the activation
        // stops below it, then turns to a shorter branch with more work than
        // what is left and connects it from the fork.
        Case{"invalid", 60, 70, false, [](ReadAheadTest&, const Blocks&, Notices&) {}},
        // Every kept descriptor let go of now and then on the way, as pruning does.
        Case{"forgotten", -1, 150, false,
             [](ReadAheadTest&, const Blocks&, Notices& onTip) {
                 onTip = [](const CBlockIndex* pindex) {
                     if (pindex->nHeight % 20 == 0) ForgetAllBlockFiles();
                 };
             }}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

/** The helper on its own, on blocks a case places in the block files and
 *  entries made for them by hand: which heights it hands over. */
class ReadAheadRunTest : public ReadAheadTest
{
public:
    static const int N = 40;

    std::vector<CBlock> vChain;  //!< by height; [0] unused
    std::vector<CBlock> vBlocks; //!< those of the case
    std::vector<uint256> vHashes;
    std::vector<CDiskBlockPos> vPos; //!< data positions by height
    std::vector<CBlockIndex> vEntries;
    CDiskBlockPos posNext; //!< where the next record goes

    void SetUp() override
    {
        ReadAheadTest::SetUp();
        // Blocks need not build on each other here: the helper goes by hash and position.
        vChain = Chain(Tip(), N + 1, MOCK_NOW - 1000);
    }

    /** The chain's blocks, none stored yet, the next record at the start of blk file 5. */
    void Reset()
    {
        ForgetAllBlockFiles();
        for (const int nFile : {5, 6}) fs::remove(GetBlockPosFilename(CDiskBlockPos(nFile, 0), "blk"));
        vBlocks = vChain;
        vHashes.assign(N + 1, uint256());
        vPos.assign(N + 1, CDiskBlockPos());
        for (int h = 1; h <= N; h++) vHashes[h] = vBlocks[h].GetHash();
        posNext = CDiskBlockPos(5, 0);
    }

    /** Makes the block at nHeight one of about nBytes (a few outputs with long scripts). */
    void Enlarge(int nHeight, size_t nBytes)
    {
        BlockContents contents;
        const std::vector<unsigned char> vScript(10000, OP_NOP);
        for (size_t n = 0; n < nBytes; n += vScript.size())
            contents.vCoinbaseOut.emplace_back(1, CScript(vScript.begin(), vScript.end()));
        vBlocks[nHeight] = BuildBlock<CBlock>(BlockParent::Of(Tip()), contents);
        vHashes[nHeight] = vBlocks[nHeight].GetHash();
    }

    /** Appends the record of the block at nHeight at posNext (it stays gathered). */
    void Put(int nHeight)
    {
        CDiskBlockPos pos = posNext;
        ASSERT_TRUE(WriteBlockToDisk(vBlocks[nHeight], pos, Params().MessageStart()));
        vPos[nHeight] = pos;
        posNext.nPos = pos.nPos + GetSerializeSize(vBlocks[nHeight], STREAM_DISK, CLIENT_VERSION);
    }

    void PutAll(int nFrom, int nTo)
    {
        for (int h = nFrom; h <= nTo; h++) Put(h);
    }

    /** Overwrites bytes of the file of nHeight's block at nOffset from its data on. */
    void Overwrite(int nHeight, int64_t nOffset, const std::string& strBytes)
    {
        ASSERT_TRUE(WriteAllGatheredRecords());
        std::fstream file(GetBlockPosFilename(vPos[nHeight], "blk").string(), std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(vPos[nHeight].nPos + nOffset);
        file.write(strBytes.data(), strBytes.size());
    }

    /** Entries for the placed blocks, by height. */
    std::vector<CBlockIndex*> Entries()
    {
        vEntries.assign(N + 1, CBlockIndex());
        std::vector<CBlockIndex*> vPath(N + 1);
        for (int h = 0; h <= N; h++) {
            CBlockIndex& entry = vEntries[h];
            entry.nHeight = h;
            entry.phashBlock = &vHashes[h];
            entry.nFile = vPos[h].nFile;
            entry.nDataPos = vPos[h].nPos;
            entry.nStatus = h > 0 ? BLOCK_HAVE_DATA : 0;
            vPath[h] = &entry;
        }
        return vPath;
    }

    /** Follows the way to height N from the genesis block, lets the helper
     *  read, takes every block; the heights whose block was not handed over. */
    std::vector<int> Missing()
    {
        const std::vector<CBlockIndex*> vPath = Entries();
        std::vector<int> vMissing;
        LOCK(cs_main);
        CBlockReadAhead readAhead(Params().Consensus());
        readAhead.Follow(vPath[N], vPath.data(), 0, N);
        readAhead.WaitUntilRead();
        for (int h = 1; h <= N; h++) {
            const SharedAnyBlock block = readAhead.Take(vPath[h]);
            const uint256 hash = std::visit([](const auto& p) { return p ? p->GetHash() : uint256(); }, block);
            if (hash != vHashes[h]) vMissing.push_back(h);
        }
        return vMissing;
    }
};

TEST_F(ReadAheadRunTest, RunsHandOverWhatReadingEachBlockAloneWould)
{
    struct RunCase {
        const char* name;
        std::function<void(ReadAheadRunTest&)> place;
        std::vector<int> vMissing;
    };
    const auto le32 = [](uint32_t n) {
        return std::string{char(n), char(n >> 8), char(n >> 16), char(n >> 24)};
    };
    const RunCase cases[] = {
        // Still gathered in memory when the helper reads them.
        {"gathered", [](ReadAheadRunTest& t) { t.PutAll(1, N); }, {}},
        {"two files",
         [](ReadAheadRunTest& t) {
             t.PutAll(1, 20);
             t.posNext = CDiskBlockPos(6, 0);
             t.PutAll(21, N);
         },
         {}},
        // The last block of the first run reaches past the bytes read for it.
        {"large",
         [](ReadAheadRunTest& t) {
             t.Enlarge(32, 20000);
             t.PutAll(1, N);
         },
         {}},
        // Larger than any run reads: the run ends before the next block.
        {"huge",
         [](ReadAheadRunTest& t) {
             t.Enlarge(10, size_t{1} << 21);
             t.PutAll(1, N);
         },
         {}},
        // Bytes of no record between blocks: a small gap within a run, a large one between two.
        {"gaps",
         [](ReadAheadRunTest& t) {
             t.PutAll(1, 15);
             t.posNext.nPos += 200000;
             t.PutAll(16, 25);
             t.posNext.nPos += 3000000;
             t.PutAll(26, N);
         },
         {}},
        // A later height at a lower position: not in one run with the one before.
        {"out of order",
         [](ReadAheadRunTest& t) {
             for (int h = N; h >= 1; h--) t.Put(h);
         },
         {}},
        // Size fields steer nothing: too large, zero, too small.
        {"sizes",
         [le32](ReadAheadRunTest& t) {
             t.PutAll(1, N);
             t.Overwrite(5, -4, le32(0xFFFFFFFF));
             t.Overwrite(6, -4, le32(0));
             t.Overwrite(7, -4, le32(3));
         },
         {}},
        // Only the damaged block inside a run is left to the activation.
        {"damaged header",
         [](ReadAheadRunTest& t) {
             t.PutAll(1, N);
             t.Overwrite(10, 0, std::string(80, '\0'));
         },
         {10}},
        // A transaction count in a form no writer uses: the block does not decode.
        {"damaged body",
         [](ReadAheadRunTest& t) {
             t.PutAll(1, N);
             t.Overwrite(12, 80, std::string(1, '\xfd'));
         },
         {12}},
        {"cut",
         [](ReadAheadRunTest& t) {
             t.PutAll(1, N);
             ASSERT_TRUE(WriteAllGatheredRecords());
             fs::resize_file(GetBlockPosFilename(t.vPos[20], "blk"), t.vPos[20].nPos - 8);
         },
         {20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40}},
        {"removed",
         [](ReadAheadRunTest& t) {
             t.PutAll(1, 20);
             t.posNext = CDiskBlockPos(6, 0);
             t.PutAll(21, N);
             ASSERT_TRUE(WriteAllGatheredRecords());
             fs::remove(GetBlockPosFilename(t.vPos[1], "blk"));
         },
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}},
    };
    for (const RunCase& c : cases) {
        Reset();
        c.place(*this);
        const size_t nLogBefore = LogText().size();
        EXPECT_EQ(Missing(), c.vMissing) << c.name;
        // Silent, whatever fails.
        EXPECT_EQ(LogText().substr(nLogBefore), "") << c.name;
    }
}

TEST_F(ReadAheadRunTest, TakesRacingTheHelperGetTheRightBlockOrNoneAndNeverHang)
{
    // Takes right behind the queueing, so that they meet runs under way; the
    // way changes halfway (a new target drops all that was read or is being
    // read); a block of a run fails.
    Reset();
    PutAll(1, N);
    Overwrite(N / 2 + 3, 0, std::string(80, '\0'));
    const std::vector<CBlockIndex*> vPath = Entries();
    LOCK(cs_main);
    for (int nRound = 0; nRound < 20; nRound++) {
        CBlockReadAhead readAhead(Params().Consensus());
        readAhead.Follow(vPath[N], vPath.data(), 0, N);
        for (int h = 1; h <= N; h++) {
            if (h == N / 2) readAhead.Follow(vPath[N - 1], vPath.data() + h - 1, h - 1, N - 1);
            const SharedAnyBlock block = readAhead.Take(vPath[h]);
            const uint256 hash = std::visit([](const auto& p) { return p ? p->GetHash() : uint256(); }, block);
            EXPECT_TRUE(hash.IsNull() || hash == vHashes[h]) << h;
            if (h == N / 2 + 3) EXPECT_TRUE(hash.IsNull());
        }
    }
}

TEST_F(ReadAheadTest, InvalidBlockIsMarkedAsWithoutAndItsBranchLeftBehind)
{
    const std::vector<CBlock> shorter = Chain(Tip(), 70, MOCK_NOW - 2000);
    const std::vector<CBlock> best = Chain(Tip(), 150, MOCK_NOW - 1000, 60);
    Store(shorter);
    Store(best);
    const Outcome outcome = Activate();
    EXPECT_TRUE(outcome.fActivated);
    EXPECT_EQ(outcome.hashTip, shorter.back().GetHash());
    LOCK(cs_main);
    EXPECT_EQ(mapBlockIndex.at(best[58].GetHash())->nStatus & BLOCK_FAILED_MASK, 0u);
    EXPECT_EQ(mapBlockIndex.at(best[59].GetHash())->nStatus & BLOCK_FAILED_MASK, BLOCK_FAILED_VALID);
    EXPECT_EQ(mapBlockIndex.at(best[60].GetHash())->nStatus & BLOCK_FAILED_MASK, BLOCK_FAILED_CHILD);
    EXPECT_THAT(outcome.strLog, HasSubstr("InvalidChainFound: invalid block=" + best[59].GetHash().ToString()));
}

TEST_F(ReadAheadTest, OnlyLongActivationsStartAHelper)
{
    // Exactly the shortest way that starts none, then one block.
    Store(Chain(Tip(), READ_AHEAD_MIN_BLOCKS, MOCK_NOW - 1000));
    Outcome outcome = Activate();
    EXPECT_EQ(outcome.nTipHeight, READ_AHEAD_MIN_BLOCKS);
    EXPECT_FALSE(outcome.fHelperSeen);
    Store(Chain(Tip(), 1, MOCK_NOW - 900));
    outcome = Activate();
    EXPECT_EQ(outcome.nTipHeight, READ_AHEAD_MIN_BLOCKS + 1);
    EXPECT_FALSE(outcome.fHelperSeen);

    Store(Chain(Tip(), READ_AHEAD_MIN_BLOCKS + 1, MOCK_NOW - 800));
    outcome = Activate();
    EXPECT_EQ(outcome.nTipHeight, 2 * READ_AHEAD_MIN_BLOCKS + 2);
    EXPECT_TRUE(outcome.fHelperSeen);
    EXPECT_TRUE(NoHelperRuns());
}

TEST_F(ReadAheadTest, ShutdownRequestEndsTheActivationAndItsHelper)
{
    Store(Chain(Tip(), 150, MOCK_NOW - 1000));
    const Outcome outcome = Activate([](const CBlockIndex* pindex) {
        if (pindex->nHeight == 30) StartShutdown();
    });
    EXPECT_TRUE(outcome.fActivated);
    EXPECT_EQ(outcome.nTipHeight, 30);
    EXPECT_TRUE(outcome.fHelperSeen);
    EXPECT_TRUE(NoHelperRuns());
}

TEST_F(ReadAheadTest, InterruptionEndsTheActivationAndItsHelper)
{
    Store(Chain(Tip(), 150, MOCK_NOW - 1000));
    std::promise<void> started;
    std::shared_future<void> go = started.get_future().share();
    std::atomic<bool> fInterrupted{false};
    boost::thread activation([&] {
        go.wait();
        try {
            CValidationState state;
            ActivateBestChain(state, Params(), std::shared_ptr<const CBlock>());
        } catch (const boost::thread_interrupted&) {
            fInterrupted = true;
        }
    });
    GetMainSignals().UpdatedBlockTip.connect([&](const CBlockIndex* pindex, const CBlockIndex*, bool) {
        if (pindex->nHeight == 30) activation.interrupt();
    });
    started.set_value();
    activation.join();
    EXPECT_TRUE(fInterrupted);
    EXPECT_EQ(Tip()->nHeight, 30);
    EXPECT_TRUE(NoHelperRuns());
}

} // namespace readahead_tests
