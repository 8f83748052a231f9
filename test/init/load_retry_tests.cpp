// The load loop's retry after an accepted rebuild: each attempt unloads what
// the one before loaded, and the rebuild opens wiped databases, so no mini
// entry of the failed attempt outlives it (its parents are freed with the
// full index).
#include "validation/flush_env.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using namespace test;

class LoadRetryTest : public FlushTest
{
protected:
    void TearDown() override
    {
        UnloadBlockIndex();
        FlushTest::TearDown();
    }

    /** One attempt as the load loop makes it: unload, reopen (wiped for a
     *  rebuild), load the index. */
    void Attempt(bool fWipe)
    {
        UnloadBlockIndex();
        CloseDatabases();
        pblocktree = new CBlockTreeDB(1 << 20, false, fWipe, "index");
        pminiblocktree = new CBlockTreeDB(1 << 20, false, fWipe, "miniindex");
        pcoinsdb.reset(new CCoinsViewDB(1 << 20, false, fWipe));
        pcoinsTip = new CCoinsViewCache(pcoinsdb.get());
        ASSERT_TRUE(LoadBlockIndex(Params()));
    }
};

TEST_F(LoadRetryTest, RebuildKeepsNoMiniEntryOfTheFailedAttempt)
{
    ActivateGenesis();
    CBlockIndex* ptip = AcceptChain(pgenesis, 4);
    std::vector<uint256> vMini;
    {
        LOCK(cs_main);
        for (int h = 1; h <= 3; h++) {
            CMiniBlockIndex* pmini = AddToMiniBlockIndex(MakeHeader(ptip->GetAncestor(h), 0, 700 + h));
            ASSERT_NE(pmini, nullptr);
            miniChainActive.SetTip(pmini);
            vMini.push_back(pmini->GetBlockHash());
        }
    }
    CValidationState state;
    ASSERT_TRUE(FlushStateToDisk(state, FlushStateMode::ALWAYS)) << FormatStateMessage(state);
    // The genesis entry claims its data in block file 0, which the load checks for.
    fs::create_directories(GetDataDir() / "blocks");
    std::ofstream(Dir("blk00000.dat"));

    // The first attempt loads both indexes, then fails a later check.
    Attempt(false);
    {
        LOCK(cs_main);
        ASSERT_EQ(mapMiniBlockIndex.size(), vMini.size());
        ASSERT_EQ(mapBlockIndex.size(), 5u);
        for (const uint256& hash : vMini) ASSERT_EQ(mapMiniBlockIndex.count(hash), 1u);
    }

    // The rebuild accepted: the next attempt starts from wiped databases.
    Attempt(true);
    ASSERT_TRUE(InitBlockIndex(Params()));
    LOCK(cs_main);
    EXPECT_TRUE(mapMiniBlockIndex.empty());
    EXPECT_EQ(miniChainActive.Tip(), nullptr);
    EXPECT_EQ(pindexMiniBestHeader, nullptr);
    EXPECT_TRUE(setDirtyMiniBlockIndex.empty());
    // Only the genesis block that the rebuild writes anew.
    ASSERT_EQ(mapBlockIndex.size(), 1u);
    EXPECT_EQ(mapBlockIndex.begin()->first, Params().Consensus().hashGenesisBlock);
}

} // namespace
