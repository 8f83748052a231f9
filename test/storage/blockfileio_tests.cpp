// The kept descriptors of the blk and rev files: a file replaced, removed or
// under another data directory is never served from an old descriptor, pruned
// files keep no space, the table stays bounded and its descriptors stay out of
// child programs, threads share it safely, and a record's size field only
// steers how much a read takes.
#include "storage/blockstore_env.h"

#include "storage/blockfileio.h"
#include "storage/prune.h"
#include "storage/undo.h"
#include "support/helpers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

namespace blockfileio_tests {

using ::testing::HasSubstr;

namespace {

const int H3 = 305522; // a height of the third layout

class BlockFileIOTest : public test::BlockStoreTest
{
protected:
    void TearDown() override
    {
        ForgetAllBlockFiles();
        test::BlockStoreTest::TearDown();
    }

    static fs::path Blk(int nFile) { return GetBlockPosFilename(CDiskBlockPos(nFile, 0), "blk"); }

    /** Writes block at the start of blk file nFile and hands it over, as the
     *  tests move and read files from outside; its data position. */
    static CDiskBlockPos WriteAtStart(const CBlock3& block, int nFile)
    {
        CDiskBlockPos pos(nFile, 0);
        EXPECT_TRUE(WriteBlockToDisk(block, pos, Params().MessageStart()));
        EXPECT_TRUE(WriteAllGatheredRecords());
        return pos;
    }

    /** The hash of the block read at pos, or null when the read fails. */
    static uint256 HashAt(const CDiskBlockPos& pos)
    {
        CBlock3 block;
        if (!ReadBlockFromDisk(block, pos, Consensus())) return uint256();
        return block.GetHash();
    }

