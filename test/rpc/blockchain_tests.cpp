/*
 * Tests the chain commands from three sides: their rows in a CRPCTable, the helpers that turn
 * block data into numbers and JSON, and one full reply produced from a hand-built block tree.
 * Table tests register the commands into a local CRPCTable and compare what lookup, listing and
 * help return with literal expectations. The helper tests fill index and block objects by hand, so
 * no stored blocks are needed. Two tests reach shared state: one raises the fork warning and
 * lowers it again, the other installs its own tree as the active chain before asking for the tips.
 */
#include "rpc/blockchain.h"

#include "base/strformat.h"
#include "base/warnings.h"
#include "init/init.h"
#include "rpc/register.h"
#include "rpc/server.h"
#include "rpc_env.h"
#include "types/block.h"
#include "validation/validation.h"

#include "util/indextree.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// The category defaults to "blockchain", so a row spells it out just when it differs, as the
// "hidden" ones do.
struct ChainRow {
    const char* name;
    std::vector<std::string> vParamNames;
    const char* category = "blockchain";
};

// The chain table's rows in their order: every one allowed in safe mode.
const std::vector<ChainRow> CHAIN_ROWS = {
    {"getblockchaininfo", {}},
    {"getbestblockhash", {}},
    {"getbestminiblockhash", {}},
    {"getblockcount", {}},
    {"getminiblockcount", {}},
    {"getblock", {"blockhash", "verbose"}},
    {"getminiblock", {"blockhash", "verbose"}},
    {"getminiblock2", {"blockhash", "verbose"}},
    {"getblockhash", {"height"}},
    {"getminiblockhash", {"height"}},
    {"getblockheader", {"blockhash", "verbose"}},
    {"getchaintips", {}},
    {"getdifficulty", {}},
    {"getmempoolancestors", {"txid", "verbose"}},
    {"getmempooldescendants", {"txid", "verbose"}},
    {"getmempoolentry", {"txid"}},
    {"getmempoolinfo", {}},
    {"getrawmempool", {"verbose"}},
    {"gettxout", {"txid", "n", "include_mempool"}},
    {"gettxoutsetinfo", {}},
    {"pruneblockchain", {"height"}},
    {"verifychain", {"checklevel", "nblocks"}},
    {"preciousblock", {"blockhash"}},
    {"invalidateblock", {"blockhash"}, "hidden"},
    {"reconsiderblock", {"blockhash"}, "hidden"},
    {"waitfornewblock", {"timeout"}, "hidden"},
    {"waitforblock", {"blockhash", "timeout"}, "hidden"},
    {"waitforblockheight", {"height", "timeout"}, "hidden"},
};

// Looks up each expected row, registers the same commands a second time, then passes every row
// through the safe mode gate. A command added to the chain table needs a row in CHAIN_ROWS too, or
// the size check fails.
TEST(ChainTableTest, RowsRegisterOnceAndAllRunInSafeMode)
{
    CRPCTable table;
    RegisterBlockchainRPCCommands(table);
    // Holds the addresses found after the first registration. Comparing them later shows that the
    // entries themselves stayed in place, which comparing names alone would miss.
    std::map<std::string, const CRPCCommand*> mapFirst;
    for (const ChainRow& row : CHAIN_ROWS) {
        const CRPCCommand* pcmd = table[row.name];
        // Stops the test here on a missing row, because the next checks dereference the pointer.
        ASSERT_NE(pcmd, nullptr) << row.name;
        EXPECT_EQ(pcmd->category, row.category) << row.name;
        EXPECT_EQ(pcmd->name, row.name);
        EXPECT_TRUE(pcmd->fSafeModeAllowed) << row.name;
        EXPECT_EQ(pcmd->vParamNames, row.vParamNames) << row.name;
        mapFirst[row.name] = pcmd;
    }
    const std::vector<std::string> vNames = table.listCommands();
    // The 28 rows plus the two extra names make 30. This catches a registered command that has no
    // row above, which the lookup loop cannot notice.
    EXPECT_EQ(vNames.size(), CHAIN_ROWS.size() + 2); // with "help" and "stop"

    // Registering again must change neither the listed names nor the entry that each name leads
    // to.
    RegisterBlockchainRPCCommands(table);
    EXPECT_EQ(table.listCommands(), vNames);
    for (const auto& item : mapFirst) EXPECT_EQ(table[item.first], item.second);

    // With a warning for RPC raised the gate refuses an unsafe command but none of the table.
    SetfLargeWorkForkFound(true);
    // The gate loop below would prove nothing without an active warning, so this premise is
    // asserted first.
    ASSERT_FALSE(GetWarnings("rpc").empty());
    // The fourth field is the safe mode flag, false here. The null handler is never called, since
    // the command goes to the gate alone.
    const CRPCCommand unsafe{"blockchain", "unsafe", nullptr, false, {}};
    // The first 20 characters cover the error code and the fixed "Safe mode: " prefix, so the
    // wording of the warning that follows may vary.
    EXPECT_EQ(test::Outcome([&]() -> UniValue {
                  OnRPCPreCommand(unsafe);
                  return NullUniValue;
              }).substr(0, 20),
              "error -2 Safe mode: ");
    for (const ChainRow& row : CHAIN_ROWS) EXPECT_NO_THROW(OnRPCPreCommand(*table[row.name])) << row.name;
    // The flag outlives this test, so it is lowered for tests that run later in the same process.
    SetfLargeWorkForkFound(false);
}

