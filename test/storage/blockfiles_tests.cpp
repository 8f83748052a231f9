// Block-file allocation and bookkeeping: file names, placing records and
// pre-allocating, leaving a full file, given positions, the statistics and
// their stored form, the low-disk guard (on the blocks folder's disk) and the
// room it asks for, flushing, and syncing the folder when a file is made.
#include "storage/blockstore_env.h"

#include "base/streams.h"
#include "base/utilstrencodings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

class BlockFilesTest : public test::BlockStoreTest
{
protected:
    /** Makes the file of `pos` exist with `nBytes` bytes. */
    static void MakeFile(const CDiskBlockPos& pos, const char* prefix, uint64_t nBytes)
    {
        const fs::path path = GetBlockPosFilename(pos, prefix);
        fs::create_directories(path.parent_path());
        std::ofstream(path.string(), std::ios::binary).put('x');
        fs::resize_file(path, nBytes);
    }
};

bool FailingCommit(FILE*)
{
    return false;
}

/** Plenty of room on every disk but the blocks folder's, which has FreeBytes(). */
uint64_t RoomOnTheBlocksDiskOnly(const fs::path& path)
{
    return path == GetBlocksDir() ? test::FreeBytes() : uint64_t{1} << 40;
}

} // namespace

TEST_F(BlockFilesTest, FileNames)
{
    const fs::path blocks = fs::path(tmp.path()) / "regtest" / "blocks";
    EXPECT_EQ(GetBlockPosFilename(CDiskBlockPos(0, 0), "blk"), blocks / "blk00000.dat");
    EXPECT_EQ(GetBlockPosFilename(CDiskBlockPos(123, 77), "rev"), blocks / "rev00123.dat");
    EXPECT_EQ(GetBlockPosFilename(CDiskBlockPos(123456, 0), "blk"), blocks / "blk123456.dat");
    EXPECT_EQ(CDiskBlockPos().ToString(), "CBlockDiskPos(nFile=-1, nPos=0)");
    EXPECT_EQ(CDiskBlockPos(7, 4000000000u).ToString(), "CBlockDiskPos(nFile=7, nPos=4000000000)");
}

TEST_F(BlockFilesTest, FirstBlockOfAnEmptyNode)
{
    const CBlock block = test::MakeBlock<CBlock>(rng, 3);
    const CDiskBlockPos pos = Store(block, 0);
    EXPECT_EQ(pos, CDiskBlockPos(0, 8));
    EXPECT_EQ(nLastBlockFile, 0);
    EXPECT_EQ(FileSize(pos, "blk"), 16777216u);
    EXPECT_THAT(LogText(), HasSubstr("Pre-allocating up to position 0x1000000 in blk00000.dat\n"));
    ASSERT_EQ(vinfoBlockFile.size(), 1u);
    EXPECT_EQ(vinfoBlockFile[0].nBlockCount, 1u);
    EXPECT_EQ(vinfoBlockFile[0].nBlockBytes, GetSerializeSize(block, STREAM_DISK, CLIENT_VERSION) + 8);
    EXPECT_EQ(setDirtyFileInfo, std::set<int>{0});

    CBlock read;
    ASSERT_TRUE(ReadBlockFromDisk(read, pos, Consensus()));
    EXPECT_EQ(read.GetHash(), block.GetHash());
    EXPECT_EQ(read.vtx.size(), 3u);
}

TEST_F(BlockFilesTest, RecordWrittenAtAGivenStartReadsBackEightBytesOn)
{
    const CBlock2 block = test::MakeBlock<CBlock2>(rng, 2);
    CDiskBlockPos pos(0, 1000);
    ASSERT_TRUE(WriteBlockToDisk(block, pos, Params().MessageStart()));
    EXPECT_EQ(pos, CDiskBlockPos(0, 1008));
    CBlock2 read;
    ASSERT_TRUE(ReadBlockFromDisk(read, CDiskBlockPos(0, 1008), Consensus()));
    EXPECT_EQ(read.GetHash(), block.GetHash());
    EXPECT_EQ(read.strCertificate, block.strCertificate);
}

