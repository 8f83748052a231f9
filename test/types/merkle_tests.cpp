// Merkle roots, the mutated flag and branches, checked against a plain
// level-by-level tree hashed with OpenSSL.
#include "types/merkle.h"

#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <cstring>
#include <vector>

namespace {

// Only the low 16 bits of n enter the seed, so leaves differ for n below 65536. The tests rely on
// distinct leaves, as two equal neighbours would set the mutated flag.
uint256 Leaf(uint32_t n)
{
    uint256 h;
    unsigned char seed[4] = {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8), 0x5a, 0xa5};
    SHA256(seed, sizeof(seed), h.begin());
    return h;
}

/** OpenSSL double SHA-256 of left then right. */
uint256 H(const uint256& left, const uint256& right)
{
    // The two hashes are joined in their stored byte order, not in the reversed order of their hex
    // text.
    unsigned char buf[64], once[32];
    std::memcpy(buf, left.begin(), 32);
    std::memcpy(buf + 32, right.begin(), 32);
    SHA256(buf, 64, once);
    uint256 result;
    SHA256(once, 32, result.begin());
    return result;
}

/** The tree built level by level, duplicating a lone last node. */
uint256 NaiveRoot(std::vector<uint256> level)
{
    if (level.empty()) return uint256();
    while (level.size() > 1) {
        std::vector<uint256> next;
        for (size_t i = 0; i < level.size(); i += 2) {
            // When i is the last index of an odd level, the node is paired with itself. Three
            // leaves A, B, C give H(A, B) and H(C, C).
            next.push_back(H(level[i], level[i + 1 < level.size() ? i + 1 : i]));
        }
        // The finished level becomes the input of the next pass. Five nodes shrink to 3, 2 and
        // then 1.
        level.swap(next);
    }
    return level[0];
}

SharedTransaction Tx(int n, bool fWitness)
{
    CMutableTransaction tx;
    tx.vin.resize(1);
    // The number goes into both the spent index and the output value, so each n gives another
    // txid. The witness enters only the witness hash, which lets a test tell the two hashes apart.
    tx.vin[0].prevout.n = n;
    if (fWitness) tx.vin[0].scriptWitness.stack = {std::vector<unsigned char>(33, 0x02)};
    tx.vout.emplace_back(n, CScript() << OP_TRUE);
    return MakeSharedTransaction(std::move(tx));
}

} // namespace

TEST(Merkle, SmallTreesAndMutation)
{
    const uint256 A = Leaf(1), B = Leaf(2), C = Leaf(3);
    // Starts as true so that the first EXPECT_FALSE proves the call really wrote the flag.
    bool mutated = true;

    // A single leaf is the root itself, without any hashing, and so needs no branch.
    EXPECT_EQ(ComputeMerkleRoot({A}, &mutated), A);
    EXPECT_FALSE(mutated);
    EXPECT_TRUE(ComputeMerkleBranch({A}, 0).empty());

    EXPECT_EQ(ComputeMerkleRoot({A, B}, &mutated), H(A, B));
    EXPECT_FALSE(mutated);
    EXPECT_EQ(ComputeMerkleBranch({A, B}, 1), std::vector<uint256>({A}));
    EXPECT_EQ(ComputeMerkleBranch({A, B}, 0), std::vector<uint256>({B}));

    const uint256 abc = H(H(A, B), H(C, C));
    EXPECT_EQ(ComputeMerkleRoot({A, B, C}, &mutated), abc);
    EXPECT_FALSE(mutated);
    // At the lowest level C has no neighbour, so its own hash is listed as the sibling, followed
    // by the left subtree.
    EXPECT_EQ(ComputeMerkleBranch({A, B, C}, 2), std::vector<uint256>({C, H(A, B)}));

    // The repeated leaf does by hand what the tree does for a lone node, so the root is the same
    // as for three leaves. Only the flag tells the two lists apart.
    EXPECT_EQ(ComputeMerkleRoot({A, B, C, C}, &mutated), abc);
    EXPECT_TRUE(mutated);

    ComputeMerkleRoot({A, A}, &mutated);
    EXPECT_TRUE(mutated);
    // Equal subtrees higher up count too.
    ComputeMerkleRoot({A, B, A, B}, &mutated);
    EXPECT_TRUE(mutated);
    // The list repeats, but its pairs are (A, B), (C, A) and (B, C), and no two nodes paired at
    // any level are equal. Pairing the lone third node with itself one level up does not count.
    ComputeMerkleRoot({A, B, C, A, B, C}, &mutated);
    EXPECT_FALSE(mutated);

    mutated = true;
    EXPECT_TRUE(ComputeMerkleRoot({}, &mutated).IsNull());
    EXPECT_FALSE(mutated);
    EXPECT_TRUE(ComputeMerkleBranch({}, 0).empty());
    // A position past the end gives an empty branch. A single leaf does too, so the caller can't
    // tell these cases apart by the result.
    EXPECT_TRUE(ComputeMerkleBranch({A, B, C}, 3).empty());
    EXPECT_TRUE(ComputeMerkleBranch({A, B, C}, 0xffffffff).empty());
}

