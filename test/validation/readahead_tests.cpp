// Reading ahead during long activations: the same chain, notices and log
// lines as without it, whatever happens on the way (a damaged or cut block
// file, an invalid block that turns the activation to another branch,
// descriptors let go); a helper only for long activations, and none left
// behind by a shutdown request or an interruption.
#include "flush_env.h"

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

class ReadAheadTest : public FlushTest
{
public:
    void SetUp() override
    {
        FlushTest::SetUp();
        SetMockTime(MOCK_NOW);
        fCheckBlockIndex = true;
        ASSERT_TRUE(LoadBlockIndex(Params()));
        ASSERT_TRUE(InitBlockIndex(Params()));
        CValidationState state;
        ASSERT_TRUE(ActivateBestChain(state, Params(), std::shared_ptr<const CBlock>()));
    }

    void TearDown() override
    {
        GetMainSignals().UpdatedBlockTip.disconnect_all_slots();
        GetMainSignals().SyncTransaction.disconnect_all_slots();
        GetMainSignals().BlockChecked.disconnect_all_slots();
        GetMainSignals().BlockChecked2.disconnect_all_slots();
        GetMainSignals().BlockChecked3.disconnect_all_slots();
        fBlockReadAhead = true;
        mempool.clear();
        UnloadBlockIndex();
        FlushTest::TearDown();
    }

    /** Starts again on an empty data directory. */
    void Fresh()
    {
        TearDown();
        for (const auto& entry : fs::directory_iterator(tmp.path())) fs::remove_all(entry.path());
        SetUp();
    }

    static CBlockIndex* Tip()
    {
        LOCK(cs_main);
        return chainActive.Tip();
    }

    static CBlockIndex* Entry(const CBlock& block)
    {
        LOCK(cs_main);
        return mapBlockIndex.at(block.GetHash());
    }

    /** n blocks on pparent, the first at nTimeFirst, each other a second after
     *  its parent; the one at height nBadHeight spends a coin that does not exist. */
    static std::vector<CBlock> Chain(const CBlockIndex* pparent, int n, uint32_t nTimeFirst, int nBadHeight = -1)
    {
        std::vector<CBlock> v;
        BlockParent parent = BlockParent::Of(pparent);
        for (int i = 0; i < n; i++) {
            BlockContents contents;
            contents.nTime = i == 0 ? nTimeFirst : 0;
            contents.vCoinbaseOut = {CTxOut(50 * PELLARDS_PER_COIN, TrueScriptHash())};
            if (parent.nHeight + 1 == nBadHeight)
                contents.vtx = {SpendTrueScriptHash(COutPoint(uint256S("01"), 0), PELLARDS_PER_COIN, TrueScriptHash())};
            v.push_back(BuildBlock<CBlock>(parent, contents));
            parent = BlockParent::Of(v.back(), parent.nHeight + 1);
        }
        return v;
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