TEST_F(BlockFilesTest, LeavingAFullFileFinalisesIt)
{
    const unsigned int nRecord = 1000;
    {
        LOCK(cs_LastBlockFile);
        vinfoBlockFile.resize(1);
        vinfoBlockFile[0].nBlockBytes = MAX_BLOCK_FILE_BYTES - 1 - nRecord;
        vinfoBlockFile[0].nBlockCount = 5;
        vinfoBlockFile[0].nUndoBytes = 500;
    }
    MakeFile(CDiskBlockPos(0, 0), "blk", MAX_BLOCK_FILE_BYTES);
    MakeFile(CDiskBlockPos(0, 0), "rev", UNDO_FILE_CHUNK_BYTES);

    // Exactly 134,217,727 bytes used: the record stays.
    CDiskBlockPos pos;
    ASSERT_TRUE(FindBlockPos(state, pos, nRecord, 10, 1000));
    EXPECT_EQ(pos, CDiskBlockPos(0, MAX_BLOCK_FILE_BYTES - 1 - nRecord));
    EXPECT_EQ(vinfoBlockFile[0].nBlockBytes, MAX_BLOCK_FILE_BYTES - 1);
    EXPECT_THAT(LogText(), Not(HasSubstr("Leaving block file")));

    // One byte more moves on and cuts both files of the old pair to their used sizes.
    ASSERT_TRUE(FindBlockPos(state, pos, 1, 11, 1000));
    EXPECT_EQ(pos, CDiskBlockPos(1, 0));
    EXPECT_EQ(nLastBlockFile, 1);
    EXPECT_THAT(LogText(), HasSubstr("Leaving block file 0: CBlockFileInfo(blocks=6, size=134217727, heights="));
    EXPECT_EQ(FileSize(CDiskBlockPos(0, 0), "blk"), MAX_BLOCK_FILE_BYTES - 1);
    EXPECT_EQ(FileSize(CDiskBlockPos(0, 0), "rev"), 500u);
    EXPECT_EQ(setDirtyFileInfo, (std::set<int>{0, 1}));
}

TEST_F(BlockFilesTest, GivenPositionsMoveTheCurrentFileWithoutFinalising)
{
    {
        LOCK(cs_LastBlockFile);
        vinfoBlockFile.resize(3);
        nLastBlockFile = 2;
        vinfoBlockFile[2].nBlockBytes = 5000;
    }
    MakeFile(CDiskBlockPos(2, 0), "blk", BLOCK_FILE_CHUNK_BYTES);
    MakeFile(CDiskBlockPos(5, 0), "blk", 508);

    CDiskBlockPos pos(5, 208);
    ASSERT_TRUE(FindBlockPos(state, pos, 300, 7, 1422568487, true));
    EXPECT_EQ(nLastBlockFile, 5);
    EXPECT_EQ(pos, CDiskBlockPos(5, 208));
    EXPECT_EQ(vinfoBlockFile.size(), 6u);
    EXPECT_EQ(vinfoBlockFile[5].nBlockBytes, 508u);
    EXPECT_EQ(FileSize(CDiskBlockPos(2, 0), "blk"), BLOCK_FILE_CHUNK_BYTES);
    EXPECT_THAT(LogText(), Not(HasSubstr("Leaving block file")));

    // An earlier record in the same file never shrinks the used size.
    pos = CDiskBlockPos(5, 8);
    ASSERT_TRUE(FindBlockPos(state, pos, 100, 6, 1422568400, true));
    EXPECT_EQ(vinfoBlockFile[5].nBlockBytes, 508u);
    EXPECT_EQ(vinfoBlockFile[5].nBlockCount, 2u);
    EXPECT_EQ(vinfoBlockFile[5].nLowestHeight, 6u);
    EXPECT_EQ(vinfoBlockFile[5].nHighestHeight, 7u);
    EXPECT_EQ(vinfoBlockFile[5].nEarliestTime, 1422568400u);

    // A lower file moves the current file back.
    pos = CDiskBlockPos(2, 5008);
    ASSERT_TRUE(FindBlockPos(state, pos, 100, 8, 1422568500, true));
    EXPECT_EQ(nLastBlockFile, 2);
    EXPECT_EQ(vinfoBlockFile[2].nBlockBytes, 5108u);
}

