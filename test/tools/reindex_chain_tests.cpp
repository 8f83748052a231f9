// A reindex of the long chain, extended as genchain -miniblocks=5 extends it
// (each of five more blocks listing a mini block built on the block below):
// both indexes and the chain state wiped, every blk file imported where it
// lies with the running total, then one activation; both indexes come back
// entry for entry, the mini blocks never as full entries, the same tip, and
// the blk files are left byte for byte as they were.
#include "tools/chain_fixture.h"

#include "storage/blockimport.h"
#include "util/blockbuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <tuple>
#include <vector>

namespace {

using namespace test;

/** (height, file, data offset) of every entry holding block data, sorted
 *  by hash: one vector for the 305,536 entries instead of a tree node each. */
typedef std::vector<std::pair<uint256, std::tuple<int, int, unsigned int>>> IndexPicture;

class ReindexChainTest : public ChainFixtureTest
{
protected:
    void TearDown() override
    {
        fReindex = false;
        ForgetWaitingBlocksForTest();
        ChainFixtureTest::TearDown();
    }

    static IndexPicture FullPicture()
    {
        IndexPicture picture;
        LOCK(cs_main);
        picture.reserve(mapBlockIndex.size());
        for (const auto& entry : mapBlockIndex) {
            const CBlockIndex* pindex = entry.second;
            if (pindex->nStatus & BLOCK_HAVE_DATA)
                picture.emplace_back(entry.first, std::make_tuple(pindex->nHeight, pindex->nFile, pindex->nDataPos));
        }
        std::sort(picture.begin(), picture.end());
        return picture;
    }

    static IndexPicture MiniPicture()
    {
        IndexPicture picture;
        LOCK(cs_main);
        for (const auto& entry : mapMiniBlockIndex) {
            const CMiniBlockIndex* pindex = entry.second;
            if (pindex->nStatus & BLOCK_HAVE_DATA)
                picture.emplace_back(entry.first, std::make_tuple(pindex->nHeight, pindex->nFile, pindex->nDataPos));
        }
        std::sort(picture.begin(), picture.end());
        return picture;
    }

    /** Wipes both indexes and the chain state, as "-reindex" does at start. */
    void WipeIndexes()
    {
        UnloadBlockIndex();
        CloseDatabases();
        ResetBlockFiles();
        fs::remove_all(GetDataDir() / "blocks" / "index");
        fs::remove_all(GetDataDir() / "blocks" / "miniindex");
        fs::remove_all(GetDataDir() / "chainstate");
        OpenDatabases();
        fReindex = true;
        LOCK(cs_main);
        ASSERT_TRUE(LoadBlockIndex(Params()));
        ASSERT_TRUE(InitBlockIndex(Params()));
    }

    /** Imports every blk file with its position and the running total; the
     *  number of blk files read. */
    int ReindexBlockFiles(int& nTotal)
    {
        int nFile = 0;
        for (; fs::exists(GetBlockPosFilename(CDiskBlockPos(nFile, 0), "blk")); nFile++) {
            CDiskBlockPos pos(nFile, 0);
            nTotal += LoadExternalBlockFile(Params(), OpenBlockFile(pos, true), &pos, nTotal);
        }
        fReindex = false;
        return nFile;
    }

    static bool SameFile(const fs::path& a, const fs::path& b)
    {
        FILE* fa = std::fopen(a.string().c_str(), "rb");
        FILE* fb = std::fopen(b.string().c_str(), "rb");
        bool fSame = fa && fb;
        std::vector<char> va(1 << 20), vb(1 << 20);
        while (fSame) {
            const size_t na = std::fread(va.data(), 1, va.size(), fa);
            const size_t nb = std::fread(vb.data(), 1, vb.size(), fb);
            fSame = na == nb && std::equal(va.begin(), va.begin() + na, vb.begin());
            if (na == 0) break;
        }
        if (fa) std::fclose(fa);
        if (fb) std::fclose(fb);
        return fSame;
    }
};

TEST_F(ReindexChainTest, ReindexOfTheLongChainWithMiniBlocksRebuildsTheSameIndexes)
{
    ASSERT_NO_FATAL_FAILURE(LoadChainFixture("full"));
    ASSERT_TRUE(ActivateChain());
    // Five more blocks, each listing a mini block that went through the
    // mini-block entry point on the block below it.
    std::vector<uint256> vMini;
    for (int i = 0; i < 5; i++) {
        BlockParent parent;
        {
            LOCK(cs_main);
            parent = BlockParent::Of(chainActive.Tip());
        }
        BlockContents mini;
        mini.strMiniBlocks = "Empty";
        const CBlock3 miniBlock = BuildBlock<CBlock3>(parent, mini);
        ASSERT_TRUE(ProcessNewMiniBlock(Params(), std::make_shared<const CBlock3>(miniBlock)));
        vMini.push_back(miniBlock.GetHash());
        BlockContents contents;
        contents.strMiniBlocks = miniBlock.GetHash().GetHex();
        const CBlock3 block = BuildBlock<CBlock3>(parent, contents);
        ASSERT_TRUE(ProcessNewBlock(Params(), std::make_shared<const CBlock3>(block), true, nullptr, false));
    }
    FlushStateToDisk();
    ASSERT_EQ(ActiveHeight(), CHAIN_FIXTURE_HEIGHT + 5);

    const IndexPicture fullBefore = FullPicture();
    const IndexPicture miniBefore = MiniPicture();
    ASSERT_EQ(fullBefore.size(), static_cast<size_t>(CHAIN_FIXTURE_HEIGHT + 6));
    ASSERT_EQ(miniBefore.size(), CHAIN_FIXTURE_MINI_TIP + vMini.size());
    uint256 hashTip;
    {
        LOCK(cs_main);
        hashTip = chainActive.Tip()->GetBlockHash();
    }
    // The blk files as they are now, to compare afterwards.
    std::vector<fs::path> vCopies;
    for (int n = 0; fs::exists(GetBlockPosFilename(CDiskBlockPos(n, 0), "blk")); n++) {
        vCopies.push_back(GetDataDir() / ("blk-before-" + std::to_string(n)));
        fs::copy_file(GetBlockPosFilename(CDiskBlockPos(n, 0), "blk"), vCopies.back());
    }

    ASSERT_NO_FATAL_FAILURE(WipeIndexes());
    int nTotal = 0;
    const int nFiles = ReindexBlockFiles(nTotal);
    ASSERT_EQ(static_cast<size_t>(nFiles), vCopies.size());
    EXPECT_EQ(nTotal, static_cast<int>(fullBefore.size() + miniBefore.size()));
    ASSERT_TRUE(ActivateChain());
    {
        LOCK(cs_main);
        EXPECT_EQ(chainActive.Tip()->GetBlockHash(), hashTip);
        for (const uint256& hash : vMini) EXPECT_EQ(mapBlockIndex.count(hash), 0u) << hash.ToString();
    }
    EXPECT_TRUE(FullPicture() == fullBefore);
    EXPECT_TRUE(MiniPicture() == miniBefore);
    for (int n = 0; n < nFiles; n++) {
        const fs::path blk = GetBlockPosFilename(CDiskBlockPos(n, 0), "blk");
        EXPECT_TRUE(SameFile(blk, vCopies[n])) << blk.string();
    }
}

} // namespace
