// Building and checking partial merkle trees.
#include "net/merkleblock.h"

#include "types/hash.h"

CPartialMerkleTree::CPartialMerkleTree() : txCount(0), bad(true) {}

CPartialMerkleTree::CPartialMerkleTree(const std::vector<uint256>& vTxid, const std::vector<bool>& vMatch)
    : txCount(static_cast<uint32_t>(vTxid.size())), bad(false)
{
    // Climbs to the lowest level with a single node, the root: 5 transactions give widths 5, 3, 2,
    // 1, so nHeight ends at 3.
    int nHeight = 0;
    while (CalcTreeWidth(nHeight) > 1) nHeight++;
    TraverseAndBuild(nHeight, 0, vTxid, vMatch);
}

// Recomputes the node from the ids beneath it on each call, keeping no intermediate hashes; pos
// must lie inside its level.
uint256 CPartialMerkleTree::CalcHash(int nHeight, unsigned int pos, const std::vector<uint256>& vTxid)
{
    if (nHeight == 0) return vTxid[pos];
    const uint256 left = CalcHash(nHeight - 1, pos * 2, vTxid);
    // At the right edge of a level a node without a right child pairs its left child with itself.
    const uint256 right = pos * 2 + 1 < CalcTreeWidth(nHeight - 1) ? CalcHash(nHeight - 1, pos * 2 + 1, vTxid) : left;
    return Hash(left.begin(), left.end(), right.begin(), right.end());
}

void CPartialMerkleTree::TraverseAndBuild(int nHeight, unsigned int pos, const std::vector<uint256>& vTxid,
                                          const std::vector<bool>& vMatch)
{
    bool fParentOfMatch = false;
    // The leaves under this node, cut at txCount: height 2, pos 1 spans 4 to 7, which for 5
    // transactions is just 4. The 64-bit shift keeps the upper end from wrapping.
    for (uint64_t p = static_cast<uint64_t>(pos) << nHeight; p < (static_cast<uint64_t>(pos) + 1) << nHeight && p < txCount; p++) {
        fParentOfMatch |= vMatch[p];
    }
    flagBits.push_back(fParentOfMatch);
    // A subtree without a match shrinks to one hash. With 5 transactions and only the last
    // matched, the bits are 1, 0, 1, 1, 1 and two hashes are stored: the node over the first four
    // and the matched id.
    if (nHeight == 0 || !fParentOfMatch) {
        nodeHashes.push_back(CalcHash(nHeight, pos, vTxid));
    } else {
        TraverseAndBuild(nHeight - 1, pos * 2, vTxid, vMatch);
        if (pos * 2 + 1 < CalcTreeWidth(nHeight - 1)) TraverseAndBuild(nHeight - 1, pos * 2 + 1, vTxid, vMatch);
    }
}

// Replays the walk of TraverseAndBuild, so the visiting order must stay the same in both; the
// whole recursion shares the two counters, which mark the next unread bit and hash.
uint256 CPartialMerkleTree::TraverseAndExtract(int nHeight, unsigned int pos, unsigned int& nBitsUsed, unsigned int& nHashUsed,
                                               std::vector<uint256>& vMatch, std::vector<unsigned int>& vnIndex)
{
    if (bad) return uint256();
    if (nBitsUsed >= flagBits.size()) {
        bad = true;
        return uint256();
    }
    const bool fParentOfMatch = flagBits[nBitsUsed++];
    if (nHeight == 0 || !fParentOfMatch) {
        if (nHashUsed >= nodeHashes.size()) {
            bad = true;
            return uint256();
        }
        const uint256& hash = nodeHashes[nHashUsed++];
        // A leaf with a clear flag is only a sibling needed for hashing.
        if (nHeight == 0 && fParentOfMatch) {
            vMatch.push_back(hash);
            vnIndex.push_back(pos);
        }
        return hash;
    }
    const uint256 left = TraverseAndExtract(nHeight - 1, pos * 2, nBitsUsed, nHashUsed, vMatch, vnIndex);
    if (bad) return uint256();
    // The copy serves a node without a right child; the equality test sits inside the branch so
    // that this pairing is not rejected.
    uint256 right = left;
    if (pos * 2 + 1 < CalcTreeWidth(nHeight - 1)) {
        right = TraverseAndExtract(nHeight - 1, pos * 2 + 1, nBitsUsed, nHashUsed, vMatch, vnIndex);
        if (bad) return uint256();
        // Two equal siblings would let one transaction list stand for another
        // (the duplicated last transaction); such a tree proves nothing.
        if (right == left) {
            bad = true;
            return uint256();
        }
    }
    return Hash(left.begin(), left.end(), right.begin(), right.end());
}

