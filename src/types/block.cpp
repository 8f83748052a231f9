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

template <typename Block>
int64_t BlockWeight(const Block& block)
{
    CSizeComputer stripped(STREAM_NETWORK, PROTOCOL_VERSION | SERIALIZE_WITHOUT_WITNESS);
    stripped << block;
    CSizeComputer total(STREAM_NETWORK, PROTOCOL_VERSION);
    total << block;
    return static_cast<int64_t>(stripped.size()) * (WITNESS_WEIGHT_FACTOR - 1) + static_cast<int64_t>(total.size());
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
