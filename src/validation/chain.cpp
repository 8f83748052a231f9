#include "validation/chain.h"

#include "base/strformat.h"

std::string CBlockIndex::ToString() const
{
    return strprintf("CBlockIndex(pprev=%p, nHeight=%d, merkle=%s, hashBlock=%s)", static_cast<const void*>(pprev),
                     nHeight, hashMerkleRoot.ToString(), phashBlock ? GetBlockHash().ToString() : uint256().ToString());
}