TEST_F(BlockFilesTest, StatisticsStoredFormAndText)
{
    CBlockFileInfo info;
    info.AccountBlock(0, 1422568487);
    info.nBlockBytes = 300;
    CDataStream ss(STREAM_DISK, CLIENT_VERSION);
    ss << info;
    EXPECT_EQ(HexStr(ss.begin(), ss.end()), "01812c00000084a5a9d72784a5a9d727");
    EXPECT_EQ(info.ToString(), "CBlockFileInfo(blocks=1, size=300, heights=0...0, time=2015-01-29...2015-01-29)");

    CBlockFileInfo back;
    ss >> back;
    EXPECT_EQ(back.ToString(), info.ToString());
    EXPECT_EQ(back.nLatestTime, 1422568487u);

    // Lowest and earliest come from the first block, then only move down.
    info.AccountBlock(9, 1422568000);
    info.AccountBlock(4, 1500000000);
    EXPECT_EQ(info.nBlockCount, 3u);
    EXPECT_EQ(info.nLowestHeight, 0u);
    EXPECT_EQ(info.nHighestHeight, 9u);
    EXPECT_EQ(info.nEarliestTime, 1422568000u);
    EXPECT_EQ(info.nLatestTime, 1500000000u);
}

TEST_F(BlockFilesTest, UndoReservationPreallocatesWholeMegabytes)
{
    Store(test::MakeBlock<CBlock>(rng, 1), 0);
    CDiskBlockPos pos;
    ASSERT_TRUE(FindUndoPos(state, 0, pos, 1000000));
    EXPECT_EQ(pos, CDiskBlockPos(0, 0));
    EXPECT_EQ(FileSize(pos, "rev"), 1048576u);
    ASSERT_TRUE(FindUndoPos(state, 0, pos, 100000));
    EXPECT_EQ(pos, CDiskBlockPos(0, 1000000));
    EXPECT_EQ(FileSize(pos, "rev"), 2097152u);
    const std::string log = LogText();
    EXPECT_THAT(log, HasSubstr("Pre-allocating up to position 0x100000 in rev00000.dat\n"));
    EXPECT_THAT(log, HasSubstr("Pre-allocating up to position 0x200000 in rev00000.dat\n"));
    EXPECT_EQ(vinfoBlockFile[0].nUndoBytes, 1100000u);
    EXPECT_EQ(CalculateCurrentUsage(), vinfoBlockFile[0].nBlockBytes + 1100000u);
}

TEST_F(BlockFilesTest, UndoFileNeverPassesFourGigabytes)
{
    {
        LOCK(cs_LastBlockFile);
        vinfoBlockFile.resize(1);
        vinfoBlockFile[0].nUndoBytes = 4294967295u - 100;
    }
    CDiskBlockPos pos;
    EXPECT_FALSE(FindUndoPos(state, 0, pos, 101));
    EXPECT_TRUE(state.IsError());
    EXPECT_EQ(state.GetRejectReason(), "undo file full");
    EXPECT_EQ(vinfoBlockFile[0].nUndoBytes, 4294967295u - 100);
    EXPECT_TRUE(setDirtyFileInfo.empty());
    EXPECT_THAT(LogText(), HasSubstr("ERROR: FindUndoPos: undo file 0 full"));
}

TEST_F(BlockFilesTest, LowDiskSpaceStopsTheNode)
{
    std::vector<std::string> vMessages;
    uiInterface.ThreadSafeMessageBox.connect([&](const std::string& message, const std::string&, unsigned int) {
        vMessages.push_back(message);
        return true;
    });

    // The first block asks for a 16 MiB chunk: exactly 50 MiB more passes.
    test::FreeBytes() = MIN_FREE_DISK_BYTES + BLOCK_FILE_CHUNK_BYTES;
    Store(test::MakeBlock<CBlock>(rng, 1), 0);
    EXPECT_TRUE(vMessages.empty());
    EXPECT_FALSE(ShutdownRequested());

    test::ResetBlockFiles();
    fs::remove_all(GetDataDir() / "blocks");
    test::FreeBytes() = MIN_FREE_DISK_BYTES + BLOCK_FILE_CHUNK_BYTES - 1;
    CDiskBlockPos pos;
    EXPECT_FALSE(FindBlockPos(state, pos, 300, 0, 1422568487));
    EXPECT_EQ(state.GetRejectReason(), "out of disk space");
    EXPECT_TRUE(state.IsError());
    EXPECT_TRUE(ShutdownRequested());
    EXPECT_EQ(vMessages, std::vector<std::string>{"Error: Disk space is low!"});
    EXPECT_THAT(LogText(), HasSubstr("*** Disk space is low!\n"));
    EXPECT_FALSE(fs::exists(GetBlockPosFilename(pos, "blk")));
}

