// Block and undo records the file system refuses part of (a file-size limit;
// as root also a full tmpfs): the flush that hands them over reports it and
// stops the node, and nothing reads back as the record. And a "blocks" path
// that is a regular file: every reader, writer and allocator fails with its
// lines and throws nothing.
#include "storage/blockstore_env.h"

#include "storage/blockfileio.h"
#include "storage/child.h"
#include "storage/undo.h"
#include "support/file_limit.h"
#include "support/helpers.h"
#include "support/tmpfs.h"
#include "validation/chain.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <unistd.h>

using ::testing::EndsWith;
using ::testing::HasSubstr;

namespace {

const int H3 = 305522; // a height of the third layout
const uint32_t PAGE = 4096;

class FailingDiskTest : public test::BlockStoreTest
{
protected:
    /** The lines logged since the last call, the log then emptied. */
    std::vector<std::string> TakeLines()
    {
        std::vector<std::string> lines;
        for (const std::string& line : test::Lines(LogText()))
            if (!line.empty()) lines.push_back(line);
        ResetLog();
        return lines;
    }

    static size_t CountErrors(const std::vector<std::string>& lines)
    {
        return std::count_if(lines.begin(), lines.end(),
                             [](const std::string& l) { return l.find("ERROR") != std::string::npos; });
    }

    /** A block whose record is longer than nMinBytes and ends between 500 and
     *  3,500 bytes past a 4 KiB boundary: the C library writes the whole pages
     *  of a large write at once and keeps that tail in its buffer. */
    CBlock3 BlockEndingInAPage(uint32_t nMinBytes, uint32_t& nRecord)
    {
        for (int nTx = 1;; ++nTx) {
            CBlock3 block = test::MakeBlock<CBlock3>(rng, nTx, 1422568487, 400);
            nRecord = static_cast<uint32_t>(GetSerializeSize(block, STREAM_DISK, CLIENT_VERSION)) + 8;
            if (nRecord > nMinBytes && nRecord % PAGE >= 500 && nRecord % PAGE <= 3500) return block;
        }
    }

    /** Undo data whose record (data plus 40) is longer than nMinBytes and ends
     *  between 500 and 3,500 bytes past a 4 KiB boundary. */
    static CBlockUndo UndoEndingInAPage(uint32_t nMinBytes, uint32_t& nRecord)
    {
        CBlockUndo blockundo;
        blockundo.vTxUndos.resize(1);
        std::vector<CTxInUndo>& spent = blockundo.vTxUndos[0].vSpentOutputs;
        for (int n = 0;; ++n) {
            const std::vector<unsigned char> script(200, static_cast<unsigned char>(n));
            spent.emplace_back(CTxOut(1000 + n, CScript(script.begin(), script.end())), false, 10 + n, 1);
            nRecord = static_cast<uint32_t>(GetSerializeSize(blockundo, STREAM_DISK, CLIENT_VERSION)) + 40;
            if (nRecord > nMinBytes && nRecord % PAGE >= 500 && nRecord % PAGE <= 3500) return blockundo;
        }
    }
};

} // namespace

