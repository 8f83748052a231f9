// Durability of the block files: a child process stores blocks of all three
// layouts and reports each position once a flush has committed it; it is
// killed at a random moment, and every reported block must read back.
#include "storage/blockstore_env.h"

#include "support/helpers.h"
#include "validation/chain.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

/** One committed block as the child reports it. */
struct Report {
    int32_t nHeight;
    int32_t nFile;
    // Offset of the block's serialized data, past the 8 bytes that open the record; ReadAs uses it
    // as nDataPos.
    uint32_t nPos;
    // Raw bytes rather than a uint256, so the struct can cross the pipe as it lies in memory: 4 +
    // 4 + 4 + 32 = 44 bytes.
    unsigned char hash[32];
};

// Heights select the layout through GetBlockLayout; RunChild's pick() % 6 has to match the number
// of entries.
const int HEIGHTS[] = {218017, 218018, 218019, 305521, 305522, 305523};

// Parent and child share the block pools by way of fork: the child stores from them, and the
// parent finds a reported block's size in its own copy by hash.
class DurabilityTest : public test::BlockStoreTest
{
protected:
    std::vector<CBlock> v1;
    std::vector<CBlock2> v2;
    std::vector<CBlock3> v3;

    void MakeBlocks()
    {
        for (int i = 0; i < 4; ++i) {
            v1.push_back(test::MakeBlock<CBlock>(rng, 1 + i));
            v2.push_back(test::MakeBlock<CBlock2>(rng, 1 + i));
            v3.push_back(test::MakeBlock<CBlock3>(rng, 1 + i));
        }
    }

    template <typename Block>
    void StoreAndNote(const Block& block, int nHeight, std::vector<Report>& pending)
    {
        CDiskBlockPos pos = Store(block, nHeight);
        Report r;
        r.nHeight = nHeight;
        r.nFile = pos.nFile;
        r.nPos = pos.nPos;
        const uint256 hash = block.GetHash();
        std::memcpy(r.hash, hash.begin(), 32);
        pending.push_back(r);
    }

    /** The child: stores blocks until killed, flushing every few and reporting what each flush committed. */
    [[noreturn]] void RunChild(int fd, unsigned int nSeed)
    {
        std::mt19937_64 pick(nSeed);
        // Blocks stored since the last flush. They may be lost in a kill, so nothing is promised
        // about them until they are reported.
        std::vector<Report> pending;
        for (unsigned int i = 0;; ++i) {
            const int nHeight = HEIGHTS[pick() % 6];
            const size_t n = pick() % 4;
            switch (GetBlockLayout(nHeight)) {
            case BlockLayout::BLOCK: StoreAndNote(v1[n], nHeight, pending); break;
            case BlockLayout::BLOCK2: StoreAndNote(v2[n], nHeight, pending); break;
            case BlockLayout::BLOCK3: StoreAndNote(v3[n], nHeight, pending); break;
            }
            // True at i = 2, 5, 8 and so on, so each flush covers three blocks.
            if (i % 3 == 2) {
                // _exit leaves without running the exit handlers and buffers inherited from the
                // test process; codes 3 and 4 then show up in the parent's status check.
                if (!FlushBlockFile()) ::_exit(3);
                for (const Report& r : pending) {
                    // 44 bytes is below PIPE_BUF, so a kill cannot leave half a report in the
                    // pipe. If the pipe fills up, the child simply blocks here until it is killed.
                    if (::write(fd, &r, sizeof(r)) != static_cast<ssize_t>(sizeof(r))) ::_exit(4);
                }
                pending.clear();
            }
        }
    }

    template <typename Block>
    bool ReadAs(const Report& r, const uint256& hash)
    {
        CBlockIndex entry;
        entry.phashBlock = &hash;
        entry.nHeight = r.nHeight;
        entry.nFile = r.nFile;
        entry.nDataPos = r.nPos;
        entry.nStatus = BLOCK_HAVE_DATA;
        Block block;
        // A successful read is not enough: the hash must also be that of the block the child
        // stored there.
        return ReadBlockFromDisk(block, &entry, Consensus()) && block.GetHash() == hash;
    }

