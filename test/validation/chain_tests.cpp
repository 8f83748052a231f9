// Block index entries: what they take from a header, their disk positions by
// status bit, and their text form.
#include "validation/chain.h"


#include <gtest/gtest.h>

#include <cstdio>
#include <string>

TEST(BlockIndexTest, EntryFromHeaderAndBack)
{
    CBlockHeader parentHeader;
    parentHeader.nTime = 1;
    parentHeader.nBits = 0x207fffff;
    const uint256 parentHash = parentHeader.GetHash();
    CBlockIndex parent(parentHeader);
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
    entry.pprev = &parent;
    entry.nHeight = 1;
    EXPECT_EQ(entry.GetBlockHeader().GetHash(), hash);
    EXPECT_EQ(entry.GetBlockHash(), hash);
    EXPECT_EQ(entry.GetBlockTime(), 1422568487);

    // Without a predecessor the previous hash is zero.
    CBlockIndex orphan(header);
    EXPECT_TRUE(orphan.GetBlockHeader().hashPrevBlock.IsNull());

    char address[32];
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
    EXPECT_TRUE(entry.GetBlockPos().IsNull());
    EXPECT_EQ(entry.GetBlockPos().nPos, 0u);
    EXPECT_TRUE(entry.GetUndoPos().IsNull());

    entry.nStatus = BLOCK_HAVE_DATA;
    EXPECT_EQ(entry.GetBlockPos(), CDiskBlockPos(3, 1008));
    EXPECT_TRUE(entry.GetUndoPos().IsNull());

    entry.nStatus = BLOCK_HAVE_DATA | BLOCK_HAVE_UNDO;
    EXPECT_EQ(entry.GetUndoPos(), CDiskBlockPos(3, 500));
}
