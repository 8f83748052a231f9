// Merkle blocks (filtered blocks, BIP 37): a block header with a partial
// merkle tree proving that some transactions belong to the block. Built for
// a peer's bloom filter or a set of ids ("gettxoutproof"); read back from
// outside input ("verifytxoutproof", "importprunedfunds"), where the work of
// ExtractMatches stays bounded by the bytes given. Plain values: one thread
// at a time per object.
#ifndef TAVRIN_NET_MERKLEBLOCK_H
#define TAVRIN_NET_MERKLEBLOCK_H

#include "base/serialize.h"
#include "net/bloom.h"
#include "types/block.h"
#include "types/uint256.h"

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

/** The most transactions a proof may claim. */
static const uint32_t MAX_MERKLE_PROOF_TX_COUNT = 4166666;

class CPartialMerkleTree
{
protected:
    /** Transactions in the block. */
    uint32_t txCount;
    /** One bit per visited node, depth first, left before right. */
    std::vector<bool> flagBits;
    /** The hashes of the visited nodes not descended into, in the same order. */
    std::vector<uint256> nodeHashes;
    /** Set when the tree was found inconsistent. */
    bool bad;

    /** Nodes at level nHeight (level 0 holds the transaction ids). */
    unsigned int CalcTreeWidth(int nHeight) const
    {
        return static_cast<unsigned int>((static_cast<uint64_t>(txCount) + (uint64_t{1} << nHeight) - 1) >> nHeight);
    }
    uint256 CalcHash(int nHeight, unsigned int pos, const std::vector<uint256>& vTxid);
    void TraverseAndBuild(int nHeight, unsigned int pos, const std::vector<uint256>& vTxid, const std::vector<bool>& vMatch);
    /** Stops at the first inconsistency: once bad is set every step returns
     *  zero at once, so the work is bounded by the hashes and bits given. */
    uint256 TraverseAndExtract(int nHeight, unsigned int pos, unsigned int& nBitsUsed, unsigned int& nHashUsed,
                               std::vector<uint256>& vMatch, std::vector<unsigned int>& vnIndex);

public:
    /** An empty tree: no transactions, bad. */
    CPartialMerkleTree();
    /** The proof of the matched ids, one flag per id in block order. */
    CPartialMerkleTree(const std::vector<uint256>& vTxid, const std::vector<bool>& vMatch);

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        s << txCount << nodeHashes;
        std::vector<unsigned char> vBytes((flagBits.size() + 7) / 8);
        for (size_t p = 0; p < flagBits.size(); p++) vBytes[p / 8] |= flagBits[p] << (p % 8);
        s << vBytes;
    }

    template <typename Stream>
    void Unserialize(Stream& s)
    {
        std::vector<unsigned char> vBytes;
        s >> txCount >> nodeHashes >> vBytes;
        flagBits.resize(vBytes.size() * 8);
        for (size_t p = 0; p < flagBits.size(); p++) flagBits[p] = (vBytes[p / 8] & (1 << (p % 8))) != 0;
        bad = false;
    }

    /** The merkle root the tree proves, or zero for any inconsistency (never
     *  throws). vMatch is cleared and gets the matched ids; vnIndex gets
     *  their positions appended. */
    uint256 ExtractMatches(std::vector<uint256>& vMatch, std::vector<unsigned int>& vnIndex);

    uint32_t GetTransactionCount() const { return txCount; }
};

class CMerkleBlock
{
public:
    CBlockHeader header;
    CPartialMerkleTree txTree;
    /** (position, id) of every transaction the filter matched; not serialised. */
    std::vector<std::pair<unsigned int, uint256>> matchedTx;

    CMerkleBlock() {}
    /** Matches by the filter, in block order; the filter grows as its update
     *  flags say, so a later transaction spending a matched output matches too. */
    CMerkleBlock(const CBlock& block, CBloomFilter& filter);
    CMerkleBlock(const CBlock2& block, CBloomFilter& filter);
    CMerkleBlock(const CBlock3& block, CBloomFilter& filter);
    /** Matches the transactions whose ids are in the set; matchedTx stays empty. */
    CMerkleBlock(const CBlock& block, const std::set<uint256>& txids);
    CMerkleBlock(const CBlock2& block, const std::set<uint256>& txids);
    CMerkleBlock(const CBlock3& block, const std::set<uint256>& txids);

    ADD_SERIALIZE_METHODS;

    template <typename Stream, typename Operation>
    inline void SerializationOp(Stream& s, Operation ser_action)
    {
        READWRITE(header);
        READWRITE(txTree);
    }

private:
    void Build(const CBlockHeader& headerIn, const std::vector<SharedTransaction>& vtx, CBloomFilter* pfilter,
               const std::set<uint256>* ptxids);
};

#endif