TEST_F(BlockFilesTest, TheRoomToldIsTheRoomAskedOnTheBlocksFoldersDisk)
{
    // The blocks folder a disk of its own: its room is what counts for the
    // block files' growth, and the room told before a block is placed is
    // exactly what placing it asks for. A disk of its own is mounted on a
    // folder that exists.
    fs::create_directories(GetBlocksDir());
    SetFreeSpaceQuery(RoomOnTheBlocksDiskOnly);
    const struct {
        unsigned int nRecordBytes;
        uint64_t nRoom;
    } vSteps[] = {
        {300, MIN_FREE_DISK_BYTES + BLOCK_FILE_CHUNK_BYTES},                              // the first chunk
        {300, MIN_FREE_DISK_BYTES},                                                        // inside it
        {BLOCK_FILE_CHUNK_BYTES, MIN_FREE_DISK_BYTES + 2 * BLOCK_FILE_CHUNK_BYTES - 600}, // into the second
    };
    for (const auto& step : vSteps) {
        SCOPED_TRACE(step.nRoom);
        ASSERT_EQ(RoomForBlockRecord(step.nRecordBytes), step.nRoom);
        if (step.nRoom > MIN_FREE_DISK_BYTES) {
            // One byte less fails, and leaves the table as it was.
            const std::vector<CBlockFileInfo> vBefore = vinfoBlockFile;
            const int nLastBefore = nLastBlockFile;
            test::FreeBytes() = step.nRoom - 1;
            CDiskBlockPos pos;
            CValidationState stateShort;
            EXPECT_FALSE(FindBlockPos(stateShort, pos, step.nRecordBytes, 0, 1422568487));
            EXPECT_EQ(stateShort.GetRejectReason(), "out of disk space");
            LOCK(cs_LastBlockFile);
            vinfoBlockFile = vBefore;
            nLastBlockFile = nLastBefore;
            fRequestShutdown = false;
            ResetFatalStopForTest();
        }
        test::FreeBytes() = step.nRoom;
        CDiskBlockPos pos;
        EXPECT_TRUE(FindBlockPos(state, pos, step.nRecordBytes, 0, 1422568487)) << FormatStateMessage(state);
    }
}

TEST_F(BlockFilesTest, GrowthSetsThePruneCheckOnlyInPruneMode)
{
    Store(test::MakeBlock<CBlock>(rng, 1), 0);
    EXPECT_FALSE(fCheckForPruning);
    fPruneMode = true;
    Store(test::MakeBlock<CBlock>(rng, 1), 1);
    EXPECT_FALSE(fCheckForPruning); // still inside the first chunk
    CDiskBlockPos pos;
    ASSERT_TRUE(FindUndoPos(state, 0, pos, 10));
    EXPECT_TRUE(fCheckForPruning);
}

TEST_F(BlockFilesTest, FlushCommitsEveryPairWrittenSinceItsLastCommit)
{
    static std::vector<std::string> vCommitted;
    SetFileCommitFunction([](FILE* file) {
        char path[64];
        std::snprintf(path, sizeof(path), "/proc/self/fd/%d", ::fileno(file));
        vCommitted.push_back(fs::read_symlink(path).filename().string());
        return FileCommit(file);
    });

    // Blocks in file 0, then file 1 becomes current, which commits file 0 as it is left.
    Store(test::MakeBlock<CBlock>(rng, 1), 0);
    vinfoBlockFile[0].nBlockBytes = MAX_BLOCK_FILE_BYTES - 100;
    CDiskBlockPos pos;
    vCommitted.clear();
    ASSERT_TRUE(FindBlockPos(state, pos, 200, 1, 1422568487));
    EXPECT_EQ(pos.nFile, 1);
    EXPECT_EQ(vCommitted, std::vector<std::string>{"blk00000.dat"});

    // Undo data of a block of file 0 arrives later: the next flush commits that pair too, once.
    ASSERT_TRUE(FindUndoPos(state, 0, pos, 200));
    vCommitted.clear();
    EXPECT_TRUE(FlushBlockFile());
    EXPECT_EQ(vCommitted, (std::vector<std::string>{"blk00001.dat", "blk00000.dat", "rev00000.dat"}));
    vCommitted.clear();
    EXPECT_TRUE(FlushBlockFile());
    EXPECT_EQ(vCommitted, std::vector<std::string>{"blk00001.dat"});

    // A pair whose rev file has vanished while it should hold data: failure, named, and the
    // pair stays pending for the next flush.
    ASSERT_TRUE(FindUndoPos(state, 0, pos, 200));
    fs::remove(GetBlockPosFilename(CDiskBlockPos(0, 0), "rev"));
    EXPECT_FALSE(FlushBlockFile());
    EXPECT_THAT(LogText(), HasSubstr("ERROR: FlushBlockFile: cannot open " +
                                     GetBlockPosFilename(CDiskBlockPos(0, 0), "rev").string()));
    EXPECT_FALSE(FlushBlockFile());
    EXPECT_EQ(setUncommittedFiles, std::set<int>{0});
}