    static std::string FileBytes(const fs::path& path)
    {
        std::ifstream file(path.string(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

    /** This process's descriptors that lead into the blocks folder: their targets, and whether each is close-on-exec. */
    static std::vector<std::pair<std::string, bool>> BlockDescriptors()
    {
        std::vector<std::pair<std::string, bool>> vFound;
        const std::string strBlocks = (GetDataDir() / "blocks").string();
        for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
            boost::system::error_code ec;
            const std::string strTarget = fs::read_symlink(entry.path(), ec).string();
            if (ec || strTarget.compare(0, strBlocks.size(), strBlocks) != 0) continue;
            const int fd = std::stoi(entry.path().filename().string());
            vFound.emplace_back(strTarget, (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0);
        }
        return vFound;
    }
};

} // namespace

TEST_F(BlockFileIOTest, AFileReplacedBetweenOperationsIsOpenedAfresh)
{
    const CBlock3 blockOld = test::MakeBlock<CBlock3>(rng, 2);
    const CBlock3 blockNew = test::MakeBlock<CBlock3>(rng, 3);
    const CBlock3 blockNext = test::MakeBlock<CBlock3>(rng, 1);
    const fs::path path = Blk(0);

    struct Case {
        const char* name;
        std::function<void()> replace;
        bool fGone; // nothing stands at the path afterwards
    };
    // blk00001.dat holds blockNew at the same position as blockOld in blk00000.dat.
    const Case cases[] = {
        {"removed and written anew", [&] { fs::remove(path); WriteAtStart(blockNew, 0); }, false},
        {"renamed over", [&] { WriteAtStart(blockNew, 1); fs::rename(Blk(1), path); }, false},
        {"copied over in place", [&] { WriteAtStart(blockNew, 1); fs::copy_file(Blk(1), path, fs::copy_option::overwrite_if_exists); }, false},
        {"removed", [&] { fs::remove(path); }, true},
        {"the folder removed", [&] { fs::remove_all(path.parent_path()); }, true},
    };
    for (const Case& c : cases) {
        fs::remove_all(path.parent_path());
        const CDiskBlockPos pos = WriteAtStart(blockOld, 0);
        ASSERT_EQ(HashAt(pos), blockOld.GetHash()) << c.name;
        c.replace();
        ResetLog();

        if (c.fGone) {
            EXPECT_TRUE(HashAt(pos).IsNull()) << c.name;
            const std::vector<std::string> lines = test::Lines(LogText());
            ASSERT_EQ(lines.size(), 2u) << c.name;
            EXPECT_THAT(lines[0], HasSubstr("Unable to open file " + path.string())) << c.name;
            EXPECT_THAT(lines[1], HasSubstr("ERROR: ReadBlockFromDisk: OpenBlockFile failed for " + pos.ToString()));
            continue;
        }
        EXPECT_EQ(HashAt(pos), blockNew.GetHash()) << c.name;
        // A write after a read (which kept a read-only descriptor) lands in the new file.
        const std::string strBefore = FileBytes(path);
        CDiskBlockPos posNext(0, static_cast<unsigned int>(strBefore.size()));
        ASSERT_TRUE(WriteBlockToDisk(blockNext, posNext, Params().MessageStart())) << c.name;
        ASSERT_TRUE(WriteAllGatheredRecords()) << c.name;
        const std::string strAfter = FileBytes(path);
        ASSERT_GT(strAfter.size(), strBefore.size()) << c.name;
        EXPECT_EQ(strAfter.compare(0, strBefore.size(), strBefore), 0) << c.name;
        EXPECT_EQ(strAfter.substr(strBefore.size(), 4), std::string(Params().MessageStart(), Params().MessageStart() + 4)) << c.name;
        EXPECT_EQ(HashAt(posNext), blockNext.GetHash()) << c.name;
    }
}

TEST_F(BlockFileIOTest, AnotherDataDirectoryIsAnotherFile)
{
    const CBlock3 blockHere = test::MakeBlock<CBlock3>(rng, 2);
    const CBlock3 blockThere = test::MakeBlock<CBlock3>(rng, 3);
    const CDiskBlockPos pos = WriteAtStart(blockHere, 0);
    ASSERT_EQ(HashAt(pos), blockHere.GetHash());

    test::TempDir other;
    const std::string strHere = tmp.path();
    SetArgs({"-datadir=" + other.path()});
    EXPECT_TRUE(HashAt(pos).IsNull());
    ASSERT_EQ(WriteAtStart(blockThere, 0), pos);
    EXPECT_EQ(HashAt(pos), blockThere.GetHash());

    SetArgs({"-datadir=" + strHere});
    EXPECT_EQ(HashAt(pos), blockHere.GetHash());
    ForgetAllBlockFiles();
}

TEST_F(BlockFileIOTest, PrunedFilesKeepNoDescriptor)
{
    // Blocks and undo data in three pairs, each read back, so that every file is kept open.
    for (int nFile = 0; nFile < 3; ++nFile) {
        const CDiskBlockPos pos = WriteAtStart(test::MakeBlock<CBlock3>(rng, 1), nFile);
        ASSERT_FALSE(HashAt(pos).IsNull());
        CDiskBlockPos posUndo(nFile, 0);
        ASSERT_TRUE(UndoWriteToDisk(CBlockUndo(), posUndo, uint256(), Params().MessageStart()));
        CBlockUndo undo;
        ASSERT_TRUE(UndoReadFromDisk(undo, posUndo, uint256()));
    }
    ASSERT_EQ(BlockDescriptors().size(), 6u);

    UnlinkPrunedFiles({0, 2});
    std::vector<std::string> vOpen;
    for (const auto& fd : BlockDescriptors()) vOpen.push_back(fs::path(fd.first).filename().string());
    std::sort(vOpen.begin(), vOpen.end());
    EXPECT_EQ(vOpen, (std::vector<std::string>{"blk00001.dat", "rev00001.dat"}));
    EXPECT_TRUE(HashAt(CDiskBlockPos(0, 8)).IsNull());
}

TEST_F(BlockFileIOTest, KeptDescriptorsAreBoundedAndCloseOnExec)
{
    const int nFiles = static_cast<int>(MAX_KEPT_BLOCK_FILES) + 4;
    std::vector<uint256> vHashes;
    for (int nFile = 0; nFile < nFiles; ++nFile) {
        const CBlock3 block = test::MakeBlock<CBlock3>(rng, 1);
        vHashes.push_back(block.GetHash());
        WriteAtStart(block, nFile);
    }
    for (int nRound = 0; nRound < 2; ++nRound) {
        for (int nFile = 0; nFile < nFiles; ++nFile) EXPECT_EQ(HashAt(CDiskBlockPos(nFile, 8)), vHashes[nFile]);
    }
    const auto vOpen = BlockDescriptors();
    EXPECT_EQ(vOpen.size(), MAX_KEPT_BLOCK_FILES);
    for (const auto& fd : vOpen) EXPECT_TRUE(fd.second) << fd.first;

    ForgetAllBlockFiles();
    EXPECT_TRUE(BlockDescriptors().empty());
}

TEST_F(BlockFileIOTest, ThreadsShareTheDescriptorsWhileFilesComeAndGo)
{
    // More files than are kept: descriptors are dropped while other threads
    // still read through them. A writer appends meanwhile, and one file is
    // replaced by a copy of itself over and over.
    const int nFiles = static_cast<int>(MAX_KEPT_BLOCK_FILES) + 2;
    std::vector<std::vector<std::pair<CDiskBlockPos, uint256>>> vStored(nFiles);
    for (int nFile = 0; nFile < nFiles; ++nFile) {
        CDiskBlockPos pos(nFile, 0);
        for (int i = 0; i < 3; ++i) {
            const CBlock3 block = test::MakeBlock<CBlock3>(rng, 1 + i);
            CDiskBlockPos posBlock = pos;
            ASSERT_TRUE(WriteBlockToDisk(block, posBlock, Params().MessageStart()));
            ASSERT_TRUE(WriteAllGatheredRecords());
            vStored[nFile].emplace_back(posBlock, block.GetHash());
            pos.nPos = static_cast<unsigned int>(fs::file_size(Blk(nFile)));
        }
    }
    const CBlock3 appended = test::MakeBlock<CBlock3>(rng, 1);
    const fs::path pathReplaced = Blk(nFiles - 1);
    const fs::path pathCopy = Blk(nFiles + 5);

    std::atomic<int> nBad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int n = 0; n < 300; ++n) {
                const auto& stored = vStored[(n * 7 + t * 3) % nFiles][n % 3];
                CBlock3 block;
                if (!ReadBlockFromDisk(block, stored.first, Consensus()) || block.GetHash() != stored.second) ++nBad;
            }
        });
    }
    threads.emplace_back([&] {
        CDiskBlockPos pos(nFiles + 1, 0);
        for (int n = 0; n < 100; ++n) {
            CDiskBlockPos posBlock = pos;
            if (!WriteBlockToDisk(appended, posBlock, Params().MessageStart())) ++nBad;
            pos.nPos = posBlock.nPos - 8 + static_cast<unsigned int>(GetSerializeSize(appended, STREAM_DISK, CLIENT_VERSION)) + 8;
        }
    });
    threads.emplace_back([&] {
        for (int n = 0; n < 50; ++n) {
            fs::copy_file(pathReplaced, pathCopy, fs::copy_option::overwrite_if_exists);
            fs::rename(pathCopy, pathReplaced);
        }
    });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(nBad.load(), 0);
    // Records waiting in memory hold their file's descriptor until handed over.
    EXPECT_TRUE(WriteAllGatheredRecords());
    EXPECT_LE(BlockDescriptors().size(), MAX_KEPT_BLOCK_FILES);
}