// Pins the usage line and the example call of selected commands. The usage of getblockheader says
// "hash" although its row names the parameter "blockhash", so the two texts have to be kept in
// step with separate expectations.
TEST(ChainTableTest, HelpFirstLinesAreTheUsageLines)
{
    CRPCTable table;
    RegisterBlockchainRPCCommands(table);
    JSONRPCRequest helpreq;
    // getminiblock2 is expected to show the usage line of getminiblock, not its own name.
    const std::map<std::string, std::string> mapUsage = {
        {"getblock", "getblock \"blockhash\" ( verbose )"},
        {"getminiblock", "getminiblock \"blockhash\" ( verbose )"},
        {"getminiblock2", "getminiblock \"blockhash\" ( verbose )"},
        {"getblockheader", "getblockheader \"hash\" ( verbose )"},
        {"getblockhash", "getblockhash height"},
        {"getminiblockhash", "getminiblockhash height"},
        {"getchaintips", "getchaintips"},
    };
    for (const auto& item : mapUsage) {
        const std::string strHelp = table.help(item.first, helpreq);
        // If the help text has no line break, find gives npos and substr returns the whole text,
        // so one-line help compares correctly too.
        EXPECT_EQ(strHelp.substr(0, strHelp.find('\n')), item.second);
        EXPECT_NE(strHelp.find("> TAVRIN-cli " + (item.first == "getminiblock2" ? std::string("getminiblock") : item.first)),
                  std::string::npos)
            << strHelp;
    }
    EXPECT_EQ(table.help("getminiblock2", helpreq), table.help("getminiblock", helpreq));
}

// Each case sets nBits alone. The top byte is the exponent and the low three bytes the mantissa:
// 0x1d is 29 and with mantissa 0xffff gives 1.0, while 0x207fffff has exponent 32, three steps
// higher, hence three divisions by 256.
TEST(ChainJsonTest, DifficultyFollowsTheCompactTarget)
{
    CBlockIndex index;
    const std::vector<std::pair<uint32_t, double>> vCases = {
        {0x1d00ffff, 1.0},
        {0x1e00ffff, 1.0 / 256},                  // one shift above 29
        {0x1c00ffff, 256.0},                      // one below
        {0x1d007fff, 65535.0 / 0x7fff},
        {0x207fffff, 65535.0 / 0x7fffff / 256 / 256 / 256},
    };
    for (const auto& c : vCases) {
        index.nBits = c.first;
        EXPECT_DOUBLE_EQ(GetDifficulty(&index), c.second) << std::hex << c.first;
    }
}

