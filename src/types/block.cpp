// Header hash, block weights and the height-to-layout rule.
#include "types/block.h"

#include "base/streams.h"
#include "base/strformat.h"
#include "base/version.h"
#include "types/hash.h"

BlockLayout GetBlockLayout(int nHeight)
{
    if (nHeight >= BLOCK3_START_HEIGHT) return BlockLayout::BLOCK3;
    if (nHeight >= BLOCK2_START_HEIGHT) return BlockLayout::BLOCK2;
    return BlockLayout::BLOCK;
}

uint256 CBlockHeader::GetHash() const
{
    return SerializeHash(*this);
}

namespace {

/** Counts a block's bytes without and with witness data in one walk of the
 *  block: each transaction is counted in the two modes one right after the
 *  other, while its objects are still in the cache, rather than in a second
 *  walk over the whole block; the header, the strings and the count are the
 *  same bytes in both modes. */
class CBlockSizesComputer
{
public:
    CBlockSizesComputer()
        : stripped(STREAM_NETWORK, PROTOCOL_VERSION | SERIALIZE_WITHOUT_WITNESS), total(STREAM_NETWORK, PROTOCOL_VERSION)
    {
    }

    int GetStreamType() const { return STREAM_NETWORK; }
    int GetStreamVersion() const { return PROTOCOL_VERSION; }

    void write(const char*, size_t nBytes) { nShared += nBytes; }

    void CountTransaction(const CTransaction& tx)
    {
        stripped << tx;
        total << tx;
    }

    template <typename T>
    CBlockSizesComputer& operator<<(const T& obj)
    {
        Serialize(*this, obj);
        return *this;
    }

    size_t StrippedSize() const { return nShared + stripped.size(); }
    size_t TotalSize() const { return nShared + total.size(); }

private:
    size_t nShared = 0;
    CSizeComputer stripped;
    CSizeComputer total;
};

void Serialize(CBlockSizesComputer& s, const SharedTransaction& tx)
{
    s.CountTransaction(*tx);
}

template <typename Block>
int64_t BlockWeight(const Block& block)
{
    CBlockSizesComputer sizes;
    sizes << block;
    return static_cast<int64_t>(sizes.StrippedSize()) * (WITNESS_WEIGHT_FACTOR - 1) +
           static_cast<int64_t>(sizes.TotalSize());
}

/** The header line, with the certificate when the layout has one, then
 *  each transaction's lines. */
template <typename Block>
std::string BlockText(const Block& block, const char* pszName, const std::string* pstrCertificate)
{
    std::string str = strprintf("%s(hash=%s, ver=0x%08x, hashPrevBlock=%s, hashMerkleRoot=%s, nTime=%u, nBits=%08x, nNonce=%u, vtx=%u",
                                pszName, block.GetHash().ToString(), static_cast<uint32_t>(block.nVersion),
                                block.hashPrevBlock.ToString(), block.hashMerkleRoot.ToString(), block.nTime,
                                block.nBits, block.nNonce, block.vtx.size());
    if (pstrCertificate) str += ", message=" + (pstrCertificate->empty() ? std::string("empty") : *pstrCertificate);
    str += ")\n";
    for (const SharedTransaction& tx : block.vtx) str += "  " + tx->ToString() + "\n";
    return str;
}

} // namespace

std::string CBlock::ToString() const
{
    return BlockText(*this, "CBlock", nullptr);
}

std::string CBlock2::ToString() const
{
    return BlockText(*this, "CBlock2", &strCertificate);
}

std::string CBlock3::ToString() const
{
    // The mini-block list is not shown.
    return BlockText(*this, "CBlock3", &strCertificate);
}

int64_t GetBlockWeight(const CBlock& block)
{
    return BlockWeight(block);
}

int64_t GetBlockWeight(const CBlock2& block)
{
    return BlockWeight(block);
}

int64_t GetBlockWeight(const CBlock3& block)
{
    return BlockWeight(block);
}
