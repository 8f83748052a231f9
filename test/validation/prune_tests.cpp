// Pruning: which files the selectors choose over statistics set by the test,
// their log lines, and what a pruning flush leaves in both block-tree
// databases and on disk.
#include "flush_env.h"

#include "storage/leveldb_raw.h"
#include "storage/prune.h"
#include "support/file_limit.h"

#include <fstream>

using namespace test;

namespace {

const uint64_t MiB = 1024 * 1024;

struct FileStats {
    // SetFiles narrows this to unsigned int, so a size has to stay under 4 GiB; the largest used
    // here is 1000 MiB.
    uint64_t nBlockBytes;
    unsigned int nHighestHeight;
};

} // namespace

// Lets a test choose the file table and tip height directly, so that the selectors can be run at
// sizes and heights no test could build with real blocks. The pruning globals outlive a test,
// hence TearDown puts them back.
class PruneTest : public FlushTest
{
protected:
    const uint256 hashTip = uint256S("7ee");
    // The active chain points at this entry, and the entry at hashTip, so both are members rather
    // than locals of SetFiles.
    CBlockIndex tipEntry;

    void SetUp() override
    {
        FlushTest::SetUp();
        fPruneMode = true;
    }

    void TearDown() override
    {
        fPruneMode = false;
        nPruneTarget = 0;
        fHavePruned = false;
        FlushTest::TearDown();
    }

    /** The file table as given, the last entry being the file appended to,
     *  and an active chain whose tip is at nTipHeight. */
    void SetFiles(const std::vector<FileStats>& vFiles, int nTipHeight)
    {
        LOCK2(cs_main, cs_LastBlockFile);
        vinfoBlockFile.assign(vFiles.size(), CBlockFileInfo());
        for (size_t i = 0; i < vFiles.size(); i++) {
            vinfoBlockFile[i].nBlockBytes = static_cast<unsigned int>(vFiles[i].nBlockBytes);
            vinfoBlockFile[i].nHighestHeight = vFiles[i].nHighestHeight;
            // A file of zero bytes counts as holding no blocks, like one already pruned.
            vinfoBlockFile[i].nBlockCount = vFiles[i].nBlockBytes ? 1 : 0;
        }
        nLastBlockFile = static_cast<int>(vFiles.size()) - 1;
        tipEntry.nHeight = nTipHeight;
        tipEntry.phashBlock = &hashTip;
        chainActive.SetTip(&tipEntry);
    }

    /** Runs the automatic selector with the "prune" category on. */
    std::set<int> Select()
    {
        std::set<int> setChosen;
        OnNewThread([&] { FindFilesToPrune(setChosen, Params().PruneStartHeight()); });
        return setChosen;
    }

    /** Small real blk and rev files for each number. */
    void WriteFiles(int nFiles)
    {
        fs::create_directories(GetDataDir() / "blocks");
        for (int n = 0; n < nFiles; n++) {
            for (const char* prefix : {"blk", "rev"}) std::ofstream(GetBlockPosFilename(CDiskBlockPos(n, 0), prefix).string()) << "data";
        }
    }

    static bool Exists(int n) { return fs::exists(GetBlockPosFilename(CDiskBlockPos(n, 0), "blk")); }
};

