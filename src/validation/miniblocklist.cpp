// Reading the hashes of a third-layout block's mini-block list.
#include "validation/validation.h"

std::vector<uint256> ParseMiniBlockList(const std::string& strMiniBlocks)
{
    std::vector<uint256> vHashes;
    for (const std::string& strPiece : SplitMiniBlockList(strMiniBlocks)) vHashes.push_back(uint256S(strPiece));
    return vHashes;
}
