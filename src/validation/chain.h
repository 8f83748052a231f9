// Block index entries: one in-memory record per known full block header,
// linked to its predecessor and to a skip ancestor, with the block's place in
// the block files and its validation status; a chain as a vector of entries by
// height; and the two work measures. Entries and chains are read and changed
// under cs_main only; nothing here takes a lock.
#ifndef TAVRIN_VALIDATION_CHAIN_H
#define TAVRIN_VALIDATION_CHAIN_H

#include "storage/blockstore.h"
#include "types/arith_uint256.h"
#include "types/block.h"
#include "types/uint256.h"

#include "types/consensus/params.h"

#include <cstdint>
#include <string>
#include <vector>

enum BlockStatus : uint32_t {
    //! No validation done.
    BLOCK_VALID_NONE = 0,
    //! Header valid; no operation assigns this level.
    BLOCK_VALID_HEADER = 1,
    //! Header accepted and linked into the block tree.
    BLOCK_VALID_TREE = 2,
    //! Block data received and stored after the context-free block checks.
    BLOCK_VALID_TRANSACTIONS = 3,
    //! No operation assigns this level.
    BLOCK_VALID_CHAIN = 4,
    //! Block connected with all its checks.
    BLOCK_VALID_SCRIPTS = 5,
    //! The validity level field.
    BLOCK_VALID_MASK = BLOCK_VALID_HEADER | BLOCK_VALID_TREE | BLOCK_VALID_TRANSACTIONS | BLOCK_VALID_CHAIN |
                       BLOCK_VALID_SCRIPTS,

    //! The block record is stored at nFile/nDataPos.
    BLOCK_HAVE_DATA = 8,
    //! The undo record is stored at nFile/nUndoPos.
    BLOCK_HAVE_UNDO = 16,
    BLOCK_HAVE_MASK = BLOCK_HAVE_DATA | BLOCK_HAVE_UNDO,

    //! The block broke a rule.
    BLOCK_FAILED_VALID = 32,
    //! The block descends from a failed block.
    BLOCK_FAILED_CHILD = 64,
    BLOCK_FAILED_MASK = BLOCK_FAILED_VALID | BLOCK_FAILED_CHILD,

    //! The block's data was stored while segregated witness was active at its parent.
    BLOCK_OPT_WITNESS = 128,
};

/** One known full block. New entries are empty or made from a header; the
 *  code that enters an entry into the index links it. */
class CBlockIndex
{
public:
    //! The block's hash: the key of this entry in the block index; null until entered there.
    const uint256* phashBlock = nullptr;
    //! The previous block's entry; null for the genesis block.
    CBlockIndex* pprev = nullptr;
    //! An earlier ancestor, for fast ancestor lookups.
    CBlockIndex* pskip = nullptr;
    //! Height in the block tree; the genesis block has height 0.
    int nHeight = 0;
    //! Number of the blk/rev file pair holding the block and its undo data.
    int nFile = 0;
    //! Offset of the block data in its blk file, while BLOCK_HAVE_DATA is set.
    unsigned int nDataPos = 0;
    //! Offset of the undo data in its rev file, while BLOCK_HAVE_UNDO is set.
    unsigned int nUndoPos = 0;
    //! Total work of the chain up to and including this block.
    arith_uint256 nChainWork;
    //! Transactions in this block; 0 until its data is stored.
    unsigned int nTx = 0;
    //! Transactions in the chain up to and including this block, once all of them are stored.
    unsigned int nChainTx = 0;
    //! BlockStatus bits.
    unsigned int nStatus = 0;

    //! Header fields; the previous block's hash is pprev's.
    int nVersion = 0;
    uint256 hashMerkleRoot;
    unsigned int nTime = 0;
    unsigned int nBits = 0;
    unsigned int nNonce = 0;

    //! Order in which block data arrived; 0 until set.
    int32_t nSequenceId = 0;
    //! The largest nTime of this block and its ancestors.
    unsigned int nTimeMax = 0;