TEST_F(BlockFileIOTest, TheRecordSizeOnlySteersTheReads)
{
    // A small block, one past the first read, and one large enough to be read straight into place.
    const CBlock3 blocks[] = {test::MakeBlock<CBlock3>(rng, 1), test::MakeBlock<CBlock3>(rng, 40, 1422568487, 200),
                              test::MakeBlock<CBlock3>(rng, 40, 1422568487, 4000)};
    ASSERT_GT(GetSerializeSize(blocks[1], STREAM_DISK, CLIENT_VERSION), 4096u);
    ASSERT_GT(GetSerializeSize(blocks[2], STREAM_DISK, CLIENT_VERSION), 65536u * 2);

    // In a scope the second read and the one after the cut take the trusted
    // descriptor, whose file size is not looked at beforehand.
    for (const bool fScope : {false, true}) {
    for (const CBlock3& block : blocks) {
        const uint32_t nSize = static_cast<uint32_t>(GetSerializeSize(block, STREAM_DISK, CLIENT_VERSION));
        // Honest, none, short, far too long, longer than the file, and beyond any record.
        for (const uint32_t nField : {nSize, 0u, nSize / 2, nSize + 1000000, nSize + 100, 0xFFFFFFFFu}) {
            fs::remove_all(GetDataDir() / "blocks");
            // Some block first, so the record does not start the file.
            WriteAtStart(blocks[0], 0);
            CDiskBlockPos pos(0, static_cast<unsigned int>(fs::file_size(Blk(0))));
            ASSERT_TRUE(WriteBlockToDisk(block, pos, Params().MessageStart()));
            ASSERT_TRUE(WriteAllGatheredRecords());
            {
                std::fstream file(Blk(0).string(), std::ios::in | std::ios::out | std::ios::binary);
                file.seekp(pos.nPos - 4);
                const unsigned char field[4] = {static_cast<unsigned char>(nField), static_cast<unsigned char>(nField >> 8),
                                                static_cast<unsigned char>(nField >> 16), static_cast<unsigned char>(nField >> 24)};
                file.write(reinterpret_cast<const char*>(field), 4);
            }
            std::optional<CBlockFileScope> scope;
            if (fScope) scope.emplace();
            EXPECT_EQ(HashAt(pos), block.GetHash()) << nSize << " " << nField;
            EXPECT_EQ(HashAt(pos), block.GetHash()) << nSize << " " << nField;

            // Cut short, the record fails with the text it always had.
            fs::resize_file(Blk(0), pos.nPos + nSize - 1);
            ResetLog();
            EXPECT_TRUE(HashAt(pos).IsNull()) << nSize << " " << nField;
            const std::string strLog = LogText();
            EXPECT_THAT(strLog, HasSubstr("ERROR: ReadBlockFromDisk: Deserialize or I/O error - CAutoFile::read: end of file"));
            EXPECT_THAT(strLog, testing::EndsWith(" at " + pos.ToString() + "\n"));
        }
    }
    }
}