    bool ReadBack(const Report& r)
    {
        uint256 hash;
        std::memcpy(hash.begin(), r.hash, 32);
        // The same height-to-layout choice as in RunChild, so a block is read as the type it was
        // written as.
        switch (GetBlockLayout(r.nHeight)) {
        case BlockLayout::BLOCK: return ReadAs<CBlock>(r, hash);
        case BlockLayout::BLOCK2: return ReadAs<CBlock2>(r, hash);
        case BlockLayout::BLOCK3: return ReadAs<CBlock3>(r, hash);
        }
        return false;
    }

    /** Size of the record whose data starts at r. */
    unsigned int RecordSize(const Report& r)
    {
        uint256 hash;
        std::memcpy(hash.begin(), r.hash, 32);
        // The report carries no pool index, so the block is looked up by hash. The size leaves out
        // the 8 bytes before the data.
        for (const auto& b : v1) if (b.GetHash() == hash) return GetSerializeSize(b, STREAM_DISK, CLIENT_VERSION);
        for (const auto& b : v2) if (b.GetHash() == hash) return GetSerializeSize(b, STREAM_DISK, CLIENT_VERSION);
        for (const auto& b : v3) if (b.GetHash() == hash) return GetSerializeSize(b, STREAM_DISK, CLIENT_VERSION);
        ADD_FAILURE() << "unknown block";
        return 0;
    }
};

} // namespace

TEST_F(DurabilityTest, EveryReportedBlockSurvivesAKill)
{
    // Must come before the fork, or the parent would not know the child's blocks.
    MakeBlocks();
    std::mt19937_64 timing(std::random_device{}());
    for (int run = 0; run < 4; ++run) {
        test::ResetBlockFiles();
        fs::remove_all(GetDataDir() / "blocks");
        ResetLog();

        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(fds[0]);
            // Drawn from the child's copy of the generator; the parent's own advances with the
            // delay below, which gives the next run another seed.
            RunChild(fds[1], static_cast<unsigned int>(timing()));
        }
        ::close(fds[1]);

        // Wait for a first report, then kill after a random while.
        std::vector<Report> reports(1);
        // Blocks until the first flush is reported, so reports is never empty below. A child that
        // exits before that yields end of file and fails here.
        ASSERT_EQ(::read(fds[0], reports.data(), sizeof(Report)), static_cast<ssize_t>(sizeof(Report)));
        // From 0 to 99,999 microseconds, so under a tenth of a second.
        std::this_thread::sleep_for(std::chrono::microseconds(timing() % 100000));
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child status " << status;
        // Reports still in the pipe outlive the child. The loop ends at end of file, which comes
        // only because the parent closed its own write end.
        Report r;
        while (::read(fds[0], &r, sizeof(r)) == static_cast<ssize_t>(sizeof(r))) reports.push_back(r);
        ::close(fds[0]);

        for (const Report& rep : reports) {
            EXPECT_TRUE(ReadBack(rep)) << "run " << run << ": block at " << rep.nFile << "/" << rep.nPos;
        }
        EXPECT_EQ(LogText().find("ERROR"), std::string::npos);

        // Past the last reported block lies a whole record, a torn one, or the
        // pre-allocated zeros: never a crash, at most one error line.
        const Report& last = reports.back();
        Report tail = last;
        // Where the next record's data would start: with data at 8 and a size of 300, this one
        // ends at 308 and the next data begins at 316.
        tail.nPos = last.nPos + RecordSize(last) + 8;
        for (int nHeight : {218017, 218019, 305522}) {
            ResetLog();
            tail.nHeight = nHeight;
            // The result is ignored: tail still has the last block's hash, and the bytes here may
            // be anything, even that same block stored again.
            ReadBack(tail);
            const std::vector<std::string> lines = test::Lines(LogText());
            EXPECT_LE(std::count_if(lines.begin(), lines.end(),
                                    [](const std::string& l) { return l.find("ERROR") != std::string::npos; }),
                      1);
        }
    }
}
