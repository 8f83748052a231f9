// Block index entries and chains: what entries take from a header, their disk
// positions by status bit and text form, skip pointers and ancestors, locators,
// median times, tip changes and validity levels.
#include "validation/chain.h"

#include "util/indextree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

// Block index entries are tested first alone, with fields set by hand, and then linked into trees
// and chains. Entries point back through pprev and pskip, while a CChain lays one branch out by
// height, so the same entry can be reached by ancestor or by slot. The chain tests grow an
// IndexTree, set a tip where a CChain is needed, and compare the answers with heights and times
// worked out separately or with a plain walk along pprev.
TEST(BlockIndexTest, EntryFromHeaderAndBack)
{
    CBlockHeader parentHeader;
    parentHeader.nTime = 1;
    parentHeader.nBits = 0x207fffff;
    const uint256 parentHash = parentHeader.GetHash();
    CBlockIndex parent(parentHeader);
    // An entry holds only a pointer to its hash, so the hash must outlive it; parentHash is a
    // local declared before the entry.
    parent.phashBlock = &parentHash;

    CBlockHeader header;
    header.nVersion = 4;
    header.hashPrevBlock = parentHash;
    header.hashMerkleRoot.SetHex("4a5e1e4baab89f3a32518a88c31bc87f618f76673e2cc77ab2127b7afdeda33b");
    header.nTime = 1422568487;
    header.nBits = 0x1d00ffff;
    header.nNonce = 1236100547;
    const uint256 hash = header.GetHash();

    CBlockIndex entry(header);
    EXPECT_EQ(entry.nHeight, 0);
    EXPECT_EQ(entry.nStatus, 0u);
    EXPECT_EQ(entry.nTx, 0u);
    EXPECT_EQ(entry.pprev, nullptr);
    entry.phashBlock = &hash;
    // The constructor leaves the link and the height unset. GetBlockHeader needs the link to give
    // back the previous hash, without which the hash compared below would differ.
    entry.pprev = &parent;
    entry.nHeight = 1;
    EXPECT_EQ(entry.GetBlockHeader().GetHash(), hash);
    EXPECT_EQ(entry.GetBlockHash(), hash);
    EXPECT_EQ(entry.GetBlockTime(), 1422568487);

    // Without a predecessor the previous hash is zero.
    CBlockIndex orphan(header);
    // The header did carry parentHash, so the zero shows that the entry keeps no copy of it and
    // knows its predecessor only through pprev.
    EXPECT_TRUE(orphan.GetBlockHeader().hashPrevBlock.IsNull());

    char address[32];
    // The text of a pointer depends on the platform and the run, so the expected string is
    // formatted here with %p.
    std::snprintf(address, sizeof(address), "%p", static_cast<const void*>(&parent));
    EXPECT_EQ(entry.ToString(), std::string("CBlockIndex(pprev=") + address +
                                    ", nHeight=1, merkle=4a5e1e4baab89f3a32518a88c31bc87f618f76673e2cc77ab2127b7afdeda33b"
                                    ", hashBlock=" + hash.GetHex() + ")");
}

TEST(BlockIndexTest, PositionsFollowTheHaveBits)
{
    CBlockIndex entry;
    entry.nFile = 3;
    entry.nDataPos = 1008;
    entry.nUndoPos = 500;
    // The file number and offsets are filled in, yet without a status bit neither position is
    // reported; each bit below unlocks only its own.
    EXPECT_TRUE(entry.GetBlockPos().IsNull());
    EXPECT_EQ(entry.GetBlockPos().nPos, 0u);
    EXPECT_TRUE(entry.GetUndoPos().IsNull());

    entry.nStatus = BLOCK_HAVE_DATA;
    EXPECT_EQ(entry.GetBlockPos(), CDiskBlockPos(3, 1008));
    EXPECT_TRUE(entry.GetUndoPos().IsNull());

    entry.nStatus = BLOCK_HAVE_DATA | BLOCK_HAVE_UNDO;
    EXPECT_EQ(entry.GetUndoPos(), CDiskBlockPos(3, 500));
}