TEST_F(BlockFileIOTest, ASpanReadSeesGatheredRecordsAndFailsWithoutATrace)
{
    // No file and no folder: none is made, and nothing is said.
    fs::remove_all(GetDataDir() / "blocks");
    ResetLog();
    unsigned char buffer[8192];
    EXPECT_EQ(ReadBlockFileSpan(CDiskBlockPos(0, 0), buffer, sizeof(buffer)), -1);
    EXPECT_FALSE(fs::exists(GetDataDir() / "blocks"));
    EXPECT_EQ(LogText(), "");

    // Two records still gathered: the read hands them over first and sees
    // them; it ends short at the end of the file.
    const CBlock3 blocks[] = {test::MakeBlock<CBlock3>(rng, 1), test::MakeBlock<CBlock3>(rng, 2)};
    ASSERT_TRUE(fs::create_directories(GetDataDir() / "blocks"));
    CDiskBlockPos pos(0, 0);
    for (const CBlock3& block : blocks) {
        CDiskBlockPos posRecord = pos;
        ASSERT_TRUE(WriteBlockToDisk(block, posRecord, Params().MessageStart()));
        pos.nPos = posRecord.nPos + GetSerializeSize(block, STREAM_DISK, CLIENT_VERSION);
    }
    const CDiskBlockPos posFrom(0, 8);
    const ssize_t nRead = ReadBlockFileSpan(posFrom, buffer, sizeof(buffer));
    const std::string strFile = FileBytes(Blk(0));
    ASSERT_EQ(strFile.size(), pos.nPos);
    ASSERT_EQ(nRead, static_cast<ssize_t>(strFile.size() - 8));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer), nRead), strFile.substr(8));
    CBlock3 block;
    size_t nUsed = 0;
    ASSERT_TRUE(DecodeBlockSilently(block, buffer, nRead, blocks[0].GetHash(), Consensus(), nUsed));
    EXPECT_EQ(nUsed, GetSerializeSize(blocks[0], STREAM_DISK, CLIENT_VERSION));
    // The memory decode fails as the file read would: a wrong hash, bytes that end early.
    EXPECT_FALSE(DecodeBlockSilently(block, buffer, nRead, blocks[1].GetHash(), Consensus(), nUsed));
    EXPECT_FALSE(DecodeBlockSilently(block, buffer, nUsed - 1, blocks[0].GetHash(), Consensus(), nUsed));
    EXPECT_EQ(LogText(), "");
}

TEST_F(BlockFileIOTest, AScopeTrustsItsThreadsDescriptorsUntilTheyAreLetGo)
{
    const CBlock3 blocks[] = {test::MakeBlock<CBlock3>(rng, 1), test::MakeBlock<CBlock3>(rng, 2),
                              test::MakeBlock<CBlock3>(rng, 3), test::MakeBlock<CBlock3>(rng, 4)};
    const CDiskBlockPos pos = WriteAtStart(blocks[0], 0);
    const auto replaceWith = [&](const CBlock3& block) {
        WriteAtStart(block, 1);
        fs::rename(Blk(1), Blk(0));
    };
    const auto onOtherThread = [](const std::function<void()>& call) { std::thread(call).join(); };

    {
        const CBlockFileScope scope;
        ASSERT_EQ(HashAt(pos), blocks[0].GetHash());

        // Another thread, in no scope, still looks at the path.
        uint256 hashOther;
        onOtherThread([&] {
            replaceWith(blocks[1]);
            hashOther = HashAt(pos);
        });
        EXPECT_EQ(hashOther, blocks[1].GetHash());
        // This thread keeps the file it began with: the scope's promise is that nobody replaces it.
        EXPECT_EQ(HashAt(pos), blocks[0].GetHash());

        // Pruning on another thread ends the trust: the removed file is not read.
        onOtherThread([] { UnlinkPrunedFiles({0}); });
        ResetLog();
        EXPECT_TRUE(HashAt(pos).IsNull());
        EXPECT_THAT(LogText(), HasSubstr("Unable to open file " + Blk(0).string()));
        WriteAtStart(blocks[2], 0);
        EXPECT_EQ(HashAt(pos), blocks[2].GetHash());

        // So does letting go of all descriptors, and a nested scope ending leaves the outer one as it was.
        { const CBlockFileScope inner; }
        replaceWith(blocks[3]);
        EXPECT_EQ(HashAt(pos), blocks[2].GetHash());
        ForgetAllBlockFiles();
        EXPECT_EQ(HashAt(pos), blocks[3].GetHash());
    }
    // Out of the scope every use looks again.
    replaceWith(blocks[0]);
    EXPECT_EQ(HashAt(pos), blocks[0].GetHash());
}

} // namespace blockfileio_tests
