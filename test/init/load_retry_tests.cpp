// The load loop's retry after an accepted rebuild: each attempt unloads what
// the one before loaded, and the rebuild opens wiped databases, so no mini
// entry of the failed attempt outlives it (its parents are freed with the
// full index). A disk without the room the load needs is told as full, not
// answered with the rebuild question.
#include "validation/flush_env.h"

#include "init/init.h"
#include "wallet/db.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace test;

class LoadRetryTest : public FlushTest
{
protected:
    void TearDown() override
    {
        UnloadBlockIndex();
        // What the load loop opened, the fixture's own being closed first.
        delete pcoinsTip;
        pcoinsTip = nullptr;
        delete pcoinscatcher;
        pcoinscatcher = nullptr;
        delete pcoinsdbview;
        pcoinsdbview = nullptr;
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

TEST_F(LoadRetryTest, AFullDiskIsToldNotTheRebuildAsked)
{
    std::vector<std::string> vErrors;
    int nQuestions = 0;
    uiInterface.ThreadSafeMessageBox.connect([&](const std::string& message, const std::string&, unsigned int) {
        vErrors.push_back(message);
        return false;
    });
    boost::signals2::scoped_connection connQuestion = uiInterface.ThreadSafeQuestion.connect(
        [&](const std::string&, const std::string&, const std::string&, unsigned int) {
            nQuestions++;
            return false;
        });
    const auto FullDisk = [](int nMiB) {
        return "The disk holding " + QuotedPath(GetDataDir()) + " is full: the node needs " + std::to_string(nMiB) +
               " MiB free to run. Free some disk space and restart.";
    };
    const CacheBudget cache = ComputeCacheBudget(nMinDbCache, false);
    const std::string strBlockFile = Dir("blk00000.dat");
    CloseDatabases();

    // A fresh index: the genesis block goes into a block file grown by a
    // whole chunk, which a disk with the 50 MiB to run may lack.
    FreeBytes() = MIN_FREE_DISK_BYTES + BLOCK_FILE_CHUNK_BYTES - 1;
    EXPECT_FALSE(LoadBlockDatabases(Params(), cache, false));
    EXPECT_EQ(vErrors, std::vector<std::string>{FullDisk(66)});
    EXPECT_EQ(nQuestions, 0);
    EXPECT_FALSE(fRequestShutdown) << "the node was stopped as by a full disk at run time";
    EXPECT_FALSE(fs::exists(strBlockFile));

    // Exactly that room: the genesis block is written and the load done.
    vErrors.clear();
    FreeBytes() = MIN_FREE_DISK_BYTES + BLOCK_FILE_CHUNK_BYTES;
    EXPECT_TRUE(LoadBlockDatabases(Params(), cache, false));
    EXPECT_EQ(vErrors, std::vector<std::string>{});
    EXPECT_TRUE(fs::exists(strBlockFile));
    {
        LOCK(cs_main);
        EXPECT_EQ(mapBlockIndex.count(Params().Consensus().hashGenesisBlock), 1u);
    }

    // An attempt that fails (its block file gone) on a disk that filled up
    // meanwhile: the disk is named, no rebuild is asked for.
    ASSERT_TRUE(fs::remove(strBlockFile));
    vErrors.clear();
    FreeBytes() = MIN_FREE_DISK_BYTES - 1;
    EXPECT_FALSE(LoadBlockDatabases(Params(), cache, false));
    EXPECT_EQ(vErrors, std::vector<std::string>{FullDisk(50)});
    EXPECT_EQ(nQuestions, 0);

    // The same failure with room: the question.
    vErrors.clear();
    FreeBytes() = MIN_FREE_DISK_BYTES;
    EXPECT_FALSE(LoadBlockDatabases(Params(), cache, false));
    EXPECT_EQ(vErrors, std::vector<std::string>{});
    EXPECT_EQ(nQuestions, 1);
}

} // namespace