namespace {

/** The ancestor at nHeight found by stepping back one entry at a time. */
const CBlockIndex* WalkBack(const CBlockIndex* pindex, int nHeight)
{
    while (pindex && pindex->nHeight > nHeight) pindex = pindex->pprev;
    // For a height above the entry's own this returns the entry itself, where GetAncestor returns
    // null, so the two are compared only at heights from 0 to the entry's own.
    return pindex;
}

std::vector<int> LocatorHeights(const CBlockLocator& locator, const std::map<uint256, int>& heights)
{
    std::vector<int> out;
    // at() throws on a hash missing from the map, so a locator naming an unknown entry fails the
    // test.
    for (const uint256& hash : locator.vBlockHashes) out.push_back(heights.at(hash));
    return out;
}

} // namespace

TEST(ChainTest, SkipPointersFollowTheSkipHeights)
{
    test::IndexTree tree;
    CBlockIndex* tip = tree.Extend(nullptr, 16);
    // Pairs of height and skip height. An even height clears its lowest set bit: 12 (1100) gives
    // 8, 14 (1110) gives 12. An odd one clears two bits of the height below it and adds 1: 15 goes
    // through 14, 12 and 8 to 9, and 13 through 12, 8 and 0 to 1.
    const std::pair<int, int> cases[] = {{2, 0}, {3, 1},  {4, 0},   {5, 1},   {6, 4},
                                         {7, 1}, {8, 0}, {12, 8}, {13, 1}, {14, 12}, {15, 9}};
    for (const auto& c : cases) {
        const CBlockIndex* pindex = tip->GetAncestor(c.first);
        ASSERT_NE(pindex->pskip, nullptr) << c.first;
        EXPECT_EQ(pindex->pskip->nHeight, c.second) << c.first;
    }
    EXPECT_EQ(tip->GetAncestor(0)->pskip, nullptr);
    // Height 1 stands apart: the rule for odd heights would give 1 again, a pointer to itself.
    EXPECT_EQ(tip->GetAncestor(1)->pskip->nHeight, 0);
}

TEST(ChainTest, AncestorsMatchAPlainWalkOnATreeWithSideBranches)
{
    // A fixed seed gives the same tree and the same queries on every run.
    std::mt19937 rng(7);
    test::IndexTree tree;
    std::vector<CBlockIndex*> vAll;
    CBlockIndex* tip = nullptr;
    for (int i = 0; i < 4000; i++) {
        tip = tree.Add(tip, 0x20000000, 1600000000 + i);
        vAll.push_back(tip);
    }
    // Side branches of 1 to 100 entries off every 40th entry of the trunk.
    for (int h = 0; h < 4000 && vAll.size() < 5000; h += 40) {
        CBlockIndex* branch = vAll[h];
        const int n = 1 + static_cast<int>(rng() % 100);
        for (int i = 0; i < n && vAll.size() < 5000; i++) {
            branch = tree.Add(branch, 0x20000000, 1700000000 + i);
            vAll.push_back(branch);
        }
    }
    ASSERT_EQ(vAll.size(), 5000u);

    for (int i = 0; i < 20000; i++) {
        const CBlockIndex* pindex = vAll[rng() % vAll.size()];
        // The + 1 lets the entry's own height be drawn and keeps the divisor above zero at
        // genesis.
        const int nHeight = static_cast<int>(rng() % (pindex->nHeight + 1));
        ASSERT_EQ(pindex->GetAncestor(nHeight), WalkBack(pindex, nHeight)) << pindex->nHeight << " " << nHeight;
    }
    for (const CBlockIndex* pindex : {vAll[0], vAll[1], vAll[3999], vAll[4999]}) {
        EXPECT_EQ(pindex->GetAncestor(pindex->nHeight), pindex);
        EXPECT_EQ(pindex->GetAncestor(-1), nullptr);
        EXPECT_EQ(pindex->GetAncestor(pindex->nHeight + 1), nullptr);
    }
    EXPECT_EQ(vAll[0]->GetAncestor(0), vAll[0]);
}

