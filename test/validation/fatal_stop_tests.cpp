// A fatal stop: a block connected into the coins cache whose own flush then
// failed never reaches the disk's coins, later activations report failure, and
// the restart stands on a chain whose every block and undo record reads back;
// one full disk, met by the undo pre-allocation and the flush after it, is one
// "***" line and one message.
#include "connected_chain_env.h"

#include "storage/undo.h"
#include "support/helpers.h"

#include <gmock/gmock.h>

namespace fatal_stop_tests {

using namespace test;

/** Block-tree batches of "index" the seam still refuses. */
int nIndexRefusals = 0;

bool RefuseIndexBatch(const CBlockTreeDB& db)
{
    if (&db != pblocktree || nIndexRefusals == 0) return false;
    nIndexRefusals--;
    return true;
}

class FatalStopTest : public ConnectedChainTest
{
protected:
    void TearDown() override
    {
        nIndexRefusals = 0;
        ConnectedChainTest::TearDown();
    }

    /** Every active block and its undo record read back; the tip is the coins' best block. */
    static void ExpectActiveChainReadsBack()
    {
        LOCK(cs_main);
        ASSERT_NE(chainActive.Tip(), nullptr);
        EXPECT_EQ(chainActive.Tip()->GetBlockHash(), pcoinsTip->GetBestBlock());
        for (int h = 1; h <= chainActive.Height(); h++) {
            const CBlockIndex* pindex = chainActive[h];
            CBlock block;
            CBlockUndo undo;
            EXPECT_TRUE(ReadBlockFromDisk(block, pindex, Params().Consensus())) << "height " << h;
            EXPECT_TRUE(UndoReadFromDisk(undo, pindex->GetUndoPos(), pindex->pprev->GetBlockHash())) << "height " << h;
        }
    }
};

TEST_F(FatalStopTest, CoinsAheadOfTheTipAreNeverWrittenAndTheRestartIsWhole)
{
    Extend(3);
    FlushStateToDisk();
    const std::vector<CBlock> blocks = Build(Tip(), 4);
    for (const CBlock& block : blocks) ASSERT_NE(Store(block), nullptr);

    // Each connection's own flush writes (the cache is over its budget), and
    // the first one's "index" batch is refused after the block's coins went
    // into the cache.
    nCoinCacheUsage = 0;
    ForceSetArg("-maxmempool", "0");
    nIndexRefusals = 1;
    SetBlockTreeBatchFailureForTest(RefuseIndexBatch);
    CValidationState state;
    EXPECT_FALSE(ActivateBestChain(state, Params(), std::shared_ptr<const CBlock>()));
    ASSERT_EQ(nIndexRefusals, 0);
    ASSERT_TRUE(ShutdownRequested());
    ASSERT_EQ(Tip()->nHeight, 3);
    {
        LOCK(cs_main);
        ASSERT_EQ(pcoinsTip->GetBestBlock(), blocks[0].GetHash());
    }

    // A later activation refuses to run; the full flush of the shutdown
    // writes the index but no coins beyond the tip.
    CValidationState again;
    EXPECT_FALSE(ActivateBestChain(again, Params(), std::shared_ptr<const CBlock>()));
    EXPECT_EQ(again.GetRejectReason(), STOPPED_AFTER_FATAL_FAILURE);
    FlushStateToDisk();
    {
        LOCK(cs_main);
        EXPECT_EQ(chainActive.Height(), 3);
        const CBlockIndex* pindexCoins = Entry(pcoinsdb->GetBestBlock());
        ASSERT_NE(pindexCoins, nullptr);
        EXPECT_TRUE(chainActive.Contains(pindexCoins)) << "coins written at height " << pindexCoins->nHeight;
        EXPECT_TRUE(HasRecord(pblocktree, blocks[0].GetHash()));
    }
    EXPECT_THAT(LogText(), ::testing::HasSubstr("coins of block " + blocks[0].GetHash().ToString() +
                                                ", beyond the active tip"));

    // The restart, as a new process with room to work.
    UnloadBlockIndex();
    CloseDatabases();
    fRequestShutdown = false;
    nCoinCacheUsage = 1500000;
    ForceSetArg("-maxmempool", "300");
    OpenDatabases();
    {
        LOCK(cs_main);
        ASSERT_TRUE(LoadBlockIndex(Params()));
    }
    ExpectActiveChainReadsBack();
    CValidationState restarted;
    ASSERT_TRUE(ActivateBestChain(restarted, Params(), std::shared_ptr<const CBlock>()))
        << FormatStateMessage(restarted);
    EXPECT_EQ(Tip()->GetBlockHash(), blocks.back().GetHash());
    ExpectActiveChainReadsBack();
}

TEST_F(FatalStopTest, AFullDiskGivesOneStopLineAndOneMessage)
{
    std::vector<std::string> vMessages;
    uiInterface.ThreadSafeMessageBox.connect([&](const std::string& message, const std::string&, unsigned int) {
        vMessages.push_back(message);
        return false;
    });
    const CBlock block = Build(Tip(), 1)[0];
    ResetLog();

    // The block's undo record finds no room for its file's first chunk; the
    // flush of the shutdown then meets the same full disk.
    FreeBytes() = 0;
    ProcessNewBlock(Params(), std::make_shared<const CBlock>(block), true, nullptr);
    ASSERT_TRUE(ShutdownRequested());
    EXPECT_EQ(Tip()->nHeight, 0);
    FlushStateToDisk();

    std::vector<std::string> vStopLines;
    for (const std::string& line : Lines(LogText()))
        if (line.find("***") != std::string::npos) vStopLines.push_back(line);
    ASSERT_EQ(vStopLines.size(), 1u) << ::testing::PrintToString(vStopLines);
    EXPECT_THAT(vStopLines[0], ::testing::EndsWith("*** Disk space is low!"));
    EXPECT_EQ(vMessages, std::vector<std::string>{"Error: Disk space is low!"});
    EXPECT_THAT(LogText(), ::testing::HasSubstr("Also failed while stopping: Disk space is low!\n"));
}

} // namespace fatal_stop_tests
