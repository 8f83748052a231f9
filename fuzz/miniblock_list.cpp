// Takes the input as a hash (its first 32 bytes, zero-padded) and a mini-block
// list (the rest). The one splitter cuts the pieces every reader of a list
// uses; the pieces put back together give the list, the hashes read from them
// are the pieces' own, and the proof-of-work exemption holds exactly when a
// piece is the hash's 64-digit lower-case hex text, also when that text is
// added to the list in lower or upper case.
#include "validation/validation.h"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace fuzz_miniblock_list {

namespace {

std::string Join(const std::vector<std::string>& vPieces)
{
    std::string str;
    for (size_t i = 0; i < vPieces.size(); i++) str += (i ? "|" : "") + vPieces[i];
    return str;
}

/** The exemption by a different route: the hex text bounded by bars or the list's ends. */
bool ListedBySearch(const std::string& strList, const std::string& strHex)
{
    return ("|" + strList + "|").find("|" + strHex + "|") != std::string::npos;
}

void CheckList(const std::string& strList, const uint256& hash)
{
    const std::vector<std::string> vPieces = SplitMiniBlockList(strList);
    assert(Join(vPieces) == strList);
    assert(vPieces.size() == static_cast<size_t>(std::count(strList.begin(), strList.end(), '|')) + 1);

    const std::vector<uint256> vHashes = ParseMiniBlockList(strList);
    assert(vHashes.size() == vPieces.size());
    for (size_t i = 0; i < vPieces.size(); i++) assert(vHashes[i] == uint256S(vPieces[i]));

    const std::string strHex = hash.GetHex();
    const bool fListed = IsMiniBlockListed(strList, hash);
    assert(fListed == (std::find(vPieces.begin(), vPieces.end(), strHex) != vPieces.end()));
    assert(fListed == ListedBySearch(strList, strHex));
    if (fListed) assert(std::find(vHashes.begin(), vHashes.end(), hash) != vHashes.end());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    uint256 hash;
    const size_t nHashBytes = std::min<size_t>(size, hash.size());
    std::memcpy(hash.begin(), data, nHashBytes);
    const std::string strList(reinterpret_cast<const char*>(data + nHashBytes), size - nHashBytes);
    CheckList(strList, hash);

    // The hash's own text, appended, exempts it and is read back as the hash.
    const std::string strHex = hash.GetHex();
    const std::string strWith = strList.empty() ? strHex : strList + "|" + strHex;
    assert(IsMiniBlockListed(strWith, hash));
    CheckList(strWith, hash);

    // The same text with its first letter digit in upper case reads as the
    // same hash but exempts nothing more than the list did.
    std::string strUpper = strHex;
    const auto itLetter = std::find_if(strUpper.begin(), strUpper.end(), [](char c) { return c >= 'a' && c <= 'f'; });
    if (itLetter != strUpper.end()) {
        *itLetter = static_cast<char>(std::toupper(static_cast<unsigned char>(*itLetter)));
        const std::string strWithUpper = strList.empty() ? strUpper : strList + "|" + strUpper;
        assert(IsMiniBlockListed(strWithUpper, hash) == IsMiniBlockListed(strList, hash));
        assert(ParseMiniBlockList(strWithUpper).back() == hash);
        CheckList(strWithUpper, hash);
    }
    return 0;
}

} // namespace fuzz_miniblock_list