TEST(ChainTest, LocatorStepsDoubleAfterTwelveHashes)
{
    test::IndexTree tree;
    CBlockIndex* tip = tree.Extend(nullptr, 21);
    CBlockIndex* side = tree.Extend(tip->GetAncestor(15), 10, 0x20000000);
    std::map<uint256, int> heights;
    // Entries of both branches go in, so heights 16 to 20 occur twice under different hashes.
    for (const auto& entry : tree.Entries()) heights[entry->GetBlockHash()] = entry->nHeight;

    CChain chain;
    EXPECT_TRUE(chain.GetLocator().IsNull());
    chain.SetTip(tip);
    // Twelve hashes run from 20 down to 9 one by one. Then the step doubles: 9 - 2 = 7, 7 - 4 = 3,
    // and 3 - 8 would pass genesis, so it stops at 0.
    const std::vector<int> expected = {20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 7, 3, 0};
    EXPECT_EQ(LocatorHeights(chain.GetLocator(), heights), expected);
    EXPECT_EQ(chain.GetLocator().vBlockHashes.back(), chain.Genesis()->GetBlockHash());

    // An entry off the chain is described through its own ancestors.
    const CBlockLocator sideLocator = chain.GetLocator(side);
    EXPECT_EQ(sideLocator.vBlockHashes.front(), side->GetBlockHash());
    EXPECT_EQ(LocatorHeights(sideLocator, heights),
              (std::vector<int>{25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 12, 8, 0}));
    // Both branches have an entry at height 20, which the list of heights cannot tell apart; the
    // hash shows that the side's own is used.
    EXPECT_EQ(sideLocator.vBlockHashes[5], side->GetAncestor(20)->GetBlockHash());
    EXPECT_EQ(sideLocator.vBlockHashes.back(), chain.Genesis()->GetBlockHash());
}

TEST(ChainTest, MedianTimePast)
{
    test::IndexTree tree;
    // Times out of order, as headers may carry them.
    const uint32_t times[] = {1000, 900, 1300, 1100, 1050, 2000, 1700, 1200, 1250, 1800,
                              1600, 1400, 1500, 1900, 1350, 1450, 1550, 1650, 1750, 1850, 1950};
    CBlockIndex* tip = nullptr;
    std::vector<int64_t> vAll;
    for (uint32_t t : times) {
        tip = tree.Add(tip, 4, t);
        vAll.push_back(t);
    }
    EXPECT_EQ(tip->GetAncestor(0)->GetMedianTimePast(), 1000);
    EXPECT_EQ(tip->GetAncestor(1)->GetMedianTimePast(), 1000); // the larger of 1000 and 900
    EXPECT_EQ(tip->GetAncestor(3)->GetMedianTimePast(), 1100); // third smallest of 1000, 900, 1300, 1100
    // The window is the entry and the ten before it, heights 10 to 20. Sorted, these times run
    // from 1350 to 1950 with 1600 in the middle, at index 5.
    std::vector<int64_t> last(vAll.end() - 11, vAll.end());
    std::sort(last.begin(), last.end());
    EXPECT_EQ(tip->nHeight, 20);
    EXPECT_EQ(tip->GetMedianTimePast(), last[5]);
    EXPECT_EQ(tip->GetMedianTimePast(), 1600);
}

TEST(ChainTest, EarliestEntryByMaximumTime)
{
    test::IndexTree tree;
    CBlockIndex* tip = nullptr;
    // The largest time up to each height is 100, 300, 300, 300, 400. This never falls, and the
    // search goes by it and not by the entry's own time.
    for (uint32_t t : {100u, 300u, 200u, 250u, 400u}) tip = tree.Add(tip, 4, t);
    CChain chain;
    EXPECT_EQ(chain.FindEarliestAtLeast(0), nullptr);
    chain.SetTip(tip);
    EXPECT_EQ(chain.FindEarliestAtLeast(401), nullptr);
    EXPECT_EQ(chain.FindEarliestAtLeast(100), chain.Genesis());
    EXPECT_EQ(chain.FindEarliestAtLeast(0), chain.Genesis());
    EXPECT_EQ(chain.FindEarliestAtLeast(101), chain[1]);
    // Heights 2 and 3 have smaller times but the maximum of 300 from height 1.
    EXPECT_EQ(chain.FindEarliestAtLeast(300), chain[1]);
    EXPECT_EQ(chain.FindEarliestAtLeast(301), chain[4]);
}

