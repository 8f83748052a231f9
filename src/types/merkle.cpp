// One pass over the leaves with one stored node per level: roots, the
// mutated flag and branches, without building the tree.
#include "types/merkle.h"

#include "types/hash.h"

#include <cassert>

namespace {

/** The parent of two nodes: double SHA-256 of left then right. */
uint256 Combine(const uint256& left, const uint256& right)
{
    uint256 result;
    CHash256().Write(left.begin(), 32).Write(right.begin(), 32).Finalize(result.begin());
    return result;
}

inline bool BitSet(uint32_t count, int level)
{
    return (count >> level) & 1;
}

/** Root, mutated flag and branch of leaf branchpos in one pass. Needs at least
 *  one leaf; branchpos 0xffffffff matches none. */
void MerkleComputation(const std::vector<uint256>& leaves, uint256* proot, bool* pmutated, uint32_t branchpos,
                       std::vector<uint256>* pbranch)
{
    if (pbranch) pbranch->clear();
    assert(!leaves.empty());
    // The right-edge sweep rounds the count up to a power of two; keep it within 32 bits.
    assert(leaves.size() <= (static_cast<uint32_t>(1) << 31));

    uint256 inner[32];
    uint32_t count = 0;
    bool mutated = false;
    int matchlevel = -1;

    // Fold each leaf into the stored subtrees it completes.
    for (const uint256& leaf : leaves) {
        uint256 h = leaf;
        bool matchh = count == branchpos;
        count++;
        int level;
        for (level = 0; !BitSet(count, level); level++) {
            if (pbranch) {
                if (matchh) {
                    pbranch->push_back(inner[level]);
                } else if (matchlevel == level) {
                    pbranch->push_back(h);
                    matchh = true;
                }
            }
            mutated |= (inner[level] == h);
            h = Combine(inner[level], h);
        }
        inner[level] = h;
        if (matchh) matchlevel = level;
    }

    // Sweep the right edge, pairing a lone node with itself.
    int level = 0;
    while (!BitSet(count, level)) level++;
    uint256 h = inner[level];
    bool matchh = matchlevel == level;
    while (count != (static_cast<uint32_t>(1) << level)) {
        if (pbranch && matchh) pbranch->push_back(h);
        h = Combine(h, h);
        count += (static_cast<uint32_t>(1) << level);
        level++;
        while (!BitSet(count, level)) {
            if (pbranch) {
                if (matchh) {
                    pbranch->push_back(inner[level]);
                } else if (matchlevel == level) {
                    pbranch->push_back(h);
                    matchh = true;
                }
            }
            h = Combine(inner[level], h);
            level++;
        }
    }

    if (pmutated) *pmutated = mutated;
    if (proot) *proot = h;
}

template <typename Block>
uint256 TxidRoot(const Block& block, bool* mutated)
{
    std::vector<uint256> leaves;
    leaves.reserve(block.vtx.size());
    for (const SharedTransaction& tx : block.vtx) {
        leaves.push_back(tx->GetHash());
    }
    return ComputeMerkleRoot(leaves, mutated);
}

template <typename Block>
uint256 WitnessRoot(const Block& block, bool* mutated)
{
    std::vector<uint256> leaves;
    leaves.reserve(block.vtx.size());
    for (size_t s = 0; s < block.vtx.size(); s++) {
        // The coinbase cannot commit to its own witness hash: its leaf is zero.
        leaves.push_back(s == 0 ? uint256() : block.vtx[s]->GetWitnessHash());
    }
    return ComputeMerkleRoot(leaves, mutated);
}

} // namespace

uint256 ComputeMerkleRoot(const std::vector<uint256>& leaves, bool* mutated)
{
    if (leaves.empty()) {
        if (mutated) *mutated = false;
        return uint256();
    }
    uint256 hash;
    MerkleComputation(leaves, &hash, mutated, static_cast<uint32_t>(-1), nullptr);
    return hash;
}

std::vector<uint256> ComputeMerkleBranch(const std::vector<uint256>& leaves, uint32_t position)
{
    std::vector<uint256> ret;
    if (leaves.empty() || position >= leaves.size()) return ret;
    MerkleComputation(leaves, nullptr, nullptr, position, &ret);
    return ret;
}

uint256 ComputeMerkleRootFromBranch(const uint256& leaf, const std::vector<uint256>& branch, uint32_t position)
{
    uint256 hash = leaf;
    for (const uint256& node : branch) {
        hash = (position & 1) ? Combine(node, hash) : Combine(hash, node);
        position >>= 1;
    }
    return hash;
}

uint256 BlockMerkleRoot(const CBlock& block, bool* mutated) { return TxidRoot(block, mutated); }
uint256 BlockMerkleRoot(const CBlock2& block, bool* mutated) { return TxidRoot(block, mutated); }
uint256 BlockMerkleRoot(const CBlock3& block, bool* mutated) { return TxidRoot(block, mutated); }

uint256 BlockWitnessMerkleRoot(const CBlock& block, bool* mutated) { return WitnessRoot(block, mutated); }
uint256 BlockWitnessMerkleRoot(const CBlock2& block, bool* mutated) { return WitnessRoot(block, mutated); }
uint256 BlockWitnessMerkleRoot(const CBlock3& block, bool* mutated) { return WitnessRoot(block, mutated); }

std::vector<uint256> BlockMerkleBranch(const CBlock& block, uint32_t position)
{
    std::vector<uint256> leaves;
    leaves.reserve(block.vtx.size());
    for (const SharedTransaction& tx : block.vtx) {
        leaves.push_back(tx->GetHash());
    }
    return ComputeMerkleBranch(leaves, position);
}
