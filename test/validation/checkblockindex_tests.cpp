// The consistency check over a large tree with side branches, stored blocks,
// blocks waiting for an ancestor's data and a failed branch; and its stop on
// a broken invariant.
#include "chainstate_env.h"

#include "util/indextree.h"

using namespace test;

namespace {

/** The traces of a connected block with undo data. */
void MarkConnected(CBlockIndex* pindex)
{
    pindex->nTx = 1;
    pindex->nChainTx = (pindex->pprev ? pindex->pprev->nChainTx : 0) + 1;
    pindex->nStatus |= BLOCK_HAVE_DATA | BLOCK_HAVE_UNDO;
    pindex->RaiseValidity(BLOCK_VALID_SCRIPTS);
    pindex->nSequenceId = nBlockSequenceId++;
}

/** A block stored while an ancestor's data is still missing. */
void MarkStoredUnlinked(CBlockIndex* pindex)
{
    pindex->nTx = 1;
    pindex->nStatus |= BLOCK_HAVE_DATA;
    pindex->RaiseValidity(BLOCK_VALID_TRANSACTIONS);
    mapBlocksUnlinked.emplace(pindex->pprev, pindex);
}

} // namespace

class CheckBlockIndexTest : public ChainStateTest
{
protected:
    /** 2,000 entries: a main chain of 1,501 with data, a branch at 500 whose
     *  first 100 blocks are stored, a branch at 1,000 missing its first block's
     *  data, and a failed branch at 1,200. The tip is the main chain's end. */
    static Consensus::Params BuildTree(IndexTree& tree, CBlockIndex*& pheaderOnly)
    {
        LOCK(cs_main);
        CBlockIndex* ptip = tree.Extend(nullptr, 1501);
        std::vector<CBlockIndex*> vMain;
        for (CBlockIndex* p = ptip; p; p = p->pprev) vMain.insert(vMain.begin(), p);
        for (CBlockIndex* p : vMain) MarkConnected(p);

        CBlockIndex* pbranch = tree.Extend(vMain[500], 200, 0x20000000, vMain[500]->nTime + 1);
        for (CBlockIndex* p = pbranch; p; p = p->pprev) {
            if (p->nHeight <= 500) break;
            if (p->nHeight <= 600) MarkConnected(p);
        }
        pheaderOnly = pbranch;

        CBlockIndex* pwaiting = tree.Extend(vMain[1000], 100, 0x20000000, vMain[1000]->nTime + 1);
        for (CBlockIndex* p = pwaiting; p->nHeight > 1001; p = p->pprev) MarkStoredUnlinked(p);

        CBlockIndex* pfailed = tree.Extend(vMain[1200], 199, 0x20000000, vMain[1200]->nTime + 1);
        for (CBlockIndex* p = pfailed; p->nHeight > 1200; p = p->pprev)
            p->nStatus |= p->nHeight == 1201 ? BLOCK_FAILED_VALID : BLOCK_FAILED_CHILD;

        IndexTree::Activate(ptip);
        setBlockIndexCandidates.insert(ptip);
        Consensus::Params params = Params().Consensus();
        params.hashGenesisBlock = vMain[0]->GetBlockHash();
        return params;
    }
};

TEST_F(CheckBlockIndexTest, ConsistentTreePasses)
{
    IndexTree tree(true);
    CBlockIndex* pheaderOnly = nullptr;
    const Consensus::Params params = BuildTree(tree, pheaderOnly);
    ASSERT_EQ(mapBlockIndex.size(), 2000u);
    CheckBlockIndex(params);

    // Switched off, the check looks at nothing.
    fCheckBlockIndex = false;
    pheaderOnly->nStatus |= BLOCK_HAVE_UNDO;
    CheckBlockIndex(params);
    pheaderOnly->nStatus &= ~BLOCK_HAVE_UNDO;
    fCheckBlockIndex = true;
    {
        LOCK(cs_main);
        mapBlocksUnlinked.clear();
        setBlockIndexCandidates.clear();
        chainActive.SetTip(nullptr);
    }
}

TEST_F(CheckBlockIndexTest, BrokenInvariantsStopTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    IndexTree tree(true);
    CBlockIndex* pheaderOnly = nullptr;
    const Consensus::Params params = BuildTree(tree, pheaderOnly);

    pheaderOnly->nStatus |= BLOCK_HAVE_UNDO;
    EXPECT_DEATH(CheckBlockIndex(params), "BLOCK_HAVE_DATA");
    pheaderOnly->nStatus &= ~BLOCK_HAVE_UNDO;

    // A stored block on a missing ancestor that does not wait for it.
    CBlockIndex* pwaiting = nullptr;
    for (const auto& entry : mapBlocksUnlinked) pwaiting = entry.second;
    ASSERT_NE(pwaiting, nullptr);
    auto range = mapBlocksUnlinked.equal_range(pwaiting->pprev);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second == pwaiting) {
            mapBlocksUnlinked.erase(it);
            break;
        }
    }
    EXPECT_DEATH(CheckBlockIndex(params), "fUnlinked");
    {
        LOCK(cs_main);
        mapBlocksUnlinked.clear();
        setBlockIndexCandidates.clear();
        chainActive.SetTip(nullptr);
    }
}
