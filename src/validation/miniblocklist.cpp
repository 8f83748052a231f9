// Splitting and reading a third-layout block's mini-block list.
#include "validation/miniblocklist.h"

const char* const MINI_BLOCK_LIST_NONE = "none";

std::vector<std::string> SplitMiniBlockList(const std::string& strList)
{
    std::vector<std::string> vPieces;
    if (strList.empty() || strList == MINI_BLOCK_LIST_NONE) return vPieces;
    std::string::size_type nBegin = 0;
    while (true) {
        const std::string::size_type nBar = strList.find('|', nBegin);
        if (nBar == std::string::npos) {
            vPieces.push_back(strList.substr(nBegin));
            return vPieces;
        }
        vPieces.push_back(strList.substr(nBegin, nBar - nBegin));
        nBegin = nBar + 1;
    }
}

std::vector<uint256> ParseMiniBlockList(const std::string& strList)
{
    std::vector<uint256> vHashes;
    for (const std::string& strPiece : SplitMiniBlockList(strList)) vHashes.push_back(uint256S(strPiece));
    return vHashes;
}

bool IsListedMiniBlock(const std::string& strList, const uint256& hash)
{
    const std::string strHash = hash.GetHex();
    for (const std::string& strPiece : SplitMiniBlockList(strList))
        if (strPiece == strHash) return true;
    return false;
}
