// The mini-block index and the mini chain: heights that follow the mini tip,
// ancestors, lookups, progress, and a mini chain set from a damaged index.
#include "chainstate_env.h"

using namespace test;

class MiniIndexTest : public ChainStateTest
{
protected:
    uint32_t nSalt = 1;

    /** A mini header on the full entry pparent, indexed. */
    CMiniBlockIndex* AddMini(const CBlockIndex* pparent)
    {
        LOCK(cs_main);
        return AddToMiniBlockIndex(MakeHeader(pparent, 0, nSalt++));
    }
};

TEST_F(MiniIndexTest, HeightsFollowTheMiniTip)
{
    ActivateGenesis();
    CBlockIndex* ptip = AcceptChain(pgenesis, 8);
    LOCK(cs_main);

    // The first mini header: height 1, no predecessor, the mini best header.
    CMiniBlockIndex* pfirst = AddMini(ptip->GetAncestor(1));
    ASSERT_NE(pfirst, nullptr);
    EXPECT_EQ(pfirst->nHeight, 1);
    EXPECT_EQ(pfirst->pprevMini, nullptr);
    EXPECT_EQ(pfirst->pprev, ptip->GetAncestor(1));
    EXPECT_EQ(pindexMiniBestHeader, pfirst);
    EXPECT_EQ(pfirst->nChainWork, ptip->GetAncestor(1)->nChainWork + GetBlockProof(*pfirst));
    EXPECT_EQ(pfirst->nStatus, static_cast<unsigned int>(BLOCK_VALID_TREE));
    EXPECT_TRUE(setDirtyMiniBlockIndex.count(pfirst));

    // Indexed twice: the same entry, and only the first line logged again.
    const CBlockHeader header = pfirst->GetBlockHeader();
    const size_t nBefore = LogText().size();
    EXPECT_EQ(AddToMiniBlockIndex(header), pfirst);
    EXPECT_EQ(LogText().substr(nBefore).find("AddToMiniBlockIndex (nVersion)"), std::string::npos);
    EXPECT_EQ(mapMiniBlockIndex.size(), 1u);

    miniChainActive.SetTip(pfirst);
    CMiniBlockIndex* pmini = pfirst;
    for (int h = 2; h <= 7; h++) {
        pmini = AddMini(ptip->GetAncestor(h));
        miniChainActive.SetTip(pmini);
    }
    ASSERT_EQ(miniChainActive.Height(), 7);

    // Tip 7 -> 8, even under a parent older than the tip's; two headers on one
    // tip share height and predecessor.
    CMiniBlockIndex* polder = AddMini(pgenesis);
    CMiniBlockIndex* ptwin = AddMini(ptip);
    for (CMiniBlockIndex* p : {polder, ptwin}) {
        EXPECT_EQ(p->nHeight, 8);
        EXPECT_EQ(p->pprevMini, pmini);
    }
    EXPECT_EQ(pindexMiniBestHeader, ptwin); // the most parent work, whatever the height

    // An empty mini chain over entries up to 12: the next gets 13.
    miniChainActive.SetTip(ptwin);
    for (int h = 9; h <= 12; h++) {
        CMiniBlockIndex* p = AddMini(ptip);
        miniChainActive.SetTip(p);
        EXPECT_EQ(p->nHeight, h);
    }
    CMiniBlockIndex* ptwelve = miniChainActive.Tip();
    miniChainActive.SetTip(nullptr);
    EXPECT_EQ(miniChainActive.Height(), -1);
    EXPECT_EQ(miniChainActive.Tip(), nullptr);
    CMiniBlockIndex* pthirteen = AddMini(ptip);
    EXPECT_EQ(pthirteen->nHeight, 13);
    EXPECT_EQ(pthirteen->pprevMini, ptwelve);

    // A mini tip below height 1 indexes nothing.
    CMiniBlockIndex blank;
    const uint256 hashBlank = uint256S("b1");
    blank.phashBlock = &hashBlank;
    miniChainActive.SetTip(&blank);
    const size_t nIndexed = mapMiniBlockIndex.size();
    EXPECT_EQ(AddMini(ptip), nullptr);
    EXPECT_EQ(mapMiniBlockIndex.size(), nIndexed);
    miniChainActive.SetTip(nullptr);
}

