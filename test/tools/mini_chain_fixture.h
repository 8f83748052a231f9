// Mini blocks on a copy of the long chain: spends of the chain's unspent
// coinbases, mini blocks on a stored third-layout parent, and full blocks on
// the tip with a chosen coinbase and mini-block list. Only the test's thread
// calls it.
#ifndef TAVRIN_TEST_TOOLS_MINI_CHAIN_FIXTURE_H
#define TAVRIN_TEST_TOOLS_MINI_CHAIN_FIXTURE_H

#include "tools/chain_fixture.h"

#include "storage/coins.h"
#include "types/chainparams.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace test {

class MiniChainFixtureTest : public ChainFixtureTest
{
protected:
    void TearDown() override
    {
        GetMainSignals().SyncTransaction.disconnect_all_slots();
        fTxIndex = false;
        ChainFixtureTest::TearDown();
    }

    static const CBlockIndex* Tip()
    {
        LOCK(cs_main);
        return chainActive.Tip();
    }

    static const CBlockIndex* AtHeight(int nHeight)
    {
        LOCK(cs_main);
        return chainActive[nHeight];
    }

    /** The coinbase of the active block at nHeight, read in its layout. */
    static SharedTransaction CoinbaseAt(int nHeight)
    {
        const CBlockIndex* pindex = AtHeight(nHeight);
        switch (GetBlockLayout(nHeight)) {
        case BlockLayout::BLOCK: return ReadAs<CBlock>(pindex).vtx.at(0);
        case BlockLayout::BLOCK2: return ReadAs<CBlock2>(pindex).vtx.at(0);
        case BlockLayout::BLOCK3: return ReadAs<CBlock3>(pindex).vtx.at(0);
        }
        return nullptr;
    }

    template <typename Block>
    static Block ReadAs(const CBlockIndex* pindex)
    {
        Block block;
        EXPECT_TRUE(ReadBlockFromDisk(block, pindex, Params().Consensus())) << pindex->nHeight;
        return block;
    }

    /** A spend of the coinbase at nHeight (its one output to the script hash
     *  of OP_TRUE, unspent from height 8,001 on) less nFee. */
    static CMutableTransaction SpendCoinbaseAt(int nHeight, CAmount nFee = 10000)
    {
        const SharedTransaction coinbase = CoinbaseAt(nHeight);
        return SpendTrueScriptHash(COutPoint(coinbase->GetHash(), 0), coinbase->vout.at(0).nValue - nFee,
                                   TrueScriptHash());
    }

    /** A mini block on the stored third-layout block pparent holding vtx,
     *  carrying the list "Empty" of generated mini blocks. */
    static CBlock3 BuildMiniBlock(const CBlockIndex* pparent, const std::vector<CMutableTransaction>& vtx)
    {
        CBlock3 block;
        FillHeader(block, BlockParent::Of(pparent), BlockContents());
        for (const CMutableTransaction& tx : vtx) block.vtx.push_back(MakeSharedTransaction(tx));
        block.strCertificate = "regtest-certificate";
        block.strMiniBlocks = "Empty";
        FinishBlock(block, true);
        return block;
    }

    /** A third-layout block on the tip with the given coinbase and mini-block list. */
    static CBlock3 BuildOnTip(const CMutableTransaction& coinbase, const std::string& strMiniBlocks)
    {
        CBlock3 block;
        FillHeader(block, BlockParent::Of(Tip()), BlockContents());
        block.vtx.push_back(MakeSharedTransaction(coinbase));
        block.strCertificate = "regtest-certificate";
        block.strMiniBlocks = strMiniBlocks;
        FinishBlock(block, true);
        return block;
    }

    static CMutableTransaction CoinbaseOnTip() { return MakeCoinbase(Tip()->nHeight + 1, {}); }

    /** Stores and indexes a block (requested) without connecting it. */
    static void StoreBlock(const CBlock3& block)
    {
        LOCK(cs_main);
        CValidationState state;
        bool fNewBlock = false;
        ASSERT_TRUE(AcceptBlock(std::make_shared<const CBlock3>(block), state, Params(), nullptr, true, nullptr,
                                &fNewBlock))
            << FormatStateMessage(state);
    }

    /** Stores and indexes a mini block without connecting it; its entry. */
    static CMiniBlockIndex* StoreMiniBlock(const CBlock3& block)
    {
        LOCK(cs_main);
        CValidationState state;
        CMiniBlockIndex* pindex = nullptr;
        EXPECT_TRUE(AcceptMiniBlock(std::make_shared<const CBlock3>(block), state, Params(), &pindex, true, nullptr,
                                    false))
            << FormatStateMessage(state);
        return pindex;
    }

    static void DisconnectTipBlock()
    {
        LOCK(cs_main);
        CValidationState state;
        ASSERT_TRUE(DisconnectTip(state, Params(), false)) << FormatStateMessage(state);
    }

    /** The coins of txid in the tip's view: null when there are none unspent. */
    static const CCoins* UnspentCoins(const uint256& txid)
    {
        LOCK(cs_main);
        const CCoins* coins = pcoinsTip->AccessCoins(txid);
        return coins && !coins->IsPruned() ? coins : nullptr;
    }

    static const CMiniBlockIndex* MiniTip()
    {
        LOCK(cs_main);
        return miniChainActive.Tip();
    }
};

} // namespace test

#endif