TEST(Merkle, BranchesFoldBackToTheRootForEveryPosition)
{
    // Up to 70 leaves takes the tree past 64, the last full power of two here, and covers odd
    // counts at several levels.
    for (uint32_t n = 0; n <= 70; ++n) {
        std::vector<uint256> leaves;
        for (uint32_t i = 0; i < n; ++i) leaves.push_back(Leaf(i));
        bool mutated = true;
        const uint256 root = ComputeMerkleRoot(leaves, &mutated);
        EXPECT_EQ(root, NaiveRoot(leaves)) << n << " leaves";
        EXPECT_FALSE(mutated) << n << " leaves";
        for (uint32_t i = 0; i < n; ++i) {
            const std::vector<uint256> branch = ComputeMerkleBranch(leaves, i);
            // The position is needed besides the branch, because it decides at each level whether
            // the sibling goes on the left or the right.
            EXPECT_EQ(ComputeMerkleRootFromBranch(leaves[i], branch, i), root) << n << " leaves, position " << i;
        }
    }
}

TEST(Merkle, BlockRoots)
{
    CBlock3 block;
    block.vtx.push_back(Tx(0, false));
    bool mutated = true;
    // The first transaction counts as a zero leaf in the witness tree, so a block with just that
    // one has a null root.
    EXPECT_TRUE(BlockWitnessMerkleRoot(block, &mutated).IsNull());
    EXPECT_FALSE(mutated);
    EXPECT_EQ(BlockMerkleRoot(block), block.vtx[0]->GetHash());

    block.vtx.push_back(Tx(1, true));
    block.vtx.push_back(Tx(2, false));
    const std::vector<uint256> txids = {block.vtx[0]->GetHash(), block.vtx[1]->GetHash(), block.vtx[2]->GetHash()};
    EXPECT_EQ(BlockMerkleRoot(block, &mutated), NaiveRoot(txids));
    EXPECT_FALSE(mutated);
    EXPECT_EQ(BlockWitnessMerkleRoot(block),
              NaiveRoot({uint256(), block.vtx[1]->GetWitnessHash(), block.vtx[2]->GetWitnessHash()}));
    // The second transaction carries a witness, so its two hashes differ. This fails if the tree
    // were built from txids.
    EXPECT_NE(BlockWitnessMerkleRoot(block), NaiveRoot({uint256(), txids[1], txids[2]}));

    // The certificate and mini blocks are not part of the tree, so setting them leaves the root as
    // it was.
    block.strCertificate = "c";
    block.strMiniBlocks = "none";
    EXPECT_EQ(BlockMerkleRoot(block), NaiveRoot(txids));

    // A repeated last transaction keeps the root but marks the block mutated.
    block.vtx.push_back(block.vtx[2]);
    CBlock plain;
    plain.vtx = block.vtx;
    EXPECT_EQ(BlockMerkleRoot(plain, &mutated), NaiveRoot(txids));
    EXPECT_TRUE(mutated);

    // The branch comes from the list of four with the repeated end, yet folds to the root of
    // three, since both trees have the same nodes.
    const std::vector<uint256> branch = BlockMerkleBranch(plain, 1);
    EXPECT_EQ(ComputeMerkleRootFromBranch(txids[1], branch, 1), NaiveRoot(txids));

    EXPECT_TRUE(BlockWitnessMerkleRoot(CBlock()).IsNull());
    EXPECT_TRUE(BlockMerkleRoot(CBlock2()).IsNull());
}
