// Verifying recent blocks and preferring blocks on the long chain: the
// third-layout blocks at the tip taken back and connected again on a copy of
// the chain state, an inconsistent coin, a budget too small, and preferred
// blocks across the layout boundaries.
#include "tools/chain_fixture.h"

#include "validation/ui_interface.h"

#include <gmock/gmock.h>

#include <map>

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace test;

class VerifyDBChainTest : public ChainFixtureTest
{
protected:
    // Title and percentage of each progress signal, in the order they came. The list is not
    // cleared between runs, so a test that checks one run compares only the end of it.
    std::vector<std::pair<std::string, int>> vProgress;

    void SetUp() override
    {
        ChainFixtureTest::SetUp();
        uiInterface.ShowProgress.connect(
            [this](const std::string& title, int n) { vProgress.emplace_back(title, n); });
    }

    void TearDown() override
    {
        // The slot connected in SetUp holds this fixture's address, so it has to go before the
        // fixture does: a later progress signal would write into a destroyed vector. The call
        // drops every slot of the global signal, not just the one added here.
        uiInterface.ShowProgress.disconnect_all_slots();
        ChainFixtureTest::TearDown();
    }

    bool Verify(CCoinsView* coinsview, int nLevel, int nDepth, std::string& strLog)
    {
        // The log only grows during a run, so remembering its length first lets strLog hold the
        // text of this run alone and keeps a search from matching an earlier one.
        const size_t nLogStart = LogText().size();
        bool fResult;
        {
            // The inner scope ends the CVerifyDB object before the log is read, so whatever its
            // destructor reports still counts as part of this run.
            CVerifyDB verify;
            fResult = verify.VerifyDB(Params(), coinsview, nLevel, nDepth);
        }
        strLog = LogText().substr(nLogStart);
        return fResult;
    }

    /** Transactions in the active blocks from nHeight up to the tip. */
    static int TransactionsFrom(int nHeight)
    {
        // Held over the whole loop, so that the tip cannot move between the height test and the
        // lookup. Both ends count: starting from the tip minus 6 reads seven blocks, and a start
        // above the tip gives 0.
        LOCK(cs_main);
        int n = 0;
        for (int h = nHeight; h <= chainActive.Height(); h++) {
            CBlock3 block;
            EXPECT_TRUE(ReadBlockFromDisk(block, chainActive[h], Params().Consensus()));
            n += static_cast<int>(block.vtx.size());
        }
        return n;
    }

    /** Size and time of every file in the blocks folder. */
    static std::map<std::string, std::pair<uintmax_t, std::time_t>> BlockFiles()
    {
        std::map<std::string, std::pair<uintmax_t, std::time_t>> m;
        for (fs::directory_iterator it(GetDataDir() / "blocks"); it != fs::directory_iterator(); ++it) {
            // The iterator does not descend, and folders are skipped, so a change inside a
            // subfolder does not show in a comparison of two maps.
            if (fs::is_regular_file(it->path()))
                m[it->path().filename().string()] = {fs::file_size(it->path()), fs::last_write_time(it->path())};
        }
        return m;
    }

    static CBlockIndex* At(int nHeight)
    {
        LOCK(cs_main);
        return chainActive[nHeight];
    }
};

