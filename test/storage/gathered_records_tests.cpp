// Undo and block records gathered in memory and handed to the system
// together: every use of their file sees them first (readers on any thread,
// stdio opens, pre-allocation, FlushBlockFile, letting go of descriptors, a
// record that goes elsewhere or does not fit, transaction positions naming
// them), a replaced file never receives bytes meant for the one before it,
// pruning drops them with their files, and threads appending to two files
// while others read lose nothing.
#include "storage/blockstore_env.h"

#include "storage/blockfileio.h"
#include "storage/prune.h"
#include "storage/txdb.h"
#include "storage/undo.h"
#include "support/helpers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <thread>

namespace gathered_records_tests {

namespace {

/** One undo record: where its data lies and what it was bound to. */
struct Written {
    CDiskBlockPos pos;
    uint256 hashPrev;
    size_t nSpent;
};

class GatheredRecordsTest : public test::BlockStoreTest
{
protected:
    void SetUp() override
    {
        test::BlockStoreTest::SetUp();
        LOCK(cs_LastBlockFile);
        vinfoBlockFile.resize(2);
    }

    void TearDown() override
    {
        ForgetAllBlockFiles();
        test::BlockStoreTest::TearDown();
    }

    static fs::path Rev(int nFile) { return GetBlockPosFilename(CDiskBlockPos(nFile, 0), "rev"); }

    /** Undo data of nSpent spent outputs with scripts of nScriptBytes (at
     *  most the largest script that is stored as it is). */
    static CBlockUndo MakeUndo(size_t nSpent, size_t nScriptBytes = 20)
    {
        CBlockUndo undo;
        undo.vTxUndos.resize(1);
        for (size_t i = 0; i < nSpent; ++i) {
            const std::vector<unsigned char> script(nScriptBytes, static_cast<unsigned char>(i));
            undo.vTxUndos[0].vSpentOutputs.emplace_back(CTxOut(1000 + i, CScript(script.begin(), script.end())), false,
                                                        static_cast<unsigned int>(5 + i), 1);
        }
        return undo;
    }

    /** Writes undo data at the end of rev file nFile as connecting a block
     *  does, without pre-allocation; a gap of nGap bytes first when asked. */
    static Written Append(int nFile, size_t nSpent, size_t nScriptBytes = 20, unsigned int nGap = 0)
    {
        const CBlockUndo undo = MakeUndo(nSpent, nScriptBytes);
        Written w;
        w.nSpent = nSpent;
        w.hashPrev = uint256S(strprintf("%x", 0x1000 + nSpent * 7 + nFile));
        {
            LOCK(cs_LastBlockFile);
            w.pos = CDiskBlockPos(nFile, vinfoBlockFile[nFile].nUndoBytes + nGap);
            vinfoBlockFile[nFile].nUndoBytes = w.pos.nPos + GetSerializeSize(undo, STREAM_DISK, CLIENT_VERSION) + 40;
            setUncommittedFiles.insert(nFile);
        }
        EXPECT_TRUE(UndoWriteToDisk(undo, w.pos, w.hashPrev, Params().MessageStart()));
        return w;
    }

    static bool ReadsBack(const Written& w)
    {
        CBlockUndo undo;
        return UndoReadFromDisk(undo, w.pos, w.hashPrev) && undo.vTxUndos.size() == 1 &&
               undo.vTxUndos[0].vSpentOutputs.size() == w.nSpent;
    }