    CBlockIndex() {}

    /** Entries come from a pool of their own: a node holds hundreds of
     *  thousands, made one by one as headers arrive and kept until the index
     *  is unloaded. Objects of derived classes come from the heap. */
    static void* operator new(size_t nSize);
    static void operator delete(void* p, size_t nSize);

    explicit CBlockIndex(const CBlockHeader& block)
        : nVersion(block.nVersion), hashMerkleRoot(block.hashMerkleRoot), nTime(block.nTime), nBits(block.nBits),
          nNonce(block.nNonce)
    {
    }

    /** Where the block data lies; the null position without BLOCK_HAVE_DATA. */
    CDiskBlockPos GetBlockPos() const
    {
        CDiskBlockPos ret;
        if (nStatus & BLOCK_HAVE_DATA) {
            ret.nFile = nFile;
            ret.nPos = nDataPos;
        }
        return ret;
    }

    /** Where the undo data lies; the null position without BLOCK_HAVE_UNDO. */
    CDiskBlockPos GetUndoPos() const
    {
        CDiskBlockPos ret;
        if (nStatus & BLOCK_HAVE_UNDO) {
            ret.nFile = nFile;
            ret.nPos = nUndoPos;
        }
        return ret;
    }

    CBlockHeader GetBlockHeader() const
    {
        CBlockHeader block;
        block.nVersion = nVersion;
        if (pprev) block.hashPrevBlock = pprev->GetBlockHash();
        block.hashMerkleRoot = hashMerkleRoot;
        block.nTime = nTime;
        block.nBits = nBits;
        block.nNonce = nNonce;
        return block;
    }

    /** The hash this entry is indexed under; the entry must be in the index. */
    uint256 GetBlockHash() const { return *phashBlock; }

    int64_t GetBlockTime() const { return static_cast<int64_t>(nTime); }

    int64_t GetBlockTimeMax() const { return static_cast<int64_t>(nTimeMax); }

    /** Block times that make up a median time past. */
    static constexpr int nMedianTimeSpan = 11;

    /** The median of this block's time and those of up to ten predecessors
     *  (the upper middle value for an even count). */
    int64_t GetMedianTimePast() const;

    /** Not failed, and validated at least to nUpTo (a BLOCK_VALID_* level). */
    bool IsValid(enum BlockStatus nUpTo = BLOCK_VALID_TRANSACTIONS) const
    {
        if (nStatus & BLOCK_FAILED_MASK) return false;
        return (nStatus & BLOCK_VALID_MASK) >= nUpTo;
    }

    /** Raises the validity level to nUpTo; true when it changed. A failed
     *  entry is left alone and the level is never lowered. */
    bool RaiseValidity(enum BlockStatus nUpTo)
    {
        if (nStatus & BLOCK_FAILED_MASK) return false;
        if ((nStatus & BLOCK_VALID_MASK) < nUpTo) {
            nStatus = (nStatus & ~BLOCK_VALID_MASK) | nUpTo;
            return true;
        }
        return false;
    }

    /** Sets pskip from pprev and nHeight, which must be set already. */
    void BuildSkip();

    /** The ancestor at nHeight (this entry at its own height); null when the
     *  height is negative or above this entry's. */
    CBlockIndex* GetAncestor(int height);
    const CBlockIndex* GetAncestor(int height) const;

    /** "CBlockIndex(pprev=<address>, nHeight=<n>, merkle=<hex>, hashBlock=<hex>)". */
    std::string ToString() const;
};

/** The work one block at the entry's target represents: 2^256 / (target + 1);
 *  0 for a zero, negative or overflowing target. */
arith_uint256 GetBlockProof(const CBlockIndex& block);

/** Seconds the network needs at the tip's work per block to produce the chain
 *  work of `to` beyond `from`; negative when `from` has more, saturating at
 *  the int64 range. The tip's proof must not be zero. */