TEST(ChainTest, SetTipRewritesOnlyAboveTheFork)
{
    test::IndexTree tree;
    CBlockIndex* tip = tree.Extend(nullptr, 30);
    CBlockIndex* fork = tip->GetAncestor(12);
    // The side starts at height 13 and its 25 entries end at 37, above the old tip at 29.
    CBlockIndex* side = tree.Extend(fork, 25, 0x20000000);

    CChain chain;
    chain.SetTip(tip);
    EXPECT_EQ(chain.Height(), 29);
    // The slots are copied out, since the next SetTip changes the chain they are read from.
    const std::vector<CBlockIndex*> slotsBefore = [&] {
        std::vector<CBlockIndex*> v;
        for (int h = 0; h <= chain.Height(); h++) v.push_back(chain[h]);
        return v;
    }();

    chain.SetTip(side);
    EXPECT_EQ(chain.Height(), 37);
    EXPECT_EQ(chain.Tip(), side);
    for (int h = 0; h <= 12; h++) EXPECT_EQ(chain[h], slotsBefore[h]) << h;
    for (int h = 13; h <= 37; h++) EXPECT_EQ(chain[h], side->GetAncestor(h)) << h;
    EXPECT_FALSE(chain.Contains(tip));
    // The old tip at height 29 lies below the new chain's height, so a height check alone would
    // not show that it is off the chain.
    EXPECT_EQ(chain.FindFork(tip), fork);
    EXPECT_EQ(chain.FindFork(side->GetAncestor(20)), side->GetAncestor(20));
    EXPECT_EQ(chain.Next(fork), side->GetAncestor(13));
    EXPECT_EQ(chain.Next(tip), nullptr);
    EXPECT_EQ(chain.Next(side), nullptr);
    EXPECT_EQ(chain[-1], nullptr);
    EXPECT_EQ(chain[38], nullptr);

    // Back to an ancestor: the chain shrinks.
    chain.SetTip(fork);
    EXPECT_EQ(chain.Height(), 12);
    EXPECT_EQ(chain.Tip(), fork);
    // Here side is higher than the chain's tip, and its fork is the tip itself.
    EXPECT_EQ(chain.FindFork(side), fork);
    chain.SetTip(nullptr);
    EXPECT_EQ(chain.Height(), -1);
    EXPECT_EQ(chain.Tip(), nullptr);
    EXPECT_EQ(chain.Genesis(), nullptr);
    EXPECT_EQ(chain.FindFork(tip), nullptr);
}

TEST(ChainTest, ValidityOnlyRisesAndNeverOnAFailedEntry)
{
    CBlockIndex entry;
    entry.nStatus = BLOCK_VALID_TREE | BLOCK_HAVE_DATA;
    // Returning true means the level rose: asking for the level already held, or a lower one,
    // returns false and leaves the status alone.
    EXPECT_FALSE(entry.RaiseValidity(BLOCK_VALID_TREE));
    EXPECT_FALSE(entry.RaiseValidity(BLOCK_VALID_HEADER));
    EXPECT_EQ(entry.nStatus, BLOCK_VALID_TREE | BLOCK_HAVE_DATA);
    EXPECT_TRUE(entry.IsValid(BLOCK_VALID_TREE));
    EXPECT_FALSE(entry.IsValid(BLOCK_VALID_TRANSACTIONS));
    EXPECT_TRUE(entry.RaiseValidity(BLOCK_VALID_SCRIPTS));
    // Only the level is replaced; the data bit stored in the same field survives.
    EXPECT_EQ(entry.nStatus, BLOCK_VALID_SCRIPTS | BLOCK_HAVE_DATA);
    EXPECT_TRUE(entry.IsValid(BLOCK_VALID_SCRIPTS));

    for (unsigned int failed : {BLOCK_FAILED_VALID, BLOCK_FAILED_CHILD}) {
        CBlockIndex bad;
        bad.nStatus = BLOCK_VALID_TREE | failed;
        EXPECT_FALSE(bad.RaiseValidity(BLOCK_VALID_SCRIPTS));
        EXPECT_EQ(bad.nStatus, BLOCK_VALID_TREE | failed);
        // Either failure bit makes the entry invalid even for the lowest level, whatever level it
        // had reached.
        EXPECT_FALSE(bad.IsValid(BLOCK_VALID_NONE));
    }
}
