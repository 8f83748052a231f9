// A flush whose gathered undo records the file system refuses (a file-size
// limit, in a child): the node stops with the undo write's own text, neither
// index nor coins are written, and the records stay gathered for the next
// flush, which writes them and only then the index.
#include "flush_env.h"

#include "storage/blockfileio.h"
#include "storage/child.h"
#include "storage/undo.h"
#include "support/file_limit.h"
#include "support/helpers.h"

#include <gmock/gmock.h>

namespace gathered_undo_flush_tests {

using namespace test;
using ::testing::EndsWith;
using ::testing::HasSubstr;

TEST_F(FlushTest, ARefusedGatheredUndoRecordStopsTheNodeBeforeTheIndexIsWritten)
{
    ActivateGenesis();
    CBlockIndex* pheader = AcceptChain(pgenesis, 1);
    std::mt19937_64 rng(11);
    CValidationState state;
    const CBlock block = MakeBlock<CBlock>(rng, 2);
    CDiskBlockPos posBlock;
    ASSERT_TRUE(FindBlockPos(state, posBlock, 1000, 1, block.GetBlockTime()));
    ASSERT_TRUE(WriteBlockToDisk(block, posBlock, Params().MessageStart()));
    ASSERT_TRUE(WriteGatheredRecords(-1, "blk"));

    CBlockUndo undo;
    undo.vTxUndos.resize(1);
    undo.vTxUndos[0].vSpentOutputs.emplace_back(CTxOut(5, CScript() << OP_TRUE), false, 3, 1);
    const unsigned int nRecord = GetSerializeSize(undo, STREAM_DISK, CLIENT_VERSION) + 40;
    CDiskBlockPos posUndo;
    ASSERT_TRUE(FindUndoPos(state, 0, posUndo, nRecord));
    const CDiskBlockPos posRecord = posUndo;
    ASSERT_TRUE(UndoWriteToDisk(undo, posUndo, pgenesis->GetBlockHash(), Params().MessageStart()));
    ResetLog();

    // The child opens the databases of its own.
    CloseDatabases();
    const int code = RunInChild([&] {
        OpenDatabases();
        {
            LOCK(cs_main);
            pcoinsTip->SetBestBlock(pheader->GetBlockHash());
        }
        CValidationState failed;
        {
            ScopedFileSizeLimit limit(posRecord.nPos + 4);
            if (FlushStateToDisk(failed, FlushStateMode::ALWAYS)) return 2;
        }
        if (!ShutdownRequested()) return 3;
        if (HasRecord(pblocktree, pheader->GetBlockHash()) || HasRecord(pminiblocktree, pheader->GetBlockHash()) ||
            pcoinsdb->GetBestBlock() == pheader->GetBlockHash())
            return 4;
        if (setDirtyBlockIndex.count(pheader) != 1) return 5;
        LogText();

        fRequestShutdown = false;
        CValidationState again;
        if (!FlushStateToDisk(again, FlushStateMode::ALWAYS)) return 6;
        if (!HasRecord(pblocktree, pheader->GetBlockHash()) || pcoinsdb->GetBestBlock() != pheader->GetBlockHash())
            return 7;
        CBlockUndo back;
        if (!UndoReadFromDisk(back, posUndo, pgenesis->GetBlockHash())) return 8;
        CloseDatabases();
        return 0;
    });
    OpenDatabases();
    ForgetAllBlockFiles();
    ASSERT_EQ(code, 0) << "2 flush succeeded, 3 node not stopped, 4 index or coins written, 5 dirty entry dropped, "
                          "6/7 the flush with room failed, 8 undo record lost";

    // The undo write's own failure and text stop the node; the flush that
    // meets the same failure only adds its line.
    std::vector<std::string> lines;
    for (const std::string& line : Lines(LogText()))
        if (line.find("ERROR") != std::string::npos || line.find("***") != std::string::npos ||
            line.find("while stopping") != std::string::npos)
            lines.push_back(line);
    ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
    EXPECT_THAT(lines[0], HasSubstr("ERROR: UndoWriteToDisk: failed to write " + std::to_string(nRecord) +
                                    " bytes at " + posRecord.ToString() + ": File too large"));
    EXPECT_THAT(lines[1], EndsWith("*** Failed to write undo data"));
    EXPECT_THAT(lines[2], EndsWith("Also failed while stopping: Failed to flush block file"));
}

} // namespace gathered_undo_flush_tests