TEST_F(FailingDiskTest, RecordsWhoseLastBytesTheFileSizeLimitRefuses)
{
    uint32_t nBlockRecord = 0, nUndoRecord = 0;
    const CBlock3 block = BlockEndingInAPage(16 * 1024, nBlockRecord);
    const CBlockUndo blockundo = UndoEndingInAPage(8 * 1024, nUndoRecord);
    const uint256 hashPrev = uint256S("77");

    // Placed first, as acceptance and connection do: both files are then
    // pre-allocated, so a refused tail would read back as zeros.
    CDiskBlockPos posBlock, posUndo;
    ASSERT_TRUE(FindBlockPos(state, posBlock, nBlockRecord, H3, block.GetBlockTime()));
    ASSERT_TRUE(FindUndoPos(state, 0, posUndo, nUndoRecord));
    ASSERT_EQ(FileSize(posBlock, "blk"), BLOCK_FILE_CHUNK_BYTES);
    ASSERT_EQ(FileSize(posUndo, "rev"), UNDO_FILE_CHUNK_BYTES);
    ResetLog();

    // Each record waits in memory with the ones after it: the flush that
    // hands it over meets the refusal, scrubs what it can and stops the node.
    // One child each, so that the refused bytes of one do not stand before the other.
    const auto refused = [&](rlim_t nLimit, const std::function<bool()>& write) {
        return test::RunInChild([&] {
            bool fFlushed;
            {
                test::ScopedFileSizeLimit limit(nLimit);
                if (!write()) return 2;
                fFlushed = FlushBlockFile();
            }
            if (fFlushed) return 3;
            if (!ShutdownRequested()) return 4;
            LogText(); // out of the child's memory into the file
            return 0;
        });
    };
    const char* strCodes = "2 record not taken, 3 flush succeeded, 4 node not stopped";
    ASSERT_EQ(refused(posBlock.nPos + nBlockRecord - 100, [&] {
                  CDiskBlockPos pos = posBlock;
                  return WriteBlockToDisk(block, pos, Params().MessageStart());
              }), 0) << strCodes;
    ASSERT_EQ(refused(posUndo.nPos + nUndoRecord - 100, [&] {
                  CDiskBlockPos pos = posUndo;
                  return UndoWriteToDisk(blockundo, pos, hashPrev, Params().MessageStart());
              }), 0) << strCodes;

    const std::vector<std::string> lines = TakeLines();
    ASSERT_EQ(CountErrors(lines), 2u) << ::testing::PrintToString(lines);
    EXPECT_THAT(lines, testing::Contains(HasSubstr("ERROR: WriteBlockToDisk: failed to write " +
                                                   std::to_string(nBlockRecord) + " bytes at " + posBlock.ToString() +
                                                   ": File too large")));
    EXPECT_THAT(lines, testing::Contains(HasSubstr("ERROR: UndoWriteToDisk: failed to write " +
                                                   std::to_string(nUndoRecord) + " bytes at " + posUndo.ToString() +
                                                   ": File too large")));
    EXPECT_THAT(lines, testing::Contains(EndsWith("*** Failed to write block")));
    EXPECT_THAT(lines, testing::Contains(EndsWith("*** Failed to write undo data")));

    // What did reach the file reads back as neither record.
    const CDiskBlockPos posBlockData(posBlock.nFile, posBlock.nPos + 8);
    CBlock3 read;
    EXPECT_FALSE(ReadBlockFromDisk(read, posBlockData, Consensus()));
    EXPECT_FALSE(ReadBlockFromDiskCheck(read, posBlockData, Consensus()));
    CBlockUndo readUndo;
    EXPECT_FALSE(UndoReadFromDisk(readUndo, CDiskBlockPos(posUndo.nFile, posUndo.nPos + 8), hashPrev));
    EXPECT_EQ(CountErrors(TakeLines()), 2u);

    // The same writes with room for them succeed: the limits refused only the tails.
    CDiskBlockPos pos = posBlock;
    ASSERT_TRUE(WriteBlockToDisk(block, pos, Params().MessageStart()));
    ASSERT_TRUE(ReadBlockFromDisk(read, pos, Consensus()));
    EXPECT_EQ(read.GetHash(), block.GetHash());
    pos = posUndo;
    ASSERT_TRUE(UndoWriteToDisk(blockundo, pos, hashPrev, Params().MessageStart()));
    EXPECT_TRUE(UndoReadFromDisk(readUndo, pos, hashPrev));
}

TEST_F(FailingDiskTest, RecordsOnAFullTmpfs)
{
    // Only root may mount; the file-size limit test above covers the same
    // writes for everyone else. As root (CI is) the mount must work.
    TAVRIN_SKIP_UNLESS_ROOT();
    const fs::path blocks = GetDataDir() / "blocks";
    fs::create_directories(blocks);
    const CDiskBlockPos posFirst(0, 0);
    uint32_t nBlockRecord = 0, nUndoRecord = 0;
    const CBlock3 block = BlockEndingInAPage(64 * 1024, nBlockRecord);
    const CBlockUndo blockundo = UndoEndingInAPage(64 * 1024, nUndoRecord);
    ASSERT_LT(nBlockRecord, 68 * 1024u);
    ASSERT_LT(nUndoRecord, 68 * 1024u);
    const uint256 hashPrev = uint256S("77");
    ResetLog();

    // 64 KiB of tmpfs in the child's own mount namespace: whatever happens,
    // it is gone with the child. Pre-allocation fails on it, so the files are
    // sparse and every page past the 16th is refused.
    const int code = test::RunInChild([&] {
        if (!test::MountPrivateTmpfs(blocks.string(), "size=64k,mode=0700")) return 77;
        CDiskBlockPos pos;
        if (!FindBlockPos(state, pos, nBlockRecord, H3, block.GetBlockTime()) || pos != posFirst) return 2;
        if (!WriteBlockToDisk(block, pos, Params().MessageStart()) || FlushBlockFile()) return 3;
        // What reached the file, the refused bytes let go of as pruning does.
        ForgetBlockFiles(0);
        CBlock3 read;
        if (ReadBlockFromDiskCheck(read, CDiskBlockPos(0, 8), Consensus())) return 4;

        // The block's pages free again, the undo record meets the same full volume.
        ForgetBlockFiles(0);
        fs::remove(GetBlockPosFilename(posFirst, "blk"));
        if (!FindUndoPos(state, 0, pos, nUndoRecord) || pos != posFirst) return 5;
        if (!UndoWriteToDisk(blockundo, pos, hashPrev, Params().MessageStart()) || FlushBlockFile()) return 6;
        LogText();
        CBlockUndo readUndo;
        if (UndoReadFromDisk(readUndo, CDiskBlockPos(0, 8), hashPrev)) return 7;
        return 0;
    });
    ASSERT_EQ(code, 0) << "77 no tmpfs could be mounted, 2/5 placing failed, 3/6 write or flush reported success, 4/7 record read back\n" << LogText();

    const std::vector<std::string> lines = TakeLines();
    ASSERT_EQ(CountErrors(lines), 2u) << ::testing::PrintToString(lines);
    EXPECT_THAT(lines, testing::Contains(HasSubstr("ERROR: WriteBlockToDisk: failed to write " +
                                                   std::to_string(nBlockRecord) + " bytes at " + posFirst.ToString() +
                                                   ": No space left on device")));
    EXPECT_THAT(lines, testing::Contains(HasSubstr("ERROR: UndoWriteToDisk: failed to write " +
                                                   std::to_string(nUndoRecord) + " bytes at " + posFirst.ToString() +
                                                   ": No space left on device")));
}