int64_t GetBlockProofEquivalentTime(const CBlockIndex& to, const CBlockIndex& from, const CBlockIndex& tip,
                                    const Consensus::Params& params);

/** One path through the block tree from the genesis block to a tip, by height. */
class CChain
{
private:
    std::vector<CBlockIndex*> vChain;

public:
    /** The entry at height 0; null for an empty chain. */
    CBlockIndex* Genesis() const { return vChain.size() > 0 ? vChain[0] : nullptr; }

    /** The last entry; null for an empty chain. */
    CBlockIndex* Tip() const { return vChain.size() > 0 ? vChain[vChain.size() - 1] : nullptr; }

    /** The entry at nHeight; null outside the chain. */
    CBlockIndex* operator[](int nHeight) const
    {
        if (nHeight < 0 || nHeight >= static_cast<int>(vChain.size())) return nullptr;
        return vChain[nHeight];
    }

    bool Contains(const CBlockIndex* pindex) const { return (*this)[pindex->nHeight] == pindex; }

    /** The successor of an entry on this chain; null for the tip or an entry off the chain. */
    CBlockIndex* Next(const CBlockIndex* pindex) const
    {
        if (Contains(pindex)) return (*this)[pindex->nHeight + 1];
        return nullptr;
    }

    /** Height of the tip; -1 for an empty chain. */
    int Height() const { return static_cast<int>(vChain.size()) - 1; }

    /** Makes pindex the tip (null empties the chain); only the slots above
     *  the fork with the old chain are rewritten. */
    void SetTip(CBlockIndex* pindex);

    /** Hashes from pindex (the tip when null) back to the genesis block, one
     *  by one for the first twelve, then at doubling distances. */
    CBlockLocator GetLocator(const CBlockIndex* pindex = nullptr) const;

    /** The highest entry both on this chain and in pindex's ancestry; null when none. */
    const CBlockIndex* FindFork(const CBlockIndex* pindex) const;

    /** The first entry whose nTimeMax is at least nTime; null when none. */
    CBlockIndex* FindEarliestAtLeast(int64_t nTime) const;
};

/** One known mini block. Its pprev is the entry of its parent FULL block, its
 *  pprevMini the mini entry that was the mini tip when it was indexed; its
 *  height counts in the mini chain, from 1. */
class CMiniBlockIndex
{
public:
    //! The mini block's hash: its key in mapMiniBlockIndex; null until entered there.
    const uint256* phashBlock = nullptr;
    //! The parent full block's entry; null while that block is not indexed.
    CBlockIndex* pprev = nullptr;
    //! The preceding mini entry; null for the first mini block.
    CMiniBlockIndex* pprevMini = nullptr;
    //! Height in the mini chain; the first mini block has height 1.
    int nHeight = 0;
    //! Number of the blk file holding the record.
    int nFile = 0;
    //! Offset of the block data in its blk file, while BLOCK_HAVE_DATA is set.
    unsigned int nDataPos = 0;
    //! Always 0: mini blocks keep no undo record.
    unsigned int nUndoPos = 0;
    //! The parent's chain work plus this block's own proof.
    arith_uint256 nChainWork;
    //! Transactions of the mini block; 0 until it was received.
    unsigned int nTx = 0;
    //! The parent's nChainTx plus nTx, once the block was received.
    unsigned int nChainTx = 0;
    //! BlockStatus bits, as for full entries.
    unsigned int nStatus = 0;

    int nVersion = 0;
    uint256 hashMerkleRoot;
    unsigned int nTime = 0;
    unsigned int nBits = 0;
    unsigned int nNonce = 0;

    //! The larger of nTime and the parent full entry's nTimeMax.
    unsigned int nTimeMax = 0;

    CMiniBlockIndex() {}

    explicit CMiniBlockIndex(const CBlockHeader& block)
        : nVersion(block.nVersion), hashMerkleRoot(block.hashMerkleRoot), nTime(block.nTime), nBits(block.nBits),
          nNonce(block.nNonce)
    {
    }

