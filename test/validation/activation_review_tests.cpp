// Loading the block index from damaged or unusual records: block-file
// statistics of both block-tree databases whatever last-file records they
// hold and the reindex marker of either, heights that do not follow the
// links, and forgetting the fork record together with the index it points into.
#include "flush_env.h"

#include "base/warnings.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <limits>

namespace {

using namespace test;

class LoadReviewTest : public FlushTest
{
protected:
    /** Fresh, empty "index" and "miniindex" databases. */
    void FreshDatabases()
    {
        UnloadBlockIndex();
        CloseDatabases();
        fs::remove_all(GetDataDir() / "blocks" / "index");
        fs::remove_all(GetDataDir() / "blocks" / "miniindex");
        OpenDatabases();
    }

    static void WriteLastFile(CBlockTreeDB* db, int nLastFile)
    {
        ASSERT_TRUE(db->WriteBatchSync({}, nLastFile, std::vector<const CBlockIndex*>()));
    }

    static int Count(const std::string& strText, const std::string& strPart)
    {
        int n = 0;
        for (size_t pos = strText.find(strPart); pos != std::string::npos; pos = strText.find(strPart, pos + 1)) n++;
        return n;
    }
};

TEST_F(LoadReviewTest, LastFileRecordsOfBothDatabases)
{
    const int NONE = -2; // no last-file record written
    struct Case {
        const char* name;
        int nIndex;
        int nMini;
        bool fLoads;
        int nLastFile;
        // A reindex marker in either database makes the load reindex.
        bool fMarkerIndex = false;
        bool fMarkerMini = false;
    };
    for (const Case& c : {Case{"fresh directory", NONE, NONE, true, 0},
                          Case{"\"miniindex\" without a record keeps the number of \"index\"", 3, NONE, true, 3},
                          Case{"the number of \"miniindex\" wins", 3, 1, true, 1},
                          Case{"negative in \"index\"", -1, NONE, false, 0},
                          Case{"negative in \"miniindex\"", 0, -1, false, 0},
                          Case{"largest int", std::numeric_limits<int>::max(), NONE, false, 0},
                          Case{"reindex marker in \"index\" only", NONE, NONE, true, 0, true, false},
                          Case{"reindex marker in \"miniindex\" only", NONE, NONE, true, 0, false, true}}) {
        FreshDatabases();
        if (c.nIndex != NONE) WriteLastFile(pblocktree, c.nIndex);
        if (c.nMini != NONE) WriteLastFile(pminiblocktree, c.nMini);
        if (c.fMarkerIndex) ASSERT_TRUE(pblocktree->WriteReindexing(true));
        if (c.fMarkerMini) ASSERT_TRUE(pminiblocktree->WriteReindexing(true));
        fReindex = false;
        const size_t nLogBefore = LogText().size();
        bool fLoaded;
        {
            LOCK(cs_main);
            fLoaded = LoadBlockIndex(Params());
        }
        const bool fReindexAfter = fReindex;
        fReindex = false;
        ASSERT_EQ(fLoaded, c.fLoads) << c.name;
        if (!c.fLoads) continue;
        EXPECT_EQ(fReindexAfter, c.fMarkerIndex || c.fMarkerMini) << c.name;
        LOCK(cs_LastBlockFile);
        EXPECT_EQ(nLastBlockFile, c.nLastFile) << c.name;
        EXPECT_EQ(vinfoBlockFile.size(), static_cast<size_t>(c.nLastFile + 1)) << c.name;
        // Both databases report, each with the two lines, whether or not it holds a record.
        const std::string strLog = LogText().substr(nLogBefore);
        EXPECT_EQ(Count(strLog, "LoadBlockIndexDB: last block file = "), 2) << c.name;
        EXPECT_EQ(Count(strLog, strprintf("LoadBlockIndexDB: last block file = %d\n", c.nLastFile)), 1 + (c.nMini == NONE))
            << c.name;
        EXPECT_EQ(Count(strLog, "LoadBlockIndexDB: last block file info: CBlockFileInfo("), 2) << c.name;
    }
}

TEST_F(LoadReviewTest, HeightsThatDoNotFollowTheLinksFailTheLoad)
{
    struct Case {
        const char* name;
        int nFirst;  // height stored for a header on the genesis block
        int nSecond; // height stored for a header on the first, or -1 for none
    };
    for (const Case& c : {Case{"a child stored below its parent", 3, 1}, Case{"a gap above the parent", 7, -1}}) {
        FreshDatabases();
        ASSERT_TRUE(InitBlockIndex(Params())) << c.name;
        CBlockIndex* pgenesisLoaded;
        {
            LOCK(cs_main);
            pgenesisLoaded = mapBlockIndex.at(Params().Consensus().hashGenesisBlock);
        }
        const CBlockHeader headerFirst = MakeHeader(pgenesisLoaded, 0, 1);
        const uint256 hashFirst = headerFirst.GetHash();
        CBlockIndex first(headerFirst);
        first.phashBlock = &hashFirst;
        first.pprev = pgenesisLoaded;
        first.nHeight = c.nFirst;
        first.nStatus = BLOCK_VALID_TREE;
        std::vector<const CBlockIndex*> vEntries{&first};
        const CBlockHeader headerSecond = MakeHeader(BlockParent::Of(&first), 0, 2);
        const uint256 hashSecond = headerSecond.GetHash();
        CBlockIndex second(headerSecond);
        second.phashBlock = &hashSecond;
        second.pprev = &first;
        second.nHeight = c.nSecond;
        second.nStatus = BLOCK_VALID_TREE;
        if (c.nSecond >= 0) vEntries.push_back(&second);
        ASSERT_TRUE(pblocktree->WriteBatchSync({}, 0, vEntries)) << c.name;

        UnloadBlockIndex();
        LOCK(cs_main);
        EXPECT_FALSE(LoadBlockIndex(Params())) << c.name;
        EXPECT_THAT(LogText(), ::testing::HasSubstr(strprintf("LoadBlockIndexDB: block %s at height %d does not "
                                                              "follow its predecessor",
                                                              (c.nSecond >= 0 ? hashSecond : hashFirst).ToString(),
                                                              c.nSecond >= 0 ? c.nSecond : c.nFirst)))
            << c.name;
    }
}

TEST_F(LoadReviewTest, UnloadingForgetsTheForkRecord)
{
    // A tip of recent time, out of the initial download, and a large fork on block 2.
    auto chain = [](CBlockIndex* pparent, int n, uint32_t nSalt) {
        LOCK(cs_main);
        for (int i = 0; i < n; i++) {
            CValidationState state;
            CBlockIndex* pindex = nullptr;
            const uint32_t nTime = std::max(pparent->nTime + 1, static_cast<uint32_t>(GetTime() - 100));
            EXPECT_TRUE(AcceptBlockHeader(MakeHeader(pparent, nTime, nSalt + i), state, Params(), &pindex));
            pparent = pindex;
        }
        return pparent;
    };
    CBlockIndex* ptip = chain(ActivateGenesis(), 10, 100);
    CBlockIndex* pforkTip = chain(ptip->GetAncestor(2), 8, 200);
    {
        LOCK(cs_main);
        chainActive.SetTip(ptip);
        ASSERT_FALSE(IsInitialBlockDownload());
        CheckForkWarningConditionsOnNewFork(pforkTip);
        ASSERT_EQ(pindexBestForkTip, pforkTip);
    }
    ASSERT_TRUE(GetfLargeWorkForkFound());

    UnloadBlockIndex();
    {
        LOCK(cs_main);
        EXPECT_EQ(pindexBestForkTip, nullptr);
        EXPECT_EQ(pindexBestForkBase, nullptr);
    }
    // The next evaluation on a new index sees no fork (and reads no freed entry).
    CBlockIndex* pnewTip = chain(ActivateGenesis(), 3, 300);
    {
        LOCK(cs_main);
        chainActive.SetTip(pnewTip);
        CheckForkWarningConditions();
    }
    EXPECT_FALSE(GetfLargeWorkForkFound());
    SetfLargeWorkForkFound(false);
}

} // namespace
