// Transaction-output proofs on a copy of the long chain where the chain
// itself changes: a proof whose block leaves the active chain, and a mini
// block's transaction that only the transaction index finds.
#include "tools/mini_chain_fixture.h"

#include "rpc/register.h"
#include "rpc/server.h"

#include "rpc/rpc_env.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class RawProofChainTest : public test::MiniChainFixtureTest
{
protected:
    void SetUp() override
    {
        test::MiniChainFixtureTest::SetUp();
        test::EndWarmup();
        RegisterRawTransactionRPCCommands(tableRPC);
    }

    static std::string Call(const std::string& method, const std::string& params)
    {
        return test::Outcome([&] { return tableRPC.execute(test::Request(method, params)); });
    }

    static std::string Quoted(const uint256& hash) { return "\"" + hash.GetHex() + "\""; }
};

TEST_F(RawProofChainTest, ProofOfABlockThatLeftTheChain)
{
    ASSERT_NO_FATAL_FAILURE(LoadChainFixture("short"));
    const SharedTransaction coinbase = CoinbaseAt(390);
    const std::string strProof = Call("gettxoutproof", "[[" + Quoted(coinbase->GetHash()) + "]]");
    ASSERT_EQ(Call("verifytxoutproof", "[\"" + strProof + "\"]"), "[" + Quoted(coinbase->GetHash()) + "]");
    {
        LOCK(cs_main);
        CValidationState state;
        ASSERT_TRUE(InvalidateBlock(state, Params(), const_cast<CBlockIndex*>(AtHeight(390))));
    }
    ASSERT_TRUE(ActivateChain());
    ASSERT_EQ(ActiveHeight(), 389);
    EXPECT_EQ(Call("verifytxoutproof", "[\"" + strProof + "\"]"), "error -5 Block not found in chain");
}

TEST_F(RawProofChainTest, MiniBlockTransactionFoundOnlyByTheIndex)
{
    ASSERT_NO_FATAL_FAILURE(LoadChainFixture("full"));
    fTxIndex = true;
    // Every coin to OP_RETURN: the transaction leaves no unspent outputs, so
    // only the index finds it, and the index names the mini block.
    CMutableTransaction burn = SpendCoinbaseAt(9000);
    burn.vout[0].scriptPubKey = CScript() << OP_RETURN;
    const CBlock3 mini = BuildMiniBlock(Tip(), {burn});
    ASSERT_TRUE(ProcessNewMiniBlock(Params(), std::make_shared<const CBlock3>(mini)));
    ASSERT_EQ(UnspentCoins(burn.GetHash()), nullptr);
    EXPECT_EQ(Call("gettxoutproof", "[[" + Quoted(burn.GetHash()) + "]]"), "error -32603 Transaction index corrupt");
    // Named with the mini block's hash, which the full-block index does not hold.
    EXPECT_EQ(Call("gettxoutproof", "[[" + Quoted(burn.GetHash()) + "], " + Quoted(mini.GetHash()) + "]"),
              "error -5 Block not found");
    const UniValue tx = test::Json(Call("getrawtransaction", "[" + Quoted(burn.GetHash()) + ", true]"));
    EXPECT_EQ(tx["blockhash"].get_str(), mini.GetHash().GetHex());
    EXPECT_EQ(tx["confirmations"].get_int(), 1);
}

} // namespace
