// A child indexes headers and mini headers and flushes after each round,
// reporting every finished flush over a pipe, until it is killed with SIGKILL
// at a random moment. What was reported must be on disk, "miniindex"'s file
// statistics must never be older than "index"'s, and every mini entry's
// parent full block must have its record in "index".
#include "chainstate_env.h"

#include "storage/blockstore_env.h"
#include "storage/coins.h"
#include "storage/txdb.h"

#include <csignal>
#include <cstring>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

using namespace test;

namespace {

/** One report: the number of hashes, then a kind byte ('b' full, 'm' mini) and 32 bytes each. */
void Report(int fd, const std::vector<std::pair<char, uint256>>& vWritten)
{
    // The first four bytes are a placeholder that the count overwrites in native byte order, which
    // is enough because the reader is the parent process on the same machine. Five entries make a
    // message of 4 + 5 * 33 = 169 bytes.
    std::string msg(4, '\0');
    const uint32_t n = static_cast<uint32_t>(vWritten.size());
    std::memcpy(&msg[0], &n, 4);
    for (const auto& entry : vWritten) {
        msg += entry.first;
        msg.append(reinterpret_cast<const char*>(entry.second.begin()), 32);
    }
    if (write(fd, msg.data(), msg.size()) != static_cast<ssize_t>(msg.size())) _exit(3);
}

} // namespace

class FlushCrashTest : public ChainStateTest
{
protected:
    // Must not return: the child is a fork of the test process and would otherwise run on into the
    // parent's half of the test. That also keeps coinsdb, a local that pcoinsTip points to, alive
    // until the kill.
    [[noreturn]] void RunChild(int fd)
    {
        FreeBytes() = uint64_t{1} << 40;
        SetFreeSpaceQuery(ReportFreeBytes);
        fPrintToDebugLog = false;
        pblocktree = new CBlockTreeDB(1 << 20, false, false, "index");
        pminiblocktree = new CBlockTreeDB(1 << 20, false, false, "miniindex");
        CCoinsViewDB coinsdb(1 << 20);
        pcoinsTip = new CCoinsViewCache(&coinsdb);
        fCheckBlockIndex = false;
        ActivateGenesis();
        CBlockIndex* ptip = pgenesis;
        for (unsigned int nRound = 1;; nRound++) {
            std::vector<std::pair<char, uint256>> vWritten;
            {
                // Both locks cover the changes and the copying of the dirty sets, so vWritten
                // names what this round's flush has to write.
                LOCK2(cs_main, cs_LastBlockFile);
                ptip = AcceptChain(ptip, 3);
                CMiniBlockIndex* pmini = AddToMiniBlockIndex(MakeHeader(ptip, 0, nRound));
                miniChainActive.SetTip(pmini);
                // Taken before the flush, while the sets still hold the entries waiting to be
                // written.
                for (CBlockIndex* p : setDirtyBlockIndex) vWritten.emplace_back('b', p->GetBlockHash());
                for (CMiniBlockIndex* p : setDirtyMiniBlockIndex) vWritten.emplace_back('m', p->GetBlockHash());
                if (vinfoBlockFile.empty()) vinfoBlockFile.resize(1);
                // The height field serves as a round counter: after round 7 it holds 7, which the
                // parent can compare with the number of reports and between the two databases.
                vinfoBlockFile[0].nHighestHeight = nRound;
                setDirtyFileInfo.insert(0);
            }
            CValidationState state;
            if (!FlushStateToDisk(state, FlushStateMode::ALWAYS)) _exit(2);
            // Sent only once the flush has succeeded. A kill between the two leaves data on disk
            // that was never reported, which the checks allow.
            Report(fd, vWritten);
        }
    }
};

