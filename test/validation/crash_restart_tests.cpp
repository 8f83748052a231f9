// A node killed at random moments while it takes blocks and flushes: every
// restart loads, stands on the coins' best block, loses nothing it reported
// flushed, reads each active block with its undo data back, and holds block-
// file statistics no older than either database's.
#include "flush_env.h"

#include "storage/undo.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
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

    bool Load()
    {
        OpenDatabases();
        if (!LoadBlockIndex(Params()) || !InitBlockIndex(Params())) return false;
        CValidationState state;
        return ActivateBestChain(state, Params(), std::shared_ptr<const CBlock>());
    }

    void Close()
    {
        UnloadBlockIndex();
        CloseDatabases();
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
                const int32_t nHeight = parent.nHeight;
                if (write(fd, &nHeight, sizeof(nHeight)) != sizeof(nHeight)) _exit(4);
            }
        }
    }
};

TEST_F(CrashRestartTest, KilledAtRandomMomentsEveryRestartLoadsAConsistentChain)
{
    Close();
    const uint32_t nTimeFirst = static_cast<uint32_t>(GetTime() - 100000);
    std::mt19937 rng(36);
    int nReported = 0;
    for (int nRun = 0; nRun < 20; nRun++) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(fds[0]);
            Feed(fds[1], nTimeFirst);
        }
        close(fds[1]);
        // Wait for one report, then kill after a random while.
        int32_t nHeight = 0;
        ASSERT_EQ(read(fds[0], &nHeight, sizeof(nHeight)), static_cast<ssize_t>(sizeof(nHeight))) << "run " << nRun;
        usleep(std::uniform_int_distribution<int>(0, 40000)(rng));
        ASSERT_EQ(kill(pid, SIGKILL), 0);
        int nStatus = 0;
        ASSERT_EQ(waitpid(pid, &nStatus, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(nStatus)) << "run " << nRun << " status " << nStatus;
        while (read(fds[0], &nHeight, sizeof(nHeight)) == static_cast<ssize_t>(sizeof(nHeight)))
            nReported = std::max(nReported, static_cast<int>(nHeight));
        nReported = std::max(nReported, static_cast<int>(nHeight));
        close(fds[0]);

        ASSERT_TRUE(Load()) << "run " << nRun;
        {
            LOCK(cs_main);
            EXPECT_EQ(chainActive.Tip()->GetBlockHash(), pcoinsTip->GetBestBlock()) << "run " << nRun;
            EXPECT_GE(chainActive.Height(), nReported) << "run " << nRun;
            for (int h = 1; h <= chainActive.Height(); h++) {
                const CBlockIndex* pindex = chainActive[h];
                CBlock block;
                CBlockUndo undo;
                EXPECT_TRUE(ReadBlockFromDisk(block, pindex, Params().Consensus())) << "height " << h;
                EXPECT_TRUE(UndoReadFromDisk(undo, pindex->GetUndoPos(), pindex->pprev->GetBlockHash()))
                    << "height " << h;
            }
            for (int nFile = 0; nFile <= nLastBlockFile; nFile++) {
                for (CBlockTreeDB* db : {pblocktree, pminiblocktree}) {
                    CBlockFileInfo info;
                    if (!db->ReadBlockFileInfo(nFile, info)) continue;
                    EXPECT_GE(vinfoBlockFile[nFile].nBlockCount, info.nBlockCount) << "run " << nRun;
                    EXPECT_GE(vinfoBlockFile[nFile].nBlockBytes, info.nBlockBytes) << "run " << nRun;
                    EXPECT_GE(vinfoBlockFile[nFile].nUndoBytes, info.nUndoBytes) << "run " << nRun;
                }
            }
        }
        Close();
    }
    EXPECT_GT(nReported, 20);
}

} // namespace
