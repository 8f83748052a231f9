// Test fixture of a connected regtest chain: the flush fixture with the index
// loaded, the genesis block written and activated, and helpers that connect
// builder blocks, store blocks without activating them and restart the node's
// databases. The preference counters start afresh in every test.
#ifndef TAVRIN_TEST_VALIDATION_CONNECTED_CHAIN_ENV_H
#define TAVRIN_TEST_VALIDATION_CONNECTED_CHAIN_ENV_H

#include "flush_env.h"

#include "mempool/txmempool.h"

#include <functional>
#include <memory>
#include <vector>

namespace test {

class ConnectedChainTest : public FlushTest
{
protected:
    void SetUp() override
    {
        FlushTest::SetUp();
        fCheckBlockIndex = true;
        ResetPreferences();
        ASSERT_TRUE(LoadBlockIndex(Params()));
        ASSERT_TRUE(InitBlockIndex(Params()));
        CValidationState state;
        ASSERT_TRUE(ActivateBestChain(state, Params(), std::shared_ptr<const CBlock>()));
    }

    void TearDown() override
    {
        uiInterface.ShowProgress.disconnect_all_slots();
        uiInterface.NotifyBlockTip.disconnect_all_slots();
        GetMainSignals().UpdatedBlockTip.disconnect_all_slots();
        GetMainSignals().SyncTransaction.disconnect_all_slots();
        mempool.clear();
        UnloadBlockIndex();
        ResetPreferences();
        FlushTest::TearDown();
    }

    static void ResetPreferences()
    {
        LOCK(cs_main);
        nBlockReverseSequenceId = -1;
        nLastPreciousChainwork = arith_uint256(0);
    }

    /** Flushes everything, closes and reopens the databases and loads the index again. */
    bool Restart()
    {
        FlushStateToDisk();
        UnloadBlockIndex();
        CloseDatabases();
        OpenDatabases();
        LOCK(cs_main);
        return LoadBlockIndex(Params());
    }

    static CBlockIndex* Tip()
    {
        LOCK(cs_main);
        return chainActive.Tip();
    }

    static CBlockIndex* Entry(const uint256& hash)
    {
        LOCK(cs_main);
        const auto it = mapBlockIndex.find(hash);
        return it == mapBlockIndex.end() ? nullptr : it->second;
    }

    /** What the block at height h carries besides its coinbase. */
    typedef std::function<void(int nHeight, BlockContents& contents)> ContentsAt;

    /** n first-layout blocks on pparent, one second apart, the first a
     *  second after nTimeFirst (zero: the parent); coinbases pay 50 coins to
     *  the script hash of OP_TRUE. */
    static std::vector<CBlock> Build(const CBlockIndex* pparent, int n, uint32_t nTimeFirst = 0,
                                     const ContentsAt& contentsAt = nullptr)
    {
        std::vector<CBlock> v;
        BlockParent parent = BlockParent::Of(pparent);
        for (int i = 0; i < n; i++) {
            BlockContents contents;
            contents.nTime = i == 0 ? nTimeFirst : 0;
            contents.vCoinbaseOut = {CTxOut(50 * PELLARDS_PER_COIN, TrueScriptHash())};
            if (contentsAt) contentsAt(parent.nHeight + 1, contents);
            v.push_back(BuildBlock<CBlock>(parent, contents));
            parent = BlockParent::Of(v.back(), parent.nHeight + 1);
        }
        return v;
    }

    /** Hands blocks to the entry point as requested ones. */
    static void Submit(const std::vector<CBlock>& blocks)
    {
        for (const CBlock& block : blocks)
            ASSERT_TRUE(ProcessNewBlock(Params(), std::make_shared<const CBlock>(block), true, nullptr));
    }

    /** Stores and indexes a block without activating the best chain. */
    static CBlockIndex* Store(const CBlock& block)
    {
        LOCK(cs_main);
        CValidationState state;
        CBlockIndex* pindex = nullptr;
        EXPECT_TRUE(
            AcceptBlock(std::make_shared<const CBlock>(block), state, Params(), &pindex, true, nullptr, nullptr));
        return pindex;
    }

    /** Connects n blocks on the tip, the first at nTimeFirst (zero: a second after the tip). */
    static std::vector<CBlock> Extend(int n, uint32_t nTimeFirst = 0, const ContentsAt& contentsAt = nullptr)
    {
        const std::vector<CBlock> blocks = Build(Tip(), n, nTimeFirst, contentsAt);
        Submit(blocks);
        return blocks;
    }
};

} // namespace test

#endif
