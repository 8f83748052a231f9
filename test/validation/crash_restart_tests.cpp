// A node killed at random moments while it takes blocks and flushes, while it
// activates a stored chain with a small coins cache (reading ahead, undo
// records gathered) and while it imports a bootstrap file: every restart
// loads, stands on the coins' best block, loses nothing it reported flushed,
// reads each active block with its undo data back, and holds block-file
// statistics no older than either database's.
#include "flush_env.h"

#include "base/streams.h"
#include "storage/blockimport.h"
#include "storage/undo.h"
#include "tools/copytree.h"
#include "validation/readahead.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace test;

/** A killed process loses nothing the kernel holds: handing the data over
 *  is enough, the disk may keep its own pace. */
bool HandOver(FILE* file)
{
    return std::fflush(file) == 0;
}

bool NoDirectorySync(fs::path)
{
    return true;
}

/** What a child writes to its pipe: a height it knows flushed (0 or more),
 *  or one of these. */
const int32_t PROGRESS = -1; //!< a block stored or connected
const int32_t DONE = -2;     //!< nothing left to do

void WriteHeight(int fd, int32_t nHeight)
{
    if (write(fd, &nHeight, sizeof(nHeight)) != sizeof(nHeight)) _exit(4);
}

class CrashRestartTest : public FlushTest
{
protected:
    void SetUp() override
    {
        FlushTest::SetUp();
        SetFileCommitFunction(HandOver);
        SetDirectorySyncFunction(NoDirectorySync);
    }

    void TearDown() override
    {
        UnloadBlockIndex();
        SetDirectorySyncFunction(nullptr);
        FlushTest::TearDown();
    }

    /** Opens the databases and loads the index, as a start does before activating. */
    bool LoadIndex()
    {
        OpenDatabases();
        return LoadBlockIndex(Params()) && InitBlockIndex(Params());
    }

    bool Load()
    {
        if (!LoadIndex()) return false;
        CValidationState state;
        return ActivateBestChain(state, Params(), std::shared_ptr<const CBlock>());
    }

    void Close()
    {
        UnloadBlockIndex();
        CloseDatabases();
    }

    /** n first-layout blocks on the active tip, the first at nTimeFirst when the tip is the genesis block. */
    static std::vector<CBlock> BuildOnTip(int n, uint32_t nTimeFirst)
    {
        BlockParent parent;
        {
            LOCK(cs_main);
            parent = BlockParent::Of(chainActive.Tip());
        }
        std::vector<CBlock> v;
        for (int i = 0; i < n; i++) {
            BlockContents contents;
            contents.nTime = parent.nHeight == 0 ? nTimeFirst : 0;
            v.push_back(BuildBlock<CBlock>(parent, contents));
            parent = BlockParent::Of(v.back(), parent.nHeight + 1);
        }
        return v;
    }

    /** The child's side of a long activation: a coins cache so small that the
     *  connections flush every few dozen blocks, each full flush reporting
     *  the active height (the coins written are at least that far) to fd,
     *  and every block stored or connected reported as progress. */
    static void ReportWithASmallCache(int fd)
    {
        nCoinCacheUsage = 4 * 1024;
        ForceSetArg("-maxmempool", "0");
        GetMainSignals().SetBestChain.connect([fd](const CBlockLocator&) { WriteHeight(fd, chainActive.Height()); });
        uiInterface.NotifyBlockTip.connect([fd](bool, const CBlockIndex*) { WriteHeight(fd, PROGRESS); });
        uiInterface.NotifyHeaderTip.connect([fd](bool, const CBlockIndex*) { WriteHeight(fd, PROGRESS); });
    }

    /** Waits to be killed. */
    [[noreturn]] static void Idle()
    {
        for (;;) pause();
    }

    /** The child: loads, then takes blocks without end, flushing every third
     *  and writing the height it flushed to fd. Never returns. */
    [[noreturn]] void Feed(int fd, uint32_t nTimeFirst)
    {
        if (!Load()) _exit(2);
        BlockParent parent;
        {
            LOCK(cs_main);
            parent = BlockParent::Of(chainActive.Tip());
        }
        for (int i = 0;; i++) {
            BlockContents contents;
            contents.nTime = parent.nHeight == 0 ? nTimeFirst : 0;
            const CBlock block = BuildBlock<CBlock>(parent, contents);
            if (!ProcessNewBlock(Params(), std::make_shared<const CBlock>(block), true, nullptr)) _exit(3);
            parent = BlockParent::Of(block, parent.nHeight + 1);
            if (i % 3 == 2) {
                FlushStateToDisk();
                WriteHeight(fd, parent.nHeight);
            }
        }
    }