TEST_F(MiniIndexTest, AncestorsLookupsAndProgress)
{
    ActivateGenesis();
    LOCK(cs_main);
    CMiniBlockIndex* p = nullptr;
    for (int h = 1; h <= 5; h++) {
        p = AddMini(pgenesis);
        miniChainActive.SetTip(p);
    }
    ASSERT_EQ(p->nHeight, 5);
    for (int h = 0; h <= 5; h++) EXPECT_EQ(p->GetAncestor(h), p->pprevMini) << h;
    EXPECT_EQ(p->GetAncestor(6), nullptr);
    EXPECT_EQ(p->GetAncestor(-1), nullptr);
    EXPECT_EQ(miniChainActive[0], nullptr);
    EXPECT_EQ(miniChainActive.Genesis(), nullptr);
    EXPECT_TRUE(miniChainActive.Contains(p->pprevMini));

    // A miss keeps the map; a hit only on the chain is entered in the map.
    const size_t nIndexed = mapMiniBlockIndex.size();
    EXPECT_EQ(FindMiniBlockIndex(uint256S("abc")), nullptr);
    EXPECT_EQ(mapMiniBlockIndex.size(), nIndexed);
    const uint256 hashExtra = uint256S("e6");
    CMiniBlockIndex extra;
    extra.phashBlock = &hashExtra;
    extra.nHeight = 6;
    extra.pprevMini = p;
    miniChainActive.SetTip(&extra);
    EXPECT_EQ(FindMiniBlockIndex(hashExtra), &extra);
    EXPECT_EQ(mapMiniBlockIndex.size(), nIndexed + 1);
    mapMiniBlockIndex.erase(hashExtra);
    miniChainActive.SetTip(p);
    const uint256 hash3 = miniChainActive[3]->GetBlockHash();
    CMiniBlockIndex* p3 = miniChainActive[3];

    // Locator of the mini chain: every hash down to height 1.
    EXPECT_EQ(miniChainActive.GetLocator().vBlockHashes.size(), 5u);
    EXPECT_EQ(FindForkInGlobalIndex(miniChainActive, CBlockLocator({uint256S("99"), hash3})), p3);

    CMiniBlockIndex entry;
    entry.nHeight = 150;
    const size_t nBefore = LogText().size();
    EXPECT_DOUBLE_EQ(GuessVerificationProgress(Params().TransactionData(), &entry, 100), 1.5);
    EXPECT_EQ(GuessVerificationProgress(Params().TransactionData(), &entry, 0), 0.0);
    EXPECT_EQ(GuessVerificationProgress(Params().TransactionData(), static_cast<CMiniBlockIndex*>(nullptr), 100), 0.0);
    const std::string strLog = LogText().substr(nBefore);
    EXPECT_NE(strLog.find("GuessVerificationProgress nHeight(100), pindex->nHeight(150) resukt(1.500000) \n"),
              std::string::npos);
    EXPECT_NE(strLog.find("GuessVerificationProgress nHeight(0), pindex->nHeight(150) resukt(0.000000) \n"),
              std::string::npos);
}

TEST_F(MiniIndexTest, SetTipStopsAtADamagedPredecessor)
{
    // Heights as a damaged "miniindex" may give them: the predecessor of 3 claims 9.
    uint256 hashes[3] = {uint256S("01"), uint256S("02"), uint256S("03")};
    CMiniBlockIndex a, b, c;
    a.phashBlock = &hashes[0];
    b.phashBlock = &hashes[1];
    c.phashBlock = &hashes[2];
    a.nHeight = 9;
    b.nHeight = 2;
    b.pprevMini = &a;
    c.nHeight = 3;
    c.pprevMini = &b;
    b.pprevMini = &c; // a cycle as well
    CMiniChain chain;
    chain.SetTip(&c);
    EXPECT_EQ(chain.Height(), 3);
    EXPECT_EQ(chain[3], &c);
    EXPECT_EQ(chain[2], &b);
    EXPECT_EQ(chain[1], nullptr);
    EXPECT_EQ(chain.GetLocator().vBlockHashes.size(), 2u);
    b.pprevMini = &a;
    chain.SetTip(&c);
    EXPECT_EQ(chain.Height(), 3);
    EXPECT_EQ(chain[2], &b);
    chain.SetTip(nullptr);
    EXPECT_EQ(chain.Height(), -1);
}