TEST_F(BlockFilesTest, FailedCommitFailsTheFlushAndLeavingTheFile)
{
    Store(test::MakeBlock<CBlock>(rng, 1), 0);
    SetFileCommitFunction(FailingCommit);
    EXPECT_FALSE(FlushBlockFile());
    EXPECT_THAT(LogText(), HasSubstr("ERROR: FlushBlockFile: failed to commit " +
                                     GetBlockPosFilename(CDiskBlockPos(0, 0), "blk").string()));

    CDiskBlockPos pos;
    EXPECT_FALSE(FindBlockPos(state, pos, MAX_BLOCK_FILE_BYTES - 1, 1, 1422568487));
    EXPECT_TRUE(state.IsError());
    EXPECT_EQ(state.GetRejectReason(), "Failed to flush block file");
    EXPECT_TRUE(ShutdownRequested());
    EXPECT_EQ(nLastBlockFile, 0);
    EXPECT_EQ(vinfoBlockFile[0].nBlockCount, 1u);
}

TEST_F(BlockFilesTest, MissingFileOpenedReadOnly)
{
    EXPECT_FALSE(fs::exists(GetDataDir() / "blocks"));
    EXPECT_EQ(OpenBlockFile(CDiskBlockPos(4, 0), true), nullptr);
    EXPECT_TRUE(fs::is_directory(GetDataDir() / "blocks"));
    EXPECT_FALSE(fs::exists(GetBlockPosFilename(CDiskBlockPos(4, 0), "blk")));
    EXPECT_THAT(LogText(),
                HasSubstr("Unable to open file " + GetBlockPosFilename(CDiskBlockPos(4, 0), "blk").string() + "\n"));
    EXPECT_EQ(OpenUndoFile(CDiskBlockPos(), false), nullptr);
}

TEST_F(BlockFilesTest, ANewFileSyncsTheBlocksFolderOnceItIsThere)
{
    // What the folder held at each sync.
    static std::vector<std::string> vSyncs;
    vSyncs.clear();
    SetDirectorySyncFunction([](fs::path dir) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        vSyncs.push_back(dir.filename().string() + ":");
        for (const std::string& name : names) vSyncs.back() += " " + name;
        return SyncDirectory(dir);
    });

    Store(test::MakeBlock<CBlock>(rng, 1), 0);
    CDiskBlockPos pos;
    ASSERT_TRUE(FindUndoPos(state, 0, pos, 200));
    EXPECT_EQ(vSyncs, (std::vector<std::string>{"blocks: blk00000.dat", "blocks: blk00000.dat rev00000.dat"}));

    // Records appended to files that exist, a flush and reads sync nothing.
    Store(test::MakeBlock<CBlock>(rng, 1), 1);
    ASSERT_TRUE(FindUndoPos(state, 0, pos, UNDO_FILE_CHUNK_BYTES));
    ASSERT_TRUE(FlushBlockFile());
    EXPECT_EQ(OpenBlockFile(CDiskBlockPos(3, 0), true), nullptr);
    EXPECT_EQ(vSyncs.size(), 2u);

    // Leaving the full file makes the next one.
    vinfoBlockFile[0].nBlockBytes = MAX_BLOCK_FILE_BYTES - 100;
    Store(test::MakeBlock<CBlock>(rng, 1), 2);
    ASSERT_EQ(vSyncs.size(), 3u);
    EXPECT_EQ(vSyncs[2], "blocks: blk00000.dat blk00001.dat rev00000.dat");
}