// Runs AddListedMiniBlocks with a fake reader that knows a single hash, then checks both the
// returned array and the totals it added to.
TEST(ChainJsonTest, ListedMiniBlocksAddTheirTotals)
{
    CBlock3 mini;
    mini.nBits = 0x207fffff;
    mini.strMiniBlocks = "Empty";
    const uint256 hashKnown = uint256S("aa");
    const CBlockTotals own = TotalsOf(mini);
    // With a size of zero the sums below would match even if nothing had been added.
    ASSERT_GT(own.nSize, 80);
    // Takes the place of a block lookup: it fills the block and returns true for the known hash,
    // and returns false for others without touching the block.
    auto read = [&](const uint256& hash, CBlock3& block) {
        if (hash != hashKnown) return false;
        block = mini;
        return true;
    };
    const std::string strKnown = hashKnown.GetHex();
    struct Case {
        std::string strList;
        std::string strMiniblks;
        int nListed;
    };
    // A hash listed twice is reported and counted twice. In the last case "none" and the unknown
    // "zz" leave a single "none" ahead of the known hash, and just that hash adds to the totals.
    const std::vector<Case> vCases = {
        {"none", "[\"none\"]", 0},
        {"", "[\"none\"]", 0},
        {"bb", "[\"none\"]", 0},                                   // names nothing known
        {strKnown, "[\"" + strKnown + "\"]", 1},
        {strKnown + "|" + strKnown + "|", "[\"" + strKnown + "\",\"" + strKnown + "\"]", 2},
        {"none|zz|" + strKnown, "[\"none\",\"" + strKnown + "\"]", 1},
    };
    for (const Case& c : vCases) {
        CBlockTotals totals;
        // A nonzero start shows that sizes are added to the caller's totals rather than replacing
        // them: two listed blocks must give 100 + 2 * own.nSize.
        totals.nSize = 100;
        const UniValue miniblks = AddListedMiniBlocks(c.strList, totals, read);
        EXPECT_EQ(miniblks.write(), c.strMiniblks) << c.strList;
        EXPECT_EQ(totals.nSize, 100 + c.nListed * own.nSize) << c.strList;
        EXPECT_EQ(totals.nTx, c.nListed * own.nTx) << c.strList;
        EXPECT_EQ(totals.nWeight, c.nListed * own.nWeight) << c.strList;
    }
    // One trailing separator yields no extra piece, but an empty piece between two separators is
    // kept.
    EXPECT_EQ(MiniBlockListPieces("a|b|"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(MiniBlockListPieces("a||b"), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_TRUE(MiniBlockListPieces("").empty());
}

// With no parent index, the median time falls back to the block's own nTime, and confirmations and
// difficulty are both reported as the integer -1.
TEST(ChainJsonTest, MiniBlockWithoutParent)
{
    CBlock3 block;
    block.nTime = 1234567;
    block.strMiniBlocks = "";
    const uint256 hash = uint256S("cc");
    CMiniBlockIndex index;
    // The index stores a pointer, not a copy, so the hash has to stay alive for as long as the
    // index is used.
    index.phashBlock = &hash;
    LOCK(cs_main);
    const UniValue obj = blockToJSON(block, &index);
    EXPECT_EQ(obj["confirmations"].get_int(), -1);
    EXPECT_EQ(obj["mediantime"].get_int64(), 1234567);
    EXPECT_EQ(obj["difficulty"].get_int(), -1);
    EXPECT_EQ(obj["miniblks"].write(), "[]");
    // Compared as an ordered list, so a moved field fails just as a missing or additional one
    // does.
    const std::vector<std::string> vKeys = {"hash",    "confirmations", "strippedsize", "size",       "weight",
                                            "height",  "version",       "versionHex",   "merkleroot", "tx",
                                            "miniblks", "time",         "mediantime",   "nonce",      "bits",
                                            "difficulty", "chainwork"};
    EXPECT_EQ(obj.getKeys(), vKeys);
}

/** The handler's reply, called directly: the process-wide table and its warm-up stay untouched. */
UniValue Call(const std::string& method, const std::string& params = "")
{
    CRPCTable table;
    RegisterBlockchainRPCCommands(table);
    // The method must be one of the chain commands, because the pointer found is used without a
    // null check.
    return table[method]->handler(test::Request(method, params));
}

// Builds an active chain with four side branches, one for each other status, and compares the
// whole reply as text.
TEST(ChainTipsTest, SideBranchesByHeightWithStatusAndBranchLength)
{
    test::IndexTree tree(true);
    CBlockIndex* ptip = tree.Extend(nullptr, 11); // heights 0-10
    for (const auto& entry : tree.Entries()) {
        entry->nChainTx = 1;
        entry->RaiseValidity(BLOCK_VALID_SCRIPTS);
    }
    // The chain has to be active before branch is called, since branch finds its fork point
    // through chainActive.
    test::IndexTree::Activate(ptip);
    // Adds nLength blocks on top of the active block at nForkHeight and returns the last one,
    // whose height is nForkHeight + nLength.
    auto branch = [&](int nForkHeight, int nLength, unsigned int nChainTx, BlockStatus level, bool fFailed) {
        CBlockIndex* pindex = chainActive[nForkHeight];
        for (int i = 0; i < nLength; i++) {
            pindex = tree.Add(pindex, 0x20000000, pindex->nTime + 7);
            pindex->nChainTx = nChainTx;
            pindex->RaiseValidity(level);
            // The first block carries the failure itself; those built on it are marked as
            // descendants of a failed block.
            if (fFailed) pindex->nStatus |= (i == 0 ? BLOCK_FAILED_VALID : BLOCK_FAILED_CHILD);
        }
        return pindex;
    };
    // The tips land at heights 9, 8, 4 and 12, with the active tip at 10. All differ, so the order
    // is unambiguous. The last branch has the same validity and nChainTx as the first, so its
    // failure bits alone make it "invalid" instead of "valid-fork".
    const CBlockIndex* pfork = branch(5, 4, 1, BLOCK_VALID_SCRIPTS, false);
    const CBlockIndex* pheaders = branch(7, 1, 1, BLOCK_VALID_TREE, false);
    const CBlockIndex* ponly = branch(2, 2, 0, BLOCK_VALID_TREE, false);
    const CBlockIndex* pinvalid = branch(8, 4, 1, BLOCK_VALID_SCRIPTS, true);
    auto tip = [](const CBlockIndex* p, int nBranch, const char* status) {
        return strprintf("{\"height\":%d,\"hash\":\"%s\",\"branchlen\":%d,\"status\":\"%s\"}", p->nHeight,
                         p->GetBlockHash().GetHex(), nBranch, status);
    };
    // Highest first: 12, 10, 9, 8, 4. The invalid branch leads although it is not active, and the
    // active tip has branch length 0.
    const std::string strExpected = "[" + tip(pinvalid, 4, "invalid") + "," + tip(ptip, 0, "active") + "," +
                                    tip(pfork, 4, "valid-fork") + "," + tip(pheaders, 1, "valid-headers") + "," +
                                    tip(ponly, 2, "headers-only") + "]";
    EXPECT_EQ(Call("getchaintips").write(), strExpected);
}

} // namespace