TEST_F(FlushCrashTest, KilledAtRandomMomentsLosesNothingReported)
{
    std::mt19937 rng(std::random_device{}());
    for (int nRun = 0; nRun < 4; nRun++) {
        SCOPED_TRACE(nRun);
        // Each run starts without the previous run's records, which could otherwise satisfy the
        // checks.
        const fs::path blocks = GetDataDir() / "blocks";
        fs::remove_all(blocks);
        fs::remove_all(GetDataDir() / "chainstate");
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(fds[0]);
            RunChild(fds[1]);
        }
        // While the parent held a write end, the draining read after the kill would never see the
        // end of the pipe.
        close(fds[1]);

        // Read a random number of reports, wait a random moment, kill.
        std::string buffer;
        const size_t nReportsBeforeKill = 1 + rng() % 12;
        size_t nReports = 0;
        // Parses the whole buffer afresh on each call, so the count and the list are rebuilt
        // rather than added to. A message cut off at the end stays in the buffer until more bytes
        // arrive.
        auto parse = [&](std::vector<std::pair<char, uint256>>& vAll) {
            size_t nPos = 0;
            nReports = 0;
            vAll.clear();
            while (buffer.size() - nPos >= 4) {
                uint32_t n = 0;
                std::memcpy(&n, &buffer[nPos], 4);
                // With n = 4 a message needs 136 bytes; with fewer left it is not counted. nPos
                // moves only past complete messages, so the unsigned subtraction cannot wrap.
                if (buffer.size() - nPos < 4 + n * 33u) break;
                for (uint32_t i = 0; i < n; i++) {
                    const char* p = &buffer[nPos + 4 + i * 33];
                    uint256 hash;
                    std::memcpy(hash.begin(), p + 1, 32);
                    vAll.emplace_back(p[0], hash);
                }
                nPos += 4 + n * 33;
                nReports++;
            }
        };
        std::vector<std::pair<char, uint256>> vReported;
        char chunk[4096];
        while (nReports < nReportsBeforeKill) {
            const ssize_t n = read(fds[0], chunk, sizeof(chunk));
            ASSERT_GT(n, 0) << "the child ended early";
            buffer.append(chunk, n);
            parse(vReported);
        }
        usleep(rng() % 20000);
        kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // Tells the kill apart from a child that ended itself through _exit after a failed flush
        // or write.
        ASSERT_TRUE(WIFSIGNALED(status));
        // Bytes already in the pipe outlive the writer, and a report among them is as binding as
        // those read before the kill.
        for (ssize_t n; (n = read(fds[0], chunk, sizeof(chunk))) > 0;) buffer.append(chunk, n);
        close(fds[0]);
        parse(vReported);
        ASSERT_GE(vReported.size(), 4u);

        CBlockTreeDB full(1 << 20, false, false, "index");
        CBlockTreeDB mini(1 << 20, false, false, "miniindex");
        for (const auto& entry : vReported) {
            CBlockTreeDB& db = entry.first == 'b' ? full : mini;
            EXPECT_TRUE(db.Exists(std::make_pair(DB_BLOCK_INDEX, entry.second))) << entry.first;
        }
        CBlockFileInfo infoFull, infoMini;
        ASSERT_TRUE(full.ReadBlockFileInfo(0, infoFull));
        ASSERT_TRUE(mini.ReadBlockFileInfo(0, infoMini));
        // "miniindex" may be ahead but not behind: 8 there against 7 in "index" passes, 7 against
        // 8 fails.
        EXPECT_GE(infoMini.nHighestHeight, infoFull.nHighestHeight);
        // Five complete reports require at least round 5 on disk; 6 is fine when the kill fell
        // between a flush and its report.
        EXPECT_GE(infoFull.nHighestHeight, nReports);

        // The maps own the entries the loader asks for; a repeated hash gets the same object, a
        // null hash none.
        std::map<uint256, std::unique_ptr<CMiniBlockIndex>> mapMini;
        std::map<uint256, std::unique_ptr<CBlockIndex>> mapFull;
        ASSERT_TRUE(mini.LoadMiniBlockIndexGuts(
            [&](const uint256& hash) -> CMiniBlockIndex* {
                if (hash.IsNull()) return nullptr;
                auto& p = mapMini[hash];
                if (!p) p.reset(new CMiniBlockIndex());
                return p.get();
            },
            [&](const uint256& hash) -> CBlockIndex* {
                if (hash.IsNull()) return nullptr;
                auto& p = mapFull[hash];
                if (!p) p.reset(new CBlockIndex());
                return p.get();
            }));
        // mapFull holds just the full-block hashes that loading the mini entries asked for, so
        // each needs a record in "index".
        for (const auto& entry : mapFull) EXPECT_TRUE(full.Exists(std::make_pair(DB_BLOCK_INDEX, entry.first)));
    }
}
