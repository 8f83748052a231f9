// Header hash, block weights and the height-to-layout rule.
#include "types/block.h"

#include "base/streams.h"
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

} // namespace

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