// A nonzero result only shows a consistent tree; the caller must still compare it with the
// header's merkle root. After a zero result vMatch may hold ids collected before the
// inconsistency.
uint256 CPartialMerkleTree::ExtractMatches(std::vector<uint256>& vMatch, std::vector<unsigned int>& vnIndex)
{
    vMatch.clear();
    if (txCount == 0) return uint256();
    if (txCount > MAX_MERKLE_PROOF_TX_COUNT) return uint256();
    // Stored hashes cover disjoint, non-empty ranges of transactions, so a valid tree has at most
    // txCount.
    if (nodeHashes.size() > txCount) return uint256();
    if (flagBits.size() < nodeHashes.size()) return uint256();
    int nHeight = 0;
    while (CalcTreeWidth(nHeight) > 1) nHeight++;
    unsigned int nBitsUsed = 0, nHashUsed = 0;
    const uint256 hashMerkleRoot = TraverseAndExtract(nHeight, 0, nBitsUsed, nHashUsed, vMatch, vnIndex);
    if (bad) return uint256();
    // Every flag byte and every hash must have been used.
    if ((nBitsUsed + 7) / 8 != (flagBits.size() + 7) / 8) return uint256();
    // Flags may end in padding, since Unserialize restores whole bytes: 5 bits used of 8 pass as
    // one byte. Hashes have none, so their count must match exactly.
    if (nHashUsed != nodeHashes.size()) return uint256();
    return hashMerkleRoot;
}

// With pfilter null, ptxids must point to a set.
void CMerkleBlock::Build(const CBlockHeader& headerIn, const std::vector<SharedTransaction>& vtx, CBloomFilter* pfilter,
                         const std::set<uint256>* ptxids)
{
    header = headerIn;
    std::vector<bool> vMatch;
    std::vector<uint256> vHashes;
    vMatch.reserve(vtx.size());
    vHashes.reserve(vtx.size());
    for (unsigned int i = 0; i < vtx.size(); i++) {
        const uint256& hash = vtx[i]->GetHash();
        if (pfilter) {
            // Called once per transaction, in block order, since a match may change the filter for
            // later ones.
            const bool fMatch = pfilter->IsRelevantAndUpdate(*vtx[i]);
            vMatch.push_back(fMatch);
            if (fMatch) matchedTx.emplace_back(i, hash);
        } else {
            vMatch.push_back(ptxids->count(hash) != 0);
        }
        vHashes.push_back(hash);
    }
    txTree = CPartialMerkleTree(vHashes, vMatch);
}

CMerkleBlock::CMerkleBlock(const CBlock& block, CBloomFilter& filter) { Build(block, block.vtx, &filter, nullptr); }
CMerkleBlock::CMerkleBlock(const CBlock2& block, CBloomFilter& filter) { Build(block, block.vtx, &filter, nullptr); }
CMerkleBlock::CMerkleBlock(const CBlock3& block, CBloomFilter& filter) { Build(block, block.vtx, &filter, nullptr); }
CMerkleBlock::CMerkleBlock(const CBlock& block, const std::set<uint256>& txids) { Build(block, block.vtx, nullptr, &txids); }
CMerkleBlock::CMerkleBlock(const CBlock2& block, const std::set<uint256>& txids) { Build(block, block.vtx, nullptr, &txids); }
CMerkleBlock::CMerkleBlock(const CBlock3& block, const std::set<uint256>& txids) { Build(block, block.vtx, nullptr, &txids); }
