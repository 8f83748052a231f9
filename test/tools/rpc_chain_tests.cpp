// The chain RPC commands on damaged or pruned data: entries whose data is
// gone by pruning, block files removed under the index, and the prune height.
#include "rpc/register.h"
#include "rpc/server.h"
#include "storage/blockstore.h"
#include "validation/validation.h"

#include "rpc/rpc_env.h"
#include "tools/mini_chain_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks what the chain commands answer when an index entry remains but its block data cannot be
// had. The tests reach that state in two ways: by clearing the have-data bit in the entry, and by
// deleting the blk file while the bit stays set. The global prune flags then decide which error a
// command gives, so each step sets flag and bit before calling.
class RPCChainDataTest : public test::MiniChainFixtureTest
{
protected:
    void SetUp() override
    {
        test::MiniChainFixtureTest::SetUp();
        test::EndWarmup();
        RegisterBlockchainRPCCommands(tableRPC);
    }

    void TearDown() override
    {
        // These flags are globals, and a failed ASSERT leaves a test midway, so they are reset
        // here and not in the test bodies alone.
        fHavePruned = false;
        fPruneMode = false;
        test::MiniChainFixtureTest::TearDown();
    }

    static std::string Call(const std::string& method, const std::string& params)
    {
        return test::Outcome([&] { return tableRPC.execute(test::Request(method, params)); });
    }

    static std::string Quoted(const uint256& hash) { return "\"" + hash.GetHex() + "\""; }
};

TEST_F(RPCChainDataTest, PrunedEntriesAndThePruneHeight)
{
    ASSERT_NO_FATAL_FAILURE(LoadChainFixture("short"));
    CBlockIndex* pindex = const_cast<CBlockIndex*>(AtHeight(120));
    const std::string strParams = "[" + Quoted(pindex->GetBlockHash()) + "]";
    EXPECT_EQ(Call("getblock", strParams).substr(0, 9), "{\"hash\":\"");
    {
        LOCK(cs_main);
        // The block's bytes stay in the file, so the errors below come from the cleared bit alone.
        pindex->nStatus &= ~BLOCK_HAVE_DATA;
    }
    // Without pruned files a missing block is read, and the read fails.
    EXPECT_EQ(Call("getblock", strParams), "error -32603 Can't read block from disk");
    fHavePruned = true;
    EXPECT_EQ(Call("getblock", strParams), "error -32603 Block not available (pruned data)");
    // The header is answered from the index entry and needs no block data.
    EXPECT_EQ(Call("getblockheader", strParams).substr(0, 9), "{\"hash\":\"");

    EXPECT_EQ(test::Json(Call("getblockchaininfo", "")).exists("pruneheight"), false);
    fPruneMode = true;
    const UniValue info = test::Json(Call("getblockchaininfo", ""));
    EXPECT_TRUE(info["pruned"].get_bool());
    EXPECT_EQ(info.getKeys().back(), "pruneheight");
    // Blocks below 120 still have their data but do not count: the prune height is the lowest one
    // from which every block up to the tip has data, here 120 + 1.
    EXPECT_EQ(info["pruneheight"].get_int(), 121);
    LOCK(cs_main);
    pindex->nStatus |= BLOCK_HAVE_DATA;
}

TEST_F(RPCChainDataTest, MiniBlockPrunedOrItsFileRemoved)
{
    ASSERT_NO_FATAL_FAILURE(LoadChainFixture("full"));
    const CBlock3 mini = BuildMiniBlock(Tip(), {SpendCoinbaseAt(9000)});
    CMiniBlockIndex* pmini = StoreMiniBlock(mini);
    ASSERT_NE(pmini, nullptr);
    ASSERT_TRUE(FlushBlockFile());
    const std::string strMini = "[" + Quoted(mini.GetHash()) + "]";
    const UniValue reply = test::Json(Call("getminiblock", strMini));
    EXPECT_EQ(reply["parentblockheight"].get_int(), test::CHAIN_FIXTURE_HEIGHT);
    EXPECT_EQ(reply["confirmations"].get_int(), 1);
    // Comparing with the rewritten JSON text requires the same fields in the same order from both
    // commands.
    EXPECT_EQ(Call("getminiblock2", strMini), reply.write());

    fHavePruned = true;
    {
        LOCK(cs_main);
        pmini->nStatus &= ~BLOCK_HAVE_DATA;
    }
    EXPECT_EQ(Call("getminiblock", strMini), "error -32603 Mini block not available (pruned data)");
    EXPECT_EQ(Call("getminiblock2", strMini), "error -32603 Mini block not available (pruned data)");
    fHavePruned = false;
    {
        LOCK(cs_main);
        // With flag and bit restored, the errors after the removal can only come from the absent
        // file.
        pmini->nStatus |= BLOCK_HAVE_DATA;
    }

    // The mini block and the tip's block both lie in the last blk file.
    const fs::path blkFile = GetBlockPosFilename(pmini->GetBlockPos(), "blk");
    // One removal must take away both blocks, or the getblock check below would still find its
    // data.
    ASSERT_EQ(blkFile, GetBlockPosFilename(Tip()->GetBlockPos(), "blk"));
    ASSERT_TRUE(fs::remove(blkFile));
    EXPECT_EQ(Call("getminiblock", strMini), "error -32603 Can't read block from disk");
    EXPECT_EQ(Call("getminiblock2", strMini), "error -32603 Can't read block from disk");
    EXPECT_EQ(Call("getblock", "[" + Quoted(Tip()->GetBlockHash()) + "]"), "error -32603 Can't read block from disk");
    // The block count comes from the chain in memory, so it survives the loss of the file.
    EXPECT_EQ(Call("getblockcount", ""), std::to_string(test::CHAIN_FIXTURE_HEIGHT));
}

} // namespace