    /** The child: loads the index, reports the loaded height and activates
     *  the stored chain, then waits. Never returns. */
    [[noreturn]] void ActivateStored(int fd)
    {
        ReportWithASmallCache(fd);
        if (!LoadIndex()) _exit(2);
        WriteHeight(fd, chainActive.Height());
        CValidationState state;
        if (!ActivateBestChain(state, Params(), std::shared_ptr<const CBlock>())) _exit(3);
        WriteHeight(fd, DONE);
        Idle();
    }

    /** The child: loads the index, reports the loaded height, activates what
     *  is stored, imports the bootstrap file and activates what it stored,
     *  then waits. Never returns. */
    [[noreturn]] void Import(int fd, const std::string& strPath)
    {
        ReportWithASmallCache(fd);
        if (!LoadIndex()) _exit(2);
        WriteHeight(fd, chainActive.Height());
        CValidationState state;
        if (!ActivateBestChain(state, Params(), std::shared_ptr<const CBlock>())) _exit(3);
        LoadExternalBlockFile(Params(), std::fopen(strPath.c_str(), "rb"));
        if (!ActivateBestChain(state, Params(), std::shared_ptr<const CBlock>())) _exit(3);
        WriteHeight(fd, DONE);
        Idle();
    }

    /** Runs child in a new process, kills it a random while of up to
     *  nMaxDelayMicros after its nEvents-th report (or once it is done) and
     *  raises nReported to the highest height it reported. */
    void RunAndKill(const std::function<void(int fd)>& child, int nEvents, int nMaxDelayMicros, std::mt19937& rng,
                    int& nReported)
    {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(fds[0]);
            child(fds[1]);
            _exit(5);
        }
        close(fds[1]);
        int32_t nHeight = 0;
        for (int i = 0; i < nEvents && nHeight != DONE; i++) {
            ASSERT_EQ(read(fds[0], &nHeight, sizeof(nHeight)), static_cast<ssize_t>(sizeof(nHeight)))
                << "the child ended early";
            nReported = std::max(nReported, static_cast<int>(nHeight));
        }
        usleep(std::uniform_int_distribution<int>(0, nMaxDelayMicros)(rng));
        ASSERT_EQ(kill(pid, SIGKILL), 0);
        int nStatus = 0;
        ASSERT_EQ(waitpid(pid, &nStatus, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(nStatus)) << "status " << nStatus;
        while (read(fds[0], &nHeight, sizeof(nHeight)) == static_cast<ssize_t>(sizeof(nHeight)))
            nReported = std::max(nReported, static_cast<int>(nHeight));
        close(fds[0]);
    }

    /** What every restart must show, once the index is loaded. */
    static void CheckRestart(int nReported)
    {
        LOCK(cs_main);
        ASSERT_NE(chainActive.Tip(), nullptr);
        EXPECT_EQ(chainActive.Tip()->GetBlockHash(), pcoinsTip->GetBestBlock());
        EXPECT_GE(chainActive.Height(), nReported);
        for (int h = 1; h <= chainActive.Height(); h++) {
            const CBlockIndex* pindex = chainActive[h];
            CBlock block;
            CBlockUndo undo;
            EXPECT_TRUE(ReadBlockFromDisk(block, pindex, Params().Consensus())) << "height " << h;
            EXPECT_TRUE(UndoReadFromDisk(undo, pindex->GetUndoPos(), pindex->pprev->GetBlockHash())) << "height " << h;
        }
        for (int nFile = 0; nFile <= nLastBlockFile; nFile++) {
            for (CBlockTreeDB* db : {pblocktree, pminiblocktree}) {
                CBlockFileInfo info;
                if (!db->ReadBlockFileInfo(nFile, info)) continue;
                EXPECT_GE(vinfoBlockFile[nFile].nBlockCount, info.nBlockCount) << "file " << nFile;
                EXPECT_GE(vinfoBlockFile[nFile].nBlockBytes, info.nBlockBytes) << "file " << nFile;
                EXPECT_GE(vinfoBlockFile[nFile].nUndoBytes, info.nUndoBytes) << "file " << nFile;
            }
        }
    }

    /** Keeps the data directory's blocks and chain state as the state every
     *  run of KillWhileActivating starts from. */
    void SaveStart()
    {
        CopyPrivateTree(GetDataDir() / "blocks", StartDir() / "blocks");
        CopyPrivateTree(GetDataDir() / "chainstate", StartDir() / "chainstate");
    }

