// The order of the candidate set, the hash of the index maps and the last
// checkpoint found in the index.
#include "validation/validation.h"

#include "mempool/txmempool.h"
#include "validation/checkpoints.h"

#include "util/indextree.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

TEST(GlobalsTest, BestCandidateHasMostWorkThenEarliestReceiptThenLowestAddress)
{
    // One array, so that the addresses are ordered by position.
    std::vector<CBlockIndex> entries(5);
    entries[0].nChainWork = 10;
    entries[0].nSequenceId = 1;
    entries[1].nChainWork = 20;
    entries[1].nSequenceId = 7;
    entries[2].nChainWork = 20;
    entries[2].nSequenceId = 3;
    entries[3].nChainWork = 20;
    entries[3].nSequenceId = 3;
    entries[4].nChainWork = 5;
    entries[4].nSequenceId = 0;

    std::set<CBlockIndex*, CBlockIndexWorkComparator> candidates;
    for (auto& entry : entries) candidates.insert(&entry);
    candidates.insert(&entries[2]); // the same entry twice is one element
    ASSERT_EQ(candidates.size(), 5u);
    const std::vector<CBlockIndex*> order(candidates.begin(), candidates.end());
    // Least work first; at equal work the later receipt; at equal receipt the higher address.
    EXPECT_EQ(order, (std::vector<CBlockIndex*>{&entries[4], &entries[0], &entries[1], &entries[3], &entries[2]}));
    EXPECT_EQ(*candidates.rbegin(), &entries[2]);
}

TEST(GlobalsTest, BlockHasherTakesTheFirstEightBytesLittleEndian)
{
    const uint256 hash = uint256S("ffeeddccbbaa99887766554433221100f0e0d0c0b0a090800807060504030201");
    // The hex form shows the bytes last first: byte 0 is 0x01.
    EXPECT_EQ(BlockHasher()(hash), static_cast<size_t>(0x0807060504030201ULL));
    EXPECT_EQ(BlockHasher()(uint256()), 0u);
}

namespace {

class CheckpointTest : public ::testing::Test
{
protected:
    test::IndexTree tree{true};
};

} // namespace

TEST_F(CheckpointTest, LastCheckpointIsTheHighestIndexed)
{
    CBlockIndex* tip = tree.Extend(nullptr, 8);
    // A checkpoint at 9 names a block the index does not hold.
    CCheckpointData data;
    data.mapCheckpointHashes[0] = tip->GetAncestor(0)->GetBlockHash();
    data.mapCheckpointHashes[5] = tip->GetAncestor(5)->GetBlockHash();
    data.mapCheckpointHashes[9] = uint256S("09");
    LOCK(cs_main);
    EXPECT_EQ(Checkpoints::GetLastCheckpoint(data), tip->GetAncestor(5));

    // An entry on a side branch counts as well.
    CBlockIndex* side = tree.Extend(tip->GetAncestor(3), 4, 0x20000001);
    data.mapCheckpointHashes[6] = side->GetBlockHash();
    EXPECT_EQ(Checkpoints::GetLastCheckpoint(data), side);

    EXPECT_EQ(Checkpoints::GetLastCheckpoint(CCheckpointData()), nullptr);
    CCheckpointData unknown;
    unknown.mapCheckpointHashes[1] = uint256S("01");
    EXPECT_EQ(Checkpoints::GetLastCheckpoint(unknown), nullptr);
}

TEST(GlobalsTest, ProcessWideObjectsStartEmpty)
{
    LOCK(cs_main);
    EXPECT_TRUE(mempool.infoAll().empty());
    EXPECT_EQ(strMessageMagic.size(), 23u);
    EXPECT_EQ(strMessageMagic.back(), '\n');
}