TEST_F(FailingDiskTest, BlocksPathThatIsARegularFile)
{
    const fs::path blocks = GetDataDir() / "blocks";
    fs::create_directories(blocks.parent_path());
    std::ofstream(blocks.string()) << "not a folder";
    const std::string blk = (blocks / "blk00000.dat").string(), rev = (blocks / "rev00000.dat").string();
    const CBlock3 block = test::MakeBlock<CBlock3>(rng, 1);
    const uint256 hash = block.GetHash();
    CBlockIndex entry;
    entry.phashBlock = &hash;
    entry.nHeight = H3;
    entry.nFile = 0;
    entry.nDataPos = 8;
    entry.nStatus = BLOCK_HAVE_DATA;
    {
        LOCK(cs_LastBlockFile);
        vinfoBlockFile.resize(1);
    }

    const std::string strReadError =
        "ERROR: ReadBlockFromDisk: OpenBlockFile failed for CBlockDiskPos(nFile=0, nPos=8)";
    struct Case {
        const char* name;
        std::function<bool()> call;
        std::vector<std::string> vLines; // the ends of the lines logged, in order
    };
    const Case cases[] = {
        {"block read by position",
         [&] {
             CBlock3 read;
             return ReadBlockFromDisk(read, CDiskBlockPos(0, 8), Consensus());
         },
         {"Unable to open file " + blk, strReadError}},
        {"block read by entry",
         [&] {
             CBlock3 read;
             return ReadBlockFromDisk(read, &entry, Consensus());
         },
         {"Unable to open file " + blk, strReadError}},
        {"silent block read",
         [&] {
             CBlock3 read;
             return ReadBlockFromDiskCheck(read, &entry, Consensus());
         },
         {}},
        {"undo read",
         [&] {
             CBlockUndo read;
             return UndoReadFromDisk(read, CDiskBlockPos(0, 8), uint256());
         },
         {"Unable to open file " + rev, "ERROR: UndoReadFromDisk: OpenUndoFile failed"}},
        {"block write",
         [&] {
             CDiskBlockPos pos(0, 0);
             return WriteBlockToDisk(block, pos, Params().MessageStart());
         },
         {"Unable to open file " + blk, "ERROR: WriteBlockToDisk: OpenBlockFile failed"}},
        {"undo write",
         [&] {
             CDiskBlockPos pos(0, 0);
             return UndoWriteToDisk(CBlockUndo(), pos, uint256(), Params().MessageStart());
         },
         {"Unable to open file " + rev, "ERROR: UndoWriteToDisk: OpenUndoFile failed"}},
        {"block placement",
         [&] {
             CDiskBlockPos pos;
             CValidationState stateHere;
             const bool fOk = FindBlockPos(stateHere, pos, 300, H3, 1422568487);
             return fOk || stateHere.GetRejectReason() != "Failed to open block file";
         },
         {"Unable to open file " + blk, "*** Failed to open block file"}},
        {"undo placement",
         [&] {
             CDiskBlockPos pos;
             CValidationState stateHere;
             const bool fOk = FindUndoPos(stateHere, 0, pos, 300);
             return fOk || stateHere.GetRejectReason() != "Failed to open undo file";
         },
         {"Unable to open file " + rev, "*** Failed to open undo file"}},
    };
    for (const Case& c : cases) {
        ResetLog();
        fRequestShutdown = false;
        bool fResult = true;
        EXPECT_NO_THROW(fResult = c.call()) << c.name;
        EXPECT_FALSE(fResult) << c.name;
        const std::vector<std::string> lines = TakeLines();
        ASSERT_EQ(lines.size(), c.vLines.size()) << c.name << ": " << ::testing::PrintToString(lines);
        for (size_t i = 0; i < lines.size(); ++i) EXPECT_THAT(lines[i], EndsWith(c.vLines[i])) << c.name;
        // A node that cannot place a record stops, as on a full disk.
        EXPECT_EQ(ShutdownRequested(), !c.vLines.empty() && c.vLines.back().rfind("***", 0) == 0) << c.name;
    }
    EXPECT_TRUE(fs::is_regular_file(blocks));
}
