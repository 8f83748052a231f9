// Merkle roots and branches over transaction ids: the root in the block
// header, the witness root, the mutated-tree flag, and branches.
#ifndef TAVRIN_TYPES_MERKLE_H
#define TAVRIN_TYPES_MERKLE_H

#include "types/block.h"
#include "types/uint256.h"

#include <cstdint>
#include <vector>

/** The root over the leaves (all zero for none). When mutated is given it is set
 *  to whether two real sibling subtrees hash alike, the sign of a list that
 *  was lengthened without changing its root. */
uint256 ComputeMerkleRoot(const std::vector<uint256>& leaves, bool* mutated = nullptr);

/** The sibling hashes that lead from the leaf at position to the root, bottom
 *  level first; empty for no leaves or a position past the last leaf. */
std::vector<uint256> ComputeMerkleBranch(const std::vector<uint256>& leaves, uint32_t position);

/** The root that a leaf and its branch at position imply. */
uint256 ComputeMerkleRootFromBranch(const uint256& leaf, const std::vector<uint256>& branch, uint32_t position);

/** The root over the txids of the block's transactions; the strings of the
 *  later layouts are not leaves. */
uint256 BlockMerkleRoot(const CBlock& block, bool* mutated = nullptr);
uint256 BlockMerkleRoot(const CBlock2& block, bool* mutated = nullptr);
uint256 BlockMerkleRoot(const CBlock3& block, bool* mutated = nullptr);

/** The root over the wtxids, with the coinbase's leaf replaced by zero. A block
 *  without transactions gives the zero root. */
uint256 BlockWitnessMerkleRoot(const CBlock& block, bool* mutated = nullptr);
uint256 BlockWitnessMerkleRoot(const CBlock2& block, bool* mutated = nullptr);
uint256 BlockWitnessMerkleRoot(const CBlock3& block, bool* mutated = nullptr);

/** The branch of the transaction at position. */
std::vector<uint256> BlockMerkleBranch(const CBlock& block, uint32_t position);

#endif