    /** Where the block data lies; the null position without BLOCK_HAVE_DATA. */
    CDiskBlockPos GetBlockPos() const
    {
        CDiskBlockPos ret;
        if (nStatus & BLOCK_HAVE_DATA) {
            ret.nFile = nFile;
            ret.nPos = nDataPos;
        }
        return ret;
    }

    /** The header: the parent's hash as previous block (zero without a parent). */
    CBlockHeader GetBlockHeader() const
    {
        CBlockHeader block;
        block.nVersion = nVersion;
        if (pprev) block.hashPrevBlock = pprev->GetBlockHash();
        block.hashMerkleRoot = hashMerkleRoot;
        block.nTime = nTime;
        block.nBits = nBits;
        block.nNonce = nNonce;
        return block;
    }

    /** The hash this entry is indexed under; the entry must be in the map. */
    uint256 GetBlockHash() const { return *phashBlock; }

    int64_t GetBlockTime() const { return static_cast<int64_t>(nTime); }

    bool IsValid(enum BlockStatus nUpTo = BLOCK_VALID_TRANSACTIONS) const
    {
        if (nStatus & BLOCK_FAILED_MASK) return false;
        return (nStatus & BLOCK_VALID_MASK) >= nUpTo;
    }

    bool RaiseValidity(enum BlockStatus nUpTo)
    {
        if (nStatus & BLOCK_FAILED_MASK) return false;
        if ((nStatus & BLOCK_VALID_MASK) < nUpTo) {
            nStatus = (nStatus & ~BLOCK_VALID_MASK) | nUpTo;
            return true;
        }
        return false;
    }

    /** pprevMini for any height from 0 to nHeight, null otherwise: mini
     *  entries keep no skip pointer and the answer does not walk. */
    CMiniBlockIndex* GetAncestor(int height) { return height >= 0 && height <= nHeight ? pprevMini : nullptr; }
    const CMiniBlockIndex* GetAncestor(int height) const
    {
        return height >= 0 && height <= nHeight ? pprevMini : nullptr;
    }

    /** "CMiniBlockIndex(pprev=<parent full entry>, nHeight=<n>, merkle=<hex>, hashBlock=<hex>)". */
    std::string ToString() const;
};

/** The work of one block at the mini entry's target, as for full entries. */
arith_uint256 GetBlockProof(const CMiniBlockIndex& block);

/** The active mini chain as a vector by mini height; slot 0 stays null. */
class CMiniChain
{
private:
    std::vector<CMiniBlockIndex*> vChain;

public:
    CMiniBlockIndex* Genesis() const { return vChain.size() > 0 ? vChain[0] : nullptr; }

    CMiniBlockIndex* Tip() const { return vChain.size() > 0 ? vChain[vChain.size() - 1] : nullptr; }

    CMiniBlockIndex* operator[](int nHeight) const
    {
        if (nHeight < 0 || nHeight >= static_cast<int>(vChain.size())) return nullptr;
        return vChain[nHeight];
    }

    bool Contains(const CMiniBlockIndex* pindex) const { return (*this)[pindex->nHeight] == pindex; }

    /** Number of slots minus 1; -1 when empty. */
    int Height() const { return static_cast<int>(vChain.size()) - 1; }

    /** Makes pindex the tip (null empties the chain), filling the slots below
     *  along pprevMini until a slot already holds its entry. The walk stops at
     *  a predecessor whose height is not below its successor's (a damaged
     *  index), whose slots then stay null. */
    void SetTip(CMiniBlockIndex* pindex);

    /** The first entry from slot 1 upward with this hash; null when none.
     *  Linear in the chain's length; logs the chain's height. */
    CMiniBlockIndex* FindHash(const uint256& hash) const;

    /** The block-locator rule of the full chain over the mini chain. */
    CBlockLocator GetLocator(const CMiniBlockIndex* pindex = nullptr) const;
};

#endif