    /** Whether the records are on disk: the file as plain stdio reads it holds
     *  each one's message start, and each reads back once anything still
     *  gathered is dropped. */
    static bool OnDisk(const std::vector<Written>& vWritten)
    {
        for (int nFile = 0; nFile < 2; ++nFile) ForgetBlockFiles(nFile);
        const std::string strMagic(Params().MessageStart(), Params().MessageStart() + 4);
        for (const Written& w : vWritten) {
            std::ifstream file(Rev(w.pos.nFile).string(), std::ios::binary);
            std::string strStart(4, '\0');
            file.seekg(w.pos.nPos - 8);
            if (!file.read(&strStart[0], 4) || strStart != strMagic || !ReadsBack(w)) return false;
        }
        return true;
    }
};

} // namespace

TEST_F(GatheredRecordsTest, EveryUseOfTheFileHandsTheGatheredRecordsOverFirst)
{
    struct Case {
        const char* name;
        std::function<void(std::vector<Written>& vWritten)> use; // may add records expected on disk
    };
    const Case cases[] = {
        {"an undo read on another thread",
         [&](std::vector<Written>& v) {
             bool fRead = false;
             std::thread([&] { fRead = ReadsBack(v.back()); }).join();
             EXPECT_TRUE(fRead);
         }},
        {"a stdio open for reading",
         [&](std::vector<Written>&) {
             FILE* file = OpenUndoFile(CDiskBlockPos(0, 0), true);
             ASSERT_NE(file, nullptr);
             std::fclose(file);
         }},
        {"FlushBlockFile", [&](std::vector<Written>&) { EXPECT_TRUE(FlushBlockFile()); }},
        {"letting go of all descriptors", [&](std::vector<Written>&) { ForgetAllBlockFiles(); }},
        {"pre-allocating the next chunk",
         [&](std::vector<Written>&) {
             CDiskBlockPos pos;
             ASSERT_TRUE(FindUndoPos(state, 0, pos, UNDO_FILE_CHUNK_BYTES));
         }},
        {"a record further on in the file", [&](std::vector<Written>&) { Append(0, 2, 20, 100); }},
        {"a record in another rev file", [&](std::vector<Written>&) { Append(1, 2); }},
        {"a record too large to gather", [&](std::vector<Written>& v) { v.push_back(Append(0, 150, 9000)); }},
        {"a record that does not fit with them",
         [&](std::vector<Written>& v) {
             v.push_back(Append(0, 70, 9000));
             // This one waits in turn.
             Append(0, 70, 9000);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(GetDataDir() / "blocks");
        {
            LOCK(cs_LastBlockFile);
            vinfoBlockFile.assign(2, CBlockFileInfo());
            setUncommittedFiles.clear();
        }
        std::vector<Written> vWritten;
        for (size_t nSpent : {1, 3, 2}) vWritten.push_back(Append(0, nSpent));
        // Nothing has reached the file yet.
        ASSERT_EQ(fs::file_size(Rev(0)), 0u);
        c.use(vWritten);
        EXPECT_TRUE(OnDisk(vWritten));
    }
}

TEST_F(GatheredRecordsTest, BlockRecordsAreHandedOverBeforeTheirTransactionsArePointedAt)
{
    const CBlock3 block = test::MakeBlock<CBlock3>(rng, 2);
    CDiskBlockPos pos = Store(block, 305522);
    const fs::path blk = GetBlockPosFilename(pos, "blk");
    // Pre-allocated, and nothing of the block in it yet.
    std::string strStart(4, '\0');
    {
        std::ifstream file(blk.string(), std::ios::binary);
        file.seekg(pos.nPos - 8);
        ASSERT_TRUE(file.read(&strStart[0], 4));
    }
    ASSERT_EQ(strStart, std::string(4, '\0'));

    CBlockTreeDB db(1 << 20, true, false, "index");
    ASSERT_TRUE(db.WriteTxIndex({{block.vtx[0]->GetHash(), CDiskTxPos(pos, 1)}}));
    ForgetBlockFiles(pos.nFile);
    CBlock3 read;
    ASSERT_TRUE(ReadBlockFromDisk(read, pos, Consensus()));
    EXPECT_EQ(read.GetHash(), block.GetHash());
}

TEST_F(GatheredRecordsTest, AReplacedFileNeverReceivesTheRecordsOfTheOneBefore)
{
    const Written first = Append(0, 2);
    const std::string strOther(200, 'x');
    {
        std::ofstream((GetDataDir() / "blocks" / "other").string(), std::ios::binary) << strOther;
    }
    fs::rename(GetDataDir() / "blocks" / "other", Rev(0));

    // The next record goes to the file the path names now; the one gathered
    // before went to its own file, which is gone.
    const Written second = Append(0, 3);
    ASSERT_EQ(second.pos.nPos, first.pos.nPos + GetSerializeSize(MakeUndo(2), STREAM_DISK, CLIENT_VERSION) + 40);
    EXPECT_TRUE(ReadsBack(second));
    std::ifstream file(Rev(0).string(), std::ios::binary);
    std::string strStart(second.pos.nPos - 8, '\0');
    ASSERT_TRUE(file.read(&strStart[0], strStart.size()));
    EXPECT_EQ(strStart, strOther.substr(0, strStart.size()));
    EXPECT_FALSE(ReadsBack(first));
}

TEST_F(GatheredRecordsTest, PruningDropsTheGatheredRecordsWithTheirFiles)
{
    Append(0, 2);
    {
        LOCK(cs_LastBlockFile);
        vinfoBlockFile[0].SetNull(); // as pruning the pair does
    }
    UnlinkPrunedFiles({0});
    EXPECT_FALSE(fs::exists(Rev(0)));
    // Nothing holds the removed file's space, and nothing brings it back.
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        boost::system::error_code ec;
        const std::string strTarget = fs::read_symlink(entry.path(), ec).string();
        EXPECT_EQ(strTarget.find(Rev(0).string()), std::string::npos) << strTarget;
    }
    EXPECT_TRUE(FlushBlockFile());
    EXPECT_FALSE(fs::exists(Rev(0)));
}

TEST_F(GatheredRecordsTest, ThreadsAppendingToTwoFilesWhileOthersReadLoseNothing)
{
    const int nRecords = 400;
    std::vector<Written> vWritten(nRecords);
    std::atomic<int> nPublished{0};
    std::atomic<int> nBad{0};
    // The files exist before the flushing thread counts on them, as pre-allocation makes sure.
    fs::create_directories(GetDataDir() / "blocks");
    for (int nFile = 0; nFile < 2; ++nFile) std::ofstream(Rev(nFile).string());
    std::vector<std::thread> threads;
    // Records of both files in turn, some too large to gather.
    threads.emplace_back([&] {
        for (int i = 0; i < nRecords; ++i) {
            vWritten[i] = i % 97 == 0 ? Append(i % 2, 120, 9000) : Append(i % 2, 1 + i % 5);
            nPublished.store(i + 1, std::memory_order_release);
        }
    });
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 pick(t);
            while (nPublished.load(std::memory_order_acquire) < nRecords) {
                const int nNow = nPublished.load(std::memory_order_acquire);
                if (nNow == 0) continue;
                if (!ReadsBack(vWritten[pick() % nNow])) ++nBad;
            }
        });
    }
    threads.emplace_back([&] {
        while (nPublished.load(std::memory_order_acquire) < nRecords) {
            if (!FlushBlockFile()) ++nBad;
        }
    });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(nBad.load(), 0);
    EXPECT_TRUE(FlushBlockFile());
    EXPECT_TRUE(OnDisk(vWritten));
}

} // namespace gathered_records_tests