// The selector clears the table entries of the files it chooses, so each case sets the whole table
// anew. An empty strLine means that the log line is not compared.
TEST_F(PruneTest, AutomaticSelection)
{
    CloseDatabases();
    SetArgs({"-datadir=" + tmp.path(), "-debug=prune"});
    SetLogSwitchesFromArgs();
    OpenDatabases();
    LogText();
    struct Case {
        const char* name;
        std::vector<FileStats> vFiles;
        int nTip;
        uint64_t nTarget;
        std::set<int> expected;
        std::string strLine;
    } cases[] = {
        {"under the target with the buffer",
         {{100 * MiB, 10}, {100 * MiB, 20}, {100 * MiB, 30}, {100 * MiB, 40}, {100 * MiB, 50}},
         5000, 550 * MiB, {},
         "Prune: target=550MiB actual=500MiB diff=50MiB max_prune_height=4712 removed 0 blk/rev pairs\n"},
        {"chain not above the prune-after height", {{400 * MiB, 10}, {400 * MiB, 20}}, 1000, 1 * MiB, {}, ""},
        {"ascending, stopping below the target",
         {{40 * MiB, 10}, {40 * MiB, 20}, {40 * MiB, 30}, {40 * MiB, 40}, {10 * MiB, 50}},
         5000, 100 * MiB, {0, 1, 2},
         "Prune: target=100MiB actual=50MiB diff=50MiB max_prune_height=4712 removed 3 blk/rev pairs\n"},
        {"the file appended to is never chosen", {{10 * MiB, 10}, {1000 * MiB, 20}}, 5000, 550 * MiB, {0}, ""},
        {"the kept depth", {{0, 0}, {MiB, 4712}, {MiB, 4713}, {MiB, 10}}, 5000, 1, {1}, ""},
    };
    // The height limit in the lines is 5000 - 288 = 4712. In the ascending case the files hold 170
    // MiB; after files 0 and 1 go, 90 MiB are left, already under the target of 100, yet file 2
    // goes too because the buffer is added to the usage. That leaves 50 MiB. In the last case the
    // target of one byte never stops the selection, so only the rules for single files decide:
    // file 0 is empty, 4713 is one above the limit, and file 3 is the one appended to.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetFiles(c.vFiles, c.nTip);
        nPruneTarget = c.nTarget;
        // The log keeps growing over the cases, so only what follows this length belongs to the
        // current one.
        const size_t nLogBefore = LogText().size();
        EXPECT_EQ(Select(), c.expected);
        const std::string strLog = LogText().substr(nLogBefore);
        if (!c.strLine.empty()) {
            EXPECT_NE(strLog.find(c.strLine), std::string::npos) << strLog;
        }
        if (c.nTip <= 1000) {
            EXPECT_EQ(strLog.find("Prune:"), std::string::npos);
        }
        for (int n : c.expected) EXPECT_EQ(vinfoBlockFile[n].nBlockBytes, 0u);
    }
}

