// The 80-byte block header, the three block layouts chosen by height, their
// weights, the height-to-layout rule, and block locators.
#ifndef TAVRIN_TYPES_BLOCK_H
#define TAVRIN_TYPES_BLOCK_H

#include "base/serialize.h"
#include "types/transaction.h"
#include "types/uint256.h"

#include <cstdint>
#include <string>
#include <vector>

/** First height of the CBlock2 layout (certificate string). */
static const int BLOCK2_START_HEIGHT = 218019;
/** First height of the CBlock3 layout (certificate and mini-block list strings). */
static const int BLOCK3_START_HEIGHT = 305522;

/** The body layout of a block. */
enum class BlockLayout
{
    BLOCK,  //!< CBlock: transactions
    BLOCK2, //!< CBlock2: certificate, transactions
    BLOCK3, //!< CBlock3: certificate, mini-block list, transactions
};

/** The layout of the block at a height, the same on every network. Every
 *  reader, writer and sender of blocks asks this function; code looking at the
 *  tip asks it for the tip height plus one. Mini blocks are always BLOCK3. */
BlockLayout GetBlockLayout(int nHeight);

/** The block header: 80 bytes, hashed with double SHA-256. The same for all layouts. */
class CBlockHeader
{
public:
    int32_t nVersion;
    uint256 hashPrevBlock;
    uint256 hashMerkleRoot;
    uint32_t nTime;
    uint32_t nBits;
    uint32_t nNonce;

    CBlockHeader() { SetNull(); }

    ADD_SERIALIZE_METHODS;

    template <typename Stream, typename Operation>
    inline void SerializationOp(Stream& s, Operation ser_action)
    {
        READWRITE(nVersion);
        READWRITE(hashPrevBlock);
        READWRITE(hashMerkleRoot);
        READWRITE(nTime);
        READWRITE(nBits);
        READWRITE(nNonce);
    }

    void SetNull()
    {
        nVersion = 0;
        hashPrevBlock.SetNull();
        hashMerkleRoot.SetNull();
        nTime = 0;
        nBits = 0;
        nNonce = 0;
    }

    bool IsNull() const { return nBits == 0; }

    /** Double SHA-256 of the 80 header bytes; nothing after the header is covered. */
    uint256 GetHash() const;

    int64_t GetBlockTime() const { return static_cast<int64_t>(nTime); }
};

/** First layout: header, transactions. */
class CBlock : public CBlockHeader
{
public:
    std::vector<SharedTransaction> vtx;

    /** Set by validation once a complete context-free check has passed; not serialised. */
    mutable bool fBlockChecked;

    CBlock() { SetNull(); }

    CBlock(const CBlockHeader& header)
    {
        SetNull();
        *static_cast<CBlockHeader*>(this) = header;
    }

    ADD_SERIALIZE_METHODS;

    template <typename Stream, typename Operation>
    inline void SerializationOp(Stream& s, Operation ser_action)
    {
        READWRITE(*static_cast<CBlockHeader*>(this));
        READWRITE(vtx);
    }

    void SetNull()
    {
        CBlockHeader::SetNull();
        vtx.clear();
        fBlockChecked = false;
    }

    CBlockHeader GetBlockHeader() const { return *this; }

    /** A header line, then each transaction's text after two blanks and
     *  followed by an empty line; for diagnostics. */
    std::string ToString() const;
};

/** Second layout: header, certificate, transactions. */
class CBlock2 : public CBlockHeader
{
public:
    std::string strCertificate;
    std::vector<SharedTransaction> vtx;

    /** Set by validation once a complete context-free check has passed; not serialised. */
    mutable bool fBlockChecked;

    CBlock2() { SetNull(); }

    CBlock2(const CBlockHeader& header)
    {
        SetNull();
        *static_cast<CBlockHeader*>(this) = header;
    }

    ADD_SERIALIZE_METHODS;

    template <typename Stream, typename Operation>
    inline void SerializationOp(Stream& s, Operation ser_action)
    {
        READWRITE(*static_cast<CBlockHeader*>(this));
        READWRITE(strCertificate);
        READWRITE(vtx);
    }

    void SetNull()
    {
        CBlockHeader::SetNull();
        strCertificate.clear();
        vtx.clear();
        fBlockChecked = false;
    }

    CBlockHeader GetBlockHeader() const { return *this; }

    /** As CBlock::ToString, the header line ending in "message=" and the
     *  certificate (or "empty"). */
    std::string ToString() const;
};

/** Third layout (and every mini block): header, certificate, mini-block list, transactions. */
class CBlock3 : public CBlockHeader
{
public:
    std::string strCertificate;
    /** Hashes of the mini blocks carried, in hex joined by "|", or "none". */
    std::string strMiniBlocks;
    std::vector<SharedTransaction> vtx;

    /** Set by validation once a complete context-free check has passed; not serialised. */
    mutable bool fBlockChecked;

    CBlock3() { SetNull(); }

    CBlock3(const CBlockHeader& header)
    {
        SetNull();
        *static_cast<CBlockHeader*>(this) = header;
    }

    ADD_SERIALIZE_METHODS;

    template <typename Stream, typename Operation>
    inline void SerializationOp(Stream& s, Operation ser_action)
    {
        READWRITE(*static_cast<CBlockHeader*>(this));
        READWRITE(strCertificate);
        READWRITE(strMiniBlocks);
        READWRITE(vtx);
    }

    void SetNull()
    {
        CBlockHeader::SetNull();
        strCertificate.clear();
        strMiniBlocks.clear();
        vtx.clear();
        fBlockChecked = false;
    }

    CBlockHeader GetBlockHeader() const { return *this; }

    /** As CBlock2::ToString; the mini-block list is not shown. */
    std::string ToString() const;
};

/** Weight: stripped size x (WITNESS_WEIGHT_FACTOR - 1) + total size, counted without building bytes. */
int64_t GetBlockWeight(const CBlock& block);
int64_t GetBlockWeight(const CBlock2& block);
int64_t GetBlockWeight(const CBlock3& block);

/** Block hashes from a tip backwards, describing a position in a chain. */
struct CBlockLocator
{
    std::vector<uint256> vBlockHashes;

    CBlockLocator() {}

    explicit CBlockLocator(const std::vector<uint256>& vBlockHashesIn) : vBlockHashes(vBlockHashesIn) {}

    ADD_SERIALIZE_METHODS;

    template <typename Stream, typename Operation>
    inline void SerializationOp(Stream& s, Operation ser_action)
    {
        // A leading version, left out of hashes; readers discard it.
        int nVersion = s.GetStreamVersion();
        if (!(s.GetStreamType() & STREAM_HASH)) READWRITE(nVersion);
        READWRITE(vBlockHashes);
    }

    void SetNull() { vBlockHashes.clear(); }

    bool IsNull() const { return vBlockHashes.empty(); }
};

#endif