    /** Kills nRuns children made by child, each started on the saved state
     *  and killed after a random number (up to nMaxEvents) of its reports,
     *  and checks every restart, loaded without activating; then a last
     *  start goes on from the last run's state and must reach hashEnd. */
    void KillWhileActivating(const std::function<void(int fd)>& child, int nRuns, int nMaxEvents, const uint256& hashEnd)
    {
        std::mt19937 rng(59);
        for (int nRun = 0; nRun < nRuns; nRun++) {
            SCOPED_TRACE(nRun);
            for (const char* name : {"blocks", "chainstate"}) {
                fs::remove_all(GetDataDir() / name);
                CopyPrivateTree(StartDir() / name, GetDataDir() / name);
            }
            int nReported = 0;
            const int nEvents = std::uniform_int_distribution<int>(1, nMaxEvents)(rng);
            ASSERT_NO_FATAL_FAILURE(RunAndKill(child, nEvents, 2000, rng, nReported));
            ASSERT_TRUE(LoadIndex());
            ASSERT_NO_FATAL_FAILURE(CheckRestart(nReported));
            Close();
        }
        ASSERT_TRUE(Load());
        ASSERT_NO_FATAL_FAILURE(CheckRestart(0));
        LOCK(cs_main);
        EXPECT_EQ(chainActive.Tip()->GetBlockHash(), hashEnd);
    }

    fs::path StartDir() const { return fs::path(tmp.path()) / "start"; }
};

TEST_F(CrashRestartTest, KilledAtRandomMomentsEveryRestartLoadsAConsistentChain)
{
    Close();
    const uint32_t nTimeFirst = static_cast<uint32_t>(GetTime() - 100000);
    std::mt19937 rng(36);
    int nReported = 0;
    for (int nRun = 0; nRun < 20; nRun++) {
        SCOPED_TRACE(nRun);
        ASSERT_NO_FATAL_FAILURE(RunAndKill([&](int fd) { Feed(fd, nTimeFirst); }, 1, 40000, rng, nReported));
        ASSERT_TRUE(Load());
        ASSERT_NO_FATAL_FAILURE(CheckRestart(nReported));
        Close();
    }
    EXPECT_GT(nReported, 20);
}

TEST_F(CrashRestartTest, KilledWhileActivatingAStoredChainWithASmallCache)
{
    Close();
    fCheckBlockIndex = false;
    ASSERT_TRUE(Load());
    const std::vector<CBlock> blocks = BuildOnTip(600, static_cast<uint32_t>(GetTime() - 100000));
    {
        LOCK(cs_main);
        for (const CBlock& block : blocks) {
            CValidationState state;
            ASSERT_TRUE(AcceptBlock(std::make_shared<const CBlock>(block), state, Params(), nullptr, true, nullptr,
                                    nullptr))
                << FormatStateMessage(state);
        }
    }
    FlushStateToDisk();
    Close();
    SaveStart();
    ASSERT_GT(static_cast<int>(blocks.size()), READ_AHEAD_MIN_BLOCKS);
    // A report per block connected and per flush.
    KillWhileActivating([&](int fd) { ActivateStored(fd); }, 10, 620, blocks.back().GetHash());
}

TEST_F(CrashRestartTest, KilledWhileImportingABootstrapFile)
{
    Close();
    fCheckBlockIndex = false;
    ASSERT_TRUE(Load());
    const std::vector<CBlock> blocks = BuildOnTip(600, static_cast<uint32_t>(GetTime() - 100000));
    FlushStateToDisk();
    Close();
    SaveStart();
    const std::string strPath = (fs::path(tmp.path()) / "bootstrap.dat").string();
    {
        CAutoFile file(std::fopen(strPath.c_str(), "wb"), STREAM_DISK, CLIENT_VERSION);
        ASSERT_FALSE(file.IsClosed());
        for (const CBlock& block : blocks) {
            file.write(reinterpret_cast<const char*>(Params().MessageStart()), sizeof(Params().MessageStart()));
            file << static_cast<uint32_t>(GetSerializeSize(block, STREAM_DISK, CLIENT_VERSION)) << block;
        }
    }
    // A report per block imported, per block connected and per flush.
    KillWhileActivating([&](int fd) { Import(fd, strPath); }, 10, 1220, blocks.back().GetHash());
}

} // namespace
