// The splitter of a third-layout block's mini-block list and the exemption
// test built on it.
#include "validation/miniblocklist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const uint256 HASH = uint256S("00ab3f0000000000000000000000000000000000000000000000000000c0ffee");

TEST(MiniBlockListTest, PiecesAreCutAtEveryBarAndNoneOrEmptyGivesNone)
{
    struct Case {
        std::string strList;
        std::vector<std::string> vPieces;
    };
    const Case cases[] = {
        {"none", {}},
        {"", {}},
        {"NONE", {"NONE"}},
        {"a", {"a"}},
        {"a|b|c", {"a", "b", "c"}},
        {"|a||", {"", "a", "", ""}},
        {"|", {"", ""}},
        {"none|a", {"none", "a"}},
    };
    for (const Case& c : cases) EXPECT_EQ(SplitMiniBlockList(c.strList), c.vPieces) << c.strList;
}

TEST(MiniBlockListTest, EachPieceIsReadAsAHexHash)
{
    const std::string strHex = HASH.GetHex();
    const std::vector<uint256> vHashes = ParseMiniBlockList(strHex + "|" + "nothex|" + "ff");
    ASSERT_EQ(vHashes.size(), 3u);
    EXPECT_EQ(vHashes[0], HASH);
    EXPECT_EQ(vHashes[1], uint256());
    EXPECT_EQ(vHashes[2], uint256S("ff"));
    EXPECT_TRUE(ParseMiniBlockList("none").empty());
}

TEST(MiniBlockListTest, OnlyThePiecesOwnLowerCaseHexExempts)
{
    const std::string strHex = HASH.GetHex();
    std::string strUpperDigit = strHex;
    strUpperDigit[2] = 'A'; // "ab" becomes "Ab"
    ASSERT_NE(strUpperDigit, strHex);

    struct Case {
        std::string strList;
        bool fListed;
    };
    const Case cases[] = {
        {strHex, true},
        {"none|" + strHex, true},
        {"|" + strHex + "|", true},
        {std::string(64, '0') + "|" + strHex, true},
        {strUpperDigit, false},
        {"0x" + strHex, false},
        {" " + strHex, false},
        {strHex + " ", false},
        {strHex.substr(2), false},
        {strHex + strHex, false},
        {"none", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsListedMiniBlock(c.strList, HASH), c.fListed) << c.strList;
    // Upper-case and prefixed pieces still read as the hash: the replay and
    // the lookup find such a block; only the exemption is strict.
    EXPECT_EQ(ParseMiniBlockList(strUpperDigit).at(0), HASH);
}

} // namespace