TEST_F(VerifyDBChainTest, ThirdLayoutTipBlocksAreTakenBackAndConnectedAgain)
{
    ASSERT_NO_FATAL_FAILURE(LoadChainFixture("full"));
    ASSERT_EQ(ActiveHeight(), CHAIN_FIXTURE_HEIGHT);
    const int nTip = CHAIN_FIXTURE_HEIGHT;
    // A depth of 6 reaches from the tip down to the tip minus 6, which makes seven blocks. The
    // second count leaves out the tip's own transactions, for the run in which only the tip's
    // coins are inconsistent.
    const int nSeven = TransactionsFrom(nTip - 6);
    const int nSix = TransactionsFrom(nTip - 6) - TransactionsFrom(nTip);
    const int nTipTransactions = TransactionsFrom(nTip);
    // Every block has at least a coinbase, so more than seven means that some block here also
    // carries other transactions.
    ASSERT_GT(nSeven, 7);
    const auto filesBefore = BlockFiles();
    const uint256 hashTip = At(nTip)->GetBlockHash();
    std::string strLog;

    // Depth 6, level 4, on the chain-state database as start-up runs it.
    ASSERT_TRUE(Verify(pcoinsdb.get(), 4, 6, strLog));
    EXPECT_THAT(strLog, HasSubstr("Verifying last 6 blocks at level 4\n"));
    // The walk has to touch the tip minus 6 and stop there; the next check makes sure that the tip
    // minus 7 is not visited.
    EXPECT_THAT(strLog, HasSubstr(strprintf("VerifyDB(): nHeight %d pindex->nHeight: %d \n", nTip, nTip - 6)));
    EXPECT_THAT(strLog, Not(HasSubstr(strprintf("pindex->nHeight: %d \n", nTip - 7))));
    EXPECT_THAT(strLog, HasSubstr("[DONE].\n"));
    EXPECT_THAT(strLog, HasSubstr(strprintf("No coin database inconsistencies in last 7 blocks (%d transactions)\n",
                                            nSeven)));
    // The steps are twelfths of 100, cut to whole numbers: 500/12 gives 41, 600/12 gives 50,
    // 700/12 gives 58, and so on up to 1100/12, which gives 91. An empty title with 100 closes the
    // run.
    const std::vector<std::pair<std::string, int>> vReconnect{
        {"Verifying blocks...", 41}, {"Verifying blocks...", 50}, {"Verifying blocks...", 58},
        {"Verifying blocks...", 66}, {"Verifying blocks...", 75}, {"Verifying blocks...", 83},
        {"Verifying blocks...", 91}, {"", 100}};
    // Must stop the test when it fails, because the next line steps back from the end by this many
    // entries.
    ASSERT_GE(vProgress.size(), vReconnect.size());
    const std::vector<std::pair<std::string, int>> vLast(vProgress.end() - vReconnect.size(), vProgress.end());
    EXPECT_EQ(vLast, vReconnect);
    // Nothing was written.
    EXPECT_EQ(pcoinsdb->GetBestBlock(), hashTip);
    EXPECT_EQ(BlockFiles(), filesBefore);

    // A coin of the tip block changed in the coins cache: the tip's
    // disconnection is unclean, the six below it count as good.
    {
        LOCK(cs_main);
        CBlock3 block;
        ASSERT_TRUE(ReadBlockFromDisk(block, chainActive.Tip(), Params().Consensus()));
        // Only the cache entry changes, not the database below it, so the next run has to be given
        // pcoinsTip instead of pcoinsdb to meet the altered value.
        pcoinsTip->ModifyCoins(block.vtx[0]->GetHash())->vout[0].nValue += 1;
    }
    EXPECT_FALSE(Verify(pcoinsTip, 3, 6, strLog));
    EXPECT_THAT(strLog, HasSubstr(strprintf("ERROR: VerifyDB(): *** coin database inconsistencies found (last 1 "
                                            "blocks, %d good transactions before that)\n",
                                            nSix)));
    EXPECT_EQ(nSix + nTipTransactions, nSeven);

    // A budget the coins cache alone already fills takes nothing back.
    nCoinCacheUsage = pcoinsTip->DynamicMemoryUsage() - 1;
    // Checking no block at all still counts as success: the result is true and the report says 0
    // blocks.
    EXPECT_TRUE(Verify(pcoinsTip, 4, 6, strLog));
    EXPECT_THAT(strLog, HasSubstr("No coin database inconsistencies in last 0 blocks (0 transactions)\n"));
}

TEST_F(VerifyDBChainTest, PreferringAtTheTipOfTheSecondLayoutReachesTheThird)
{
    ASSERT_NO_FATAL_FAILURE(LoadChainFixture("full"));
    {
        LOCK(cs_main);
        CValidationState state;
        while (chainActive.Height() > 305521) ASSERT_TRUE(DisconnectTip(state, Params(), true));
    }
    // Once disconnected, the block can no longer be looked up by height in chainActive, so the
    // block index is searched instead. The null start lets the assertion below catch a height
    // without an entry.
    CBlockIndex* p305522 = nullptr;
    {
        LOCK(cs_main);
        for (const auto& item : mapBlockIndex)
            if (item.second->nHeight == 305522) p305522 = item.second;
    }
    ASSERT_NE(p305522, nullptr);
    CValidationState state;
    // Called after the lock's scope has ended. Preferring this one block must also bring back the
    // blocks above it, up to the fixture's full height.
    EXPECT_TRUE(PreciousBlock(state, Params(), p305522));
    EXPECT_TRUE(state.IsValid()) << FormatStateMessage(state);
    EXPECT_EQ(ActiveHeight(), CHAIN_FIXTURE_HEIGHT);
    EXPECT_FALSE(LogHolds(LogText(), "Failed to read block"));
}

TEST_F(VerifyDBChainTest, PreferringAtTheTipOfTheFirstLayoutReachesTheThird)
{
    ASSERT_NO_FATAL_FAILURE(LoadChainFixture("boundary"));
    ASSERT_EQ(ActiveHeight(), CHAIN_FIXTURE_BOUNDARY_TIP);
    // Taken while the block is still in the active chain; after the loop below, a lookup at this
    // height would no longer find it.
    CBlockIndex* p218019 = At(218019);
    {
        LOCK(cs_main);
        CValidationState state;
        while (chainActive.Height() > 218018) ASSERT_TRUE(DisconnectTip(state, Params(), true));
    }
    CValidationState state;
    EXPECT_TRUE(PreciousBlock(state, Params(), p218019));
    EXPECT_TRUE(state.IsValid()) << FormatStateMessage(state);
    // The test starts at CHAIN_FIXTURE_BOUNDARY_TIP but must end at CHAIN_FIXTURE_HEIGHT, not
    // merely back where it began.
    EXPECT_EQ(ActiveHeight(), CHAIN_FIXTURE_HEIGHT);
    EXPECT_FALSE(LogHolds(LogText(), "Failed to read block"));
}

} // namespace
