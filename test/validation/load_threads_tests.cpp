// Loading the block index with the script-check threads' cores reading the
// records: whatever their number, every entry, link, derived field, candidate,
// unlinked pair, best header and both tips come out the same.
#include "flush_env.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace load_threads_tests {

using namespace test;

// Builds one block index on disk, then unloads and reloads it with different values of
// nScriptCheckThreads and compares the results. Snapshot turns the loaded globals into text, with
// HashOf standing in for pointers, because each load creates new entries whose addresses say
// nothing. The first load of the loop is the reference for the later ones. Each round must unload,
// set the thread count, load and only then take the snapshot.
class LoadThreadsTest : public FlushTest
{
protected:
    void TearDown() override
    {
        // The count is a global that the loop leaves at 7, or at an earlier value if an assertion
        // ends the test, so it is put back for whatever runs next.
        nScriptCheckThreads = 0;
        UnloadBlockIndex();
        FlushTest::TearDown();
    }

    // A null pointer gives "-", so a missing link differs from any real hash in a snapshot.
    static std::string HashOf(const CBlockIndex* pindex) { return pindex ? pindex->GetBlockHash().ToString() : "-"; }
    static std::string HashOf(const CMiniBlockIndex* pindex)
    {
        return pindex ? pindex->GetBlockHash().ToString() : "-";
    }

    /** Everything the load sets, as text keyed by what it describes. */
    static std::map<std::string, std::string> Snapshot()
    {
        LOCK(cs_main);
        std::map<std::string, std::string> mapState;
        for (const auto& item : mapBlockIndex) {
            const CBlockIndex* p = item.second;
            // The prefixes "full " and "mini " keep the two indexes apart in one map.
            mapState["full " + item.first.ToString()] = strprintf(
                "h=%d file=%d data=%u undo=%u v=%d merkle=%s time=%u bits=%08x nonce=%u status=%u tx=%u chaintx=%u "
                "work=%s timemax=%u seq=%d prev=%s skip=%s",
                p->nHeight, p->nFile, p->nDataPos, p->nUndoPos, p->nVersion, p->hashMerkleRoot.ToString(), p->nTime,
                p->nBits, p->nNonce, p->nStatus, p->nTx, p->nChainTx, p->nChainWork.GetHex(), p->nTimeMax,
                p->nSequenceId, HashOf(p->pprev), HashOf(p->pskip));
        }
        for (const auto& item : mapMiniBlockIndex) {
            const CMiniBlockIndex* p = item.second;
            mapState["mini " + item.first.ToString()] =
                strprintf("h=%d status=%u tx=%u time=%u prev=%s prevmini=%s", p->nHeight, p->nStatus, p->nTx,
                          p->nTime, HashOf(p->pprev), HashOf(p->pprevMini));
        }
        std::string strCandidates;
        // Joined in the set's own order, so a changed candidate order shows up as well as a
        // changed member.
        for (const CBlockIndex* p : setBlockIndexCandidates) strCandidates += HashOf(p) + " ";
        mapState["candidates"] = strCandidates;
        std::string strUnlinked;
        for (const auto& item : mapBlocksUnlinked) strUnlinked += HashOf(item.first) + ">" + HashOf(item.second) + " ";
        mapState["unlinked"] = strUnlinked;
        mapState["best header"] = HashOf(pindexBestHeader);
        mapState["best invalid"] = HashOf(pindexBestInvalid);
        mapState["tip"] = HashOf(chainActive.Tip());
        mapState["mini tip"] = HashOf(miniChainActive.Tip());
        return mapState;
    }
};

TEST_F(LoadThreadsTest, EveryThreadCountLoadsTheSameIndex)
{
    {
        LOCK(cs_main);
        ASSERT_TRUE(LoadBlockIndex(Params()));
    }
    ASSERT_TRUE(InitBlockIndex(Params()));
    CValidationState stateGenesis;
    ASSERT_TRUE(ActivateBestChain(stateGenesis, Params(), std::shared_ptr<const CBlock>()));
    // Stored blocks on the active chain, a stored fork with less work, a
    // header-only branch, and mini entries.
    CBlockIndex* ptip;
    {
        LOCK(cs_main);
        ptip = chainActive.Tip();
    }
    BlockParent parent = BlockParent::Of(ptip);
    // Element i is the block at height i, starting with genesis at 0.
    std::vector<BlockParent> vParents{parent};
    for (int i = 0; i < 12; i++) {
        const CBlock block = BuildBlock<CBlock>(parent, BlockContents());
        ASSERT_TRUE(ProcessNewBlock(Params(), std::make_shared<const CBlock>(block), true, nullptr));
        parent = BlockParent::Of(block, parent.nHeight + 1);
        vParents.push_back(parent);
    }
    // The fork leaves at height 5 and its four blocks reach height 9, short of the active chain's
    // 12.
    BlockParent fork = vParents[5];
    for (int i = 0; i < 4; i++) {
        BlockContents contents;
        contents.nTime = fork.nTime + 2; // not the active chain's block
        const CBlock block = BuildBlock<CBlock>(fork, contents);
        ASSERT_TRUE(ProcessNewBlock(Params(), std::make_shared<const CBlock>(block), true, nullptr));
        fork = BlockParent::Of(block, fork.nHeight + 1);
    }
    {
        LOCK(cs_main);
        ptip = chainActive.Tip();
        ASSERT_EQ(ptip->nHeight, 12);
        CBlockIndex* pheader = ptip;
        for (int i = 0; i < 3; i++) {
            CValidationState state;
            // The new entry is written back to pheader, so the three headers form a chain at
            // heights 13 to 15.
            ASSERT_TRUE(AcceptBlockHeader(MakeHeader(pheader, 0, 200 + i), state, Params(), &pheader));
        }
        CMiniBlockIndex* pmini = nullptr;
        for (int h = 1; h <= 5; h++) {
            pmini = AddToMiniBlockIndex(MakeHeader(ptip->GetAncestor(h), 0, 300 + h));
            ASSERT_NE(pmini, nullptr);
            miniChainActive.SetTip(pmini);
        }
    }
    // The reloads see only what is on disk, so the entries built above must be written before the
    // first unload.
    FlushStateToDisk();
    const std::string strTip = HashOf(ptip); // the entry goes with the first unload

    std::map<std::string, std::string> mapFirst;
    for (const int nThreads : {0, 1, 3, 7}) {
        UnloadBlockIndex();
        nScriptCheckThreads = nThreads;
        {
            LOCK(cs_main);
            ASSERT_TRUE(LoadBlockIndex(Params())) << nThreads;
        }
        const std::map<std::string, std::string> mapState = Snapshot();
        // Empty only in the first round, since a snapshot holds at least its six fixed keys:
        // candidates, unlinked, best header, best invalid and the two tips.
        if (mapFirst.empty()) {
            mapFirst = mapState;
            // The index is the one built: 13 + 4 + 3 full entries, 5 mini, the tip a candidate.
            EXPECT_EQ(mapState.size(), 20u + 5u + 6u);
            EXPECT_EQ(mapState.at("tip"), strTip);
            // A hash prints as 64 hex digits and a null tip as "-", so the length shows that a
            // mini tip was loaded.
            EXPECT_EQ(mapState.at("mini tip").size(), 64u);
            EXPECT_NE(mapState.at("candidates").find(strTip), std::string::npos);
            continue;
        }
        EXPECT_EQ(mapState, mapFirst) << nThreads;
    }
}

} // namespace load_threads_tests