TEST_F(PruneTest, ManualPruningThroughTheFlush)
{
    ActivateGenesis();
    CBlockIndex* pheader = AcceptChain(pgenesis, 3);
    CMiniBlockIndex* pmini = nullptr;
    {
        LOCK(cs_main);
        // An entry of each index lies in a file about to be pruned, so the flush has data
        // positions and status bits to clear in both databases.
        pmini = AddToMiniBlockIndex(MakeHeader(pgenesis, 0, 3));
        for (CBlockIndex* p : {pheader, pheader->pprev}) {
            p->nFile = p == pheader ? 3 : 2;
            p->nStatus |= BLOCK_HAVE_DATA | BLOCK_HAVE_UNDO;
            p->nDataPos = 8;
            p->nUndoPos = 16;
        }
        pmini->nFile = 3;
        pmini->nStatus |= BLOCK_HAVE_DATA;
        pmini->nDataPos = 500;
    }
    // Heights are deliberately not in file order: file 0 at 1500 is kept without ending the scan,
    // and files 3 and 4 lie on either side of the limit of 1000, which is inclusive. This replaces
    // the tip, so it follows the calls that build on the genesis block.
    SetFiles({{MiB, 1500}, {0, 0}, {MiB, 900}, {MiB, 1000}, {MiB, 1001}, {MiB, 4999}}, 5000);
    WriteFiles(6);

    PruneBlockFilesManual(1000);
    EXPECT_FALSE(ShutdownRequested());
    // File 1 is on disk but empty in the table, so it is not chosen and stays.
    for (int n = 0; n < 6; n++) EXPECT_EQ(Exists(n), n != 2 && n != 3) << n;
    const std::string strLog = LogText();
    EXPECT_NE(strLog.find("Prune (Manual): prune_height=1000 removed 2 blk/rev pairs\n"), std::string::npos);
    EXPECT_NE(strLog.find("Prune: UnlinkPrunedFiles deleted blk/rev (00002)\n"), std::string::npos);
    EXPECT_NE(strLog.find("Prune: UnlinkPrunedFiles deleted blk/rev (00003)\n"), std::string::npos);
    EXPECT_TRUE(fHavePruned);

    // Again to the same height: nothing; the flag is not written a second time.
    ASSERT_TRUE(pblocktree->Erase(std::make_pair(DB_FLAG, std::string("prunedblockfiles"))));
    const size_t nLogBefore = LogText().size();
    PruneBlockFilesManual(1000);
    EXPECT_NE(LogText().substr(nLogBefore).find("Prune (Manual): prune_height=1000 removed 0 blk/rev pairs\n"),
              std::string::npos);
    PruneBlockFilesManual(1001);
    EXPECT_FALSE(Exists(4));
    bool fFlag = false;
    EXPECT_FALSE(pblocktree->ReadFlag("prunedblockfiles", fFlag));

    // The traces as stored.
    const uint256 hashFull = pheader->GetBlockHash();
    const uint256 hashMini = pmini->GetBlockHash();
    CloseDatabases();
    for (const char* name : {"index", "miniindex"}) {
        SCOPED_TRACE(name);
        const auto records = ReadRawLevelDB(Dir(name));
        // The key is 'F', the string's length 16 as one byte, then its 16 characters: 18 bytes.
        // The flag was erased from the other database above, so it is looked for in "miniindex"
        // only.
        std::string flagKey("F\x10prunedblockfiles", 18);
        if (std::string(name) == "miniindex") {
            ASSERT_EQ(records.count(flagKey), 1u);
            EXPECT_EQ(records.at(flagKey), "1");
        }
        for (int n : {2, 3, 4}) {
            std::string key("f");
            key += std::string(reinterpret_cast<const char*>(&n), 4);
            ASSERT_EQ(records.count(key), 1u);
            // A cleared file record is stored, not erased: seven fields, each a zero that takes
            // one byte.
            EXPECT_EQ(records.at(key), std::string(7, '\0'));
        }
        std::string key("b");
        const uint256& hash = std::string(name) == "index" ? hashFull : hashMini;
        key += std::string(reinterpret_cast<const char*>(hash.begin()), 32);
        ASSERT_EQ(records.count(key), 1u);
        const std::string& value = records.at(key);
        // version (3 bytes), height, status without bits 8/16, nTx; then the header directly.
        EXPECT_EQ(static_cast<unsigned char>(value[4]) & (BLOCK_HAVE_DATA | BLOCK_HAVE_UNDO), 0);
        // Height, status and nTx take one byte each, giving 86 and 118 bytes. The exact size shows
        // that no file number or position is stored once the status bits are cleared.
        EXPECT_EQ(value.size(), 3u + 3u + (std::string(name) == "index" ? 80u : 112u));
    }
}

TEST_F(PruneTest, AFailedIndexWriteDeletesNothing)
{
    // Pruning counts as already recorded, so no flag is written first and the failure comes from
    // the index write itself.
    fHavePruned = true;
    SetFiles({{MiB, 900}, {MiB, 4999}}, 5000);
    WriteFiles(2);
    CValidationState state;
    {
        // The limit ends with this block, before the checks. File 0 is chosen at height 1000, but
        // files are unlinked only after the index no longer refers to them, so a failed write must
        // leave it on disk.
        ScopedFileSizeLimit limit(0);
        EXPECT_FALSE(FlushStateToDisk(state, FlushStateMode::NONE, 1000));
    }
    EXPECT_EQ(state.GetRejectReason(), "Failed to write to block index database");
    EXPECT_TRUE(Exists(0));
    EXPECT_TRUE(ShutdownRequested());
}
